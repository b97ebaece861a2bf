// The polling loop of long operations, on a fake clock.
#include "utils/wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/fixture.h"

namespace tessel::utils {
namespace {

class WaitTest : public testing::UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    auto& s = GetWaitSettings();
    if (!saved_once_) saved_ = s;
    saved_once_ = true;
    s.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      clock_ += d;
    };
    s.now = [this] { return std::chrono::steady_clock::time_point(clock_); };
  }
  void TearDown() override { GetWaitSettings() = saved_; }

  // A check that answers from a script: 'e' a failed poll, 'w' not ready, 'r' ready.
  CheckFunc<std::string, std::string> Script(std::string script) {
    return [this, script](const std::string& subject, Utils& u, WaitErrorHandler& h) -> Poll<std::string> {
      char step = polls_ < script.size() ? script[polls_] : script.back();
      ++polls_;
      clock_ += std::chrono::milliseconds(10);  // each read takes a moment
      if (step == 'e') return h.HandleWaitError<std::string>(u, Error("read failed " + std::to_string(polls_)), "Error waiting for " + subject);
      if (step == 'w') return Poll<std::string>{false, "", std::nullopt};
      return Poll<std::string>{true, "ready:" + subject, std::nullopt};
    };
  }

  WaitSettings saved_;
  bool saved_once_ = false;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::chrono::steady_clock::duration clock_{};
  size_t polls_ = 0;
};

TEST_F(WaitTest, ReadyAtFirstPollDoesNotPause) {
  auto [result, error] = WaitUntilReady(*u, std::string("s1"), Script("r"));
  EXPECT_EQ(result, "ready:s1");
  EXPECT_FALSE(error);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(WaitTest, PausesAtTheSetInterval) {
  EXPECT_EQ(WaitUntilReady(*u, std::string("s"), Script("wwr")).first, "ready:s");
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(2)}));
}

TEST_F(WaitTest, FailedPolls) {
  struct C {
    const char* script;
    int code;
    size_t polls;
  };
  const C cases[] = {
      {"eeeeewr", 0, 7},         // five failures, then fine
      {"eeeeeweeeeer", 0, 12},  // a good poll starts the count again
      {"eeeeee", 1, 6},          // the sixth in a row ends the command
  };
  for (const auto& c : cases) {
    SetUp();
    polls_ = 0;
    int code = Run([&] { WaitUntilReady(*u, std::string("space s1"), Script(c.script)); });
    EXPECT_EQ(code, c.code) << c.script;
    EXPECT_EQ(polls_, c.polls) << c.script;
    if (c.code == 1) {
      EXPECT_EQ(err.str(), "FAILED\nError waiting for space s1:\nread failed 6\n\n");
    }
  }
}

TEST_F(WaitTest, DoneWithErrorHandsItBack) {
  CheckFunc<int, int> check = [](const int&, Utils&, WaitErrorHandler&) {
    return Poll<int>{true, 7, Error("deployment failed")};
  };
  auto [result, error] = WaitUntilReady(*u, 1, check);
  EXPECT_EQ(result, 7);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "deployment failed");
}

TEST_F(WaitTest, TimeLimit) {
  // Ten seconds: the first poll after more than ten whole seconds ends the command.
  int code = Run([&] { WaitUntilReadyWithTimeout(*u, std::string("x"), Script("w"), 10); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(), "FAILED\nTimeout exceeded: 10 seconds:\ntimeout exceeeded\n\n");
  EXPECT_EQ(polls_, 7u);  // polls at 0, 2, ..., 12 s

  // No limit for 0.
  SetUp();
  polls_ = 0;
  std::string script(40, 'w');
  script += 'r';
  EXPECT_EQ(WaitUntilReadyWithTimeout(*u, std::string("y"), Script(script), 0).first, "ready:y");
  EXPECT_EQ(polls_, 41u);
}

TEST_F(WaitTest, AsyncHolder) {
  WaitUtils w;
  EXPECT_FALSE(w.GetAsync());
  *w.ExposeAsyncVar() = true;
  EXPECT_TRUE(w.GetAsync());
}

}  // namespace
}  // namespace tessel::utils
