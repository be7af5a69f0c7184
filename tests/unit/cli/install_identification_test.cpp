#include "cli/install_identification.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellon::cli {
namespace {

namespace fs = std::filesystem;

class InstallIdentification : public ::testing::Test {
 protected:
  // An executable file, with its folders.
  fs::path exe(const fs::path& rel) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    testing::write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path package(const fs::path& rel, const std::string& package_json) {
    const fs::path d = dir_ / rel;
    fs::create_directories(d);
    testing::write_file(d / "package.json", package_json);
    return d;
  }
  fs::path link(const fs::path& rel, const fs::path& target) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p;
  }
  std::optional<ExistingCli> id(const fs::path& p) { return identify_tool_install(p); }
  ExistingCli npm(const std::string& version, const fs::path& p) {
    return {version, p.string(), "npm"};
  }

  testing::TempDir dir_;
};

TEST_F(InstallIdentification, TheNativeLayoutIsAnExecutableDirectlyInAVersionFolder) {
  const fs::path direct = exe("home/versions/1.4.2/tessellon");
  EXPECT_EQ(id(direct), (ExistingCli{"1.4.2", direct.string(), "native"}));

  const fs::path pre = exe("home/versions/2.0.0-beta.1+build.5/tessellon");
  EXPECT_EQ(id(pre)->version, "2.0.0-beta.1+build.5");

  // One folder deeper, the version folder is the grandparent: not native, and nothing else.
  EXPECT_EQ(id(exe("home/versions/1.4.2/bin/tessellon")), std::nullopt);
  EXPECT_EQ(id(exe("home/other/1.4.2/tessellon")), std::nullopt);
  EXPECT_EQ(id(exe("home/versions/v1.4.2/tessellon")), std::nullopt);
}

TEST_F(InstallIdentification, LinksAreFollowedButTheGivenPathIsKept) {
  const fs::path real = exe("home/versions/1.4.2/tessellon");
  const fs::path on_path = link("bin/tessellon", real);
  EXPECT_EQ(id(on_path), (ExistingCli{"1.4.2", on_path.string(), "native"}));

  // The managed install's `current` folder is a link to a version folder.
  link("home/current", dir_ / "home/versions/1.4.2");
  const fs::path current = dir_ / "home/current/tessellon";
  EXPECT_EQ(id(current), (ExistingCli{"1.4.2", current.string(), "native"}));
}

TEST_F(InstallIdentification, AVersionFolderThatIsNoVersionFallsToThePackageRules) {
  const fs::path p = exe("home/versions/latest/tessellon");
  EXPECT_EQ(id(p), std::nullopt);
  package("home/versions/latest/node_modules/@tessellon/cli", R"({"version": "0.9.0"})");
  EXPECT_EQ(id(p), npm("0.9.0", p));
}

TEST_F(InstallIdentification, APackageFolderAboveTheResolvedExecutable) {
  package("prefix/lib/node_modules/@tessellon/cli",
          R"({"name": "@tessellon/cli", "version": "1.2.3-rc"})");
  const fs::path script = exe("prefix/lib/node_modules/@tessellon/cli/dist/bin/tessellon.js");
  const fs::path bin =
      link("prefix/bin/tessellon", "../lib/node_modules/@tessellon/cli/dist/bin/tessellon.js");
  EXPECT_EQ(id(bin), npm("1.2.3-rc", bin));
  EXPECT_EQ(id(script), npm("1.2.3-rc", script));
}

TEST_F(InstallIdentification, WithoutARegularPackageFileTheBinFolderRulesAreTried) {
  // The folder is named right, but its package.json is a folder.
  fs::create_directories(dir_ / "app/@tessellon/cli/package.json");
  const fs::path p = exe("app/@tessellon/cli/bin/tessellon");
  EXPECT_EQ(id(p), std::nullopt);
  package("app/@tessellon/cli/bin/node_modules/@tessellon/cli", R"({"version": "3.0.0"})");
  EXPECT_EQ(id(p), npm("3.0.0", p));
}

TEST_F(InstallIdentification, TheBinFolderRulesTryNodeModulesBeforeLib) {
  const fs::path p = exe("usr/bin/tessellon");
  package("usr/lib/node_modules/@tessellon/cli", R"({"version": "2.0.0"})");
  EXPECT_EQ(id(p), npm("2.0.0", p));
  package("usr/bin/node_modules/@tessellon/cli", R"({"version": "1.0.0"})");
  EXPECT_EQ(id(p), npm("1.0.0", p));
}

TEST_F(InstallIdentification, AChosenPackageThatDoesNotReadEndsTheSearch) {
  const fs::path p = exe("usr/bin/tessellon");
  package("usr/lib/node_modules/@tessellon/cli", R"({"version": "2.0.0"})");
  for (const std::string bad : {R"({"version": 2})", "{not json", R"(["version"])",
                                R"({"name": "x"})", "{\"version\": \"1\xff\"}"}) {
    package("usr/bin/node_modules/@tessellon/cli", bad);
    EXPECT_EQ(id(p), std::nullopt) << bad;
  }
}

TEST_F(InstallIdentification, ARelativeNameWithoutAFolderIsNotRecognised) {
  EXPECT_EQ(identify_tool_install("tessellon"), std::nullopt);
  EXPECT_EQ(identify_tool_install(dir_ / "missing/tessellon"), std::nullopt);
}

TEST_F(InstallIdentification, FindToolInDirsTakesTheFirstRecognisedCandidate) {
  EXPECT_EQ(find_tool_in_dirs({}), std::nullopt);
  const fs::path dangling = link("a/tessellon", dir_ / "nowhere/tessellon");
  const fs::path unknown = exe("b/tessellon");
  const fs::path native = exe("home/versions/1.0.0/tessellon");
  const fs::path second = exe("home/versions/2.0.0/tessellon");
  EXPECT_EQ(find_tool_in_dirs({dir_ / "missing/tessellon", dangling, unknown, native, second}),
            (ExistingCli{"1.0.0", native.string(), "native"}));
  EXPECT_EQ(find_tool_in_dirs({dangling, unknown}), std::nullopt);
}

TEST(SplitPathList, KeepsEveryPieceInOrder) {
  using V = std::vector<fs::path>;
  EXPECT_EQ(split_path_list("/usr/bin:/bin"), (V{"/usr/bin", "/bin"}));
  EXPECT_EQ(split_path_list("/a::/b"), (V{"/a", "", "/b"}));
  EXPECT_EQ(split_path_list("/only"), (V{"/only"}));
  EXPECT_EQ(split_path_list(""), (V{""}));
  EXPECT_EQ(split_path_list(":"), (V{"", ""}));
}

}  // namespace
}  // namespace tessellon::cli
