#include "platform/dialogs.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include "runtime/channels.hpp"
#include "runtime/main_thread.hpp"

namespace tessellon::platform {
namespace {

// The answer crosses back from the main thread through this.
struct Answer {
  OneShotSender sender;
  std::atomic<bool> confirmed{false};
};

// Shows one dialog on the main thread; its answer fires `answer` once, also when the dialog
// goes away without one.
void show_dialog(const DialogParent& parent, const std::string& title, const std::string& message,
                 const std::optional<std::string>& confirm_label,
                 const std::shared_ptr<Answer>& answer) {
  GtkWindow* owner = parent ? parent() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, owner ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{}, GTK_MESSAGE_INFO,
      confirm_label ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr);
  if (confirm_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), confirm_label->c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  }
  auto* held = new std::shared_ptr<Answer>(answer);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto& a = *static_cast<std::shared_ptr<Answer>*>(data);
                     a->confirmed = response == GTK_RESPONSE_ACCEPT;
                     a->sender.fire();
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  // A dialog destroyed without an answer (its parent went away) counts as closed.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::shared_ptr<Answer>*>(data))->sender.fire();
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

Task<bool> run_dialog(DialogParent parent, std::string title, std::string message,
                      std::optional<std::string> confirm_label) {
  auto answer = std::make_shared<Answer>();
  auto [sender, receiver] = make_one_shot();
  answer->sender = std::move(sender);
  auto show = [&parent, &title, &message, &confirm_label, answer] {
    show_dialog(parent, title, message, confirm_label, answer);
  };
  try {
    co_await on_main(std::move(show));
  } catch (const std::exception&) {
    co_return false;  // the main loop is gone: nothing was shown
  }
  co_await receiver.wait();
  co_return answer->confirmed.load();
}

}  // namespace

Task<bool> confirm_dialog_impl(DialogParent parent, std::string title, std::string message,
                               std::string confirm_label) {
  std::optional<std::string> label = std::move(confirm_label);
  co_return co_await run_dialog(std::move(parent), std::move(title), std::move(message),
                                std::move(label));
}

Task<void> message_dialog_impl(DialogParent parent, std::string title, std::string message) {
  std::optional<std::string> none;
  co_await run_dialog(std::move(parent), std::move(title), std::move(message), std::move(none));
}

}  // namespace tessellon::platform
