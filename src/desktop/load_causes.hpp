#pragma once
// Who started the main frame's navigation, so that its load, or the download it turns into, gets
// that cause's download, and so that the page's own navigations do not replace what the user or
// the app asked for. A cause lives and dies with one navigation of the main frame: the app's load
// for whoever asked (the user, the app, a click in the page, or a page without a click, which
// gives nothing), or a navigation a live click in the page started. It is bound when that
// navigation starts (the engine's main resource names its address), and ends with it: at its
// commit, its download, its failure, its refusal at the answer, a 204 or 205, or when the next
// navigation of the main frame starts. A click's navigation that no start follows was a frame's
// or a same-document move, and is over at the next start or move of the main frame. No cause
// passes to another navigation, and no clock ends one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/download_gate.hpp"

namespace tessellon::desktop {

class LoadCauses {
 public:
  using Cause = DownloadGate::LoadCause;
  // Navigations that live clicks started and the engine let go, until the main frame's next
  // start, move, failure or commit, or a frame's answer for them; only clicks make them, the
  // oldest going first past this many.
  static constexpr std::size_t kClickNavigations = 4;
  // Frames' answers that may turn into downloads, until their download starts.
  static constexpr std::size_t kFrameAnswers = 16;
  // Addresses the app asked the view for since the last commit.
  static constexpr std::size_t kAppAddresses = 16;

  // A load to ask the view for again, for the cause it had.
  struct Again {
    std::string uri;
    Cause cause;
    friend bool operator==(const Again&, const Again&) = default;
  };
  // What a download the view started came from.
  enum class DownloadFrom {
    Page,        // the page asked for it itself (a link with a download name, a blob)
    Held,        // the main frame's navigation that held a download
    Navigation,  // a navigation that held none: a frame's, or the page's own
  };

  // The app asks the view for a load for `cause`; `forms` are the ways its address may be written
  // (as asked, as the engine wrote it). A newer load of the app's replaces an older one.
  void app_loads(std::vector<std::string> forms, Cause cause);
  // The engine lets a navigation to `uri` go that the user's live `gesture` in the page started;
  // it may be a frame's or a move within the page. `plain`: a plain request (GET) that may be
  // asked for again as it is.
  void gesture_navigation(std::string_view uri, std::uint64_t gesture, bool plain = true);
  // The main frame's navigation to `uri` started (its main resource): it carries the cause of the
  // app's load of that address, and of a click's navigation to it let go since the last start,
  // taking that click's download from `gate` (or from the navigation it replaces, which held it
  // for the same click: the newest of the loads one click asked for gets it) unless it
  // `may_hold` none (an address the app
  // answers itself, which neither shows a page nor saves a file: the click keeps its download for
  // what the link leads to). The navigation before it is over, and so is every other click's
  // navigation.
  void started(std::string_view uri, DownloadGate& gate, bool may_hold = true);
  // The main frame's navigation was redirected to `uri`.
  void redirected(std::string_view uri);
  // The main frame moved within its page, or shows an address without a load: the clicks'
  // navigations let go are over.
  void moved();
  // The main frame's answer for `uri`, with its HTTP `status`; `goes` is false when the app stops
  // the load there (a link run, a hand-off, a refusal). A 204 or 205, or a stop, ends it.
  void answered(std::string_view uri, unsigned status, bool goes);
  // A frame's answer for `uri`: a click's navigation to it was that frame's. When it
  // `may_download`, the download it turns into is the frame's.
  void frame_answered(std::string_view uri, bool may_download);
  // The view committed a page: whether its navigation held a download. Everything asked and under
  // way is over.
  bool committed();
  // The view's load of `uri` failed. `cancelled`: another navigation or a stop cut it off, and the
  // navigation that did is told by the next decision; the user's or the app's load is kept until
  // then. A load that turns into a download does not fail here.
  void failed(std::string_view uri, bool cancelled);
  // A download of `uri` began in the view.
  DownloadFrom download(std::string_view uri);

  // The app asked for a load of `uri` since the last commit (a newer one of its loads may have
  // replaced it): its navigation is the app's, not the page's.
  bool asked_for(std::string_view uri) const;
  // A load the user or the app asked for, or that a click in the page started, is on its way: the
  // page's own navigations would replace it.
  bool holds_main() const;
  // The load to ask for again once the page's navigation is refused, when the engine dropped it
  // for that navigation (cut off under way, or not started yet); never a form's post.
  std::optional<Again> again() const;
  // True for the first refusal of the page's navigations while one load holds `main`.
  bool first_refusal();

 private:
  struct Asked {
    std::vector<std::string> forms;
    Cause cause;
  };
  struct Click {
    std::string uri;
    std::uint64_t gesture = 0;
    bool plain = true;
  };
  struct Main {
    std::string first;  // the address it started with
    std::string uri;    // where it is now
    bool held = false;  // it holds a download
    std::optional<std::uint64_t> gesture;  // the click whose download it holds
    bool asked = false;
    bool plain = true;     // may be asked for again as it is
    bool cut_off = false;  // cancelled, its end not yet told
    bool answered = false;
  };

  std::optional<Asked> asked_;
  std::deque<std::string> app_addresses_;  // what the app asked for since the last commit
  std::deque<Click> clicks_;
  std::optional<Main> main_;
  std::deque<std::string> frame_answers_;
  bool refusal_logged_ = false;
};

}  // namespace tessellon::desktop
