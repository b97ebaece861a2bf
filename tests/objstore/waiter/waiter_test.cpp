// The waiter machine over a scripted operation: acceptor order and modes, the attempt count,
// the pauses, cancellation during a pause, and what each attempt sends.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/corehandlers/handlers.h"
#include "objstore/sorvane/request/waiter.h"

namespace tessel::objstore::request {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using WS = WaiterState;
using WM = WaiterMatchMode;
namespace s3 = ::tessel::objstore::service::s3;

// One attempt's answer: a status (-1: no answer at all), an error code, and listing keys.
struct Answer {
  int status = 200;
  std::string error;
  std::vector<std::string> keys;
  // Left unset, IsTruncated is never written to the output. That differs from a scripted false,
  // which the "path is pathAll" case needs as a real value to match.
  std::optional<bool> truncated;
};

// A NewRequest that makes requests whose Send step plays the next answer of a script.
struct Script {
  // Must hold at least one answer. Once the script runs out its last answer repeats, so a single
  // miss can serve as many attempts as the waiter makes.
  std::vector<Answer> answers;
  int made = 0;
  std::vector<std::string> user_agents;
  std::vector<nanoseconds> pauses;
  // When true, a pause is recorded in pauses and takes no time. When false the config gets no
  // sleep hook and a pause takes real time, which the cancellation test needs.
  bool inject_sleep = true;
  std::vector<size_t> option_counts;

  NewWaiterRequest Maker() {
    // This lambda and the Send handler inside it both hold a pointer to the Script, so it must
    // stay in place until the wait has ended.
    return [this](const std::vector<Option>& opts) -> std::pair<std::unique_ptr<Request>, ErrorRef> {
      option_counts.push_back(opts.size());
      // The index uses made before it goes up: with two answers, attempts 1, 2 and 3 play indexes
      // 0, 1 and 1.
      const Answer a = answers[std::min<size_t>(made, answers.size() - 1)];
      ++made;
      sorvane::Config cfg;
      if (inject_sleep) cfg.WithSleepDelay([this](nanoseconds d) { pauses.push_back(d); });
      Handlers h;
      h.Build.PushBackNamed(corehandlers::SDKVersionUserAgentHandler());
      // The only Send handler added here, so an attempt's outcome comes from the script and not
      // from a connection to the endpoint below.
      h.Send.PushBack([this, a](Request& r) {
        // Read during Send, after the Build handlers have run, so it holds the user agent as it
        // would go out, with whatever was appended to it.
        user_agents.push_back(r.HTTPRequest.header.Get("User-Agent").value_or(""));
        // A negative status leaves HTTPResponse unset by the script. The status 0 case relies on
        // this: an acceptor expecting 0 has to match an attempt that got no response.
        if (a.status >= 0) {
          core::HttpResponse resp;
          resp.status = a.status;
          resp.body = core::MakeStringReader({});
          r.HTTPResponse = std::move(resp);
        }
        // Setting an error does not end the handler; the output is still filled below. An answer
        // such as {500, "InternalError", {"a"}} therefore carries both, which shows that path
        // acceptors read the output of a failed attempt.
        if (!a.error.empty()) r.Error = sorvaneerr::New(a.error, "scripted", nullptr);
        auto* out = r.Data.As<s3::ListObjectsOutput>();
        // With no keys Contents stays unset instead of becoming an empty list, and the "no value"
        // cases run their query against that state.
        if (!a.keys.empty()) {
          auto list = std::make_shared<std::vector<std::shared_ptr<s3::Object>>>();
          for (size_t n = 0; n < a.keys.size(); ++n) list->push_back(std::make_shared<s3::Object>());
          for (size_t i = 0; i < a.keys.size(); ++i) (*list)[i]->SetKey(a.keys[i]);
          out->SetContents(list);
        }
        if (a.truncated) out->SetIsTruncated(*a.truncated);
      });
      auto op = std::make_shared<Operation>();
      op->Name = "ListObjects";
      op->HTTPMethod = "GET";
      op->HTTPPath = "/bucket";
      client::ClientInfo info;
      info.Endpoint = "http://127.0.0.1:9";
      auto r = request::New(cfg, info, h, NoOpRetryer(), op, {}, Record(std::make_shared<s3::ListObjectsOutput>()));
      // An option acts on a Request, so the list can be applied only once the request exists.
      r->ApplyOptions(opts);
      return {std::move(r), nullptr};
    };
  }
};

struct Logged {
  std::vector<std::string> lines;
  // The returned logger appends to this object's lines, so the Logged must outlive the waiter's
  // use of it.
  sorvane::LoggerRef Logger() {
    return std::make_shared<sorvane::LoggerFunc>([this](std::span<const std::string> v) {
      // A failed ASSERT returns from this lambda only, not from the test, and keeps v[0] from
      // being read on an empty span.
      ASSERT_EQ(v.size(), 1u) << "one entry per message";
      lines.push_back(v[0]);
    });
  }
};

// The argument comes last here, though it is third in WaiterAcceptor, so that status and error
// acceptors can leave it out. Path acceptors put their query in it.
WaiterAcceptor A(WS s, WM m, json::Value expected, std::string arg = "") {
  return WaiterAcceptor{s, m, std::move(arg), std::move(expected)};
}

// The first case pins how acceptors combine: a retry and a success acceptor both match status 200,
// and success after one attempt is expected, so a matched retry must not keep later acceptors from
// being tried.
TEST(Waiter, AcceptorsAndAttempts) {
  const auto unknownState = static_cast<WS>(7);
  const auto unknownMode = static_cast<WM>(9);
  const struct {
    const char* name;
    std::vector<WaiterAcceptor> acceptors;
    int max_attempts;
    std::vector<Answer> script;
    std::string want;  // error text; empty: success
    // Requests made, the deciding one included. With a limit of 5 and answers 404, 404, 200 it is
    // 3.
    int attempts;
    std::vector<std::string> logged = {};
  } cases[] = {
      {"retry before success on the same status", {A(WS::RetryWaiterState, WM::StatusWaiterMatch, 200),
                                                    A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)},
       5, {{200}}, "", 1},
      {"one attempt, no match: no pause", {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)}, 1, {{404, "NotFound"}},
       "ResourceNotReady: exceeded wait attempts", 1},
      {"status after two misses", {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)}, 5,
       {{404, "NotFound"}, {404, "NotFound"}, {200}}, "", 3},
      {"operation errors do not end the wait", {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)}, 5,
       {{500, "InternalError"}, {200}}, "", 2},
      {"error code must be exact", {A(WS::SuccessWaiterState, WM::ErrorWaiterMatch, "NotFound")}, 5,
       {{404, "NoSuchKey"}, {404, "NotFoundX"}, {200}, {404, "NotFound"}}, "", 4},
      {"failure wraps the attempt's error", {A(WS::FailureWaiterState, WM::ErrorWaiterMatch, "AccessDenied")}, 5,
       {{403, "AccessDenied"}},
       "ResourceNotReady: failed waiting for successful resource state\ncaused by: AccessDenied: scripted", 1},
      {"failure without an error", {A(WS::FailureWaiterState, WM::StatusWaiterMatch, 200)}, 5, {{200}},
       "ResourceNotReady: failed waiting for successful resource state", 1},
      {"status 0 when the send failed", {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 0)}, 3,
       {{-1, "RequestError"}}, "", 1},
      {"pathAll with no value", {A(WS::SuccessWaiterState, WM::PathAllWaiterMatch, "a", "Contents[].Key")}, 2, {{200}},
       "ResourceNotReady: exceeded wait attempts", 2},
      {"pathAny with no value", {A(WS::SuccessWaiterState, WM::PathAnyWaiterMatch, "a", "Contents[].Key")}, 2, {{200}},
       "ResourceNotReady: exceeded wait attempts", 2},
      {"pathAll needs every value", {A(WS::SuccessWaiterState, WM::PathAllWaiterMatch, "a", "Contents[].Key")}, 5,
       {{200, "", {"a", "b"}}, {200, "", {"a", "a"}}}, "", 2},
      {"path is pathAll", {A(WS::SuccessWaiterState, WM::PathWaiterMatch, false, "IsTruncated")}, 5,
       {{200, "", {}, true}, {200, "", {}, false}}, "", 2},
      {"pathAny needs one value", {A(WS::SuccessWaiterState, WM::PathAnyWaiterMatch, "a", "Contents[].Key")}, 5,
       {{200, "", {"b", "c"}}, {200, "", {"b", "a"}}}, "", 2},
      {"path read whatever the error", {A(WS::SuccessWaiterState, WM::PathAnyWaiterMatch, "a", "Contents[].Key")}, 5,
       {{500, "InternalError", {"a"}}}, "", 1},
      {"a query that does not parse matches nothing",
       {A(WS::SuccessWaiterState, WM::PathAnyWaiterMatch, "a", "Contents[")}, 2, {{200, "", {"a"}}},
       "ResourceNotReady: exceeded wait attempts", 2},
      {"pathList never matches", {A(WS::SuccessWaiterState, WM::PathListWaiterMatch, "a", "Contents[].Key")}, 2,
       {{200, "", {"a"}}}, "ResourceNotReady: exceeded wait attempts", 2},
      {"unknown mode and state warn",
       {A(WS::SuccessWaiterState, unknownMode, 200), A(unknownState, WM::StatusWaiterMatch, 200)}, 1, {{200}},
       "ResourceNotReady: exceeded wait attempts", 1,
       {"WARNING: Waiter BucketExists encountered unexpected matcher: unknown waiter match mode",
        "WARNING: Waiter BucketExists encountered unexpected state: unknown waiter state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only answers is given; the counters and recordings start from their defaults, so nothing
    // carries over from the case before.
    Script script{c.script};
    Logged log;
    std::vector<int> delay_calls;
    Waiter w;
    w.Name = "BucketExists";
    w.Acceptors = c.acceptors;
    w.MaxAttempts = c.max_attempts;
    w.Logger = log.Logger();
    // The delay grows with the attempt so that its number shows in the pause: 10 ms after attempt
    // 1, 20 ms after attempt 2. Counting from 0 would give a first pause of 0 ms and fail.
    w.Delay = [&](int attempt) {
      delay_calls.push_back(attempt);
      return milliseconds(attempt * 10);
    };
    w.NewRequest = script.Maker();
    auto err = w.WaitWithContext(*core::Context::Background());
    // A null error is turned into empty text, so an empty want demands success.
    EXPECT_EQ(err ? err->ErrorText() : "", c.want);
    EXPECT_EQ(script.made, c.attempts);
    // Every attempt but a deciding or the last one pauses, by the attempt's delay.
    ASSERT_EQ(script.pauses.size(), static_cast<size_t>(c.attempts - 1));
    // For "status after two misses" there are two pauses: i = 0 expects 10 ms and attempt 1, i = 1
    // expects 20 ms and attempt 2. The third attempt matches and does not pause.
    for (size_t i = 0; i < script.pauses.size(); ++i) {
      EXPECT_EQ(script.pauses[i], milliseconds((i + 1) * 10));
      EXPECT_EQ(delay_calls[i], static_cast<int>(i + 1));
    }
    for (const auto& ua : script.user_agents) {
      EXPECT_THAT(ua, ::testing::StartsWith("velorin-quarnel-sdk/"));
      EXPECT_THAT(ua, ::testing::EndsWith(" Waiter"));
      // The first and last place of the word agree only if it occurs once, so a suffix added twice
      // to one request fails here.
      EXPECT_EQ(ua.find("Waiter"), ua.rfind("Waiter")) << ua;
    }
    // Checked for every case, so a row without logged lines requires silence, including the query
    // that does not parse.
    EXPECT_EQ(log.lines, c.logged);
  }
}

TEST(Waiter, NoLimitRunsUntilAMatch) {
  // Zero and a negative limit both have to mean no limit.
  for (int limit : {0, -1}) {
    // Forty misses and then a match at index 40: 41 requests, with a pause after each of the first
    // 40.
    std::vector<Answer> answers(40, Answer{404, "NotFound"});
    answers.push_back({200});
    Script script{answers};
    Waiter w;
    w.Acceptors = {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)};
    w.MaxAttempts = limit;
    w.Delay = ConstantWaiterDelay(milliseconds(5));
    w.NewRequest = script.Maker();
    EXPECT_EQ(w.WaitWithContext(*core::Context::Background()), nullptr);
    EXPECT_EQ(script.made, 41);
    EXPECT_EQ(script.pauses, std::vector<nanoseconds>(40, milliseconds(5)));
  }
}

TEST(Waiter, OptionsReachEveryAttempt) {
  Script script{{{404, "NotFound"}}};
  Waiter w;
  w.Acceptors = {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)};
  w.MaxAttempts = 10;
  w.NewRequest = script.Maker();
  std::atomic<int> applied{0};
  // Applied after the fields are set, so the options must win: the limit drops from 10 to 3,
  // giving three requests and two pauses of 7 ms. The second request option does nothing; it is
  // there to make the list two long.
  w.ApplyOptions({WithWaiterMaxAttempts(3), WithWaiterDelay(ConstantWaiterDelay(milliseconds(7))),
                  WithWaiterRequestOptions({[&](Request&) { ++applied; }, [](Request&) {}})});
  auto err = w.WaitWithContext(*core::Context::Background());
  // Must be fatal, since the next line uses the error.
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(sorvaneerr::AsError(err)->Code(), "ResourceNotReady");
  EXPECT_EQ(script.made, 3);
  EXPECT_EQ(applied.load(), 3);
  // Exactly two per attempt: the list handed to NewRequest holds the caller's options and nothing
  // added by the waiter.
  EXPECT_EQ(script.option_counts, std::vector<size_t>(3, 2u));
  EXPECT_EQ(script.pauses, std::vector<nanoseconds>(2, milliseconds(7)));
}

TEST(Waiter, RequestThatCannotBeMade) {
  Logged log;
  auto made_err = sorvaneerr::New("ParamValidationError", "bad input", nullptr);
  Waiter w;
  w.Logger = log.Logger();
  w.MaxAttempts = 3;
  w.NewRequest = [&](const std::vector<Option>&) { return std::make_pair(std::unique_ptr<Request>(), ErrorRef(made_err)); };
  // Compares the references, not the texts, so an equal but newly wrapped error would fail.
  EXPECT_EQ(w.WaitWithContext(*core::Context::Background()), made_err) << "handed back unchanged";
  // One line despite a limit of 3 shows that a request that cannot be made ends the wait instead
  // of using up attempts.
  EXPECT_EQ(log.lines, std::vector<std::string>{"unable to create request ParamValidationError: bad input"});
  w.Logger = nullptr;
  EXPECT_EQ(w.WaitWithContext(*core::Context::Background()), made_err) << "no logger: nothing logged, no crash";
}

TEST(Waiter, CancelledDuringAPause) {
  for (bool own_sleep : {false, true}) {
    SCOPED_TRACE(own_sleep ? "waiter's sleep" : "context-aware sleep");
    Script script{{{404, "NotFound"}}};
    // A recording sleep would return at once and leave no pause to cancel.
    script.inject_sleep = false;
    Waiter w;
    w.Acceptors = {A(WS::SuccessWaiterState, WM::StatusWaiterMatch, 200)};
    // Far longer than the 5 second bound below, so a pause that ignored the cancellation would
    // fail the test.
    w.Delay = ConstantWaiterDelay(std::chrono::seconds(30));
    w.NewRequest = script.Maker();
    int own_calls = 0;
    if (own_sleep)
      w.SleepWithContext = [&](const core::Context& ctx, nanoseconds d) {
        ++own_calls;
        // Passing the context on is what lets this sleep end early when it is cancelled.
        return sorvane::SleepWithContext(ctx, d);
      };
    auto ctx = core::Context::WithCancel();
    // The thread takes its own copy of ctx, so the context stays alive until Cancel has run.
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(milliseconds(30));
      ctx->Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto err = w.WaitWithContext(*ctx);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the ASSERT below: returning from the test with a joinable thread would
    // terminate the process.
    canceller.join();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->ErrorText(), "RequestCanceled: waiter context canceled\ncaused by: context canceled");
    EXPECT_LT(took, std::chrono::seconds(5)) << "the pause ends at once";
    // No second request may follow the interrupted pause.
    EXPECT_EQ(script.made, 1);
    EXPECT_EQ(own_calls, own_sleep ? 1 : 0);
  }
}

TEST(WaiterText, StatesAndModes) {
  EXPECT_EQ(String(WS::SuccessWaiterState), "success");
  EXPECT_EQ(String(WS::FailureWaiterState), "failure");
  EXPECT_EQ(String(WS::RetryWaiterState), "retry");
  EXPECT_EQ(String(static_cast<WS>(-1)), "unknown waiter state");
  // Listed in the numeric order of the enumerators, 0 to 5, with 6 as the first value outside
  // them. Reordering or extending WaiterMatchMode means changing this list too.
  const char* modes[] = {"pathAll", "path", "pathAny", "pathList", "status", "error", "unknown waiter match mode"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(String(static_cast<WM>(i)), modes[i]);
}

}  // namespace
}  // namespace tessel::objstore::request
