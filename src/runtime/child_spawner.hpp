#pragma once
// Linux sends a child's parent-death signal when the thread that started it ends, not the
// process. So every child is cloned on one thread that lives as long as the process: a child
// then outlives the worker that asked for it, and ends with the app however it ends. That
// thread only clones; no one waits on it for what a child does up to its exec.

#include <functional>

namespace tessellon::process::spawner {

// Runs `job` on the spawner thread, with every signal blocked there, and returns at once. Jobs
// run in order, one at a time; one must neither block nor throw.
void post(std::move_only_function<void()> job);

}  // namespace tessellon::process::spawner
