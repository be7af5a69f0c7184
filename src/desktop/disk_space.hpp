#pragma once
// How much of a disk a download may fill: it stops where it would leave less free than the
// smaller of a fixed floor (1 GiB) and a share of the disk (5 %).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace tessellon::desktop {

struct DiskSpace {
  std::uint64_t free = 0;   // bytes this user may still fill
  std::uint64_t total = 0;  // the file system's size in bytes
};

struct SpaceRule {
  std::uint64_t floor = std::uint64_t{1} << 30;
  std::uint64_t percent = 5;
};

// The space a download must leave free on a disk of `total` bytes.
std::uint64_t space_to_keep(const SpaceRule& rule, std::uint64_t total);

// Whether `still_to_come` more bytes would leave less than the rule keeps.
bool leaves_too_little(const DiskSpace& space, std::uint64_t still_to_come, const SpaceRule& rule);

// The free and total space of the file system that holds `path`.
std::expected<DiskSpace, std::string> read_disk_space(const std::filesystem::path& path);
using SpaceReader =
    std::function<std::expected<DiskSpace, std::string>(const std::filesystem::path& path)>;

}  // namespace tessellon::desktop
