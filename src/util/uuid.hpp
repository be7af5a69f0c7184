#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessellon::util {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  std::string hyphenated() const;  // 8-4-4-4-12 lower-case hexadecimal digits
  std::string simple() const;      // 32 lower-case hexadecimal digits

  // Byte order, which for version-7 ids is creation order and matches the order of both texts.
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Random (version 4), from getrandom(2).
Uuid uuid_v4();

// Time-ordered (version 7): 48-bit Unix milliseconds, then 12 bits of rand_a, then 62 random
// bits. The ids of one process strictly increase in creation order (see V7Sequence).
Uuid uuid_v7();

// A version-7 id stamped with the given time exactly (milliseconds truncated, clamped to the
// 48-bit range); rand_a is random, so ids with the same stamp have no order among themselves.
Uuid uuid_v7(std::chrono::system_clock::time_point time);

// The monotonic stamp of `uuid_v7()`, a fixed-length counter in rand_a (RFC 9562 section 6.2,
// method 1). A new millisecond seeds the counter at random below 2048, so at least 2048 ids fit
// in each millisecond; each further id in the same millisecond counts up. When the counter runs
// out, or the clock steps back, the stamp moves one millisecond past the last one issued
// instead, so ids never go backwards and the stamp only runs ahead of the clock briefly.
class V7Sequence {
 public:
  Uuid next(std::uint64_t unix_ms);

 private:
  std::mutex mutex_;
  std::uint64_t last_ms_ = 0;
  std::uint16_t counter_ = 0;
  bool started_ = false;
};

}  // namespace tessellon::util
