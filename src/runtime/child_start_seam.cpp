/*
 * Keeps one process-wide hook in an atomic, so it can be replaced while other threads are picking
 * steps.
 */
#include "runtime/child_start_seam.hpp"

#include <atomic>

namespace tessellon::process::start_seam {
namespace {

std::atomic<Picker> picker{nullptr};

}  // namespace

void set_picker(Picker p) {
  picker.store(p);
}

ChildStep pick(const std::string& cwd) {
  // Loaded once, so a picker cleared after the null check cannot turn the call into one through
  // null.
  const Picker p = picker.load();
  return p == nullptr ? ChildStep{} : p(cwd);
}

}  // namespace tessellon::process::start_seam
