// Confirm and message dialogs awaited from tasks, answered on a real GTK main loop under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "platform/dialogs.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

// Plays the GTK main loop on the test's own thread while tasks run on the runtime's workers. A
// test calls `start`, then `dialogs` to pump until the dialog shows, answers it with a GTK
// response, and calls `finish` to pump until the task has its result. Without that pumping,
// nothing queued to this thread would run.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns at once, so `owned_` stays false, and TearDown, which still runs, releases
    // nothing.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // Own the main context as the GTK main loop does, so hops from workers queue to this thread.
    owned_ = g_main_context_acquire(nullptr);
  }
  void TearDown() override {
    if (owned_) g_main_context_release(nullptr);
  }
  bool owned_ = false;

  template <class T>
  std::future<T> start(Task<T> task) {
    // The task starts right away, whether or not anyone waits on the future. An exception it
    // throws is kept there and comes out of `finish`.
    return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future);
  }

  // Runs the main loop until `count` dialogs titled `title` are shown; gives them.
  std::vector<GtkDialog*> dialogs(const char* title, std::size_t count) {
    // After 10 s this gives whatever the last pass found, perhaps nothing, so callers assert the
    // size before they index.
    std::vector<GtkDialog*> found;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      // Each pass starts afresh: a dialog seen twice would count twice, and a pointer from an
      // earlier pass may be to one already destroyed.
      found.clear();
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) &&
            g_strcmp0(gtk_window_get_title(w), title) == 0) {
          found.push_back(GTK_DIALOG(w));
        }
      }
      // Frees the list alone; the windows in it belong to GTK.
      g_list_free(all);
      // A surplus is returned too, so the callers' exact size check can catch it.
      if (found.size() >= count) break;
      // FALSE keeps the iteration from blocking, which could outlast the deadline; the short sleep
      // avoids spinning when nothing was dispatched.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return found;
  }

  // Call it once per future, since `get` takes the result out.
  template <class T>
  T finish(std::future<T>& f) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The zero wait only polls: blocking here would stop the loop the dialog needs.
    while (f.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return f.get();
  }

  Runtime rt{2, 1};
  DialogParent no_parent = [] { return static_cast<GtkWindow*>(nullptr); };
};

TEST_F(DialogTest, ConfirmIsTrueOnlyForTheConfirmButton) {
  auto yes = start(confirm_dialog(no_parent, "Uninstall", "Remove it?", "Uninstall"));
  auto found = dialogs("Uninstall", 1);
  ASSERT_EQ(found.size(), 1u);
  gtk_dialog_response(found[0], GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(finish(yes));

  auto no = start(confirm_dialog(no_parent, "Uninstall", "Remove it?", "Uninstall"));
  // The title is used again, so this relies on the first dialog being gone once its task has
  // answered.
  found = dialogs("Uninstall", 1);
  ASSERT_EQ(found.size(), 1u);
  gtk_dialog_response(found[0], GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(finish(no));
}

// GNOME's order: the title as the heading, "Cancel" left of the action, the action marked
// destructive, and Enter answering Cancel.
TEST_F(DialogTest, ConfirmationIsHeadedByItsTitleWithCancelFirstAndTheActionMarked) {
  auto answer = start(confirm_dialog(no_parent, "Sign out of Stand-in Team",
                                     "Sign out of Stand-in Team on this computer?", "Sign Out"));
  auto found = dialogs("Sign out of Stand-in Team", 1);
  ASSERT_EQ(found.size(), 1u);
  GtkDialog* dialog = found[0];
  gchar* heading = nullptr;
  gchar* text = nullptr;
  // Both strings are copies that the caller must free; the closing nullptr ends the property list.
  g_object_get(dialog, "text", &heading, "secondary-text", &text, nullptr);
  EXPECT_STREQ(heading, "Sign out of Stand-in Team");
  EXPECT_STREQ(text, "Sign out of Stand-in Team on this computer?");
  g_free(heading);
  g_free(text);
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
  GtkWidget* action = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(action, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "Cancel");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(action)), "Sign Out");
  GtkAllocation left{};
  GtkAllocation right{};
  // A button has no real size until GTK lays the dialog out, so pump until both are wider than a
  // pixel.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    gtk_widget_get_allocation(cancel, &left);
    gtk_widget_get_allocation(action, &right);
    if (gtk_widget_get_mapped(action) && right.width > 1 && left.width > 1) break;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  // The buttons may touch but not overlap: with Cancel ending at 100, an action at 100 passes (100
  // < 101) and one at 99 fails.
  EXPECT_LT(left.x + left.width, right.x + 1);
  EXPECT_EQ(left.y, right.y);
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(action),
                                          GTK_STYLE_CLASS_DESTRUCTIVE_ACTION));
  EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(cancel),
                                           GTK_STYLE_CLASS_DESTRUCTIVE_ACTION));
  EXPECT_TRUE(gtk_widget_has_default(cancel));
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(finish(answer));
}

TEST_F(DialogTest, MessageIsHeadedByItsTitle) {
  auto closed = start(message_dialog(no_parent, "Show Logs", "Not yet."));
  auto found = dialogs("Show Logs", 1);
  ASSERT_EQ(found.size(), 1u);
  gchar* heading = nullptr;
  gchar* text = nullptr;
  g_object_get(found[0], "text", &heading, "secondary-text", &text, nullptr);
  EXPECT_STREQ(heading, "Show Logs");
  EXPECT_STREQ(text, "Not yet.");
  g_free(heading);
  g_free(text);
  gtk_dialog_response(found[0], GTK_RESPONSE_OK);
  finish(closed);
}

TEST_F(DialogTest, ClosingTheConfirmationIsNo) {
  auto answer = start(confirm_dialog(no_parent, "Close me", "Sure?", "Go"));
  auto found = dialogs("Close me", 1);
  ASSERT_EQ(found.size(), 1u);
  // GTK queues the close, so it takes effect while `finish` pumps, and the dialog then gets the
  // delete-event response, neither ACCEPT nor CANCEL.
  gtk_window_close(GTK_WINDOW(found[0]));
  EXPECT_FALSE(finish(answer));
}

TEST_F(DialogTest, TwoDialogsAnswerTheirOwnTasks) {
  auto first = start(confirm_dialog(no_parent, "Both", "First", "One"));
  auto second = start(confirm_dialog(no_parent, "Both", "Second", "Two"));
  auto found = dialogs("Both", 2);
  ASSERT_EQ(found.size(), 2u);
  // The order of the toplevels need not be the order of the starts, so the action's label tells
  // which dialog this is. Opposite answers make a mix-up fail both expectations.
  for (GtkDialog* d : found) {
    GtkWidget* accept = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_ACCEPT);
    const bool is_first = g_strcmp0(gtk_button_get_label(GTK_BUTTON(accept)), "One") == 0;
    gtk_dialog_response(d, is_first ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  }
  EXPECT_TRUE(finish(first));
  EXPECT_FALSE(finish(second));
}

TEST_F(DialogTest, MessageEndsWhenClosedAndHasAParentWhenMainExists) {
  GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The callback holds a bare pointer, so `main` is destroyed only after the task has finished.
  DialogParent parent = [main] { return GTK_WINDOW(main); };
  auto closed = start(message_dialog(parent, "Show Logs", "Not yet."));
  auto found = dialogs("Show Logs", 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(found[0])), GTK_WINDOW(main));
  gtk_dialog_response(found[0], GTK_RESPONSE_OK);
  finish(closed);
  gtk_widget_destroy(main);
}

}  // namespace
}  // namespace tessellon::platform
