/*
 * Polls an operation until an acceptor decides the outcome. Each round creates and sends a new
 * request, then offers the answer and the send's error to the acceptors in order; the first
 * decisive one ends the wait. Otherwise the round ends with the attempt limit check and a pause. A
 * failed send does not end the wait by itself, because an acceptor may be looking for just that
 * error.
 */
#include "objstore/sorvane/request/waiter.h"

#include <array>

#include "objstore/sorvane/body.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore::request {
namespace {

// Indexed by the enumerators' numeric values, here and in kModes, so the order must follow the
// enums.
constexpr std::array<const char*, 3> kStates{"success", "failure", "retry"};
constexpr std::array<const char*, 6> kModes{"pathAll", "path", "pathAny", "pathList", "status", "error"};

void waiterLogf(const sorvane::LoggerRef& logger, const std::string& text) {
  if (logger) sorvane::Log(*logger, text);
}

// The values the path selects in the output record; none when there is no record or the
// query does not evaluate.
std::vector<json::Value> valuesAtPath(const Request& req, const std::string& path) {
  // There is nothing to query without both a field table and a record object.
  if (req.Data.Info() == nullptr || req.Data.Get() == nullptr) return {};
  auto values = sorvaneutil::detail::ValuesOf(*req.Data.Info(), req.Data.Get(), path);
  return values ? std::move(*values) : std::vector<json::Value>{};
}

}  // namespace

std::string String(WaiterState s) {
  // A negative value turns into a very large one in this cast, so the single comparison below
  // covers both ends of the range.
  const auto i = static_cast<size_t>(s);
  return i < kStates.size() ? kStates[i] : "unknown waiter state";
}

std::string String(WaiterMatchMode m) {
  const auto i = static_cast<size_t>(m);
  return i < kModes.size() ? kModes[i] : "unknown waiter match mode";
}

WaiterDelay ConstantWaiterDelay(std::chrono::nanoseconds delay) {
  return [delay](int) { return delay; };
}

WaiterOption WithWaiterMaxAttempts(int attempts) {
  return [attempts](Waiter& w) { w.MaxAttempts = attempts; };
}
WaiterOption WithWaiterDelay(WaiterDelay delay) {
  return [delay = std::move(delay)](Waiter& w) { w.Delay = delay; };
}
WaiterOption WithWaiterLogger(sorvane::LoggerRef logger) {
  return [logger = std::move(logger)](Waiter& w) { w.Logger = logger; };
}
WaiterOption WithWaiterRequestOptions(std::vector<Option> options) {
  return [options = std::move(options)](Waiter& w) {
    // Appends, so several of these options add up, while the other options replace what was set
    // before.
    w.RequestOptions.insert(w.RequestOptions.end(), options.begin(), options.end());
  };
}

std::pair<bool, ErrorRef> WaiterAcceptor::match(const std::string& name, const sorvane::LoggerRef& logger,
                                                const Request& req, const ErrorRef& err) const {
  bool result = false;
  switch (Matcher) {
    case WaiterMatchMode::PathAllWaiterMatch:
    case WaiterMatchMode::PathWaiterMatch: {
      const auto values = valuesAtPath(req, Argument);
      // An empty selection must not match; starting from true would accept an answer in which the
      // path finds nothing. With "A" expected, {"A", "A"} matches, {"A", "B"} and {} do not.
      result = !values.empty();
      for (const auto& v : values) result = result && v == Expected;
      break;
    }
    case WaiterMatchMode::PathAnyWaiterMatch:
      for (const auto& v : valuesAtPath(req, Argument)) result = result || v == Expected;
      break;
    case WaiterMatchMode::PathListWaiterMatch:
      break;
    case WaiterMatchMode::StatusWaiterMatch: {
      // A send that failed leaves no answer: status 0.
      const int status = req.HTTPResponse ? req.HTTPResponse->status : 0;
      // The kind is tested first so that as_int is used only on an integer.
      result = Expected.is_integer() && Expected.as_int() == status;
      break;
    }
    case WaiterMatchMode::ErrorWaiterMatch:
      if (const auto* coded = sorvaneerr::AsError(err))
        result = Expected.is_string() && coded->Code() == Expected.as_string();
      break;
    default:
      waiterLogf(logger, "WARNING: Waiter " + name + " encountered unexpected matcher: " + String(Matcher));
  }
  if (!result) return {false, nullptr};
  switch (State) {
    case WaiterState::SuccessWaiterState:
      return {true, nullptr};
    case WaiterState::FailureWaiterState:
      // The send's error becomes the cause; it is null when the failure was read from an answer
      // that was sent and received without error.
      return {true, sorvaneerr::New("ResourceNotReady", "failed waiting for successful resource state", err)};
    case WaiterState::RetryWaiterState:
      // Reported as no match, so the acceptors after this one are still tried in the same attempt
      // and may end the wait.
      return {false, nullptr};
    default:
      waiterLogf(logger, "WARNING: Waiter " + name + " encountered unexpected state: " + String(State));
      return {false, nullptr};
  }
}

void Waiter::ApplyOptions(const std::vector<WaiterOption>& opts) {
  for (const auto& o : opts) o(*this);
}

ErrorRef Waiter::WaitWithContext(const core::Context& ctx) const {
  for (int attempt = 1;; ++attempt) {
    // A request is built only once, so each attempt needs a new one. Failing to create it ends the
    // wait at once, without asking the acceptors.
    auto [req, err] = NewRequest(RequestOptions);
    if (err) {
      waiterLogf(Logger, "unable to create request " + err->ErrorText());
      return err;
    }
    // Has to be added before Send, which runs the build handlers.
    req->Handlers.Build.PushBack(MakeAddToUserAgentFreeFormHandler("Waiter"));
    const ErrorRef sent = req->Send();

    for (const auto& a : Acceptors) {
      auto [matched, matchErr] = a.match(Name, Logger, *req, sent);
      if (matched) return matchErr;
    }

    // The count starts at 1, so a limit of 0 or less is never equal to it. Checked before the
    // pause: a limit of 3 means three sends and two pauses.
    if (attempt == MaxAttempts) return sorvaneerr::New("ResourceNotReady", "exceeded wait attempts", nullptr);

    const auto pause = Delay ? Delay(attempt) : std::chrono::nanoseconds{0};
    // A sleep function set in the request's configuration takes the place of the context-aware one
    // and is given only the length of the pause.
    if (req->Config.SleepDelay) {
      req->Config.SleepDelay(pause);
      continue;
    }
    const auto ended = SleepWithContext ? SleepWithContext(ctx, pause) : sorvane::SleepWithContext(ctx, pause);
    if (ended) return sorvaneerr::New("RequestCanceled", "waiter context canceled", sorvaneerr::FromError(*ended));
  }
}

}  // namespace tessel::objstore::request
