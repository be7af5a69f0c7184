#pragma once
// At start, the download folders a crashed or killed run left behind go.

#include "runtime/runtime.hpp"

namespace tessellon::app {

// Removes the leftovers in the user's download parts folder on the blocking pool, so that the
// first window never waits for the disk; logs what went and what could not. Only for the one
// app of the session: another instance could be writing there.
void remove_leftover_downloads(Runtime& runtime);

}  // namespace tessellon::app
