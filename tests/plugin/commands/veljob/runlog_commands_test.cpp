// The run commands that act on one existing run, in process against the local platform with
// scripted run states and logs: stop, the three log commands, waitforjob (on a manual clock),
// get-jobrun and jobrunstat; and the held members of the job tool's run record.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/test_env.h"
#include "lib/model/model.h"
#include "lib/props/props.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/jobs/jobrun_details.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/jobs/runlog_commands.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/jobs/waitforjob.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;

// Text is spliced in raw, so a caller passes only what may stand inside a JSON string. The
// asset_ref_type is what the log commands check: the default is accepted, and "orchestration_flow"
// makes them refuse the job.
std::string JobRecord(const std::string& type = "data_intg_flow") {
  return R"({"metadata":{"asset_id":"j-1","name":"J"},"entity":{"job":{"asset_ref_type":")" + type +
         R"(","asset_ref":"f-1"}}})";
}
std::string RunRecord(const std::string& state, const std::string& id = "rt-1", const std::string& created = "") {
  return R"({"metadata":{"asset_id":"a-)" + id + R"(","name":"nightly")" +
         (created.empty() ? "" : R"(,"created_at":")" + created + "\"") + R"(},"entity":{"job_run":{"runtime_job_id":")" +
         id + R"(","state":")" + state + R"(","duration":7}}})";
}
// The order of the runs is kept as given, so a test can list them out of time order. An empty
// vector gives total_rows 0 and an empty array, not null.
std::string RunList(const std::vector<std::string>& runs) {
  return R"({"total_rows":)" + std::to_string(runs.size()) + R"(,"results":[)" + fmt::format("{}", fmt::join(runs, ",")) + "]}";
}
struct Event {
  int id;
  std::string type, detail;
};
// The log is JSON inside JSON: the event array is dumped to text, and that text is the single
// string in "results". So total_count is 1 however many events there are. The time is 1000 times
// the id in milliseconds, which puts event 3 at 00:00:03, and eventID is a string, not a number.
std::string Logs(const std::vector<Event>& events) {
  nlohmann::json list = nlohmann::json::array();
  for (const Event& e : events)
    list.push_back({{"eventID", std::to_string(e.id)}, {"eventType", e.type}, {"msgID", "A-B-C-D"},
                    {"occurredAt", 1000 * e.id}, {"eventDetail", e.detail}});
  return nlohmann::json{{"results", {list.dump()}}, {"total_count", 1}}.dump();
}
// Ids start at 1 while the vector starts at 0, so event n sits at index n - 1; the lambdas that
// build expected lines rely on this.
std::vector<Event> Steps(int n, const std::string& type = "INFO") {
  std::vector<Event> out;
  for (int i = 1; i <= n; ++i) out.push_back({i, type, "step " + std::to_string(i)});
  return out;
}
// The summary line of one event as the log printer writes it (UTC, occurredAt id seconds).
std::string Summary(const Event& e) {
  // The id doubles as the seconds of the time, so this holds for ids below 60. An INFO event
  // leaves the two-character type column blank; other types show their first letter, so "ERROR"
  // gives " E".
  return fmt::format("1970-01-01 00:00:{:02} {:>4} {:<24} {:>2} {}\n", e.id, e.id, "A-B-C-D",
                     e.type == "INFO" ? "" : e.type.substr(0, 1), e.detail);
}

// Platform, services and settings are built once for the suite, while routes and stores are reset
// before each test. A test changes the scene by adding a route for the same path again; the newer
// answers then apply.
class RunCommands : public ::testing::Test {
 protected:
  // The order matters: the platform must be started before its URL goes into the configuration,
  // and the UI and the services must exist before a leaf is built on them.
  static void SetUpTestSuite() {
    // Expected times are written out in UTC, as in "Thu Jan 1 00:00:02 1970 UTC", so the zone of
    // the machine must not show through.
    setenv("TZ", "UTC", 1);
    home_ = new fake::TempHome();
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    u_ = new ::tessel::utils::ExtendedUtils(clisdk::terminal::NewUI(in_, out_, err_));
    Service() = u_;
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    projectv2::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
    tovrinv2::InitServiceOrDie(config, *u_);
    environmentv2::InitServiceOrDie(config, *u_, *u_);
    InitServiceOrDie(config, *u_);
    Settings& s = GetSettings();
    // Tests that follow a run read its state or log several times; one-millisecond pauses keep
    // them short without a manual clock.
    s.run_poll = 1ms;
    s.log_pause = 1ms;
  }
  // Objects go in the reverse order of their creation, so the platform outlives the utilities that
  // were set up against it.
  static void TearDownTestSuite() {
    GetSettings().clock = &utils::SteadyClock();
    lib::props::Clear();
    delete u_;
    delete platform_;
    delete home_;
  }
  // WaitForJobTakesEveryWait also calls this by hand between its rounds, so it must be repeatable:
  // everything is cleared before it is added. The default scene is a completed run rt-1 with ten
  // INFO events.
  void SetUp() override {
    platform_->Clear();
    projects_.Clear();
    projects_.Add("p-1", "Churn");
    projects_.Install(*platform_);
    listing_.Clear();
    listing_.Install(*platform_);
    platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord())});
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Completed"))});
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs", {Answer::Json(200, Logs(Steps(10)))});
  }
  // The two texts come from different places: out is what reached the real stdout during the call,
  // err is what the UI wrote to its error stream.
  struct Outcome {
    int status = 0;
    std::string out, err;
  };
  // One leaf on a tree of its own, as a process builds it.
  static Outcome Exec(const std::string& command, std::vector<std::string> args) {
    // The streams live as long as the suite, so text of an earlier call would otherwise count as
    // output of this one.
    out_.str("");
    err_.str("");
    lib::cli::Command root("veljob");
    root.SetSilenceErrors(true);
    root.SetSilenceUsage(true);
    for (const auto& leaf : Leaves())
      if (leaf.name == command) root.AddCommand(BuildLeaf(leaf, *u_));
    args.insert(args.begin(), command);
    Outcome o;
    // The capture redirects the file descriptor below stdio. Text still waiting in the buffer
    // would be written after the switch and appear as the command's own output.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    // A command can fail in two ways: it returns an error status, which counts as 1, or it ends
    // the process, which arrives here as an exception carrying the exit code. Without the catch
    // such an exit would leave the capture open.
    try {
      auto r = root.Execute(lib::cli::Args(args.begin(), args.end()));
      if (!r.status) o.status = 1;
    } catch (const ::tessel::utils::ProcessExit& e) {
      o.status = e.code;
    }
    std::fflush(stdout);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = err_.str();
    return o;
  }

  // These are static because SetUpTestSuite and Exec are static and run without a fixture object;
  // gtest makes a new fixture for each test, but the platform and utilities are shared.
  inline static fake::TempHome* home_ = nullptr;
  inline static fake::Platform* platform_ = nullptr;
  inline static fake::ProjectsStore projects_;
  inline static fake::LookupStore listing_;
  inline static std::istringstream in_;
  inline static std::ostringstream out_, err_;
  inline static ::tessel::utils::ExtendedUtils* u_ = nullptr;
};

// The newest run not completed is cancelled with an empty object; none left; two refusals.
TEST_F(RunCommands, Stop) {
  // The newest run, r-2 at 12:00, is completed and must be passed over. Of the others r-3 at 11:00
  // is newer than r-1 at 10:00, though r-1 is listed first, so taking the first entry would pick
  // wrongly.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs",
                      {Answer::Json(200, RunList({RunRecord("Running", "r-1", "2026-12-01T10:00:00Z"),
                                                  RunRecord("Completed", "r-2", "2026-12-01T12:00:00Z"),
                                                  RunRecord("Queued", "r-3", "2026-12-01T11:00:00Z")}))});
  // The {run} placeholder accepts a cancel for whichever run is chosen; the request check on r-3
  // below is what proves the choice.
  platform_->AddRoute("POST", "/v2/jobs/j-1/runs/{run}/cancel", {Answer::Json(204, "")});
  Outcome o = Exec("stop", {"-P", "p-1", "-J", "j-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nStatus code = 0\n");
  auto sent = platform_->Requests("POST", "/v2/jobs/j-1/runs/r-3/cancel");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].decoded_body), nlohmann::json::object());
  EXPECT_EQ(sent[0].query, "project_id=p-1");

  // With only a completed run left, stop is no error: it exits with 0, prints its message and
  // leaves out the status code line.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs", {Answer::Json(200, RunList({RunRecord("Completed", "r-2")}))});
  o = Exec("stop", {"-P", "p-1", "-J", "j-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "No Job Runs found in a state to stop\n");

  struct Refusal {
    std::string body, shown;
  };
  // The service's message is shown only if the body is JSON and the message is a string. A number
  // such as 7 and a body that does not parse both give "Unknown".
  for (const Refusal& r : {Refusal{R"({"message":"run is finishing"})", "run is finishing"},
                           Refusal{R"({"message":7})", "Unknown"}, Refusal{"not json", "Unknown"}}) {
    SCOPED_TRACE(r.body);
    platform_->AddRoute("POST", "/v2/jobs/j-1/runs/{run}/cancel", {Answer::Json(409, r.body)});
    // With -i the named run is cancelled directly; the list from the step above still holds
    // nothing but a completed run.
    o = Exec("stop", {"-P", "p-1", "-J", "j-1", "-i", "r-9"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error running veljob stop command: " + r.shown + ":"), std::string::npos) << o.err;
  }
}

TEST_F(RunCommands, LogDetailRangesAndForms) {
  const std::vector<Event> events = Steps(10);
  // Both ends are included, as in the command's own ranges: lines(3, 5) is three events.
  auto lines = [&](int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += Summary(events[i - 1]);
    return s;
  };
  struct Case {
    std::string range, printed;
  };
  // A single number is a start, so "7" prints 7 to 10, and a leading dash is an end, so "-10"
  // prints from the beginning. Text that is no range prints no events yet still succeeds, whereas
  // an empty range prints them all.
  for (const Case& c : {Case{"3-5", lines(3, 5)}, Case{"7", lines(7, 10)}, Case{"-10", lines(1, 10)},
                        Case{"x", ""}, Case{"", lines(1, 10)}}) {
    SCOPED_TRACE(c.range);
    Outcome o = Exec("logdetail", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "-e", c.range});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.printed + "\nStatus code =  0\n");
  }
  Outcome o = Exec("logdetail", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "-e", "2-2", "--compatible"});
  EXPECT_EQ(o.out, "Event Id: 2\nTime    : Thu Jan 1 00:00:02 1970 UTC\nType    : INFO\nUser    : \nMessage : step 2\n"
                   "\nStatus code =  0\n");

  // A run still going, without --follow, and a run with warnings: non-zero codes end with 1.
  for (auto [state, code] : {std::pair{"Running", -1}, std::pair{"CompletedWithWarnings", 1}}) {
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord(state))});
    // Range "x" selects no events, which leaves the status line as the whole output. The printed
    // code and the exit status differ on purpose: -1 is printed, but the process ends with 1.
    o = Exec("logdetail", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "-e", "x"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, fmt::format("\nStatus code =  {}\n", code));
  }

  // The refusal depends on the job record alone; the run and its log are still served, and each
  // command must put its own name in the message.
  platform_->AddRoute("GET", "/v2/jobs/j-1", {Answer::Json(200, JobRecord("orchestration_flow"))});
  for (const char* command : {"logdetail", "logsum", "lognewest"}) {
    o = Exec(command, {"-P", "p-1", "-J", "j-1", "-i", "rt-1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(fmt::format("Job type given is orchestration_flow:\n{} support Velder Jobs only", command)),
              std::string::npos)
        << o.err;
  }
}

// --follow prints the log as it grows and ends with the final state's code.
TEST_F(RunCommands, LogDetailFollow) {
  const std::vector<Event> events = {{1, "INFO", "step 1"}, {2, "INFO", "Finished job J."}};
  struct Case {
    std::string state;
    int code, status;
  };
  for (const Case& c : {Case{"Completed", 0, 0}, Case{"CompletedWithWarnings", 1, 1}, Case{"Failed", 4, 1}}) {
    SCOPED_TRACE(c.state);
    // The answers are served in turn, so the run is seen going twice before it reaches its final
    // state.
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                        {Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord("Running")),
                         Answer::Json(200, RunRecord(c.state))});
    // The second answer repeats event 1 beside the new event 2. The expected output has each line
    // once, so following must print only what was added since the last read.
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs",
                        {Answer::Json(200, Logs({events[0]})), Answer::Json(200, Logs(events))});
    Outcome o = Exec("logdetail", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "--follow"});
    EXPECT_EQ(o.status, c.status) << o.err;
    // The status line carries the code of the final state, 4 for a failed run, while the exit
    // status is just 1 for every non-zero code.
    EXPECT_EQ(o.out, Summary(events[0]) + Summary(events[1]) + fmt::format("\nStatus code =  {}\n", c.code));
  }
}

TEST_F(RunCommands, LogSumAndNewest) {
  // Most events carry the short type "E"; the next two lines make event 2 the long "ERROR" and
  // event 3 a "W", so both spellings are in one log.
  std::vector<Event> events = Steps(10, "E");
  events[1].type = "ERROR";
  events[2].type = "W";
  // At 70,000 characters the detail is longer than a 64 KiB buffer, so a reader with such a limit
  // would cut it. The line break after it checks that a summary shows only the first line of a
  // detail.
  events[3].detail = std::string(70'000, 'x') + "\r\nsecond line";
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs", {Answer::Json(200, Logs(events))});
  // The logsum layout has other widths than logdetail and spells the type out: "E" prints as ERROR
  // and "W" as WARNING.
  auto line = [&](int id) {
    const Event& e = events[id - 1];
    const std::string type = e.type == "E" ? "ERROR" : e.type == "W" ? "WARNING" : e.type;
    return fmt::format("1970-01-01 00:00:{:02} {:>3} {:<20} {}\n", id, id, type, e.detail.substr(0, e.detail.find('\r')));
  };
  Outcome o = Exec("logsum", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "--type", "ERROR"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::string all;
  // Only event 3, the warning, is missing. Event 2 has the long type in the log and the others the
  // short one, and --type ERROR finds both.
  for (int id : {1, 2, 4, 5, 6, 7, 8, 9, 10}) all += line(id);
  EXPECT_EQ(o.out, all + "\nStatus code = 0\n");
  // The filter is compared with the long name, so "E" matches nothing, even though that is how the
  // log itself spells it. An empty result is still a success.
  o = Exec("logsum", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "--type", "E"});
  EXPECT_EQ(o.out, "\nStatus code = 0\n");
  // The limit keeps the end of the log, not its start: of ten events 8, 9 and 10 remain, still in
  // ascending order.
  o = Exec("logsum", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "--max", "3"});
  EXPECT_EQ(o.out, line(8) + line(9) + line(10) + "\nStatus code = 0\n");
  o = Exec("logsum", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "--max", "1", "-c"});
  EXPECT_EQ(o.out, "10 \t ERROR   Thu Jan 1 00:00:10 1970 UTC\n\t step 10\n\nStatus code = 0\n");

  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs",
                      {Answer::Json(200, Logs({{3, "I", "a"}, {9, "W", "b"}, {5, "I", "c"}, {7, "W", "d"}}))});
  o = Exec("lognewest", {"-P", "p-1", "-J", "j-1", "-i", "rt-1", "--type", "I"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Newest id =  5\n\nStatus code = 0\n");

  // The log cannot be read: the line scripts read, then the failure.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs", {Answer::Json(500, R"({"message":"down"})")});
  // Both commands put the -9999 line on stdout and the reason on the error stream, and end with 1.
  for (const char* command : {"logsum", "lognewest"}) {
    o = Exec(command, {"-P", "p-1", "-J", "j-1", "-i", "rt-1"});
    EXPECT_EQ(o.status, 1) << command;
    EXPECT_EQ(o.out, "\nStatus code = -9999\n") << command;
    EXPECT_NE(o.err.find("Error fetching logs"), std::string::npos) << o.err;
  }
}

// A byte that is no UTF-8 in an event does not hide the log: the event prints, the byte shown.
TEST_F(RunCommands, BadUTF8InTheLog) {
  // The text is built by hand because nlohmann's dump() throws on invalid UTF-8, so Logs() could
  // not produce it. The quotes are escaped twice, as the event array is a string inside the
  // answer. The space after \xff matters too: a hex escape in C++ takes every hex digit that
  // follows, and the "b" of "byte" is one.
  const std::string list = "[{\\\"eventID\\\":\\\"1\\\",\\\"eventType\\\":\\\"INFO\\\","
                           "\\\"msgID\\\":\\\"A-B-C-D\\\",\\\"occurredAt\\\":1000,"
                           "\\\"eventDetail\\\":\\\"bad \xff byte\\\"}]";
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs",
                      {Answer::Json(200, "{\"results\":[\"" + list + "\"],\"total_count\":1}")});
  for (const char* command : {"logdetail", "logsum"}) {
    SCOPED_TRACE(command);
    Outcome o = Exec(command, {"-P", "p-1", "-J", "j-1", "-i", "rt-1"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The byte comes out as four plain characters, a backslash followed by xff, not as the raw
    // byte.
    EXPECT_NE(o.out.find("bad \\xff byte"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("invalid UTF-8"), std::string::npos) << o.err;
  }
  Outcome newest = Exec("lognewest", {"-P", "p-1", "-J", "j-1", "-i", "rt-1"});
  EXPECT_EQ(newest.status, 0) << newest.err;
  EXPECT_EQ(newest.out, "Newest id =  1\n\nStatus code = 0\n");
}

TEST(RunLogHelpers, RangesAndLines) {
  struct Range {
    std::string text;
    int64_t first, last;
  };
  // An end of -1 means open. A start of 0 comes only from empty text; a missing or unreadable
  // start gives -1, which is how logdetail can tell "" (all events) from "x" (none). Anything
  // after a second dash is dropped, so "3-5-9" is 3 to 5. A number too large for 64 bits counts as
  // unreadable, but the other half of the range is still used.
  for (const Range& r : {Range{"", 0, -1}, Range{"5-10", 5, 10}, Range{"5", 5, -1}, Range{"5-", 5, -1},
                         Range{"-10", -1, 10}, Range{"abc", -1, -1}, Range{"3-5-9", 3, 5},
                         Range{"+3-4", 3, 4}, Range{"3-+4", 3, 4}, Range{"99999999999999999999-2", -1, 2}}) {
    EXPECT_EQ(getRange(r.text), std::pair(r.first, r.last)) << r.text;
  }
  const std::string long_line(100'000, 'y');
  // Both \r\n and \n end a line, an empty line in the middle is kept, and the last line needs no
  // line end. The 100,000-character line must come back whole.
  EXPECT_EQ(splitlines("a\r\nb\n\n" + long_line + "\nlast"),
            (std::vector<std::string>{"a", "b", "", long_line, "last"}));
  EXPECT_TRUE(splitlines("").empty());
  // A \r is removed only as part of \r\n; alone at the end of the text it belongs to the line.
  EXPECT_EQ(splitlines("x\r"), (std::vector<std::string>{"x\r"}));
}

TEST(RunLogHelpers, SinceNumbers) {
  struct Case {
    std::string text;
    int64_t n;
  };
  // The prefix sets the base: 0x10 is 16, 0b101 is 5, and a bare leading zero means octal, so 017
  // is 8 + 7 = 15 while 08 has no valid digit and gives 0. Unreadable text also gives 0. Larger
  // values are held to the 16-bit range, so 99999 becomes 32767 instead of wrapping.
  for (const Case& c : {Case{"5", 5}, Case{"0x10", 16}, Case{"0o17", 15}, Case{"017", 15}, Case{"0b101", 5},
                        Case{"-3", -3}, Case{"x", 0}, Case{"", 0}, Case{"99999", 32767}, Case{"-99999", -32768},
                        Case{"0x", 0}, Case{"08", 0}}) {
    EXPECT_EQ(ParseSinceNumber(c.text), c.n) << c.text;
  }
}

// waitforjob on a manual clock: each pause is passed by a driver as soon as it begins.
class ManualDrive {
 public:
  // Noon on 2026-12-01 is the "now" that the created times in the tests are set against: 11:00 is
  // before it and 12:00:30 after it. The clock is put in the settings before the thread starts to
  // drive it.
  ManualDrive() {
    clock_.SetWall(std::chrono::sys_days(std::chrono::year(2026) / 12 / 1) + 12h);
    GetSettings().clock = &clock_;
    driver_ = std::thread([this] {
      // The 2 ms limit on awaiting a waiter lets the loop look at driving_ again when nothing is
      // pausing; otherwise the join in the destructor could block. Each pause that is met moves
      // time on by 10 s.
      while (driving_)
        if (clock_.AwaitWaiters(1, 2ms)) clock_.Advance(10s);
    });
  }
  // The thread uses clock_, so it is joined before the members go, and the settings get the steady
  // clock back so that they do not point at a destroyed one.
  ~ManualDrive() {
    driving_ = false;
    driver_.join();
    GetSettings().clock = &utils::SteadyClock();
  }

 private:
  utils::ManualClock clock_;
  std::atomic<bool> driving_{true};
  std::thread driver_;
};

// Waits of any size are one saturated deadline: the largest ones wait for the run as 60 s does.
TEST_F(RunCommands, WaitForJobTakesEveryWait) {
  // 9300000000 seconds is just over what a signed 64-bit count of nanoseconds holds (about
  // 9223372036 s), and the last value is the 64-bit maximum itself. If either wrapped round, the
  // deadline would lie in the past and the new run would never be awaited.
  for (const char* wait : {"60", "9300000000", "9223372036854775807"}) {
    SCOPED_TRACE(wait);
    // gtest calls SetUp once per test, not per round, so the answers used up by the last round are
    // replaced here. The new drive also sets the clock back to noon.
    platform_->Clear();
    SetUp();
    ManualDrive drive;
    // With --since 0s the reference is the current time, so the run from 11:00 is too old and only
    // the second listing, with a run at 12:00:30, satisfies the wait.
    platform_->AddRoute("GET", "/v2/jobs/j-1/runs",
                        {Answer::Json(200, RunList({RunRecord("Completed", "old", "2026-12-01T11:00:00Z")})),
                         Answer::Json(200, RunList({RunRecord("Completed", "old", "2026-12-01T11:00:00Z"),
                                                    RunRecord("Completed", "rt-1", "2026-12-01T12:00:30Z")}))});
    Outcome o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--since", "0s", "--wait", wait});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Job Run ID: rt-1\n"), std::string::npos) << o.out;
  }
}

TEST_F(RunCommands, WaitForJobRunAppears) {
  ManualDrive drive;
  // Listed twice before a run created after the reference shows.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs",
                      {Answer::Json(200, RunList({RunRecord("Completed", "old", "2026-12-01T11:00:00Z")})),
                       Answer::Json(200, RunList({RunRecord("Completed", "old", "2026-12-01T11:00:00Z")})),
                       Answer::Json(200, RunList({RunRecord("Completed", "old", "2026-12-01T11:00:00Z"),
                                                  RunRecord("Completed", "rt-1", "2026-12-01T12:00:30Z")}))});
  Outcome o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--since", "0s", "--wait", "60"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The time taken is measured on the manual clock, which moves in steps of 10 s, so the figure is
  // exact and does not depend on the machine.
  EXPECT_EQ(o.out, "Waiting for a job run...\nJob Run ID: rt-1\nCurrent Job Status: Completed\n\n"
                   "Job run successful, time taken  10  secs\nStatus code = 0\n");
  // One listing for each scripted answer: the search stops as soon as the run shows.
  EXPECT_EQ(platform_->Requests("GET", "/v2/jobs/j-1/runs").size(), 3u);

  // --since counts back from the wall time: 5m and 0x10m reach the old run, "5x" is refused.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs",
                      {Answer::Json(200, RunList({RunRecord("Completed", "rt-1", "2026-12-01T11:57:00Z")}))});
  // The run was created at 11:57. Five minutes before noon is 11:55, and 0x10 is read as 16
  // minutes, so both windows include it.
  for (const char* since : {"5m", "0x10m"}) {
    o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--since", since});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Job Run ID: rt-1\n"), std::string::npos) << o.out;
  }
  o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--since", "5x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("duration must be m or s, example: --since 5m or --since 5s:\nInvalid format"),
            std::string::npos)
      << o.err;
  // The date and the hour are joined by a colon, not by the ISO "T", which is refused. The next
  // call gives the colon form with 11:56:00, one minute before the run.
  o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--after", "2026-12-01T11:00:00"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error processing Before time(yyyy-mm-dd:hh:ss): 2026-12-01T11:00:00"), std::string::npos);
  o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--after", "2026-12-01:11:56:00"});
  EXPECT_EQ(o.status, 0) << o.err;

  // Never: one listing with no wait, no waiting line.
  o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "--since", "0s"});
  EXPECT_EQ(o.status, 1);
  // The listed run is older than the reference, and without --wait there is no second look, so
  // only the error stream has text.
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("Error waiting for job:\nTimedout waiting for job to start"), std::string::npos) << o.err;
}

// Following by polling and by the log, to each final state (the pauses in milliseconds).
TEST_F(RunCommands, WaitForJobFinalStates) {
  // The settings are shared by the suite, so the old pauses are put back at the end. The checks in
  // between are EXPECTs, which do not return early and skip that step.
  const PollerTimes kept = GetSettings().job_run_wait;
  GetSettings().job_run_wait = {1ms, 1ms};
  struct Case {
    std::string state;
    int code, status;
  };
  // Both ways of following must agree on the code and the exit status; the log text is checked
  // only when --logs was given.
  for (bool logs : {false, true}) {
    for (const Case& c : {Case{"Completed", 0, 0}, Case{"CompletedWithWarnings", 1, 1}, Case{"Failed", 4, 1},
                          Case{"Canceled", 5, 1}}) {
      SCOPED_TRACE(c.state + (logs ? " logs" : " polling"));
      platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1",
                          {Answer::Json(200, RunRecord("Running")), Answer::Json(200, RunRecord("Running")),
                           Answer::Json(200, RunRecord(c.state))});
      // Every read of the log returns this same single event, so the end of the wait is decided
      // together with the run states scripted above.
      platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1/logs",
                          {Answer::Json(200, Logs({{1, "INFO", "Finished job J."}}))});
      std::vector<std::string> args = {"-P", "p-1", "--id", "j-1", "-i", "rt-1", "--wait", "600"};
      if (logs) args.push_back("--logs");
      Outcome o = Exec("waitforjob", args);
      EXPECT_EQ(o.status, c.status) << o.err;
      EXPECT_TRUE(o.out.starts_with("Job Run ID: rt-1\n")) << o.out;
      EXPECT_NE(o.out.find("Current Job Status: " + c.state + "\n\n"), std::string::npos) << o.out;
      // The spacing differs by outcome: "Status code = 0" has one space after the equals sign, a
      // non-zero code has two.
      EXPECT_TRUE(o.out.ends_with(c.code == 0 ? std::string("Status code = 0\n")
                                              : fmt::format("Status code =  {}\n", c.code)))
          << o.out;
      if (logs) { EXPECT_NE(o.out.find("Finished job J."), std::string::npos) << o.out; }
    }
  }
  // No wait: the state at once, service text shown escaped.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Running\\u001b[2J"))});
  Outcome o = Exec("waitforjob", {"-P", "p-1", "--id", "j-1", "-i", "rt-1"});
  EXPECT_EQ(o.status, 1);
  // The JSON escape decodes to a real escape character, which is printed as \x1b so that it cannot
  // act on the terminal. The state is none of the final ones, so the code is -1, as for a run
  // still going.
  EXPECT_EQ(o.out, "Job Run ID: rt-1\nCurrent Job Status: Running\\x1b[2J\n\nJob run submitted, time taken  0  secs\n"
                   "Status code =  -1\n");
  GetSettings().job_run_wait = kept;
}

TEST_F(RunCommands, GetJobRun) {
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/rt-1", {Answer::Json(200, RunRecord("Completed", "rt-1", "2026-12-01T10:00:00Z"))});
  Outcome o = Exec("get-jobrun", {"-P", "p-1", "--id", "j-1", "-i", "rt-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  // Values are padded to fixed widths, id to 16 and state to 13 characters. The id shown is the
  // runtime id "rt-1", not the asset id "a-rt-1".
  EXPECT_EQ(o.out, "id: rt-1            |state: Completed    |duration: 7         |created: 2026-12-01T10:00:00Z|"
                   "run-name: nightly\n\nStatus code = 0\n");
  // JSON output is the entity alone, with no metadata and no status line, so that it can be parsed
  // as it stands.
  o = Exec("get-jobrun", {"-P", "p-1", "--id", "j-1", "-i", "rt-1", "--output", "json"});
  EXPECT_EQ(o.out, "{\n    \"job_run\": {\n        \"duration\": 7,\n        \"runtime_job_id\": \"rt-1\",\n"
                   "        \"state\": \"Completed\"\n    }\n}\n");

  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("getjobrun-{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "run.json").string();
  o = Exec("get-jobrun", {"-P", "p-1", "--id", "j-1", "-i", "rt-1", "--output", "file", "-f", file, "--with-metadata"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  std::ifstream in(file);
  EXPECT_EQ(nlohmann::json::parse(in)["metadata"]["name"], "nightly");
  // A write that fails is a failure.
  o = Exec("get-jobrun", {"-P", "p-1", "--id", "j-1", "-i", "rt-1", "--output", "file", "-f", (dir / "no/such").string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Failed to get Job run"), std::string::npos) << o.err;
  std::filesystem::remove_all(dir);

  // The asset has another name, state and duration than the run record on the jobs route, so the
  // output shows that --compatible reads from here. The time also gains milliseconds: 10:00:00Z
  // becomes 10:00:00.000Z.
  platform_->AddRoute("GET", "/v2/assets/rt-1",
                      {Answer::Json(200, R"({"metadata":{"name":"cat","asset_type":"job_run","created_at":"2026-12-01T10:00:00Z"},)"
                                         R"("entity":{"job_run":{"state":"Failed","duration":12.5}}})")});
  o = Exec("get-jobrun", {"-P", "p-1", "--id", "j-1", "-i", "rt-1", "--compatible"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "id: rt-1            |state: Failed       |duration: 12.5      |created: 2026-12-01T10:00:00.000Z|"
                   "run-name: cat\n\nStatus code = 0\n");
  // The asset's entity as the catalog sent it.
  o = Exec("get-jobrun", {"-P", "p-1", "--id", "j-1", "-i", "rt-1", "--compatible", "--output", "json"});
  EXPECT_EQ(o.status, 0) << o.err;
  // State comes before duration, the order in which it was sent, whereas the plain form above
  // prints its keys sorted.
  EXPECT_EQ(o.out, "{\n    \"job_run\": {\n        \"state\": \"Failed\",\n        \"duration\": 12.5\n    }\n}\n");
}

// The record has no runtime_job_id; its asset_id "a-7" is what appears in the Run ID column,
// whatever id was asked for.
const char* kStatRun = R"({"metadata":{"asset_id":"a-7","name":"nightly"},"entity":{"job_run":{
  "project_name":"Churn","job_ref":"j-1","state":"Completed","configuration":{"userStatus":"ok",
  "metrics":{"stage_metrics":[{"stage_name":"Read","state":"done","rows_read":10,"rows_written":9}],
             "link_metrics":[{"link_name":"L1","source":"Read","dest":"Write","state":"done","rows_read":9,"rows_written":9}]}}}}})";

TEST_F(RunCommands, JobRunStat) {
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/{run}", {Answer::Json(200, kStatRun)});
  // The slash in the id must not split the path: the request has to carry it as a%2Fb, one
  // segment, which the loop below looks for.
  Outcome o = Exec("jobrunstat", {"-P", "p-1", "--id", "j-1", "-i", "a/b"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "\nProject  |Job ID  |Run ID  |State      |Run Name\n"
            "Churn    |j-1     |a-7     |Completed  |nightly\n"
            "\n\nStages\nName  |State  |RowsRead  |RowsWritten\nRead  |done   |10        |9\n"
            "\n\nLinks\nName  |Source  |Dest   |State  |RowsRead  |RowsWritten\n"
            "L1    |Read    |Write  |done   |9         |9\n"
            "\n\nUser Status:  ok\n\n\nStatus code = 0\n");
  // The flag is set only inside the match, so the test also fails if no request with that path was
  // sent at all.
  bool one_segment = false;
  for (const auto& r : platform_->Requests())
    if (r.method == "GET" && r.path == "/v2/jobs/j-1/runs/a%2Fb") {
      one_segment = r.query == "project_id=p-1";
      EXPECT_EQ(fake::FindHeader(r.headers, "Accept"), "application/json;charset=utf-8");
      EXPECT_EQ(fake::FindHeader(r.headers, "Content-Type"), "application/json");
    }
  EXPECT_TRUE(one_segment);

  o = Exec("jobrunstat", {"-P", "p-1", "--id", "j-1", "-i", "r", "--output", "json", "--with-metadata"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The status line follows the document on stdout, so the text is cut there before parsing.
  auto doc = nlohmann::json::parse(o.out.substr(0, o.out.find("\nStatus")));
  EXPECT_EQ(doc["metadata"]["name"], "nightly");
  // The record has no job_name, yet it is written as an empty string rather than left out.
  EXPECT_EQ(doc["entity"]["job_run"]["job_name"], "");

  platform_->AddRoute("GET", "/v2/jobs/j-1/runs",
                      {Answer::Json(200, RunList({RunRecord("Completed", "r-1"), RunRecord("Failed", "r-2")}))});
  // Each listed run is fetched on its own, and this bare answer replaces the details in the list,
  // so neither "r-1" nor "Failed" may show. Missing values print as Nil, except the project, which
  // stays blank.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs/{run}", {Answer::Json(200, R"({"entity":{"job_run":{}}})")});
  o = Exec("jobrunstat", {"-P", "p-1", "--id", "j-1", "--all"});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string bare = "\nProject  |Job ID  |Run ID  |State  |Run Name\n         |Nil     |Nil     |Nil    |Nil\n\n";
  EXPECT_EQ(o.out, bare + bare + "\nStatus code = 0\n");
  // With no runs at all --all still succeeds and prints only the status line.
  platform_->AddRoute("GET", "/v2/jobs/j-1/runs", {Answer::Json(200, RunList({}))});
  o = Exec("jobrunstat", {"-P", "p-1", "--id", "j-1", "--all"});
  EXPECT_EQ(o.out, "\nStatus code = 0\n");
}

// The held members: absent, null and empty each read and written back as the record declares.
TEST(RunRecord, HeldMembers) {
  struct Case {
    std::string in, out;
  };
  // Members fall into three kinds. Some are always written, such as project_name, where absent and
  // null both become "". State is written only when it was present and not null, even if empty. A
  // configuration stays out if absent, but once present it always carries metrics and userStatus,
  // while an empty env_variables is dropped. Within metrics an empty array stays [] and differs
  // from null, and an empty link gets all its fields with zero values.
  const Case cases[] = {
      {R"({"job_run":{}})",
       R"({"job_run":{"project_name":"","job_name":"","job_type":"","last_state_change_timestamp":""}})"},
      {R"({"job_run":{"state":null,"project_name":null,"configuration":{}}})",
       R"({"job_run":{"configuration":{"metrics":{"stage_metrics":null,"link_metrics":null},"userStatus":""},)"
       R"("project_name":"","job_name":"","job_type":"","last_state_change_timestamp":""}})"},
      {R"({"job_run":{"state":"","configuration":{"metrics":null,"env_variables":[]}}})",
       R"({"job_run":{"configuration":{"metrics":{"stage_metrics":null,"link_metrics":null},)"
       R"("userStatus":""},"state":"","project_name":"","job_name":"","job_type":"","last_state_change_timestamp":""}})"},
      {R"({"job_run":{"configuration":{"metrics":{"stage_metrics":[],"link_metrics":[{}]}}}})",
       R"({"job_run":{"configuration":{"metrics":{"stage_metrics":[],"link_metrics":[{"rows_read":0,"rows_written":0,)"
       R"("start_time":"","stop_time":"","source":"","state":"","link_name":"","dest":""}]},"userStatus":""},)"
       R"("project_name":"","job_name":"","job_type":"","last_state_change_timestamp":""}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    JobRunEntity entity;
    ASSERT_TRUE(DecodeAnswer(c.in, entity));
    // Both sides are parsed before the comparison, so key order and white space do not count, only
    // which members are there and their values.
    EXPECT_EQ(nlohmann::json::parse(utils::IndentedJSON(entity)), nlohmann::json::parse(c.out));
    // An indent of 0 means one line here, unlike nlohmann's dump(0), which still puts in line
    // breaks.
    EXPECT_EQ(utils::IndentedJSON(entity, 0).find("\n"), std::string::npos);
  }
  // A record made, not decoded, writes its held record as an empty one too.
  JobRuntimeConfiguration2 made;
  EXPECT_EQ(nlohmann::json::parse(utils::IndentedJSON(made)),
            nlohmann::json::parse(R"({"metrics":{"stage_metrics":null,"link_metrics":null},"userStatus":""})"));
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
