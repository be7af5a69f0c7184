#pragma once
// At start, the download folders a crashed or killed run left behind go, and whole downloads
// that the end of a run cut off on their way to the download folder are told of, once.

#include <functional>
#include <string>

#include "app/setup.hpp"

namespace tessellon::app {

// Hands the text of a notice the user must see, and the work to run once it has been shown.
using TellUntilSeen = std::function<void(const std::string& text, std::function<void()> seen)>;

// Removes the leftovers in the user's download parts folder, and what their copy records name in
// the download folders, on the app's download disk worker, so that neither the first window nor the quit ever waits for
// those folders; logs what went and what could not, and hands `tell` the notice for kept
// downloads the user has not heard of, on the main thread. Their records say told once that
// notice has shown (on that worker again, unless the app is ending). Only for the one app of the
// session: another instance could be writing there.
void remove_leftover_downloads(App& app, TellUntilSeen tell);

}  // namespace tessellon::app
