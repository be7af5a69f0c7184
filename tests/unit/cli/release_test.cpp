#include "cli/release.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "test_support.hpp"

namespace tessellon::cli {
namespace {

TEST(Release, TheBuildEmbedsTheRepositorysReleaseJsonByteForByte) {
  const auto file = std::filesystem::path(TESSELLON_FIXTURES_DIR) / ".." / ".." / "release.json";
  EXPECT_EQ(embedded_release_text(), testing::read_file(file));
  EXPECT_EQ(embedded_release_text(),
            "{\n  \"seedCli\": null,\n  \"protocol\": { \"min\": 1, \"max\": 1 }\n}\n");
}

TEST(Release, TheEmbeddedDescriptionSpeaksProtocolOneOnly) {
  const Release& release = release_description();
  EXPECT_FALSE(release.seed_cli);
  EXPECT_EQ(release.protocol, (ProtocolRange{1, 1}));
  EXPECT_EQ(debug_text(release.protocol), "ProtocolRange { min: 1, max: 1 }");
  EXPECT_EQ(&release_description(), &release);
}

TEST(Release, ReadsOnlyAWholeDescription) {
  EXPECT_EQ(read_release_text(R"({"seedCli":"npm","protocol":{"min":2,"max":4},"notes":{"a":1}})"),
            (Release{"npm", {2, 4}}));
  EXPECT_FALSE(read_release_text(R"({"seedCli":null})"));
  EXPECT_FALSE(read_release_text(R"({"protocol":{"min":1}})"));
  EXPECT_FALSE(read_release_text(R"({"protocol":{"min":-1,"max":1}})"));
  EXPECT_FALSE(read_release_text(R"({"protocol":{"min":1,"max":1}} x)"));
  EXPECT_TRUE(read_release_text(" {\"protocol\":{\"min\":1,\"max\":1}}\n\n"));
}

TEST(Release, CheckProtocolLooksOnlyAtWhatTheToolSupports) {
  struct Row {
    std::vector<std::uint32_t> supports;
    std::uint32_t current;
    ProtocolRange range;
    ProtocolVerdict verdict;
  };
  const std::vector<Row> rows{
      {{1}, 1, {1, 1}, ProtocolVerdict::Compatible},
      {{2, 3}, 3, {1, 1}, ProtocolVerdict::ToolNewer},
      {{0}, 0, {1, 1}, ProtocolVerdict::ToolTooOld},
      {{}, 1, {1, 1}, ProtocolVerdict::ToolNewer},
      {{}, 0, {1, 1}, ProtocolVerdict::ToolTooOld},
      {{5, 1}, 5, {1, 1}, ProtocolVerdict::Compatible},
      {{3}, 0, {1, 2}, ProtocolVerdict::ToolTooOld},  // current decides once nothing fits
      {{2}, 1, {1, 3}, ProtocolVerdict::Compatible},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(check_protocol(ProtocolSupport{row.current, row.supports}, row.range), row.verdict)
        << ::testing::PrintToString(row.supports) << " current " << row.current;
  }
}

TEST(Release, ManyThreadsShareOneParse) {
  ReleaseCell cell(embedded_release_text());
  std::vector<const Release*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &cell.get(); });
  }
  for (auto& t : threads) t.join();
  for (const Release* r : seen) EXPECT_EQ(r, seen[0]);
  EXPECT_EQ(cell.parses(), 1);
}

TEST(Release, ABrokenDescriptionFailsLoudlyAndIsTriedAgain) {
  ReleaseCell cell(R"({"protocol": {"min": 1}})");
  try {
    cell.get();
    FAIL() << "a broken description read";
  } catch (const std::logic_error& e) {
    EXPECT_THAT(e.what(),
                ::testing::StartsWith("release.json is valid (checked by a unit test): "));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("missing field `max`"));
  }
  EXPECT_THROW(cell.get(), std::logic_error);
  EXPECT_EQ(cell.parses(), 2);
}

}  // namespace
}  // namespace tessellon::cli
