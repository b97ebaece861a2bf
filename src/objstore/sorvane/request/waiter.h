#pragma once
// Polling an operation until a resource reaches a wanted state: each attempt sends a fresh
// request, its answer is matched against an ordered list of acceptors, and the wait ends with
// success, with a failure, when the attempts run out, or when its context ends.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "lib/json/json.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::request {

enum class WaiterState : int {
  SuccessWaiterState = 0,
  FailureWaiterState = 1,
  RetryWaiterState = 2,
};
// "success", "failure", "retry", else "unknown waiter state".
std::string String(WaiterState s);

enum class WaiterMatchMode : int {
  PathAllWaiterMatch = 0,
  PathWaiterMatch = 1,
  PathAnyWaiterMatch = 2,
  PathListWaiterMatch = 3,
  StatusWaiterMatch = 4,
  ErrorWaiterMatch = 5,
};
// "pathAll", "path", "pathAny", "pathList", "status", "error", else "unknown waiter match mode".
std::string String(WaiterMatchMode m);

// The pause after an attempt (1 for the first).
using WaiterDelay = std::function<std::chrono::nanoseconds(int attempt)>;
WaiterDelay ConstantWaiterDelay(std::chrono::nanoseconds delay);

struct WaiterAcceptor {
  WaiterState State = WaiterState::SuccessWaiterState;
  WaiterMatchMode Matcher = WaiterMatchMode::PathAllWaiterMatch;
  std::string Argument;  // path modes: a query over the output record
  json::Value Expected;  // an integer status, an error code text, or any value for the path modes

  // Whether the attempt decides the wait, and the error it ends with ("failure" only).
  std::pair<bool, ErrorRef> match(const std::string& name, const sorvane::LoggerRef& logger, const Request& req,
                                  const ErrorRef& err) const;
};

class Waiter;
using WaiterOption = std::function<void(Waiter&)>;
WaiterOption WithWaiterMaxAttempts(int attempts);
WaiterOption WithWaiterDelay(WaiterDelay delay);
WaiterOption WithWaiterLogger(sorvane::LoggerRef logger);
WaiterOption WithWaiterRequestOptions(std::vector<Option> options);

using NewWaiterRequest = std::function<std::pair<std::unique_ptr<Request>, ErrorRef>(const std::vector<Option>&)>;
using WaiterSleep = std::function<std::optional<Error>(const core::Context&, std::chrono::nanoseconds)>;

class Waiter {
 public:
  std::string Name;
  std::vector<WaiterAcceptor> Acceptors;
  sorvane::LoggerRef Logger;
  int MaxAttempts = 0;  // 0 or less: the count never ends the wait
  WaiterDelay Delay;
  std::vector<Option> RequestOptions;
  NewWaiterRequest NewRequest;
  WaiterSleep SleepWithContext;  // empty: the context-aware sleep

  void ApplyOptions(const std::vector<WaiterOption>& opts);
  // None on success; "ResourceNotReady" on a failure match or when attempts run out;
  // "RequestCanceled" when the context ends during a pause; NewRequest's error as it is.
  ErrorRef WaitWithContext(const core::Context& ctx) const;
};

}  // namespace tessel::objstore::request
