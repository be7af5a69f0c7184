/*
 * Counts the open choosers and matches records against a fixed list while that count is above
 * zero. A counter rather than a flag keeps two overlapping choosers right: closing one leaves 1,
 * so quieting goes on.
 */
#include "runtime/glib_log_quiet.hpp"

#include <array>
#include <atomic>

namespace tessellon {
namespace {

std::atomic<int> open_choosers{0};

constexpr std::array<std::string_view, 2> kChooserRecords = {
    "gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed",
    "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed",
};

}  // namespace

QuietFolderChooser::QuietFolderChooser() {
  open_choosers.fetch_add(1);
}

QuietFolderChooser::~QuietFolderChooser() {
  open_choosers.fetch_sub(1);
}

bool is_quieted_glib_record(std::string_view domain, std::string_view message) {
  if (open_choosers.load() == 0 || domain != "Gtk") return false;
  for (const std::string_view known : kChooserRecords) {
    // The whole text must match, so any other Gtk assertion keeps its level.
    if (message == known) return true;
  }
  return false;
}

}  // namespace tessellon
