// Flags that name or narrow what a command acts on, given empty, over the whole program in one
// process: every leaf of every group (the generated ones, the hand-written ones and the job
// tool), each of its selecting flags given "", refused with one text before any request against
// a platform that would carry out any write. Then the scope given empty, a scope path without
// its id and the config unset forms, each refused the same way.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/cli/command.h"
#include "lib/cli/used_value.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/root.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/scope.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "utils/utils.h"

namespace tessel::plugin::commands {
namespace {

using fake::Answer;

std::string Empty(std::string_view flag) { return "required flag \"" + std::string(flag) + "\" is given but empty"; }

class ProgramSelections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    // Every group, also those behind a switch.
    for (const GroupSpec& spec : ServiceGroups())
      if (!spec.switch_var.empty()) home_->Set(std::string(spec.switch_var), "true");
    home_->Set("ORIEL_SCOPE", std::nullopt);
    config_path_ = home_->File(".tessel/config");
    std::filesystem::create_directories(home_->File(".tessel"));
    ASSERT_TRUE(test_support::OneProfile(platform_->http_url()).WriteConfiguration(config_path_));
    lib::cli::Command& root = rootCommand();
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    root.BuildDeferred();
  }
  static void TearDownTestSuite() {
    delete platform_;
    delete home_;
  }
  void SetUp() override {
    platform_->Clear();
    // Any write the platform is sent succeeds: nothing but the check stands in its way.
    platform_->AddRoute("*", "/*", {Answer::Json(200, "{}")});
  }

  // The command line from the root: its status and error text; nothing given before counts.
  static std::pair<int, std::string> Exec(const std::vector<std::string>& args) {
    lib::cli::Command& root = rootCommand();
    runtimeConfig().orielScopeFlag.clear();  // every --oriel-scope writes there
    auto found = root.Find(args);
    if (found.command != nullptr)
      for (lib::cli::Flag* f : found.command->AllFlags()) f->SetChanged(false);
    try {
      auto r = root.Execute(args);
      return r.status ? std::pair{0, std::string()} : std::pair{1, r.status.error().message()};
    } catch (const utils::ProcessExit& e) {
      return {e.code, "(exit)"};
    }
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static std::string config_path_;
};

// The command's words below the root.
std::vector<std::string> PathOf(const lib::cli::Command& c) {
  std::vector<std::string> words;
  for (const lib::cli::Command* p = &c; p->parent() != nullptr; p = p->parent()) words.insert(words.begin(), p->name());
  return words;
}

void EachLeaf(const lib::cli::Command& c, const std::function<void(const lib::cli::Command&)>& fn) {
  for (const auto& child : c.children()) {
    if (child->name() == "help") continue;
    if (child->Runnable()) fn(*child);
    EachLeaf(*child, fn);
  }
}

// A job-tool row's required flag sets, each met by its first flag the row has, unless `tested`
// meets it.
std::vector<std::string> JobToolSets(std::string_view row, std::string_view tested) {
  std::vector<std::string> args;
  for (const veljob::LeafDecl& leaf : veljob::Leaves()) {
    if (leaf.name != row || leaf.exclusive == nullptr) continue;
    for (const veljob::VelFlagSet& set : *leaf.exclusive) {
      if (!set.Required || std::ranges::find(set.Flags, tested) != set.Flags.end()) continue;
      const veljob::FlagDecl* pick = nullptr;
      for (std::string_view name : set.Flags)
        for (const veljob::FlagDecl& f : leaf.flags)
          if (pick == nullptr && f.name == name) pick = &f;
      if (pick == nullptr) continue;
      if (pick->kind == veljob::FlagKind::kBool) {
        args.push_back("--" + std::string(pick->name) + "=true");
      } else {
        args.insert(args.end(), {"--" + std::string(pick->name), pick->kind == veljob::FlagKind::kInt ? "0" : "x"});
      }
    }
  }
  return args;
}

// Empty, and blank: a blank names nothing either.
TEST_F(ProgramSelections, EveryLeafOfTheProgramRefusesEachSelectingFlagGivenEmpty) {
  std::vector<std::string> failed;
  size_t walked = 0;
  std::set<std::string> groups;
  EachLeaf(rootCommand(), [&](const lib::cli::Command& leaf) {
    const std::vector<std::string> path = PathOf(leaf);
    for (const lib::cli::Flag* f : leaf.AllFlags()) {
      if (!f->selects()) continue;
      for (const char* value : {"", " \t"}) {
        std::vector<std::string> args = path;
        args.insert(args.end(), {"--" + f->name(), value});
        if (path.front() == "veljob") {
          const auto sets = JobToolSets(path.back(), f->name());
          args.insert(args.end(), sets.begin(), sets.end());
        }
        platform_->Clear();
        const auto [status, error] = Exec(args);
        std::string what = fmt::format("{}", fmt::join(args, " "));
        if (status != 1 || error != Empty(f->name())) failed.push_back(what + ": " + error);
        for (const auto& r : platform_->Requests()) failed.push_back(what + ": sent " + r.method + " " + r.target);
        groups.insert(path.front());
        ++walked;
      }
    }
  });
  EXPECT_EQ(failed, std::vector<std::string>{});
  // The generated groups, the hand-written ones and the job tool: about 1500 flags, twice.
  EXPECT_GT(walked, 2000u);
  EXPECT_GE(groups.size(), 15u);
  for (const char* group : {"project", "velder", "pipeline", "notebook", "asset", "job", "veljob", "ml"})
    EXPECT_TRUE(groups.contains(group)) << group;
}

// The flags the sweep relies on are marked where a delete, replace, patch or commit reads them.
TEST_F(ProgramSelections, TheseFlagsSelect) {
  const std::vector<std::vector<std::string>> marked = {
      {"project", "member", "delete", "user-names"},
      {"velder", "flow", "delete", "flow-id"},
      {"velder", "subflow", "delete", "subflow-id"},
      {"velder", "table-definition", "delete", "table-definition-id"},
      {"velder", "xml-schema-library", "delete-files", "file-name"},
      {"parameter-set", "delete", "parameter-set-id"},
      {"pipeline", "component", "patch", "path"},
      {"pipeline", "commit", "pipelineid"},
      {"notebook", "revert", "source"},
      {"asset", "delete", "project-id"},
      {"asset", "delete", "space-id"},
      {"asset", "delete", "catalog-id"},
      {"asset", "delete", "oriel-scope"},
      {"veljob", "jobrunclean", "before"},
      {"veljob", "migrate", "stop"},
      {"veljob", "migrate", "status"},
      {"veljob", "upload-volume-files", "path"},
      {"veljob", "download-volume-files", "path"},
      {"veljob", "run", "paramset"},
      {"veljob", "run-pipeline", "paramset"},
      {"veljob", "update-job", "paramset"},
      {"veljob", "update-vel-settings", "env-id"},
      {"veljob", "copy-rule", "dest"},
      {"veljob", "export", "asset"},
      {"veljob", "export", "asset-type"},
      {"veljob", "list-envs", "types"},
  };
  for (const auto& words : marked) {
    std::vector<std::string> path(words.begin(), words.end() - 1);
    auto found = rootCommand().Find(path);
    ASSERT_NE(found.command, nullptr) << words.front();
    const lib::cli::Flag* f = found.command->Lookup(words.back());
    ASSERT_NE(f, nullptr) << fmt::format("{}", fmt::join(words, " "));
    EXPECT_TRUE(f->selects()) << fmt::format("{}", fmt::join(words, " "));
  }
}

// --oriel-scope is used unquoted and trimmed: each text that cleans to nothing is an empty
// selection on every leaf that carries it, with ORIEL_SCOPE naming another project.
TEST_F(ProgramSelections, EveryScopeTextThatCleansToNothingIsAnEmptySelection) {
  home_->Set("ORIEL_SCOPE", "oriel://p/projects/p-OTHER");
  std::vector<std::string> failed;
  size_t leaves = 0;
  EachLeaf(rootCommand(), [&](const lib::cli::Command& leaf) {
    if (leaf.Lookup("oriel-scope") == nullptr) return;
    const std::vector<std::string> path = PathOf(leaf);
    for (const char* text : {"\"\"", "''", " ", "\t", "\n", "' \r\n'"}) {
      std::vector<std::string> args = path;
      args.insert(args.end(), {"--oriel-scope", text});
      if (path.front() == "veljob") {
        const auto sets = JobToolSets(path.back(), "oriel-scope");
        args.insert(args.end(), sets.begin(), sets.end());
      }
      platform_->Clear();
      const auto [status, error] = Exec(args);
      const std::string what = fmt::format("{}", fmt::join(args, " "));
      if (status != 1 || error != Empty("oriel-scope")) failed.push_back(what + ": " + error);
      for (const auto& r : platform_->Requests()) failed.push_back(what + ": sent " + r.method + " " + r.target);
    }
    ++leaves;
  });
  home_->Set("ORIEL_SCOPE", std::nullopt);
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_GT(leaves, 250u);
}

// A scope the user named, by id or by name, is the command's: on every leaf, each flag that names
// a scope, given a value, leaves every scope flag as given and the extracted scope free of the
// other project, whether that comes from ORIEL_SCOPE or from --oriel-scope.
TEST_F(ProgramSelections, AScopeNamedByAnyFlagIsNeverReplaced) {
  const std::string other = "oriel://p/projects/p-OTHER";
  std::vector<std::string> failed;
  size_t named = 0, by_name = 0;
  EachLeaf(rootCommand(), [&](const lib::cli::Command& found) {
    auto& leaf = const_cast<lib::cli::Command&>(found);
    if (leaf.Lookup("oriel-scope") == nullptr) return;
    std::vector<lib::cli::Flag*> naming;
    for (lib::cli::Flag* f : leaf.AllFlags()) {
      bool id = false;
      for (const OrielScopeFlag& s : OrielScopeFlags()) id = id || f->name() == s.flag;
      if (id || lib::cli::Marked(*f, lib::cli::kScopeAnnotation)) naming.push_back(f);
      by_name += !id && lib::cli::Marked(*f, lib::cli::kScopeAnnotation);
    }
    // The other cases of the process see the flags as never given.
    auto reset = [&] {
      for (lib::cli::Flag* f : naming) {
        EXPECT_TRUE(f->Set(""));
        f->SetChanged(false);
      }
      runtimeConfig().orielScopeFlag.clear();
      if (lib::cli::Flag* f = leaf.Lookup("oriel-scope")) f->SetChanged(false);
    };
    for (const lib::cli::Flag* tested : naming) {
      for (const bool from_env : {true, false}) {
        reset();
        home_->Set("ORIEL_SCOPE", from_env ? std::optional<std::string>(other) : std::nullopt);
        std::vector<std::string> args = {"--" + tested->name(), "MINE"};
        if (!from_env) args.insert(args.end(), {"--oriel-scope", other});
        const std::string what = fmt::format("{} {} {}", fmt::join(PathOf(leaf), " "), fmt::join(args, " "),
                                             from_env ? "(ORIEL_SCOPE)" : "");
        if (auto parsed = leaf.ParseFlags(args); !parsed) {
          failed.push_back(what + ": " + parsed.error().message());
          continue;
        }
        auto scope = extractOrielScope(leaf, {});
        if (!scope) {
          failed.push_back(what + ": " + scope.error().message());
          continue;
        }
        if (*scope && (*scope)->String().find("p-OTHER") != std::string::npos)
          failed.push_back(what + ": scope " + (*scope)->String());
        for (const lib::cli::Flag* f : naming)
          if (f->ValueString() != (f == tested ? "MINE" : "")) failed.push_back(what + ": --" + f->name() + " " + f->ValueString());
        ++named;
      }
    }
    reset();
  });
  home_->Set("ORIEL_SCOPE", std::nullopt);
  runtimeConfig().orielScopeFlag.clear();
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_GT(named, 1000u);
  // The job tool's commands that declare their own scope ids name their scope by name too.
  EXPECT_GT(by_name, 0u);
}

// A scope flag given empty is an empty selection, never "not given": ORIEL_SCOPE is not read. A
// scope path without its id is refused. A list read from its text selects nothing when it holds
// no item or an empty one.
TEST_F(ProgramSelections, EmptyScopesAndListsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string scope;  // ORIEL_SCOPE
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"oriel://p/projects/p-OTHER", {"asset", "delete", "--asset-id", "A1", "--project-id", ""}, Empty("project-id")},
      {"oriel://p/projects/p-OTHER", {"asset", "delete", "--asset-id", "A1", "--space-id", ""}, Empty("space-id")},
      {"oriel://p/projects/p-OTHER", {"asset", "delete", "--asset-id", "A1", "--catalog-id", ""}, Empty("catalog-id")},
      {"oriel://p/projects/p-OTHER", {"asset", "delete", "--asset-id", "A1", "--oriel-scope", ""}, Empty("oriel-scope")},
      {"oriel://p/projects/", {"job", "delete", "--job-id", "j-1"}, "the scope \"oriel://p/projects/\" names no project id"},
      {"oriel://p/spaces", {"job", "delete", "--job-id", "j-1"}, "the scope \"oriel://p/spaces\" names no space id"},
      {"", {"job", "delete", "--job-id", "j-1", "--oriel-scope", "oriel://p/projects/"},
       "the scope \"oriel://p/projects/\" names no project id"},
      {"oriel://p/projects/p-1", {"velder", "flow", "delete", "--flow-id", "[]"}, Empty("flow-id")},
      {"oriel://p/projects/p-1", {"velder", "flow", "delete", "--flow-id", "a,,b"}, Empty("flow-id")},
      {"", {"project", "member", "delete", "--project-id", "P", "--user-names", "[\"\"]"}, Empty("user-names")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    if (c.scope.empty()) {
      home_->Set("ORIEL_SCOPE", std::nullopt);
    } else {
      home_->Set("ORIEL_SCOPE", c.scope);
    }
    platform_->Clear();
    const auto [status, error] = Exec(c.args);
    EXPECT_EQ(status, 1);
    // A list is read in the run step, whose failure report ends the process.
    if (error != "(exit)") EXPECT_EQ(error, c.error);
    for (const auto& r : platform_->Requests()) EXPECT_EQ(r.method, "GET") << r.target;
  }
  home_->Set("ORIEL_SCOPE", std::nullopt);
}

// An empty or blank name names no user, profile, service or context, and nor does a name the file
// does not hold: refused, the file not rewritten.
TEST_F(ProgramSelections, ConfigUnsetOfAnEmptyNameChangesNothing) {
  const std::pair<std::string, std::string> names[] = {
      {"", Empty("name")}, {" ", Empty("name")}, {"\t\n", Empty("name")},
      {"*", "nothing named \"*\" to unset"}, {"nobody", "nothing named \"nobody\" to unset"}};
  for (const char* kind : {"user", "profile", "service", "context"}) {
    for (const auto& [name, refusal] : names) {
      SCOPED_TRACE(std::string(kind) + " " + name);
      struct stat before {};
      ASSERT_EQ(::stat(config_path_.c_str(), &before), 0);
      const auto [status, error] = Exec({"config", kind, "unset", name});
      EXPECT_EQ(status, 1);
      EXPECT_EQ(error, refusal);
      struct stat after {};
      ASSERT_EQ(::stat(config_path_.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
  }
}

}  // namespace
}  // namespace tessel::plugin::commands
