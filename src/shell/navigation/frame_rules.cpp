/*
 * Maps a classified address to a verdict at each of two moments. first_step settles pages that
 * stay and blocked addresses without knowing the frame; judge_frame_load must cover every kind of
 * target, since it judges the load once the frame is known.
 */
#include "shell/navigation/frame_rules.hpp"

namespace tessellon::shell {

namespace lt = link_target;

NavigationStep first_step(const LinkTarget& target, bool app_asked) {
  if (const auto* stay = std::get_if<lt::Stay>(&target)) {
    if (stay->kind == PageKind::ShellPages && !app_asked) {
      return navigation_step::Stop{std::string(kAppPageNotAsked)};
    }
    return navigation_step::Go{};
  }
  if (const auto* blocked = std::get_if<lt::Blocked>(&target)) {
    return navigation_step::Stop{blocked->reason};
  }
  // App links and external addresses end up here, because their verdict depends on the frame.
  return navigation_step::AtResponse{};
}

FrameLoadRule judge_frame_load(const LinkTarget& target, bool top_frame) {
  if (const auto* stay = std::get_if<lt::Stay>(&target)) {
    if (stay->kind == PageKind::ShellPages && !top_frame) {
      return frame_load::Refuse{std::string(kAppPageInFrame)};
    }
    return frame_load::Load{};
  }
  if (const auto* app = std::get_if<lt::App>(&target)) {
    if (!top_frame) return frame_load::Refuse{std::string(kLinkFromFrame)};
    return frame_load::RunLink{app->link};
  }
  if (const auto* external = std::get_if<lt::External>(&target)) {
    if (top_frame) return frame_load::HandOff{};
    // Another site in a frame is that frame's own load; a mail address is no load at all.
    const auto url = parse_url(external->address);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
      return frame_load::Refuse{std::string(kMailFromFrame)};
    }
    return frame_load::Load{};
  }
  return frame_load::Refuse{std::get<lt::Blocked>(target).reason};
}

}  // namespace tessellon::shell
