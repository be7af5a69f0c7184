#include "platform/folder_dialog.hpp"

#include <memory>
#include <mutex>

#include "runtime/channels.hpp"
#include "runtime/main_thread.hpp"

namespace tessellon::platform {
namespace {

// The answer crosses back from the main thread through this.
struct Answer {
  OneShotSender sender;
  std::mutex mu;
  std::optional<std::filesystem::path> folder;  // under mu
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& answer = *static_cast<std::shared_ptr<Answer>*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    // Only a folder of this machine's file system is an answer (no remote locations).
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (gchar* path = g_file_get_path(file)) {
        std::lock_guard lock(answer->mu);
        answer->folder = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  answer->sender.fire();
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_chooser(const DialogParent& parent, const std::string& title,
                  const std::shared_ptr<Answer>& answer) {
  GtkWindow* owner = parent ? parent() : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr);
  if (owner != nullptr) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* held = new std::shared_ptr<Answer>(answer);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), held);
  // A chooser destroyed without an answer (its parent went away) counts as cancelled.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::shared_ptr<Answer>*>(data))->sender.fire();
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace

Task<std::optional<std::filesystem::path>> folder_dialog_impl(DialogParent parent,
                                                              std::string title) {
  auto answer = std::make_shared<Answer>();
  auto [sender, receiver] = make_one_shot();
  answer->sender = std::move(sender);
  auto show = [&parent, &title, answer] { show_chooser(parent, title, answer); };
  try {
    co_await on_main(std::move(show));
  } catch (const std::exception&) {
    co_return std::nullopt;  // the main loop is gone: nothing was shown
  }
  co_await receiver.wait();
  std::lock_guard lock(answer->mu);
  co_return answer->folder;
}

}  // namespace tessellon::platform
