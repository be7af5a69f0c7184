/*
 * Builds UUIDs of version 4 and 7 from 16 random kernel bytes, with the version and variant bits
 * written over them. V7Sequence keeps its last stamp and a 12-bit counter under a mutex, so its
 * ids still rise within one millisecond or when the clock steps back. uuid_v7 without an argument
 * draws from one sequence for the whole process; the overload with a time keeps no state, so its
 * ids for one millisecond have no set order.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace tessellon::util {
namespace {

constexpr std::uint64_t kMaxStamp = (std::uint64_t{1} << 48) - 1;

void fill_random(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from where it stopped. Other errors throw, so no id is made from unfilled bytes.
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Stamp, version 7, rand_a and the variant over random bytes in `id`.
Uuid make_v7(std::uint64_t unix_ms, std::uint16_t rand_a, Uuid id) {
  for (int i = 0; i < 6; ++i) {
    // The highest byte goes first, with shifts from 40 down to 0, so that comparing bytes or hex
    // text orders ids by time.
    id.bytes[i] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  }
  id.bytes[6] = static_cast<std::uint8_t>(0x70 | ((rand_a >> 8) & 0x0F));
  id.bytes[7] = static_cast<std::uint8_t>(rand_a);
  id.bytes[8] = static_cast<std::uint8_t>(0x80 | (id.bytes[8] & 0x3F));
  return id;
}

Uuid random_uuid() {
  Uuid id;
  fill_random(id.bytes.data(), id.bytes.size());
  return id;
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Times before 1970 become stamp 0; the cast below would turn a negative count into a huge one.
  if (ms < 0) return 0;
  return std::min(static_cast<std::uint64_t>(ms), kMaxStamp);
}

std::string to_hex(const Uuid& id, bool hyphens) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kDigits[id.bytes[i] >> 4]);
    out.push_back(kDigits[id.bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string Uuid::hyphenated() const {
  return to_hex(*this, true);
}

std::string Uuid::simple() const {
  return to_hex(*this, false);
}

Uuid uuid_v4() {
  Uuid id = random_uuid();
  id.bytes[6] = static_cast<std::uint8_t>(0x40 | (id.bytes[6] & 0x0F));
  id.bytes[8] = static_cast<std::uint8_t>(0x80 | (id.bytes[8] & 0x3F));
  return id;
}

Uuid V7Sequence::next(std::uint64_t unix_ms) {
  Uuid id = random_uuid();
  // The seed comes from the random bytes already drawn: byte 6 is overwritten by the version.
  const auto seed = static_cast<std::uint16_t>(((id.bytes[6] << 8) | id.bytes[7]) & 0x7FF);
  unix_ms = std::min(unix_ms, kMaxStamp);

  std::lock_guard lock(mutex_);
  // A clock that stands still or steps back keeps last_ms_ and raises the counter instead. A seed
  // is at most 0x7FF, which leaves at least 2048 increments before 0xFFF; after that the stamp
  // moves one millisecond ahead.
  if (!started_ || unix_ms > last_ms_) {
    started_ = true;
    last_ms_ = unix_ms;
    counter_ = seed;
  } else if (counter_ < 0xFFF) {
    ++counter_;
  } else {
    ++last_ms_;  // past 2^48 ms (year 10889) this wraps; not a concern
    counter_ = seed;
  }
  return make_v7(last_ms_, counter_, id);
}

Uuid uuid_v7() {
  // Never destroyed, so that ids can still be drawn while the process exits.
  static auto* const sequence = new V7Sequence;
  return sequence->next(unix_millis(std::chrono::system_clock::now()));
}

Uuid uuid_v7(std::chrono::system_clock::time_point time) {
  const Uuid id = random_uuid();
  const auto rand_a = static_cast<std::uint16_t>(((id.bytes[6] << 8) | id.bytes[7]) & 0xFFF);
  return make_v7(unix_millis(time), rand_a, id);
}

}  // namespace tessellon::util
