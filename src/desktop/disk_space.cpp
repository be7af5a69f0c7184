/*
 * Decides whether a download still fits on a disk, from figures read with statvfs. The rule itself
 * is plain arithmetic on those figures, apart from the system call.
 */
#include "desktop/disk_space.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tessellon::desktop {

std::uint64_t space_to_keep(const SpaceRule& rule, std::uint64_t total) {
  // Whole hundreds and the rest are multiplied apart, so that `total * percent` cannot overflow on
  // a huge disk. For 250 bytes at 5 %: 2 * 5 + 50 * 5 / 100 = 12. With the default rule the floor
  // wins above 20 GiB.
  return std::min(rule.floor, total / 100 * rule.percent + total % 100 * rule.percent / 100);
}

bool leaves_too_little(const DiskSpace& space, std::uint64_t still_to_come, const SpaceRule& rule) {
  // Must come first: the numbers are unsigned, and the subtraction below would wrap to a huge
  // value.
  if (space.free < still_to_come) return true;
  return space.free - still_to_come < space_to_keep(rule, space.total);
}

std::expected<DiskSpace, std::string> read_disk_space(const std::filesystem::path& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) {
    return std::unexpected(fmt::format("could not read the free space of {}: {}", path.string(),
                                       std::strerror(errno)));
  }
  // Block counts are in units of `f_frsize`; `f_bsize` stands in where the file system reports
  // zero.
  const std::uint64_t unit = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
  // `f_bavail` leaves out the blocks reserved for root, which `f_bfree` would count.
  return DiskSpace{.free = figures.f_bavail * unit, .total = figures.f_blocks * unit};
}

}  // namespace tessellon::desktop
