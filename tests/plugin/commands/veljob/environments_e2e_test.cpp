// The job tool's environment, hardware-specification and variable commands on the real program
// against the local platform's environments service: listings and their layouts, the output
// forms of the gets, creation bodies from flags and from hand-written files, deletion, and the
// variable writes (merged, deleted, imported from a VelParams file, refused for a space).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakeplatform/environments.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using fake::EnvironmentsStore;

// The store files its resources under the scope's query text. A listing for p-1 therefore shows
// nothing that was added under another project or a space.
constexpr const char* kProject = "project_id=p-1";
// The end of a successful run's output. It begins with a newline, so a text that already ends its
// own line is followed by an empty one.
const std::string kClosing = "\nStatus code = 0\n";

// The sizes differ between conductor and compute (2 and 4Gi against 3 and 12Gi), so the full
// layouts would show the two parts being swapped.
const std::string kVelderDef =
    R"({"velder":{"num_computes":2,"num_conductors":1,"conductor":{"cpu":{"units":"2"},"mem":{"size":"4Gi"}},)"
    R"("compute":{"cpu":{"units":"3"},"mem":{"size":"12Gi"}}}})";
// It has no "velder" part, which is what keeps such a specification out of the default hardware
// listing.
const std::string kNodeDef = R"({"nodes":{"cpu":{"units":"1"},"mem":{"size":"2Gi"},"gpu":{"name":"v100","num_gpu":2},"num_nodes":1}})";
const std::string kSparkDef =
    R"({"spark":{"num_drivers":1,"num_executors":3,"driver":{"cpu":{"units":"1"},"mem":{"size":"1g"}},)"
    R"("executor":{"cpu":{"units":"2"},"mem":{"size":"4g"}}}})";

// Adds an environments service to the shared workspace. The store is made once for the suite and
// emptied before each test, so a test sees just the resources it added itself.
class VelJobEnvironments : public VelJobWorkspace {
 public:
  // This static function hides the base's one of the same name, and the framework calls just this
  // one, so the base's set-up has to be called by hand.
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    envs_ = new EnvironmentsStore();
  }
  // The store was installed on the platform, so it is deleted after the base has done its own
  // teardown and not before.
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete envs_;
    envs_ = nullptr;
  }

 protected:
  // The base goes first because the store is installed on the platform it provides. Installing
  // again for each test puts the store's routes in place whatever single routes an earlier test
  // has set over them.
  void SetUp() override {
    VelJobWorkspace::SetUp();
    envs_->Clear();
    envs_->Install(Platform());
    AddProject("p-1", "Proj");
  }
  // The environments service's requests only (no project read, no catalog search).
  static std::vector<std::string> EnvTargets(const Outcome& o) {
    std::vector<std::string> t;
    // The prefix also takes single resources such as /v2/environments/e-1. The path is matched
    // without its query, but the text kept is the target with it, in sending order, so comparing
    // the lists checks scope, type filter and order together.
    for (const auto& r : o.api)
      if (r.path.starts_with("/v2/environments") || r.path.starts_with("/v2/hardware_specifications"))
        t.push_back(r.method + " " + r.target);
    return t;
  }
  // Gives the first request of this method and exact path, without its query, or null when none
  // was sent. The pointer leads into the outcome's own list, so the outcome must be a named
  // variable that outlives it.
  static const fake::RecordedRequest* Find(const Outcome& o, const std::string& method, const std::string& path) {
    for (const auto& r : o.api)
      if (r.method == method && r.path == path) return &r;
    return nullptr;
  }
  // Runs the command with the project appended last. The tests about spaces call VelJob directly,
  // since this would add a project beside the space.
  static Outcome InProject(std::vector<std::string> args, Env env = {}) {
    args.push_back("--project-id");
    args.push_back("p-1");
    return VelJob(std::move(args), std::move(env));
  }
  // Static because the suite functions that make and delete it have no test object.
  inline static EnvironmentsStore* envs_ = nullptr;
};

// The same three environments of the project are listed under each set of flags, and the request
// is checked with the output, which tells the filtering by type, done by the service, from the
// sorting, done by the program.
TEST_F(VelJobEnvironments, ListEnvsByTypeAndLayout) {
  // Beta is added before Alpha, so the order of the answer and the sorted order differ and an
  // unasked sort would be noticed.
  envs_->AddEnvironment(kProject, "velder",
                        EnvironmentsStore::EnvResource("e-2", "Beta", R"({"display_name":"B","location":{"name":"east","clusterId":"c1","locationId":"l1"},)"
                                                                      R"("hardware_specification":{"entity":{"hardware_specification":)" + kVelderDef + "}}}"));
  // The display name carries a terminal escape character. The full listing must print it as the
  // visible text \x1b and not send it to the terminal.
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"display_name":"A\u001b[2J"})"));
  envs_->AddEnvironment(kProject, "notebook", EnvironmentsStore::EnvResource("e-3", "Gamma", R"({"display_name":"G"})"));
  // This one belongs to another project and must stay out of the listings, "all" included.
  envs_->AddEnvironment("project_id=p-other", "velder", EnvironmentsStore::EnvResource("e-9", "Other"));
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string target;
    std::string listed;
    int total;
  };
  // "all" in either case leaves the types parameter out of the request. Asking for a sort or for
  // ids turns the bare names into a table with a header, while --full prints blocks and takes
  // --with-id as an additional ID line.
  const Case cases[] = {
      {"default type", {}, "/v2/environments?project_id=p-1&types=velder", "Beta\nAlpha\n", 2},
      {"all", {"--types", "all"}, "/v2/environments?project_id=p-1", "Beta\nAlpha\nGamma\n", 3},
      {"ALL", {"--types", "ALL"}, "/v2/environments?project_id=p-1", "Beta\nAlpha\nGamma\n", 3},
      {"one type", {"-t", "notebook"}, "/v2/environments?project_id=p-1&types=notebook", "Gamma\n", 1},
      {"sorted", {"--sort"}, "/v2/environments?project_id=p-1&types=velder",
       "Environment Name\n----------------\nAlpha\nBeta\n", 2},
      {"with ids", {"--with-id", "--sort"}, "/v2/environments?project_id=p-1&types=velder",
       "Environment Name|Environment ID\n----------------|--------------\nAlpha           |e-1\nBeta            |e-2\n", 2},
      {"full", {"--full", "--with-id"}, "/v2/environments?project_id=p-1&types=velder",
       "Beta\nID: e-2\nDisplayName: B\nHardware Spec:\n\tNumComputes:       2 \n\tNumConductors:     1"
       "\n\tConductor: CPU:     2, MEM:   4Gi \n\tCompute:   CPU:     3, MEM:  12Gi \nLocation:\n\tName:east\tCluster:c1"
       "\tLocation: l1\n\n\nAlpha\nID: e-1\nDisplayName: A\\x1b[2J\n\n\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list-envs"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = InProject(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.listed + "\nTotal: " + std::to_string(c.total) + " Environments\n" + kClosing);
    // One request is enough for a listing: no environment is read singly, not even for --full.
    EXPECT_EQ(EnvTargets(o), std::vector<std::string>{"GET " + c.target});
  }
  // The total is the service's count, not the rows printed.
  Route("GET", "/v2/environments",
        Answer::Json(200, R"({"total_results":40,"resources":[)" + EnvironmentsStore::EnvResource("e-1", "Alpha") + "]}"));
  // One row is printed under a total of 40, as the answer says 40 and holds one resource.
  Outcome counted = InProject({"list-envs"});
  EXPECT_EQ(counted.run.out, "...\nAlpha\n\nTotal: 40 Environments\n" + kClosing);
  // The failure must reach both the exit status and the error text with its context.
  Route("GET", "/v2/environments", Answer::Json(500, R"({"errors":[{"message":"down"}]})"));
  Outcome failed = InProject({"list-envs"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_NE(failed.run.err.find("FAILED\nError fetching Environments:\n"), std::string::npos) << failed.run.err;
}

// Unlike the environments, these are filtered by the program: the request is the same with and
// without --all.
TEST_F(VelJobEnvironments, ListHardwareSpecs) {
  // The order of adding (Small, Nodes, Large, Spark, Medium) matches neither the names nor the
  // times, so each of the three orders shows a different list.
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-1", "Small", kVelderDef, "2026-12-01T10:00:00Z"));
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-2", "Nodes", kNodeDef, "2026-12-03T10:00:00Z"));
  // A creation time that cannot be read must not fail the listing; it is printed as it stands.
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-3", "Large", kVelderDef, "not a time"));
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-4", "Spark", kSparkDef, "2026-12-02T10:00:00Z"));
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-5", "Medium", kVelderDef, "2026-12-05T10:00:00Z"));
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string listed;
    int total;
  };
  // Without --all just the three with a velder part remain: h-1, h-3 and h-5. By time the days run
  // 05, 03, 02, 01, and Large, whose time is unreadable, comes after them. The full layout differs
  // by kind: a node part takes one line, velder and spark parts take a block.
  const Case cases[] = {
      {"velder ones", {}, "Small\nLarge\nMedium\n", 3},
      {"all", {"--all"}, "Small\nNodes\nLarge\nSpark\nMedium\n", 5},
      {"sorted", {"--sort"}, "HW Spec Name\n----------------\nLarge\nMedium\nSmall\n", 3},
      {"with ids", {"--with-id"}, "HW Spec Name    |HW Spec ID\n----------------|--------------\nSmall           |h-1\n"
                                  "Large           |h-3\nMedium          |h-5\n", 3},
      {"newest first, unreadable last", {"--sort-by-time", "--all"},
       "HW Spec Name    |Created At\n----------------|--------------\nMedium          |2026-12-05T10:00:00Z\n"
       "Nodes           |2026-12-03T10:00:00Z\nSpark           |2026-12-02T10:00:00Z\nSmall           |2026-12-01T10:00:00Z\n"
       "Large           |not a time\n", 5},
      {"ids and times", {"--sort-by-time", "--with-id"},
       "HW Spec Name    |HW Spec ID    |Created At\n----------------|--------------|------------\n"
       "Medium          |h-5           |2026-12-05T10:00:00Z\nSmall           |h-1           |2026-12-01T10:00:00Z\n"
       "Large           |h-3           |not a time\n", 3},
      {"full", {"--full", "--all", "--with-id", "--sort"},
       "Large\nID: h-3\nHardware Spec:\n\tNumComputes:       2 \n\tNumConductors:     1\n\tConductor: CPU:     2, MEM:   4Gi "
       "\n\tCompute:   CPU:     3, MEM:  12Gi \n\nMedium\nID: h-5\nHardware Spec:\n\tNumComputes:       2 \n\tNumConductors:     1"
       "\n\tConductor: CPU:     2, MEM:   4Gi \n\tCompute:   CPU:     3, MEM:  12Gi \n\nNodes\nID: h-2\n"
       "Hardware Spec:\tCPU:     1,MEM:   2Gi,GPU:  v100 (2),NODE: 1\n\nSmall\nID: h-1\nHardware Spec:\n\tNumComputes:       2 "
       "\n\tNumConductors:     1\n\tConductor: CPU:     2, MEM:   4Gi \n\tCompute:   CPU:     3, MEM:  12Gi \n\nSpark\nID: h-4\n"
       "Hardware Spec:\n\tNumDrivers:       1\n\tNumExecutors:     3\n\tDriver:       CPU:     1, MEM:    1g "
       "\n\tExecutor:     CPU:     2, MEM:    4g \n\n",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"list-hardware-specs"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = InProject(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.listed + "\nTotal: " + std::to_string(c.total) + " Hardware Specifications\n" + kClosing);
    // The flags leave no trace in the request, so a change that moved the filter or the sort to
    // the service would fail here.
    EXPECT_EQ(EnvTargets(o), std::vector<std::string>{"GET /v2/hardware_specifications?project_id=p-1"});
  }
  // An answer of another status is shown as the core renders it, and its resources are listed.
  Route("GET", "/v2/hardware_specifications",
        Answer::Json(203, R"({"resources":[)" + EnvironmentsStore::HwResource("h-1", "Small", kVelderDef) + "]}"));
  Outcome partial = InProject({"list-hardware-specs"});
  ASSERT_EQ(partial.run.status, 0) << partial.run.err;
  // How the status is rendered is left open; just the number and the listing at the end are fixed.
  EXPECT_NE(partial.run.out.find("203"), std::string::npos) << partial.run.out;
  EXPECT_TRUE(partial.run.out.ends_with("\nSmall\n\nTotal: 1 Hardware Specifications\n" + kClosing)) << partial.run.out;
  Outcome both = InProject({"list-hardware-specs", "--sort", "--sort-by-time"});
  EXPECT_EQ(both.run.status, 1) << "the two sorts exclude each other";
  // The refusal comes before the service is asked for anything.
  EXPECT_TRUE(EnvTargets(both).empty());
}

// Covers the four ways out of a get (JSON, file, table and query) and then its failures, for
// environments and hardware specifications side by side, since the two commands share their shape
// but not their messages.
TEST_F(VelJobEnvironments, GetOutputs) {
  // The resource holds a field the program does not know and lacks two that it does. The output
  // drops "unknown" and shows the two absent specifications as null, so it is the decoded form
  // that is printed and not the answer's own text.
  envs_->AddEnvironment(kProject, "velder",
                        EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"display_name":"A","environment_variables":{"X":"1"},"unknown":true})"));
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-1", "Small", R"({"velder":{"num_computes":2}})"));
  // The text has no newline at its end. The console adds one, and the closing brings another; a
  // file gets the text exactly as it is here.
  const std::string env_entity =
      "{\n    \"environment\": {\n        \"display_name\": \"A\",\n        \"environment_variables\": {\n"
      "            \"X\": \"1\"\n        },\n        \"hardware_specification\": null,\n"
      "        \"software_specification\": null\n    }\n}";
  // With --with-metadata the entity is wrapped one level deeper and the metadata stands beside it.
  // Without the flag just the entity's content is printed.
  const std::string env_whole = "{\n    \"entity\": {\n        \"environment\": {\n            \"display_name\": \"A\",\n"
                                "            \"environment_variables\": {\n                \"X\": \"1\"\n            },\n"
                                "            \"hardware_specification\": null,\n            \"software_specification\": null\n"
                                "        }\n    },\n    \"metadata\": {\n        \"asset_id\": \"e-1\",\n        \"name\": \"Alpha\"\n    }\n}";
  const std::string hw_entity = "{\n    \"hardware_specification\": {\n        \"velder\": {\n            \"num_computes\": 2\n"
                                "        }\n    }\n}";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> targets;
  };
  // A get by name costs two requests, the listing that finds the id and then the read by that id.
  // A get by id goes straight to the read. The JSON output has no "..." line before it, so it
  // starts with the brace.
  const Case cases[] = {
      {"env json by name", {"get-env", "--name", "Alpha", "--output", "json"}, env_entity + "\n" + kClosing,
       {"GET /v2/environments?project_id=p-1&types=velder", "GET /v2/environments/e-1?project_id=p-1"}},
      {"env with metadata by id", {"get-env", "--id", "e-1", "--output", "json", "--with-metadata"}, env_whole + "\n" + kClosing,
       {"GET /v2/environments/e-1?project_id=p-1"}},
      {"hardware json", {"get-hardware-spec", "-n", "Small", "--output", "json"}, hw_entity + "\n" + kClosing,
       {"GET /v2/hardware_specifications?project_id=p-1", "GET /v2/hardware_specifications/h-1?project_id=p-1"}},
      {"hardware with metadata", {"get-hardware-spec", "-N", "h-1", "--output", "json", "--with-metadata"},
       "{\n    \"entity\": {\n        \"hardware_specification\": {\n            \"velder\": {\n"
       "                \"num_computes\": 2\n            }\n        }\n    },\n    \"metadata\": {\n"
       "        \"asset_id\": \"h-1\",\n        \"created_at\": \"2026-12-01T10:00:00Z\",\n        \"name\": \"Small\"\n    }\n}\n" +
           kClosing,
       {"GET /v2/hardware_specifications/h-1?project_id=p-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = InProject(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    EXPECT_EQ(EnvTargets(o), c.targets);
  }
  // Files: named by --file-name, else after the name, else the id.
  for (const auto& [args, file, text] :
       {std::tuple<std::vector<std::string>, std::string, std::string>{{"get-env", "--id", "e-1", "--file-name", Home() + "/env.json"}, Home() + "/env.json", env_entity},
        {{"get-env", "--name", "Alpha", "--file-name="}, Home() + "/Alpha.json", env_entity},
        {{"get-hardware-spec", "--id", "h-1", "--file-name="}, Home() + "/h-1.json", hw_entity}}) {
    // The case's own list is constant, so the output flags are added to a copy.
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--output", "file"});
    Outcome o = InProject(a);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // The JSON goes to the file alone; the console shows the progress line and the closing.
    EXPECT_EQ(o.run.out, "...\n" + kClosing);
    // The comparison is exact, so a newline added at the file's end would fail it.
    EXPECT_EQ(ReadText(file), text);
    // Removed so that the next case cannot pass by finding a file left in the home directory.
    std::filesystem::remove(file);
  }
  // A file that cannot be written fails the command.
  for (const char* command : {"get-env", "get-hardware-spec"}) {
    SCOPED_TRACE(command);
    // The folders of this path do not exist, so opening the file fails after the read itself has
    // succeeded.
    Outcome o = InProject({command, "--id", std::string(command) == "get-env" ? "e-1" : "h-1", "--output", "file",
                           "--file-name", Home() + "/no/such/dir/x.json"});
    EXPECT_EQ(o.run.status, 1);
    const std::string context = std::string(command) == "get-env" ? "Failed to get Environment" : "Failed to get Hardware Specification";
    EXPECT_NE(o.run.err.find("FAILED\n" + context + ":\n"), std::string::npos) << o.run.err;
    // A failed run must not print the status line that marks a successful one.
    EXPECT_EQ(o.run.out.find("Status code"), std::string::npos);
  }
  // The table goes through the shared printer; a query and --quiet are the shared ones.
  Outcome table = InProject({"get-env", "--id", "e-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  // The table's columns are not fixed here; the start, the end and one known word are enough to
  // show which printer was used.
  EXPECT_TRUE(table.run.out.starts_with("...\n")) << table.run.out;
  EXPECT_NE(table.run.out.find("metadata"), std::string::npos) << table.run.out;
  EXPECT_TRUE(table.run.out.ends_with("\n" + kClosing)) << table.run.out;
  // The query runs over the whole resource, metadata included, though --with-metadata is not
  // given. The absence of display_name shows that the rest was left out.
  Outcome query = InProject({"get-env", "--id", "e-1", "-j", "metadata.name"});
  ASSERT_EQ(query.run.status, 0) << query.run.err;
  EXPECT_NE(query.run.out.find("Alpha"), std::string::npos) << query.run.out;
  EXPECT_EQ(query.run.out.find("display_name"), std::string::npos) << query.run.out;
  Outcome quiet = InProject({"get-env", "--id", "e-1", "-q"});
  ASSERT_EQ(quiet.run.status, 0) << quiet.run.err;
  EXPECT_TRUE(quiet.run.out.ends_with(kClosing)) << quiet.run.out;
  Outcome hw_table = InProject({"get-hardware-spec", "--name", "Small"});
  ASSERT_EQ(hw_table.run.status, 0) << hw_table.run.err;
  EXPECT_TRUE(hw_table.run.out.ends_with("\n" + kClosing)) << hw_table.run.out;
  // Lookups and reads that fail, under their contexts.
  Outcome unknown = InProject({"get-env", "--name", "alpha"});
  // Names are matched with their case: the environment is called Alpha, so alpha is not found.
  EXPECT_EQ(unknown.run.status, 1);
  EXPECT_TRUE(unknown.run.err.ends_with(Failure("Error finding Environment", "Failed to find the Environment"))) << unknown.run.err;
  Outcome unknown_hw = InProject({"get-hardware-spec", "--name", "Huge"});
  EXPECT_TRUE(unknown_hw.run.err.ends_with(Failure("Error finding Hardware Specification", "Failed to find the Hardware Specification")))
      << unknown_hw.run.err;
  // An id is not looked up first, so a missing one fails at the read and gets the read's context,
  // not the "Error finding" one.
  Outcome missing = InProject({"get-env", "--id", "e-404"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_NE(missing.run.err.find("FAILED\nFailed to get Environment:\n"), std::string::npos) << missing.run.err;
  Outcome refused = InProject({"get-env", "--id", "e-1", "--output", "yaml"});
  EXPECT_EQ(refused.run.status, 1);
  // An unknown output form is refused before any request, not even one for the project.
  EXPECT_TRUE(refused.api.empty());
}

// The bodies are compared as whole texts where the result is fixed, because the order of the keys,
// the nulls and the final newline are part of what is sent.
TEST_F(VelJobEnvironments, CreateEnvFromFlags) {
  envs_->AddHardwareSpecification(kProject, EnvironmentsStore::HwResource("h-1", "Small", kVelderDef));
  // The location's keys are matched without regard to case, so CLUSTERID fills the cluster id.
  Outcome made = InProject({"create-env", "-n", "Env1", "--display-name", "One", "--hwspec", "Small", "--location",
                            R"({"CLUSTERID":"c1","locationId":"l1"})"});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  EXPECT_EQ(made.run.out, "...\n" + kClosing);
  const auto* post = Find(made, "POST", "/v2/environments");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->target, "/v2/environments?project_id=p-1");
  // The name Small has become the guid h-1. The location goes out with all four of its keys, null
  // where nothing was given, and spelled clusterId but locationID whatever the spelling of the
  // input. The type is velder as no -t was given.
  EXPECT_EQ(post->body,
            R"({"display_name":"One","hardware_specification":{"guid":"h-1"},)"
            R"("location":{"clusterId":"c1","locationID":"l1","name":null,"type":null},"name":"Env1",)"
            R"("software_specification":{},"tools_specification":{"runtime_root_folder":"/Velder"},"type":"velder"})" "\n");
  // A specification that was found by name is used as it is; making another would leave a
  // duplicate behind.
  EXPECT_EQ(Find(made, "POST", "/v2/hardware_specifications"), nullptr);

  // Again: it exists, which is no failure.
  Outcome again = InProject({"create-env", "-n", "Env1", "--display-name", "One"});
  ASSERT_EQ(again.run.status, 0) << again.run.err;
  EXPECT_EQ(again.run.out, "...\nEnvironment Already Exists\n" + kClosing);
  // The output could look right while a second environment was made, so the missing POST is
  // checked by itself.
  EXPECT_EQ(Find(again, "POST", "/v2/environments"), nullptr);

  // No --hwspec: "<name>-hwspec" made with an empty Velder part, then the environment.
  Outcome fresh = InProject({"create-env", "-n", "Env2", "--display-name", "Two", "-t", "notebook"});
  ASSERT_EQ(fresh.run.status, 0) << fresh.run.err;
  const auto* hw = Find(fresh, "POST", "/v2/hardware_specifications");
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->body, R"({"description":", a hardware specification","name":"Env2-hwspec","velder":{}})" "\n");
  const auto* env = Find(fresh, "POST", "/v2/environments");
  ASSERT_NE(env, nullptr);
  // The environment must carry the id that the service gave the specification just made. Its
  // number is left open and just the start is compared.
  EXPECT_NE(env->body.find(R"("hardware_specification":{"guid":"hw-new-)"), std::string::npos) << env->body;
  EXPECT_NE(env->body.find(R"("location":{"clusterId":null,"locationID":null,"name":null,"type":null})"), std::string::npos);
  EXPECT_NE(env->body.find(R"("type":"notebook")"), std::string::npos);

  // "[1]" is valid JSON but not an object, so it fails when it is read into the location and no
  // environment is created.
  Outcome bad = InProject({"create-env", "-n", "Env3", "--display-name", "x", "--location", "[1]"});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nError marshaling the location:\n"), std::string::npos) << bad.run.err;
  EXPECT_EQ(Find(bad, "POST", "/v2/environments"), nullptr);
}

TEST_F(VelJobEnvironments, CreateEnvFromAFile) {
  // Keys written in other cases fill the fields; the flags' name and type win over the file's.
  const std::string file = WriteFile("env.json", R"({"Name":"FromFile","Display_Name":"Shown","TYPE":"spark","description":"Big",)"
                                                 R"("location":{"clusterID":"c9","LocationId":"l9","Name":"west"},)"
                                                 R"("Hardware_Specification":{"name":"ignored","Velder":{"Num_Computes":4,)"
                                                 R"("compute":{"CPU":{"Units":"8"}}}},"tools_specification":{"RuntimeRootFolder":"/x","Other":1}})");
  // The display name is passed empty, and an empty flag does not replace the file's "Shown".
  Outcome made = InProject({"create-env", "-n", "Named", "--display-name", "", "-f", file});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  const auto* hw = Find(made, "POST", "/v2/hardware_specifications");
  ASSERT_NE(hw, nullptr);
  // The specification's name is the environment's final name, Named, with "-hwspec" after it, and
  // not the file's FromFile. Its description is the environment's "Big" with the fixed ending
  // added.
  EXPECT_EQ(hw->body, R"({"description":"Big, a hardware specification","name":"Named-hwspec",)"
                      R"("velder":{"compute":{"cpu":{"units":"8"}},"num_computes":4}})" "\n");
  const auto* env = Find(made, "POST", "/v2/environments");
  ASSERT_NE(env, nullptr);
  // The guid is the one the store gave the specification posted just before, so the hardware must
  // be created first. RuntimeRootFolder is accepted for runtime_root_folder, and LocationId goes
  // out as locationID.
  EXPECT_EQ(env->body, R"({"display_name":"Shown","hardware_specification":{"guid":"hw-new-1"},)"
                       R"("location":{"clusterId":"c9","locationID":"l9","name":"west","type":null},"name":"Named",)"
                       R"("software_specification":{},"tools_specification":{"runtime_root_folder":"/x"},"type":"velder"})" "\n");
  // A file naming its hardware specification makes none.
  const std::string with_id = WriteFile("env2.json", R"({"name":"E2","display_name":"D","hardware_specification_id":"h-7"})");
  // The specification's id is taken straight from the file and becomes the guid, with nothing
  // created for it.
  Outcome reused = InProject({"create-env", "-n", "", "--display-name", "", "-f", with_id});
  ASSERT_EQ(reused.run.status, 0) << reused.run.err;
  EXPECT_EQ(Find(reused, "POST", "/v2/hardware_specifications"), nullptr);
  ASSERT_NE(Find(reused, "POST", "/v2/environments"), nullptr);
  EXPECT_NE(Find(reused, "POST", "/v2/environments")->body.find(R"({"guid":"h-7"})"), std::string::npos);
  // A value of the wrong kind fails the decoding; a missing file fails its reading.
  const std::string wrong = WriteFile("env3.json", R"({"name":"E3","display_name":5})");
  Outcome bad = InProject({"create-env", "-n", "x", "--display-name", "y", "-f", wrong});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nError marshaling the file content:\n"), std::string::npos) << bad.run.err;
  // Decoding comes before any call, so a bad file cannot leave a specification without its
  // environment.
  EXPECT_TRUE(EnvTargets(bad).empty());
  Outcome absent = InProject({"create-env", "-n", "x", "--display-name", "y", "-f", Home() + "/none.json"});
  EXPECT_EQ(absent.run.status, 1);
  // The context names the path in quotes, so the user sees which file could not be opened.
  EXPECT_NE(absent.run.err.find("FAILED\nError opening file '" + Home() + "/none.json':\n"), std::string::npos) << absent.run.err;
}

TEST_F(VelJobEnvironments, CreateHardwareSpec) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // The cases also expect success where nothing is created, so an empty body stands for a run
    // that sends no POST.
    std::string body;  // empty: nothing created
  };
  // The keys' case does not matter here either. The id and the node part are not among the fields
  // that are sent, so both vanish from the body while the velder part stays.
  const std::string with_nodes = WriteFile("hw.json", R"({"Name":"FileSpec","DESCRIPTION":"d","specid":"s-1","nodes":{"num_nodes":3},)"
                                                      R"("velder":{"num_conductors":1,"conductor":{"mem":{"size":"2Gi"}}}})");
  // The two sources treat the flags differently: with -b the name and description of the flags
  // replace those of the body, while with -f the file's FileSpec wins over Flag. The last case
  // needs the first one to have run, as it is that run which put Bare into the store.
  const Case cases[] = {
      {"flags only", {"-n", "Bare"}, R"({"description":"","name":"Bare","velder":{}})"},
      {"a body, its name replaced", {"-n", "Body", "--description", "Sized", "-b", R"({"name":"x","description":"y","velder":{"num_computes":2}})"},
       R"({"description":"Sized","name":"Body","velder":{"num_computes":2}})"},
      {"a file with a node part, its own name kept", {"-n", "Flag", "-f", with_nodes},
       R"({"description":"d","name":"FileSpec","velder":{"conductor":{"mem":{"size":"2Gi"}},"num_conductors":1}})"},
      {"one that exists", {"-n", "Bare"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"create-hardware-spec"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = InProject(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // The output is the same whether a specification was made or already existed; the requests
    // alone tell the two apart.
    EXPECT_EQ(o.run.out, "...\n" + kClosing);
    const auto* post = Find(o, "POST", "/v2/hardware_specifications");
    if (c.body.empty()) {
      // Success without a POST: an existing name is left alone, and its content is not updated.
      EXPECT_EQ(post, nullptr);
      continue;
    }
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->target, "/v2/hardware_specifications?project_id=p-1");
    EXPECT_EQ(post->body, c.body + "\n");
  }
  // The body is cut short, so it fails as JSON before there is anything to send.
  Outcome bad = InProject({"create-hardware-spec", "-n", "x", "-b", "{"});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nError marshaling the content:\n"), std::string::npos) << bad.run.err;
}

// By name the command looks the id up in the velder listing first; by id it sends the one DELETE
// and nothing else.
TEST_F(VelJobEnvironments, DeleteEnvByNameAndId) {
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-1", "Alpha"));
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-2", "Beta"));
  Outcome by_name = InProject({"delete-env", "-n", "Alpha"});
  ASSERT_EQ(by_name.run.status, 0) << by_name.run.err;
  EXPECT_EQ(by_name.run.out, "...\n" + kClosing);
  EXPECT_EQ(EnvTargets(by_name), (std::vector<std::string>{"GET /v2/environments?project_id=p-1&types=velder",
                                                         "DELETE /v2/environments/e-1?project_id=p-1"}));
  Outcome by_id = InProject({"delete-env", "-N", "e-2"});
  ASSERT_EQ(by_id.run.status, 0) << by_id.run.err;
  EXPECT_EQ(EnvTargets(by_id), std::vector<std::string>{"DELETE /v2/environments/e-2?project_id=p-1"});
  // The store is asked directly, so the deletions are proved by their effect and not by the
  // requests alone.
  EXPECT_EQ(envs_->environments(), 0u);
  // Deleting what is gone is a failure, unlike creating what already exists.
  Outcome gone = InProject({"delete-env", "-N", "e-2"});
  EXPECT_EQ(gone.run.status, 1);
  EXPECT_NE(gone.run.err.find("FAILED\nFailed to delete Environment:\n"), std::string::npos) << gone.run.err;
}

// The steps build on each other: each command reads the set that the one before it wrote, so their
// order cannot be changed without changing the expected bodies.
TEST_F(VelJobEnvironments, EnvironmentVariables) {
  // Two values are not texts. They show that a write sends back the kinds it read, even for
  // variables it does not touch.
  envs_->AddEnvironment(kProject, "velder",
                        EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"environment_variables":{"A":"0","B":"2","N":1000000,"F":true}})"));
  Outcome listed = InProject({"list-env-vars", "-n", "Alpha", "--sort"});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  // The number prints as 1e+06 in a listing although it is stored as 1000000; the form shown is
  // for reading and is not what a later write sends.
  EXPECT_EQ(listed.run.out, "...\nName|Value\n----|-----\nA   |0\nB   |2\nF   |true\nN   |1e+06\n\nTotal: 4 Environment Variables\n" + kClosing);

  // Given values over the existing ones: the file first, then --env.
  const std::string values = WriteFile("vars.txt", "# values\nA=from-file\nC = \"3\"\nbroken line\n");
  // A starts as 0, becomes from-file by the file and ends as 1 by the flag. B, N and F come from
  // the environment. D is split at its first '=' and keeps x=y.
  Outcome updated = InProject({"update-env-vars", "--id", "e-1", "-f", values, "-e", "A=1", "-e", "D=x=y"});
  ASSERT_EQ(updated.run.status, 0) << updated.run.err;
  // A malformed line in a file is reported and skipped, and the rest of the file still counts.
  EXPECT_EQ(updated.run.out, "...\nJob param/env not properly formatted, ignoring:  [broken line]\n" + kClosing);
  const auto* patch = Find(updated, "PATCH", "/v2/environments/e-1");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->target, "/v2/environments/e-1?project_id=p-1");
  // The whole merged set is sent, not just the changes, because the PATCH replaces the map under
  // this one path.
  EXPECT_EQ(patch->body, R"({"/entity/environment/environment_variables":{"A":"1","B":"2","C":"3","D":"x=y","F":true,"N":1000000}})" "\n");
  Outcome plain = InProject({"list-env-vars", "--id", "e-1"});
  EXPECT_EQ(plain.run.out, "...\nA = 1\nB = 2\nC = 3\nD = x=y\nF = true\nN = 1e+06\n\nTotal: 6 Environment Variables\n" + kClosing);
  // The same mistake in a flag fails the command, and the check below shows that nothing was
  // written.
  Outcome malformed = InProject({"update-env-vars", "--id", "e-1", "-e", "nothing"});
  EXPECT_EQ(malformed.run.status, 1);
  EXPECT_TRUE(malformed.run.err.ends_with(Failure("Failed to process input.", "Invalid input format, expecting 'k=v' but found: nothing")))
      << malformed.run.err;
  EXPECT_EQ(Find(malformed, "PATCH", "/v2/environments/e-1"), nullptr);

  // Deleting: a missing name and a name given twice get the line, and the rest is written back.
  const std::string names = WriteFile("names.json", R"(["A","Z"])");
  // The file's names go first, then the flags': A, Z, A, B. The first A is deleted, Z was never
  // there, the second A is gone by then, and B is deleted. C, D, F and N are left. The missing
  // names do not fail the command.
  Outcome deleted = InProject({"delete-env-vars", "--id", "e-1", "-f", names, "-e", "A", "-e", "B"});
  ASSERT_EQ(deleted.run.status, 0) << deleted.run.err;
  EXPECT_EQ(deleted.run.out, "...\nCannot delete key Z, key not in the environment.\n"
                             "Cannot delete key A, key not in the environment.\n" + kClosing);
  // The pointer has to be found anew for each run, as the old one leads into the requests of the
  // earlier outcome.
  patch = Find(deleted, "PATCH", "/v2/environments/e-1");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->body, R"({"/entity/environment/environment_variables":{"C":"3","D":"x=y","F":true,"N":1000000}})" "\n");
  // The name in "# D" is commented out, so D must survive. The blanks around N are trimmed, or the
  // name would not match.
  const std::string lines = WriteFile("names.txt", "C\n# D\n\n  N  \n");
  Outcome by_lines = InProject({"delete-env-vars", "--id", "e-1", "-f", lines});
  ASSERT_EQ(by_lines.run.status, 0) << by_lines.run.err;
  patch = Find(by_lines, "PATCH", "/v2/environments/e-1");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->body, R"({"/entity/environment/environment_variables":{"D":"x=y","F":true}})" "\n");
  // An unreadable file of names fails the command with the reader's own message under the
  // command's context.
  Outcome unread = InProject({"delete-env-vars", "--id", "e-1", "-f", Home() + "/none.txt"});
  EXPECT_EQ(unread.run.status, 1);
  EXPECT_NE(unread.run.err.find("FAILED\nFailed to process input.:\nError opening file: " + Home() + "/none.txt, error: "),
            std::string::npos)
      << unread.run.err;
}

// The variables print in name order whatever order the answer has, a repeated name with its
// last value, names and values escaped and every kind of value in its text form, as the usual
// decoding reads them; an answer the listing cannot take as it is read (the map given twice)
// prints as that decoding reads it too.
TEST_F(VelJobEnvironments, VariablesListedAsTheAnswerHoldsThem) {
  // Each answer is listed twice, so there is one expected text for the plain layout and one for
  // the table of --sort.
  struct Case {
    const char* name;
    std::string answer;
    std::string plain, sorted;
  };
  // The first answer holds eight entries but seven names, as b is given twice, and the total
  // counts the names. The column's width is taken from the escaped form: a\x1b is five characters
  // wide, so "Name" gets one blank. In the second answer the later map replaces the earlier one
  // whole, so A does not appear.
  const Case cases[] = {
      {"any order, a repeated name, every kind",
       R"({"metadata":{"asset_id":"e-1"},"entity":{"environment":{"display_name":"A","environment_variables":)"
       R"({"b":"x","a\u001b":"1\n2","c":null,"b":"last","n":-2.5,"o":{"k":[1,"t"]},"e":"","t":false}}}})",
       "a\\x1b = 1\\n2\nb = last\nc = <nil>\ne = \nn = -2.5\no = map[k:[1 t]]\nt = false\n\nTotal: 7 Environment Variables\n",
       "Name |Value\n---- |-----\na\\x1b|1\\n2\nb    |last\nc    |<nil>\ne    |\nn    |-2.5\no    |map[k:[1 t]]\nt    |false\n\n"
       "Total: 7 Environment Variables\n"},
      {"the map given twice", R"({"entity":{"environment":{"environment_variables":{"A":"1"},"environment_variables":{"B":"2"}}}})",
       "B = 2\n\nTotal: 1 Environment Variables\n", "Name|Value\n----|-----\nB   |2\n\nTotal: 1 Environment Variables\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is given as raw text because the store builds its resources itself; a repeated
    // key has to reach the program just as written.
    Platform().AddRoute("GET", "/v2/environments/e-1", {fake::Answer::Json(200, c.answer)});
    // Both layouts are in name order. What --sort changes is the form, a table with a header in
    // place of "name = value" lines.
    for (const bool sort : {false, true}) {
      std::vector<std::string> args = {"list-env-vars", "--id", "e-1"};
      if (sort) args.push_back("--sort");
      Outcome o = InProject(args);
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(o.run.out, "...\n" + (sort ? c.sorted : c.plain) + kClosing);
    }
  }
}

// A write reads the variables first: only a 200 holding entity.environment of the environment
// asked is read, any other answer fails the command before anything is written (an empty set
// sent would wipe them all, another environment's would overwrite them).
TEST_F(VelJobEnvironments, VariableWritesNeedTheEnvironmentRead) {
  // A complete and correct resource, so in the first case the status 203 is the one thing that can
  // be refused.
  const std::string whole = EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"environment_variables":{"A":"1"}})");
  struct Case {
    fake::Answer read;
    std::string error;
  };
  // The four cases are another status, no entity at all, an entity without its environment, and a
  // good environment with the wrong id.
  const Case cases[] = {
      {fake::Answer::Json(203, whole), "the read of environment e-1 answered 203"},
      {fake::Answer::Json(200, R"({"metadata":{"asset_id":"e-1"}})"),
       "the read of environment e-1 answered 200 without entity.environment"},
      {fake::Answer::Json(200, R"({"metadata":{"asset_id":"e-1"},"entity":{}})"),
       "the read of environment e-1 answered 200 without entity.environment"},
      {fake::Answer::Json(200, EnvironmentsStore::EnvResource("e-2", "Beta", R"({"environment_variables":{"A":"1"}})")),
       "the read of environment e-1 answered with environment id \"e-2\""},
  };
  // Both commands write back a set built from the one they read, so both are run against each of
  // the answers.
  const std::vector<std::string> writes[] = {{"update-env-vars", "-e", "B=2"}, {"delete-env-vars", "-e", "A"}};
  for (const Case& c : cases)
    for (const auto& write : writes) {
      SCOPED_TRACE(write[0] + " after " + std::to_string(c.read.status) + " " + c.read.body);
      // Set anew for each run, over the store's own route for this path.
      Platform().AddRoute("GET", "/v2/environments/e-1", {c.read});
      std::vector<std::string> args = write;
      args.insert(args.end(), {"--id", "e-1"});
      Outcome o = InProject(args);
      EXPECT_EQ(o.run.status, 1);
      EXPECT_TRUE(o.run.err.ends_with(Failure("Failed to get environment.", c.error))) << o.run.err;
      // The error text alone would not show whether a write went out before the failure, so the
      // requests are searched as well.
      EXPECT_EQ(Find(o, "PATCH", "/v2/environments/e-1"), nullptr);
    }
  // An environment holding no variables still reads as an empty set.
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"display_name":"A"})"));
  // The last case's route still answers for this path with e-2, so adding the environment to the
  // store is not enough and the good answer has to be set here as well.
  Platform().AddRoute("GET", "/v2/environments/e-1",
                      {fake::Answer::Json(200, EnvironmentsStore::EnvResource("e-1", "Alpha", R"({"display_name":"A"})"))});
  // With no variables to merge into, the body holds the given one alone. This is what tells an
  // environment without variables from an answer that lacks the environment.
  Outcome added = InProject({"update-env-vars", "--id", "e-1", "-e", "B=2"});
  ASSERT_EQ(added.run.status, 0) << added.run.err;
  const auto* patch = Find(added, "PATCH", "/v2/environments/e-1");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->body, R"({"/entity/environment/environment_variables":{"B":"2"}})" "\n");
}

// An environment of a space can be listed, but the update takes a project only: it fails at the
// operation's check and nothing is sent.
TEST_F(VelJobEnvironments, SpaceVariablesAreRefusedBeforeSending) {
  spaces_->Add("s-1", "Deploy");
  // Filed under the space, so a request with the project's scope would not find it.
  envs_->AddEnvironment("space_id=s-1", "velder", EnvironmentsStore::EnvResource("e-5", "Sp", R"({"environment_variables":{"A":"1"}})"));
  // Reading works with a space, which shows that the refusals below come from the update and not
  // from finding the environment.
  Outcome listed = VelJob({"list-env-vars", "--space-id", "s-1", "-N", "e-5"});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  EXPECT_EQ(listed.run.out, "...\nA = 1\n\nTotal: 1 Environment Variables\n" + kClosing);
  // The file defines a variable. An empty one would be refused for that reason and the check on
  // the project would not be reached.
  const std::string velparams = WriteFile("space.velparams", "[PROJECT]\nA=2\n");
  struct Case {
    std::vector<std::string> args;
    std::string context;
  };
  // The error below is the same for the three; the context differs, and the import shares its
  // context with the update.
  const Case cases[] = {
      {{"update-env-vars", "-e", "A=2"}, "Failed to update environment."},
      {{"delete-env-vars", "-e", "A"}, "Failed to delete environment."},
      {{"create-velparams", "-f", velparams}, "Failed to update environment."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    // The space stands in place of the project, so the project id that the update requires stays
    // empty.
    args.insert(args.end(), {"--space-id", "s-1", "--id", "e-5"});
    Outcome o = VelJob(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure(c.context, "environmentsUpdateOptions failed validation:\nKey: "
                                                       "'EnvironmentsUpdateOptions.ProjectID' Error:Field validation for "
                                                       "'ProjectID' failed on the 'required' tag")))
        << o.run.err;
    EXPECT_EQ(Find(o, "PATCH", "/v2/environments/e-5"), nullptr);
  }
}

// Follows one file through the choice of the environment, the reading of its sections and the
// replacing of the whole set, then the files that must change nothing.
TEST_F(VelJobEnvironments, CreateVelParams) {
  // Two velder environments begin with "default", and the later one, e-3, is to be chosen.
  // default-c comes last of all but is of the spark type, so it is not considered. OLD is there to
  // be lost when e-1 is written by name.
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-1", "default-a", R"({"environment_variables":{"OLD":"x"}})"));
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-2", "other"));
  envs_->AddEnvironment(kProject, "velder", EnvironmentsStore::EnvResource("e-3", "default-b"));
  envs_->AddEnvironment(kProject, "spark", EnvironmentsStore::EnvResource("e-4", "default-c"));
  // The first line comes before any section and is passed over. A, P and V are read, B is empty
  // and left out without a message, and C=b=c and the short line leave one each. V has an empty
  // middle field and takes its value from the third.
  const std::string file = WriteFile("p.velparams", "ignored=1\n[PROJECT]\nA=100\nB=\nC=b=c\n[EnvVarDefns]\n"
                                                    "\"P\"\\x\\y\\FilePath\\\"/tmp/a b\"\nshort\\x\n[EnvVarValues]\nV\\\\w\n");
  // Neither --name nor --id: the last listed velder environment whose name begins with "default".
  Outcome made = InProject({"create-velparams", "-f", file});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  // The chosen environment is named before anything is written, and the unreadable lines are
  // reported without failing the import.
  EXPECT_EQ(made.run.out, "...\nUsing Environment default-b(e-3)\n"
                          "Unable to process C=b=c in [PROJECT/InternalSettings/AUTO-PURGE] sectionUnable to process short in [EnvVarDefns]"
                          + kClosing);
  const auto* patch = Find(made, "PATCH", "/v2/environments/e-3");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->body, R"({"/entity/environment/environment_variables":{"A":"100","P":"/tmp/a b","V":"w"}})" "\n");
  // The set is replaced whole, by name too.
  Outcome named = InProject({"create-velparams", "-n", "default-a", "-f", file});
  ASSERT_EQ(named.run.status, 0) << named.run.err;
  EXPECT_TRUE(named.run.out.starts_with("...\nUsing Environment default-a(e-1)\n")) << named.run.out;
  // OLD is gone. The update command would have merged the new values with it, while this one sends
  // the file's variables alone.
  EXPECT_EQ(*envs_->Environment("e-1"),
            EnvironmentsStore::EnvResource("e-1", "default-a", R"({"environment_variables":{"A":"100","P":"/tmp/a b","V":"w"}})"));
  // A file without a known section would empty the set: refused, nothing sent.
  const std::string none = WriteFile("none.velparams", "A=1\n[Other]\nB=2\n");
  Outcome refused = InProject({"create-velparams", "--id", "e-1", "-f", none});
  EXPECT_EQ(refused.run.status, 1);
  // The id was given and no name was looked up, so the name before the parentheses is empty.
  EXPECT_TRUE(refused.run.out.starts_with("...\nUsing Environment (e-1)\n")) << refused.run.out;
  // The message starts with the file's path, which tells the user what to correct.
  EXPECT_NE(refused.run.err.find("FAILED\nFailed to update environment.:\n" + none + " defines no variable"), std::string::npos)
      << refused.run.err;
  EXPECT_EQ(Find(refused, "PATCH", "/v2/environments/e-1"), nullptr);
  // A file that cannot be opened has a context of its own, apart from that of a file which was
  // read but defines nothing.
  Outcome unread = InProject({"create-velparams", "--id", "e-1", "-f", Home() + "/absent"});
  EXPECT_EQ(unread.run.status, 1);
  EXPECT_NE(unread.run.err.find("FAILED\nFailed to read the VelParams from file:\n"), std::string::npos) << unread.run.err;
}

}  // namespace
}  // namespace tessel::e2e
