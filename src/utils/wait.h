#pragma once
// Waiting for long operations: a check reads the resource once and says whether the wait is
// over; the loop polls at once, then after each pause, until the check is done. Six failed
// polls in a row end the command; an optional time limit ends it too.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/base/error.h"
#include "utils/utils.h"

namespace tessel::utils {

// Process-wide; tests shorten the interval.
struct WaitSettings {
  std::chrono::milliseconds interval{2000};
  // Replaceable for tests; the defaults sleep and read the steady clock.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
WaitSettings& GetWaitSettings();

// The answer of one poll.
template <class R>
struct Poll {
  bool done = false;
  R result{};
  OptError error;
};

// Counts consecutive failed polls of one wait.
class WaitErrorHandler {
 public:
  // Counts the failure; the sixth in a row ends the command through HandleError with the
  // error and the context. Otherwise the answer polls again.
  template <class R = std::monostate>
  Poll<R> HandleWaitError(Utils& u, const Error& error, std::string_view context) {
    Count(u, error, context);
    return Poll<R>{false, R{}, error};
  }
  void Reset() { err_count_ = 0; }
  int count() const { return err_count_; }

 private:
  void Count(Utils& u, const Error& error, std::string_view context);
  int err_count_ = 0;
};

// Polls until `poll` says done; seconds > 0 sets a time limit.
void WaitLoop(Utils& u, const std::function<bool(WaitErrorHandler&)>& poll, int32_t seconds);
// As WaitLoop, but a time limit that runs out answers false instead of ending the command.
bool WaitLoopWithin(Utils& u, const std::function<bool(WaitErrorHandler&)>& poll, int32_t seconds);
// The error of a wait whose time limit ran out: "Timeout exceeded: <seconds> seconds".
Error WaitTimeoutError(int32_t seconds);

template <class S, class R>
using CheckFunc = std::function<Poll<R>(const S& subject, Utils& u, WaitErrorHandler& handler)>;

template <class S, class R>
std::pair<R, OptError> WaitUntilReadyWithTimeout(Utils& u, const S& subject, const CheckFunc<S, R>& check,
                                                 int32_t seconds) {
  std::pair<R, OptError> out;
  WaitLoop(
      u,
      [&](WaitErrorHandler& h) {
        Poll<R> p = check(subject, u, h);
        if (!p.error) h.Reset();
        if (!p.done) return false;
        out = {std::move(p.result), std::move(p.error)};
        return true;
      },
      seconds);
  return out;
}

// As WaitUntilReadyWithTimeout, but a limit that runs out gives the last result and the timeout
// error back, so the caller may fail only its own item.
template <class S, class R>
std::pair<R, OptError> WaitUntilReadyWithin(Utils& u, const S& subject, const CheckFunc<S, R>& check,
                                            int32_t seconds) {
  std::pair<R, OptError> out;
  const bool done = WaitLoopWithin(
      u,
      [&](WaitErrorHandler& h) {
        Poll<R> p = check(subject, u, h);
        if (!p.error) h.Reset();
        out = {std::move(p.result), std::move(p.error)};
        return p.done;
      },
      seconds);
  if (!done) out.second = WaitTimeoutError(seconds);
  return out;
}

template <class S, class R>
std::pair<R, OptError> WaitUntilReady(Utils& u, const S& subject, const CheckFunc<S, R>& check) {
  return WaitUntilReadyWithTimeout(u, subject, check, 0);
}

// The --async switch of commands that can leave a long operation running.
class WaitUtils {
 public:
  bool* ExposeAsyncVar() { return &async_; }
  bool GetAsync() const { return async_; }

 private:
  bool async_ = false;
};

}  // namespace tessel::utils
