#include "shell/navigation/frame_rules.hpp"

#include <gtest/gtest.h>

namespace tessellon::shell {
namespace {

namespace lt = link_target;
namespace ns = navigation_step;
namespace fl = frame_load;

const AppLink kLink = app_link::AuthLogout{};

TEST(FrameRules, TheFirstStepLeavesWhatActsOutsideThePageForTheFrame) {
  struct Case {
    std::string_view name;
    LinkTarget target;
    bool app_asked;
    NavigationStep expected;
  };
  const Case cases[] = {
      {"the workbench", lt::Stay{PageKind::LocalWorkbench}, false, ns::Go{}},
      {"about:blank", lt::Stay{PageKind::Inline}, false, ns::Go{}},
      {"the app's page, loaded by the app", lt::Stay{PageKind::ShellPages}, true, ns::Go{}},
      {"the app's page, asked for by a page", lt::Stay{PageKind::ShellPages}, false,
       ns::Stop{std::string(kAppPageNotAsked)}},
      {"a link", lt::App{kLink}, false, ns::AtResponse{}},
      {"another site", lt::External{"https://example.com/"}, false, ns::AtResponse{}},
      {"a blocked scheme", lt::Blocked{"a scheme the app does not open"}, false,
       ns::Stop{"a scheme the app does not open"}},
  };
  for (const auto& c : cases) EXPECT_EQ(first_step(c.target, c.app_asked), c.expected) << c.name;
}

TEST(FrameRules, AFrameInsideThePageOnlyEverLoadsForItself) {
  struct Case {
    std::string_view name;
    LinkTarget target;
    bool top_frame;
    FrameLoadRule expected;
  };
  const Case cases[] = {
      {"the workbench", lt::Stay{PageKind::LocalWorkbench}, true, fl::Load{}},
      {"the workbench in a frame", lt::Stay{PageKind::LocalWorkbench}, false, fl::Load{}},
      {"the app's page", lt::Stay{PageKind::ShellPages}, true, fl::Load{}},
      {"the app's page in a frame", lt::Stay{PageKind::ShellPages}, false,
       fl::Refuse{std::string(kAppPageInFrame)}},
      {"a link from the page", lt::App{kLink}, true, fl::RunLink{kLink}},
      {"a link from a frame", lt::App{kLink}, false, fl::Refuse{std::string(kLinkFromFrame)}},
      {"another site from the page", lt::External{"https://example.com/"}, true, fl::HandOff{}},
      {"another site in a frame", lt::External{"https://example.com/"}, false, fl::Load{}},
      {"a mail address from the page", lt::External{"mailto:a@x"}, true, fl::HandOff{}},
      {"a mail address from a frame", lt::External{"MAILTO:a@x"}, false,
       fl::Refuse{std::string(kMailFromFrame)}},
      {"a blocked address", lt::Blocked{"why"}, true, fl::Refuse{"why"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_frame_load(c.target, c.top_frame), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessellon::shell
