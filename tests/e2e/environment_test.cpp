// The `environment` group end to end: the real program, a profile made with the config
// commands, the local test platform. One table holds a case per command: the request on the
// wire (method, target with its sorted query, body, media-type headers); the list and get of
// each resource are printed in the three formats. Flag values, git-based projects and the
// failures follow.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"

namespace tessel::e2e {
namespace {

// Answers of the local platform.
const std::string kEnv =
    R"({"metadata":{"asset_id":"e-1","name":"Env","project_id":"p-1"},"entity":{"environment":{"display_name":"Env",)"
    R"("hardware_specification":{"metadata":{"asset_id":"hs-1"}},"software_specification":{"metadata":{"asset_id":"ss-1"}},)"
    R"("runtime_idle_time":1800000,"location":{"clusterId":"c-1","locationId":"l-1"}}}})";
// Concatenated from kEnv when the program starts. Strings at namespace scope in one file are
// initialised in the order they are defined, so this must stay below kEnv; the same holds for the
// other list answers and the single resource each one wraps.
const std::string kEnvs = R"({"total_results":1,"resources":[)" + kEnv + "]}";
// Answer for environment create and update. It has no name under metadata, which is why the
// expected table of those two rows holds an ID line and no Name line, although display_name is
// present.
const std::string kEnvRef =
    R"({"metadata":{"asset_id":"e-1"},"entity":{"environment":{"display_name":"Env","hardware_specification":{"guid":"hs-1","type":"referenced"}}}})";
// The num_nodes member stands before gpu here, while the expected JSON and YAML print gpu first:
// the program sorts the keys, so the order in this literal does not matter to the outputs.
const std::string kHs = R"({"metadata":{"asset_id":"hs-1","name":"S"},)"
                        R"("entity":{"hardware_specification":{"nodes":{"num_nodes":2,"gpu":{"name":"v100","num_gpu":2}}}}})";
const std::string kHsList = R"({"total_results":1,"resources":[)" + kHs + "]}";
// The href and type members show up in the JSON and YAML outputs only; the table takes asset_id
// and name from metadata.
const std::string kPe = R"({"metadata":{"asset_id":"pe-1","name":"lib"},"entity":{"package_extension":{"type":"pip_zip","href":"https://store/up"}}})";
const std::string kPeList = R"({"total_results":1,"resources":[)" + kPe + "]}";
// Shaped differently from the other resources: the id is metadata.guid instead of asset_id, and
// the name sits directly under entity. The expected tables still show rd-1 and nb, so this answer
// covers the second place the program looks for both values.
const std::string kRd = R"({"metadata":{"guid":"rd-1"},"entity":{"name":"nb","runtime_type":"notebook","features":["a"]}})";
const std::string kRdList = R"({"total_results":1,"resources":[)" + kRd + "]}";
// Leaves out base_software_specification and package_extensions on purpose for the outputs: the
// expected JSON and YAML print both as null. The version is the string "3.10", and the YAML must
// keep its quotes, since a bare 3.10 would be read as the number 3.1.
const std::string kSs = R"({"metadata":{"asset_id":"ss-1","name":"py"},"entity":{"software_specification":{"type":"base",)"
                        R"("software_configuration":{"platform":{"name":"python","version":"3.10"}}}}})";
const std::string kSsList = R"({"total_results":1,"resources":[)" + kSs + "]}";
// The create answer puts type directly under entity, without the software_specification level that
// kSs has, and carries no name. The expected table for create therefore reads ID ss-2 and Type
// derived.
const std::string kSsCreated = R"({"metadata":{"asset_id":"ss-2"},"entity":{"type":"derived","base_software_specification":{"guid":"ss-1"}}})";

const char* const kJson = "application/json";

// Arguments are split at blanks; no value in these tables holds one.
std::vector<std::string> Args(const std::string& line) {
  // The group name is put in front here, so the tables start with the command itself. Tests that
  // call RunEnv with their own vector, such as Tree, have to supply "environment" themselves.
  std::vector<std::string> out = {"environment"};
  std::istringstream in(line);
  // Reading with >> skips runs of blanks and can never yield an empty word, so '' stands for an
  // empty argument: "get --environment-id '' --space-id s-1" gives the words environment, get,
  // --environment-id, an empty string, --space-id and s-1. No other quoting is handled; the double
  // quotes of JSON values pass through unchanged.
  for (std::string w; in >> w;) out.push_back(w == "''" ? std::string() : w);
  return out;
}

// One row of the command table. Rows are filled by position, so a new field belongs at the end
// with a default; put anywhere else, it would shift the values of the existing rows. The first ten
// fields are given in each row, the last three only where the output differs from the defaults.
struct WireCase {
  const char* args;
  const char* method;
  // Holds the path without a query, whereas target below holds the full path and query that the
  // request must show.
  const char* route;  // path of the answer's route
  int status;
  // Points at one of the constants above, which live as long as the program, so the pointer stays
  // valid in the vector that WireCases returns by value. A pointer to a local string would dangle.
  const std::string* answer;  // null: no body
  const char* target;
  const char* body;          // empty: no body
  const char* content_type;  // empty: none
  const char* accept;        // empty: none
  // The complete error output, compared for equality: an empty string demands that the command
  // prints no warning at all.
  const char* err;
  // The list and get of each resource: the outputs (table, JSON, YAML).
  const char* table = "...\nOK\n";
  // Null means that the row is not run with --output json; the same goes for yaml and --output
  // yaml. The table run takes place for each row.
  const char* json = nullptr;
  const char* yaml = nullptr;
};


// Declared ahead because the test that walks the table comes before the long definition.
std::vector<WireCase> WireCases();

// Fixture for the group. RunEnv runs the program and keeps the requests that matter, and ExpectOne
// compares the single one left with a table row; the tests differ mostly in the arguments and the
// part of the outcome they look at.
class EnvironmentCommands : public Cli {
 public:
  // Off the public cloud a command with a project first reads it, for the git-based check.
  static void SetUpTestSuite() {
    // This static function hides the one in Cli, and GoogleTest calls just the most derived one.
    // The base setup therefore has to be called by hand, and it comes before the routes are added.
    Cli::SetUpTestSuite();
    // p-1 has no storage entry and counts as an ordinary project: its requests go out without
    // userfs. p-git below reports local_git_storage, and that alone makes the program add
    // userfs=true.
    Route("GET", "/v2/projects/p-1", Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"p"}})"));
    Route("GET", "/v2/projects/p-git",
          Answer::Json(200, R"({"metadata":{"guid":"p-git"},"entity":{"storage":{"type":"local_git_storage"}}})"));
  }

 protected:
  // The environments requests of the run, without the project reads.
  static Outcome RunEnv(const std::vector<std::string>& args, const Env& env = {}) {
    Outcome o = Run(args, env);
    // Drops the project lookup that can precede a command, so tests can expect exactly one request
    // and read it at index 0. An empty o.api after this call means that no environments request
    // was made; a project read may still have happened.
    std::erase_if(o.api, [](const fake::RecordedRequest& r) { return r.path.starts_with("/v2/projects/"); });
    return o;
  }
  // The target is passed apart from the row because the git-based run shares everything else with
  // it. ASSERT_EQ needs a function returning void and leaves just this helper, so a wrong request
  // count skips the comparison below while the calling test goes on with its next run.
  static void ExpectOne(const Outcome& o, const WireCase& c, const std::string& target) {
    ASSERT_EQ(o.api.size(), 1u) << o.run.err;
    ExpectWire(o.api[0], {c.method, target, c.body, c.content_type, c.accept});
  }
};

// The git-based variant of a target: the project named p-git, and userfs=true, which sorts last.
std::string GitTarget(std::string target) {
  // The text must occur in the target: with no match, find returns npos and replace throws
  // std::out_of_range. EachCommandOnTheWire keeps to this by skipping rows without --project-id
  // p-1.
  const std::string from = "project_id=p-1";
  target.replace(target.find(from), from.size(), "project_id=p-git");
  // Appending with & works because project_id is already in the query:
  // "/v2/environments/e-1?project_id=p-1&space_id=s-1" becomes
  // "/v2/environments/e-1?project_id=p-git&space_id=s-1&userfs=true". A query key that sorts after
  // userfs would need an insertion instead.
  return target + "&userfs=true";
}

// Makes the same swap on the command line, so that arguments and expected target name the same
// project. It has the same precondition: the flag must be present in this exact spelling.
std::string GitArgs(std::string line) {
  const std::string from = "--project-id p-1";
  line.replace(line.find(from), from.size(), "--project-id p-git");
  return line;
}

TEST_F(EnvironmentCommands, EachCommandOnTheWire) {
  // The software-specification create row passes @base.json, so the file has to exist before the
  // loop. Its guid and href come back in the expected body of that row.
  WriteFile("base.json", R"({"guid":"ss-1","href":"/v2/software_specifications/ss-1"})");
  size_t commands = 0;
  for (const WireCase& c : WireCases()) {
    // Commands whose answer has no body get an empty text answer with the status of the row, for
    // example 204 for the deletes.
    if (c.answer != nullptr)
      Route(c.method, c.route, Answer::Json(c.status, *c.answer));
    else
      Route(c.method, c.route, Answer::Text(c.status, ""));
    const std::string line = std::string(c.args);
    // The table format is the default and needs no flag. A row with all three outputs, such as the
    // first one, makes three runs; a delete row makes one.
    std::vector<std::pair<std::vector<std::string>, const char*>> runs = {{Args(line), c.table}};
    if (c.json) runs.push_back({Args(line + " --output json"), c.json});
    if (c.yaml) runs.push_back({Args(line + " --output yaml"), c.yaml});
    for (const auto& [args, out] : runs) {
      SCOPED_TRACE(What(args));
      Outcome o = RunEnv(args);
      EXPECT_EQ(o.run.status, 0);
      EXPECT_EQ(o.run.out, out);
      EXPECT_EQ(o.run.err, c.err);
      // Checked inside the loop over the formats: the output format must not change the request
      // that is sent.
      ExpectOne(o, c, c.target);
    }
    // Counted before the git part, whose continue would otherwise leave out the rows that have
    // only a space, such as hardware-specification list.
    ++commands;
    // A project kept in git: the same request with userfs=true.
    if (line.find("--project-id p-1") == std::string::npos) continue;
    SCOPED_TRACE("git-based: " + line);
    // This run looks at the status and the request alone. Output and warnings do not depend on the
    // project kind in this table and were compared above.
    Outcome o = RunEnv(Args(GitArgs(line)));
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    ExpectOne(o, c, GitTarget(c.target));
  }
  // The table has 25 rows: 5 for environments, 5 for hardware specifications, 6 for package
  // extensions, 2 for runtime definitions and 7 for software specifications. The bound catches a
  // row that gets lost; a new command should raise it.
  EXPECT_GE(commands, 25u);
}

// Targets list the query keys in sorted order whatever the order of the flags, and a comma in a
// value is escaped: "--types notebook,flow", given early, ends the query as types=notebook%2Cflow.
// Flags given with a zero or empty value are still sent, as runtime_idle_time 0 and an empty
// description show. An update without any field sends the body {}.
std::vector<WireCase> WireCases() {
  // Create bodies nest plain members, while the update bodies are flat, with keys such as
  // /metadata/name. The value type follows the flag: --gpu-num 2 goes out as the string "2",
  // --nodes-num 0 as a number. Create drops the unknown key size with a warning, but environment
  // update passes {"any":[1]} through silently. The hardware-specification update gets a body in
  // its answer and yet prints just OK.
  return {
      {"list --project-id p-1 --types notebook,flow --exclude-types x --exclude-languages python2 --spark-versions 2.3",
       "GET", "/v2/environments", 200, &kEnvs,
       "/v2/environments?exclude_languages=python2&exclude_types=x&project_id=p-1&spark_versions=2.3&types=notebook%2Cflow",
       "", "", kJson, "", "...\nID    Name\ne-1   Env\n", "{\n  \"resources\": [\n    {\n      \"entity\": {\n        \"environment\": {\n          \"display_name\": \"Env\",\n          \"hardware_specification\": {\n            \"metadata\": {\n              \"asset_id\": \"hs-1\"\n            }\n          },\n          \"location\": {\n            \"clusterId\": \"c-1\",\n            \"locationId\": \"l-1\"\n          },\n          \"runtime_idle_time\": 1800000,\n          \"software_specification\": {\n            \"metadata\": {\n              \"asset_id\": \"ss-1\"\n            }\n          }\n        }\n      },\n      \"metadata\": {\n        \"asset_id\": \"e-1\",\n        \"name\": \"Env\",\n        \"project_id\": \"p-1\"\n      }\n    }\n  ],\n  \"total_results\": 1\n}\n", "resources:\n- entity:\n    environment:\n      display_name: Env\n      hardware_specification:\n        metadata:\n          asset_id: hs-1\n      location:\n        clusterId: c-1\n        locationId: l-1\n      runtime_idle_time: 1800000\n      software_specification:\n        metadata:\n          asset_id: ss-1\n  metadata:\n    asset_id: e-1\n    name: Env\n    project_id: p-1\ntotal_results: 1\n\n"},
      {"create --display-name D --hardware-specification {\"guid\":\"hs-1\",\"type\":\"referenced\",\"size\":1} --name N "
       "--software-specification {\"guid\":\"ss-1\"} --type notebook --authorization-variables {} "
       "--environment-variables {\"A\":\"1\"} --runtime-idle-time 0 --project-id p-1",
       "POST", "/v2/environments", 201, &kEnvRef, "/v2/environments?project_id=p-1",
       R"({"authorization_variables":{},"display_name":"D","environment_variables":{"A":"1"},)"
       R"("hardware_specification":{"guid":"hs-1","type":"referenced"},"name":"N","runtime_idle_time":0,)"
       R"("software_specification":{"guid":"ss-1"},"type":"notebook"})" "\n",
       kJson, kJson, "There is at least one unsupported field in JSON flag 'hardware-specification': 'size'\n",
       "...\n      \nID:   e-1\n"},
      {"delete --environment-id e-1 --project-id p-1 --space-id s-1", "DELETE", "/v2/environments/e-1", 204, nullptr,
       "/v2/environments/e-1?project_id=p-1&space_id=s-1", "", "", "", ""},
      {"get --environment-id e-1 --project-id p-1 --response-format default_spark", "GET", "/v2/environments/e-1", 200,
       &kEnv, "/v2/environments/e-1?project_id=p-1&response_format=default_spark", "", "", kJson, "", "...\n        \nID:     e-1\nName:   Env\n", "{\n  \"entity\": {\n    \"environment\": {\n      \"display_name\": \"Env\",\n      \"hardware_specification\": {\n        \"metadata\": {\n          \"asset_id\": \"hs-1\"\n        }\n      },\n      \"location\": {\n        \"clusterId\": \"c-1\",\n        \"locationId\": \"l-1\"\n      },\n      \"runtime_idle_time\": 1800000,\n      \"software_specification\": {\n        \"metadata\": {\n          \"asset_id\": \"ss-1\"\n        }\n      }\n    }\n  },\n  \"metadata\": {\n    \"asset_id\": \"e-1\",\n    \"name\": \"Env\",\n    \"project_id\": \"p-1\"\n  }\n}\n",
       "entity:\n  environment:\n    display_name: Env\n    hardware_specification:\n      metadata:\n        asset_id: hs-1\n    location:\n      clusterId: c-1\n      locationId: l-1\n    runtime_idle_time: 1800000\n    software_specification:\n      metadata:\n        asset_id: ss-1\nmetadata:\n  asset_id: e-1\n  name: Env\n  project_id: p-1\n\n"},
      {"update --environment-id e-1 --project-id p-1 --display-name D2 --hardware-specification {\"any\":[1]} "
       "--runtime-idle-time 0 --description= --name N2 --location {\"clusterId\":\"c\"}",
       "PATCH", "/v2/environments/e-1", 200, &kEnvRef, "/v2/environments/e-1?project_id=p-1",
       R"({"/entity/environment/display_name":"D2","/entity/environment/hardware_specification":{"any":[1]},)"
       R"("/entity/environment/location":{"clusterId":"c"},"/entity/environment/runtime_idle_time":0,)"
       R"("/metadata/description":"","/metadata/name":"N2"})" "\n",
       kJson, kJson, "", "...\n      \nID:   e-1\n"},
      {"hardware-specification list --space-id s-1 --name S", "GET", "/v2/hardware_specifications", 200, &kHsList,
       "/v2/hardware_specifications?name=S&space_id=s-1", "", "", kJson, "", "...\nID     Name\nhs-1   S\n", "{\n  \"resources\": [\n    {\n      \"entity\": {\n        \"hardware_specification\": {\n          \"nodes\": {\n            \"gpu\": {\n              \"name\": \"v100\",\n              \"num_gpu\": 2\n            },\n            \"num_nodes\": 2\n          }\n        }\n      },\n      \"metadata\": {\n        \"asset_id\": \"hs-1\",\n        \"name\": \"S\"\n      }\n    }\n  ],\n  \"total_results\": 1\n}\n", "resources:\n- entity:\n    hardware_specification:\n      nodes:\n        gpu:\n          name: v100\n          num_gpu: 2\n        num_nodes: 2\n  metadata:\n    asset_id: hs-1\n    name: S\ntotal_results: 1\n\n"},
      {"hardware-specification create --name S --nodes {\"gpu\":{\"name\":\"v100\",\"num_gpu\":2,\"vendor\":\"x\"},\"num_nodes\":1} "
       "--spark {\"num_drivers\":1} --project-id p-1",
       "POST", "/v2/hardware_specifications", 201, &kHs, "/v2/hardware_specifications?project_id=p-1",
       R"({"name":"S","nodes":{"gpu":{"name":"v100","num_gpu":2},"num_nodes":1},"spark":{"num_drivers":1}})" "\n",
       kJson, kJson, "There is at least one unsupported field in JSON flag 'nodes': 'gpu.vendor'\n", "...\n        \nID:     hs-1\nName:   S\n"},
      {"hardware-specification delete --hardware-specification-id hs-1 --project-id p-1", "DELETE",
       "/v2/hardware_specifications/hs-1", 204, nullptr, "/v2/hardware_specifications/hs-1?project_id=p-1", "", "", "",
       ""},
      {"hardware-specification get --hardware-specification-id hs-1 --project-id p-1", "GET",
       "/v2/hardware_specifications/hs-1", 200, &kHs, "/v2/hardware_specifications/hs-1?project_id=p-1", "", "", kJson,
       "", "...\n        \nID:     hs-1\nName:   S\n", "{\n  \"entity\": {\n    \"hardware_specification\": {\n      \"nodes\": {\n        \"gpu\": {\n          \"name\": \"v100\",\n          \"num_gpu\": 2\n        },\n        \"num_nodes\": 2\n      }\n    }\n  },\n  \"metadata\": {\n    \"asset_id\": \"hs-1\",\n    \"name\": \"S\"\n  }\n}\n", "entity:\n  hardware_specification:\n    nodes:\n      gpu:\n        name: v100\n        num_gpu: 2\n      num_nodes: 2\nmetadata:\n  asset_id: hs-1\n  name: S\n\n"},
      {"hardware-specification update --hardware-specification-id hs-1 --gpu-num 2 --nodes-num 0 "
       "--spark-driver-mem-size 38 --mem-size 4Gi --project-id p-1",
       "PATCH", "/v2/hardware_specifications/hs-1", 200, &kHs, "/v2/hardware_specifications/hs-1?project_id=p-1",
       R"({"/entity/hardware_specification/nodes/gpu/num_gpu":"2","/entity/hardware_specification/nodes/mem/size":"4Gi",)"
       R"("/entity/hardware_specification/nodes/num_nodes":0,"/entity/hardware_specification/spark/driver/mem/size":38})" "\n",
       kJson, "", ""},
      {"package-extension list --project-id p-1 --name lib --type pip_zip", "GET", "/v2/package_extensions", 200,
       &kPeList, "/v2/package_extensions?name=lib&project_id=p-1&type=pip_zip", "", "", kJson, "", "...\nID     Name\npe-1   lib\n", "{\n  \"resources\": [\n    {\n      \"entity\": {\n        \"package_extension\": {\n          \"href\": \"https://store/up\",\n          \"type\": \"pip_zip\"\n        }\n      },\n      \"metadata\": {\n        \"asset_id\": \"pe-1\",\n        \"name\": \"lib\"\n      }\n    }\n  ],\n  \"total_results\": 1\n}\n",
       "resources:\n- entity:\n    package_extension:\n      href: https://store/up\n      type: pip_zip\n  metadata:\n    asset_id: pe-1\n    name: lib\ntotal_results: 1\n\n"},
      {"package-extension create --name lib --type pip_zip --description d --space-id s-1", "POST",
       "/v2/package_extensions", 201, &kPe, "/v2/package_extensions?space_id=s-1",
       R"({"description":"d","name":"lib","type":"pip_zip"})" "\n", kJson, kJson, "", "...\n        \nID:     pe-1\nName:   lib\n"},
      {"package-extension delete --package-extension-id pe-1 --project-id p-1", "DELETE",
       "/v2/package_extensions/pe-1", 204, nullptr, "/v2/package_extensions/pe-1?project_id=p-1", "", "", "", ""},
      {"package-extension get --package-extension-id pe-1 --project-id p-1", "GET", "/v2/package_extensions/pe-1", 200,
       &kPe, "/v2/package_extensions/pe-1?project_id=p-1", "", "", kJson, "", "...\n        \nID:     pe-1\nName:   lib\n", "{\n  \"entity\": {\n    \"package_extension\": {\n      \"href\": \"https://store/up\",\n      \"type\": \"pip_zip\"\n    }\n  },\n  \"metadata\": {\n    \"asset_id\": \"pe-1\",\n    \"name\": \"lib\"\n  }\n}\n", "entity:\n  package_extension:\n    href: https://store/up\n    type: pip_zip\nmetadata:\n  asset_id: pe-1\n  name: lib\n\n"},
      {"package-extension update --package-extension-id pe-1 --description= --project-id p-1", "PATCH",
       "/v2/package_extensions/pe-1", 200, nullptr, "/v2/package_extensions/pe-1?project_id=p-1",
       R"({"/metadata/description":""})" "\n", kJson, "", ""},
      {"package-extension upload-complete --package-extension-id pe-1 --project-id p-1", "POST",
       "/v2/package_extensions/pe-1/upload_complete", 200, nullptr,
       "/v2/package_extensions/pe-1/upload_complete?project_id=p-1", "", "", "", ""},
      {"runtime-definition list --project-id p-1 --runtime-type notebook --include launch_configuration", "GET",
       "/v2/runtime_definitions", 200, &kRdList,
       "/v2/runtime_definitions?include=launch_configuration&project_id=p-1&runtime_type=notebook", "", "", kJson, "",
       "...\nID     Name\nrd-1   nb\n", "{\n  \"resources\": [\n    {\n      \"entity\": {\n        \"features\": [\n          \"a\"\n        ],\n        \"name\": \"nb\",\n        \"runtime_type\": \"notebook\"\n      },\n      \"metadata\": {\n        \"guid\": \"rd-1\"\n      }\n    }\n  ],\n  \"total_results\": 1\n}\n", "resources:\n- entity:\n    features:\n    - a\n    name: nb\n    runtime_type: notebook\n  metadata:\n    guid: rd-1\ntotal_results: 1\n\n"},
      {"runtime-definition get --runtime-definition-id rd-1 --project-id p-1", "GET", "/v2/runtime_definitions/rd-1",
       200, &kRd, "/v2/runtime_definitions/rd-1?project_id=p-1", "", "", kJson, "", "...\n        \nID:     rd-1\nName:   nb\n", "{\n  \"entity\": {\n    \"features\": [\n      \"a\"\n    ],\n    \"name\": \"nb\",\n    \"runtime_type\": \"notebook\"\n  },\n  \"metadata\": {\n    \"guid\": \"rd-1\"\n  }\n}\n", "entity:\n  features:\n  - a\n  name: nb\n  runtime_type: notebook\nmetadata:\n  guid: rd-1\n\n"},
      {"software-specification list --project-id p-1 --include-packages pytorch,scikit-learn --name py", "GET",
       "/v2/software_specifications", 200, &kSsList,
       "/v2/software_specifications?include_packages=pytorch%2Cscikit-learn&name=py&project_id=p-1", "", "", kJson, "",
       "...\nID     Name\nss-1   py\n", "{\n  \"resources\": [\n    {\n      \"entity\": {\n        \"software_specification\": {\n          \"base_software_specification\": null,\n          \"package_extensions\": null,\n          \"software_configuration\": {\n            \"platform\": {\n              \"name\": \"python\",\n              \"version\": \"3.10\"\n            }\n          },\n          \"type\": \"base\"\n        }\n      },\n      \"metadata\": {\n        \"asset_id\": \"ss-1\",\n        \"name\": \"py\"\n      }\n    }\n  ],\n  \"total_results\": 1\n}\n", "resources:\n- entity:\n    software_specification:\n      base_software_specification: null\n      package_extensions: null\n      software_configuration:\n        platform:\n          name: python\n          version: \"3.10\"\n      type: base\n  metadata:\n    asset_id: ss-1\n    name: py\ntotal_results: 1\n\n"},
      {"software-specification create --name py --software-configuration "
       "{\"platform\":{\"name\":\"python\",\"version\":\"3.10\",\"arch\":\"x\"}} --base-software-specification @base.json "
       "--package-extensions [] --project-id p-1",
       "POST", "/v2/software_specifications", 201, &kSsCreated, "/v2/software_specifications?project_id=p-1",
       R"({"base_software_specification":{"guid":"ss-1","href":"/v2/software_specifications/ss-1"},"name":"py",)"
       R"("package_extensions":[],"software_configuration":{"platform":{"name":"python","version":"3.10"}}})" "\n",
       kJson, kJson, "There is at least one unsupported field in JSON flag 'software-configuration': 'platform.arch'\n",
       "...\n        \nID:     ss-2\nType:   derived\n"},
      {"software-specification delete --software-specification-id ss-1 --project-id p-1", "DELETE",
       "/v2/software_specifications/ss-1", 204, nullptr, "/v2/software_specifications/ss-1?project_id=p-1", "", "", "",
       ""},
      {"software-specification get --software-specification-id ss-1 --project-id p-1", "GET",
       "/v2/software_specifications/ss-1", 200, &kSs, "/v2/software_specifications/ss-1?project_id=p-1", "", "", kJson,
       "", "...\n        \nID:     ss-1\nName:   py\n", "{\n  \"entity\": {\n    \"software_specification\": {\n      \"base_software_specification\": null,\n      \"package_extensions\": null,\n      \"software_configuration\": {\n        \"platform\": {\n          \"name\": \"python\",\n          \"version\": \"3.10\"\n        }\n      },\n      \"type\": \"base\"\n    }\n  },\n  \"metadata\": {\n    \"asset_id\": \"ss-1\",\n    \"name\": \"py\"\n  }\n}\n", "entity:\n  software_specification:\n    base_software_specification: null\n    package_extensions: null\n    software_configuration:\n      platform:\n        name: python\n        version: \"3.10\"\n    type: base\nmetadata:\n  asset_id: ss-1\n  name: py\n\n"},
      {"software-specification update --software-specification-id ss-1 --project-id p-1", "PATCH",
       "/v2/software_specifications/ss-1", 200, nullptr, "/v2/software_specifications/ss-1?project_id=p-1", "{}\n",
       kJson, "", ""},
      {"software-specification remove-package-extensions --software-specification-id ss-1 --package-extension-id pe-1 "
       "--project-id p-1",
       "DELETE", "/v2/software_specifications/ss-1/package_extensions/pe-1", 204, nullptr,
       "/v2/software_specifications/ss-1/package_extensions/pe-1?project_id=p-1", "", "", "", ""},
      {"software-specification add-package-extensions --software-specification-id ss-1 --package-extension-id pe-1 "
       "--space-id s-1",
       "PUT", "/v2/software_specifications/ss-1/package_extensions/pe-1", 200, nullptr,
       "/v2/software_specifications/ss-1/package_extensions/pe-1?space_id=s-1", "", "", "", ""},
  };
}

// The key checks of the model flags, with the path of the first unsupported key; the body
// leaves the key out.
TEST_F(EnvironmentCommands, ModelFlagWarnings) {
  // The warning field is the middle of the message, from the flag name through the closing quote
  // and colon to the key path; the check below adds both ends. Steps into an array are positions
  // counted from 0, so included_packages.1.vendor is the vendor key of the second package.
  struct Case {
    const char* args;
    const char* warning;
    const char* body;
  } cases[] = {
      {"hardware-specification create --name S --velder {\"conductor\":{\"cpu\":{\"model\":\"m\",\"speed\":3}},\"num_computes\":2} --space-id s-1",
       "velder': 'conductor.cpu.speed", R"({"name":"S","velder":{"conductor":{"cpu":{"model":"m"}},"num_computes":2}})"},
      {"hardware-specification create --name S --spark {\"driver\":{\"mem\":{\"size\":\"4Gi\",\"unit\":\"G\"}}} --space-id s-1",
       "spark': 'driver.mem.unit", R"({"name":"S","spark":{"driver":{"mem":{"size":"4Gi"}}}})"},
      {"software-specification create --name n --software-configuration {\"included_packages\":[{\"name\":\"a\"},{\"name\":\"b\",\"vendor\":\"v\"}]} --space-id s-1",
       "software-configuration': 'included_packages.1.vendor",
       R"({"name":"n","software_configuration":{"included_packages":[{"name":"a"},{"name":"b"}]}})"},
      {"software-specification create --name n --software-configuration {} --package-extensions [{\"guid\":\"a\",\"x\":1}] --space-id s-1",
       "package-extensions': '0.x", R"({"name":"n","package_extensions":[{"guid":"a"}],"software_configuration":{}})"},
  };
  // Both create commands of the cases are served by these two routes. The content of the answers
  // is not compared; they just let the command finish with status 0.
  Route("POST", "/v2/hardware_specifications", Answer::Json(201, kHs));
  Route("POST", "/v2/software_specifications", Answer::Json(201, kSsCreated));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunEnv(Args(std::string(c.args) + " --output json"));
    EXPECT_EQ(o.run.status, 0);
    // Equality rather than a search, so a second warning or a further line would fail the case.
    EXPECT_EQ(o.run.err, std::string("There is at least one unsupported field in JSON flag '") + c.warning + "'\n");
    ASSERT_EQ(o.api.size(), 1u);
    // The newline is added here because the program ends its JSON bodies with one; the case table
    // leaves it out. Keys are compared in sorted order, so package_extensions stands before
    // software_configuration.
    EXPECT_EQ(o.api[0].body, std::string(c.body) + "\n");
  }
}

// Values that do not fit their flag end the command before any request.
TEST_F(EnvironmentCommands, FlagValueFailures) {
  // Nothing creates this file, so reading it must fail. The path travels through Args and is split
  // at blanks, which means the home directory must not contain one.
  const std::string missing = Home() + "/no-such.json";
  struct Case {
    // A std::string, unlike in the other tables, because one row is put together at run time from
    // the missing path; a plain pointer into that temporary would dangle.
    std::string args;
    // A fragment looked for anywhere in the error output. The wrong outer shape is reported as
    // 'JSON', for example [] where an object is expected or {} where a list is; a member of the
    // wrong type, such as {"guid":1}, is reported with the name of the model.
    std::string context;
  } cases[] = {
      {"create --display-name D --hardware-specification [] --name N --software-specification {} --type t --space-id s-1",
       "Error parsing flag 'hardware-specification' as 'JSON'"},
      {"create --display-name D --hardware-specification {\"guid\":1} --name N --software-specification {} --type t --space-id s-1",
       "Error parsing flag 'hardware-specification' as 'model ReferencedSpecification'"},
      {"hardware-specification create --name S --nodes {\"num_nodes\":\"x\"} --space-id s-1",
       "Error parsing flag 'nodes' as 'model HardwareSpecificationNodesDefinition'"},
      {"software-specification create --name n --software-configuration {} --package-extensions {} --space-id s-1",
       "Error parsing flag 'package-extensions' as 'JSON'"},
      {"software-specification create --name n --software-configuration {} --base-software-specification @" + missing +
           " --space-id s-1",
       "Error reading file '" + missing + "'"},
      {"update --environment-id e-1 --project-id p-1 --location [1]", "Error parsing flag 'location' as 'JSON'"},
      {"create --space-id s-1", "Error executing command:\nrequired flag(s) \"display-name\", \"hardware-specification\", "
                                "\"name\", \"software-specification\", \"type\" not set"},
      {"get --environment-id '' --space-id s-1", "required flag \"environment-id\" is given but empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = RunEnv(Args(c.args));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find(c.context), std::string::npos) << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// --userfs is hidden and sent only when given; a command without a scope fails before it runs;
// a scope from ORIEL_SCOPE fills --project-id.
TEST_F(EnvironmentCommands, UserfsAndScope) {
  Route("GET", "/v2/runtime_definitions", Answer::Json(200, kRdList));
  // An explicit false has to reach the service, so the flag's presence decides, not its value. p-1
  // is not kept in git, so no userfs would be sent without the flag.
  Outcome o = RunEnv(Args("runtime-definition list --project-id p-1 --userfs=false --output json"));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].target, "/v2/runtime_definitions?project_id=p-1&userfs=false");

  // No --project-id is given: p-git, the last part of the scope, becomes the project. The project
  // lookup then works as it does for the flag, which is why userfs=true appears in the target.
  o = RunEnv(Args("runtime-definition list --output json"), {{"ORIEL_SCOPE", "oriel://p1/projects/p-git"}});
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  EXPECT_EQ(o.api[0].target, "/v2/runtime_definitions?project_id=p-git&userfs=true");

  // The same command with neither flag nor variable. The message has to name all the ways to give
  // a scope.
  o = RunEnv(Args("runtime-definition list"));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("neither flag(s) \"project-id\", \"oriel-scope\" nor \"ORIEL_SCOPE\" environment variable set"),
            std::string::npos)
      << o.run.err;
  EXPECT_TRUE(o.api.empty());

  o = RunEnv(Args("runtime-definition list --help"));
  EXPECT_EQ(o.run.status, 0);
  EXPECT_EQ(o.run.out.find("userfs"), std::string::npos) << o.run.out;
  // Shows that the flag list really was printed; without this check, empty help output would
  // satisfy the search for userfs above.
  EXPECT_NE(o.run.out.find("--runtime-type"), std::string::npos);
}

// A required flag held in the host CLI's plug-in configuration ("environment-" and its name)
// passes the check, and its stored value goes out.
TEST_F(EnvironmentCommands, RequiredFlagFromThePluginConfiguration) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(Home()) / ".dovarodozezi";
  // Takes the second directory only if it exists and the first does not. If neither exists, the
  // first one stays chosen and is created below.
  if (!fs::exists(dir) && fs::exists(fs::path(Home()) / ".cindral")) dir = fs::path(Home()) / ".cindral";
  dir /= "plugins/tessel";
  fs::create_directories(dir);
  const fs::path config = dir / "config.json";
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // written and closed before the program starts. The key is the prefix "environment-" followed by
  // the flag name environment-id, which is why the word appears twice.
  std::ofstream(config) << R"({"environment-environment-id":"e-1"})";
  Route("GET", "/v2/environments/e-1", Answer::Json(200, kEnv));
  Outcome o = RunEnv(Args("get --space-id s-1 --output json"));
  // Removed before the checks, because a failing ASSERT_EQ returns from the test at once. A file
  // left behind would go on supplying the id to later runs with the same home.
  fs::remove(config);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  ASSERT_EQ(o.api.size(), 1u);
  // The e-1 in the path can come only from the configuration file, as the arguments hold no
  // --environment-id.
  EXPECT_EQ(o.api[0].target, "/v2/environments/e-1?space_id=s-1");
}

// The tree: the five environment commands, then the four groups, in this order.
TEST_F(EnvironmentCommands, Tree) {
  Outcome o = RunEnv({"environment", "--help"});
  EXPECT_EQ(o.run.status, 0);
  // Position from which the next name is searched. It only moves forward, so a name listed before
  // its predecessor is not found.
  size_t at = 0;
  for (const char* w : {"list", "create", "delete", "get", "update", "hardware-specification", "package-extension",
                        "runtime-definition", "software-specification"}) {
    // The line break, two blanks and the blank after the name tie the match to the start of a help
    // line, so the word "list" inside a description does not count.
    size_t found = o.run.out.find(std::string("\n  ") + w + " ", at);
    // Has to stop the test: npos + 1 wraps to 0, and the next search would start again from the
    // top and lose the order check.
    ASSERT_NE(found, std::string::npos) << w << "\n" << o.run.out;
    at = found + 1;
  }
  o = RunEnv({"environment", "hardware-specification", "update", "--help"});
  // The required flag stands first and without brackets, the optional ones follow in brackets, and
  // the placeholder of each is the flag name in capitals.
  EXPECT_NE(o.run.out.find("update --hardware-specification-id HARDWARE-SPECIFICATION-ID [--cpu-model CPU-MODEL]"),
            std::string::npos)
      << o.run.out;
}

}  // namespace
}  // namespace tessel::e2e
