#pragma once
// A slot written once and read without a lock afterwards (the menu handles, filled by setup).

#include <atomic>
#include <optional>
#include <utility>

namespace tessellon::shell {

template <class T>
class SetOnce {
 public:
  // Stores the value when the slot is empty; when it is already filled the value is dropped.
  bool set(T value) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
      return false;
    }
    value_.emplace(std::move(value));
    state_.store(kFilled, std::memory_order_release);
    return true;
  }

  // The value, or nullptr while the slot is empty (or being filled right now).
  const T* get() const {
    return state_.load(std::memory_order_acquire) == kFilled ? &*value_ : nullptr;
  }

 private:
  static constexpr int kEmpty = 0;
  static constexpr int kWriting = 1;
  static constexpr int kFilled = 2;
  std::atomic<int> state_{kEmpty};
  std::optional<T> value_;
};

}  // namespace tessellon::shell
