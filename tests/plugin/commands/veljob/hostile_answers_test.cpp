// Every leaf of the job tool, in process, against a local platform whose every answer carries
// terminal controls (an OSC title change ended by BEL, a screen erase, the C1 CSI) in each of its
// texts: good answers in the table and the JSON form (records, and records whose states and lists
// are texts), a run's log behind a catalog search, an error answer and a text answer. What a leaf
// writes on standard output and standard error carries none of them raw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/commands.h"
#include "plugin/commands/veljob/service.h"
#include "plugin/commands/veljob/settings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using nlohmann::json;

// The title change, the erase and the C1 CSI, in one text.
const std::string kHostile = "\x1b]0;PWNED\x07\x1b[2J\xc2\x9b";
constexpr std::string_view kRaw[] = {"\x1b", "\x07", "\xc2\x9b"};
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
  bool json_output;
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
    s.keyed_lock_wait = 50ms;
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
    out_.str("");
    err_.str("");
    in_.clear();
    platform_->Clear();
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    root.AddCommand(BuildLeaf(leaf, *u_));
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
      {"delete-quality-rule", {"--project-id", "v-1", "--name", kHostile}},
      {"delete-quality-definition", {"--project-id", "v-1", "--name", kHostile}},
      {"get-paramset", {"--project-id", "v-1", "--name", kHostile}},
      {"remove-remote-engine", {"--project-id", "v-1", "--name", kHostile}},
  };
  return more;
}

TEST_F(HostileAnswers, NoLeafPutsAnAnswersControlsOnTheTerminal) {
  const Variant variants[] = {
      {"good", Answer::Json(200, GoodBody().dump()), false},
      {"good json", Answer::Json(200, GoodBody().dump()), true},
      {"texts", Answer::Json(200, TextsBody().dump()), false},
      {"texts json", Answer::Json(200, TextsBody().dump()), true},
      {"logs", {}, false,
       [good = GoodBody().dump(), texts = TextsBody().dump()](const fake::RecordedRequest& r) {
         return Answer::Json(200, r.path.ends_with("/logs") ? texts : good);
       }},
      // Reads answered, every change refused: a compilation's or a delete's failure after its
      // lookups.
      {"writes fail", {}, false,
       [good = GoodBody().dump(), error = ErrorBody().dump()](const fake::RecordedRequest& r) {
         return r.method == "GET" ? Answer::Json(200, good) : Answer::Json(400, error);
       }},
      {"error", Answer::Json(400, ErrorBody().dump()), false},
      {"text", Answer::Text(200, kHostile + "\n" + kHostile + "\n"), false},
  };
  std::vector<std::string> faults;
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
        if (v.json_output) {
          args.push_back("--output");
          args.push_back("json");
        }
        const Outcome o = Exec(leaf, args);
        sent = sent || o.requests > 0;
        shown = shown || o.out.find("PWNED") != std::string::npos;
        for (const auto& [stream, text] : {std::pair{"stdout", &o.out}, std::pair{"stderr", &o.err}})
          if (std::string at = RawAt(*text); !at.empty())
            faults.push_back(json(args).dump(-1, ' ', false, json::error_handler_t::replace) + " (" + v.name + ", " +
                             stream + "): " + at);
      }
    asked += sent;
    printed += shown;
  }
  std::string listed;
  for (const std::string& f : faults) listed += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " leaves and answers print raw controls:\n" << listed;
  // The sweep reached the service from nearly every leaf (a few check their flags or files
  // before any request), and about half print the answers' texts on standard output (the
  // others find no record of the names given, or fail on the answers' shapes).
  EXPECT_GT(leaves, 150u);
  EXPECT_GT(asked * 10, leaves * 8) << asked << " of " << leaves << " leaves sent a request";
  EXPECT_GT(printed * 2, leaves) << printed << " of " << leaves << " leaves printed an answer's text";
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
