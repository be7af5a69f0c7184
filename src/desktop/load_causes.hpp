#pragma once
// Who started the main frame's navigation, so that its load, or the download it turns into, gets
// that cause's download, and so that the page's own navigations do not replace what the user or
// the app asked for. A cause lives and dies with one navigation of the main frame: the app's load
// for whoever asked (the user, the app, a click in the page, or a page without a click, which
// gives nothing), or a navigation a live click in the page started. It is bound when that
// navigation starts (the engine's main resource names its address), and ends with it: at its
// commit, its download, its failure (a redirect the app refused too), its refusal at the answer,
// a 204 or 205, or when the next navigation of the main frame starts. The app's load that never
// starts ends when its decision is refused or it proves a move within the page. A click's
// navigation that no start follows may have been a frame's, a move within a page or one stopped
// before its start, which the engine does not tell apart: it is kept until one of the ends
// `kClickNavigations` names. No cause passes to another navigation by address, and no clock ends
// one. One thing goes on: a click's held download stays with the next navigation of the main
// frame that the same click started (its link led the app to load another address). A click's
// navigation binds only to the start that follows its own decision with no other navigation to
// its address decided in between; one a frame's load takes up is that frame's, follows that
// load's redirects and ends with it, and the frame's answer gets the click's download.
//
// A load that holds main and is cut off is the page's doing only when nothing of the user's or
// the app's can have done it: no newer request (a load the app asked for, a click's navigation),
// no gesture of the user's in the view since it was asked for (since its start, once it started),
// no prompt the user cancelled, and no leave prompt answered. Whatever the engine cannot tell
// apart is left alone. Each cut-off of the page's gives one load to ask for again, once; of the
// clicks' navigations no start took up, only an app link is (`started`).
//
// Every method is told what the engine told the window, in the engine's order; each says which
// order it relies on.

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
  // start or commit, a failure that is no cancel, a move of main told while nothing loads,
  // another navigation decided to their address, a frame's load or answer there, or a download
  // of it; only clicks make them, the oldest going first past this many.
  static constexpr std::size_t kClickNavigations = 4;
  // Frames' answers that may turn into downloads, until their download starts.
  static constexpr std::size_t kFrameAnswers = 16;
  // Addresses of the loads the user or the app asked the view for since the last start.
  static constexpr std::size_t kAppAddresses = 16;

  // A load to ask the view for again, for the cause it had; `times`: the how-manieth time.
  struct Again {
    std::string uri;
    Cause cause;
    unsigned times = 0;
    std::uint64_t turn = 0;  // the requests and starts told when it was made (`wanted`)
    // Its answer was let go as a file whose download never began: nothing of the page replaced
    // main.
    bool download_dropped = false;
  };
  // What to do about a navigation of the page's own that the held load refused.
  struct Refusal {
    bool log = false;            // the first refusal while this load holds main
    std::optional<Again> again;  // the page cut the load off: ask for it again
  };
  // What a download the view started came from.
  enum class DownloadFrom {
    Page,        // the page asked for it itself (a link with a download name, a blob)
    Held,        // the main frame's navigation that held a download, or a click's in a frame
    Navigation,  // a navigation that held none: a frame's, or the page's own
  };

  // The app asks the view for a load for `cause`; `forms` are the ways its address may be written
  // (as asked, as the engine wrote it); `times`: how often it was asked for again. A newer load of
  // the app's replaces an older one, and is a newer request than every load under way. Told right
  // after the app asked the view, before any of the engine's events for it.
  void app_loads(std::vector<std::string> forms, Cause cause, unsigned times = 0);
  // A gesture of the user's starts in the view (a button or a key pressed, in any frame): what
  // it leads to is the user's, so a load under way that is cut off after it is not the page's
  // doing. Told before anything the gesture sets off: the engine reports the page's input before
  // the navigations and cancels the page's handlers make.
  void user_gesture();
  // The engine's decision for a navigation to `uri` that the hold let reach it: `goes` whether it
  // was let go. The app's load of that address is over when it does not go; a load cut off before
  // is over either way (it was this navigation's doing). A navigation to a click's address let go
  // that is not that click's own ends the click's, in the main frame or a frame: a start or a
  // frame's answer there is no longer the click's. A decision after a leave prompt tells that the
  // prompt was answered and its navigation did not start: the user stayed. Told for every frame's
  // navigation but redirects, before that navigation's start.
  void decided(std::string_view uri, bool goes);
  // The engine lets a navigation to `uri` go that the user's live `gesture` in the page started;
  // it may be a frame's or a move within the page. `plain`: a plain request (GET) that may be
  // asked for again as it is. Told right before `decided` for the same navigation.
  void gesture_navigation(std::string_view uri, std::uint64_t gesture, bool plain = true);
  // The main frame's navigation to `uri` started (its main resource): it carries the cause of the
  // app's load of that address, and of a click's navigation to it let go since the last start,
  // taking that click's download from `gate` (or from the navigation it replaces, which held it
  // for the same click, whether that one's cancel was told before this start or comes after it:
  // the newest of the loads one click asked for gets it) unless it `may_hold` none (an address
  // the app answers itself, which neither shows a page nor saves a file: the click keeps its
  // download for what the link leads to). The navigation before it is over, and so is every
  // other click's navigation. A start nobody asked for that dropped the load the user or the app
  // asked for, with nothing of theirs since, is the page's (`take_lost`), and so is one that comes
  // while the app link the user's click let go last has not started, with nothing of theirs since
  // (asked for again as the app's load, which gets the click's download); so is one that follows
  // the judgement of that load's cut-off with nothing in between (the page's navigation was
  // decided before the cancel was told, and the judgement ran before its start): the load is
  // taken anew, and the ask made at the judgement is no longer wanted. Told after the
  // navigation's decision and before its redirects, answer and commit; the cancel of the
  // navigation it replaced may come before or after it.
  void started(std::string_view uri, DownloadGate& gate, bool may_hold = true);
  // The main frame's navigation was redirected to `uri`. Told after its start.
  void redirected(std::string_view uri);
  // The main frame moved within its page to `uri`, or shows it without a load: the clicks'
  // navigations let go are over, and so is the app's load of `uri` once its decision went.
  void moved(std::string_view uri);
  // A frame's load of `uri` started: a click's navigation to it was that frame's, and stays with
  // that frame's load. Gives that click navigation's mark for `frame_redirected` and
  // `frame_ended`, when there is one. Told after the navigation's decision.
  std::optional<std::uint64_t> frame_started(std::string_view uri);
  // The frame's load a click's navigation went into (`mark`) was redirected to `uri`: its answer
  // comes at that address. Told after `frame_started`, before the answer.
  void frame_redirected(std::uint64_t mark, std::string_view uri);
  // The frame's load a click's navigation went into failed, was stopped or replaced: the click's
  // download is gone with it. Told after `frame_started`; after the frame's answer it changes
  // nothing.
  void frame_ended(std::uint64_t mark);
  // The main frame's answer for `uri`, with its HTTP `status`; `goes` is false when the app stops
  // the load there (a link run, a hand-off, a refusal). A 204 or 205, or a stop, ends it.
  // `may_download`: a file the engine saves rather than shows.
  void answered(std::string_view uri, unsigned status, bool goes, bool may_download);
  // A frame's answer for `uri`: a click's navigation to it was that frame's. When it
  // `may_download`, the download it turns into is the frame's: held when the click's navigation
  // that the frame took up is answered at that address (after its redirects) and the click's
  // download is still unused in `gate`, else a navigation's that held none.
  void frame_answered(std::string_view uri, bool may_download, DownloadGate& gate);
  // The navigation about to commit was one the user, the app or a click asked for.
  bool committing_asked() const { return main_ && main_->asked; }
  // The view committed a page: whether its navigation held a download. Everything under way is
  // over, and so are frames' answers of the page before. A load the user or the app asked for
  // after the committed navigation started, and not yet decided, is still to come: an older
  // navigation's late commit neither ends it nor lets the new page's navigations replace it.
  bool committed();
  // The view's load of `uri` failed. `cancelled`: another navigation or a stop cut it off. A
  // cancel of the user's or the app's load (or a click's) under way with nothing of the user's
  // or the app's since is the page's cut-off, kept until the next decision tells whose it is
  // (`refused`) or none comes (`stopped`); any other cancel ends that load, and a click's download
  // it held waits for that click's next start. A load that turns into a download does not fail
  // here. Told after the load's start, or after its decision when it was cut off before it
  // started; the decision of the navigation that cut it off, and that navigation's start, may
  // come before or after.
  void failed(std::string_view uri, bool cancelled);
  // The view's load of `uri` was stopped by a decision: after the main frame's answer it turns
  // into a download (or the answer was a 204 or 205), unless that answer was a page to show, whose
  // check by the engine another navigation or a stop cut off (`failed`, cancelled); before, the
  // app refused its redirect, and the main frame's navigation is over (the engine names the
  // refused address, unannounced).
  void interrupted(std::string_view uri);
  // A download of `uri` began in the view.
  DownloadFrom download(std::string_view uri);
  // The user cancelled the password prompt of the main frame's load under way: that load ends as
  // the user chose, and its cancel, which follows, is not the page's. Told before the load's
  // failure (the engine's own cancel of a prompt comes after the load failed, and is not told).
  void prompt_cancelled();
  // The page's leave prompt shows for the navigation let go last: the user answers it. Leave: it
  // starts right after. Stay: it never starts, and the next decision tells so. Meanwhile nothing
  // the user or the app asked for is taken for dropped by the page. Told after that decision,
  // before its start.
  void leave_prompt();

  // The user or the app asked for a load of `uri` that has not started (a newer one of its loads
  // may have replaced it): its navigation is the app's, not the page's.
  bool asked_for(std::string_view uri) const;
  // A load the user or the app asked for, or that a click in the page started, is on its way: the
  // page's own navigations would replace it.
  bool holds_main() const;
  // The address of the main frame's load under way that the user, the app or a click asked for,
  // until it is answered or ends.
  std::optional<std::string> asked_under_way() const;
  // The load that holds main was cut off by the page and the navigation that did may still be
  // decided, or its load is being asked for again: the page's navigations of the main frame are
  // refused meanwhile.
  bool cut_off() const;
  // The page's navigation was refused while a load holds main. The load the page cut off is asked
  // for again, once per cut-off, unless something of the user's or the app's came since; never a
  // form's post, which is over. Logged once per load the user or the app asked for, its asks
  // again included. Cut-offs are not counted: the app takes the page away before it asks again
  // (only the empty document that takes the page's place is asked for a few times at most).
  Refusal refused();
  // A load cut off that no decision followed was stopped (the page's window.stop()): what to ask
  // for again, once, unless something of the user's or the app's came since; nothing for a form's
  // post, which is over. Asked after the failure, later on the main loop.
  std::optional<Again> stopped();
  // A load that held main which the main frame's start of a navigation nobody asked for dropped:
  // taken once.
  std::optional<Again> take_lost();
  // The load the user or the app asked for was let go at its decision and has not started, and no
  // leave prompt shows; or the answer of a plain request the user, the app or a click asked for,
  // holding its download, was let go as a file whose download has not begun, with nothing of
  // theirs since: the state to tell later whether it ever did (`unstarted`). A page to show and a
  // form's post are not watched.
  std::optional<std::uint64_t> awaiting_start() const;
  // The load let go in state `turn` has still not started, or the file's download has still not
  // begun, and nothing was asked or started since: the page dropped it silently (a window.stop()
  // between its decision and its start or from its answer on, or a download of its own that made
  // the engine drop the answer's, none of which the engine tells). What to ask for again, once;
  // `download_dropped` for the file's download.
  std::optional<Again> unstarted(std::uint64_t turn);
  // `again` is still to be asked for: no load was asked for, nor started, nor a gesture or a
  // prompt's answer given, since it was made.
  bool wanted(const Again& again) const;

 private:
  // How a load that held main stands against the page.
  enum class Hold {
    Live,    // on its way
    CutOff,  // cancelled by the page, its end not yet told
    Taken,   // the page's cut-off, to be asked for again: it holds until anything else happens
  };
  struct Asked {
    std::vector<std::string> forms;
    Cause cause;
    unsigned times = 0;           // asked for again so often
    std::uint64_t ask = 0;        // the requests told when it was asked for
    bool decided = false;         // the engine's decision let it go
    bool outlived_start = false;  // another navigation of the main frame started since the ask
    Hold hold = Hold::Live;
    std::uint64_t taken_at = 0;  // the turn it was taken at
  };
  struct Click {
    std::string uri;
    std::uint64_t gesture = 0;
    bool plain = true;
    std::uint64_t mark = 0;  // tells it apart from the other clicks' navigations
    std::uint64_t ask = 0;   // the requests told when it was let go
  };
  struct Main {
    std::string first;                     // the address it started with
    std::string uri;                       // where it is now
    bool held = false;                     // it holds a download
    std::optional<std::uint64_t> gesture;  // the click whose download it holds
    bool asked = false;
    bool plain = true;  // may be asked for again as it is
    bool answered = false;
    bool shows = false;       // answered with a page to show, not a file
    bool user_ended = false;  // the user cancelled its password prompt
    unsigned times = 0;       // asked for again so often
    std::uint64_t ask = 0;    // the requests told when it started
    Hold hold = Hold::Live;
    std::uint64_t taken_at = 0;  // the turn it was taken at
  };
  void drop_asked();
  bool file_awaited() const;  // the answer let go as a file awaits its download
  // Cut off by the page and not yet judged, or taken and nothing happened since.
  bool holding(Hold hold, std::uint64_t taken_at) const {
    return hold == Hold::CutOff || (hold == Hold::Taken && taken_at == turn_);
  }
  // A click's navigation to `uri` was a frame's; its mark.
  std::optional<std::uint64_t> frame_to_frame(std::string_view uri);
  // Nothing of the user's or the app's came since the request `ask`.
  bool nothing_since(std::uint64_t ask) const { return ask == asks_; }
  // What to ask for again for the page's cut-off of `asked` or `main`, which is taken by it.
  Again take(Asked& asked);
  Again take(Main& main);
  // The load the page cut off, to ask for again unless something of the user's or the app's came
  // since the cancel (then the cut-off is over); each cut-off once.
  std::optional<Again> judge_cut_off();

  std::optional<Asked> asked_;
  std::deque<std::string> app_addresses_;  // what the app asked for since the last start
  std::deque<Click> clicks_;
  bool click_deciding_ = false;     // the last click's decision is the one under way
  std::deque<Click> frame_clicks_;  // clicks' navigations frames' loads took up, until answered
  std::optional<Again> lost_;
  std::optional<Main> main_;
  // The click whose download the main frame's load held when a cancel ended it with something of
  // the user's or the app's since: the next start, when it is that click's, takes it.
  std::optional<std::uint64_t> passed_on_;
  struct FrameAnswer {
    std::string uri;
    bool held = false;
  };
  std::deque<FrameAnswer> frame_answers_;
  bool refusal_logged_ = false;
  bool leave_prompt_ =
      false;                // a leave prompt shows, or was answered Stay, since the last decision
  std::uint64_t asks_ = 0;  // grows with every request of the user's or the app's, and each gesture
  std::uint64_t turn_ = 0;  // grows with every request, gesture, start and prompt
  std::uint64_t marks_ = 0;
};

}  // namespace tessellon::desktop
