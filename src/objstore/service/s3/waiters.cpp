/*
 * Builds a waiter from its row of data and polls with it. Wait takes the record from NewWaiter,
 * lets the options change it, then installs a request factory that the polling loop calls for its
 * attempts. Acceptors keep the order of the row.
 */
#include "objstore/service/s3/waiters.h"

#include <cstdlib>

#include "lib/json/json.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore::service::s3::waiter {

request::Waiter NewWaiter(const WaiterRow& row) {
  request::Waiter w;
  w.Name = row.name;
  w.MaxAttempts = row.max_attempts;
  w.Delay = request::ConstantWaiterDelay(std::chrono::milliseconds(row.delay_ms));
  for (size_t i = 0; i < row.acceptor_count; ++i) {
    const AcceptorRow& a = row.acceptors[i];
    // The text is JSON, so 200 becomes a number and "200" in quotes a string, which keeps the two
    // apart for the matcher.
    auto expected = json::Parse(a.expected);
    // The generator writes these texts; one that does not parse is a fault of the generator.
    if (!expected) std::abort();
    w.Acceptors.push_back({a.state, a.matcher, a.argument, std::move(*expected)});
  }
  return w;
}

sorvaneerr::ErrorRef Wait(const WaiterRow& row, core::Context& ctx, const request::Record& input,
                          const MakeRequest& make, const std::vector<request::WaiterOption>& opts) {
  request::Waiter w = NewWaiter(row);
  // Options go first, so that the logger test below sees one they may have set.
  w.ApplyOptions(opts);
  // The client's logger, which the first request carries, unless an option gave one.
  const bool adopt_logger = w.Logger == nullptr;
  request::Waiter* self = &w;
  w.NewRequest = [&, self, adopt_logger](const std::vector<request::Option>& ropts)
      -> std::pair<std::unique_ptr<request::Request>, sorvaneerr::ErrorRef> {
    // Stays null when the caller gave no input; make must accept that.
    std::shared_ptr<void> copy;
    if (input.Get() != nullptr && input.Info() != nullptr) {
      copy = input.Info()->make();
      sorvaneutil::detail::CopyRecord(*input.Info(), copy.get(), input.Get());
    }
    auto r = make(std::move(copy));
    // Once a logger is taken over, later attempts leave it alone.
    if (adopt_logger && self->Logger == nullptr) self->Logger = r->Config.Logger;
    r->SetContext(ctx);
    r->ApplyOptions(ropts);
    return {std::move(r), nullptr};
  };
  // The factory refers to locals of this function, so the polling must finish before it returns.
  return w.WaitWithContext(ctx);
}

}  // namespace tessel::objstore::service::s3::waiter
