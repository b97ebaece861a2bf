/*
 * Runs the caller's check on the calling thread, with a pause after each unfinished poll, until it
 * answers true or the limit has passed. One failure counter lives for the whole wait and is handed
 * to each poll. WaitLoop turns an expired limit into a failed command.
 */
#include "utils/wait.h"

#include <fmt/format.h>

#include <thread>

namespace tessel::utils {

WaitSettings& GetWaitSettings() {
  static WaitSettings s;
  return s;
}

void WaitErrorHandler::Count(Utils& u, const Error& error, std::string_view context) {
  if (++err_count_ > 5) u.Fail(error, context);
}

Error WaitTimeoutError(int32_t seconds) { return Error(fmt::format("Timeout exceeded: {} seconds", seconds)); }

void WaitLoop(Utils& u, const std::function<bool(WaitErrorHandler&)>& poll, int32_t seconds) {
  if (!WaitLoopWithin(u, poll, seconds)) {
    u.Fail(Error("timeout exceeeded"), fmt::format("Timeout exceeded: {} seconds", seconds));
  }
}

bool WaitLoopWithin(Utils&, const std::function<bool(WaitErrorHandler&)>& poll, int32_t seconds) {
  const WaitSettings& s = GetWaitSettings();
  auto now = [&] { return s.now ? s.now() : std::chrono::steady_clock::now(); };
  const auto start = now();
  WaitErrorHandler handler;
  for (;;) {
    if (poll(handler)) return true;
    if (seconds > 0) {
      // Truncated to whole seconds: with a limit of 10, an elapsed 10.9 s still polls again.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - start).count();
      if (elapsed > seconds) return false;
    }
    if (s.sleep)
      s.sleep(s.interval);
    else
      std::this_thread::sleep_for(s.interval);
  }
}

}  // namespace tessel::utils
