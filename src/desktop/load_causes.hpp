#pragma once
// Who started the navigation a view's page is under way with, so that its load, or the download
// it turns into, gets that cause's free download. A cause belongs to one navigation, as the
// engine decides on it (its request, never the address the view shows): the app's own load, or
// one a gesture of the user's in the page started. It is spent by that navigation alone and gone
// when the navigation commits, fails, is replaced or has run a minute; never passed to a later
// load. A load the app makes because a page's own link or new window asked for it carries what
// the page's request carried (a gesture, or nothing), not the app's cause.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/download_gate.hpp"

namespace tessellon::desktop {

class LoadCauses {
 public:
  using Clock = std::chrono::steady_clock;
  using Cause = DownloadGate::LoadCause;
  // From the app's call until the engine decides on that load's navigation.
  static constexpr Clock::duration kAskLasts = std::chrono::seconds(10);
  // A navigation keeps its cause this long at most, a slow server's answer included.
  static constexpr Clock::duration kNavigationLasts = std::chrono::minutes(1);
  // The app's loads right after a page asked for something are taken for that request's.
  static constexpr Clock::duration kPageAskLasts = std::chrono::seconds(10);

  // The page asked the app for something (an app link, a new window), on `gesture` or on none.
  void page_asked(std::optional<std::uint64_t> gesture, Clock::time_point now);
  // The app asks the view for a load; `forms` are the ways its address may be written (as asked,
  // as the engine wrote it). One at a time: a newer load of the app's replaces an older one.
  void app_loads(std::vector<std::string> forms, Clock::time_point now);
  // The engine lets a navigation to `uri` go: the app's load when it asked for that address,
  // one the user's live `gesture` started, or a redirect of the navigation under way. A
  // navigation the page starts by itself to the address under way takes its place.
  void navigation_decided(std::string_view uri, std::optional<std::uint64_t> gesture,
                          bool redirect, Clock::time_point now);
  // The view committed `uri`: the cause its navigation carried, if it is the one under way.
  // Whatever else was under way is gone.
  Cause committed(std::string_view uri, Clock::time_point now);
  // The view's load of `uri` failed or was stopped.
  void failed(std::string_view uri);
  // A download of `uri` began in the view: the cause of the navigation it came from, which ends
  // there.
  std::optional<Cause> download(std::string_view uri, Clock::time_point now);

 private:
  struct Asked {
    std::vector<std::string> forms;
    Cause cause;
    Clock::time_point at;
  };
  struct Underway {
    std::string uri;
    Cause cause;
    Clock::time_point at;
  };
  struct PageAsk {
    std::optional<std::uint64_t> gesture;
    Clock::time_point at;
  };
  std::optional<Underway> current(Clock::time_point now);

  std::optional<Asked> asked_;
  std::optional<Underway> underway_;
  std::optional<PageAsk> page_ask_;
};

}  // namespace tessellon::desktop
