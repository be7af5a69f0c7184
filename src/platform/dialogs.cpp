#include "platform/dialogs.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include "runtime/c_edge.hpp"
#include "runtime/channels.hpp"
#include "runtime/main_thread.hpp"

namespace tessellon::platform {
namespace {

// One shown dialog: its answer crosses back from the main thread through `sender`.
struct Pending {
  OneShotSender sender;
  DialogResponse on_response;
};

// Shows one dialog on the main thread; it fires `pending` once, also when the dialog goes away
// without an answer.
void show_dialog(const DialogParent& parent, const DialogMaker& make,
                 const std::shared_ptr<Pending>& pending) {
  GtkWindow* owner = parent ? parent() : nullptr;
  GtkWidget* dialog = make(owner);
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr);
  auto* held = new std::shared_ptr<Pending>(pending);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
                     guard_c_edge("a dialog's answer", [&] { p->on_response(d, response); });
                     p->sender.fire();
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  // A dialog destroyed without an answer (its parent went away) counts as closed.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::shared_ptr<Pending>*>(data))->sender.fire();
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

Task<bool> run_dialog(DialogParent parent, std::string title, std::string message,
                      std::optional<std::string> confirm_label) {
  auto confirmed = std::make_shared<std::atomic<bool>>(false);
  DialogMaker make = [title = std::move(title), message = std::move(message),
                      confirm_label = std::move(confirm_label)](GtkWindow* owner) {
    // The title is the dialog's heading, the message the text below it.
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, owner ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{}, GTK_MESSAGE_INFO,
        confirm_label ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (confirm_label) {
      // Cancel first and the action last; every confirmation here asks before something is
      // ended or removed (a sign-in, the installed command), so the action is marked
      // destructive and Enter answers Cancel.
      gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
      GtkWidget* action =
          gtk_dialog_add_button(GTK_DIALOG(dialog), confirm_label->c_str(), GTK_RESPONSE_ACCEPT);
      gtk_style_context_add_class(gtk_widget_get_style_context(action),
                                  GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    return dialog;
  };
  DialogResponse read = [confirmed](GtkDialog*, gint response) {
    *confirmed = response == GTK_RESPONSE_ACCEPT;
  };
  co_await await_dialog(std::move(parent), std::move(make), std::move(read));
  co_return confirmed->load();
}

}  // namespace

Task<bool> await_dialog_impl(DialogParent parent, DialogMaker make, DialogResponse on_response) {
  auto pending = std::make_shared<Pending>();
  auto [sender, receiver] = make_one_shot();
  pending->sender = std::move(sender);
  pending->on_response = std::move(on_response);
  auto show = [&parent, &make, pending] { show_dialog(parent, make, pending); };
  try {
    co_await on_main(std::move(show));
  } catch (const std::exception&) {
    co_return false;  // the main loop is gone: nothing was shown
  }
  co_await receiver.wait();
  co_return true;
}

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
