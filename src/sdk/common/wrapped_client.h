#pragma once
// The plumbing of a client wrapper (the cached clients): every service method goes to the
// wrapped client; a clone is the wrapped client's clone alone, without the wrapper.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base_service.h"
#include "lib/base/error.h"

namespace tessel::sdk::common {

template <class C>
class WrappedClient {
 public:
  explicit WrappedClient(std::shared_ptr<C> wrapped) : Wrapped(std::move(wrapped)) {}

  Result<std::string> GetServiceURLForRegion(std::string_view region) const {
    return Wrapped->GetServiceURLForRegion(region);
  }
  std::shared_ptr<C> Clone() const { return Wrapped ? Wrapped->Clone() : nullptr; }
  Status SetServiceURL(std::string_view url) { return Wrapped->SetServiceURL(url); }
  std::string GetServiceURL() const { return Wrapped->GetServiceURL(); }
  void SetDefaultHeaders(core::Headers headers) { Wrapped->SetDefaultHeaders(std::move(headers)); }
  void SetEnableGzipCompression(bool enable) { Wrapped->SetEnableGzipCompression(enable); }
  bool GetEnableGzipCompression() const { return Wrapped->GetEnableGzipCompression(); }
  void EnableRetries(int max_retries, core::Duration max_retry_interval) {
    Wrapped->EnableRetries(max_retries, max_retry_interval);
  }
  void DisableRetries() { Wrapped->DisableRetries(); }

  std::shared_ptr<C> Wrapped;
};

}  // namespace tessel::sdk::common
