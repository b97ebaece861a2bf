// The validation commands and create-pipeline-job on the real program against the local
// platform: connection tests with their totals, links and identical groups; flow and subflow
// documents whose references exist or not, in projects and spaces, with the results reused
// within a run; jobs whose flow is gone; pipelines whose nodes name jobs; the exit status.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/design_assets.h"
#include "fakeplatform/velder_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using nlohmann::json;

const std::string kFlows = "/data_intg/v3/data_intg_flows";

// Adds connections and subflows to the flow workspace, plus two static tables, documents_ and
// failing_, that the handlers consult on each request. A test can therefore change an answer
// between two runs by editing a table, without installing a handler again.
class VelJobValidation : public VelJobFlowWorkspace {
 public:
  static void SetUpTestSuite() {
    VelJobFlowWorkspace::SetUpTestSuite();
    conns_ = new fake::DesignAssetsStore();
    subflows_ = new fake::VelderAssetsStore();
  }
  static void TearDownTestSuite() {
    // The stores are deleted after the base teardown, so they still exist while it runs.
    VelJobFlowWorkspace::TearDownTestSuite();
    delete conns_;
    delete subflows_;
    conns_ = nullptr;
    subflows_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobFlowWorkspace::SetUp();
    conns_->Clear();
    subflows_->Clear();
    conns_->Install(Platform());
    subflows_->Install(Platform());
    // Both tables are static and outlive a test, so without this a connection marked as failing
    // would go on failing in the next one.
    documents_.clear();
    failing_.clear();
    // Flow documents by id; a flow without one is answered 404, "f-500" with 500.
    Platform().AddHandler("GET", kFlows + "/{id}", [](const fake::RecordedRequest& r) {
      const std::string id = r.path_params.at("id");
      if (id == "f-500") return Answer::Json(500, R"({"errors":[{"message":"flows down"}]})");
      // The document is looked up per request, so AddFlow may be called after the handler is
      // installed. What the test stored comes back under "attachments", with the id in the
      // metadata.
      auto at = documents_.find(id);
      if (at == documents_.end()) return Answer::Json(404, R"({"errors":[{"message":"flow not found"}]})");
      return Answer::Json(200, json{{"attachments", at->second}, {"metadata", {{"asset_id", id}}}}.dump());
    });
    Platform().AddHandler("PUT", "/v2/connections/{id}/actions/test", [](const fake::RecordedRequest& r) {
      // Refusal goes by id alone, whatever the scope in the query; the message is the text the
      // tests expect after "Error:".
      if (failing_.contains(r.path_params.at("id")))
        return Answer::Json(400, R"({"errors":[{"message":"host unreachable"}]})");
      return Answer::Json(200, "{}");
    });
  }
  // Makes an asset known to the listing, by default in project p-1. The flow tests get their
  // not-found cases by leaving an id out of here, such as ps-x, f-0 and c-x.
  static void Catalog(const std::string& id, const std::string& name, const std::string& type,
                      const std::string& scope = "project_id=p-1") {
    listing_->AddAsset({.scope = scope, .id = id, .name = name, .type = type});
  }
  static void AddFlow(const std::string& id, const std::string& name, json document) {
    flows_->AddFlow({.scope = "project_id=p-1", .id = id, .name = name});
    // With a null document the flow is listed but has no entry in documents_, so reading it fails:
    // 404 for an id like f-404, and 500 for f-500.
    if (!document.is_null()) documents_[id] = std::move(document);
  }
  static Outcome In(std::vector<std::string> args) {
    // The scope goes in right after the command name, so the list must hold at least that:
    // {"validate-flow", "--name", "A"} runs as validate-flow -P p-1 --name A.
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args);
  }
  static std::vector<std::string> To(const Outcome& o, const std::string& method, const std::string& prefix) {
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.method == method && r.path.starts_with(prefix)) t.push_back(r.target);
    return t;
  }
  // The service URL the links start with, as the program prints it.
  static std::string Base(const Outcome& o, const std::string& marker) {
    // Takes the text between the last space before the marker and the marker's first occurrence:
    // in "bad: URL/connections/c-2?project_id=p-1" the marker "/connections/c-2" yields URL. Only
    // this prefix is borrowed from the output, so the rest of each link is still compared with a
    // fixed text.
    const size_t at = o.run.out.find(marker);
    const size_t start = o.run.out.rfind(' ', at) + 1;
    return o.run.out.substr(start, at - start);
  }

  inline static fake::DesignAssetsStore* conns_ = nullptr;
  inline static fake::VelderAssetsStore* subflows_ = nullptr;
  inline static std::map<std::string, json> documents_;
  inline static std::set<std::string> failing_;
};

json Node(const std::string& id, json members) {
  members["id"] = id;
  members["type"] = "binding";
  return members;
}
// The key and the scope go together: the defaults name project p-1, while "space_ref" with "s-1"
// makes the test request go out with space_id=s-1.
json Conn(const std::string& ref, const std::string& name, const std::string& scope_key = "project_ref",
          const std::string& scope = "p-1") {
  return {{"connection", {{"ref", ref}, {"name", name}, {scope_key, scope}}}};
}
// Wraps the nodes in one pipeline called main. An empty paramsets array is a case of its own: the
// report of such a flow has no "External Parameter Sets:" heading.
json Document(json paramsets, json nodes) {
  return {{"external_paramsets", std::move(paramsets)}, {"pipelines", json::array({{{"id", "main"}, {"nodes", nodes}}})}};
}

TEST_F(VelJobValidation, ConnectionsOneAndAll) {
  // The bodies decide the groups: c-1, c-2 and c-5 share host h, c-6 and c-7 share host z, and c-3
  // and c-4 have an empty and a null body. The names are not in alphabetical order here, so the
  // sorted report shows that the command orders them.
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-1", .name = "alpha", .body = {{"host", "h"}}});
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-2", .name = "bad", .body = {{"host", "h"}}});
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-3", .name = "empty", .body = json::object()});
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-4", .name = "none", .body = nullptr});
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-5", .name = "beta", .body = {{"host", "h"}}});
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-6", .name = "zed", .body = {{"host", "z"}}});
  conns_->AddConnection({.scope = "project_id=p-1", .id = "c-7", .name = "yak", .body = {{"host", "z"}}});
  failing_ = {"c-2"};
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string out;
    int status;
  };
  // A single connection gets a bare verdict, without its name, totals or summary; the status alone
  // tells a script whether it passed.
  const Case cases[] = {
      {"passing by id", {"--id", "c-1"}, "...\n OK\n\n", 0},
      {"failing by name", {"--name", "bad"}, "...\n Failed\n  Error:host unreachable\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"validate-connection"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
  }

  // With neither id nor name the whole project is tested, and one failure among the seven is
  // enough for status 1.
  Outcome all = In({"validate-connection"});
  EXPECT_EQ(all.run.status, 1) << all.run.err;
  const std::string base = Base(all, "/connections/c-2");
  // Lines come in name order, alpha to zed, not in the order added. A failed connection still
  // counts for the groups, so bad stands with alpha and beta, while the two connections without
  // settings, empty and none, are not reported as identical.
  EXPECT_EQ(all.run.out,
            "...\nValidating Connection, alpha(c-1) OK\nValidating Connection, bad(c-2) Failed\n"
            "  Error:host unreachable\nValidating Connection, beta(c-5) OK\nValidating Connection, empty(c-3) OK\n"
            "Validating Connection, none(c-4) OK\nValidating Connection, yak(c-7) OK\n"
            "Validating Connection, zed(c-6) OK\n\nTotal Connections: 7, Failed: 1\n\n\nSummary:\n"
            "Connection Errors:\nbad: " + base + "/connections/c-2?project_id=p-1\n\n"
            "These connections are identical  [yak zed]\nThese connections are identical  [alpha bad beta]\n");
  // Seven requests for seven connections: the ones with an empty or null body are tested too, not
  // skipped.
  EXPECT_EQ(To(all, "PUT", "/v2/connections").size(), 7u);
  for (const auto& r : all.api)
    if (r.method == "PUT") { EXPECT_EQ(r.body, "{}\n") << r.target; }
}

// Flows of one run share their results: each parameter set, subflow and connection is asked
// for once, and its line replayed unchanged; a connection named by several nodes of one
// document is reported once; connections of one name in two scopes are each tested.
TEST_F(VelJobValidation, FlowsShareResultsWithinARun) {
  Catalog("ps-1", "Rates", "parameter_set");
  Catalog("sf-1", "Clean", "data_intg_subflow");
  // This one lives in space s-1, so it is found only if the lookup takes its scope from the
  // reference's own query rather than from the -P of the command.
  Catalog("sf-2", "Remote", "data_intg_subflow", "space_id=s-1");
  Catalog("f-9", "Target", "data_intg_flow");
  failing_ = {"c-9"};
  const json ps = {{"ref", "ps-1"}, {"name", "Rates"}, {"project_ref", "p-1"}};
  const json missing_ps = {{"ref", "ps-x"}, {"name", "Gone"}, {"project_ref", "p-1"}};
  // The URL is absolute here and relative in n5 of flow A. The report shows the path alone in both
  // cases, and the asset asked for is the last path segment, sf-1.
  const json sf = {{"subflow_ref", {{"url", "https://h/data_intg/v3/subflows/sf-1?project_id=p-1"}, {"name", "Clean"}}}};
  // Flow A passes. Nodes n1 and n2 name the same connection and give one line between them; n5 has
  // no name in its reference, so its line shows just the id sf-2.
  AddFlow("f-1", "A",
          Document(json::array({ps}),
                   json::array({Node("n1", Conn("c-1", "db")), Node("n2", Conn("c-1", "db")), Node("n3", sf),
                                Node("n4", {{"flow_ref", {{"url", "/x/f-9?project_id=p-1"}, {"name", "Target"}}}}),
                                Node("n5", {{"subflow_ref",
                                             {{"url", "/data_intg/v3/subflows/sf-2?space_id=s-1"}}}})})));
  // Flow B fails through ps-x and f-0, neither of which is in the catalog. Its c-1 and c-9 are
  // both called db, and only the c-1 line is expected under B; the failed c-9 line appears under
  // C. The flow reference has no name, so its pipeline_id_ref, main, stands in the error.
  AddFlow("f-2", "B",
          Document(json::array({missing_ps, ps}),
                   json::array({Node("n1", Conn("c-1", "db")), Node("n2", sf),
                                Node("n3", Conn("c-9", "db", "space_ref", "s-1")),
                                Node("n4", {{"flow_ref", {{"url", "/x/f-0?project_id=p-1"},
                                                          {"pipeline_id_ref", "main"}}}})})));
  // Flow C has three ways to fail: a connection that is refused, a subflow URL "/a/" that yields
  // no id and is reported without a catalog read, and a connection without a name, which is looked
  // up in the catalog and not found.
  AddFlow("f-3", "C", Document(json::array(), json::array({Node("n1", Conn("c-9", "db", "space_ref", "s-1")),
                                                             Node("n2", {{"subflow_ref", {{"url", "/a/"}}}}),
                                                             Node("n3", {{"connection", {{"ref", "c-x"},
                                                                                          {"project_ref", "p-1"}}}})})));
  AddFlow("f-404", "D", nullptr);
  AddFlow("f-500", "E", nullptr);

  Outcome o = In({"validate-flow"});
  EXPECT_EQ(o.run.status, 1) << o.run.err;
  // These three texts are shared between the flows' expected reports, which is how a replayed
  // result is shown to be the same, character for character, as the first one.
  const std::string db = "  Validating Connection, db(c-1)   OK\n";
  const std::string remote = "  Validating Connection, db(c-9)   Failed\n  Error:host unreachable\n";
  const std::string clean = "  Validating Subflow Clean(sf-1): /data_intg/v3/subflows/sf-1 OK\n";
  const std::string base = Base(o, "/data-intg/flows/f-2");
  // Four of five fail, since only A is clean of errors. D and E print the same line, although one
  // read was answered 404 and the other 500, and both still get a link in the summary.
  EXPECT_EQ(o.run.out,
            "...\nValidating Flow, A(f-1) OK\n  External Parameter Sets:\n    Rates: OK\n" + db + clean +
                "Validating Flow Target(f-9): /x/f-9 OK\n"
                "  Validating Subflow sf-2: /data_intg/v3/subflows/sf-2 OK\n"
                "Validating Flow, B(f-2) Failed\n  External Parameter Sets:\n"
                "    Gone: Not Found: map[name:Gone project_ref:p-1 ref:ps-x]\n    Rates: OK\n" +
                db + clean + "  Error: main: /x/f-0\n" +
                "Validating Flow, C(f-3) Failed\n" + remote + "  Error: Subflow Information missing: map[url:/a/]\n" +
                "  Validating Connection c-x, Not Found\n" +
                "Validating Flow, D(f-404) Failed\nValidating Flow, E(f-500) Failed\n"
                "\nTotal Flows: 5, Failed: 4\n\n\nSummary:\nFlow Errors:\n"
                "B: " + base + "/data-intg/flows/f-2?project_id=p-1\nC: " + base +
                "/data-intg/flows/f-3?project_id=p-1\nD: " + base + "/data-intg/flows/f-404?project_id=p-1\nE: " +
                base + "/data-intg/flows/f-500?project_id=p-1\n");
  // Two requests for the whole run: c-1 is named by nodes in A and B, and c-9 by nodes in B and C,
  // yet each is tested once, in its own scope.
  EXPECT_EQ(To(o, "PUT", "/v2/connections"),
            (std::vector<std::string>{"/v2/connections/c-1/actions/test?project_id=p-1",
                                      "/v2/connections/c-9/actions/test?space_id=s-1"}));
  // One catalog read per parameter set and subflow for the run; flow references each time.
  EXPECT_EQ(To(o, "GET", "/v2/assets"),
            (std::vector<std::string>{"/v2/assets/ps-1?project_id=p-1", "/v2/assets/sf-1?project_id=p-1",
                                      "/v2/assets/f-9?project_id=p-1", "/v2/assets/sf-2?space_id=s-1",
                                      "/v2/assets/ps-x?project_id=p-1", "/v2/assets/f-0?project_id=p-1",
                                      "/v2/assets/c-x?project_id=p-1"}));

  // A single flow ends without totals or summary, and A passes although other flows of the project
  // do not.
  Outcome one = In({"validate-flow", "--name", "A"});
  EXPECT_EQ(one.run.status, 0) << one.run.err;
  EXPECT_TRUE(one.run.out.starts_with("...\nValidating Flow, A(f-1) OK\n  External Parameter Sets:\n")) << one.run.out;
  Outcome gone = In({"validate-flow", "--id", "f-404"});
  EXPECT_EQ(gone.run.status, 1);
  // Selected by id and unreadable, the flow has no name to show, so the parentheses follow an
  // empty one.
  EXPECT_EQ(gone.run.out, "...\nValidating Flow, (f-404) Failed\n");
}

// Subflows empty the results per document: a connection two subflows name is tested twice.
TEST_F(VelJobValidation, SubflowsTestPerDocument) {
  // The flow reference points to nothing in the catalog and still does not fail the subflow:
  // inside a subflow such a node is only mentioned as not processed.
  const json nodes = json::array({Node("n1", Conn("c-1", "db")), Node("n2", {{"flow_ref", {{"url", "/x/f"}}}})});
  subflows_->AddSubflow({.scope = "project_id=p-1", .id = "s-1", .name = "One", .body = Document(json::array(), nodes)});
  subflows_->AddSubflow({.scope = "project_id=p-1", .id = "s-2", .name = "Two", .body = Document(json::array(), nodes)});
  Outcome o = In({"validate-subflow"});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // The verdict " OK" comes before the connection lines here, the reverse of what one might expect
  // from the indentation. Both subflows must give this same text, so the second run of c-1 is
  // reported in full again.
  const std::string body =
      "NODE THAT IS NOT GETTING PROCESSED YET BECAUSE WE DO NOT KNOW ABOUT IT  flow_ref map[url:/x/f]\n OK\n"
      "  Validating Connection, db(c-1)   OK\n";
  EXPECT_EQ(o.run.out, "...\nValidating Subflow, One(s-1)" + body + "Validating Subflow, Two(s-2)" + body +
                           "\nTotal Subflows: 2, Failed: 0\n\n");
  // Two requests for one connection, where validate-flow would send one; sharing results across
  // subflows would break this count.
  EXPECT_EQ(To(o, "PUT", "/v2/connections").size(), 2u);

  // Takes effect at once because the handler reads the set on each request. The same subflow that
  // passed above is now Invalid, and selected by id it is shown with an empty name.
  failing_ = {"c-1"};
  Outcome invalid = In({"validate-subflow", "--id", "s-1"});
  EXPECT_EQ(invalid.run.status, 1);
  EXPECT_TRUE(invalid.run.out.starts_with("...\n\nValidating Subflow, (s-1)")) << invalid.run.out;
  EXPECT_TRUE(invalid.run.out.ends_with(" Invalid\n  Validating Connection, db(c-1)   Failed\n"
                                        "  Error:host unreachable\n\n"))
      << invalid.run.out;
}

// A job whose flow is gone fails with the kind's line; in a space the links carry no project.
TEST_F(VelJobValidation, JobsWhoseFlowIsGone) {
  // Builds the same job for the list and for the single read, so the two answers cannot disagree
  // about a job's flow.
  const auto job = [](const std::string& id, const std::string& name, const std::string& flow) {
    return json{{"metadata", {{"asset_id", id}, {"name", name}}},
                {"entity", {{"job", {{"asset_ref", flow}, {"asset_ref_type", "data_intg_flow"}}}}}};
  };
  Route("GET", "/v2/jobs",
        Answer::Json(200, json{{"results", json::array({job("j-1", "good", "f-1"), job("j-2", "broken", "f-0")})},
                               {"total_rows", 2}}
                              .dump()));
  for (const auto& [id, flow] : std::map<std::string, std::string>{{"j-1", "f-1"}, {"j-2", "f-0"}})
    Catalog(id, id == "j-1" ? "good" : "broken", "job", "space_id=s-1");
  Catalog("f-1", "Flow", "data_intg_flow", "space_id=s-1");
  // The job reads and the flow lookups share this path. Flow f-1 is known, f-0 falls through to
  // the 404, and that answer's message is what ends the broken job's error line.
  Platform().AddHandler("GET", "/v2/assets/{id}", [job](const fake::RecordedRequest& r) {
    const std::string id = r.path_params.at("id");
    if (id == "j-1") return Answer::Json(200, job("j-1", "good", "f-1").dump());
    if (id == "j-2") return Answer::Json(200, job("j-2", "broken", "f-0").dump());
    if (id == "f-1")
      return Answer::Json(200, json{{"metadata", {{"asset_id", "f-1"}, {"name", "Flow"}, {"asset_type", "data_intg_flow"}}}}.dump());
    return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  });
  spaces_->Add("s-1", "Shared");
  // Calls VelJob directly, since In would add the project scope that this case has to do without.
  Outcome o = VelJob({"validate-job", "-S", "s-1"});
  EXPECT_EQ(o.run.status, 1) << o.run.err;
  // Jobs are reported by name, broken before good, though the list answer has them the other way
  // round. The link keeps its project_id key with nothing after it, because the run is in a space.
  EXPECT_EQ(o.run.out, "...\nValidating Job, broken(j-2) Failed\n  Error: Velder Flow finding: asset not found\n"
                       "Validating Job, good(j-1) OK\n\nTotal Jobs: 2, Failed: 1\n\n\nSummary:\nJob Errors:\nbroken: " +
                           Base(o, "/data-intg/jobs/") + "/data-intg/jobs/j-2?project_id=\n");
  Outcome one = VelJob({"validate-job", "-S", "s-1", "--name", "good"});
  EXPECT_EQ(one.run.status, 0) << one.run.err;
  EXPECT_EQ(one.run.out, "...\nValidating Job, good(j-1) OK\n");
}


// A pipeline flow document whose one node has the inputs given.
std::string PipelineFlow(json inputs) {
  // The id and the label are what the reports show as "nd-1(Load)".
  json node = {{"id", "nd-1"},
               {"type", "execution_node"},
               {"app_data", {{"ui_data", {{"label", "Load"}}}, {"pipeline_data", {{"inputs", std::move(inputs)}}}}}};
  // The flow travels as JSON text inside a JSON object, so it is dumped once here and again with
  // its wrapper; a reader has to parse twice.
  json flow = {{"primary_pipeline", "main"}, {"pipelines", json::array({{{"id", "main"}, {"nodes", {node}}}})}};
  return json{{"flow", flow.dump()}, {"template", ""}}.dump();
}
json JobInput(const std::string& kind, json value) {
  json in = {{"name", "job"}, {"type", {{"OrielPath", {{"job_asset_type", kind}}}}}};
  // A null value leaves the "value" key out altogether, which is the missing-reference case, as
  // opposed to a value that is present but wrong.
  if (!value.is_null()) in["value"] = std::move(value);
  return in;
}

TEST_F(VelJobValidation, PipelinesAndTheirJobNodes) {
  // The job id is the segment after /jobs/; the query behind it must not become part of the id, or
  // the handler below would answer 404.
  const std::string job_path = "/projects/p-1/jobs/aaaa-bbbb-cccc-dddd-eeee?x=1";
  const json job = {{"metadata", {{"asset_id", "aaaa-bbbb-cccc-dddd-eeee"}, {"name", "nightly"}}},
                    {"entity", {{"job", {{"asset_ref", "f-1"}, {"asset_ref_type", "data_intg_flow"}}}}}};
  Platform().AddHandler("GET", "/v2/assets/{id}", [job](const fake::RecordedRequest& r) {
    const std::string id = r.path_params.at("id");
    if (id == "aaaa-bbbb-cccc-dddd-eeee") return Answer::Json(200, job.dump());
    if (id == "f-1") return Answer::Json(200, json{{"metadata", {{"asset_id", "f-1"}, {"name", "Load flow"}}}}.dump());
    return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  });
  // The second input has a plain string as its type instead of the object JobInput builds, so it
  // shows that an ordinary input is passed over without an error.
  const std::string good = PipelineFlow(json::array({JobInput("job", job_path), {{"name", "plain"}, {"type", "string"}}}));
  // One node with two faults: "not a path" gives "specified job does not exist", and the input
  // without a value gives the missing reference to its kind, orchestration_flow. Both lines are
  // expected, so the check goes on after the first error.
  const std::string bad = PipelineFlow(json::array({JobInput("data_intg_flow", "not a path"),
                                                    JobInput("orchestration_flow", nullptr)}));
  const std::string kA = "/apis/v1beta1/pipelines/";
  Catalog("pl-1", "Good", "orchestration_flow");
  Catalog("pl-2", "Bad", "orchestration_flow");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::vector<Answer> templates;
    std::string out;
    int status;
  };
  // The templates are listed in the order they are served. In the second case the first read is
  // refused and the next succeeds, and the pipeline still passes; when both reads are refused it
  // fails, and only the start of that report is fixed here.
  const Case cases[] = {
      {"one passing", {"--name", "Good"}, {Answer::Json(200, good)},
       "Validating Pipeline Good(pl-1):  OK\n\nStatus code = 0\n", 0},
      {"with detail, after a refused volatile read", {"--name", "Good", "--detail"},
       {Answer::Json(400, R"({"error":"no draft"})"), Answer::Json(200, good)},
       "Validating Pipeline Good(pl-1):  OK\n  Info Velder Node nd-1(Load) has job aaaa-bbbb-cccc-dddd-eeee and flow "
       "Load flow\n\nStatus code = 0\n", 0},
      {"one failing", {"--name", "Bad"}, {Answer::Json(200, bad)},
       "Validating Pipeline Bad(pl-2):  Failed\n  Error: Velder Node nd-1(Load) has error: specified job does not "
       "exist\nError: Pipeline/Velder Node nd-1(Load) is missing reference to orchestration_flow\nSummary:\n"
       "Pipeline Errors:\nBad: {base}/pipelines/orchestration-flow/pl-2?projectid=p-1\n\nStatus code = 1\n", 1},
      {"templates refused twice", {"--name", "Good"},
       {Answer::Json(400, R"({"error":"no"})"), Answer::Json(400, R"({"error":"no"})")},
       "Validating Pipeline Good(pl-1):  Failed\n Failed\n  Failed to read pipeline response:", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", kA + "{id}/templates", c.templates);
    std::vector<std::string> args = {"validate-pipeline"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    std::string out = c.out;
    // The host part is known only once the command has run, so the placeholder, six characters
    // long, is filled from the output itself.
    if (const size_t at = out.find("{base}"); at != std::string::npos)
      out.replace(at, 6, Base(o, "/pipelines/orchestration-flow/"));
    EXPECT_TRUE(o.run.out.starts_with(out)) << o.run.out;
    std::vector<std::string> sent = To(o, "GET", kA);
    ASSERT_FALSE(sent.empty());
    // flags[1] is the pipeline's name in every case, and it picks the id expected in the path. The
    // first read asks for the volatile template each time, whatever happens later.
    EXPECT_EQ(sent.front(), "/apis/v1beta1/pipelines/" + std::string(c.flags[1] == "Good" ? "pl-1" : "pl-2") +
                                "/templates?format=flow&volatile=true");
    // "volatile=false" has 14 characters, so this compares the end of the last request. It holds
    // just for the cases with two answers, where the first was a refusal.
    if (c.templates.size() == 2) { EXPECT_EQ(sent.back().substr(sent.back().size() - 14), "volatile=false"); }
  }
}

TEST_F(VelJobValidation, PipelinesOfAScope) {
  const std::string kA = "/apis/v1beta1/pipelines";
  // A scope with no pipelines is a success: status 0 and the status line, with no summary.
  Route("GET", kA, Answer::Json(200, R"({"pipelines":[],"total_size":0})"));
  spaces_->Add("s-1", "Shared");
  Outcome none = VelJob({"validate-pipeline", "-S", "s-1"});
  EXPECT_EQ(none.run.status, 0) << none.run.err;
  EXPECT_EQ(none.run.out, "\nStatus code = 0\n");

  Route("GET", kA,
        Answer::Json(200, R"({"pipelines":[{"id":"pl-2","name":"b"},{"id":"pl-1","name":"a"},{"id":"pl-3","name":"b"}],"total_size":3})"));
  // These answers go by the order of the reads, not by id. The list has pl-2 first, but the report
  // runs by name, so pl-1 (a) gets the good template and the pipelines named b meet the 500.
  Route("GET", kA + "/{id}/templates",
        {Answer::Json(200, PipelineFlow(json::array())), Answer::Json(500, R"({"error":"down"})"),
         Answer::Json(500, R"({"error":"down"})")});
  Outcome all = VelJob({"validate-pipeline", "-S", "s-1"});
  EXPECT_EQ(all.run.status, 1) << all.run.err;
  const std::string base = Base(all, "/pipelines/orchestration-flow/");
  EXPECT_TRUE(all.run.out.starts_with("Validating Pipeline a(pl-1):  OK\nValidating Pipeline b(pl-2):  Failed\n"
                                      " Failed\n  Error invoking Get Pipeline:"))
      << all.run.out;
  // Two failed pipelines share the name b, and the summary is expected to hold one line for that
  // name, with the link of pl-3. The text is compared from "Summary:" to the end, so a second line
  // would fail the test.
  EXPECT_TRUE(all.run.out.ends_with("Summary:\nPipeline Errors:\nb: " + base +
                                    "/pipelines/orchestration-flow/pl-3?projectid=\n\nStatus code = 1\n"))
      << all.run.out;
}

TEST_F(VelJobValidation, PipelineJobsByNameAndId) {
  Catalog("pl-1", "Nightly", "orchestration_flow");
  Route("POST", "/v2/jobs", Answer::Json(201, R"({"metadata":{"asset_id":"j-9"}})"));
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string job_name, version;
    bool schedule;
  };
  // Without --name the job is called "Trial-" plus the pipeline's name, or plus its id when only
  // that was given; pl-7 is in no catalog, so that path works without one. Without --version the
  // version is the id with "-0", as in pl-1-0. In the last case -n names the pipeline and --name
  // the job.
  const Case cases[] = {
      {"by name", {"--pipeline", "Nightly"}, "Trial-Nightly", "pl-1-0", false},
      {"by id with a version", {"--pipeline-id", "pl-7", "--version", "3"}, "Trial-pl-7", "3", false},
      {"named, on a schedule", {"-n", "Nightly", "--name", "Mine", "--repeat", "daily", "-M", "5", "-H", "0"}, "Mine",
       "pl-1-0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"create-pipeline-job"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\nj-9\n\nStatus code = 0\n");
    // Points into o.api, so it is valid only while this iteration's outcome lives; if no job was
    // posted it stays null and the assertion stops before the parse.
    const fake::RecordedRequest* post = nullptr;
    for (const auto& r : o.api)
      if (r.method == "POST" && r.path == "/v2/jobs") post = &r;
    ASSERT_NE(post, nullptr);
    const json body = json::parse(post->body)["job"];
    EXPECT_EQ(body["name"], c.job_name);
    EXPECT_EQ(body["asset_ref"], c.flags[0] == "--pipeline-id" ? "pl-7" : "pl-1");
    EXPECT_EQ(body["configuration"]["version"], c.version);
    // Checks only that a schedule is present or absent, not its contents.
    EXPECT_EQ(body.contains("schedule"), c.schedule) << body.dump();
    EXPECT_FALSE(body["configuration"].contains("sub_type"));
  }
}

}  // namespace
}  // namespace tessel::e2e
