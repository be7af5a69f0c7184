// The Settings window of the real app under Xvfb, with the stand-in tool: it opens centred over
// `main`; each of its check boxes ticked with a real click is stored, and the window stays
// scrolled where it was with the box focused while the page is drawn again; Escape and Ctrl+W
// close it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/setup.hpp"
#include "e2e/own_run.hpp"
#include "e2e/page_script.hpp"
#include "e2e/scenario_leftovers.hpp"
#include "e2e/spin.hpp"
#include "platform/menu_bar.hpp"
#include "shell/exit/exit_work.hpp"

namespace tessellon::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::page_text;
using testing::spin_until;

fs::path g_work;  // the test's home folder and the stand-in's state

fs::path settings_file() {
  return g_work / "home" / ".config" / "org.tessellon.desktop" / "settings.json";
}

GtkWidget* find_item(GtkWidget* menu, std::string_view id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (!GTK_IS_MENU_ITEM(item)) continue;
    if (const char* own = platform::menu_item_id(item); own != nullptr && id == own) {
      found = item;
    } else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      found = find_item(sub, id);
    }
  }
  g_list_free(children);
  return found;
}

// Where a window's content starts on the screen, and its size.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle at{};
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &at.x, &at.y);
  at.width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
  at.height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
  return at;
}

// The settings page scrolls inside its view, the element every redraw replaces.
constexpr const char* kScroller = "document.querySelector('#root > .shell--window')";

// One app for the whole suite, as a user keeps it open between the steps.
class SettingsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    app = new App();
    auto ready = setup(nullptr, *app);
    ASSERT_TRUE(ready) << ready.error();
    start_background_tasks(*app);
  }
  static void TearDownTestSuite() {
    if (app == nullptr) return;
    shell::on_run_event(app->shell, shell::RunEvent::Exit);
    app->windows.reset();
    testing::spin_for(200ms);
    delete app;
    app = nullptr;
    g_main_context_release(nullptr);
  }
  void SetUp() override {
    if (app == nullptr || app->windows->view("main") == nullptr) GTEST_SKIP() << "no app";
  }

  // Settings from the application menu, once its page shows every box: the usage-data box
  // comes with the tool's first answer.
  static WebKitWebView* open_settings() {
    GtkWidget* item = find_item(app->menu->app_menu(), "settings");
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return nullptr;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    WebKitWebView* view = nullptr;
    const bool shown = spin_until([&] {
      view = app->windows->view("settings");
      return view != nullptr && gtk_widget_get_mapped(GTK_WIDGET(view)) &&
             page_text(view, "document.getElementById('share-usage') ? 'yes' : ''") == "yes";
    }, 30s);
    EXPECT_TRUE(shown) << "Settings did not show its boxes";
    return shown ? view : nullptr;
  }

  static inline App* app = nullptr;
};

TEST_F(SettingsWindow, OpensCentredOverMain) {
  GtkWindow* main = app->windows->window("main");
  // Away from the screen's centre, with room around it, so that a window centred on the
  // screen or left where the toolkit puts a new one would be elsewhere. Without a window
  // manager the toolkit places the window itself, so its place is exact.
  gtk_window_resize(main, 1000, 700);
  gtk_window_move(main, 240, 150);
  ASSERT_TRUE(spin_until([&] {
    const GdkRectangle at = frame_of(main);
    return at.x == 240 && at.y == 150 && at.width == 1000 && at.height == 700;
  }, 10s));
  ASSERT_NE(open_settings(), nullptr);
  const GdkRectangle parent = frame_of(main);
  const GdkRectangle own = frame_of(app->windows->window("settings"));
  ASSERT_LE(own.width, parent.width);
  ASSERT_LE(own.height, parent.height);
  EXPECT_NEAR(own.x + own.width / 2.0, parent.x + parent.width / 2.0, 2.0);
  EXPECT_NEAR(own.y + own.height / 2.0, parent.y + parent.height / 2.0, 2.0);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(
                               gdk_display_get_default(), gtk_widget_get_window(GTK_WIDGET(main))),
                           &screen);
  EXPECT_GT(std::abs(own.x + own.width / 2 - (screen.x + screen.width / 2)), 20)
      << "centred on the screen, not over main";
}

TEST_F(SettingsWindow, TickingEachBoxKeepsTheScrollAndTheFocus) {
  WebKitWebView* view = open_settings();
  ASSERT_NE(view, nullptr);
  // Scrolled to the end, as far as a user would go.
  ASSERT_GT(std::stoi(page_text(view, std::string("(() => { const s = ") + kScroller +
                                          "; s.scrollTop = s.scrollHeight;"
                                          " return s.scrollTop; })()")),
            0);
  struct Box {
    const char* id;
    const char* stored;  // its key in settings.json; the tool keeps the usage-data choice
  };
  for (const Box& box : {Box{"auto-download", "autoDownloadUpdates"},
                         Box{"os-notifications", "osNotifications"},
                         Box{"stop-on-quit", "stopServiceOnQuit"}, Box{"share-usage", nullptr}}) {
    SCOPED_TRACE(box.id);
    // The box brought into sight as little as needed (the boxes after the first are there
    // already); the drawn view marked, so its replacement shows.
    const std::string at = page_text(
        view, std::string("(() => { const s = ") + kScroller + ";" +
                  " const b = document.getElementById('" + box.id + "');" +
                  " b.scrollIntoView({block: 'nearest'}); s.dataset.drawn = 'before';" +
                  " const r = b.getBoundingClientRect();" +
                  " return [s.scrollTop, r.left + r.width / 2, r.top + r.height / 2," +
                  " b.checked, b.disabled].join(' '); })()");
    std::istringstream read(at);
    double scroll = 0, x = 0, y = 0;
    std::string checked, disabled;
    ASSERT_TRUE(read >> scroll >> x >> y >> checked >> disabled) << at;
    ASSERT_EQ(disabled, "false");
    // Scrolled away from the top, where a lost position would put it.
    ASSERT_GT(scroll, 0);
    const double zoom = webkit_web_view_get_zoom_level(view);
    testing::click_in_view(view, x * zoom, y * zoom);
    const bool ticked = checked != "true";
    // The change went through and the whole view was drawn again from the new page state.
    ASSERT_TRUE(spin_until([&] {
      return page_text(view, std::string("(() => { const s = ") + kScroller +
                                 "; return s.dataset.drawn === undefined ? String(document"
                                 ".getElementById('" + box.id + "').checked) : 'old'; })()") ==
             (ticked ? "true" : "false");
    }, 30s)) << "the box was not ticked";
    EXPECT_NEAR(std::stod(page_text(view, std::string("String(") + kScroller + ".scrollTop)")),
                scroll, 1.0);
    EXPECT_EQ(page_text(view, "document.activeElement.id"), box.id);
    if (box.stored != nullptr) {
      EXPECT_TRUE(spin_until([&] {
        std::ifstream in(settings_file());
        const auto saved = nlohmann::json::parse(in, nullptr, false);
        return saved.is_object() && saved.value(box.stored, !ticked) == ticked;
      }, 10s)) << box.stored << " was not saved";
    }
  }
}

TEST_F(SettingsWindow, EscapeAndCtrlWCloseIt) {
  for (const char* keys : {"Escape", "Control_L+w"}) {
    SCOPED_TRACE(keys);
    WebKitWebView* view = open_settings();
    ASSERT_NE(view, nullptr);
    // The pointer over the window: without a window manager it can decide which window takes
    // the keyboard. It goes back where it was afterwards.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkScreen* screen = nullptr;
    int was_x = 0, was_y = 0;
    gdk_device_get_position(pointer, &screen, &was_x, &was_y);
    const GdkRectangle at = frame_of(app->windows->window("settings"));
    gdk_device_warp(pointer, screen, at.x + 20, at.y + 20);
    testing::spin_for(100ms);
    const std::string command = std::string("'") + TESSELLON_X_PROBE + "' key " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(spin_until([&] { return app->windows->window("settings") == nullptr; }, 10s));
    gdk_device_warp(pointer, screen, was_x, was_y);
  }
  EXPECT_NE(app->windows->window("main"), nullptr);
}

}  // namespace
}  // namespace tessellon::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // A home of its own, set before GTK reads any folder of the user's.
  const auto own_home = tessellon::testing::make_own_home(
      (std::filesystem::temp_directory_path() / "tessellon-settings-window-XXXXXX").string());
  if (!own_home) return 1;
  tessellon::app::g_work = *own_home;
  const auto& work = tessellon::app::g_work;
  // Past the first run, so the app asks the tool at once (the welcome page comes before that).
  std::filesystem::create_directories(tessellon::app::settings_file().parent_path());
  std::ofstream(tessellon::app::settings_file())
      << R"({"firstRunDone": true, "pathSetupChoice": "skip"})";
  const auto standin = tessellon::testing::use_standin_scenario(
      TESSELLON_SOURCE_DIR, work / "standin", TESSELLON_STANDIN_TOOL);
  if (!standin) return 1;
  const std::string& scenario = *standin;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the window tests need one (run them under xvfb-run)\n");
    return 77;
  }
  const int status = RUN_ALL_TESTS();
  tessellon::testing::end_processes_of_scenario(scenario);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return status;
}
