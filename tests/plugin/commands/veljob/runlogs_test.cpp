// Reading and printing a run's log, the parameter helpers that need no service, the run states'
// codes, the outcome block and the creation's retries on the manual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/jobs/parameters.h"
#include "plugin/commands/veljob/jobs/run.h"
#include "plugin/commands/veljob/jobs/runlogs.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "sdk/jobv2/jobv2.h"

namespace tessel::plugin::commands::veljob {
namespace {

logResp Event(std::string id, std::string type = "INFO", std::string detail = "d", int64_t at = 0) {
  logResp e;
  e.EventID = std::move(id);
  e.EventType = std::move(type);
  e.EventDetail = std::move(detail);
  e.OccurredAt = at;
  e.MsgID = "IIS-DSEE-TOIX-0001";
  return e;
}

std::vector<std::string> Ids(const std::vector<logResp>& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.EventID);
  return ids;
}

// Raw lines across fetches: each fetch takes only the events after the last one seen; lines
// that open no event continue the one before; lines before the first event are dropped.
TEST(RunLogs, RawLinesAcrossFetches) {
  std::vector<std::string> lines = {"preamble",
                                    "INFO IIS-DSEE-TOIX-0001 2026-12-01 10:00:00(1) first",
                                    "  more of the first",
                                    "WARNING IIS-DSEE-TOIX-0002 2026-12-01 10:00:01(2) second",
                                    "INFO IIS-DSEE-TOIX-0003 2026-12-01 10:00:02(3) third",
                                    "INFO IIS-DSEE-TOIX-0004 2026-12-01 10:00:03(4) fourth",
                                    "FATAL IIS-DSEE-TOIX-0005 2026-13-01 10:00:04(5) bad date"};
  int64_t last = -1;
  auto first = parseLogString(lines, last);
  EXPECT_EQ(Ids(first), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(last, 4);
  EXPECT_EQ(first[0].EventDetail, "first\n  more of the first");
  EXPECT_EQ(first[0].EventType, "INFO");
  EXPECT_EQ(first[0].MsgID, "IIS-DSEE-TOIX-0001");
  EXPECT_EQ(first[0].OccurredAt, 1796119200000);
  EXPECT_EQ(first[4].OccurredAt, 0) << "a time that does not parse";
  lines.push_back("INFO IIS-DSEE-TOIX-0006 2026-12-01 10:00:05(6) sixth");
  lines.push_back("INFO IIS-DSEE-TOIX-0007 2026-12-01 10:00:06(7) Finished job J1");
  EXPECT_EQ(Ids(parseLogString(lines, last)), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(last, 6);

  // A first fetch of one event is not taken whole again at the next.
  std::vector<std::string> one = {"INFO A-B-C-D 2026-12-01 10:00:00(1) only"};
  int64_t at = -1;
  EXPECT_EQ(Ids(parseLogString(one, at)), std::vector<std::string>{"0"});
  one.push_back("INFO A-B-C-D 2026-12-01 10:00:01(1) next");
  EXPECT_EQ(Ids(parseLogString(one, at)), std::vector<std::string>{"1"});
  std::vector<std::string> nothing = {"no event here"};
  EXPECT_TRUE(parseLogString(nothing, at).empty());
  EXPECT_EQ(at, -1);
}

TEST(RunLogs, PrintRangesAndForms) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::vector<logResp> events;
  for (int i = 3; i <= 12; ++i) events.push_back(Event(std::to_string(i)));
  struct Case {
    int64_t first, last;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {5, 10, {5, 6, 7, 8, 9, 10}}, {5, -1, {5, 6, 7, 8, 9, 10, 11, 12}}, {-1, 4, {3, 4}}, {-1, -1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    std::string want;
    for (int id : c.ids)
      want += fmt::format("1970-01-01 01:00:00 {:>4} IIS-DSEE-TOIX-0001       {:>2} d\n", id, "");
    EXPECT_EQ(LogsText(events, c.first, c.last, false), want);
  }
  // The type letter: none for information; the detail whole on its line, tabs kept, every
  // other control shown escaped.
  const std::vector<logResp> kinds = {Event("1", "WARNING", "w\nx\t\x1b[2J\xc2\x9b", 1796119200999),
                                      Event("2", "", "e"), Event("x", "Error", "no id")};
  EXPECT_EQ(LogsText(kinds, 0, -1, false),
            "2026-12-01 11:00:00    1 IIS-DSEE-TOIX-0001        W w\\nx\t\\x1b[2J\\u009b\n"
            "1970-01-01 01:00:00    2 IIS-DSEE-TOIX-0001          e\n"
            "1970-01-01 01:00:00    x IIS-DSEE-TOIX-0001        E no id\n");
  // Widths count characters: a wide character fills one place, as a narrow one does.
  logResp wide = Event("日本", "Ärger", "w");
  wide.MsgID = "メッセージ";
  EXPECT_EQ(LogsText({wide}, 0, -1, false),
            "1970-01-01 01:00:00   日本 メッセージ                     Ä w\n");
  // The first character and no more: four bytes of one letter, or one byte that is no UTF-8
  // (the letters after it stay out of the column). `column` is the letter padded to two.
  struct Letter {
    std::string type, column;
  };
  for (const Letter& c : {Letter{"\xf0\x9f\x94\xa5hot", " 🔥"}, Letter{"\xe9rr", "\\xe9"}, Letter{"\xc3", "\\xc3"},
                          Letter{"I", "  "}, Letter{"Info", "  "}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(LogsText({Event("1", c.type, "d")}, 0, -1, false),
              "1970-01-01 01:00:00    1 IIS-DSEE-TOIX-0001       " + c.column + " d\n");
  }
  logResp d = Event("7", "INFO", "two\nlines", 1796119200000);
  d.User = "ann\x1b]0;t\x07";
  EXPECT_EQ(LogsText({d}, 7, 7, true), "Event Id: 7\nTime    : Tue Dec 1 11:00:00 2026 CET\nType    : INFO\n"
                                       "User    : ann\\x1b]0;t\\x07\nMessage : two\\nlines\n");
  unsetenv("TZ");
  tzset();
}

TEST(RunLogs, MaxIdAndLastMessage) {
  EXPECT_EQ(getMaxEID({Event("3"), Event("x"), Event("2")}), 2);
  EXPECT_EQ(getMaxEID({}), 0);
  EXPECT_EQ(getMaxEID({Event("9", "WARNING"), Event("4", "INFO")}, "INFO"), 4);
  EXPECT_TRUE(isLastMessage("Finished job J1."));
  EXPECT_TRUE(isLastMessage("   Job J1 was aborted"));
  EXPECT_FALSE(isLastMessage("Finished job"));
  EXPECT_FALSE(isLastMessage("Starting job J1"));
  EXPECT_FALSE(isLastMessage("x Job J1 aborted"));
}

TEST(RunParams, EnvNamesAndTextForms) {
  for (const char* name : {"$A", "PS1.$HOME", "$"}) EXPECT_TRUE(addToEnv(name)) << name;
  for (const char* name : {"A", "A.B.$C", "PS1.", "A$"}) EXPECT_FALSE(addToEnv(name)) << name;
  EXPECT_EQ(*marshalJobProperties("N", json::Value(int64_t{5})), "5.000000");
  EXPECT_EQ(*marshalJobProperties("N", json::Value(1.5)), "1.500000");
  EXPECT_EQ(*marshalJobProperties("B", json::Value(true)), "true");
  EXPECT_EQ(*marshalJobProperties("S", json::Value("x y")), "x y");
  for (const json::Value& v : {json::Value(), *json::Parse("[1]"), *json::Parse(R"({"a":1})")}) {
    auto text = marshalJobProperties("$L", v);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("$L"), std::string::npos) << text.error().message();
  }
}

// The job's own parameters: configuration texts split at their last "=", then the list over them.
TEST(RunParams, JobParamsAndMerge) {
  sdk::jobv2::JobEntityJob job;
  job.Configuration = std::make_shared<sdk::jobv2::JobRuntimeConfiguration>();
  job.Configuration->SetProperty("job_parameters", *json::Parse(R"(["  A=1=2", "nothing", "B=old", 7])"));
  job.Configuration->EnvVariables = std::vector<std::string>{"$E=0", "F=2", "bad"};
  job.JobParameters = std::vector<sdk::jobv2::JobParameter>{{"B", json::Value("new")}, {"N", json::Value(int64_t{3})}};
  ParamMap own = readJobParams(job);
  EXPECT_EQ(own.size(), 3u);
  EXPECT_EQ(own.at("A=1").as_string(), "2");
  EXPECT_EQ(own.at("B").as_string(), "new");

  ParamMap given{{"N", json::Value(int64_t{5})}, {"$E", json::Value("x")}, {"P", json::Value("p")}};
  ASSERT_TRUE(processJobParams(core::Context::Background(), given, "p-1", "", "j-1", job));
  std::vector<std::string> params;
  for (const auto& p : *job.JobParameters) params.push_back(*p.Name + ":" + json::ToCompact(*p.Value));
  EXPECT_EQ(params, (std::vector<std::string>{"A=1:\"2\"", "B:\"new\"", "N:5", "P:\"p\"", "$E:\"x\"", "F:\"2\""}));
  EXPECT_EQ(*job.Configuration->EnvVariables, (std::vector<std::string>{"$E=x", "F=2"}));

  // A value with no text form under an environment name fails; nothing is changed after it.
  ParamMap list{{"$L", *json::Parse("[1,2]")}};
  Status st = processJobParams(core::Context::Background(), list, "p-1", "", "j-1", job);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("$L"), std::string::npos);
}

TEST(RunOutcome, CodesAndBlocks) {
  const std::pair<std::string, int64_t> codes[] = {
      {"Completed", 0},        {"CompletedWithWarnings", 1}, {"Completed with warning", 1}, {"CompletedWithErrors", 3},
      {"Completed with error", 3}, {"Failed", 4},            {"Canceled", 5},               {"Running", -1},
      {"completed", -1},       {"None", -1}};
  for (const auto& [state, code] : codes) EXPECT_EQ(RunStatusCode(state), code) << state;
  for (const char* s : {"Completed", "Failed", "Canceled", "CompletedWithErrors", "CompletedWithWarnings"})
    EXPECT_TRUE(IsFinalState(s)) << s;
  for (const char* s : {"Completed with error", "Running", "Nil", "Unknown"}) EXPECT_FALSE(IsFinalState(s)) << s;
  EXPECT_EQ(RunOutcomeText(0, 4.5), "\nJob run successful, time taken  4  secs\nStatus code = 0\n");
  EXPECT_EQ(RunOutcomeText(3, 4.51), "\nJob run completed, time taken  5  secs\nStatus code =  3\n");
  EXPECT_EQ(RunOutcomeText(-1, 0), "\nJob run submitted, time taken  0  secs\nStatus code =  -1\n");
  EXPECT_EQ(RunOutcomeText(4, 1, true), "\nJob run submitted, time taken  1  secs\nStatus code =  4\n");
}

// The creation's tries on the manual clock: the pause only before a real retry, doubled each time.
TEST(RunCreate, RetriesOnTheClock) {
  utils::ManualClock clock;
  Settings& settings = GetSettings();
  settings.clock = &clock;
  struct Case {
    std::string name;
    std::vector<int64_t> statuses;  // of the tries in turn; 201 succeeds
    size_t tries;
    std::vector<int64_t> waits;  // seconds
  };
  const Case cases[] = {
      {"503, 503, 201", {503, 503, 201}, 3, {10, 20}},
      {"400 fails at once", {400}, 1, {}},
      {"no answer fails at once", {0}, 1, {}},
      {"seven 503", {503, 503, 503, 503, 503, 503, 503, 503}, 7, {10, 20, 40, 80, 160, 320}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> waits;
    std::atomic<size_t> tries{0};
    std::atomic<bool> done{false};
    auto last = clock.now();
    std::jthread creator([&] {
      CreateWithRetries([&] {
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - last).count());
        last = clock.now();
        const size_t n = tries.fetch_add(1);
        const int64_t status = c.statuses[std::min(n, c.statuses.size() - 1)];
        return CreateTry{status, status == 201 ? std::nullopt : std::optional<Error>(Error("failed"))};
      });
      done = true;
    });
    // Moves the clock a second at a time while the creator waits, until it ends.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit) {
      if (clock.waiters() > 0)
        clock.Advance(std::chrono::seconds(1));
      else
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    creator.join();
    EXPECT_EQ(tries, c.tries);
    waits.erase(waits.begin());
    EXPECT_EQ(waits, c.waits);
  }
  settings.clock = &utils::SteadyClock();
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
