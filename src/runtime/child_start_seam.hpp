#pragma once
// A seam for tests: a step a new child runs just before it changes to its working folder, where
// a stalled mount would hang it. The app never sets one; tests set it through their start hold.

#include <string>

#include "runtime/clone_child.hpp"

namespace tessellon::process::start_seam {

// Picks the step for a start into `cwd`, in the parent; a step without `run` is none.
using Picker = ChildStep (*)(const std::string& cwd);

void set_picker(Picker picker);
ChildStep pick(const std::string& cwd);

}  // namespace tessellon::process::start_seam
