#pragma once
// The disk work of a download that runs off the main thread: whether it leaves enough free
// space, moving the finished file into the download folder, removing its part folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/disk_space.hpp"

namespace tessellon::desktop {

// One download as the space rule sees it.
struct DownloadSpace {
  std::filesystem::path part_folder;
  std::filesystem::path folder;  // the download folder, which may not exist yet
  std::uint64_t received = 0;
  std::uint64_t expected = 0;  // the length the server told; 0 when it told none
  SpaceRule rule;
  SpaceReader read_space;  // the file system's own figures when empty
};

// Whether the download, with what is still to come, would leave too little free space on the
// part's disk, or on the download folder's when that is another disk (the complete file is
// copied there).
bool short_of_space(const DownloadSpace& space);

struct Saved {
  std::filesystem::path file;
};
// The finished file stays in its part folder; `reason` says why.
struct Kept {
  std::filesystem::path file;
  std::string reason;
};
using SaveOutcome = std::variant<Saved, Kept>;

// Moves the finished download `name` from its part folder into the download folder (see
// `move_download_into`) and removes the part folder. First it records the file as kept there
// (`record_kept`). The file stays where it is when the download folder's disk would be left too
// short, when the move fails, or when `stop` is asked for before or during a copy. Its record
// says untold until the caller's notice of it has shown (`record_told`); else the next start
// tells of it.
SaveOutcome save_download(const DownloadSpace& space, std::string_view name,
                          std::stop_token stop = {});

// Removes a download's part folder and what the engine left in it; a missing one is no error.
std::expected<void, std::string> remove_part_folder(const std::filesystem::path& part_folder);

}  // namespace tessellon::desktop
