// The flow commands and compile on the real program against the local platform's flows: each
// listing layout and its total, a flow made from a pipeline file, a flow read in each output
// format, deletes by id and by name with their failures, and compile's selection, worker count,
// outcome lines and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakeplatform/flows.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using Flow = fake::FlowsStore::Flow;

// Tests seed two separate stores, the service's flows (flows_) and the catalog's assets
// (listing_), run a command through Flows, then check its status, its output and the requests it
// made. A flow added to one store is not added to the other by these helpers, so a test picks
// which lookups can find it.
class VelJobFlows : public VelJobFlowWorkspace {
 protected:
  // The scope must match the "-P p-1" that Flows passes. last_access matters to the test that
  // sorts by time; the others take the default.
  static void AddFlow(const std::string& id, const std::string& name, const std::string& last_access = "2026-12-02T10:00:00Z") {
    flows_->AddFlow({.scope = "project_id=p-1", .id = id, .name = name, .last_access = last_access});
  }
  // The catalog knows the flow too.
  static void Catalog(const std::string& id, const std::string& name, const std::string& type = "data_intg_flow") {
    // Another type gives an id that the catalog knows but that is no flow, as the delete test does
    // with "connection".
    listing_->AddAsset({.scope = "project_id=p-1", .id = id, .name = name, .type = type});
  }
  // A compile line's seconds are the real clock's, which a loaded machine stretches past a
  // second: they read as 0 here, the rest of the line as printed.
  static Outcome Flows(std::vector<std::string> args, Env env = {}) {
    // The project goes right after the command's name, so args must hold at least that name:
    // {"list-flows", "--sort"} becomes list-flows -P p-1 --sort. An empty list would make begin()
    // + 1 invalid.
    args.insert(args.begin() + 1, {"-P", "p-1"});
    Outcome o = VelJob(args, env);
    static const std::regex kSeconds(" compiled successfully in [0-9]+ seconds\\.");
    // Every match is replaced, since one compile run can print many such lines: " in 3 seconds."
    // becomes " in 0 seconds.". Output of the other commands has no match and stays as it is.
    o.run.out = std::regex_replace(o.run.out, kSeconds, " compiled successfully in 0 seconds.");
    return o;
  }
  // The requests to the data-integration service, method and target.
  static std::vector<std::string> Velder(const Outcome& o) {
    std::vector<std::string> t;
    // Catalog and other requests are left out and the order of arrival is kept, so a test can
    // check both which service calls were made and that none were.
    for (const auto& r : o.api)
      if (r.path.starts_with("/data_intg/")) t.push_back(r.method + " " + r.target);
    return t;
  }
};

TEST_F(VelJobFlows, ListInEachLayoutWithTheTotal) {
  // The data gives a different order for each layout: as added beta, alpha, gamma; by name alpha,
  // beta, gamma; by time, newest first, alpha, gamma, beta. A sort that did nothing would
  // therefore show.
  AddFlow("f-1", "beta", "2026-12-01T09:00:00Z");
  // The name holds a real escape character, which the listing must print as the four visible
  // characters \x1b. The printed name is then 12 wide, and that width, not the raw one, sets the
  // padding of the first column.
  AddFlow("f-2", "alpha\x1b[2J", "2026-12-03T09:00:00Z");
  AddFlow("f-3", "gamma", "2026-12-02T09:00:00Z");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string listed;
  };
  // The plain list has no heading, while the other layouts have one. The time column prints
  // milliseconds even though the stored times have none.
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
    // A page size of 2 with three flows forces a second page, so the total of 3 is right only if
    // both pages are joined.
    Outcome o = Flows(args, {{"VelderLimit", "2"}});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.listed + "\nTotal: 3 Flows\n\nStatus code = 0\n");
    // The requests are the same for every layout and carry no sort parameter, so sorting has to
    // happen in the command, after the last page is in.
    EXPECT_EQ(Velder(o), (std::vector<std::string>{"GET /data_intg/v3/data_intg_flows?limit=2&project_id=p-1&start=",
                                                   "GET /data_intg/v3/data_intg_flows?limit=2&project_id=p-1&start=2"}));
  }
  Outcome refused = Flows({"list-flows", "--sort", "--sort-by-time"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_NE(refused.run.err.find("Only one of sort,sort-by-time must be specified"), std::string::npos) << refused.run.err;
  flows_->Clear();
  Outcome empty = Flows({"list-flows", "--with-id"});
  ASSERT_EQ(empty.run.status, 0) << empty.run.err;
  // With no flows even --with-id prints no heading, just the total.
  EXPECT_EQ(empty.run.out, "...\n\nTotal: 0 Flows\n\nStatus code = 0\n");
  // This comes last in the test because the listing route answers 500 from here on.
  Route("GET", "/data_intg/v3/data_intg_flows", Answer::Json(500, R"({"errors":[{"message":"listing broke"}]})"));
  Outcome failed = Flows({"list-flows"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_TRUE(failed.run.err.ends_with(Failure("Error fetching Flows", "listing broke"))) << failed.run.err;
}

TEST_F(VelJobFlows, CreateFromAPipelineFile) {
  // The "unknown" key is there to be dropped: the body checked below keeps doc_type, id and
  // version only.
  const std::string file = WriteFile("pipeline.json", R"({"doc_type":"pipeline","id":"doc-1","unknown":1,"version":"3.0"})");
  Outcome o = Flows({"create-flow", "-n", "New flow", "--description", "not sent", "-f", file});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nf-new-1\n\nStatus code = 0\n");
  // An ASSERT, because the next lines index api[1] and would read past the end if the command had
  // stopped early.
  ASSERT_EQ(o.api.size(), 2u);
  // The flow's name travels in the query, with its space written as a plus sign, and not in the
  // body.
  EXPECT_EQ(o.api[1].target, "/data_intg/v3/data_intg_flows?data_intg_flow_name=New+flow&project_id=p-1");
  // The document is wrapped under pipeline_flows. The newline is a separate literal because a raw
  // string would keep the backslash and the n as two characters.
  EXPECT_EQ(o.api[1].body, R"({"pipeline_flows":{"doc_type":"pipeline","id":"doc-1","version":"3.0"}})" "\n");

  // An empty file name is not an error: the flow is created with an empty object as the body.
  Outcome bare = Flows({"create-flow", "-n", "Bare", "-f", ""});
  ASSERT_EQ(bare.run.status, 0) << bare.run.err;
  EXPECT_EQ(bare.api.back().body, "{}\n");

  // This is valid JSON but an array, so opening and parsing succeed and the failure comes from its
  // not being an object.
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
    // Both failures must come before the service is called, so no half-made flow is left behind.
    EXPECT_TRUE(Velder(f).empty());
  }
}

TEST_F(VelJobFlows, GetInEachOutputFormat) {
  AddFlow("f-1", "orders");
  // Four-space indent and no final newline. The file output must equal this text exactly, while
  // standard output adds one newline. The id "doc-f-1" is the document id the fake service gives
  // flow f-1.
  const std::string attachments = "{\n    \"doc_type\": \"pipeline\",\n    \"id\": \"doc-f-1\",\n    \"version\": \"3.0\"\n}";
  Outcome json = Flows({"get-flow", "-n", "orders", "--output", "json"});
  ASSERT_EQ(json.run.status, 0) << json.run.err;
  // The JSON output alone: no "..." before it and no status line after it.
  EXPECT_EQ(json.run.out, attachments + "\n");
  Outcome whole = Flows({"get-flow", "-N", "f-1", "--output", "json", "--with-metadata"});
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  // With metadata the document moves one level down, under "attachments", beside a "metadata"
  // object.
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
  // No name was given on this command line, so the file is named after the id.
  EXPECT_TRUE(ReadText(Home() + "/f-1.json").starts_with("{\n    \"attachments\"")) << ReadText(Home() + "/f-1.json");
  // A file that cannot be written fails the command.
  Outcome unwritable = Flows({"get-flow", "-N", "f-1", "--output", "file", "--file-name", Home() + "/no/such/dir/x.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Flow:\n"), std::string::npos) << unwritable.run.err;

  Outcome table = Flows({"get-flow", "-N", "f-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_NE(table.run.out.find("\nattachments   <Nested Object>\n"), std::string::npos) << table.run.out;
  // The table output also goes without the closing status line that list-flows and create-flow
  // print.
  EXPECT_EQ(table.run.out.find("Status code"), std::string::npos) << table.run.out;

  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string context, error;
  };
  // Each case stops at a different step, and the context text tells which: looking up the name,
  // checking the flags, or reading the flow by its id.
  const Case failures[] = {
      {"unknown name", {"-n", "nothing"}, "Error finding Flow", "Failed to find the Flow nothing"},
      {"empty name", {"-n", ""}, "Error executing command", "required flag \"name\" is given but empty"},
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
  // Names and ids are mixed on purpose. The output must still group them: first the ids, with
  // conn-1 refused for its type, then the names, with zzz unknown and c found as f-3. Flow c is
  // not in the catalog, so its name has to be found through the service.
  Outcome o = Flows({"delete-flow", "-n", "c", "-N", "f-1", "-n", "zzz", "-N", "conn-1", "-N", "f-2"});
  // One miss is enough for status 1, although the three flows that were found are still deleted.
  EXPECT_EQ(o.run.status, 1);
  // This command prints two spaces before the status number, where list-flows and create-flow
  // print one.
  EXPECT_EQ(o.run.out,
            "...\nFailed to find Flow:  conn-1\nDeleted Flow ID:  f-1\nDeleted Flow ID:  f-2\n"
            "Failed to find Flow:  zzz\nDeleted Flow:  c\n\nStatus code =  1\n");
  // The names are looked up before the first delete; the ids' delete goes before the names'.
  std::vector<std::string> deletes;
  for (const std::string& r : Velder(o))
    if (r.starts_with("DELETE")) deletes.push_back(r);
  // Each group is one request: the two ids are joined by a comma, written %2C, and the name c is
  // sent as its id f-3.
  EXPECT_EQ(deletes, (std::vector<std::string>{"DELETE /data_intg/v3/data_intg_flows?id=f-1%2Cf-2&project_id=p-1",
                                               "DELETE /data_intg/v3/data_intg_flows?id=f-3&project_id=p-1"}));
  EXPECT_TRUE(Velder(o).front().starts_with("GET "));
  EXPECT_TRUE(flows_->Flows().empty());

  // An id of another kind alone fails the command, as a name not found does.
  Outcome other_kind = Flows({"delete-flow", "-N", "conn-1"});
  EXPECT_EQ(other_kind.run.status, 1);
  EXPECT_EQ(other_kind.run.out, "...\nFailed to find Flow:  conn-1\n\nStatus code =  1\n");
  // The catalog's answer alone settles this case, so the service gets no request.
  EXPECT_TRUE(Velder(other_kind).empty());

  Outcome none = Flows({"delete-flow"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  // Naming nothing counts as success, and the notice comes before the "..." line.
  EXPECT_EQ(none.run.out, "No flows specified to delete\n...\n\nStatus code =  0\n");

  // The flow must exist so that the name lookup succeeds and the error comes from the delete
  // itself. Only DELETE is rerouted; the listing still answers.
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
    // VelJob is called directly because help needs no project.
    Outcome o = VelJob({c.command, "--help"});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    for (const auto& t : c.texts) EXPECT_NE(o.run.out.find(t), std::string::npos) << t << "\n" << o.run.out;
  }
}

// The lines of an output, sorted: a pool prints its flows' lines as they finish.
std::vector<std::string> SortedLines(const std::string& text) {
  // Empty and repeated lines are kept, so a line printed twice shows up in a comparison:
  // "b\n\na\n" gives "", "a", "b".
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Holds the first `want` requests until all of them are in, so the route counts the pool's
// whole size however slowly its workers start; later ones pass. A pool of fewer workers is
// held 10 s and counted short.
class Gate {
 public:
  explicit Gate(int want) : want_(want) {}
  void Arrive() {
    std::unique_lock lock(mu_);
    // The count goes up under the lock, so exactly one request brings it to want_ and wakes the
    // rest. With want_ 5, four wait and the fifth opens the gate; the sixth finds the count
    // already past it and does not wait.
    if (++in_ >= want_) {
      all_in_.notify_all();
      return;
    }
    // Waiting releases the mutex, which lets other requests count themselves in, and the predicate
    // guards against spurious wakeups. The result is ignored: after a timeout the request goes on,
    // so a small pool fails the peak check instead of hanging the test.
    all_in_.wait_for(lock, std::chrono::seconds(10), [this] { return in_ >= want_; });
  }

 private:
  // Guards in_, which the requests change from several threads.
  std::mutex mu_;
  std::condition_variable all_in_;
  int in_ = 0;
  const int want_;
};

// The pool runs 5 to 20 workers, one compile request each at a time (counted by the route).
TEST_F(VelJobFlows, CompileWorkerCounts) {
  struct Case {
    std::string threads;
    int workers;
  };
  // Values below 5 are raised to 5, 100 is cut to 20, and 12, inside the range, is used as given.
  for (const Case& c : {Case{"1", 5}, Case{"0", 5}, Case{"-3", 5}, Case{"100", 20}, Case{"12", 12}}) {
    SCOPED_TRACE("--threads " + c.threads);
    flows_->Clear();
    // 25 flows are more than the largest pool of 20, so there is work for every worker and the
    // gate can always fill.
    for (int i = 0; i < 25; ++i) AddFlow("f-" + std::to_string(i), "flow" + std::to_string(i));
    // A new gate for each round, because one that has reached its count stays open. The handler is
    // stored in flows_ and holds its own shared pointer, so the gate lives as long as the handler
    // does.
    auto gate = std::make_shared<Gate>(c.workers);
    flows_->compile = [gate](const fake::RecordedRequest&) {
      gate->Arrive();
      return Answer::Json(200, R"({"type":"ok","message":{}})");
    };
    Outcome o = Flows({"compile", "--threads", c.threads});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(flows_->compiles(), 25);
    // The gate keeps this many requests open at the same moment, so a pool of the right size
    // reaches the peak without relying on timing.
    EXPECT_EQ(flows_->peak_compiles(), c.workers);
    EXPECT_TRUE(o.run.out.ends_with("Success:  25 , Errors:  0\n\nStatus code = 0\n")) << o.run.out;
  }
}

TEST_F(VelJobFlows, CompileOutcomes) {
  AddFlow("f-1", "orders");
  // "orders" is part of this name, and a name unknown to the catalog is searched for as a pattern.
  // The cases that select by name therefore use orders10, which matches one flow only.
  AddFlow("f-2", "orders10");
  // One exception for each way of printing. The first prints its pointer, then its message. The
  // second has a reason, printed as a map with sorted keys in place of its message. The third's
  // reason is null, so the message is used. The last is not an object and prints nothing.
  const std::string failed_body =
      R"({"message":{"flow_name":"orders","exceptions":[)"
      R"({"instance":{"pointer":"/pipelines/0/nodes/1"},"message":"Stage is missing a link"},)"
      R"({"error_property":"p","error_property_reason":{"b":[1,true],"a":1e+06},"error_message":"not shown"},)"
      R"({"error_property":"p","error_property_reason":null,"error_message":"Property p is bad"},)"
      R"("not an object"]}})";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    Answer answer;
    int status;
    std::string out;  // after "...\n"
  };
  // A line names the flow as it was selected, by id or by name, unless an error body gives a
  // flow_name: f-1 is reported as orders. With --osh, 88 dashes follow the sentence on the same
  // line, then the message as a map, empty if there is none. Without an error body the flow's
  // label is padded to 8 characters, as in {f-9     }.
  const Case cases[] = {
      {"a clean compile", {"-N", "f-1"}, Answer::Json(200, R"({"type":"ok","message":{"x":1}})"), 0,
       "f-1 compiled successfully in 0 seconds.\nSuccess:  1 , Errors:  0\n\nStatus code = 0\n"},
      {"a type other than ok is an empty line and a success", {"-n", "orders10"},
       Answer::Json(200, R"({"type":"warning","message":{}})"), 0, "\nSuccess:  1 , Errors:  0\n\nStatus code = 0\n"},
      {"--osh", {"-n", "orders10", "--osh"}, Answer::Json(200, R"({"type":"ok","message":{"stages":["a","b"],"n":2}})"),
       0,
       "orders10 compiled successfully in 0 seconds." + std::string(88, '-') +
           "map[n:2 stages:[a b]]\n\nSuccess:  1 , Errors:  0\n\nStatus code = 0\n"},
      {"--osh without a message", {"-N", "f-2", "--osh"}, Answer::Json(200, R"({"type":"ok"})"), 0,
       "f-2 compiled successfully in 0 seconds." + std::string(88, '-') + "map[]\n\nSuccess:  1 , Errors:  0\n\nStatus code = 0\n"},
      {"an error body with exceptions", {"-N", "f-1"}, Answer::Json(400, failed_body), 1,
       "Failed to compile flow: orders\n/pipelines/0/nodes/1\nStage is missing a link\nmap[a:1e+06 b:[1 true]]\n"
       "Property p is bad\nSuccess:  0 , Errors:  1\n\nStatus code = 1\n"},
      {"an error without a body", {"-N", "f-9"}, Answer::Text(500, ""), 1,
       "Failed to compile flow: {f-9     }, error: Internal Server Error \nSuccess:  0 , Errors:  1\n\nStatus code = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flows_->compile = [&](const fake::RecordedRequest&) { return c.answer; };
    std::vector<std::string> args = {"compile"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Flows(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    // The whole output can be compared in order because each case compiles a single flow.
    EXPECT_EQ(o.run.out, "...\n" + c.out);
  }
}

TEST_F(VelJobFlows, CompileSelection) {
  AddFlow("f-1", "flow1");
  AddFlow("f-2", "flow10");
  AddFlow("f-3", "other");
  // Only flow1 is in the catalog. That makes "-n flow1" mean f-1 alone, where a pattern search
  // would also find flow10.
  Catalog("f-1", "flow1");
  // Every flow of the scope.
  Outcome all = Flows({"compile"});
  ASSERT_EQ(all.run.status, 0) << all.run.err;
  // The sort is by byte value: the empty line, then dots, capitals and small letters. "flow1 "
  // comes before "flow10" because a space sorts before a digit.
  EXPECT_EQ(SortedLines(all.run.out),
            (std::vector<std::string>{"", "...", "Status code = 0", "Success:  3 , Errors:  0",
                                      "flow1 compiled successfully in 0 seconds.", "flow10 compiled successfully in 0 seconds.",
                                      "other compiled successfully in 0 seconds."}));
  // A plain name the catalog knows is that flow; a pattern is found anywhere; an id is a flow
  // of its own, so a flow named twice is compiled twice. The push-down switch is always sent.
  Outcome picked = Flows({"compile", "-n", "flow1", "-n", "low", "-N", "f-3", "--enable-elt-mode"});
  ASSERT_EQ(picked.run.status, 0) << picked.run.err;
  EXPECT_TRUE(picked.run.out.ends_with("Success:  4 , Errors:  0\n\nStatus code = 0\n")) << picked.run.out;
  std::vector<std::string> compiled;
  for (const auto& r : picked.api)
    if (r.path.find("/compile/") != std::string::npos) compiled.push_back(r.target);
  // Workers send their requests in no fixed order, so the targets are sorted before comparing.
  std::sort(compiled.begin(), compiled.end());
  const std::string at = "/data_intg/v3/vel_codegen/compile/";
  EXPECT_EQ(compiled, (std::vector<std::string>{at + "f-1?enable_sql_pushdown=true&project_id=p-1",
                                                at + "f-1?enable_sql_pushdown=true&project_id=p-1",
                                                at + "f-2?enable_sql_pushdown=true&project_id=p-1",
                                                at + "f-3?enable_sql_pushdown=true&project_id=p-1"}));
  // No flows: nothing compiled.
  flows_->Clear();
  Outcome none = Flows({"compile"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  // Without any name, an empty project is a success with zero counts; a name that matches nothing,
  // below, is a failure.
  EXPECT_EQ(none.run.out, "...\nSuccess:  0 , Errors:  0\n\nStatus code = 0\n");
  // A pattern that matches nothing, or does not compile, ends the command before compiling.
  for (const std::string name : {"flow.*", "a(b"}) {
    SCOPED_TRACE(name);
    Outcome o = Flows({"compile", "-n", name});
    EXPECT_EQ(o.run.status, 1);
    // Seven compiles ran earlier in this test, so the zero here also relies on the Clear above
    // having reset the count.
    EXPECT_EQ(flows_->compiles(), 0);
    EXPECT_NE(o.run.err.find("FAILED\nError finding Flow: " + name + ":\n"), std::string::npos) << o.run.err;
  }
}

// Answers delayed at random: each flow's line comes once, whole, and the counts add up.
TEST_F(VelJobFlows, CompileUnderRandomDelays) {
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    AddFlow("f-" + std::to_string(i), "flow" + std::to_string(i));
    // The numbers with remainder 3 are 3, 10, 17, 24, 31 and 38: 6 failures and 34 successes out
    // of 40. The handler below uses the same rule, so the two and the expected totals must change
    // together.
    if (i % 7 != 3) want.push_back("flow" + std::to_string(i) + " compiled successfully in 0 seconds.");
    else want.push_back("Failed to compile flow: flow" + std::to_string(i));
  }
  flows_->compile_delay_ms = 200;
  flows_->compile = [](const fake::RecordedRequest& r) {
    // Takes the number out of an id such as "f-17". The ids must keep a two-character prefix
    // followed by digits, or stoi throws.
    const int i = std::stoi(r.path_params.at("id").substr(2));
    // An empty exceptions list leaves just the heading line, so a failed flow also prints exactly
    // one line. The body has no flow_name, so that line uses the listed name.
    if (i % 7 == 3) return Answer::Json(400, R"({"message":{"exceptions":[]}})");
    return Answer::Json(200, R"({"type":"ok"})");
  };
  Outcome o = Flows({"compile", "-t", "20"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.out.ends_with("Success:  34 , Errors:  6\n\nStatus code = 1\n")) << o.run.out;
  std::vector<std::string> lines = SortedLines(o.run.out);
  // Drops the lines that belong to the run as a whole, leaving those of the flows.
  std::erase_if(lines, [](const std::string& l) {
    return l.empty() || l == "..." || l.starts_with("Success:") || l.starts_with("Status code");
  });
  // Sorted as text to match SortedLines: the "Failed" lines come first, and flow10 comes before
  // flow2.
  std::sort(want.begin(), want.end());
  // Comparing the full lists catches a line that is lost, printed twice or mixed with another
  // worker's text.
  EXPECT_EQ(lines, want);
  // Only an upper bound: no gate holds the requests here, so the pool may never have all 20 open
  // at once.
  EXPECT_LE(flows_->peak_compiles(), 20);
}

}  // namespace
}  // namespace tessel::e2e
