// The commands that read a record, change it and write it back, in process: only a 200 that
// holds the object and names the id asked counts as the read, any other answer ends the
// command with nothing written; a value set changed by position is guarded by a test of its
// name, so an entry moved since the read is refused by the service instead of another changed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/design_assets.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "lib/cli/command.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/every_service_fixture.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using nlohmann::json;

class WriteBacks : public InProcessEveryService {
 protected:
  static void SetUpTestSuite() {
    StartEveryService();
    GetSettings().cleanup_pause = 0ms;
  }
  void SetUp() override {
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Alpha");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.AddProject("p-1", "Alpha");
    listing_.Install(*platform_);
  }

  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // The leaf on a tree of its own, as the program builds it.
  static Outcome Exec(const std::vector<std::string>& line) {
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const LeafDecl& leaf : Leaves())
      if (leaf.name == line[0]) root.AddCommand(BuildLeaf(leaf, *u_));
    out_.str("");
    err_.str("");
    Outcome o;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    try {
      auto r = root.Execute(lib::cli::Args(line.begin(), line.end()));
      if (!r.status) {
        o.status = 1;
        o.err = r.status.error().message();
      }
    } catch (const ::tessel::utils::ProcessExit& e) {
      o.status = e.code;
    }
    o.out = ::testing::internal::GetCapturedStdout();
    o.err += err_.str();
    return o;
  }

  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
};

const std::string kParamset =
    R"({"metadata":{"asset_id":"ps-1","name":"rates"},"entity":{"parameter_set":{"name":"rates",)"
    R"("parameters":[{"name":"a","type":"string","value":"v"}],"value_sets":[{"name":"low","values":[{"name":"a","value":"w"}]}]}}})";
const std::string kJob =
    R"({"metadata":{"asset_id":"j-1","name":"J"},"entity":{"job":{"asset_ref_type":"data_intg_flow","asset_ref":"f-gone",)"
    R"("configuration":{"env_id":"e-1","version":"v","env_variables":["A=0"]}}}})";
const std::string kSettings =
    R"({"metadata":{"asset_id":"set-1","project_id":"p-1"},"entity":{"project":{"runPriorityQueue":"Low",)"
    R"("runEnvironmentIds":["e-1"],"runArtifactRetention":{"enabled":true,"retentionData":{"amount":3,"unit":"runs"}},)"
    R"("runQueueWeights":{"Low":1}},"notes":"kept"}})";
const std::string kEnvironment =
    R"({"metadata":{"asset_id":"e-1","name":"Alpha"},"entity":{"environment":{"display_name":"A","environment_variables":{"A":"1"}}}})";

// `record` with every `from` replaced by `to`.
std::string Replaced(std::string record, std::string_view from, std::string_view to) {
  for (size_t at = record.find(from); at != std::string::npos; at = record.find(from, at + to.size()))
    record.replace(at, from.size(), to);
  return record;
}

TEST_F(WriteBacks, OnlyTheCheckedReadIsWrittenBack) {
  struct Command {
    std::vector<std::string> args;
    std::string read;       // the path of the read
    std::string record;     // a sound answer to it
    std::string bare;       // a 200 without the object the write needs
    std::string id;         // the id asked
    std::string what;       // the record's kind in the error
    std::string write;      // "METHOD path" of the write
    std::string key = "asset_id";  // the member of the metadata that names the record
  };
  const std::string paramset_read = "/v2/parameter_sets/ps-1";
  const std::string paramset_bare = R"({"metadata":{"asset_id":"ps-1"},"entity":{}})";
  const Command commands[] = {
      {{"update-paramset", "--id", "ps-1", "--param", "string:a:x"}, paramset_read, kParamset, paramset_bare, "ps-1",
       "parameter set", "PATCH /v2/parameter_sets/ps-1"},
      {{"delete-paramset-valueset", "--paramset-id", "ps-1", "--name", "low"}, paramset_read, kParamset, paramset_bare,
       "ps-1", "parameter set", "PATCH /v2/parameter_sets/ps-1"},
      {{"update-paramset-valueset", "--paramset-id", "ps-1", "--name", "low", "--value", "a=y"}, paramset_read, kParamset,
       paramset_bare, "ps-1", "parameter set", "PATCH /v2/parameter_sets/ps-1"},
      {{"create-paramset-valueset", "--paramset-id", "ps-1", "--name", "high", "--value", "a=z"}, paramset_read,
       kParamset, paramset_bare, "ps-1", "parameter set", "PATCH /v2/parameter_sets/ps-1"},
      {{"update-job", "--job-id", "j-1", "--env", "B=2"}, "/v2/jobs/j-1", kJob,
       R"({"metadata":{"asset_id":"j-1"},"entity":{"job":{"asset_ref":"f-gone"}}})", "j-1", "job", "PATCH /v2/jobs/j-1"},
      {{"update-env-vars", "--id", "e-1", "-e", "B=2"}, "/v2/environments/e-1", kEnvironment,
       R"({"metadata":{"asset_id":"e-1"},"entity":{}})", "e-1", "environment", "PATCH /v2/environments/e-1"},
      {{"delete-env-vars", "--id", "e-1", "-e", "A"}, "/v2/environments/e-1", kEnvironment,
       R"({"metadata":{"asset_id":"e-1"},"entity":{}})", "e-1", "environment", "PATCH /v2/environments/e-1"},
      {{"cleanup-jobs"}, "/v2/assets/j-1", kJob, R"({"metadata":{"asset_id":"j-1"},"entity":{}})", "j-1", "job",
       "DELETE /v2/jobs/j-1"},
      // The settings are asked for by scope: they must not name another as theirs.
      {{"update-vel-settings", "--priority", "High"}, "/data_intg/v3/assets/velder_settings", kSettings,
       R"({"metadata":{"asset_id":"set-1","project_id":"p-1"},"entity":{}})", "p-1", "the settings of project",
       "PUT /data_intg/v3/assets/velder_settings/set-1", "project_id"},
      {{"create-message-handler", "--name", "H", "--default"}, "/data_intg/v3/assets/velder_settings", kSettings,
       R"({"metadata":{"asset_id":"set-1","project_id":"p-1"},"entity":{}})", "p-1", "the settings of project",
       "PUT /data_intg/v3/assets/velder_settings/set-1", "project_id"},
  };
  struct Read {
    std::string name;
    int status;
    std::string body;  // "record", "bare", "other" stand for the command's own
    std::string error;  // after "the read of <what> <id> answered"
  };
  const Read reads[] = {
      {"sound", 200, "record", ""},
      {"no object", 200, "bare", " 200 without "},
      {"203", 203, "record", " 203"},
      {"204", 204, "", " 204"},
      {"another id", 200, "other", " with "},
      {"500", 500, R"({"errors":[{"message":"read broke"}]})", " 500: "},
  };
  for (const Command& c : commands)
    for (const Read& r : reads) {
      SCOPED_TRACE(c.args[0] + ", " + r.name);
      SetUp();
      const std::string body = r.body == "record" ? c.record
                               : r.body == "bare" ? c.bare
                               : r.body == "other"
                                   ? Replaced(c.record, "\"" + c.key + "\":\"" + c.id + "\"", "\"" + c.key + "\":\"" + c.id + "x\"")
                                   : r.body;
      platform_->AddRoute("GET", c.read, {r.status == 204 ? Answer::Text(204, "") : Answer::Json(r.status, body)});
      // cleanup-jobs: j-1 is found by the search and its flow is gone.
      platform_->AddRoute("POST", "/v2/asset_types/job/search",
                          {Answer::Json(200, R"({"total_rows":1,"results":[{"metadata":{"asset_id":"j-1","name":"J"}}]})")});
      platform_->AddRoute("GET", "/v2/assets/f-gone", {Answer::Json(404, R"({"errors":[{"message":"gone"}]})")});
      platform_->AddRoute("PATCH", "/v2/parameter_sets/ps-1", {Answer::Json(200, kParamset)});
      platform_->AddRoute("PATCH", "/v2/jobs/j-1", {Answer::Json(200, kJob)});
      platform_->AddRoute("PATCH", "/v2/environments/e-1", {Answer::Json(200, kEnvironment)});
      platform_->AddRoute("DELETE", "/v2/jobs/j-1", {Answer::Text(204, "")});
      platform_->AddRoute("PUT", "/data_intg/v3/assets/velder_settings/set-1", {Answer::Json(200, "{}")});
      platform_->AddRoute("POST", "/data_intg/v3/assets", {Answer::Json(201, R"({"metadata":{"asset_id":"mh-1"}})")});
      std::vector<std::string> line = c.args;
      line.insert(line.begin() + 1, {"--project-id", "p-1"});
      const Outcome o = Exec(line);
      size_t writes = 0;
      for (const auto& q : platform_->Requests())
        if (q.method + " " + q.path == c.write) ++writes;
      if (r.error.empty()) {
        EXPECT_EQ(o.status, 0) << o.err << o.out;
        EXPECT_EQ(writes, 1u);
        continue;
      }
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(writes, 0u);
      const std::string error = "the read of " + c.what + " " + c.id + " answered" + r.error;
      EXPECT_NE((o.err + o.out).find(error), std::string::npos) << o.err << o.out;
    }
}

// A value set is changed at the position the read showed only while that entry still has the
// name read: the store's list moved (an entry before it removed) and the service refuses the
// change; nothing of the list is lost.
TEST_F(WriteBacks, AValueSetMovedSinceTheReadIsNotChanged) {
  // An id of its own: the platform keeps the routes of other tests.
  fake::DesignAssetsStore store;
  store.Install(*platform_);
  const json stored = json::parse(R"([{"name":"mid","values":[]},{"name":"high","values":[]}])");
  store.AddParamset({.scope = "project_id=p-1",
                     .id = "ps-9",
                     .name = "rates",
                     .body = json::parse(R"([{"name":"a","type":"string"}])"),
                     .value_sets = stored});
  // The read still shows "low" first.
  json read = json::parse(R"({"metadata":{"asset_id":"ps-9","name":"rates"},"entity":{"parameter_set":{"name":"rates",
      "parameters":[{"name":"a","type":"string"}],
      "value_sets":[{"name":"low","values":[]},{"name":"mid","values":[]},{"name":"high","values":[]}]}}})");
  platform_->AddRoute("GET", "/v2/parameter_sets/ps-9", {Answer::Json(200, read.dump())});
  struct Case {
    std::vector<std::string> args;
    json patch;
  };
  const Case cases[] = {
      {{"delete-paramset-valueset", "--project-id", "p-1", "--paramset-id", "ps-9", "--name", "mid"},
       json::parse(R"([{"op":"test","path":"/entity/parameter_set/value_sets/1/name","value":"mid"},
                       {"op":"remove","path":"/entity/parameter_set/value_sets/1","value":{"name":"mid","values":[]}}])")},
      {{"update-paramset-valueset", "--project-id", "p-1", "--paramset-id", "ps-9", "--name", "mid", "--value", "a=y"},
       json::parse(R"([{"op":"test","path":"/entity/parameter_set/value_sets/1/name","value":"mid"},
                       {"op":"replace","path":"/entity/parameter_set/value_sets/1",
                        "value":{"name":"mid","values":[{"name":"a","value":"y"}]}}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome o = Exec(c.args);
    EXPECT_EQ(o.status, 1) << o.out;
    std::vector<json> sent;
    for (const auto& q : platform_->Requests())
      if (q.method == "PATCH") sent.push_back(json::parse(q.body));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.patch);
    ASSERT_EQ(store.Paramsets().size(), 1u);
    EXPECT_EQ(store.Paramsets()[0]["entity"]["parameter_set"]["value_sets"], stored);
    platform_->Clear();
  }
}

// A write-back writes the read's own members with the change applied, and a whole object or list
// it replaces goes with a test of it as read: what the record does not model stays, and a change
// made since the read makes the service refuse rather than lose it.
TEST_F(WriteBacks, WhatTheCommandDidNotChangeIsWrittenAsRead) {
  const std::string paramset_read = R"({"metadata":{"asset_id":"ps-1","name":"rates"},"entity":{"parameter_set":)"
                                    R"({"name":"rates","owner_note":"kept","parameters":[{"name":"a","type":"string",)"
                                    R"("value":"v"},{"name":"b","type":"string","value":"w","hint":"kept"}],)"
                                    R"("value_sets":[{"name":"low","values":[],"tag":"kept"}]}}})";
  const json object = json::parse(paramset_read)["entity"]["parameter_set"];
  json changed = object;
  changed["parameters"][0]["value"] = "x";
  const std::string empty_sets = R"({"metadata":{"asset_id":"ps-1","name":"rates"},"entity":{"parameter_set":)"
                                 R"({"name":"rates","parameters":[],"value_sets":[]}}})";
  const std::string no_sets =
      R"({"metadata":{"asset_id":"ps-1","name":"rates"},"entity":{"parameter_set":{"name":"rates","parameters":[]}}})";
  const json added = json::parse(R"([{"name":"high","values":[]}])");
  json settings = json::parse(kSettings)["entity"];
  json handled = settings;
  settings["project"]["runPriorityQueue"] = "High";
  handled["project"]["runMessageHandlerId"] = "mh-1";
  struct Case {
    std::vector<std::string> args;
    std::string read_path, read, write;  // the write: "METHOD path"
    json body;
  } cases[] = {
      {{"update-paramset", "--id", "ps-1", "--param", "string:a:x"}, "/v2/parameter_sets/ps-1", paramset_read,
       "PATCH /v2/parameter_sets/ps-1",
       json::array({{{"op", "test"}, {"path", "/entity/parameter_set"}, {"value", object}},
                    {{"op", "replace"}, {"path", "/entity/parameter_set"}, {"value", changed}}})},
      {{"create-paramset-valueset", "--paramset-id", "ps-1", "--name", "high"}, "/v2/parameter_sets/ps-1", empty_sets,
       "PATCH /v2/parameter_sets/ps-1",
       json::array({{{"op", "test"}, {"path", "/entity/parameter_set/value_sets"}, {"value", json::array()}},
                    {{"op", "replace"}, {"path", "/entity/parameter_set/value_sets"}, {"value", added}}})},
      {{"create-paramset-valueset", "--paramset-id", "ps-1", "--name", "high"}, "/v2/parameter_sets/ps-1", no_sets,
       "PATCH /v2/parameter_sets/ps-1",
       json::array({{{"op", "test"}, {"path", "/entity/parameter_set"},
                     {"value", json::parse(no_sets)["entity"]["parameter_set"]}},
                    {{"op", "replace"}, {"path", "/entity/parameter_set/value_sets"}, {"value", added}}})},
      {{"update-vel-settings", "--priority", "High"}, "/data_intg/v3/assets/velder_settings", kSettings,
       "PUT /data_intg/v3/assets/velder_settings/set-1", settings},
      {{"create-message-handler", "--name", "H", "--default"}, "/data_intg/v3/assets/velder_settings", kSettings,
       "PUT /data_intg/v3/assets/velder_settings/set-1", handled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " over " + c.read);
    SetUp();
    platform_->AddRoute("GET", c.read_path, {Answer::Json(200, c.read)});
    platform_->AddRoute("PATCH", "/v2/parameter_sets/ps-1", {Answer::Json(200, c.read)});
    platform_->AddRoute("PUT", "/data_intg/v3/assets/velder_settings/set-1", {Answer::Json(200, "{}")});
    platform_->AddRoute("POST", "/data_intg/v3/assets", {Answer::Json(201, R"({"metadata":{"asset_id":"mh-1"}})")});
    std::vector<std::string> line = c.args;
    line.insert(line.begin() + 1, {"--project-id", "p-1"});
    const Outcome o = Exec(line);
    EXPECT_EQ(o.status, 0) << o.err << o.out;
    std::vector<json> sent;
    for (const auto& q : platform_->Requests())
      if (q.method + " " + q.path == c.write) sent.push_back(json::parse(q.body));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.body);
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
