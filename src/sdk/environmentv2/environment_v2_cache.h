#pragma once
// The environments client with a per-user response cache in front of the reading of one
// hardware specification. Every other operation goes to the wrapped client unchanged.
#include <memory>
#include <string>
#include <string_view>

#include "sdk/common/response_cache.h"
#include "sdk/common/wrapped_client.h"
#include "sdk/environmentv2/environmentv2.h"

namespace tessel::sdk::environmentv2 {

class EnvironmentV2WithCache : public ClientForwarder, public common::WrappedClient<EnvironmentV2> {
 public:
  EnvironmentV2WithCache(std::shared_ptr<EnvironmentV2> client, std::shared_ptr<common::ResponseCache> cache);

  runtime::Response<HardwareSpecification> HardwareSpecificationsGet(
      const HardwareSpecificationsGetOptions* options) override;
  runtime::Response<HardwareSpecification> HardwareSpecificationsGetWithContext(
      std::shared_ptr<core::Context> ctx, const HardwareSpecificationsGetOptions* options) override;

  // The token data of the wrapped client's authenticator.
  Result<std::shared_ptr<common::TokenData>> GetTokenData(const std::shared_ptr<core::Context>& ctx) const;

  // The cache shared with the facade (null: no caching); the wrapped client is `Wrapped`.
  std::shared_ptr<common::ResponseCache> cache;

 private:
  common::ServiceWithCache<HardwareSpecificationsGetOptions, HardwareSpecification> specifications_;
};

std::shared_ptr<EnvironmentV2WithCache> NewEnvironmentV2WithCache(std::shared_ptr<EnvironmentV2> client,
                                                                  std::shared_ptr<common::ResponseCache> cache);

// The key of one lookup: the user, the scope the options name (each scope option only when set)
// and the hardware-specification id, "U:<user>[-S:<space>][-P:<project>]-HS:<id>". One user's answer in
// one scope must not answer another scope: a project's hardware specification is not a space's.
// A ':' or '%' inside a value is written %3A or %25, so no two lookups share a key.
std::string hardwareSpecificationCacheKey(const HardwareSpecificationsGetOptions& options,
                                          const common::TokenData& token);

// The text of a stored 404 (the lookup answers with a NotFoundError of the same text).
inline const tessel::Error HardwareSpecificationNotFoundError{"HardwareSpecification not found"};

}  // namespace tessel::sdk::environmentv2
