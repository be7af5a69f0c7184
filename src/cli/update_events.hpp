#pragma once
// Whether a newer tool exists (`update --check --json`), and the progress events of the tool's
// self-update (`update --json`), one JSON object per line, tagged by `type`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/hello_reply.hpp"
#include "util/json_reader.hpp"

namespace tessellon::cli {

struct UpdateCheck {
  std::string current;
  std::optional<std::string> latest;
  bool available = false;
  InstallMethod install_method = InstallMethod::Unknown;
  std::string release_channel;
  std::optional<std::string> min_supported;
  bool below_min_supported = false;
  std::optional<std::string> notes_url;
  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

namespace update_event {
struct Checking {  // "checking"
  std::string channel;
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {  // "up-to-date"
  std::string version;
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Downloading {  // "downloading"
  std::string version;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Verifying {  // "verifying"
  std::string version;
  friend bool operator==(const Verifying&, const Verifying&) = default;
};
struct Installing {  // "installing"
  std::string version;
  friend bool operator==(const Installing&, const Installing&) = default;
};
struct RestartingDaemon {  // "restarting-daemon"
  friend bool operator==(const RestartingDaemon&, const RestartingDaemon&) = default;
};
struct Updated {  // "updated"
  std::string from;
  std::string to;
  friend bool operator==(const Updated&, const Updated&) = default;
};
struct RolledBack {  // "rolled-back"
  std::string from;
  std::string to;
  friend bool operator==(const RolledBack&, const RolledBack&) = default;
};
struct Error {  // "error": the tool's own failure, not a reading failure
  std::string code;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Unknown {  // any other tag
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace update_event

using UpdateEvent =
    std::variant<update_event::Checking, update_event::UpToDate, update_event::Downloading,
                 update_event::Verifying, update_event::Installing, update_event::RestartingDaemon,
                 update_event::Updated, update_event::RolledBack, update_event::Error,
                 update_event::Unknown>;

util::JsonResult<UpdateCheck> read_json(const util::Json& j, util::JsonTag<UpdateCheck>);

// One JSON value as an UpdateCheck; only white space may follow it.
util::JsonResult<UpdateCheck> read_update_check(std::string_view text);

// One parsed line as an event.
util::JsonResult<UpdateEvent> read_update_event_json(const util::Json& j);
// The text of one line (trimmed, not empty) as an event.
util::JsonResult<UpdateEvent> read_update_event(std::string_view line);

}  // namespace tessellon::cli
