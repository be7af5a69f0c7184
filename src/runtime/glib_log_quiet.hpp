#pragma once
// GLib records that say nothing about the app, kept out of the terminal while their source is
// open. GTK 3.24's folder chooser writes two kinds while the user types a path into it, one line
// per key press: its location entry completes from a list it has already dropped
// ("gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed"), and
// key presses reach that entry before it is realised ("gtk_widget_event: assertion
// 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed"). A bare GTK program with the same dialog
// writes the same lines. This can go once the GTK the app needs no longer writes them.

#include <string_view>

namespace tessellon {

// While one lives (a folder chooser is open), the chooser's known records are only debug notes.
class QuietFolderChooser {
 public:
  QuietFolderChooser();
  ~QuietFolderChooser();
  QuietFolderChooser(const QuietFolderChooser&) = delete;
  QuietFolderChooser& operator=(const QuietFolderChooser&) = delete;
};

// Whether a record of `domain` saying `message` is one of those while a chooser is open.
bool is_quieted_glib_record(std::string_view domain, std::string_view message);

}  // namespace tessellon
