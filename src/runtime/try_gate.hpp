#pragma once
// A gate with one permit that is never waited for: a second taker is simply turned away
// (one update check at a time). The permit goes back when its holder drops it.

#include <atomic>
#include <memory>
#include <optional>

namespace tessellon {

class TryGate {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : flag_(std::move(other.flag_)) {}
    Permit& operator=(Permit&& other) noexcept {
      release();
      flag_ = std::move(other.flag_);
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class TryGate;
    explicit Permit(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    void release() {
      if (flag_) flag_->store(false);
      flag_.reset();
    }
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  std::optional<Permit> try_acquire() {
    bool expected = false;
    if (!taken_->compare_exchange_strong(expected, true)) return std::nullopt;
    return Permit(taken_);
  }
  bool is_taken() const { return taken_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> taken_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tessellon
