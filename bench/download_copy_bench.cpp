// How long the main loop waits between two beats of a 10 ms timer while a finished 200 MB download
// moves from its part folder on /dev/shm to the download folder on another disk, as the app moves
// it (`desktop::save_download` on a `SerialWorker`, the result posted back to the main loop),
// beside its floor: the same file copied by a bare thread (copy_file, then fsync) while the same
// timer beats. Runs alternate between the two so that the machine's load moves both alike.
//   download_copy_bench [FOLDER]   (FOLDER: where the download folder goes, TMPDIR by default)
// DOWNLOAD_COPY_BENCH_RUNS sets the number of runs of each (7).

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/download_saving.hpp"
#include "runtime/serial_worker.hpp"

namespace {

using namespace tessellon;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = std::size_t{200} * 1000 * 1000;

// The longest wait between two beats of a 10 ms main-loop timer while it runs.
class BeatWatch {
 public:
  BeatWatch() : last_(Clock::now()) { source_ = g_timeout_add(10, &BeatWatch::beat, this); }
  ~BeatWatch() { g_source_remove(source_); }
  BeatWatch(const BeatWatch&) = delete;
  BeatWatch& operator=(const BeatWatch&) = delete;
  Clock::duration longest() const { return longest_; }

 private:
  static gboolean beat(gpointer data) {
    auto* self = static_cast<BeatWatch*>(data);
    const auto now = Clock::now();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  Clock::time_point last_;
  Clock::duration longest_{};
};

struct Figures {
  double longest_gap_ms = 0;
  double copy_ms = 0;
};

// Runs the main loop until `done` is set from it, with the watch beating; the figures of that.
template <class Start>
Figures watch_main_loop(Start start) {
  bool done = false;
  BeatWatch watch;
  const auto started = Clock::now();
  start(&done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return {std::chrono::duration<double, std::milli>(watch.longest()).count(),
          std::chrono::duration<double, std::milli>(Clock::now() - started).count()};
}

// Sets `*done` on the main loop.
void finish_on_main(bool* done) {
  g_idle_add(
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      done);
}

fs::path write_part(const fs::path& parts, const std::string& content) {
  const fs::path part_folder = parts / "one";
  fs::create_directories(part_folder);
  std::ofstream(part_folder / "large.bin", std::ios::binary) << content;
  return part_folder;
}

Figures app_move(SerialWorker& worker, const fs::path& parts, const fs::path& folder,
                 const std::string& content) {
  const fs::path part_folder = write_part(parts, content);
  return watch_main_loop([&](bool* done) {
    desktop::DownloadSpace space{.part_folder = part_folder, .folder = folder};
    worker.post([space = std::move(space), done](std::stop_token stop) {
      const auto outcome = desktop::save_download(space, "large.bin", std::move(stop));
      if (!std::holds_alternative<desktop::Saved>(outcome)) {
        std::fprintf(stderr, "the move failed: %s\n", std::get<desktop::Kept>(outcome).reason.c_str());
        std::exit(1);
      }
      finish_on_main(done);
    });
  });
}

Figures bare_copy(const fs::path& parts, const fs::path& folder, const std::string& content) {
  const fs::path part_folder = write_part(parts, content);
  std::thread copier;
  const Figures figures = watch_main_loop([&](bool* done) {
    copier = std::thread([part_folder, folder, done] {
      fs::create_directories(folder);
      const fs::path to = folder / "large.bin";
      fs::copy_file(part_folder / "large.bin", to);
      const int fd = ::open(to.c_str(), O_WRONLY);
      ::fsync(fd);
      ::close(fd);
      fs::remove_all(part_folder);
      finish_on_main(done);
    });
  });
  copier.join();
  return figures;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* runs_text = std::getenv("DOWNLOAD_COPY_BENCH_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 7;
  std::string parts_pattern = "/dev/shm/tessellon-bench-XXXXXX";
  if (::mkdtemp(parts_pattern.data()) == nullptr) {
    std::fputs("no /dev/shm here\n", stderr);
    return 1;
  }
  const fs::path parts = parts_pattern;
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  std::string folder_pattern = (base / "tessellon-bench-XXXXXX").string();
  if (::mkdtemp(folder_pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder in %s\n", base.c_str());
    fs::remove_all(parts);
    return 1;
  }
  const fs::path folder = folder_pattern;
  const std::string content(kSize, 'x');
  SerialWorker worker;
  std::vector<double> app_gap, app_time, floor_gap, floor_time;
  for (int run = 0; run < runs; ++run) {
    const fs::path app_folder = folder / "app";
    const fs::path floor_folder = folder / "floor";
    const Figures app = app_move(worker, parts, app_folder, content);
    const Figures bare = bare_copy(parts, floor_folder, content);
    fs::remove_all(app_folder);
    fs::remove_all(floor_folder);
    app_gap.push_back(app.longest_gap_ms);
    app_time.push_back(app.copy_ms);
    floor_gap.push_back(bare.longest_gap_ms);
    floor_time.push_back(bare.copy_ms);
    std::printf("run %d: longest gap %.1f ms (floor %.1f ms), move %.0f ms (floor %.0f ms)\n", run + 1,
                app.longest_gap_ms, bare.longest_gap_ms, app.copy_ms, bare.copy_ms);
  }
  fs::remove_all(parts);
  fs::remove_all(folder);
  const double gap = median(app_gap), gap_floor = median(floor_gap);
  const double time = median(app_time), time_floor = median(floor_time);
  std::printf("medians of %d: longest main-loop gap %.1f ms, floor %.1f ms (%.2fx); "
              "move %.0f ms, floor %.0f ms (%.2fx)\n",
              runs, gap, gap_floor, gap / gap_floor, time, time_floor, time / time_floor);
  return 0;
}
