// The SSH target rule, where targets go on ssh's command line, and the short-text rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/ssh_route.hpp"
#include "shell/connections/ssh_target.hpp"
#include "test_support.hpp"
#include "util/plain_text.hpp"

namespace tessellon::shell {
namespace {

// One input with either the text that parsing must return or the reason for refusing it. As
// `error` defaults to Invalid, rows in the table name a reason only when it is a more specific
// one.
struct TargetCase {
  std::string input;
  std::optional<std::string> accepted;  // none: refused with `error`
  SshTargetError error = SshTargetError::Invalid;
};

TEST(SshTarget, AcceptsTheThreeFormsAndRefusesEverythingElse) {
  using E = SshTargetError;
  const std::vector<TargetCase> cases = {
      {"  build-box  ", "build-box"},
      {"\u00a0build-box\u3000\n", "build-box"},  // Unicode white space is trimmed too
      {"me@build-box", "me@build-box"},
      {"me_2@10.0.0.7", "me_2@10.0.0.7"},
      {"ssh://me@server:2222", "ssh://me@server:2222"},
      {"ssh://server:22", "ssh://server:22"},
      {"ssh://server:65535", "ssh://server:65535"},
      {"ssh://[fe80::1]", "ssh://[fe80::1]"},
      {"ssh://me@[::1]:2222", "ssh://me@[::1]:2222"},
      {"ssh://[::ffff:10.0.0.1]:22", "ssh://[::ffff:10.0.0.1]:22"},
      {"_host", "_host"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {"", std::nullopt, E::Empty},
      {"   ", std::nullopt, E::Empty},
      {std::string(256, 'a'), std::nullopt, E::TooLong},
      {"-oProxyCommand=x", std::nullopt, E::LeadingDash},
      {"-me@host", std::nullopt, E::LeadingDash},
      {"build-box:22", std::nullopt},
      {"ssh://server:", std::nullopt},
      {"ssh://server:0", std::nullopt},
      {"ssh://server:65536", std::nullopt},
      {"ssh://server:123456", std::nullopt},
      {"ssh://server:+22", std::nullopt},
      {"[::1]", std::nullopt},
      {"me@[::1]", std::nullopt},
      {"ssh://[]", std::nullopt},
      {"ssh://[1.2.3.4]", std::nullopt},
      {"ssh://[fe80::1%eth0]", std::nullopt},
      {"me@-host", std::nullopt},
      {".host", std::nullopt},
      {"a@b@c", std::nullopt},
      {"\u00fcser@host", std::nullopt},
      {"ssh://", std::nullopt},
      {"me@", std::nullopt},
      {"@host", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_ssh_target(c.input);
    if (c.accepted) {
      // Stops the test before `*got` is read from a result that holds an error.
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, *c.accepted) << c.input;
    } else {
      // The message reads `*got` only when the assertion fails, which is exactly when there is a
      // value to read.
      ASSERT_FALSE(got) << c.input << " was accepted as " << *got;
      EXPECT_EQ(got.error(), c.error) << c.input;
    }
  }
}

// Nothing that ssh would read as an option, a second word, or that a shell would expand passes.
TEST(SshTarget, RefusesEveryInjectionShape) {
  const std::vector<std::string> shapes = {
      "-oProxyCommand=touch /tmp/x",
      "ssh://-oProxyCommand=x",
      "box -oProxyCommand=x",
      "me@box;rm -rf ~",
      "box;id",
      "box&&id",
      "box|id",
      "$(id)@box",
      "box$(id)",
      "`id`",
      "me@`id`",
      "'box'",
      "\"box\"",
      "my box",
      "box\tother",
      "box%h",
      "ssh://box:22%h",
      "box\nother",
      "box\rother",
      "box\\other",
      "box/other",
      "ssh://me@box:22/path",
      "ssh://me@box:22?x=1",
      "ssh://me:pw@box",
  };
  for (const auto& shape : shapes) {
    // Only the refusal matters here, not which error it gives, since the shapes break different
    // rules.
    EXPECT_FALSE(parse_ssh_target(shape)) << shape;
  }
}

TEST(SshTarget, RefusalTexts) {
  EXPECT_EQ(ssh_target_error_text(SshTargetError::Empty),
            "Enter the server’s SSH target, such as build-box or me@server.");
  EXPECT_EQ(ssh_target_error_text(SshTargetError::TooLong),
            "An SSH target is at most 255 characters.");
  EXPECT_EQ(ssh_target_error_text(SshTargetError::LeadingDash),
            "An SSH target can’t start with a dash.");
  EXPECT_EQ(ssh_target_error_text(SshTargetError::Invalid),
            "Use a host from your SSH config, user@host, or ssh://user@host:port.");
}

TEST(SshTarget, TheProgramIsReadOnEveryCall) {
  {
    // Each setting has its own block, so it ends before the next one begins. Reading the variable
    // once and keeping the result would fail the later checks.
    testing::ScopedEnv unset("TESSELLON_DESKTOP_SSH", std::nullopt);
    EXPECT_EQ(ssh_program(), "ssh");
  }
  {
    // An empty variable counts as unset; otherwise the program to run would have no name.
    testing::ScopedEnv empty("TESSELLON_DESKTOP_SSH", "");
    EXPECT_EQ(ssh_program(), "ssh");
  }
  testing::ScopedEnv set("TESSELLON_DESKTOP_SSH", "/opt/ssh/bin/ssh");
  EXPECT_EQ(ssh_program(), "/opt/ssh/bin/ssh");
  // The route keeps the target as it was given; it is split into command-line words later, by
  // ssh_destination_args.
  EXPECT_EQ(ssh_route(ssh_program(), "me@box"),
            (cli::SshRoute{"/opt/ssh/bin/ssh", {}, std::nullopt, "me@box"}));
}

// ssh takes a bracketed address only outside the "ssh://" form, without its brackets.
TEST(SshTarget, DestinationWordsOnTheCommandLine) {
  using Words = std::vector<std::string>;
  // The `--` ends ssh's options, so whatever follows is read as the destination even if it looks
  // like an option.
  EXPECT_EQ(cli::ssh_destination_args("me@box"), (Words{"--", "me@box"}));
  EXPECT_EQ(cli::ssh_destination_args("ssh://me@box:2222"), (Words{"--", "ssh://me@box:2222"}));
  EXPECT_EQ(cli::ssh_destination_args("ssh://me@[::1]:2222"),
            (Words{"-p", "2222", "--", "me@::1"}));
  EXPECT_EQ(cli::ssh_destination_args("ssh://[fe80::1]"), (Words{"--", "fe80::1"}));
  // Just the brackets are removed; the colons and dots of the address stay as they are, and
  // without a port there is no `-p`.
  EXPECT_EQ(cli::ssh_destination_args("ssh://me@[::ffff:10.0.0.1]"),
            (Words{"--", "me@::ffff:10.0.0.1"}));
}

TEST(ShortText, LimitsCountCharactersAndRefuseControls) {
  EXPECT_TRUE(util::is_short_text("Build Box", 60));
  EXPECT_TRUE(util::is_short_text(std::string(60, 'a'), 60));
  // The limit is inclusive: 60 characters pass and 61 do not.
  EXPECT_FALSE(util::is_short_text(std::string(61, 'a'), 60));
  EXPECT_TRUE(util::is_short_text("\u03a9\u03bc\u03ad\u03b3\u03b1", 5));  // 5 characters, 10 bytes
  EXPECT_FALSE(util::is_short_text("", 60));
  // Covers the low controls, DEL and the range from U+0080 to U+009F. The last of these take two
  // bytes in UTF-8, so a check byte by byte would miss them.
  for (const char* control : {"a\tb", "a\nb", "a\x7f", "a\u0085b", "a\u009fb", "\x01"}) {
    EXPECT_FALSE(util::is_short_text(control, 60)) << control;
  }
  EXPECT_TRUE(util::is_short_text("a\u00a0b", 60));  // U+00A0 is no control
  EXPECT_FALSE(util::is_short_text("a\xff", 60));    // not UTF-8
}

// Bidirectional controls would show a label reversed; the other format characters are invisible.
TEST(ShortText, RefusesFormatCharactersLikeControls) {
  // Holds the embedding, override and isolate controls, then zero-width characters, the byte order
  // mark, the soft hyphen, the Arabic letter mark and a tag character beyond the 16-bit range.
  for (const char* format :
       {"a\u202ab", "a\u202bb", "a\u202cb", "a\u202db", "box\u202etxt.exe", "a\u2066b",
        "a\u2067b", "a\u2068b", "a\u2069b", "a\u200bb", "a\u200db", "\ufeffbox", "a\u00adb",
        "a\u061cb", "a\U000e0041b"}) {
    EXPECT_FALSE(util::is_short_text(format, 60)) << format;
    // The set holds the visible characters of the inputs. The search goes byte by byte, so a
    // single byte left over from a format character would be found.
    EXPECT_EQ(util::printable_text(format, 60).find_first_not_of("abcdeboxt.x"),
              std::string::npos)
        << format;
  }
  // Their neighbours are ordinary characters.
  for (const char* plain : {"a\u2070b", "a\u2065b", "a\u2010b", "a\ufffcb", "a\u061bb"}) {
    EXPECT_TRUE(util::is_short_text(plain, 60)) << plain;
  }
  EXPECT_FALSE(util::is_format_code_point(U'\u2065'));
  EXPECT_TRUE(util::is_format_code_point(U'\u2064'));
}

TEST(ShortText, PrintableTextKeepsTheFirstPrintableCharacters) {
  EXPECT_EQ(util::printable_text("1.2.3\n", 40), "1.2.3");
  EXPECT_EQ(util::printable_text(std::string(50, 'x'), 40), std::string(40, 'x'));
  // The escape byte and U+0085 are dropped, but `[31m` is ordinary text and stays. The result can
  // no longer change a terminal's colour, though the remains are visible.
  EXPECT_EQ(util::printable_text("a\x1b[31mb\u0085c", 40), "a[31mbc");
  // The limit counts characters, not bytes: two of these take four bytes and are not cut in the
  // middle.
  EXPECT_EQ(util::printable_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(util::printable_text("abc", 0), "");
  // A byte that is not UTF-8 becomes U+FFFD here, where is_short_text refuses the whole text.
  EXPECT_EQ(util::printable_text("a\xff", 40), "a\ufffd");
}

TEST(ShortText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(util::trim_white_space("\u2028 a b\u3000\u00a0"), "a b");
  EXPECT_EQ(util::trim_white_space("\u200b"), "\u200b");  // a zero-width space is no white space
  // Trimming does not check the encoding; an invalid byte is kept as text that is not white space.
  EXPECT_EQ(util::trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(util::trim_white_space(" \t "), "");
}

}  // namespace
}  // namespace tessellon::shell
