#include "platform/folder_dialog.hpp"

#include <memory>
#include <mutex>

#include "runtime/glib_log_quiet.hpp"

namespace tessellon::platform {

Task<std::optional<std::filesystem::path>> folder_dialog_impl(DialogParent parent,
                                                              std::string title,
                                                              std::filesystem::path start) {
  struct Chosen {
    std::mutex mu;
    std::optional<std::filesystem::path> folder;  // under mu
  };
  auto chosen = std::make_shared<Chosen>();
  DialogMaker make = [title = std::move(title), start = std::move(start)](GtkWindow* owner) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (owner != nullptr) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Opened on a real folder rather than on Recent, where a path typed after Ctrl+L would be
    // taken nowhere.
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    // GTK's own complaints while a path is typed stay out of the terminal until it is gone.
    g_object_set_data_full(G_OBJECT(dialog), "tessellon-quiet-chooser", new QuietFolderChooser,
                           [](gpointer quiet) { delete static_cast<QuietFolderChooser*>(quiet); });
    return dialog;
  };
  DialogResponse read = [chosen](GtkDialog* dialog, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return;
    // Only a folder of this machine's file system is an answer (no remote locations).
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file == nullptr) return;
    if (gchar* path = g_file_get_path(file)) {
      std::lock_guard lock(chosen->mu);
      chosen->folder = std::filesystem::path(path);
      g_free(path);
    }
    g_object_unref(file);
  };
  if (!co_await await_dialog(std::move(parent), std::move(make), std::move(read))) {
    co_return std::nullopt;
  }
  std::lock_guard lock(chosen->mu);
  co_return chosen->folder;
}

}  // namespace tessellon::platform
