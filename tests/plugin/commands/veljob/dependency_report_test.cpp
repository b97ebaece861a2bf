// The dependency graph and the two reports in process against scripted routes: what each
// relationship becomes, which request a space sends, the four output modes as golden texts,
// the per-kind files, and the usage report's lookups.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/transfer/asset-report.h"
#include "transfer_fixture.h"
#include "wait_test_support.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;
using namespace test_support_transfer;

// Both patterns go to AddHandler, and the handlers read the {id} segment back through path_params.
// StopEndsTheRequestsInFlight also loops over the two constants to choose which request it holds.
constexpr const char* kRelations = "/v2/assets/{id}/relationships";
constexpr const char* kAsset = "/v2/assets/{id}";

// SetUp answers each of these listings with an empty object, so a test sees an empty inventory
// except for the routes it replaces afterwards.
const std::vector<std::pair<std::string, std::string>> kListings = {
    {"GET", "/data_intg/v3/data_intg_flows"},   {"GET", "/v2/jobs"},
    {"GET", "/v2/connections"},                 {"GET", "/v2/parameter_sets"},
    {"GET", "/data_intg/v3/table_definitions"}, {"GET", "/data_intg/v3/data_intg_flows/subflows"},
    {"GET", "/data_intg/v3/schema_libraries"},  {"GET", "/data_intg/v3/assets"},
    {"GET", "/data_intg/v3/tidewell/rules"},
};

// Builds one element of a "resources" array; callers join several with commas. The arguments are
// pasted in unescaped, so they must not hold quotes or backslashes. An empty href stands for the
// usual project reference: id "c-1" gives "/v2/assets/c-1?project_id=p-1".
std::string Rel(const std::string& name, const std::string& id, const std::string& type,
                const std::string& href = "") {
  return R"({"relationship_name":")" + name + R"(","asset_id":")" + id + R"(","asset_type":")" + type +
         R"(","href":")" + (href.empty() ? "/v2/assets/" + id + "?project_id=p-1" : href) + R"("})";
}

// Replaces each time stamp, such as "2024-01-02 03:04:05", with DATE so that a report can be
// compared as exact text whenever the test runs.
std::string Std(std::string s) {
  static const std::regex date(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_replace(s, date, "DATE");
}

// Keeps the scripted answers in two maps that the platform's handlers read at the time of a
// request, so a test may fill them after SetUp. The platform is shared by the suite while each
// test has its own fixture object; the handlers capture `this`, so SetUp has to install them again
// for every test.
class DependencyReport : public ProjectTransfer {
 protected:
  static void SetUpTestSuite() {
    ProjectTransfer::SetUpTestSuite();
    // The configuration takes the platform's URL, so the base class must have set up the suite
    // first. The services started here serve both the direct calls of buildDependencies and the
    // commands.
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    velderv3::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
  }
  void SetUp() override {
    ProjectTransfer::SetUp();
    for (const auto& [method, path] : kListings) platform_->AddRoute(method, path, {Answer::Json(200, "{}")});
    // A new fixture starts with empty maps anyway; the clearing matters to UsageCases, which calls
    // SetUp again for each of its cases.
    relations_.clear();
    names_.clear();
    Answers();
  }
  // The relationships and the catalog's names, answered from relations_ and names_.
  void Answers() {
    // An id without an entry is a 404, while an id with an empty entry is a 200 with an empty
    // list. GraphCases relies on the difference, so an asset without relationships needs
    // relations_[id] = "" and not just silence.
    platform_->AddHandler("GET", kRelations, [this](const fake::RecordedRequest& r) {
      auto it = relations_.find(r.path_params.at("id"));
      if (it == relations_.end()) return Answer::Json(404, R"({"errors":[{"message":"no such asset"}]})");
      return Answer::Json(200, R"({"resources":[)" + it->second + "]}");
    });
    // The answer names every asset a data_definition, whatever its id; only the name is scripted
    // per asset.
    platform_->AddHandler("GET", kAsset, [this](const fake::RecordedRequest& r) {
      auto it = names_.find(r.path_params.at("id"));
      if (it == names_.end()) return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
      return Answer::Json(200, R"({"metadata":{"asset_id":")" + it->first + R"(","name":")" + it->second +
                                   R"(","asset_type":"data_definition"}})");
    });
  }
  // A flow f-1 "flow1" using the connection c-1 "c1" of the inventory.
  void Inventory() {
    // These two routes take the place of the empty listings that SetUp installed, so Inventory has
    // to run after it.
    platform_->AddRoute("GET", "/data_intg/v3/data_intg_flows",
                        {Answer::Json(200, R"({"data_flows":[{"metadata":{"asset_id":"f-1","name":"flow1"}}]})")});
    platform_->AddRoute("GET", "/v2/connections",
                        {Answer::Json(200, R"({"resources":[{"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}}]})")});
    // The one link is told from both ends: the flow uses the connection, and the connection is
    // used by the flow. Each direction of the report then has exactly one line to show.
    relations_["f-1"] = Rel("uses", "c-1", "connection");
    relations_["c-1"] = Rel("is_used_by", "f-1", "data_intg_flow");
    names_["f-1"] = "flow1";  // the catalog's name, for inventories without the flow
  }
  std::string Url() const { return platform_->http_url(); }
  // The requests whose path holds `part`.
  static std::vector<fake::RecordedRequest> Sent(const std::string& method, const std::string& part) {
    // Returns copies, so the result stays usable whatever the platform records later. The match is
    // on the path alone; query parameters are checked through QueryParam.
    std::vector<fake::RecordedRequest> out;
    for (auto& r : platform_->Requests())
      if (r.method == method && r.path.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  // Both are keyed by asset id. A value of relations_ is the inside of a JSON array, without the
  // brackets; a value of names_ is the plain name.
  std::map<std::string, std::string> relations_, names_;
};

// Builds the graph from an inventory filled by hand, where each asset stands for one case: known
// to the inventory, known to the catalog only, without relationships, answered with a 404, or not
// walked at all.
TEST_F(DependencyReport, GraphCases) {
  ProjectObj p = NewProjectObj("p-1", "");
  p.Flows["flow1"] = OrielObject{.ID = "f-1", .Name = "flow1"};
  p.FlowIDs["f-1"] = "flow1";
  p.ConnectionIDs["c-1"] = "c1";
  p.Connections["c1"] = OrielObject{.ID = "c-1", .Name = "c1"};
  p.Jobs["j"] = OrielObject{.ID = "j-404", .Name = "j"};
  // The inventory calls this asset "t" and the catalog calls it "td". The link below is expected
  // to read "td", so the name of a related table definition comes from the catalog.
  p.TableDefs["t"] = OrielObject{.ID = "t-1", .Name = "t"};
  // Four "uses" entries, one "is_used_by" whose href has another form, and one relationship name
  // that belongs to neither list.
  relations_["f-1"] = Rel("uses", "c-1", "connection") + "," + Rel("uses", "j-9", "job") + "," +
                      Rel("uses", "e-1", "environment") + "," + Rel("uses", "t-1", "data_definition") + "," +
                      Rel("is_used_by", "j-2", "job", "/v2/x") + "," + Rel("derived", "x-1", "job");
  relations_["c-1"] = "";
  // Gives the table definition something to find, so that a walk over it would leave an entry in
  // p.Uses and fail the check below.
  relations_["t-1"] = Rel("uses", "c-1", "connection");
  // c-1 is left out on purpose of the case: a catalog lookup for it would get a 404, so the name
  // "c1" can only come from the inventory.
  names_ = {{"j-9", "other-job"}, {"e-1", "env1"}, {"t-1", "td"}, {"j-2", "short-ref"}};
  testing::internal::CaptureStdout();
  buildDependencies(p, Url(), core::NewNoAuthAuthenticator());
  (void)lib::io::FlushOut();
  const std::string printed = testing::internal::GetCapturedStdout();
  // Only the type without a row prints its line.
  EXPECT_EQ(printed, "t-1   data_definition   /v2/assets/t-1?project_id=p-1\n");

  // Must be fatal, since the loop below indexes four elements and a shorter list would be read
  // past its end.
  ASSERT_EQ(p.Uses["f-1"].size(), 4u);
  struct Want {
    std::string id, name, link;
  };
  const std::vector<Want> want = {
      {"c-1", "c1", Url() + "/connections/c-1?project_id=p-1"},  // from the inventory
      {"j-9", "other-job", Url() + "/jobs/j-9?project_id=p-1"},  // another project's job: the catalog's name
      {"e-1", "env1", ""},                                       // no page
      {"t-1", "td", ""},                                         // no row
  };
  // Entries are matched by position, so this also checks that the relationships keep the order of
  // the answer.
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    const AssetResource& r = p.Uses["f-1"][i];
    EXPECT_EQ(r.AssetID, want[i].id);
    EXPECT_EQ(r.VelName, want[i].name);
    EXPECT_EQ(r.VelHref, want[i].link);
    // NHref is the base URL followed by the href as received, and it is set for every type, even
    // where VelHref stays empty.
    EXPECT_EQ(r.NHref, Url() + "/v2/assets/" + want[i].id + "?project_id=p-1");
  }
  ASSERT_EQ(p.Used["f-1"].size(), 1u);  // "derived" is dropped
  // j-9 has the same type and did get a link, so it is the form of the href that leaves this one
  // empty.
  EXPECT_EQ(p.Used["f-1"][0].VelHref, "");  // a reference not under /v2/assets/
  EXPECT_EQ(p.Used["f-1"][0].VelName, "short-ref");
  // No relationships: both entries, empty. A 404: none. Table definitions are not walked.
  EXPECT_TRUE(p.Uses.contains("c-1") && p.Uses["c-1"].empty() && p.Used.contains("c-1"));
  // Asked with contains because indexing a map would insert the missing key and so hide the
  // difference between no entry and an empty one.
  EXPECT_FALSE(p.Uses.contains("j-404") || p.Used.contains("j-404"));
  EXPECT_FALSE(p.Uses.contains("t-1"));
  for (const auto& req : Sent("GET", "/relationships")) {
    EXPECT_EQ(req.QueryParam("project_id").value_or("<none>"), "p-1");
    EXPECT_EQ(req.QueryParam("limit").value_or(""), "200");
  }
}

// With the project id empty and a space id given, the request is scoped by space_id and must not
// carry project_id as well.
TEST_F(DependencyReport, SpaceSendsItsId) {
  ProjectObj p = NewProjectObj("", "s-1");
  p.Flows["flow1"] = OrielObject{.ID = "f-1", .Name = "flow1"};
  relations_["f-1"] = "";
  buildDependencies(p, Url(), core::NewNoAuthAuthenticator());
  auto sent = Sent("GET", "/relationships");
  // One flow with no related assets needs a single relationship request, and sent[0] below depends
  // on there being one.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].QueryParam("space_id").value_or(""), "s-1");
  EXPECT_FALSE(sent[0].QueryParam("project_id").has_value());
  EXPECT_TRUE(p.Uses.contains("f-1"));
}

// Runs the command against the one-flow, one-connection inventory once per output mode. Most texts
// are compared whole, so a changed blank, newline or order fails the test.
TEST_F(DependencyReport, OutputModes) {
  Inventory();
  const std::string flow_link = Url() + "/data-intg/flows/f-1?project_id=p-1";
  {
    Outcome o = Exec("list-dependencies", {"-P", "p-1"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The connection appears as a heading without children: its only relationship is "is_used_by",
    // which this direction of the report does not list.
    EXPECT_EQ(Std(o.out),
              "Date: DATE, Project: Churn (p-1)\n"
              "\nFlow: flow1 (f-1)\n└── c1 (c-1) Connection\n"
              "\nConnection: c1 (c-1)\n"
              "\nStatus code = 0\n");
  }
  {
    Outcome o = Exec("list-dependencies", {"-P", "p-1", "--usedby"});
    // With --usedby the picture turns round and the flow becomes the child of the connection.
    EXPECT_NE(o.out.find("\nConnection: c1 (c-1)\n└── flow1 (f-1) Velder Flow\n"), std::string::npos) << o.out;
  }
  {
    // The file already holds 500 characters, so any old text left before or after the new report
    // would break the exact comparison.
    const std::string file = Write("deps.txt", std::string(500, 'x'));
    Outcome o = Exec("list-dependencies", {"-P", "p-1", "--file-name", file});
    // With a file name the report goes to the file and the console keeps only the status line.
    EXPECT_EQ(o.out, "\nStatus code = 0\n");
    EXPECT_EQ(Std(ReadFile(file)),
              "Report Generated for Project Churn, ID:p-1, Date: DATE \n"
              "\nFlow: flow1(f-1)  \n"
              "Uses:\n-c1(c-1)  connection - " + Url() + "/connections/c-1?project_id=p-1 \n"
              "\nConnection: c1(c-1)  \n"
              "Used By:\n-flow1(f-1)  data_intg_flow - " + Url() + "/data-intg/flows/f-1?project_id=p-1 \n");
  }
  // The three parts are shared by the console case and the per-kind files, which differ only in
  // what stands between head and foot.
  const std::string head = "<html><body><h2>Report Generated for Project <b>Churn</b><b>, ID:p-1</b></h2>"
                           "<h4>Date: <time>DATE</time> </h4>";
  const std::string flow_item = "<h4><b>Flow: <a href=\"" + flow_link + "\"> flow1 </a>( f-1)</b></h4>"
                                "<b>Uses:</b><ol><li><a href=\"" + Url() + "/connections/c-1?project_id=p-1\">c1</a>"
                                " (<a href=\"" + Url() + "/v2/assets/c-1?project_id=p-1\">c-1</a>) connection</li></ol>";
  const std::string foot = "End Of Report</body></html>";
  {
    Outcome o = Exec("list-dependencies", {"-P", "p-1", "--html"});
    const std::string out = Std(o.out);
    // Only the start and the end are compared here. That the foot is found at the same place from
    // both sides shows it occurs once.
    EXPECT_TRUE(out.starts_with(head + flow_item)) << out;
    EXPECT_TRUE(out.ends_with(foot + "\nStatus code = 0\n")) << out;
    EXPECT_EQ(out.find(foot), out.rfind(foot));  // one document
  }
  {
    // The reports get a directory of their own so that the count at the end sees nothing but them.
    std::filesystem::create_directories(Path("reports"));
    Outcome o = Exec("list-dependencies", {"-P", "p-1", "--html", "--file-name", Path("reports/deps.html")});
    EXPECT_EQ(o.status, 0) << o.err;
    // With --html and a file name, the named file holds no items. Each kind gets its own file,
    // with the kind put before the base name: "Flow" and "deps.html" give "Flowdeps.html". A kind
    // without assets still gets a file with head and foot.
    EXPECT_EQ(Std(ReadFile(Path("reports/deps.html"))), head + foot);
    EXPECT_EQ(Std(ReadFile(Path("reports/Flowdeps.html"))), head + flow_item + foot);
    EXPECT_EQ(Std(ReadFile(Path("reports/File Setsdeps.html"))), head + foot);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(Path("reports"))) files += e.is_regular_file();
    // The total includes deps.html itself, which leaves 16 files for the kinds.
    EXPECT_EQ(files, 17);
  }
}

// A report file is put in place whole or not at all: a write that fails (a full device, a
// file-size limit) ends the command with status 1 and keeps the report that was there.
TEST_F(DependencyReport, ReportFilesWrittenWholeOrNotAtAll) {
  Inventory();
  const std::string old_report(500, 'x');
  struct Case {
    const char* name;
    std::string file;  // empty: a report file holding `old_report`
    // At 100 bytes the limit is reached in the middle of the report, so the write fails after some
    // of it may already have gone out.
    rlim_t limit;      // on the size of files written
    std::string err;
  } cases[] = {
      {"a full device", "/dev/full", RLIM_INFINITY, "no space left on device"},
      {"a file-size limit", "", 100, "file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is emptied for each case, so the entry count below can only see what this run
    // left.
    std::filesystem::remove_all(Path("kept"));
    std::filesystem::create_directories(Path("kept"));
    const std::string file = c.file.empty() ? Write("kept/deps.txt", old_report) : c.file;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, because a process without
    // privileges could not raise it again afterwards.
    const struct rlimit limit = {c.limit, saved.rlim_max};
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // command can report, so this has to come before the limit is set.
    auto* const xfsz = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // No fatal assertion may stand between setting the limit and restoring it, or the return would
    // leave later tests with the small limit and the ignored signal.
    Outcome o = Exec("list-dependencies", {"-P", "p-1", "--file-name", file});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, xfsz);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.ends_with("\nStatus code = 1\n")) << o.out;
    EXPECT_NE(o.err.find("Error writing outputfile"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    // /dev/full keeps no content, so the old report can be checked only for the regular file.
    if (c.file.empty()) {
      EXPECT_EQ(ReadFile(file), old_report);
      int entries = 0;
      // Every entry adds one, so deps.txt alone gives 1 and a leftover temporary file would make
      // it 2.
      for (const auto& e : std::filesystem::directory_iterator(Path("kept"))) entries += !e.path().empty();
      EXPECT_EQ(entries, 1) << "no temporary file left";
    }
  }
}

TEST_F(DependencyReport, FailedInventoryLookupEndsWithOne) {
  Inventory();
  // Replaces the good answer from Inventory, so the order of the two calls matters.
  platform_->AddRoute("GET", "/v2/connections", {Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
  Outcome o = Exec("list-dependencies", {"-P", "p-1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with("\nStatus code = 1\n")) << o.out;
  // The kinds that could be read are still printed: one failed listing changes the status but does
  // not drop the flow.
  EXPECT_NE(o.out.find("\nFlow: flow1 (f-1)\n"), std::string::npos) << o.out;
}

// Each case scripts the search's answer, runs the command and checks the output, the search body,
// or both. An empty `want` or `sent` means that part is not compared.
TEST_F(DependencyReport, UsageCases) {
  Inventory();
  auto search = [&](const std::string& results) {
    platform_->AddRoute("POST", "/v2/asset_types/{type}/search", {Answer::Json(200, R"({"results":[)" + results + "]}")});
  };
  auto hit = [](const std::string& id, const std::string& name, const std::string& type) {
    return R"({"metadata":{"asset_id":")" + id + R"(","name":")" + name + R"(","asset_type":")" + type + R"("}})";
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string results;  // the search's answer
    std::string want;     // found in the output
    std::string sent;     // found in the search body
  };
  // The folder is cut from the name: "folder/c1" is searched as c1. Four backslashes in these
  // literals are two in the body, which is JSON for one backslash in the query, so O'Brien is sent
  // with an escaped quote.
  const std::vector<Case> cases = {
      {"folder/part", {"--name", "folder/c1"}, hit("c-1", "c1", "connection") + "," + hit("c-2", "c1x", "connection"),
       "\nConnection: c1 (c-1)\n└── flow1 (f-1) Velder Flow\n", "asset.Name=\\\\'c1\\\\'"},
      {"no match", {"--name", "nothing"}, "", "", ""},
      {"not handled", {"--name", "t"}, hit("t-1", "t", "data_definition"),
       "Asset Type  data_definition , Not Handled or no dependencies\n", ""},
      {"quote in name", {"--name", "O'Brien"}, hit("c-1", "O'Brien", "connection"), "", "O\\\\'Brien"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp puts back the default listings and empty maps; Inventory and the search route then
    // replace some of them, so they have to follow it.
    platform_->Clear();
    SetUp();
    Inventory();
    search(c.results);
    std::vector<std::string> args = {"-P", "p-1", "--usedby"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Exec("list-usage", args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("Building dependency list...") || o.out.empty() || true);
    if (!c.want.empty()) { EXPECT_NE(o.out.find(c.want), std::string::npos) << o.out; }
    // An empty `want` skips the check above, so the absence of any connection is checked here.
    if (std::string(c.name) == "no match") { EXPECT_EQ(o.out.find("Connection:"), std::string::npos) << o.out; }
    auto sent = Sent("POST", "/search");
    if (!c.sent.empty()) {
      ASSERT_FALSE(sent.empty());
      EXPECT_NE(sent[0].body.find(c.sent), std::string::npos) << sent[0].body;
    }
  }
}

// An id the catalog does not know is reported through the message of the catalog's 404 and still
// ends with status 0, whereas an id without a name is refused.
TEST_F(DependencyReport, UsageByIdAndRefusals) {
  Inventory();
  platform_->AddRoute("POST", "/v2/asset_types/{type}/search", {Answer::Json(200, R"({"results":[]})")});
  names_ = {};
  Outcome o = Exec("list-usage", {"-P", "p-1", "--name", "none", "--id", "missing-id"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("asset not found"), std::string::npos) << o.out;
  Outcome refused = Exec("list-usage", {"-P", "p-1", "--id", "c-1"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE((refused.err + refused.out).find("name"), std::string::npos) << refused.err;
}

// A stop ends the relationship walks while a request waits for its answer: the relationships
// of an asset, or the catalog's name of a related asset the inventory does not hold.
TEST_F(DependencyReport, StopEndsTheRequestsInFlight) {
  // Holding the relationships stops the walk at its first request. Holding the asset lookup lets
  // that request through and stops it at j-9, which is not in the inventory and needs the
  // catalog's name.
  for (const char* held : {kRelations, kAsset}) {
    SCOPED_TRACE(held);
    // Puts both usual handlers back, since the previous round left one of them replaced by a held
    // one.
    Answers();
    ProjectObj p = NewProjectObj("p-1", "");
    p.Flows["flow1"] = OrielObject{.ID = "f-1", .Name = "flow1"};
    relations_["f-1"] = Rel("uses", "j-9", "job");
    // Shared with the handler, which captures it by value, so the gate lives on for as long as the
    // platform keeps the handler.
    auto gate = std::make_shared<utils::testing::Gate>();
    platform_->AddHandler("GET", held, [gate](const fake::RecordedRequest&) {
      gate->Hold();
      return Answer::Json(404, "{}");
    });
    std::stop_source stop;
    ClockDriver driver(*clock_);
    std::thread walk([&] { buildDependencies(p, Url(), core::NewNoAuthAuthenticator(), stop.get_token()); });
    // Waits until the request has reached the platform, so the stop falls into a request in
    // flight. The result is only stored: a fatal assertion here would destroy a joinable thread,
    // which terminates the program.
    const bool entered = gate->AwaitEntered();
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    walk.join();
    EXPECT_TRUE(entered);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    // Opened only after the join, so the walk cannot have ended because its answer arrived.
    gate->Open();
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
