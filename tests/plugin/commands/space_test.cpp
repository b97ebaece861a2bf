// The `space` group end to end in process against the local test platform: requests on the
// wire, all pages, the patches made from single fields, the hidden --name, member columns and
// the time limit of space list.
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "utils/fixture.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using fake::Answer;

// Runs the space commands in process against a local HTTP platform and checks both the requests
// sent and the text printed. A test registers routes or a handler, calls Exec with a command line,
// then reads the recorded requests and the captured out and err. Those streams and the u object
// come from the base fixture, whose SetUp therefore runs first. Routes last for the whole test,
// while the recorded requests and the streams are cleared by each Exec. The properties and the
// package state outlive a test and are undone in TearDown.
class SpaceGroup : public utils::testing::UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("SPACE_URL", platform_.http_url());
    lib::props::Set("SPACE_AUTH_TYPE", "noauth");
    ResetPackageState();
  }
  void TearDown() override {
    lib::props::Unset("SPACE_URL");
    lib::props::Unset("SPACE_AUTH_TYPE");
    ResetPackageState();
  }
  // Returns the code that Run reports and drops the result of Execute. An error the parser merely
  // returns therefore does not show here: OneLetterFlagsAreUnknown gets 0 from Run for a refused
  // flag and keeps the result itself.
  int Exec(std::vector<std::string> args) {
    out.str("");
    err.str("");
    platform_.Clear();
    // The u object outlives a call, so the format is put back to table in case an earlier run in
    // the same test asked for JSON.
    u->SetOutputFormat("table");
    auto root = GetSpaceV2Command(*u);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    return Run([&] { root->Execute(args); });
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(SpaceGroup, RequestsOnTheWire) {
  // Answers whatever is sent with an empty object, so the cases depend on the request alone.
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  // Single fields become "add" operations, and an empty --description still counts as given and is
  // sent as "". When --json-patch is present it is sent as it stands and --name beside it is left
  // out. Object members go out in alphabetical order: a compute entry typed as name, crn arrives
  // as crn, name.
  struct Case {
    std::vector<std::string> args;
    std::string method, target, body;
  } cases[] = {
      {{"list", "--name", "n", "--limit", "5"}, "GET", "/v2/spaces?limit=5&name=n", ""},
      {{"update", "--space-id", "s1", "--name", "N"}, "PATCH", "/v2/spaces/s1",
       R"([{"op":"add","path":"/name","value":"N"}])"
       "\n"},
      {{"update", "--space-id", "s1", "--name", "N", "--json-patch", R"([{"op":"remove","path":"/description"}])"},
       "PATCH", "/v2/spaces/s1", R"([{"op":"remove","path":"/description"}])" "\n"},
      // Members of a compute entry the user left out are not sent as nulls.
      {{"update", "--space-id", "s1", "--compute", R"([{"name":"c","crn":"x"}])"}, "PATCH", "/v2/spaces/s1",
       R"([{"op":"add","path":"/compute","value":[{"crn":"x","name":"c"}]}])" "\n"},
      {{"update", "--space-id", "s1", "--description", "", "--name", "N"}, "PATCH", "/v2/spaces/s1",
       R"([{"op":"add","path":"/description","value":""},{"op":"add","path":"/name","value":"N"}])" "\n"},
      {{"member", "update", "--space-id", "s1", "--member-id", "m", "--role", "editor", "--state", "active"}, "PATCH",
       "/v2/spaces/s1/members/m",
       R"([{"op":"add","path":"/role","value":"editor"},{"op":"add","path":"/state","value":"active"}])" "\n"},
      {{"member", "update", "--space-id", "s1", "--member-id", "m", "--state", "active"}, "PATCH",
       "/v2/spaces/s1/members/m", R"([{"op":"add","path":"/state","value":"active"}])" "\n"},
      {{"member", "create", "--space-id", "s1", "--members", R"([{"id":"u","role":"editor","x":1}])"}, "POST",
       "/v2/spaces/s1/members", R"({"members":[{"id":"u","role":"editor"}]})" "\n"},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Exec(c.args), 0) << what << "\n" << err.str();
    auto r = platform_.Requests();
    // Guards r[0] below; it also fails a command that sends more than one request.
    ASSERT_EQ(r.size(), 1u) << what;
    EXPECT_EQ(r[0].method, c.method) << what;
    EXPECT_EQ(r[0].target, c.target) << what;
    EXPECT_EQ(r[0].body, c.body) << what;
  }
  // Reads the error text of the last case alone, since Exec clears it each time, so the member
  // create case must stay at the end of the table. In '0.x' the 0 is the index of the entry and x
  // the field; the field is dropped from the body and the command still succeeds.
  EXPECT_NE(err.str().find("There is at least one unsupported field in JSON flag 'members': '0.x'"), std::string::npos)
      << err.str();
}

TEST_F(SpaceGroup, ListHidesName) {
  auto root = GetSpaceV2Command(*u);
  lib::cli::Command* list = root->FindChild("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->use(),
            "list [--start START] [--limit LIMIT] [--total-count TOTAL-COUNT] [--id ID] [--tags TAGS] "
            "[--include INCLUDE] [--member MEMBER] [--roles ROLES] [--bss-account-id BSS-ACCOUNT-ID] "
            "[--sub-name SUB-NAME] [--compute-crn COMPUTE-CRN]");
  // Hidden from the usage text but still accepted: RequestsOnTheWire sends it as name=n.
  EXPECT_TRUE(list->LocalFlag("name")->hidden());
  // The usage names --json-patch alone, although update also takes single fields such as --name
  // and --compute.
  EXPECT_EQ(root->FindChild("update")->use(), "update --space-id SPACE-ID --json-patch JSON-PATCH");
}

TEST_F(SpaceGroup, AllPages) {
  // The link carries start=t2 but no limit. The second request is expected to hold both, so the
  // command takes the start token from the link and keeps its own parameters.
  std::string next = platform_.http_url() + "/v2/spaces?start=t2";
  platform_.AddHandler("GET", "/v2/spaces", [next](const fake::RecordedRequest& r) {
    // The first request has no start parameter; comparing optionals makes that a plain mismatch,
    // and the handler falls through to the first page.
    if (r.QueryParam("start") == std::optional<std::string>("t2")) {
      return Answer::Json(200, R"({"resources":[{"entity":{"name":"b"},"metadata":{"id":"2"}}]})");
    }
    return Answer::Json(200, R"({"resources":[{"entity":{"name":"a"},"metadata":{"id":"1"}}],"next":{"href":")" +
                                 next + R"("}})");
  });
  // With --all-pages the limit is the size of a page, not of the result: limit 1 leads to two
  // requests and two records.
  ASSERT_EQ(Exec({"list", "--all-pages", "--limit", "1", "--output", "json"}), 0) << err.str();
  auto r = platform_.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].target, "/v2/spaces?limit=1");
  EXPECT_EQ(r[1].target, "/v2/spaces?limit=1&start=t2");
  // Parsed and written again, so the comparison does not depend on indentation. The pages are
  // joined in one "resources" list, and the "next" link of the first page is gone.
  auto printed = json::Parse(out.str());
  ASSERT_TRUE(printed) << out.str();
  // Absent required members of the records print as null.
  EXPECT_EQ(json::Write(*printed),
            R"({"resources":[{"entity":{"name":"a","scope":null,"stage":null,"status":null},)"
            R"("metadata":{"created_at":null,"creator_id":null,"id":"1","url":null}},)"
            R"({"entity":{"name":"b","scope":null,"stage":null,"status":null},)"
            R"("metadata":{"created_at":null,"creator_id":null,"id":"2","url":null}}]})");

  // The command picks the starting point of each page itself, so a --start from the user is
  // refused before anything is sent.
  EXPECT_EQ(Exec({"list", "--all-pages", "--start", "x"}), 1);
  EXPECT_TRUE(platform_.Requests().empty());
  EXPECT_NE(err.str().find("the 'options.Start' field should not be set"), std::string::npos) << err.str();
}

TEST_F(SpaceGroup, BadComputeIsAParsingError) {
  // A request would be answered with 200, so the status 1 expected below has to come from the
  // command itself.
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  // A single object where the flag takes a list of objects.
  EXPECT_EQ(Exec({"update", "--space-id", "s1", "--compute", R"({"name":"c"})"}), 1);
  EXPECT_TRUE(platform_.Requests().empty());
  EXPECT_NE(err.str().find("compute"), std::string::npos) << err.str();
}

// Checks the table layout to the character. The columns run ID, Type, Role, State whatever the
// order in the JSON, and the second member, without type and state, leaves blank cells padded to
// the column width.
TEST_F(SpaceGroup, MemberColumns) {
  constexpr std::string_view kMember = R"({"id":"u1","role":"editor","state":"active","type":"user"})";
  platform_.AddRoute("GET", "/v2/spaces/s1/members/u1", {Answer::Json(200, std::string(kMember))});
  platform_.AddRoute("GET", "/v2/spaces/s1/members",
                     {Answer::Json(200, fmt::format(R"({{"resources":[{},{{"id":"u2","role":"viewer"}}]}})", kMember))});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"member", "get", "--space-id", "s1", "--member-id", "u1"},
       "...\n         \nID:      u1\nType:    user\nRole:    editor\nState:   active\n"},
      {{"member", "list", "--space-id", "s1"},
       "...\nID   Type   Role     State\nu1   user   editor   active\nu2          viewer   \n"},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Exec(c.args), 0) << what << "\n" << err.str();
    EXPECT_EQ(out.str(), c.out) << what;
  }
}

// The answer takes 600 ms against a limit of 100 ms, so space list fails, while member list waits
// out the same delay and succeeds.
TEST_F(SpaceGroup, ListRunsUnderItsOwnTimeLimit) {
  // The limit is a variable of the package shared by later tests. The checks up to the restoring
  // line are EXPECTs, which do not leave the test, so it is reached even when one of them fails.
  auto saved = spaceListTimeout;
  spaceListTimeout = std::chrono::milliseconds(100);
  Answer slow = Answer::Json(200, R"({"resources":[]})");
  slow.delay_ms = 600;
  platform_.AddRoute("GET", "/v2/spaces", {slow});
  platform_.AddRoute("GET", "/v2/spaces/s1/members", {slow});
  EXPECT_EQ(Exec({"list"}), 1);
  EXPECT_NE(err.str().find("Error processing the response received"), std::string::npos) << err.str();
  // Only space list is limited.
  EXPECT_EQ(Exec({"member", "list", "--space-id", "s1"}), 0) << err.str();
  spaceListTimeout = saved;
}

TEST_F(SpaceGroup, OneLetterFlagsAreUnknown) {
  // The parser refuses the unknown shorthand before anything is sent.
  platform_.AddRoute("*", "/*", {Answer::Json(200, "{}")});
  // Declared outside the lambda because Run hands back only an exit code.
  lib::cli::ExecuteResult result;
  auto root = GetSpaceV2Command(*u);
  root->SetSilenceErrors(true);
  root->SetSilenceUsage(true);
  // No exit takes place, hence 0; the refusal lies in the result.
  EXPECT_EQ(Run([&] { result = root->Execute({"get", "-i", "s1"}); }), 0);
  // The error may be read only when there is no value, so this has to stop the test.
  ASSERT_FALSE(result.status.has_value());
  EXPECT_EQ(result.status.error().message(), "unknown shorthand flag: 'i' in -i");
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(SpaceGroup, GetApiClientBeforeActivation) {
  ::testing::internal::CaptureStderr();
  // No command has run since SetUp reset the package, so there is no client to hand out. The
  // message goes to the stderr of the process and not to the fixture's err, which is why it is
  // captured separately.
  int code = Run([] { GetApiClient(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to setup Spaces API client: service not initialized.\n");
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
