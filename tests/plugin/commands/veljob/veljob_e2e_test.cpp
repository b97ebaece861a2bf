// The `veljob` group on the real program: the switch, the tree as help lists it, the argument
// checks (each refused before any request), activation and the pending rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "plugin/commands/veljob/commands.h"

namespace tessel::e2e {
namespace {

class VelJob : public Cli {
 protected:
  static Env On() { return {{"TESSEL_ENABLE_VELJOB", "1"}}; }
};

// The names under "COMMANDS:" of a help text, in order.
std::vector<std::string> ListedCommands(const std::string& help) {
  std::istringstream in(help);
  std::vector<std::string> names;
  bool in_list = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "COMMANDS:") {
      in_list = true;
    } else if (in_list) {
      if (line.empty()) break;
      std::istringstream words(line);
      std::string name;
      words >> name;
      names.push_back(name);
    }
  }
  return names;
}

TEST_F(VelJob, GroupExistsOnlyWhenSwitchedOn) {
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Env env;
    if (value) env["TESSEL_ENABLE_VELJOB"] = *value;
    Outcome o = Run({"veljob", "list-jobs"}, env);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("unknown command \"veljob\""), std::string::npos) << o.run.err;
    const auto root = ListedCommands(Run({"--help"}, env).run.out);
    EXPECT_FALSE(root.empty());
    EXPECT_EQ(std::find(root.begin(), root.end(), "veljob"), root.end());
  }
  // Between velder (a help topic while it has no commands) and the groups after it.
  const auto root = ListedCommands(Run({"--help"}, On()).run.out);
  auto at = std::find(root.begin(), root.end(), "veljob");
  ASSERT_NE(at, root.end());
  EXPECT_LT(std::find(root.begin(), root.end(), "ml"), at);
  EXPECT_GT(std::find(root.begin(), root.end(), "version"), at);
}

TEST_F(VelJob, HelpListsTheTableInItsOrder) {
  Outcome o = Run({"veljob", "--help"}, On());
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_TRUE(o.run.out.starts_with(
      "NAME:\n  veljob - Provides command line interface to manage your Velder\u00ae resources in Velorin Oriel.\n"))
      << o.run.out;
  std::vector<std::string> rows;
  for (const auto& leaf : plugin::commands::veljob::Leaves()) rows.emplace_back(leaf.name);
  ASSERT_EQ(rows.size(), 196u);
  EXPECT_EQ(rows.front(), "list-active-runs");
  EXPECT_EQ(rows[129], "cleanup-jobs");
  EXPECT_EQ(rows.back(), "version");
  EXPECT_EQ(ListedCommands(o.run.out), rows);
  EXPECT_TRUE(o.api.empty());

  Outcome run = Run({"veljob", "run", "--help"}, On());
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  EXPECT_NE(run.run.out.find("\n  -r, --param stringArray "), std::string::npos) << run.run.out;
  EXPECT_NE(run.run.out.find("\n  -P, --project-id string "), std::string::npos);
}

struct CheckCase {
  std::string name;
  std::vector<std::string> args;
  std::string error;  // empty: the check passes, and the pending row fails when it runs
  bool usage = true;
};

TEST_F(VelJob, ArgumentChecks) {
  const std::string scope = "project,project-id,space,space-id";
  const std::string json_file_table = "Valid value for output is 'json' or 'file' or 'table', but '{}' is specified";
  const CheckCase cases[] = {
      {"no scope", {"list-jobs"}, "At least one of " + scope + " must be specified"},
      {"two scopes", {"list-jobs", "--project", "a", "--space-id", "b"}, "Only one of " + scope + " must be specified"},
      {"short forms", {"list-jobs", "-p", "a", "-P", "b"}, "Only one of " + scope + " must be specified"},
      {"an empty value counts", {"list-jobs", "--project=", "--project-id", "b"}, "Only one of " + scope + " must be specified"},
      {"sets in order", {"get-job", "--project", "a", "--name", "n", "--id", "i"}, "Only one of name,id must be specified"},
      {"second set required", {"get-job", "--project", "a"}, "At least one of name,id must be specified"},
      {"shared field", {"run", "--project", "a", "--job", "j", "--name", "n"}, "Only one of job,job-id,name,id must be specified"},
      {"named flag absent", {"waitforjob", "--project", "a"}, "At least one of job,job-id,name,id must be specified"},
      {"volumes sort and size", {"list-volumes", "--sort", "--sort-by-size"}, "Only one of sort,sort-by-size must be specified"},
      {"volumes time and size", {"list-volumes", "--sort-by-time", "--sort-by-size"}, "Only one of sort-by-time,sort-by-size must be specified"},
      {"volumes bare", {"list-volumes"}, ""},
      {"status sort unnamed", {"list-job-status", "--project", "a", "--sort", "--sort-by-status"}, ""},
      {"status sorts", {"list-job-status", "--project", "a", "--sort", "--sort-by-time"}, "Only one of sort,sort-by-time,sort-by-state must be specified"},
      {"output json", {"get-env", "--project", "a", "--name", "n", "--output", "json"}, ""},
      {"output file", {"get-env", "--project", "a", "--name", "n", "--output", "file"}, "Must specify file-name when --output set to 'file'"},
      {"output file named", {"get-env", "--project", "a", "--name", "n", "--output", "file", "-f", "x.json"}, ""},
      {"output yaml", {"get-env", "--project", "a", "--name", "n", "--output", "yaml"}, fmt::format(fmt::runtime(json_file_table), "yaml")},
      {"output JSON", {"get-env", "--project", "a", "--name", "n", "--output", "JSON"}, fmt::format(fmt::runtime(json_file_table), "JSON")},
      {"extra arguments", {"list-remote-engines", "a", "b"}, ""},
      {"optional sets", {"jobrunclean"}, ""},
      {"no usage for compile", {"compile"}, "At least one of " + scope + " must be specified", false},
      {"active runs two sorts", {"list-active-runs", "--sort-by-time", "--sort-by-state=false"}, "Only one of sort flags must be specified"},
      {"active runs table", {"list-active-runs", "--output", "table"}, "Valid value for output is 'json' or 'file', but 'table' is specified"},
      {"active runs file", {"list-active-runs", "--output", "file"}, "Must specify file-name when --output set to 'file'"},
      {"active runs json", {"list-active-runs", "--output", "json"}, ""},
      {"cleanup scopes combine", {"cleanup-jobs", "--project", "a", "--space", "b"}, ""},
      // Built: extra words pass (no argument check), the required name does not.
      {"no check", {"create-project", "x", "y"}, "required flag(s) \"name\" not set"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"veljob"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args, On());
    EXPECT_EQ(o.run.status, 1);
    if (c.error.empty()) {
      const std::string word = c.args.front();
      EXPECT_TRUE(o.run.err.ends_with(Failure(
          "Error running veljob", "The \"" + word + "\" command is not available in this version of tessel.")))
          << o.run.err;
      continue;
    }
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", c.error))) << o.run.err;
    const bool usage = (o.run.out + o.run.err).find("\nUSAGE:\n") != std::string::npos;
    EXPECT_EQ(usage, c.usage) << o.run.out << o.run.err;
    EXPECT_TRUE(o.api.empty());
  }
}

// `version`: the eleven component probes in order, then the pipelines health endpoint; a
// component that fails or answers with no JSON object is left out.
TEST_F(VelJob, VersionProbesEveryComponentInOrder) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"/data_intg/v3/assets/version", R"({"service_name":"VelAssets","version":"1.0.1","status":"ok"})"},
      {"/data-intg/flows/version", R"({"version":"2.1"})"},
      {"/data_intg/v3/vel_cas_lite/version", R"({"service_name":"a-name-longer-than-22-characters","version":"3"})"},
      {"/data_intg/v3/vel_codegen/version", "not json"},
      {"/data_intg/v3/dataservice/version", R"(["1.0"])"},
      {"/data_intg/v3/flows_runtime/version", R"({"service_name":"runtime\u001b[2J","version":"4\r"})"},
      {"/data_intg/v3/data_intg_flows/version", "{}"},
      {"/data_intg/v3/migration/version", R"({"service_name":"migration","version":"5"})"},
      {"/data_intg/v3/schema_libraries/version", R"({"service_name":"SchemaLibraries","version":"6"})"},
      {"/data_quality/v3/version", R"({"version":"7"})"},
  };
  for (const auto& [path, body] : answers) Route("GET", path, Answer::Json(200, body));
  Route("GET", "/data_intg/v3/rules/version", Answer::Json(500, R"({"errors":[{"message":"down"}]})"));
  Route("GET", "/apis/v1beta1/healthz", Answer::Json(200, R"({"version":"2.0.0","build":"b"})"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"veljob", "version"}, std::vector<std::string>{"veljob", "version", "extra", "words"}}) {
    Outcome o = Run(args, On());
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out,
              "VelJob Plugin Version: 4.7.0\n\n"
              "Velder Components:\n"
              "\tvel-assets            : 1.0.1\n"
              "\tflows                 : 2.1\n"
              "\ta-name-longer-than-22-characters: 3\n"
              "\truntime\\x1b[2J        : 4\\r\n"
              "\tdata_intg_flows       : \n"
              "\tmigration             : 5\n"
              "\tschema_libraries      : 6\n"
              "\tv3                    : 7\n"
              "\tpipeline              : 2.0.0\n"
              "\nStatus code = 0\n");
    EXPECT_EQ(o.run.err, "");
    ASSERT_EQ(o.api.size(), 12u);
    for (size_t i = 0; i < 11; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(o.api[i].target, plugin::commands::veljob::VelServices[i]);
      EXPECT_EQ(o.api[i].header("Accept"), std::optional<std::string>("application/json;charset=utf-8"));
      EXPECT_EQ(o.api[i].header("Content-Type"), std::optional<std::string>("application/json"));
      EXPECT_EQ(o.api[i].header("Upgrade-Insecure-Requests"), std::optional<std::string>("1"));
      EXPECT_EQ(o.api[i].header("Authorization"), std::optional<std::string>("Bearer " + token_));
    }
    EXPECT_EQ(o.api[11].target, "/apis/v1beta1/healthz");
    EXPECT_EQ(o.api[11].header("Accept"), std::nullopt);
  }
}

// A profile whose platform is gone: every probe fails with no answer (status 0).
TEST_F(VelJob, VersionWithNothingReachable) {
  testing::TempDir home;
  fake::Platform gone;
  ASSERT_TRUE(gone.Start());
  gone.AddRoute("GET", "/diag", {Answer::Text(200, "4.6.1.0 local")});
  gone.AddRoute("GET", "/v2/spaces/heartbeat", {Answer::Json(200, R"({"version":"2.0"})")});
  const std::string token_file = home.path() + "/token";
  std::ofstream(token_file) << token_;
  Env env = On();
  env["TESSEL_ENCRYPTION_KEY_PATH"] = home.path() + "/key";
  std::ofstream(home.path() + "/key") << "another passphrase";
  for (const auto& args : {std::vector<std::string>{"config", "user", "set", "u", "--token-file", token_file},
                           std::vector<std::string>{"config", "profile", "set", "p", "--url", gone.http_url(), "--user", "u"}})
    ASSERT_EQ(testing::RunProgram(kTessel, args, env, home.path()).status, 0);
  const std::string url = gone.http_url();
  gone.Stop();
  testing::RunResult r = testing::RunProgram(kTessel, {"veljob", "version"}, env, home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VelJob Plugin Version: 4.7.0\n\nVelder Components:\nError calling get pipeline version  Get \"" + url +
                       "/apis/v1beta1/healthz\": dial tcp " + url.substr(7) +
                       ": connect: connection refused Error from http request\n\nStatus code = 0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(VelJob, EmptyConfigurationIsNotConfigured) {
  testing::TempDir home;
  testing::RunResult r = testing::RunProgram(kTessel, {"veljob", "list-volumes"}, On(), home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Failure("Error activating halden_studio service",
                           "Not configured. Use commands \"config user set\" and \"config profile set\" to define "
                           "configuration."));
}

}  // namespace
}  // namespace tessel::e2e
