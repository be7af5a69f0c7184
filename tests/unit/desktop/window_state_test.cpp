/*
 * Covers how window states are turned into text and back, stored in a file, and checked against
 * the screens before a position is used again. Reading is forgiving: a bad entry or a bad file
 * costs only the state it held and never raises an error to the caller. Saving does report
 * failure. The text functions work without a disk, so only the file tests need a temporary folder.
 */
#include "desktop/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/app_folders.hpp"
#include "desktop/window_state_file.hpp"
#include "test_support.hpp"

namespace tessellon::desktop {
namespace {

const WindowState kMaximisedMain{
    .width = 1280, .height = 800, .position = WindowPosition{40, 30}, .maximized = true};

TEST(WindowState, OnlyMainAndAgentsKeepTheirState) {
  EXPECT_TRUE(keeps_window_state("main"));
  EXPECT_TRUE(keeps_window_state("agents"));
  EXPECT_FALSE(keeps_window_state("settings"));
  EXPECT_FALSE(keeps_window_state("notice"));
  EXPECT_FALSE(keeps_window_state("Main"));
}

TEST(WindowState, WrittenStatesReadBack) {
  const WindowStates states{
      {"main", kMaximisedMain},
      {"agents",
       WindowState{
           .width = 700, .height = 500, .visible = false, .decorated = false, .fullscreen = true}},
  };
  // Main has a position and agents has none, so this also shows that an absent position comes back
  // absent rather than as 0,0.
  EXPECT_EQ(read_window_states(write_window_states(states)), states);
}

TEST(WindowState, WindowsThatKeepNothingAreNeitherWrittenNorRead) {
  const WindowStates states{{"main", kMaximisedMain}, {"settings", kMaximisedMain}};
  const std::string text = write_window_states(states);
  EXPECT_EQ(text.find("settings"), std::string::npos);
  // This entry is complete and well formed, so only its window name can be the reason it is
  // dropped. It shows that reading filters names itself and does not rely on the writer having
  // done so.
  const std::string stored =
      R"({"notice": {"width": 400, "height": 90, "maximized": false, "visible": true,
                     "decorated": false, "fullscreen": false}})";
  EXPECT_TRUE(read_window_states(stored).empty());
}

TEST(WindowState, AnEntryThatDoesNotReadIsLeftOutAndTheOthersKept) {
  const std::string good_agents =
      R"("agents": {"width": 700, "height": 500, "x": -20, "y": 10, "maximized": false,
                    "visible": true, "decorated": true, "fullscreen": false})";
  struct Case {
    std::string_view name;
    std::string main_entry;
  };
  // Each text is valid JSON, so the whole still parses and the fault lies in the main entry alone.
  const Case cases[] = {
      {"size missing", R"({"height": 800, "maximized": false, "visible": true,
                           "decorated": true, "fullscreen": false})"},
      {"zero width", R"({"width": 0, "height": 800, "maximized": false, "visible": true,
                         "decorated": true, "fullscreen": false})"},
      {"absurd height", R"({"width": 900, "height": 5000000, "maximized": false,
                            "visible": true, "decorated": true, "fullscreen": false})"},
      {"text for a flag", R"({"width": 900, "height": 700, "maximized": "yes",
                              "visible": true, "decorated": true, "fullscreen": false})"},
      {"fractional size", R"({"width": 900.5, "height": 700, "maximized": false,
                              "visible": true, "decorated": true, "fullscreen": false})"},
      {"not an object", "[]"},
  };
  for (const Case& c : cases) {
    // The bad entry comes first, so the reader has to carry on past it to reach agents. The
    // negative x is kept as stored: whether a position is usable is decided later, against the
    // screens.
    const auto states = read_window_states("{\"main\": " + c.main_entry + ", " + good_agents + "}");
    EXPECT_FALSE(states.contains("main")) << c.name;
    ASSERT_TRUE(states.contains("agents")) << c.name;
    EXPECT_EQ(states.at("agents").position, (WindowPosition{-20, 10})) << c.name;
  }
}

TEST(WindowState, APositionNeedsBothCoordinates) {
  const auto states = read_window_states(
      R"({"main": {"width": 1000, "height": 700, "x": 5, "maximized": false,
                   "visible": true, "decorated": true, "fullscreen": false}})");
  ASSERT_TRUE(states.contains("main"));
  // With x but no y the position is dropped, yet the entry and its size stay.
  EXPECT_EQ(states.at("main").position, std::nullopt);
}

TEST(WindowState, AFileThatDoesNotReadGivesNoState) {
  // null and [1] parse without error but are not objects, so a successful parse alone is not
  // enough.
  for (std::string_view text : {"", "{", "null", "[1]", "{\"main\": 1} trailing"}) {
    EXPECT_TRUE(read_window_states(text).empty()) << text;
  }
}

TEST(WindowStateFile, SavesIntoANewFolderAndLoadsBack) {
  testing::TempDir dir;
  const auto folders = app_folders(dir.path() / "config", dir.path() / "data");
  const auto file = folders.data / kWindowStateFileName;
  // Nothing has been saved yet: a missing file loads as no states, as on a first start.
  EXPECT_TRUE(load_window_states(file).empty());
  ASSERT_TRUE(save_window_states(file, {{"main", kMaximisedMain}}));
  EXPECT_EQ(load_window_states(file), (WindowStates{{"main", kMaximisedMain}}));
  // A second save replaces the file whole and leaves nothing beside it.
  ASSERT_TRUE(save_window_states(file, {}));
  EXPECT_TRUE(load_window_states(file).empty());
  // An empty load would look the same if the file were gone, so the entries are counted: exactly
  // one means the file is still there and no temporary file was left.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folders.data))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST(WindowStateFile, ASaveWhereNoFolderCanBeMadeFails) {
  testing::TempDir dir;
  // The stream is a temporary, closed at the end of this statement, so the file is in place before
  // the save tries to use its path as a folder.
  std::ofstream(dir.path() / "data") << "a file where the folder should be";
  EXPECT_FALSE(save_window_states(dir.path() / "data" / kWindowStateFileName, {}));
}

TEST(AppFolders, NamedAfterTheIdentifier) {
  const auto folders = app_folders("/home/u/.config", "/home/u/.local/share");
  EXPECT_EQ(folders.config, "/home/u/.config/org.tessellon.desktop");
  EXPECT_EQ(folders.data, "/home/u/.local/share/org.tessellon.desktop");
  EXPECT_EQ(log_file(folders), "/home/u/.local/share/org.tessellon.desktop/logs/Tessellon.log");
}

}  // namespace
}  // namespace tessellon::desktop

namespace tessellon::desktop {
namespace {

TEST(WindowState, AStoredPositionIsRestoredOnlyOnAScreenThatIsThere) {
  const std::vector<ScreenArea> two_screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    std::optional<WindowPosition> position;
    bool restored;
  };
  // The window is 1000 by 800. At -900,-700 a 100 by 100 corner still shows, which is enough; at x
  // -980 only a 20 pixel strip does, which is not. The second screen ends at 1920 + 1280 = 3200,
  // left of 3300, and the first ends at 1080, above 1100.
  const Case cases[] = {
      {WindowPosition{100, 100}, true},
      {WindowPosition{2000, 100}, true},   // on the second screen
      {WindowPosition{-900, -700}, true},  // mostly off, but a corner shows
      {WindowPosition{-980, 100}, false},  // only 20 pixels show
      {WindowPosition{3300, 100}, false},  // right of both screens
      {WindowPosition{100, 1100}, false},  // below them
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    const WindowState state{.width = 1000, .height = 800, .position = c.position};
    EXPECT_EQ(position_on_screen(state, two_screens), c.restored)
        << (c.position ? c.position->x : -1) << "," << (c.position ? c.position->y : -1);
  }
  // With no screens known, even a window at the origin is not restored to its position.
  EXPECT_FALSE(
      position_on_screen({.width = 1000, .height = 800, .position = WindowPosition{0, 0}}, {}));
}

}  // namespace
}  // namespace tessellon::desktop
