// The `project` group end to end in process: the built tree runs against the local test
// platform; each case checks the request on the wire and the exact output.
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "utils/fixture.h"

namespace tessel::plugin::commands::projectv2 {
namespace {

using fake::Answer;

// Sends real HTTP requests from the `project` command tree to a platform on this machine, whose
// address SetUp stores in PROJECT_URL. Exec clears the output and the recorded requests, builds a
// new tree and runs one command line; a test then reads the request through Only or compares the
// printed text. Routes stay in place between Exec calls, so a test adds them once before its loop.
// The package state is reset before and after each test, so that none depends on a client set up
// by another.
constexpr std::string_view kProject = R"({"entity":{"name":"p","public":false},"metadata":{"guid":"g1"}})";

class ProjectGroup : public utils::testing::UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    // The platform has to run before its address is read on the next line. A failed ASSERT in
    // SetUp also keeps the test body from running.
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("PROJECT_URL", platform_.http_url());
    // With this type the commands need no credentials.
    lib::props::Set("PROJECT_AUTH_TYPE", "noauth");
    ResetPackageState();
  }
  // The properties outlive the fixture, so they are removed here; otherwise a later test would
  // find the address of a platform that is gone.
  void TearDown() override {
    lib::props::Unset("PROJECT_URL");
    lib::props::Unset("PROJECT_AUTH_TYPE");
    ResetPackageState();
  }
  int Exec(std::vector<std::string> args) {
    out.str("");
    err.str("");
    // Drops the recorded requests, which lets Only expect exactly one after each command.
    platform_.Clear();
    // The format is kept in u, which all runs of a test share; without this a case after `--output
    // yaml` would not start from the table format.
    u->SetOutputFormat("table");
    auto root = GetProjectV2Command(*u);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    return Run([&] { root->Execute(args); });
  }
  // The size check does not stop the test, so an empty record is returned when nothing was sent:
  // the caller's comparisons then fail instead of reading from an empty list.
  fake::RecordedRequest Only() {
    auto r = platform_.Requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? fake::RecordedRequest{} : r.back();
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(ProjectGroup, RequestsOnTheWire) {
  // One route answers every method and path, because this test looks only at what was sent.
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  // The target is the path with its encoded query: `-r admin,editor` becomes roles=admin%2Ceditor,
  // and a limit of 0 is still sent. Bodies keep the record's member order, not that of the command
  // line, so name comes before public in the update case, and they end with a newline.
  struct Case {
    std::vector<std::string> args;
    std::string method, target, body;
  } cases[] = {
      {{"list"}, "GET", "/v2/projects", ""},
      {{"list", "--limit", "0", "-r", "admin,editor"}, "GET", "/v2/projects?limit=0&roles=admin%2Ceditor", ""},
      {{"list", "--guids", R"(["a","b"])", "-s", "3"}, "GET", "/v2/projects?project_ids=a%2Cb&skip=3", ""},
      {{"get", "-i", "p1", "--include", "members"}, "GET", "/v2/projects/p1?include=members", ""},
      {{"update", "-i", "p1", "--public=false", "--name", "n"}, "PATCH", "/v2/projects/p1",
       R"({"name":"n","public":false})" "\n"},
      {{"member", "get", "-i", "p1", "-u", "x@y", "-g"}, "GET", "/v2/projects/p1/members/x@y?resolve_groups=true", ""},
      {{"member", "delete", "-i", "p1", "-u", "a,b"}, "DELETE", "/v2/projects/p1/members?user_names=a%2Cb", ""},
      {{"member", "create", "-i", "p1", "--members", R"([{"role":"admin","user_name":"u"}])"}, "POST",
       "/v2/projects/p1/members", R"({"members":[{"role":"admin","user_name":"u"}]})" "\n"},
      {{"delete", "-i", "p1"}, "DELETE", "/transactional/v2/projects/p1", ""},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Exec(c.args), 0) << what << "\n" << err.str();
    auto r = Only();
    EXPECT_EQ(r.method, c.method) << what;
    EXPECT_EQ(r.target, c.target) << what;
    EXPECT_EQ(r.body, c.body) << what;
    // Only the presence of the header is checked, not its value.
    EXPECT_TRUE(r.header("X-Original-User-Agent").has_value()) << what;
  }
}

// Project records print as typed tables of the default columns that find a value; a record
// that none fits (the create answer) falls back to the generic table.
TEST_F(ProjectGroup, OutputPerFormat) {
  platform_.AddRoute("GET", "/v2/projects/p1", {Answer::Json(200, std::string(kProject))});
  // An answer without a body: the table format prints OK for it, while json and yaml print an
  // empty string.
  platform_.AddRoute("DELETE", "/transactional/v2/projects/p1", {Answer::Text(204, "")});
  // The second project has a description the first lacks: columns come from the first one.
  platform_.AddRoute("GET", "/v2/projects",
                     {Answer::Json(200, R"({"bookmark":"b2","total_results":2,"resources":[)" + std::string(kProject) +
                                            R"(,{"entity":{"name":"q","description":"d"},"metadata":{"guid":"g2"}}]})")});
  // The second member has no state or type. Its row stays, with blank cells under the columns that
  // the first member supplied.
  platform_.AddRoute("GET", "/v2/projects/p1/members",
                     {Answer::Json(200, R"({"members":[{"id":"u1","role":"admin","state":"ACTIVE","type":"user",)"
                                        R"("user_name":"a"},{"id":"u2","role":"viewer","user_name":"b"}]})")});
  platform_.AddRoute("GET", "/v2/projects/p1/members/a",
                     {Answer::Json(200, R"({"id":"u1","role":"admin","type":"user","user_name":"a","derived":true})")});
  platform_.AddRoute("POST", "/transactional/v2/projects", {Answer::Json(201, R"({"location":"/l"})")});
  // The "..." line belongs to the table format; json and yaml print the answer alone, so their
  // output can be parsed as it is. A list prints one row per record, a single record one line per
  // field.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"get", "-i", "p1", "--output", "json"},
       "{\n  \"entity\": {\n    \"name\": \"p\",\n    \"public\": false\n  },\n  \"metadata\": {\n"
       "    \"guid\": \"g1\"\n  }\n}\n"},
      {{"get", "-i", "p1", "--output", "yaml"}, "entity:\n  name: p\n  public: false\nmetadata:\n  guid: g1\n\n"},
      {{"get", "-i", "p1"}, "...\n        \nID:     g1\nName:   p\n"},
      {{"list"}, "...\nID   Name\ng1   p\ng2   q\n"},
      {{"member", "list", "-i", "p1"}, "...\nID   Type   State\nu1   user   ACTIVE\nu2          \n"},
      {{"member", "get", "-i", "p1", "-u", "a"}, "...\n        \nID:     u1\nType:   user\n"},
      {{"create", "-n", "x"}, "...\n           \nlocation   /l\n"},
      {{"delete", "-i", "p1"}, "...\nOK\n"},
      {{"delete", "-i", "p1", "--output", "json"}, "\"\"\n"},
      {{"delete", "-i", "p1", "--output", "yaml"}, "\"\"\n\n"},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Exec(c.args), 0) << what << "\n" << err.str();
    // Both streams are joined, so an unexpected warning on err fails the case as well.
    EXPECT_EQ(out.str() + err.str(), c.out) << what;
  }
}

TEST_F(ProjectGroup, CreateSendsTheFixedGeneratorAndStorageOffThePublicCloud) {
  platform_.AddRoute("POST", "/transactional/v2/projects", {Answer::Json(201, R"({"location":"/l"})")});
  // Run once with the defaults and once with a generator and storage given. Both expect the same
  // body, so neither "mine" nor the storage guid "s" may reach the wire.
  for (std::vector<std::string> args : {std::vector<std::string>{"create", "-n", "x"},
                                        {"create", "-n", "x", "-g", "mine", "-s", R"({"guid":"s","type":"t"})"}}) {
    ASSERT_EQ(Exec(args), 0) << err.str();
    EXPECT_EQ(Only().body,
              R"({"generator":"TESSEL-CLI","name":"x","storage":{"guid":"00000000-0000-0000-0000-000000000000",)"
              R"("resource_crn":"crn","type":"assetfiles"}})" "\n");
  }
}

TEST_F(ProjectGroup, CreateHelpHidesTheGenerator) {
  auto root = GetProjectV2Command(*u);
  // The child belongs to the tree, so root has to stay alive while create is used.
  lib::cli::Command* create = root->FindChild("create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->use(),
            "create --name NAME --storage STORAGE [--compute COMPUTE] [--description DESCRIPTION] "
            "[--enforce-members ENFORCE-MEMBERS] [--public PUBLIC] [--tags TAGS] [--tools TOOLS]");
  // Hidden and left out of the use line above, yet still a flag of the command, as `-g mine` in
  // the test before shows.
  EXPECT_TRUE(create->LocalFlag("generator")->hidden());
  EXPECT_EQ(create->LocalFlag("storage")->usage(),
            "Object storage properties to be associated with the project. Required on public cloud, optional on Oriel.");
  // Only "name" is reported as missing, although the use line shows --storage without brackets:
  // here storage is filled in by the command.
  EXPECT_EQ(Exec({"create"}), 1);
  EXPECT_NE(err.str().find(R"(required flag(s) "name" not set)"), std::string::npos) << err.str();
}

TEST_F(ProjectGroup, MissingURLEndsBeforeAnyRequest) {
  lib::props::Unset("PROJECT_URL");
  // --project-id is missing too, but the endpoint is checked first and is the only thing reported.
  EXPECT_EQ(Exec({"get"}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "FAILED\nService API endpoint must be set.\nSet it using the PROJECT_URL environment variable.\n\n");
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(ProjectGroup, ServiceErrorBody) {
  platform_.AddRoute("GET", "/v2/projects/p1", {Answer::Json(404, R"({"code":404,"error":"Not Found"})")});
  // The command ends with 1, but the service's answer is not lost: its code and error fields are
  // still printed as a table after the message.
  EXPECT_EQ(Exec({"get", "-i", "p1"}), 1);
  EXPECT_EQ(out.str() + err.str(),
            "...\nError response body\nFAILED\nNot Found\n\n         \nCode:    404\nError:   Not Found\n");
}

TEST_F(ProjectGroup, GetApiClientBeforeActivation) {
  ::testing::internal::CaptureStderr();
  // SetUp has reset the package and no command has run, so there is no client to hand out. The
  // message goes to the stderr of the process and not to the fixture's err, hence the capture.
  int code = Run([] { GetApiClient(); });
  // Reading the text also ends the capture, so it has to happen before anything else is meant to
  // reach stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to setup Projects API client: service not initialized.\n");
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace tessel::plugin::commands::projectv2
