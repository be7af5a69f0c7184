#pragma once
// How many inbox alerts reach the desktop: one a second on average, with a small burst. An alert
// that comes too soon waits; a newer one takes its place, and the next notification that goes
// out carries the count of those it stands for. A slow stream passes untouched.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tessellon::shell {

// One alert as the desktop would show it.
struct InboxAlert {
  std::string kind;  // the inbox kind; a later notification of the same kind replaces this one
  std::string title;
  std::string body;
  std::string row_id;
  friend bool operator==(const InboxAlert&, const InboxAlert&) = default;
};

struct InboxGateTiming {
  std::chrono::steady_clock::duration every = std::chrono::seconds(1);
  std::uint32_t burst = 3;
};

class InboxGate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A notification to send: `alert`, standing also for `folded` alerts held back before it.
  struct Send {
    InboxAlert alert;
    std::uint32_t folded = 0;
    friend bool operator==(const Send&, const Send&) = default;
  };

  explicit InboxGate(InboxGateTiming timing = {}) : timing_(timing) {}

  // An alert arrives: what to send now, or none while it waits (see `due`).
  std::optional<Send> offer(InboxAlert alert, TimePoint now);
  // While an alert waits: when `flush` can send it.
  std::optional<TimePoint> due() const;
  // The waiting alert, once its turn has come.
  std::optional<Send> flush(TimePoint now);

 private:
  void refill(TimePoint now);
  Send take(InboxAlert alert, std::uint32_t folded);

  InboxGateTiming timing_;
  std::uint32_t tokens_ = 0;
  std::optional<TimePoint> refilled_at_;
  std::optional<InboxAlert> waiting_;
  std::uint32_t held_ = 0;  // alerts held back since the last send, the waiting one included
};

// The body of a notification that stands for `folded` more alerts than its own.
std::string folded_body(const std::string& body, std::uint32_t folded);

}  // namespace tessellon::shell
