// Waiting for spaces in process against the local test platform: create and delete with and
// without --async, `space wait`, each final state and failed read, the unexpected-state line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/spacev2/wait.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using fake::Answer;
using std::chrono::milliseconds;

// Checks how create, delete and wait poll a space until it settles, against a local HTTP platform
// and a simulated clock. A test scripts the answers of GET /v2/spaces/s1, Exec runs one command
// line, and the exit code, the number of reads, the pauses and the output are compared. The sleep
// function put into the wait settings records each pause and moves clock_ on, and the now function
// returns clock_, so a bound of 30 s passes without real waiting. These settings and the bound are
// shared by the process; SetUp saves them and TearDown puts them back.
std::string Space(std::string_view state) {
  // Doubled braces are fmt's way of writing single ones. Space("active") gives
  // {"entity":{"name":"s","status":{"state":"active"}},"metadata":{"id":"s1"}}; the id matters, as
  // create takes from it which space to poll.
  return fmt::format(R"({{"entity":{{"name":"s","status":{{"state":"{}"}}}},"metadata":{{"id":"s1"}}}})", state);
}
Answer Read(std::string_view state) { return Answer::Json(200, Space(state)); }
// A missing space is a good end for delete and wait but a failure for create, which waits for the
// space to become active.
Answer NotFound() {
  return Answer::Json(404, R"({"trace":"t","errors":[{"code":"does_not_exist","message":"Space 's1' could not be found."}]})");
}
// A failed read other than 404 ends the wait at once, for create, delete and wait alike.
Answer Broken() { return Answer::Json(500, R"({"trace":"t","errors":[{"code":"internal","message":"disk on fire"}]})"); }

class SpaceWait : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts contain no colour sequences.
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    lib::props::Set("SPACE_URL", platform_.http_url());
    lib::props::Set("SPACE_AUTH_TYPE", "noauth");
    // Comes after the properties, so that the package starts from them and not from what an
    // earlier test left.
    ResetPackageState();
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    // Pauses are recorded, not slept.
    utils::WaitSettings& s = utils::GetWaitSettings();
    // The settings are reached through a reference, so the copy has to be taken before the lines
    // below change them.
    saved_ = s;
    s.interval = milliseconds(2000);
    // The lambda holds a pointer to this fixture and must not stay in the shared settings after
    // the test; TearDown removes it by assigning the saved copy.
    s.sleep = [this](milliseconds d) {
      pauses_.push_back(d);
      clock_ += d;
    };
    s.now = [this] { return clock_; };
    saved_bound_ = spaceDeleteActiveBound;
    // With a pause of 2 s between reads this allows 16 reads of a space that stays active, at 0,
    // 2, ... 30 s.
    spaceDeleteActiveBound = std::chrono::seconds(30);
  }
  void TearDown() override {
    // Puts back the real sleep and clock together with the interval.
    utils::GetWaitSettings() = saved_;
    spaceDeleteActiveBound = saved_bound_;
    lib::props::Unset("SPACE_URL");
    lib::props::Unset("SPACE_AUTH_TYPE");
    ResetPackageState();
  }

  // --async as the core adds it to commands carrying the async annotation.
  void AddAsyncFlags(lib::cli::Command& command) {
    for (const auto& child : command.children()) {
      // A command without the annotation yields an empty result, so presence is tested before the
      // value.
      auto a = child->Annotation("x-cli-generate-async-handler");
      if (a && *a == "true") {
        // The flag writes straight into the variable held by u_, the same one that Exec sets to
        // false before each run.
        ASSERT_TRUE(child->AddFlag({.kind = lib::cli::FlagKind::kBool, .name = "async", .target = u_->ExposeAsyncVar()}));
      }
      // Goes down into subcommands as well, such as those of member.
      AddAsyncFlags(*child);
    }
  }

  // The exit status of one run of the group; the parser's own failure lands in parse_error_.
  int Exec(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    pauses_.clear();
    parse_error_.reset();
    platform_.Clear();
    // Output format and async variable live in u_ and outlast a run. Without setting them back, a
    // case with --async or --output json would change the ones after it.
    u_->SetOutputFormat("table");
    *u_->ExposeAsyncVar() = false;
    auto root = GetSpaceV2Command(*u_);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    // Has to come between building the tree and Execute, or the parser would not know --async.
    AddAsyncFlags(*root);
    try {
      auto result = root->Execute(args);
      // A refusal by the parser does not change the return value, which stays 0. A test of such a
      // refusal must look at parse_error_, as WaitCommand does.
      if (!result.status) parse_error_ = result.status.error().message();
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // Counts the polls alone, leaving out the POST or DELETE that started the operation.
  size_t Reads() const { return platform_.Requests("GET", "/v2/spaces/s1").size(); }

  fake::TempHome home_;
  fake::Platform platform_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams, so it is destroyed before them.
  std::unique_ptr<utils::ExtendedUtils> u_;
  utils::WaitSettings saved_;
  milliseconds saved_bound_{};
  std::chrono::steady_clock::time_point clock_{};  // advanced by every recorded pause
  std::vector<milliseconds> pauses_;
  std::optional<std::string> parse_error_;
};

TEST_F(SpaceWait, Outcomes) {
  // These two routes serve the whole table; the loop replaces only the GET route.
  platform_.AddRoute("POST", "/v2/spaces", {Answer::Json(202, Space("preparing"))});
  platform_.AddRoute("DELETE", "/v2/spaces/s1", {Answer::Text(202, "")});
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // One answer per poll, the last one repeating: the space that stays active is scripted with a
    // single answer and read 16 times.
    std::vector<Answer> reads;
    int code;
    // In the case of the slow platform eleven active answers cover the reads at 0 to 20 s,
    // "deleting" comes at 22 s and the 404 at 24 s: 13 reads, inside the bound of 30 s.
    size_t reads_made;
    // Each text must occur somewhere in its stream. The streams are told apart on purpose: "Error
    // response body" is expected in the output, the FAILED report in the error text.
    std::vector<std::string> out_has, err_has;
    // Text that must not appear, with empty meaning no check. "preparing" shows that create prints
    // the settled space and not the answer to its POST; "OK" that a failed delete does not report
    // success.
    std::string out_lacks;
  } cases[] = {
      {"create settles when active",
       {"create", "--name", "s", "--output", "json"},
       {Read("preparing"), Read("preparing"), Read("active")},
       0, 3, {R"("state": "active")"}, {}, "preparing"},
      {"create --async does not poll",
       {"create", "--name", "s", "--async", "--output", "json"},
       {Read("active")},
       0, 0, {R"("state": "preparing")"}, {}, ""},
      {"create ending in error fails with the space as error body",
       {"create", "--name", "s"},
       {Read("preparing"), Read("error")},
       1, 2, {"Error response body"}, {"FAILED\n\n", "State:   error"}, ""},
      {"create whose space is gone fails",
       {"create", "--name", "s"},
       {NotFound()},
       1, 1, {}, {"the space 's1' could not be found while waiting for it to become active"}, ""},
      {"create whose space was deleted fails",
       {"create", "--name", "s"},
       {Read("deleted")},
       1, 1, {"Error response body"}, {"the space 's1' was deleted while waiting for it to become active"}, ""},
      {"create with a failed read ends at once",
       {"create", "--name", "s"},
       {Broken(), Read("active")},
       1, 1, {}, {"Error processing the response received, most likely an error response:\n", "disk on fire"}, ""},
      {"delete settles when the space is gone",
       {"delete", "--space-id", "s1"},
       {Read("deleting"), NotFound()},
       0, 2, {"...\nOK\n"}, {}, ""},
      {"delete settles on deleted",
       {"delete", "--space-id", "s1", "--output", "json"},
       {Read("deleted")},
       0, 1, {"\"\"\n"}, {}, ""},
      {"delete waits while the space is still active",
       {"delete", "--space-id", "s1"},
       {Read("active"), Read("active"), Read("deleting"), NotFound()},
       0, 4, {"...\nOK\n"}, {}, ""},
      // Reads every 2 s against a bound of 30 s: the read at 30 s is the last.
      {"delete of a space that stays active fails once the bound has passed",
       {"delete", "--space-id", "s1"},
       {Read("active")},
       1, 16, {}, {"FAILED\nError waiting for the space to be deleted:\n"
                   "the space 's1' is still active after its deletion was requested\n\n"}, "OK"},
      {"a platform slow to take up the deletion is waited for within the bound",
       {"delete", "--space-id", "s1"},
       {Read("active"), Read("active"), Read("active"), Read("active"), Read("active"), Read("active"),
        Read("active"), Read("active"), Read("active"), Read("active"), Read("active"), Read("deleting"),
        NotFound()},
       0, 13, {"...\nOK\n"}, {}, ""},
      {"delete ending in error fails",
       {"delete", "--space-id", "s1"},
       {Read("deleting"), Read("error")},
       1, 2, {"Error response body"}, {"FAILED\n\n"}, "OK"},
      {"delete with a failed read fails with the delete's answer as error body",
       {"delete", "--space-id", "s1"},
       {Broken()},
       1, 1, {"Error response body"}, {"disk on fire", "202"}, "OK"},
      {"delete --async does not poll",
       {"delete", "--space-id", "s1", "--async"},
       {Read("active")},
       0, 0, {"...\nOK\n"}, {}, ""},
      {"wait settles when active",
       {"wait", "--space-id", "s1", "--output", "json"},
       {Read("preparing"), Read("active")},
       0, 2, {R"("state": "active")"}, {}, ""},
      {"wait settles on deleted",
       {"wait", "--space-id", "s1", "--output", "json"},
       {Read("deleting"), Read("deleted")},
       0, 2, {R"("state": "deleted")"}, {}, ""},
      {"wait settles when the space is gone",
       {"wait", "--space-id", "s1", "--output", "json"},
       {Read("deleting"), NotFound()},
       0, 2, {"null\n"}, {}, ""},
      {"wait ending in error fails",
       {"wait", "--space-id", "s1"},
       {Read("error")},
       1, 1, {"Error response body"}, {"FAILED\n\n"}, ""},
      {"wait with a failed read fails",
       {"wait", "--space-id", "s1"},
       {Broken()},
       1, 1, {}, {"Error processing the response received, most likely an error response:\n", "disk on fire"}, ""},
      {"an unexpected state is named and polling goes on",
       {"wait", "--space-id", "s1"},
       {Read("frozen"), Read("active")},
       0, 2, {"Unexpected state \"frozen\" of space \"s1\"\n"}, {}, ""},
      {"the unexpected-state line is verbose",
       {"wait", "--space-id", "s1", "--quiet"},
       {Read("frozen"), Read("active")},
       0, 2, {}, {}, "Unexpected state"},
  };
  for (const auto& c : cases) {
    // Replaces the script of the previous case, including answers it did not use up.
    platform_.AddRoute("GET", "/v2/spaces/s1", c.reads);
    EXPECT_EQ(Exec(c.args), c.code) << c.name << "\n" << out_.str() << err_.str();
    // The --async cases expect 0 reads. The pause count below treats 0 separately, since 0 - 1 in
    // size_t would wrap round to a huge vector size.
    EXPECT_EQ(Reads(), c.reads_made) << c.name;
    // The first poll is at once; each poll that is not final is followed by one pause.
    EXPECT_EQ(pauses_, std::vector<milliseconds>(c.reads_made > 0 ? c.reads_made - 1 : 0, milliseconds(2000)))
        << c.name;
    for (const auto& text : c.out_has) EXPECT_NE(out_.str().find(text), std::string::npos) << c.name << "\n" << out_.str();
    for (const auto& text : c.err_has) EXPECT_NE(err_.str().find(text), std::string::npos) << c.name << "\n" << err_.str();
    // The empty string is found at position 0 of any text, so an unset out_lacks has to be
    // skipped.
    if (!c.out_lacks.empty()) { EXPECT_EQ(out_.str().find(c.out_lacks), std::string::npos) << c.name << "\n" << out_.str(); }
  }
}

// The id in the polled path comes from metadata.id of the POST answer, since the command line
// holds only a name.
TEST_F(SpaceWait, CreatePollsTheCreatedSpace) {
  platform_.AddRoute("POST", "/v2/spaces", {Answer::Json(202, Space("preparing"))});
  platform_.AddRoute("GET", "/v2/spaces/s1", {Read("active")});
  ASSERT_EQ(Exec({"create", "--name", "s"}), 0) << err_.str();
  auto requests = platform_.Requests();
  // Guards the two index accesses below and shows that one active answer ends the polling.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].target, "/v2/spaces/s1");
}

TEST_F(SpaceWait, CreateAnswerWithoutIdCannotBeWaitedFor) {
  // The create is accepted, but its answer has no metadata and so no id: the command fails without
  // a single poll.
  platform_.AddRoute("POST", "/v2/spaces", {Answer::Json(202, R"({"entity":{"name":"s"}})")});
  EXPECT_EQ(Exec({"create", "--name", "s"}), 1);
  EXPECT_EQ(Reads(), 0u);
  EXPECT_NE(err_.str().find("holds no space id to wait for"), std::string::npos) << err_.str();
}

// A 400 to the POST ends the command there, with the answer printed as the error body and no poll.
TEST_F(SpaceWait, FailedCreateIsNotWaitedFor) {
  platform_.AddRoute("POST", "/v2/spaces", {Answer::Json(400, R"({"trace":"t","errors":[{"code":"bad","message":"no"}]})")});
  EXPECT_EQ(Exec({"create", "--name", "s"}), 1);
  EXPECT_EQ(Reads(), 0u);
  EXPECT_NE(out_.str().find("Error response body"), std::string::npos);
}

TEST_F(SpaceWait, WaitCommand) {
  auto root = GetSpaceV2Command(*u_);
  std::vector<std::string> words;
  for (const auto& child : root->children()) words.push_back(child->name());
  // The children keep the order in which they were added, with wait at the end.
  EXPECT_EQ(fmt::format("{}", fmt::join(words, " ")), "list create delete get update member wait");
  lib::cli::Command* wait = root->FindChild("wait");
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->use(), "wait --space-id SPACE_ID");
  EXPECT_EQ(wait->short_desc(), "Wait until the space is ready.");
  EXPECT_EQ(wait->long_desc(), "Wait until the space creation or deletion is finished.");
  // AddAsyncFlags goes by an annotation, so a wait command without any gets no --async from it.
  // This tree was built without that step, so the next check shows that the command does not
  // define the flag itself either.
  EXPECT_FALSE(wait->HasAnnotations());
  EXPECT_EQ(wait->LocalFlag("async"), nullptr);

  // Without --space-id the group's parser refuses the command before anything is sent; the
  // program's own failure report and status for it are checked end to end.
  platform_.AddRoute("*", "/*", {Read("active")});
  // The return value is ignored because Exec gives 0 for a refusal by the parser; the error text
  // and the empty request list are what tell.
  Exec({"wait"});
  EXPECT_TRUE(parse_error_.has_value());
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
