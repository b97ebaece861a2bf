// The space commands on a release up to 3.0.1 run the legacy runners (requests under /v4),
// the member commands through the helper that finds members by identity; on a later release
// nothing changes.
#include <gtest/gtest.h>

#include "plugin/commands/spacev2/legacy_switch.h"
#include "plugin/commands/switch/fixture.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using fake::Answer;

// Runs the space command tree against catch-all answers on both /v4 and /v2. Either path would
// succeed, so it is the recorded targets, not the exit status, that tell which runner was chosen.
class SpaceSwitch : public testing::LegacyRelease {
 protected:
  void SetUp() override {
    LegacyRelease::SetUp();
    // Whatever space or identity is asked for, the listing holds u1 under the record id rec-7. The
    // two differ on purpose: a request ending in members/rec-7 proves that the id was taken from
    // the listing and not from the command line. Tests that need another listing register a route
    // for their own space id, which then answers instead.
    platform_.AddRoute("GET", "/v4/spaces/{space_id}/members",
                       {Answer::Json(200, R"({"resources":[{"entity":{"identity":"u1","identity_type":"user",)"
                                          R"("role":"viewer"},"metadata":{"id":"rec-7"}}]})")});
    platform_.AddRoute("*", "/v4/*", {Answer::Json(200, R"({"metadata":{"id":"s1"},"entity":{"name":"n"}})")});
    platform_.AddRoute("*", "/v2/*", {Answer::Json(200, R"({"metadata":{"id":"s1"},"entity":{"name":"n"}})")});
  }
  int Space(const std::vector<std::string>& args) { return Exec(GetSpaceV2Command(*u), args); }
};

// Each row gives a command line, the exact requests it must send and the body of the last one.
// Member update and delete take two requests, since the legacy path is made of the record id: u1
// is looked up by identity first, and rec-7 from the answer is then patched or deleted. Member
// create sends one POST per member given. Options without a legacy counterpart, such as
// --generator, --total-count or the --type of a member list, are accepted and do not appear in the
// request.
TEST_F(SpaceSwitch, LegacyRunsOnRelease301) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
    std::string body;  // of the last request
  } cases[] = {
      {{"get", "--space-id", "s1", "--include", "members"}, {"GET /v4/spaces/s1?include=members"}, ""},
      {{"list", "--tags", "t1", "--limit", "5", "--total-count"}, {"GET /v4/spaces?limit=5&tag.value=t1"}, ""},
      {{"create", "--name", "n", "--description", "d", "--generator", "g"},
       {"POST /v4/spaces"},
       R"({"description":"d","name":"n"})"},
      {{"delete", "--space-id", "s1"}, {"DELETE /v4/spaces/s1"}, ""},
      {{"update", "--space-id", "s1", "--name", "N"}, {"PATCH /v4/spaces/s1"}, R"([{"op":"add","path":"/name","value":"N"}])"},
      {{"member", "list", "--space-id", "s1", "--role", "editor", "--type", "user"},
       {"GET /v4/spaces/s1/members?role=editor"},
       ""},
      {{"member", "get", "--space-id", "s1", "--member-id", "u1"}, {"GET /v4/spaces/s1/members?identity=u1"}, ""},
      {{"member", "create", "--space-id", "s1", "--members", R"([{"id":"ServiceId-9","role":"editor"},{"id":"u2","role":"viewer"}])"},
       {"POST /v4/spaces/s1/members", "POST /v4/spaces/s1/members"},
       R"({"identity":"u2","identity_type":"user","role":"viewer"})"},
      {{"member", "update", "--space-id", "s1", "--member-id", "u1", "--state", "active"},
       {"GET /v4/spaces/s1/members?identity=u1", "PATCH /v4/spaces/s1/members/rec-7"},
       R"([{"op":"replace","path":"/state","value":"active"}])"},
      {{"member", "delete", "--space-id", "s1", "--member-id", "u1"},
       {"GET /v4/spaces/s1/members?identity=u1", "DELETE /v4/spaces/s1/members/rec-7"},
       ""},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    ASSERT_EQ(Space(c.args), 0) << what << "\n" << err.str();
    EXPECT_EQ(Sent(), c.sent) << what;
    // An empty body in the table means that the body is not compared, not that it has to be empty.
    if (!c.body.empty()) {
      auto all = platform_.Requests();
      // Taken from the last request of all, so for the two members created above it is u2's body
      // that is compared. Trailing newlines are cut off because the expected texts have none.
      std::string body = all.back().body;
      while (!body.empty() && body.back() == '\n') body.pop_back();
      EXPECT_EQ(body, c.body) << what;
    }
  }
}

TEST_F(SpaceSwitch, MemberCreateAddsOneByOne) {
  ASSERT_EQ(Space({"member", "create", "--space-id", "s1", "--output", "json", "--members",
                   R"([{"id":"ServiceId-9","role":"editor"}])"}),
            0)
      << err.str();
  // The member was given without a type. The identity_type is worked out from the id: ServiceId-9
  // becomes a service, while u2 in the table above becomes a user.
  EXPECT_EQ(BodyOf("POST", "/v4/spaces/s1/members"), R"({"identity":"ServiceId-9","identity_type":"service","role":"editor"})");
  // The platform answers this POST with the catch-all, which holds no state. The "active" in the
  // output is therefore supplied on the command's side and not read from the answer.
  EXPECT_NE(out.str().find(R"("state": "active")"), std::string::npos) << out.str();
}

TEST_F(SpaceSwitch, ReleaseProbedWhenUnknown) {
  platform_.AddRoute("GET", "/diag", {Answer::Text(200, "3.0.1.0 build 42")});
  platform_.AddRoute("GET", "/v2/spaces/heartbeat", {Answer::Json(200, R"({"version":"1.0.0"})")});
  Release("");
  ASSERT_EQ(Space({"get", "--space-id", "s1"}), 0) << err.str();
  // Sent() leaves out the probe's two paths, so what remains is the command's own request.
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v4/spaces/s1"});
  // The probed release is kept: the next command asks no more.
  ASSERT_EQ(Space({"get", "--space-id", "s1"}), 0) << err.str();
  // Exec() cleared the log before the second command, so an empty result speaks of that command
  // alone. This check asks for /diag directly because Sent() would hide it.
  EXPECT_TRUE(platform_.Requests("GET", "/diag").empty());
}

TEST_F(SpaceSwitch, LaterReleaseUnchanged) {
  for (std::string release : {"3.5.0.0", "4.0.0.0"}) {
    Release(release);
    ASSERT_EQ(Space({"get", "--space-id", "s1"}), 0) << release << "\n" << err.str();
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v2/spaces/s1"}) << release;
    ASSERT_EQ(Space({"member", "get", "--space-id", "s1", "--member-id", "u1"}), 0) << release << "\n" << err.str();
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v2/spaces/s1/members/u1"}) << release;
  }
  // No recorded profile (a tree run without its activation hook): the generated runs.
  ResetPackageState();
  // With no active profile there is no release to judge by, and the command goes to /v2 although
  // the legacy service was activated in SetUp().
  ASSERT_EQ(Space({"get", "--space-id", "s1"}), 0) << err.str();
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v2/spaces/s1"});
}

// A release that cannot be found out is not replaced by a guess: the command exits with 1 and
// sends neither a /v4 nor a /v2 request of its own.
TEST_F(SpaceSwitch, ReleaseProbeFailureEndsTheCommand) {
  platform_.AddRoute("GET", "/diag", {Answer::Text(500, "down")});
  Release("");
  EXPECT_EQ(Space({"get", "--space-id", "s1"}), 1);
  EXPECT_NE(err.str().find("Configuration error:\n"), std::string::npos) << err.str();
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SpaceSwitch, MemberUpdateWithNothingToChange) {
  // No patch, no role, no state: the empty patch is refused, nothing is changed.
  EXPECT_EQ(Space({"member", "update", "--space-id", "s1", "--member-id", "u1"}), 1) << err.str();
  // The lookup runs before the patch is put together, so one GET is still sent. The absence of a
  // PATCH is what shows that the member was left alone.
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v4/spaces/s1/members?identity=u1"});
}

// The request count tells how far each command got. Missing ids, a bad --members value and an
// unreadable file are refused before anything is sent, while an unknown member costs the one
// listing. Members to create are checked one at a time as they are added: with u1 complete and u2
// lacking a role, u1 has already been posted when the command fails, hence the count of 1.
TEST_F(SpaceSwitch, MemberHelperErrors) {
  platform_.AddRoute("GET", "/v4/spaces/empty/members", {Answer::Json(200, R"({"resources":[]})")});
  platform_.AddRoute("GET", "/v4/spaces/broken/members", {Answer::Json(500, R"({"errors":[{"message":"boom"}]})")});
  struct Case {
    std::vector<std::string> args;
    std::string report;  // context and error text
    size_t requests;
  } cases[] = {
      {{"member", "get", "--member-id", "u1"}, "Error getting space member:\ninvalid space ID: ''", 0},
      {{"member", "get", "--space-id", "s1"}, "Error getting space member:\ninvalid member ID: ''", 0},
      {{"member", "get", "--space-id", "empty", "--member-id", "u9"}, "Error getting space member:\nunable to find member: 'u9'", 1},
      {{"member", "delete", "--space-id", "empty", "--member-id", "u9"}, "Error getting space member:\nunable to find member: 'u9'", 1},
      {{"member", "update", "--space-id", "broken", "--member-id", "u1", "--role", "editor"},
       "Error getting space member list:\n", 1},
      {{"member", "create", "--space-id", "s1", "--members", R"([{"role":"editor"}])"},
       "Error creating space member:\nmember 'id' not provided", 0},
      {{"member", "create", "--space-id", "s1", "--members", R"([{"id":"u1","role":"editor"},{"id":"u2"}])"},
       "Error creating space member:\nmember 'role' not provided", 1},
      {{"member", "create", "--space-id", "s1", "--members", R"({"id":"u1"})"}, "Error creating member:\n", 0},
      {{"member", "create", "--space-id", "s1", "--members", "@" + home_.File("none.json")},
       "Error reading file '" + home_.File("none.json") + "'", 0},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(Space(c.args), 1) << what;
    // The report has to follow directly after the FAILED line. Rows that end in a newline check
    // only the context and leave the service's own error text open.
    EXPECT_NE(err.str().find("FAILED\n" + c.report), std::string::npos) << what << "\n" << err.str();
    EXPECT_EQ(Sent().size(), c.requests) << what;
  }
}

// The service's identity filter may let other members through: only the member of exactly the
// identity given is acted on, and a listing that is no 200 is no listing.
TEST_F(SpaceSwitch, MemberLookupTakesOnlyTheIdentityGiven) {
  // The doubled braces are fmt's way to write a single one, and {0} is used twice so that identity
  // and record id match: member("U1") has the record id rec-U1. A request thus shows which listed
  // member was picked.
  auto member = [](std::string_view identity) {
    return fmt::format(R"({{"entity":{{"identity":"{0}","identity_type":"user","role":"viewer"}},)"
                       R"("metadata":{{"id":"rec-{0}"}}}})",
                       identity);
  };
  // U1 is listed ahead of U2, so taking the first entry would act on rec-U1. The pair u2 and U22
  // shows that the comparison respects case and covers the whole identity. The statuses 203 and
  // 206 count as success in HTTP, yet the listing is refused even though it contains U2.
  struct Case {
    std::vector<std::string> action;  // after "member"
    int status;
    std::string listing;              // the members answered for ?identity=U2
    std::vector<std::string> sent;    // after the listing
    std::string report;               // in the failure report; empty: none
  } cases[] = {
      {{"delete"}, 200, "[" + member("U1") + "," + member("U2") + "]", {"DELETE /v4/spaces/s-1/members/rec-U2"}, ""},
      {{"update", "--role", "viewer"}, 200, "[" + member("U1") + "," + member("U2") + "]",
       {"PATCH /v4/spaces/s-1/members/rec-U2"}, ""},
      {{"get"}, 200, "[" + member("U1") + "," + member("U2") + "]", {}, ""},
      {{"delete"}, 200, "[" + member("U1") + "]", {}, "Error getting space member:\nunable to find member: 'U2'"},
      {{"update", "--role", "viewer"}, 200, "[" + member("u2") + "," + member("U22") + "]", {},
       "Error getting space member:\nunable to find member: 'U2'"},
      {{"delete"}, 200, R"([{"metadata":{"id":"rec-x"}}])", {}, "Error getting space member:\nunable to find member: 'U2'"},
      {{"delete"}, 203, "[" + member("U2") + "]", {}, "Error getting space member list:\nthe listing answered 203"},
      {{"update", "--role", "viewer"}, 203, "[" + member("U2") + "]", {},
       "Error getting space member list:\nthe listing answered 203"},
      {{"get"}, 206, "[" + member("U2") + "]", {}, "Error getting space member list:\nthe listing answered 206"},
      // The member's record id makes its path: listed without one, or with an empty one, it is
      // no member to act on.
      {{"delete"}, 200, R"([{"entity":{"identity":"U2"}}])", {},
       "Error getting space member:\nmember 'U2' was listed without its id"},
      {{"update", "--role", "viewer"}, 200, R"([{"entity":{"identity":"U2"},"metadata":{"id":""}}])", {},
       "Error getting space member:\nmember 'U2' was listed without its id"},
      {{"delete"}, 200, R"([{"entity":{"identity":"U2"},"metadata":{}}])", {},
       "Error getting space member:\nmember 'U2' was listed without its id"},
  };
  for (const Case& c : cases) {
    // Registered anew for each case on the same path; the latest answer has to win over the
    // previous case's and over the general members route from SetUp().
    platform_.AddRoute("GET", "/v4/spaces/s-1/members",
                       {Answer::Json(c.status, R"({"resources":)" + c.listing + "}")});
    std::vector<std::string> args = {"member"};
    args.insert(args.end(), c.action.begin(), c.action.end());
    args.insert(args.end(), {"--space-id", "s-1", "--member-id", "U2", "--output", "json"});
    const std::string what = fmt::format("{} {} {}", fmt::join(args, " "), c.status, c.listing);
    // The expected status follows from the report: a case with no report must succeed, the others
    // exit with 1.
    EXPECT_EQ(Space(args), c.report.empty() ? 0 : 1) << what << "\n" << err.str();
    // Every case begins with the same lookup, and c.sent holds only what may follow it. For the
    // failing cases that is nothing, so no member was patched or deleted.
    std::vector<std::string> sent = {"GET /v4/spaces/s-1/members?identity=U2"};
    sent.insert(sent.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(Sent(), sent) << what;
    if (!c.report.empty()) {
      EXPECT_NE(err.str().find("FAILED\n" + c.report), std::string::npos) << what << "\n" << err.str();
    }
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2

namespace tessel::plugin::commands::spacev2 {
namespace {

// Checks that the sender puts its own limit on the shared HTTP client for the length of one
// request and then puts the former value back. Other legacy requests use the same client, so a
// limit left behind would apply to them too.
TEST_F(SpaceSwitch, TimeLimitOfOneLegacyRequest) {
  lib::cli::Command bare("bare");
  // The instance, and with it the HTTP client read on the next line, exists only after this call;
  // a bare command without options is enough for it.
  ASSERT_EQ(Run([&] { haldenmachinelearningorielv4::Service()->InitializeServiceInstance(bare); }), 0) << err.str();
  auto http = haldenmachinelearningorielv4::ServiceInstance()->Service->GetHTTPClient();
  ASSERT_TRUE(http);
  // Differs from both limits tried below, so a restored value cannot be confused with one that was
  // left behind.
  http->timeout = std::chrono::milliseconds(7);
  // Zero is tried as well, since it must be set like any other limit and not be taken for "no
  // limit given".
  for (auto limit : {std::chrono::milliseconds(120000), std::chrono::milliseconds(0)}) {
    // No timeout is ever -1 here, so the value would give it away if the inner sender had not run.
    std::chrono::milliseconds during{-1};
    V4RequestSenderWithCustomTimeout sender{[&](void*) {
                                              during = http->timeout;
                                              // The request fails on purpose: the client's timeout
                                              // has to be restored after an error too, and the
                                              // error must still reach the caller.
                                              return pattern::SendOutcome{nullptr, Error("refused")};
                                            },
                                            limit};
    pattern::SendOutcome outcome = sender(nullptr);
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(during, limit);
    EXPECT_EQ(http->timeout, std::chrono::milliseconds(7));
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
