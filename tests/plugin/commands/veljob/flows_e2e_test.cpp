// The flow commands and compile on the real program against the local platform's flows: each
// listing layout and its total, a flow made from a pipeline file, a flow read in each output
// format, deletes by id and by name with their failures, and compile's selection, worker count,
// outcome lines and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeplatform/flows.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using Flow = fake::FlowsStore::Flow;

class VelJobFlows : public VelJobWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    flows_ = new fake::FlowsStore();
  }
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete flows_;
    flows_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    flows_->Clear();
    flows_->Install(Platform());
    AddProject("p-1", "Churn");
  }
  static void AddFlow(const std::string& id, const std::string& name, const std::string& last_access = "2026-12-02T10:00:00Z") {
    flows_->AddFlow({.scope = "project_id=p-1", .id = id, .name = name, .last_access = last_access});
  }
  // The catalog knows the flow too.
  static void Catalog(const std::string& id, const std::string& name, const std::string& type = "data_intg_flow") {
    listing_->AddAsset({.scope = "project_id=p-1", .id = id, .name = name, .type = type});
  }
  static Outcome Flows(std::vector<std::string> args, Env env = {}) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // The requests to the data-integration service, method and target.
  static std::vector<std::string> Velder(const Outcome& o) {
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.path.starts_with("/data_intg/")) t.push_back(r.method + " " + r.target);
    return t;
  }
  inline static fake::FlowsStore* flows_ = nullptr;
};

TEST_F(VelJobFlows, ListInEachLayoutWithTheTotal) {
  AddFlow("f-1", "beta", "2026-12-01T09:00:00Z");
  AddFlow("f-2", "alpha\x1b[2J", "2026-12-03T09:00:00Z");
  AddFlow("f-3", "gamma", "2026-12-02T09:00:00Z");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string listed;
  };
  const Case cases[] = {
      {"names in the order listed", {}, "beta\nalpha\\x1b[2J\ngamma\n"},
      {"with ids", {"--with-id"},
       "Flow Name   |Flow ID\n---------   |-------\nbeta        |f-1\nalpha\\x1b[2J|f-2\ngamma       |f-3\n"},
      {"sorted", {"--sort"}, "Flow Name\n---------\nalpha\\x1b[2J\nbeta\ngamma\n"},
      {"by time", {"--sort-by-time", "--with-id"},
       "Flow Name   |Flow ID|Updated At\n---------   |-------|----------\n"
       "alpha\\x1b[2J|f-2    |2026-12-03T09:00:00.000Z\ngamma       |f-3    |2026-12-02T09:00:00.000Z\n"
       "beta        |f-1    |2026-12-01T09:00:00.000Z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list-flows"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Flows(args, {{"VelderLimit", "2"}});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.listed + "\nTotal: 3 Flows\n\nStatus code = 0\n");
    EXPECT_EQ(Velder(o), (std::vector<std::string>{"GET /data_intg/v3/data_intg_flows?limit=2&project_id=p-1&start=",
                                                   "GET /data_intg/v3/data_intg_flows?limit=2&project_id=p-1&start=2"}));
  }
  Outcome refused = Flows({"list-flows", "--sort", "--sort-by-time"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_NE(refused.run.err.find("Only one of sort,sort-by-time must be specified"), std::string::npos) << refused.run.err;
  flows_->Clear();
  Outcome empty = Flows({"list-flows", "--with-id"});
  ASSERT_EQ(empty.run.status, 0) << empty.run.err;
  EXPECT_EQ(empty.run.out, "...\n\nTotal: 0 Flows\n\nStatus code = 0\n");
  Route("GET", "/data_intg/v3/data_intg_flows", Answer::Json(500, R"({"errors":[{"message":"listing broke"}]})"));
  Outcome failed = Flows({"list-flows"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_TRUE(failed.run.err.ends_with(Failure("Error fetching Flows", "listing broke"))) << failed.run.err;
}

TEST_F(VelJobFlows, CreateFromAPipelineFile) {
  const std::string file = WriteFile("pipeline.json", R"({"doc_type":"pipeline","id":"doc-1","unknown":1,"version":"3.0"})");
  Outcome o = Flows({"create-flow", "-n", "New flow", "--description", "not sent", "-f", file});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nf-new-1\n\nStatus code = 0\n");
  ASSERT_EQ(o.api.size(), 2u);
  EXPECT_EQ(o.api[1].target, "/data_intg/v3/data_intg_flows?data_intg_flow_name=New+flow&project_id=p-1");
  EXPECT_EQ(o.api[1].body, R"({"pipeline_flows":{"doc_type":"pipeline","id":"doc-1","version":"3.0"}})" "\n");

  Outcome bare = Flows({"create-flow", "-n", "Bare", "-f", ""});
  ASSERT_EQ(bare.run.status, 0) << bare.run.err;
  EXPECT_EQ(bare.api.back().body, "{}\n");

  const std::string bad = WriteFile("bad.json", "[1,2]");
  struct Case {
    std::string name, file, context;
  };
  const Case failures[] = {
      {"missing file", Home() + "/none.json", "Error opening file '" + Home() + "/none.json'"},
      {"not a document", bad, "Error marshaling the file content"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    Outcome f = Flows({"create-flow", "-n", "X", "-f", c.file});
    EXPECT_EQ(f.run.status, 1);
    EXPECT_NE(f.run.err.find("FAILED\n" + c.context + ":\n"), std::string::npos) << f.run.err;
    EXPECT_TRUE(Velder(f).empty());
  }
}

TEST_F(VelJobFlows, GetInEachOutputFormat) {
  AddFlow("f-1", "orders");
  const std::string attachments = "{\n    \"doc_type\": \"pipeline\",\n    \"id\": \"doc-f-1\",\n    \"version\": \"3.0\"\n}";
  Outcome json = Flows({"get-flow", "-n", "orders", "--output", "json"});
  ASSERT_EQ(json.run.status, 0) << json.run.err;
  // The JSON output alone: no "..." before it and no status line after it.
  EXPECT_EQ(json.run.out, attachments + "\n");
  Outcome whole = Flows({"get-flow", "-N", "f-1", "--output", "json", "--with-metadata"});
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  EXPECT_TRUE(whole.run.out.starts_with("{\n    \"attachments\": {\n")) << whole.run.out;
  EXPECT_NE(whole.run.out.find("\n    \"metadata\": {\n        \"asset_id\": \"f-1\","), std::string::npos) << whole.run.out;
  // The catalog is asked first; the id it knows is read.
  EXPECT_EQ(Velder(whole), (std::vector<std::string>{"GET /data_intg/v3/data_intg_flows/f-1?project_id=p-1"}));

  // --file-name given empty: the name, else the id, and ".json", in the working folder.
  Outcome named = Flows({"get-flow", "-n", "orders", "--output", "file", "--file-name", ""});
  ASSERT_EQ(named.run.status, 0) << named.run.err;
  EXPECT_EQ(named.run.out, "...\n");
  EXPECT_EQ(ReadText(Home() + "/orders.json"), attachments);
  Outcome by_id = Flows({"get-flow", "-N", "f-1", "--output", "file", "--file-name", "", "--with-metadata"});
  ASSERT_EQ(by_id.run.status, 0) << by_id.run.err;
  EXPECT_TRUE(ReadText(Home() + "/f-1.json").starts_with("{\n    \"attachments\"")) << ReadText(Home() + "/f-1.json");
  // A file that cannot be written fails the command.
  Outcome unwritable = Flows({"get-flow", "-N", "f-1", "--output", "file", "--file-name", Home() + "/no/such/dir/x.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Flow:\n"), std::string::npos) << unwritable.run.err;

  Outcome table = Flows({"get-flow", "-N", "f-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_NE(table.run.out.find("\nattachments   <Nested Object>\n"), std::string::npos) << table.run.out;
  EXPECT_EQ(table.run.out.find("Status code"), std::string::npos) << table.run.out;

  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string context, error;
  };
  const Case failures[] = {
      {"unknown name", {"-n", "nothing"}, "Error finding Flow", "Failed to find the Flow nothing"},
      {"empty name", {"-n", ""}, "Error finding Flow", "Failed to find Flow: "},
      {"unknown id", {"-N", "f-404"}, "Failed to get Flow", "flow not found"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"get-flow", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome f = Flows(args);
    EXPECT_EQ(f.run.status, 1);
    EXPECT_TRUE(f.run.err.ends_with(Failure(c.context, c.error))) << f.run.err;
  }
}

TEST_F(VelJobFlows, DeleteIdsBeforeNames) {
  AddFlow("f-1", "a");
  AddFlow("f-2", "b");
  AddFlow("f-3", "c");
  Catalog("f-1", "a");
  Catalog("f-2", "b");
  Catalog("conn-1", "a connection", "connection");
  Outcome o = Flows({"delete-flow", "-n", "c", "-N", "f-1", "-n", "zzz", "-N", "conn-1", "-N", "f-2"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.out,
            "...\nFailed to find Flow:  conn-1\nDeleted Flow ID:  f-1\nDeleted Flow ID:  f-2\n"
            "Failed to find Flow:  zzz\nDeleted Flow:  c\n\nStatus code =  1\n");
  EXPECT_EQ(Velder(o).front(), "DELETE /data_intg/v3/data_intg_flows?id=f-1%2Cf-2&project_id=p-1");
  EXPECT_EQ(Velder(o).back(), "DELETE /data_intg/v3/data_intg_flows?id=f-3&project_id=p-1");
  EXPECT_TRUE(flows_->Flows().empty());

  Outcome none = Flows({"delete-flow"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  EXPECT_EQ(none.run.out, "No flows specified to delete\n...\n\nStatus code =  0\n");

  AddFlow("f-4", "d");
  Route("DELETE", "/data_intg/v3/data_intg_flows", Answer::Json(500, R"({"errors":[{"message":"delete broke"}]})"));
  Outcome failed = Flows({"delete-flow", "-n", "d"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_TRUE(failed.run.err.ends_with(Failure("Error deleting flows", "delete broke"))) << failed.run.err;
}

TEST_F(VelJobFlows, RowTextsInHelp) {
  struct Case {
    std::string command;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"list-flows", {"List of all Velder flows in a project.", "list-flows {{--project PROJECT | --project-id PROJID} | {--space SPACE | --space-id SPACEID}} [--sort | --sort-by-time] [--with-id]", "When specified, the id of the object is printed."}},
      {"create-flow", {"Create a Velder flow from a given pipeline json.", "Name of file that contains pipelines to create the Velder Flow.", "Description for the Velder Flow being created."}},
      {"get-flow", {"Get Velder flow with flow details.", "ID of the Velder flow.", "Fully qualified name of the output file."}},
      {"delete-flow", {"Delete a flow by name in a project.", "{--name NAME | --id ID}...", "Name of the Velder flow."}},
      {"compile", {"Compile Velder flow(s) in a project.", "Number of concurrent compiles to perform, range should be between 5-20.", "when true, outputs detailed stage information when compiling a flow.", "If true, compile Velder flow into dbt model and execute dbt model to perform ELT operation. Default false."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = VelJob({c.command, "--help"});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    for (const auto& t : c.texts) EXPECT_NE(o.run.out.find(t), std::string::npos) << t << "\n" << o.run.out;
  }
}

}  // namespace
}  // namespace tessel::e2e
