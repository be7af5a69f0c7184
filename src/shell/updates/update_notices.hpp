#pragma once
// The update status as the user sees it: the one way a check or a download stores a new status,
// the update notice that follows it, and the update block on the pages that show one.

#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "shell/core/view.hpp"
#include "shell/updates/update_notice_texts.hpp"

namespace tessellon::shell {

// Stores `status`, refreshes the update notice, announces a download that starts, and publishes
// the update block.
void show_download_notice(const ShellRef& shell, UpdateStatus status);

// Drops the current notice, whatever it is, and closes the notice window.
void clear_update_notice(const ShellRef& shell);

// Sends the update block to `settings`, and to `main` when its shell page carries a changed one.
void publish_updates(const ShellRef& shell);

// Only a `starting` view with an error and a `repair` view carry the block: true when `view`
// takes `updates` (it is stored in it).
bool updates_view_changed(View& view, const UpdatesView& updates);

}  // namespace tessellon::shell
