/*
 * Checks the two rules that decide which cookies belong to the hosted app: the host taken from its
 * origin, and whether a cookie's domain covers that host.
 */
#include "shell/accounts/site_cookies.hpp"

#include <gtest/gtest.h>

namespace tessellon::shell {
namespace {

TEST(SiteCookies, TheSiteIsTheOriginsHost) {
  // The host is lowercased and loses its port; an IPv6 host also loses its brackets.
  EXPECT_EQ(cookie_site_host("https://Crew.Example:8443/"), "crew.example");
  EXPECT_EQ(cookie_site_host("http://[::1]:3000/"), "::1");
  EXPECT_EQ(cookie_site_host("not an origin"), std::nullopt);
}

TEST(SiteCookies, DomainMatchCoversTheHostAndItsParentsOnly) {
  EXPECT_TRUE(cookie_domain_matches("crew.example", "crew.example"));
  EXPECT_TRUE(cookie_domain_matches("crew.example", ".CREW.example"));
  EXPECT_TRUE(cookie_domain_matches("app.crew.example", ".crew.example"));
  EXPECT_FALSE(cookie_domain_matches("crew.example", "app.crew.example"));
  // A bare suffix is not enough: the match must start at a dot.
  EXPECT_FALSE(cookie_domain_matches("evilcrew.example", "crew.example"));
  EXPECT_FALSE(cookie_domain_matches("crew.example", ""));
  EXPECT_TRUE(cookie_domain_matches("127.0.0.1", "127.0.0.1"));
  EXPECT_FALSE(cookie_domain_matches("10.0.0.1", "0.0.1"));
  EXPECT_TRUE(cookie_domain_matches("[::1]", "::1"));
}

}  // namespace
}  // namespace tessellon::shell
