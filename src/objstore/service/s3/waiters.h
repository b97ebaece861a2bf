#pragma once
// The one runtime of the S3 waiters. Each waiter is a row of data (name, attempts, pause,
// acceptors); the generated `WaitUntil...` methods hand their row, the caller's input and the
// operation's request maker to Wait, which fills the waiter record and runs the polling loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/context.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/request/waiter.h"

namespace tessel::objstore::service::s3::waiter {

struct AcceptorRow {
  request::WaiterState state;
  request::WaiterMatchMode matcher;
  const char* argument;  // path modes only; "" otherwise
  const char* expected;  // the expected value as JSON text
};

struct WaiterRow {
  const char* name;
  int max_attempts;
  int64_t delay_ms;  // the same pause before every further attempt
  const AcceptorRow* acceptors;
  size_t acceptor_count;
};

// The operation's unsent request for one attempt's copy of the input (null: none given).
using MakeRequest = std::function<std::unique_ptr<request::Request>(std::shared_ptr<void> input)>;

// The waiter record of a row, before options.
request::Waiter NewWaiter(const WaiterRow& row);
// Every attempt: a fresh copy of the input, the operation's request, the context bound, the
// waiter's request options applied in order. The options change the record first.
sorvaneerr::ErrorRef Wait(const WaiterRow& row, core::Context& ctx, const request::Record& input,
                          const MakeRequest& make, const std::vector<request::WaiterOption>& opts);

}  // namespace tessel::objstore::service::s3::waiter
