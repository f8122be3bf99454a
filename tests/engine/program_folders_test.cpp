#include <gtest/gtest.h>

#include <filesystem>

#include "engine/messages.h"
#include "tests/support/test_support.h"

namespace ardenvale::engine {
namespace {

namespace fs = std::filesystem;

// A prefix laid out as an installation (bin beside share/ardenvale with its
// language files) and a build tree with the language files beside the
// program.
class ProgramFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Path().string();
    fs::create_directories(root_ + "/usr/bin");
    fs::create_directories(root_ + "/usr/share/ardenvale/Languages");
    fs::create_directories(root_ + "/build/app/Languages");
  }
  test::TTempDir tmp_;
  std::string root_;
};

TEST_F(ProgramFoldersTest, InstalledBuildTreeAndOverride) {
  const std::string config = root_ + "/home/.config";
  const std::string cache = root_ + "/home/.cache/";
  struct Case {
    const char* what;
    std::string home, exe, dataFromExe;
    TProgramFolders expected;
  };
  const std::string bin = root_ + "/usr/bin";
  const std::string share = root_ + "/usr/share/ardenvale";
  const std::string build = root_ + "/build/app";
  const Case cases[] = {
      {"installed",
       "",
       bin,
       "../share/ardenvale",
       {share, config + "/ardenvale", root_ + "/home/.cache/ardenvale", true}},
      {"build tree", "", build, "../share/ardenvale", {build, build, build, false}},
      {"override wins",
       root_ + "/mine//",
       bin,
       "../share/ardenvale",
       {root_ + "/mine", root_ + "/mine", root_ + "/mine", false}},
      // Neither language files beside the program nor in the data folder:
      // everything stays beside the program, as before.
      {"unpacked elsewhere",
       "",
       root_ + "/home",
       "../share/ardenvale",
       {root_ + "/home", root_ + "/home", root_ + "/home", false}},
      {"no data folder known", "", bin, "", {bin, bin, bin, false}},
  };
  for (const Case& c : cases) {
    const TProgramFolders f = ResolveProgramFolders(c.home, c.exe, c.dataFromExe, config, cache);
    EXPECT_EQ(f.Data, c.expected.Data) << c.what;
    EXPECT_EQ(f.Config, c.expected.Config) << c.what;
    EXPECT_EQ(f.Cache, c.expected.Cache) << c.what;
    EXPECT_EQ(f.Installed, c.expected.Installed) << c.what;
  }
}

}  // namespace
}  // namespace ardenvale::engine
