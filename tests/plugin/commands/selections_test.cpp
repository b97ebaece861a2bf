// Flags that name or narrow what a command acts on, given empty, over the whole program in one
// process: every leaf of every group (the generated ones, the hand-written ones and the job
// tool), each of its selecting flags given "", refused with one text before any request against
// a platform that would carry out any write. Then the scope given empty, a scope path without
// its id and the config unset forms, each refused the same way.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/service_properties.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/cli/command.h"
#include "lib/cli/used_value.h"
#include "plugin/commands/example_args.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/pattern/pattern.h"
#include "plugin/commands/program_fixture.h"
#include "plugin/commands/root.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/scope.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands {
namespace {

using fake::Answer;

std::string Empty(std::string_view flag) { return "required flag \"" + std::string(flag) + "\" is given but empty"; }

class ProgramSelections : public test_support::WholeProgram {
 protected:
  void SetUp() override {
    platform_->Clear();
    // Any write the platform is sent succeeds: nothing but the check stands in its way.
    platform_->AddRoute("*", "/*", {Answer::Json(200, "{}")});
  }
};

using test_support::EachLeaf;
using test_support::PathOf;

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

// A command reads each service's properties once: its group's activations, the command's
// service record and every client made for it (the job tool's included) share the reading.
// A user with a password, so each activation's authenticator is made from the properties.
// Each case runs in a process of its own, the first command there, as a command runs.
TEST_F(ProgramSelections, ACommandReadsEachServicesPropertiesOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
  config.Users.front().User.Token = {};
  config.Users.front().User.Username = "u";
  config.Users.front().User.Password.Value = "pw";
  const std::string path = home_->File("password-config");
  ASSERT_TRUE(config.WriteConfiguration(path));
  struct Case {
    std::vector<std::string> args;
    size_t services;
  };
  const Case cases[] = {
      {{"project", "list"}, 1},
      // veljob, velder, project, job, tovrin, environment and space
      {{"veljob", "list-projects"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EXIT(
        {
          std::vector<std::string> args = c.args;
          args.insert(args.end(), {"--oriel-config", path, "--profile", "p"});
          const size_t before = core::ServicePropertyReadings();
          (void)Exec(args);
          std::fprintf(stderr, "\nreadings %zu\n", core::ServicePropertyReadings() - before);
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), fmt::format("\nreadings {}\n", c.services));
  }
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
      {"veljob", "create-volume-dir", "dir-name"},
      {"veljob", "copy-rule", "dest-location"},
      {"orchestration", "flow", "commit", "flow-id"},
      {"notebook", "create", "project"},
      {"notebook", "create", "space"},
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

// A record of any kind whose names and ids are all "v-1", so that a lookup of "v-1" by name or
// by id finds it and a command goes on past it.
std::string FoundEverywhere() {
  const std::string item =
      R"({"metadata":{"asset_id":"v-1","id":"v-1","guid":"v-1","name":"v-1","asset_type":"data_intg_flow",)"
      R"("created_at":"2026-12-01T10:00:00.000Z","modified_at":"2026-12-01T10:00:00.000Z","project_id":"v-1"},)"
      R"("entity":{"name":"v-1","description":"v-1","job":{"asset_ref":"v-1","asset_ref_type":"data_intg_flow"},)"
      R"("job_run":{"state":"Completed","runtime_job_id":"v-1","name":"v-1"}},)"
      R"("name":"v-1","id":"v-1","asset_id":"v-1","state":"Completed")";
  std::string body = item;
  for (const char* list : {"resources", "results", "assets", "items", "data", "entries", "data_flows",
                           "parameter_sets", "table_definitions"})
    body += fmt::format(R"(,"{}":[{}}}])", list, item);
  return body + R"(,"total_count":1,"total_rows":1})";
}

// Whether a request carries the text where it names something: in its path, in a query value
// whose key names an id, or as the name a lookup asks for.
bool Selects(const fake::RecordedRequest& r, const std::string& text) {
  if (r.path.find(text) != std::string::npos) return true;
  for (const auto& [key, value] : r.QueryParams()) {
    std::string k = key;
    std::ranges::transform(k, k.begin(), [](unsigned char c) { return std::tolower(c); });
    if (value.find(text) != std::string::npos && (k.ends_with("id") || k.ends_with("ids") || k == "name")) return true;
  }
  // A catalog lookup by name asks for "<field>.name:<name>".
  return r.method == "POST" && r.path.ends_with("/search") && r.decoded_body.find("name:" + text) != std::string::npos;
}

// Real time, with a budget of waits: past it every timed wait ends at once as not passed, which
// ends a wait that a command would keep up forever (an export waited for without a limit).
class BudgetClock : public veljob::utils::Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 time_point deadline, const std::function<bool()>& pred) override {
    if (deadline == kNever) return cv.wait(lock, stop, pred);
    if (waits_.fetch_add(1) >= kBudget) return pred();
    return cv.wait_until(lock, stop, deadline, pred);
  }
  void Renew() { waits_ = 0; }

 private:
  static constexpr int kBudget = 50;
  std::atomic<int> waits_{0};
};

// The least a leaf takes to run: each required flag, and for the job tool one flag of each
// required set (an id where the set has one), each with "v-1".
std::vector<std::string> LeastArgs(const lib::cli::Command& leaf, const std::vector<std::string>& path) {
  std::vector<std::string> args;
  std::set<std::string> named;
  auto give = [&](const lib::cli::Flag& f) {
    if (!named.insert(f.name()).second) return;
    args.push_back("--" + f.name());
    if (f.kind() != lib::cli::FlagKind::kBool) args.push_back(f.kind() == lib::cli::FlagKind::kInt ? "1" : "v-1");
  };
  if (path.front() == "veljob") {
    for (const veljob::LeafDecl& decl : veljob::Leaves()) {
      if (decl.name != path.back() || decl.exclusive == nullptr) continue;
      for (const veljob::VelFlagSet& set : *decl.exclusive) {
        if (!set.Required || set.Flags.empty()) continue;
        std::string_view pick = set.Flags.front();
        for (std::string_view f : set.Flags)
          if (f.ends_with("id")) {
            pick = f;
            break;
          }
        if (const lib::cli::Flag* f = leaf.Lookup(pick)) give(*f);
      }
    }
  }
  for (const lib::cli::Flag* f : leaf.AllFlags())
    if (f->IsRequired()) give(*f);
  return args;
}

// Every text flag of every leaf that is not marked as selecting, given a text of its own with the
// least else the leaf takes, against a platform where every lookup finds what it asks for: none
// may reach a request's path, an id of its query or a lookup, for a flag whose value names what
// the command acts on selects, and given empty it would name nothing.
TEST_F(ProgramSelections, EveryFlagWhoseValueNamesWhatACommandActsOnSelects) {
  using namespace std::chrono_literals;
  const std::string found = FoundEverywhere();
  auto install = [&] {
    platform_->Clear();
    // A project export waited for without a limit ends where its status says so.
    platform_->AddRoute("GET", "/data_intg/v3/migration/export_flows_status",
                        {Answer::Json(200, R"({"entity":{"status":"completed"}})")});
    platform_->AddRoute("*", "/*", {Answer::Json(200, found)});
  };
  // Every wait short, and a wait whose state never comes ends after a few polls.
  veljob::Settings& settings = veljob::GetSettings();
  const veljob::Settings saved = settings;
  settings.create_backoff = settings.run_poll = settings.log_pause = 1ms;
  settings.create_tries = settings.export_download_tries = settings.export_all_failures = 2;
  settings.pipeline_lookup_tries = settings.event_log_tries = settings.node_log_tries = 2;
  settings.final_log_passes = 1;
  settings.run_appearance = 5ms;
  settings.follow_limit = settings.export_all_limit = 20ms;
  settings.job_run_wait = settings.project_import = settings.zip_import = settings.project_export =
      settings.migration = {1ms, 1ms};
  settings.migration_stall = settings.export_download_pause = settings.export_all_poll = 1ms;
  settings.export_all_download_pause = settings.pipeline_lookup_pause = settings.iteration_pause = 1ms;
  settings.node_retry = settings.event_log_pause = 1ms;
  settings.cleanup_pause = 0ms;
  settings.project_lookup = 200ms;
  settings.follower_wait = 50ms;
  settings.walk_pages = 3;
  settings.fan_out = 2;
  BudgetClock clock_of_waits;
  settings.clock = &clock_of_waits;
  ::tessel::utils::WaitSettings& wait = ::tessel::utils::GetWaitSettings();
  const ::tessel::utils::WaitSettings saved_wait = wait;
  int polls = 0;
  auto clock = std::chrono::steady_clock::now();
  wait.interval = 1ms;
  wait.now = [&] { return clock; };
  wait.sleep = [&](std::chrono::milliseconds d) {
    clock += d + 1h;
    if (++polls > 4) throw utils::ProcessExit{1};
  };
  home_->Set("ORIEL_PROFILE", "p");
  // Files a leaf writes go to a folder of the test's own.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::create_directories(home_->File("work"));
  std::filesystem::current_path(home_->File("work"));
  lib::cli::Command& root = rootCommand();
  // A generated leaf runs as its help example does, which gives what it needs valid values.
  std::map<const lib::cli::Command*, std::vector<std::string>> examples;
  std::map<const lib::cli::Command*, std::string> ids;
  for (const pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes())
    for (const auto& runner : runtime->runners) {
      std::vector<std::string> example = ExampleArgs(runner->decl().example);
      if (!runtime->decl->instance_flag.empty()) example.push_back("--" + std::string(runtime->decl->instance_flag) + "=v-1");
      if (runner->command != nullptr) ids[runner->command] = std::string(runner->decl().id);
      if (runner->command != nullptr) examples[runner->command] = std::move(example);
    }
  std::vector<std::string> unmarked;
  std::vector<std::shared_ptr<sdk::config::Configuration>> read;
  size_t tried = 0, reached = 0;
  EachLeaf(root, [&](const lib::cli::Command& found) {
    auto& leaf = const_cast<lib::cli::Command&>(found);
    const std::vector<std::string> path = PathOf(leaf);
    const auto example = examples.find(&leaf);
    const std::vector<std::string> least = example != examples.end() ? example->second : LeastArgs(leaf, path);
    // By name: a run may take flags out of the command's set (the scope step does).
    std::vector<std::string> names;
    for (const lib::cli::Flag* f : leaf.AllFlags()) {
      if (f->kind() != lib::cli::FlagKind::kText || f->selects()) continue;
      if (root.LocalFlag(f->name()) == f) continue;
      // A flag whose help gives the empty value a meaning ("leave empty for the current
      // version") names nothing by it.
      if (f->usage().find("leave empty") != std::string_view::npos) continue;
      names.push_back(f->name());
    }
    for (const std::string& name : names) {
      const std::string text = fmt::format("zq{}x", tried++);
      // The least else, the flag's own value given there replaced by the text.
      std::vector<std::string> args = path;
      const std::string flag = "--" + name;
      for (size_t i = 0; i < least.size(); ++i) {
        if (least[i].starts_with(flag + "=")) continue;
        if (least[i] == flag) {
          ++i;
          continue;
        }
        args.push_back(least[i]);
      }
      args.insert(args.end(), {flag, text});
      install();
      polls = 0;
      clock_of_waits.Renew();
      (void)Exec(args);
      // A process reads its configuration once, and packages keep pointers into it: each run
      // here reads it again, so every reading is kept.
      read.push_back(runtimeConfig().configuration);
      // The next case sees the flag as never given.
      if (lib::cli::Flag* f = leaf.Lookup(name)) {
        (void)f->Set(f->DefValue());
        f->SetChanged(false);
      }
      bool selects = false;
      for (const auto& r : platform_->Requests()) selects = selects || Selects(r, text);
      reached += !platform_->Requests().empty();
      if (selects) unmarked.push_back(fmt::format("{} --{} ({})", fmt::join(path, " "), name, ids[&leaf]));
    }
  });
  std::filesystem::current_path(cwd);
  home_->Set("ORIEL_PROFILE", std::nullopt);
  wait = saved_wait;
  settings = saved;
  EXPECT_TRUE(unmarked.empty()) << unmarked.size() << " flags name what their command acts on, unmarked:\n"
                                << fmt::format("{}", fmt::join(unmarked, "\n"));
  EXPECT_GT(tried, 1000u);
  EXPECT_GT(reached * 2, tried) << reached << " of " << tried;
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
    if (error != "(exit)") { EXPECT_EQ(error, c.error); }
    for (const auto& r : platform_->Requests()) EXPECT_EQ(r.method, "GET") << r.target;
  }
  home_->Set("ORIEL_SCOPE", std::nullopt);
}

// An empty or blank name, or one the file does not hold, names no user, profile, service or
// context: nothing to remove, which is no error (a clean-up run under `set -e` goes on), and
// the file is not rewritten.
TEST_F(ProgramSelections, ConfigUnsetOfANameNotHeldChangesNothing) {
  for (const char* kind : {"user", "profile", "service", "context"}) {
    for (const std::string name : {"", " ", "\t\n", "*", "nobody"}) {
      SCOPED_TRACE(std::string(kind) + " [" + name + "]");
      struct stat before {};
      ASSERT_EQ(::stat(config_path_.c_str(), &before), 0);
      const auto [status, error] = Exec({"config", kind, "unset", name});
      EXPECT_EQ(status, 0);
      EXPECT_EQ(error, "");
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
