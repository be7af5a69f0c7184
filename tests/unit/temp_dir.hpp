#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tessellon::testing {

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessellon-test-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A fresh folder on another file system than the temporary folder (on /dev/shm: in the test box's
// folder there, TESSELLON_TEST_OTHER_DISK, which goes with the box), removed at the end of the
// test. None where there is no /dev/shm.
class OtherDiskDir {
 public:
  OtherDiskDir() {
    const char* box = std::getenv("TESSELLON_TEST_OTHER_DISK");
    std::string pattern = std::string(box != nullptr && *box != '\0' ? box : "/dev/shm") +
                          "/tessellon-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherDiskDir() {
    std::error_code ec;
    if (path_) std::filesystem::remove_all(*path_, ec);
  }
  OtherDiskDir(const OtherDiskDir&) = delete;
  OtherDiskDir& operator=(const OtherDiskDir&) = delete;
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace tessellon::testing
