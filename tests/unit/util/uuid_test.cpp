/*
 * Checks the text forms and bit layout of UUIDs and the ordering of version 7 ids. Small helpers
 * pull the version, variant, timestamp and counter bits out of the raw bytes, so the tests do not
 * rely on the library to decode its own output. Ordering is tested through uuid_v7 on the real
 * clock and through V7Sequence, which is handed its milliseconds and so can be driven into
 * overflow and a clock stepping back.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tessellon::util {
namespace {

int version_of(const Uuid& id) {
  return id.bytes[6] >> 4;
}
bool has_rfc_variant(const Uuid& id) {
  // The top two bits must be 10, so byte 8 lies between 0x80 and 0xBF and its first hex digit is
  // 8, 9, a or b.
  return (id.bytes[8] & 0xC0) == 0x80;
}
unsigned rand_a_of(const Uuid& id) {
  return ((id.bytes[6] & 0x0F) << 8) | id.bytes[7];
}

std::uint64_t stamp_of(const Uuid& id) {
  std::uint64_t ms = 0;
  // The 48-bit stamp is stored with its highest byte first, which is why comparing ids byte by
  // byte sorts them by time.
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | id.bytes[i];
  return ms;
}

std::uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Uuid, Formats) {
  const Uuid id{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                 0xEE, 0xFF}};
  EXPECT_EQ(id.hyphenated(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(id.simple(), "00112233445566778899aabbccddeeff");
}

TEST(Uuid, V4HasVersionAndVariantAndIsRandom) {
  std::set<Uuid> seen;
  unsigned or_of_random_nibbles = 0;
  for (int i = 0; i < 200; ++i) {
    const Uuid id = uuid_v4();
    EXPECT_EQ(version_of(id), 4);
    EXPECT_TRUE(has_rfc_variant(id));
    EXPECT_TRUE(seen.insert(id).second);
    or_of_random_nibbles |= id.bytes[6] & 0x0F;
    const std::string simple = id.simple();
    EXPECT_EQ(simple.size(), 32u);
    // Two digits per byte put the high half of byte 6 at index 12 and that of byte 8 at index 16.
    EXPECT_EQ(simple[12], '4');
    EXPECT_NE(std::string("89ab").find(simple[16]), std::string::npos);
  }
  EXPECT_EQ(or_of_random_nibbles, 0x0Fu);  // the bits beside the version are not fixed
}

TEST(Uuid, V7WithATimeCarriesItsMilliseconds) {
  using namespace std::chrono;
  // 2026-12-13T20:56:58.123999Z: the sub-millisecond part is cut, not rounded.
  const sys_time<microseconds> time = sys_days{year{2026} / 12 / 13} + 20h + 56min + 58s + 123999us;
  const std::uint64_t ms = 1797195418123;
  const Uuid id = uuid_v7(time_point_cast<system_clock::duration>(time));
  EXPECT_EQ(stamp_of(id), ms);
  EXPECT_EQ(version_of(id), 7);
  EXPECT_TRUE(has_rfc_variant(id));
  // 1797195418123 is 0x01a27131ca0b; its twelve digits, two hyphens and the version digit make 15
  // characters.
  EXPECT_EQ(id.hyphenated().substr(0, 15), "01a27131-ca0b-7");

  EXPECT_EQ(stamp_of(uuid_v7(system_clock::time_point{})), 0u);
  EXPECT_EQ(stamp_of(uuid_v7(system_clock::time_point{} - 5s)), 0u);  // before 1970
}

TEST(Uuid, V7FromTheClockIsNearNow) {
  const std::uint64_t before = now_ms();
  const Uuid id = uuid_v7();
  const std::uint64_t after = now_ms();
  EXPECT_GE(stamp_of(id), before);
  EXPECT_LE(stamp_of(id), after);
  EXPECT_EQ(version_of(id), 7);
  EXPECT_TRUE(has_rfc_variant(id));
}

TEST(Uuid, V7IdsMadeInATightLoopSortInCreationOrder) {
  std::vector<Uuid> ids;
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back(uuid_v7());
    texts.push_back(ids.back().hyphenated());
  }
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ASSERT_LT(ids[i - 1], ids[i]) << i;
    // Text order matches byte order because the hex is lowercase and of fixed width, and digits
    // precede letters in ASCII.
    ASSERT_LT(texts[i - 1], texts[i]) << i;
  }
}

// Many ids in one millisecond: the counter counts up, then the stamp runs ahead of the clock.
TEST(UuidV7Sequence, StaysOrderedWithinAndBeyondOneMillisecond) {
  V7Sequence sequence;
  const std::uint64_t ms = 1'700'000'000'000;
  Uuid previous = sequence.next(ms);
  EXPECT_EQ(stamp_of(previous), ms);
  EXPECT_LT(rand_a_of(previous), 0x800u);  // seeded with room for 2048 ids in the millisecond
  for (int i = 1; i < 10000; ++i) {
    const Uuid id = sequence.next(ms);
    ASSERT_LT(previous, id) << i;
    ASSERT_EQ(version_of(id), 7);
    ASSERT_TRUE(has_rfc_variant(id));
    // From 2048 on, the step at which the stamp moves depends on the random seed, so it is not
    // pinned here.
    if (i < 2048) {
      ASSERT_EQ(stamp_of(id), ms) << i;
    }
    previous = id;
  }
  EXPECT_GT(stamp_of(previous), ms);
  // With at least 2048 ids per millisecond, 10000 ids need at most five, ms to ms + 4, and 10000 /
  // 2048 is 4 in integer division.
  EXPECT_LE(stamp_of(previous), ms + 10000 / 2048);

  // A later millisecond than the one run ahead to takes over as it is.
  const Uuid later = sequence.next(ms + 100);
  EXPECT_EQ(stamp_of(later), ms + 100);
  EXPECT_LT(previous, later);
}

TEST(UuidV7Sequence, ClockSteppingBackDoesNotReorder) {
  V7Sequence sequence;
  const std::uint64_t ms = 1'700'000'000'000;
  const Uuid first = sequence.next(ms);
  const Uuid second = sequence.next(ms - 5000);
  EXPECT_LT(first, second);
  // The stamp holds at the highest millisecond used, so the counter alone must put second after
  // first.
  EXPECT_EQ(stamp_of(second), ms);
}

}  // namespace
}  // namespace tessellon::util
