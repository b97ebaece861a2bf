#include "clisdk/cindral/configuration/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakeplatform/test_env.h"

namespace tessel::clisdk::configuration {
namespace {

namespace fs = std::filesystem;

TEST(CleanPath, Lexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"a/b/", "a/b"}, {"/a//b/./c/..", "/a/b"}, {"../x", "../x"},
      {"/../x", "/x"},     {"a/../..", ".."}, {".", "."},              {"/", "/"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
  // A clean path is taken whole; every path of up to four parts, each a name or not, cleans as
  // the same path with a trailing separator, which is never taken whole.
  const std::string_view parts[] = {"a", "", ".", "..", "...", ".a", "a."};
  std::vector<std::string> paths = {""};
  for (int depth = 0; depth < 4; ++depth)
    for (size_t n = paths.size(), k = 0; k < n; ++k)
      for (std::string_view part : parts) paths.push_back(paths[k] + (paths[k].empty() ? "" : "/") + std::string(part));
  for (const std::string& rel : paths)
    for (const std::string& path : {rel, "/" + rel})
      if (!path.empty()) {
        EXPECT_EQ(CleanPath(path), CleanPath(path + "/")) << path;
      }
  EXPECT_EQ(JoinPath("", ".cindral"), ".cindral");
  EXPECT_EQ(JoinPath("/h/", "config.json"), "/h/config.json");
}

// Each layout of the host's home: which directory holds the configuration.
TEST(ConfigDir, Layouts) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // "$HOME" stands for the temporary home
    std::vector<std::string> make;           // created below the home; a trailing '/' makes a directory
    std::string want;                        // relative to the home, or absolute when it starts with '/'
  };
  const Case cases[] = {
      {"nothing there: the old name", {}, {}, ".cindral"},
      {"old name present", {}, {".cindral/"}, ".cindral"},
      {"new name as a directory", {}, {".cindral/", ".dovarodozezi/"}, ".dovarodozezi"},
      {"new name as a file", {}, {".dovarodozezi"}, ".dovarodozezi"},
      {"config home override", {{"DOVARODOZEZI_CONFIG_HOME", "$HOME/elsewhere"}}, {".dovarodozezi/"}, "elsewhere"},
      {"override with home variables set", {{"DOVARODOZEZI_CONFIG_HOME", "/fixed/dir"}, {"DOVARODOZEZI_HOME", "/x"}}, {}, "/fixed/dir"},
      {"host home variable", {{"DOVARODOZEZI_HOME", "$HOME/h1"}}, {}, "h1/.cindral"},
      {"empty first variable, second set", {{"DOVARODOZEZI_HOME", ""}, {"CINDRAL_HOME", "$HOME/h2"}}, {"h2/.dovarodozezi/"}, "h2/.dovarodozezi"},
      {"empty override counts as unset", {{"DOVARODOZEZI_CONFIG_HOME", ""}}, {}, ".cindral"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome home;
    for (const char* v : {"DOVARODOZEZI_HOME", "CINDRAL_HOME", "DOVARODOZEZI_CONFIG_HOME"}) home.Set(v, std::nullopt);
    for (const auto& [k, v] : c.env) {
      std::string value = v;
      if (value.starts_with("$HOME")) value = home.path() + value.substr(5);
      home.Set(k, value);
    }
    for (const auto& m : c.make) {
      if (m.ends_with('/')) {
        fs::create_directories(home.File(m));
      } else {
        std::ofstream(home.File(m)) << "x";
      }
    }
    const std::string want = c.want.starts_with('/') ? c.want : home.path() + "/" + c.want;
    EXPECT_EQ(ConfigDir(), want);
    EXPECT_EQ(ConfigFilePath(), want + "/config.json");
    EXPECT_EQ(PluginRepoDir(), want + "/plugins");
    EXPECT_EQ(PluginDir("tessel"), want + "/plugins/tessel");
    EXPECT_EQ(CFConfigFilePath(), want + "/.cf/config.json");
  }
}

// One process, calls in a row: each answer follows the environment and the disk of its moment,
// never an earlier answer.
TEST(ConfigDir, EachCallSeesTheHomeAndTheDiskOfItsMoment) {
  fake::TempHome home;
  for (const char* v : {"DOVARODOZEZI_HOME", "CINDRAL_HOME", "DOVARODOZEZI_CONFIG_HOME"}) home.Set(v, std::nullopt);
  struct Step {
    const char* name;
    std::optional<std::string> host_home;  // DOVARODOZEZI_HOME below the home; nullopt: unset
    const char* make;                      // a directory made below the home first, or nullptr
    std::string want;                      // relative to the home
  };
  const Step steps[] = {
      {"the home, nothing there", std::nullopt, nullptr, ".cindral"},
      {"another home", "h1", nullptr, "h1/.cindral"},
      {"the new name appears in the other home", "h1", "h1/.dovarodozezi", "h1/.dovarodozezi"},
      {"back to the first home", std::nullopt, nullptr, ".cindral"},
      {"the new name appears in the first home", std::nullopt, ".dovarodozezi", ".dovarodozezi"},
      {"the other home again", "h1", nullptr, "h1/.dovarodozezi"},
      {"a third home", "h2", nullptr, "h2/.cindral"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    home.Set("DOVARODOZEZI_HOME", s.host_home ? std::optional(home.path() + "/" + *s.host_home) : std::nullopt);
    if (s.make) fs::create_directories(home.File(s.make));
    EXPECT_EQ(ConfigDir(), home.path() + "/" + s.want);
    EXPECT_EQ(ConfigFilePath(), home.path() + "/" + s.want + "/config.json");
  }
  fs::remove_all(home.File(".dovarodozezi"));
  home.Set("DOVARODOZEZI_HOME", std::nullopt);
  EXPECT_EQ(ConfigDir(), home.path() + "/.cindral") << "the new name removed again";
}

TEST(ConfigDir, EmptyHomeGivesRelativeDefaults) {
  fake::TempHome home;
  for (const char* v : {"DOVARODOZEZI_HOME", "CINDRAL_HOME", "DOVARODOZEZI_CONFIG_HOME"}) home.Set(v, std::nullopt);
  home.Set("HOME", "");
  EXPECT_EQ(defaultConfigDirNew(), ".dovarodozezi");
  EXPECT_EQ(defaultConfigDirOld(), ".cindral");
}

}  // namespace
}  // namespace tessel::clisdk::configuration
