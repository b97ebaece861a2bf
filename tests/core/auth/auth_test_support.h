#pragma once
// Shared pieces of the authenticator tests: a fixture with the local test platform, a clock
// under the test's control, and a token issuer that records what it handed out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/auth/auth_settings.h"
#include "core/auth/token_lifecycle.h"
#include "core/http.h"
#include "core/logger.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"

namespace tessel::authtest {

inline constexpr int64_t kStart = 1'700'000'000;

class AuthTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(platform.Start().has_value());
    saved_ca_ = core::DefaultCAFile();
    core::SetDefaultCAFile(platform.ca_file());
    core::AuthSettings s;
    s.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); };
    s.token_timeout = std::chrono::seconds(10);
    s.probe_timeout = std::chrono::seconds(10);
    // Nothing here may reach a real host, even by accident.
    s.iam_url = "http://127.0.0.1:9";
    s.vpc_metadata_url = "http://127.0.0.1:9";
    s.cr_token_file = home.File("no-such-token");
    core::SetAuthSettings(s);
  }
  void TearDown() override {
    core::ResetAuthSettings();
    core::SetDefaultCAFile(saved_ca_);
  }

  void Advance(int64_t seconds) { now += seconds; }
  // Replaces the settings, keeping the clock.
  void Settings(const std::function<void(core::AuthSettings&)>& change) {
    core::AuthSettings s = *core::GetAuthSettings();
    change(s);
    core::SetAuthSettings(s);
  }

  fake::TempHome home;
  fake::Platform platform;
  std::atomic<int64_t> now{kStart};

 private:
  std::string saved_ca_;
};

// Hands out numbered tokens and can be told to fail or to take its time.
struct Issuer {
  std::mutex mu;
  std::vector<std::string> issued;
  std::atomic<int> next{0};
  std::atomic<int> fail{0};  // the next n requests answer 500 "boom"
  std::atomic<int> delay_ms{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};

  // Wraps an answer maker: the maker gets the next number and the token to hand out.
  fake::Handler Handle(std::function<fake::Answer(int n)> make) {
    return [this, make](const fake::RecordedRequest&) {
      const int cur = ++in_flight;
      for (int m = max_in_flight.load(); cur > m && !max_in_flight.compare_exchange_weak(m, cur);) {
      }
      if (int d = delay_ms.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
      fake::Answer answer;
      if (fail.load() > 0) {
        --fail;
        answer = fake::Answer::Text(500, "boom");
      } else {
        answer = make(++next);
      }
      --in_flight;
      return answer;
    };
  }
  void Record(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu);
    issued.push_back(token);
  }
  std::string Issued(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    return i < issued.size() ? issued[i] : std::string("<not issued>");
  }
};

// A logger that keeps what it is given, at debug level.
class CapturingLogger : public core::Logger {
 public:
  void Debug(std::string_view m) override { Log(core::LevelDebug, m); }
  void Error(std::string_view m) override { Log(core::LevelError, m); }
  void Info(std::string_view m) override { Log(core::LevelInfo, m); }
  void Warn(std::string_view m) override { Log(core::LevelWarn, m); }
  core::LogLevel GetLogLevel() const override { return core::LevelDebug; }
  bool IsLogLevelEnabled(core::LogLevel) const override { return true; }
  void Log(core::LogLevel, std::string_view m) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_ += std::string(m) + "\n";
  }
  void SetLogLevel(core::LogLevel) override {}
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Installs a capturing logger for the lifetime of the object.
class ScopedLogger {
 public:
  ScopedLogger() : saved_(core::GetLogger()), logger_(std::make_shared<CapturingLogger>()) { core::SetLogger(logger_); }
  ~ScopedLogger() { core::SetLogger(saved_); }
  std::string Text() { return logger_->Text(); }

 private:
  std::shared_ptr<core::Logger> saved_;
  std::shared_ptr<CapturingLogger> logger_;
};

}  // namespace tessel::authtest
