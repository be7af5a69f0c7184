#include "util/name_text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessellon::util {
namespace {

TEST(NameText, EachCharacterIsKeptDroppedOrMadeABlank) {
  struct Case {
    char32_t cp;
    NameChar expected;
  };
  const Case cases[] = {
      // Kept: letters, digits, marks on a letter, symbols, private use, the ASCII space.
      {U'a', NameChar::Keep},
      {U'.', NameChar::Keep},
      {U' ', NameChar::Keep},
      {0x00E9, NameChar::Keep},
      {0x0301, NameChar::Keep},
      {0x4E2D, NameChar::Keep},
      {0x1F600, NameChar::Keep},
      {0xE000, NameChar::Keep},
      // Dropped: controls.
      {0x0000, NameChar::Drop},
      {0x000A, NameChar::Drop},
      {0x007F, NameChar::Drop},
      {0x0085, NameChar::Drop},
      // Format characters: bidirectional controls, zero-width ones, BOM, soft hyphen, tags.
      {0x00AD, NameChar::Drop},
      {0x061C, NameChar::Drop},
      {0x180E, NameChar::Drop},
      {0x200B, NameChar::Drop},
      {0x200D, NameChar::Drop},
      {0x202E, NameChar::Drop},
      {0x2066, NameChar::Drop},
      {0xFEFF, NameChar::Drop},
      {0xE0001, NameChar::Drop},
      {0xE0041, NameChar::Drop},
      // Line and paragraph separators.
      {0x2028, NameChar::Drop},
      {0x2029, NameChar::Drop},
      // Default-ignorable marks and variation selectors.
      {0x034F, NameChar::Drop},
      {0x17B4, NameChar::Drop},
      {0x17B5, NameChar::Drop},
      {0x180B, NameChar::Drop},
      {0x180F, NameChar::Drop},
      {0xFE00, NameChar::Drop},
      {0xFE0E, NameChar::Drop},
      {0xFE0F, NameChar::Drop},
      {0xE0100, NameChar::Drop},
      {0xE01EF, NameChar::Drop},
      // Unassigned code points, the default-ignorable ones among them.
      {0x2065, NameChar::Drop},
      {0xFFF0, NameChar::Drop},
      {0xE0000, NameChar::Drop},
      {0xE0FFF, NameChar::Drop},
      {0x10FFFF, NameChar::Drop},
      // Blanks: the Hangul fillers, the blank Braille pattern, spaces other than U+0020.
      {0x115F, NameChar::Blank},
      {0x1160, NameChar::Blank},
      {0x3164, NameChar::Blank},
      {0xFFA0, NameChar::Blank},
      {0x2800, NameChar::Blank},
      {0x00A0, NameChar::Blank},
      {0x2007, NameChar::Blank},
      {0x202F, NameChar::Blank},
      {0x3000, NameChar::Blank},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_char(c.cp), c.expected) << fmt::format("U+{:04X}", static_cast<unsigned>(c.cp));
  }
}

TEST(NameText, ANameShowsWhatItIs) {
  EXPECT_EQ(visible_name_text("x.pdf\u2800.exe"), "x.pdf .exe");
  EXPECT_EQ(visible_name_text("a\u2028b\u2029c\u034Fd\uFE0Fe\U000E0100f"), "abcdef");
  EXPECT_EQ(visible_name_text("\u3164\u115F\u1160\uFFA0"), "    ");
  EXPECT_EQ(visible_name_text("r\xc3\xa9sum\xc3\xa9\xff"), "r\xc3\xa9sum\xc3\xa9\xef\xbf\xbd");
}

}  // namespace
}  // namespace tessellon::util
