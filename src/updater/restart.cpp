/*
 * Reads the process's own argument list back from /proc and replaces the process image through
 * execv.
 */
#include "updater/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace tessellon::updater {

std::vector<std::string> start_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> words;
  std::size_t start = 0;
  // A NUL ends each word, so empty arguments survive: app NUL --x NUL NUL gives "app", "--x" and
  // "".
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An unreadable file leaves no words, and erasing from an empty vector is undefined.
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::error_code exec_program(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(program.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers lead into `words`, which must stay unchanged until execv has read them.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return {errno, std::generic_category()};
}

}  // namespace tessellon::updater
