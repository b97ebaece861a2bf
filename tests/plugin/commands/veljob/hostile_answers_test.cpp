// Every leaf of the program, in process, against a local platform whose every answer carries
// every kind of control in each of its texts (an OSC title change ended by BEL, a screen erase,
// the C1 CSI, a backspace, a carriage return, NUL, a bidirectional override and a byte that is no
// UTF-8): good answers in the table, JSON and YAML forms (records, and records whose states and
// lists are texts), a run's log behind a catalog search, an error answer and a text answer. What a
// leaf writes on standard output and standard error carries none of them raw. The job tool's
// leaves are walked by their declarations, the other groups' leaves through their built trees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/example_args.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/pattern/pattern.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using nlohmann::json;

// Every kind of control in one text. The byte that is no UTF-8 stands in as a marker while the
// answers are made as JSON, and is put in place on the wire (Wire).
constexpr std::string_view kBadByteMarker = "BADBYTE";
const std::string kHostile = std::string("\x1b]0;PWNED\x07\x1b[2J\xc2\x9b\x08\r") + '\0' + "\xe2\x80\xae" +
                             std::string(kBadByteMarker) + "z";
const std::string_view kRaw[] = {"\x1b", "\x07", "\xc2\x9b", "\x08", "\r", std::string_view("\0", 1), "\xe2\x80\xae",
                                 "\xff"};

// An answer's text with the marker replaced by the byte that is no UTF-8.
std::string Wire(std::string text) {
  for (size_t at = 0; (at = text.find(kBadByteMarker, at)) != std::string::npos;) text.replace(at, kBadByteMarker.size(), "\xff");
  return text;
}
const std::string kDate = "2026-12-01T10:00:00.000Z";

// One listed or read record of any kind: its names, ids, states and messages hostile; dates and
// kinds valid so that the record decodes and the command goes on to print it.
json Item() {
  const std::string& h = kHostile;
  json metadata = {{"asset_id", h},      {"id", h},           {"guid", h},          {"name", h},
                   {"asset_type", "data_intg_flow"},          {"href", h},          {"description", h},
                   {"created_at", kDate}, {"modified_at", kDate}, {"owner_id", h}, {"project_id", h},
                   {"resource_key", h},  {"tags", {h}},       {"usage", {{"last_updated_at", kDate}}}};
  json parameter_set = {{"name", h},
                        {"description", h},
                        {"parameters", {{{"name", h}, {"type", "string"}, {"value", h}, {"prompt", h}}}},
                        {"value_sets", {{{"name", h}, {"values", {{{"name", h}, {"value", h}}}}}}}};
  json entity = {{"name", h},
                 {"description", h},
                 {"state", h},
                 {"import_error", h},
                 {"status", {{"state", h}, {"message", h}}},
                 {"job", {{"asset_ref", h}, {"asset_ref_type", "data_intg_flow"}, {"configuration", {{"env_id", h}}}}},
                 {"job_run", {{"state", "Completed"}, {"runtime_job_id", h}, {"name", h}}},
                 {"parameter_set", parameter_set}};
  return {{"metadata", metadata}, {"entity", entity}, {"name", h},    {"id", h},      {"asset_id", h},
          {"asset_type", h},      {"description", h}, {"message", h}, {"state", h},   {"type", h},
          {"href", h},            {"error", h},       {"user", h},    {"eventDetail", h}};
}

json GoodBody() {
  json body = Item();
  for (const char* list : {"resources", "results", "assets", "items", "data", "entries", "engines", "rules"})
    body[list] = json::array({Item()});
  body["total_count"] = 1;
  body["total_rows"] = 1;
  return body;
}

// The same record where other kinds hold texts: states and statuses as texts, and lists of
// texts (a run's log: each a JSON text of its events).
json TextsBody() {
  const std::string& h = kHostile;
  json body = GoodBody();
  json events = json::array({{{"eventID", "1"}, {"eventType", h}, {"msgID", h}, {"occurredAt", 0},
                              {"eventDetail", h + "\n" + h}, {"user", h}}});
  body["status"] = h;
  body["entity"]["status"] = h;
  body["results"] = json::array({events.dump()});
  body["resources"][0]["entity"]["status"] = h;
  return body;
}

json ErrorBody() {
  return {{"trace", kHostile},
          {"message", kHostile},
          {"errors", {{{"code", kHostile}, {"message", kHostile}, {"more_info", kHostile}}}}};
}

struct Variant {
  const char* name;
  Answer answer;
  const char* output;  // the output format; null: the table
  // Set: the answer by path instead (a run's log found through a catalog search).
  fake::Handler by_path;
};

class HostileAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *u_, *u_);
    spacev2::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
    tovrinv2::InitServiceOrDie(config, *u_);
    environmentv2::InitServiceOrDie(config, *u_, *u_);
    velderv3::InitServiceOrDie(config, *u_, *u_);
    InitServiceOrDie(config, *u_);
    u_->StartClientFactory(std::make_shared<sdk::config::Configuration>(config));
    // Every wait and limit short: the answers never reach the states a wait ends on.
    Settings& s = GetSettings();
    s.create_backoff = 1ms;
    s.create_tries = 2;
    s.run_poll = 1ms;
    s.log_pause = 1ms;
    s.final_log_passes = 1;
    s.run_appearance = 5ms;
    s.follow_limit = 20ms;
    s.job_run_wait = {1ms, 1ms};
    s.project_import = {1ms, 1ms};
    s.zip_import = {1ms, 1ms};
    s.project_export = {1ms, 1ms};
    s.migration = {1ms, 1ms};
    s.migration_stall = 1ms;
    s.export_download_tries = 2;
    s.export_download_pause = 1ms;
    s.export_all_poll = 1ms;
    s.export_all_limit = 20ms;
    s.export_all_failures = 2;
    s.export_all_download_pause = 1ms;
    s.walk_pages = 3;
    s.project_lookup = 200ms;
    s.pipeline_lookup_tries = 2;
    s.pipeline_lookup_pause = 1ms;
    s.follower_wait = 50ms;
    s.iteration_pause = 1ms;
    s.node_retry = 1ms;
    s.event_log_tries = 2;
    s.event_log_pause = 1ms;
    s.node_log_tries = 2;
    s.cleanup_pause = 0ms;
    s.fan_out = 2;
    // Files a leaf writes go to a folder of the case's own.
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::create_directories(home_->path() + "/work");
    std::filesystem::current_path(home_->path() + "/work");
  }
  static void TearDownTestSuite() {
    std::filesystem::current_path(previous_dir_);
    lib::props::Clear();
    delete u_;
    delete platform_;
    delete home_;
  }

  // The arguments a leaf takes at least: one flag of each required set (an id where the set has
  // one, so that the leaf reads by id rather than failing a lookup by name) and each required
  // flag, each with a plain value.
  static std::vector<std::string> ArgsOf(const LeafDecl& leaf) {
    std::vector<std::string> args = {std::string(leaf.name)};
    auto has = [&](std::string_view name) {
      for (const FlagDecl& f : leaf.flags)
        if (f.name == name) return &f;
      return static_cast<const FlagDecl*>(nullptr);
    };
    auto give = [&](const FlagDecl& f) {
      args.push_back("--" + std::string(f.name));
      if (f.kind == FlagKind::kBool) return;
      args.push_back(f.kind == FlagKind::kInt ? "1" : "v-1");
    };
    std::vector<std::string_view> given;
    if (leaf.exclusive != nullptr)
      for (const VelFlagSet& set : *leaf.exclusive) {
        if (!set.Required || set.Flags.empty()) continue;
        std::string_view pick = set.Flags.front();
        for (std::string_view f : set.Flags)
          if (f.ends_with("id")) {
            pick = f;
            break;
          }
        if (const FlagDecl* f = has(pick)) {
          give(*f);
          given.push_back(pick);
        }
      }
    for (const FlagDecl& f : leaf.flags)
      if (f.required && std::ranges::find(given, f.name) == given.end()) give(f);
    return args;
  }

  struct Outcome {
    std::string out, err;
    size_t requests = 0;
  };
  static Outcome Exec(const LeafDecl& leaf, std::vector<std::string> args) {
    lib::cli::Command root("veljob");
    root.AddCommand(BuildLeaf(leaf, *u_));
    return ExecIn(root, std::move(args), "table");
  }
  // Runs the command line under the root in the output format.
  static Outcome ExecIn(lib::cli::Command& root, std::vector<std::string> args, const std::string& format) {
    out_.str("");
    err_.str("");
    in_.clear();
    platform_->Clear();
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    u_->SetOutputFormat(format);
    Outcome o;
    std::fflush(stdout);
    std::fflush(stderr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      (void)root.Execute(lib::cli::Args(args.begin(), args.end()));
    } catch (const ::tessel::utils::ProcessExit&) {
    }
    std::fflush(stdout);
    std::fflush(stderr);
    o.out = ::testing::internal::GetCapturedStdout() + out_.str();
    o.err = ::testing::internal::GetCapturedStderr() + err_.str();
    o.requests = platform_->Requests().size();
    u_->SetOutputFormat("table");
    return o;
  }

  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
  inline static std::filesystem::path previous_dir_;
};

// Where the first raw control sits in a text, with a little of what is around it.
std::string RawAt(std::string_view text) {
  for (std::string_view raw : kRaw)
    if (size_t at = text.find(raw); at != std::string_view::npos) {
      const size_t from = at < 40 ? 0 : at - 40;
      return json(std::string(text.substr(from, 100))).dump(-1, ' ', false, json::error_handler_t::replace);
    }
  return {};
}

// Runs past the least arguments, to the paths that print most: a status read, a compilation by
// id (its pool lines), the usage trees, and lookups by a name the answers hold.
struct MoreArgs {
  std::string_view leaf;
  std::vector<std::string> args;
};
const std::vector<MoreArgs>& More() {
  static const std::vector<MoreArgs> more = {
      {"migrate", {"--project-id", "v-1", "--status", "v-1"}},
      {"migrate", {"--project-id", "v-1", "--status", "v-1", "--format", "csv"}},
      {"compile", {"--project-id", "v-1", "--id", "v-1"}},
      {"compile", {"--project-id", "v-1", "--id", "v-1", "--osh"}},
      {"list-usage", {"--project-id", "v-1", "--id", "v-1", "--deep"}},
      {"list-usage", {"--project-id", "v-1", "--id", "v-1", "--usedby"}},
      {"delete-quality-rule", {"--project-id", "v-1", "--name", Wire(kHostile)}},
      {"delete-quality-definition", {"--project-id", "v-1", "--name", Wire(kHostile)}},
      {"get-paramset", {"--project-id", "v-1", "--name", Wire(kHostile)}},
      {"remove-remote-engine", {"--project-id", "v-1", "--name", Wire(kHostile)}},
  };
  return more;
}

// The answers of the sweep: good ones in every output format, then what fails and the text answer.
std::vector<Variant> Variants() {
  const std::string good = Wire(GoodBody().dump()), texts = Wire(TextsBody().dump()), error = Wire(ErrorBody().dump());
  std::vector<Variant> variants;
  for (const char* format : {static_cast<const char*>(nullptr), "json", "yaml"}) {
    variants.push_back({"good", Answer::Json(200, good), format});
    variants.push_back({"texts", Answer::Json(200, texts), format});
  }
  variants.push_back({"logs", {}, nullptr, [good, texts](const fake::RecordedRequest& r) {
                        return Answer::Json(200, r.path.ends_with("/logs") ? texts : good);
                      }});
  // Reads answered, every change refused: a compilation's or a delete's failure after its
  // lookups.
  variants.push_back({"writes fail", {}, nullptr, [good, error](const fake::RecordedRequest& r) {
                        return r.method == "GET" ? Answer::Json(200, good) : Answer::Json(400, error);
                      }});
  variants.push_back({"error", Answer::Json(400, error), nullptr});
  variants.push_back({"text", Answer::Text(200, Wire(kHostile + "\n" + kHostile + "\n")), nullptr});
  return variants;
}

std::string Fault(const std::vector<std::string>& args, const Variant& v, const char* stream, const std::string& at) {
  return json(args).dump(-1, ' ', false, json::error_handler_t::replace) + " (" + v.name + ", " +
         (v.output ? v.output : "table") + ", " + stream + "): " + at;
}

// A result written as the service sent it: the lines of a job run's log are the job's own output,
// a byte stream whose colours are the user's. Its messages (standard error) are still swept.
bool AsSent(const pattern::Runner& runner) { return runner.decl().id == "job-run-logs"; }

TEST_F(HostileAnswers, NoLeafPutsAnAnswersControlsOnTheTerminal) {
  const std::vector<Variant> variants = Variants();
  std::vector<std::string> faults, silent;
  size_t leaves = 0, asked = 0, printed = 0;
  for (const LeafDecl& leaf : Leaves()) {
    if (leaf.pending || leaf.runner.run == nullptr) continue;
    ++leaves;
    bool sent = false, shown = false;
    std::vector<std::vector<std::string>> runs = {ArgsOf(leaf)};
    for (const MoreArgs& m : More())
      if (m.leaf == leaf.name) {
        runs.push_back({std::string(leaf.name)});
        runs.back().insert(runs.back().end(), m.args.begin(), m.args.end());
      }
    for (const auto& run : runs)
      for (const Variant& v : variants) {
        if (v.by_path)
          platform_->AddHandler("*", "/*", v.by_path);
        else
          platform_->AddRoute("*", "/*", {v.answer});
        std::vector<std::string> args = run;
        if (v.output) {
          args.push_back("--output");
          args.push_back(v.output);
        }
        const Outcome o = Exec(leaf, args);
        sent = sent || o.requests > 0;
        shown = shown || o.out.find("PWNED") != std::string::npos;
        for (const auto& [stream, text] : {std::pair{"stdout", &o.out}, std::pair{"stderr", &o.err}})
          if (std::string at = RawAt(*text); !at.empty())
            faults.push_back(Fault(args, v, stream, at));
      }
    asked += sent;
    printed += shown;
    if (!shown) silent.push_back(std::string(leaf.name));
  }
  std::string listed;
  for (const std::string& f : faults) listed += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " leaves and answers print raw controls:\n" << listed;
  // The sweep reached the service from nearly every leaf (a few check their flags or files
  // before any request), and about half print the answers' texts on standard output (the
  // others find no record of the names given, or fail on the answers' shapes).
  EXPECT_GT(leaves, 150u);
  EXPECT_GT(asked * 10, leaves * 8) << asked << " of " << leaves << " leaves sent a request";
  EXPECT_GT(printed * 2, leaves) << printed << " of " << leaves << " leaves printed an answer's text; not: "
                                 << json(silent).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The files a generated leaf's example names, made where they point: an empty object, which
// the leaves that read JSON take.
void MakeExampleFiles(const pattern::CommandDecl& decl, const std::vector<std::string>& args) {
  for (const pattern::FlagDecl& f : decl.flags) {
    if (f.type != pattern::FlagType::kFile) continue;
    for (const std::string& a : args) {
      const std::string prefix = "--" + std::string(f.name) + "=";
      if (!a.starts_with(prefix)) continue;
      const std::filesystem::path p(a.substr(prefix.size()));
      if (p.is_absolute()) continue;
      if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << "{}\n";
    }
  }
}

// The words below a group's root down to the command.
std::vector<std::string> PathOf(const lib::cli::Command& command) {
  std::vector<std::string> words;
  for (const lib::cli::Command* c = &command; c != nullptr && c->HasParent(); c = c->parent()) words.insert(words.begin(), c->name());
  return words;
}

// Each required flag of the command with a plain value.
std::vector<std::string> RequiredArgs(const lib::cli::Command& command) {
  std::vector<std::string> args;
  for (const lib::cli::Flag* f : command.AllFlags()) {
    if (!f->IsRequired()) continue;
    args.push_back("--" + f->name());
    if (f->kind() != lib::cli::FlagKind::kBool) args.push_back("v-1");
  }
  return args;
}

// Every other leaf of the program: each generated command of every group with its help example
// (which reaches the wire), the hand-written ones of those groups too (the run, wait and content
// commands that replace a generated run), run from its group's root.
TEST_F(HostileAnswers, NoGeneratedLeafPutsAnAnswersControlsOnTheTerminal) {
  // Trees other tests of the process built may be gone: only the runners built here are run.
  std::map<const pattern::ServiceRuntime*, size_t> older;
  for (const pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes()) older[runtime] = runtime->runners.size();
  std::vector<std::unique_ptr<lib::cli::Command>> trees;
  for (const commands::GroupSpec& spec : commands::ServiceGroups())
    if (spec.kind == commands::GroupKind::kService && spec.make != nullptr && spec.name != "veljob")
      trees.push_back(spec.make(spec, *u_));
  // Each service at the platform, without credentials.
  std::vector<std::string> props;
  for (const pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes()) {
    std::string name(runtime->decl->service_name);
    for (char& c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* key : {"_URL", "_AUTH_TYPE"}) props.push_back(name + key);
    lib::props::Set(name + "_URL", platform_->http_url());
    lib::props::Set(name + "_AUTH_TYPE", "noauth");
  }
  // A wait whose state never comes ends after a few polls.
  ::tessel::utils::WaitSettings& wait = ::tessel::utils::GetWaitSettings();
  const ::tessel::utils::WaitSettings saved_wait = wait;
  int polls = 0;
  auto clock = std::chrono::steady_clock::now();
  wait.interval = 1ms;
  wait.now = [&] { return clock; };
  wait.sleep = [&](std::chrono::milliseconds d) {
    clock += d + 1h;
    if (++polls > 4) throw ProcessExit{1};
  };
  const std::vector<Variant> variants = Variants();
  std::vector<std::string> faults, unsent, silent;
  size_t leaves = 0, asked = 0, printed = 0;
  for (pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes()) {
    const size_t first = older.contains(runtime) ? older[runtime] : 0;
    for (size_t i = first; i < runtime->runners.size(); ++i) {
      pattern::Runner& runner = *runtime->runners[i];
      if (runner.command == nullptr) continue;
      ++leaves;
      bool sent = false, shown = false;
      std::string why;
      // The example's flags, else (a hand-written run without one) the required flags; a
      // client addressed per instance gets its instance.
      std::vector<std::string> example = commands::ExampleArgs(runner.decl().example);
      if (example.empty()) example = RequiredArgs(*runner.command);
      if (!runtime->decl->instance_flag.empty()) example.push_back("--" + std::string(runtime->decl->instance_flag) + "=v-1");
      for (const Variant& v : variants) {
        if (v.by_path)
          platform_->AddHandler("*", "/*", v.by_path);
        else
          platform_->AddRoute("*", "/*", {v.answer});
        std::vector<std::string> words = PathOf(*runner.command);
        lib::cli::Command& root = runner.command->Root();
        std::vector<std::string> args = words;
        args.insert(args.end(), example.begin(), example.end());
        MakeExampleFiles(runner.decl(), example);
        polls = 0;
        const Outcome o = ExecIn(root, args, v.output ? v.output : "table");
        if (why.empty()) why = o.err + o.out;
        sent = sent || o.requests > 0;
        shown = shown || o.out.find("PWNED") != std::string::npos;
        for (const auto& [stream, text] : {std::pair{"stdout", &o.out}, std::pair{"stderr", &o.err}})
          if (std::string at = RawAt(*text); !at.empty() && !(stream == std::string_view("stdout") && AsSent(runner)))
            faults.push_back(Fault(words, v, stream, at));
      }
      asked += sent;
      printed += shown;
      if (!sent) unsent.push_back(std::string(runner.decl().id) + ": " + why.substr(0, 200));
      if (!shown) silent.push_back(std::string(runner.decl().id));
    }
  }
  // The hand-written leaves of those groups (the pipeline tools, find, the user and backup
  // commands): each required flag given a plain value.
  std::set<const lib::cli::Command*> generated;
  for (const pattern::ServiceRuntime* runtime : pattern::BuiltRuntimes())
    for (const auto& runner : runtime->runners) generated.insert(runner->command);
  std::vector<lib::cli::Command*> others;
  std::function<void(lib::cli::Command&)> walk = [&](lib::cli::Command& c) {
    if (c.children().empty() && c.Runnable() && !generated.contains(&c)) others.push_back(&c);
    for (const auto& child : c.children()) walk(*child);
  };
  for (const auto& tree : trees) walk(*tree);
  for (lib::cli::Command* leaf : others) {
    ++leaves;
    bool sent = false, shown = false;
    const std::vector<std::string> words = PathOf(*leaf);
    std::vector<std::string> args = words;
    for (std::string& a : RequiredArgs(*leaf)) args.push_back(std::move(a));
    for (const Variant& v : variants) {
      if (v.by_path)
        platform_->AddHandler("*", "/*", v.by_path);
      else
        platform_->AddRoute("*", "/*", {v.answer});
      polls = 0;
      const Outcome o = ExecIn(leaf->Root(), args, v.output ? v.output : "table");
      sent = sent || o.requests > 0;
      shown = shown || o.out.find("PWNED") != std::string::npos;
      for (const auto& [stream, text] : {std::pair{"stdout", &o.out}, std::pair{"stderr", &o.err}})
        if (std::string at = RawAt(*text); !at.empty()) faults.push_back(Fault(words, v, stream, at));
    }
    asked += sent;
    printed += shown;
    if (!sent) unsent.push_back(leaf->CommandPath());
    if (!shown) silent.push_back(leaf->CommandPath());
  }
  wait = saved_wait;
  for (const std::string& p : props) lib::props::Unset(p);
  std::string listed;
  for (const std::string& f : faults) listed += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " leaves and answers print raw controls:\n" << listed;
  // The walk reached the generated groups (about 380 commands), nearly all of them the service,
  // and most print the answers' texts.
  EXPECT_GT(leaves, 350u);
  EXPECT_GT(asked * 10, leaves * 9) << asked << " of " << leaves << " leaves sent a request; not: " << json(unsent).dump(-1, ' ', false, json::error_handler_t::replace);
  EXPECT_GT(printed * 2, leaves) << printed << " of " << leaves << " leaves printed an answer's text; not: "
                                 << json(silent).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
