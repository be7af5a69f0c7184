// The origin, route and id rules of `main`'s navigation.
#include "shell/navigation/navigation_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessellon::shell {
namespace navigation_rules_test {

// Pins down, through literal inputs and expected results, which routes, ids and origins the
// navigation rules accept and how a page address is classified. Most tests walk a table of rows
// and compare the function's answer with the stored flag, while the rest check returned strings or
// empty optionals directly. The id rule recurs in building and parsing organisation paths, and the
// last test combines origins with a sign-in flag to choose a page kind. The tests share no state,
// so each can run alone.
struct Case {
  std::string text;
  bool ok;
};

// A single trailing slash passes, but an empty segment inside the path, a dot segment or a
// fragment does not. Query keys must be known, unrepeated and followed by "=", though the value
// may be empty. Non-ASCII text passes only percent-encoded: "%C3%A9" is accepted in a query, while
// the raw bytes are refused in a path.
TEST(WorkbenchRoute, Table) {
  const Case cases[] = {
      {"/", true},
      {"", false},
      {"o/acme", false},
      {"/o/acme/projects", true},
      {"/o/acme/", true},
      {"/o/./x", false},
      {"/o/../x", false},
      {"/..", false},
      {"//evil.example", false},
      {"/o//x", false},
      {"/a b", false},
      {"/caf\xC3\xA9", false},
      {"/x?", false},
      {"/x?view=list", true},
      {"/x?view=", true},
      {"/x?view=a&view=b", false},
      {"/x?view", false},
      {"/x?evil=1", false},
      {"/x?view=a%2Fb", true},
      {"/x?view=a%2", false},
      {"/x?view=a%zz", false},
      {"/x?q=a*b+c-d.e_f", true},
      {"/x?q=a b", false},
      {"/x#top", false},
      {"/x?view=a#top", false},
      {"/x?page=1&section=2&conversation=3&to=4", true},
      {"/x?view=a&", false},
      {"/x?q=%C3%A9", true},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row, and the streamed text
  // tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(validate_workbench_route(c.text), c.ok) << c.text;
  // The leading slash counts towards the limit: 1 + 511 = 512 characters pass, and 513 fail.
  EXPECT_TRUE(validate_workbench_route("/" + std::string(511, 'a')));
  EXPECT_FALSE(validate_workbench_route("/" + std::string(512, 'a')));
}

// The prefix must end at a segment boundary, so "/workspaces" fails, and the route rules on dot
// segments and query keys still apply.
TEST(HostedWorkspacePath, Table) {
  const Case cases[] = {
      {"/workspace", true},         {"/workspace/", true}, {"/workspace/p?view=a", true},
      {"/workspaces", false},       {"/o/acme", false},    {"/workspace/../x", false},
      {"/workspace?evil=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hosted_workspace_path(c.text), c.ok) << c.text;
}

TEST(WorkbenchId, Table) {
  const Case cases[] = {{"acme", true},   {"A_1-b", true}, {"", false},    {"-acme", false},
                        {"_acme", false}, {"a b", false},  {"a/b", false}, {"\xC3\xA9", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_workbench_id(c.text), c.ok) << c.text;
  EXPECT_TRUE(is_valid_workbench_id(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_workbench_id(std::string(129, 'a')));
}

// An invalid or absent id falls back to "/" instead of producing an error.
TEST(WorkbenchPath, OnlyValidIdsMakeAnOrganisationPath) {
  EXPECT_EQ(workbench_path(std::string("acme")), "/o/acme");
  EXPECT_EQ(workbench_path(std::string("-acme")), "/");
  EXPECT_EQ(workbench_path(std::string(129, 'a')), "/");
  EXPECT_EQ(workbench_path(std::nullopt), "/");
}

// The id is the segment after "/o/", and it must satisfy the id rule: "/o/-x/y" yields nothing
// because of the leading hyphen.
TEST(OrganisationFromPath, Table) {
  EXPECT_EQ(organisation_from_path("/o/acme/projects"), "acme");
  EXPECT_EQ(organisation_from_path("/o/acme"), "acme");
  EXPECT_EQ(organisation_from_path("/o/"), std::nullopt);
  EXPECT_EQ(organisation_from_path("/org/acme"), std::nullopt);
  EXPECT_EQ(organisation_from_path("/o/-x/y"), std::nullopt);
  EXPECT_EQ(organisation_from_path("/"), std::nullopt);
}

TEST(SameOrigin, Table) {
  struct Pair {
    std::string a, b;
    bool same;
  };
  const Pair cases[] = {
      {"http://127.0.0.1:80/a", "http://127.0.0.1/b?c#d", true},
      {"http://localhost:4000/", "http://127.0.0.1:4000/", false},
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4001/", false},
      {"http://127.0.0.1:4000/", "https://127.0.0.1:4000/", false},
      {"https://Example.com/", "https://example.com:443/x", true},
      {"http://user:pw@127.0.0.1:4000/x", "http://127.0.0.1:4000/", true},
      {"tessellon-app://localhost/index.html", "tessellon-app://localhost", true},
      {"tessellon-app://localhost/", "tessellon-app://other/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(LoopbackOrigin, OnlyHttpOnALoopbackHost) {
  EXPECT_EQ(loopback_origin("https://127.0.0.1:4000/"), std::nullopt);
  // The result is cut down to scheme, host and port plus a closing slash, which is added even when
  // the input has none.
  EXPECT_EQ(loopback_origin("http://[::1]:4000/a/b?c=d#e"), "http://[::1]:4000/");
  EXPECT_EQ(loopback_origin("http://localhost:4000"), "http://localhost:4000/");
  EXPECT_EQ(loopback_origin("http://127.0.0.2:4000/"), std::nullopt);
  EXPECT_EQ(loopback_origin("http://example.com:4000/"), std::nullopt);
  EXPECT_EQ(loopback_origin("127.0.0.1:4000"), std::nullopt);
}

TEST(ShellOrigins, OneEntryAndItsPageAddresses) {
  EXPECT_EQ(shell_origins(), std::vector<std::string>{"tessellon-app://localhost"});
  // The page name goes in the fragment, so the address keeps the single shell origin.
  EXPECT_EQ(shell_page_url("settings"), "tessellon-app://localhost/index.html#/settings");
}

TEST(PageKindOf, FirstMatchWinsAndTheHostedAppNeedsSignedIn) {
  Navigation nav;
  nav.allowed_origins = {"tessellon-app://localhost"};
  nav.local_origin = "http://127.0.0.1:4000/";
  nav.hosted_origin = "https://crew.example/";
  EXPECT_EQ(page_kind("tessellon-app://localhost/index.html", nav, false), PageKind::ShellPages);
  EXPECT_EQ(page_kind("http://127.0.0.1:4000/o/acme", nav, false), PageKind::LocalWorkbench);
  EXPECT_EQ(page_kind("https://crew.example/workspace", nav, false), PageKind::None);
  EXPECT_EQ(page_kind("https://crew.example/workspace", nav, true), PageKind::HostedApp);
  EXPECT_EQ(page_kind("https://other.example/", nav, true), PageKind::None);
  EXPECT_EQ(page_kind("http://127.0.0.1:5000/", nav, true), PageKind::None);

  // The same port 5000 address was None before this assignment, even when signed in. Once set, it
  // matches without sign-in, while the hosted origin still requires it.
  nav.distant_origin = "http://127.0.0.1:5000/";
  EXPECT_EQ(page_kind("http://127.0.0.1:5000/x", nav, false), PageKind::DistantWorkbench);
  EXPECT_EQ(page_kind("https://crew.example/", nav, false), PageKind::None);
  EXPECT_EQ(page_kind("https://crew.example/", nav, true), PageKind::HostedApp);
  EXPECT_EQ(page_kind("not an address", nav, true), PageKind::None);
}

}  // namespace navigation_rules_test
}  // namespace tessellon::shell
