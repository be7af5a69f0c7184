// The `tessellon://` link grammar and the classification of addresses met in `main`.
#include <gtest/gtest.h>

#include <string>

#include "shell/navigation/app_link.hpp"

namespace tessellon::shell {
namespace {

namespace al = app_link;
namespace lt = link_target;

const std::string kKey = "0123456789abcdef0123456789abcdef";

struct Accepted {
  std::string text;
  AppLink link;
};

TEST(ParseAppLink, AcceptsEveryKind) {
  const Accepted cases[] = {
      {"tessellon://open?path=/o/acme", al::Open{"/o/acme"}},
      {"tessellon://open/?path=%2Fo%2Facme%3Fview%3Dlist", al::Open{"/o/acme?view=list"}},
      {"TESSELLON://open?path=/", al::Open{"/"}},
      {"tessellon://local", al::Local{}},
      {"tessellon://local/", al::Local{}},
      {"tessellon://crew", al::Crew{}},
      {"tessellon://crew?path=/workspace/p%3Fview%3Da&organization=acme",
       al::Crew{"/workspace/p?view=a", "acme"}},
      {"tessellon://auth/login", al::AuthLogin{}},
      {"tessellon://auth/login/?organization=acme&screen=join",
       al::AuthLogin{"acme", LoginScreen::Join}},
      {"tessellon://auth/login?screen=signup&screen=join", al::AuthLogin{{}, LoginScreen::Signup}},
      {"tessellon://auth/logout", al::AuthLogout{}},
      {"tessellon://auth/logout?unknown=1", al::AuthLogout{}},
      {"tessellon://auth/done", al::AuthDone{}},
      {"tessellon://updates/check", al::CheckUpdates{}},
      {"tessellon://connections", al::Connections{}},
      {"tessellon://connections/manage", al::ConnectionsManage{}},
      {"tessellon://connect?to=box-1", al::Connect{"box-1"}},
      {"tessellon://connect?to=9", al::Connect{"9"}},
      {"tessellon://connections/add?key=" + kKey +
           "&request=abcd1234&label=My+box&target=me%40box.example",
       al::ConnectionAdd{kKey, "abcd1234", "My box", "me@box.example"}},
      {"tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=" +
           [] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "%E6%97%A5";  // 60 CJK characters
             return s;
           }() +
           "&target=t",
       al::ConnectionAdd{kKey, "abcd1234",
                         [] {
                           std::string s;
                           for (int i = 0; i < 60; ++i) s += "\xE6\x97\xA5";
                           return s;
                         }(),
                         "t"}},
      {"tessellon://connections/remove?key=" + kKey + "&id=box-1",
       al::ConnectionRemove{kKey, "box-1"}},
      {"tessellon://connections/check?key=" + kKey + "&id=box-1",
       al::ConnectionCheck{kKey, "box-1"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_app_link(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.link) << c.text << " gave " << describe(*parsed);
  }
}

TEST(ParseAppLink, RefusesWhatLiesOutsideTheGrammar) {
  const std::string refused[] = {
      "tessellon://open",
      "tessellon://open?path=/o/../x",
      "tessellon://open?path=o/acme",
      "tessellon://OPEN?path=/",
      "tessellon://Open?path=/",
      "tessellon://open?path=/&organization=-bad",
      "tessellon://user@open?path=/",
      "tessellon://user:pw@open?path=/",
      "tessellon://open:80?path=/",
      "tessellon://local?path=/x",
      "tessellon://local:1",
      "tessellon://crew?path=/o/acme",
      "tessellon://crew?organization=a%20b",
      "tessellon://auth/login?screen=Join",
      "tessellon://auth/login?screen=SIGNUP",
      "tessellon://auth/login?screen=",
      "tessellon://auth/login?organization=a%20b",
      "tessellon://updates/check/",
      "tessellon://updates/check?x=1",
      "tessellon://connections/",
      "tessellon://connections?x=1",
      "tessellon://connections?",
      "tessellon://connections/manage/",
      "tessellon://connect?to=Box",
      "tessellon://connect?to=-box",
      "tessellon://connect?to=box&x=1",
      "tessellon://connect?to=box#x",
      "tessellon://connect/?to=box",
      "tessellon://connect?to=",
      "tessellon://connect?to=" + std::string(33, 'a'),
      "tessellon://connections/add?request=abcd1234&key=" + kKey + "&label=l&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=l&target=t&x=1",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=l&target=t#x",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=" +
          std::string(61, 'a') + "&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=a%0Ab&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=a%C2%85b&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=a%E2%80%AEb&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=l&target=t%E2%81%A6x",
      "tessellon://connections/add?key=" + kKey + "&request=abc&label=l&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=ABCD1234&label=l&target=t",
      "tessellon://connections/add?key=0123&request=abcd1234&label=l&target=t",
      "tessellon://connections/add?key=" + kKey + "&request=abcd1234&label=l&target=" +
          std::string(256, 't'),
      "tessellon://connections/remove?key=" + kKey + "&id=Box",
      "tessellon://connections/remove?key=0123456789ABCDEF0123456789abcdef&id=box",
      "tessellon://connections/remove?id=box&key=" + kKey,
      "tessellon://connections/check?key=" + kKey + "&id=box&x=1",
      "tessellon://nothing",
      "https://open?path=/",
      "not a link",
      "",
  };
  for (const auto& text : refused) {
    const auto parsed = parse_app_link(text);
    EXPECT_FALSE(parsed) << text << " gave " << describe(*parsed);
  }
}

TEST(ParseAppLink, DebugFormNamesTheVariantAndFieldsButNotThePageKey) {
  EXPECT_EQ(describe(al::Crew{"/workspace", std::nullopt}),
            R"(Crew { path: Some("/workspace"), organization_id: None })");
  EXPECT_EQ(describe(al::Local{}), "Local");
  EXPECT_EQ(describe(al::ConnectionRemove{kKey, "box"}).find(kKey), std::string::npos);
}

struct Classified {
  std::string address;
  LinkTarget target;
};

TEST(ClassifyLink, Table) {
  Navigation nav;
  nav.allowed_origins = {"tessellon-app://localhost"};
  nav.local_origin = "http://127.0.0.1:4000/";
  nav.hosted_origin = "https://crew.example/";
  const Classified cases[] = {
      {"tessellon://local", lt::App{al::Local{}}},
      {"tessellon://nothing", lt::Blocked{std::string(kOutsideGrammar)}},
      {"about:blank", lt::Stay{PageKind::Inline}},
      {"about:srcdoc", lt::Stay{PageKind::Inline}},
      {"about:config", lt::Blocked{std::string(kSchemeNotOpened)}},
      {"tessellon-app://localhost/index.html", lt::Stay{PageKind::ShellPages}},
      {"tessellon-app://elsewhere/x", lt::Blocked{std::string(kOwnSchemeNotApp)}},
      {"http://127.0.0.1:4000/o/acme", lt::Stay{PageKind::LocalWorkbench}},
      {"https://crew.example/workspace", lt::Stay{PageKind::HostedApp}},
      {"https://docs.example/guide", lt::External{"https://docs.example/guide"}},
      {"http://127.0.0.1:9999/", lt::External{"http://127.0.0.1:9999/"}},
      {"mailto:help@example.com", lt::External{"mailto:help@example.com"}},
      {"blob:http://127.0.0.1:4000/1234", lt::Stay{PageKind::Inline}},
      {"blob:https://evil.example/1234", lt::Blocked{std::string(kForeignBlob)}},
      {"ftp://files.example/x", lt::Blocked{std::string(kSchemeNotOpened)}},
      {"file:///etc/passwd", lt::Blocked{std::string(kSchemeNotOpened)}},
      {"javascript:alert(1)", lt::Blocked{std::string(kSchemeNotOpened)}},
      {"data:text/html,hi", lt::Blocked{std::string(kSchemeNotOpened)}},
      {"wss://127.0.0.1:4000/", lt::Blocked{std::string(kSchemeNotOpened)}},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(classify_link(*url, nav, true), c.target) << c.address;
  }
  // Signed out, the hosted app is just another web site.
  EXPECT_EQ(classify_link(*parse_url("https://crew.example/x"), nav, false),
            LinkTarget{lt::External{"https://crew.example/x"}});
}

// Splits that fail after the user info once leaked it (found by fuzz/app_link_fuzz.cpp, whose
// corpus keeps these inputs for its leak-checking build).
TEST(ParseUrl, ASplitThatFailsAfterTheUserInfoGivesNone) {
  for (const char* address : {"http://a@b:8e/", "//@%",
                              "tesselhttp://[:@1]:8e%2Fada%2Fpovojecnt://"}) {
    EXPECT_FALSE(parse_url(address)) << address;
    EXPECT_FALSE(parse_app_link(address)) << address;
  }
  const auto url = parse_url("http://ada:secret@127.0.0.1:4123/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->user, "ada");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, 4123);
}

TEST(LinkOriginText, SchemeAndHostOnly) {
  EXPECT_EQ(link_origin_text("https://user:pw@docs.example:8443/a?b=c#d"),
            "https://docs.example");
  EXPECT_EQ(link_origin_text("mailto:help@example.com"), "mailto://");
  EXPECT_EQ(link_origin_text("tessellon://auth/login?organization=acme"), "tessellon://auth");
}

TEST(LinkSenders, FromMainPage) {
  EXPECT_EQ(sender_from_main_page(1), LinkSender::LocalPage);
  EXPECT_EQ(sender_from_main_page(2), LinkSender::DistantPage);
  EXPECT_EQ(sender_from_main_page(255), LinkSender::OtherPage);
  EXPECT_EQ(sender_from_main_page(0), LinkSender::OtherPage);
  EXPECT_TRUE(is_page_sender(LinkSender::OtherPage));
  EXPECT_FALSE(is_page_sender(LinkSender::DeepLink));
  EXPECT_FALSE(is_page_sender(LinkSender::Deferred));
}

}  // namespace
}  // namespace tessellon::shell
