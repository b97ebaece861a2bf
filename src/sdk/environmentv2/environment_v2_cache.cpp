/*
 * Answers hardware specification lookups through a response cache and falls back to the wrapped
 * client for the fetch. The variant without a context calls the one with it, which sends complete
 * options through the cached service together with a key builder and a fetch function. The key
 * combines the user from the token with the scope and id from the options.
 */
#include "sdk/environmentv2/environment_v2_cache.h"

#include <fmt/format.h>

namespace tessel::sdk::environmentv2 {

namespace {

// Escaping '%' as well keeps the mapping reversible: "a:b" becomes "a%3Ab", while a literal
// "a%3Ab" becomes "a%253Ab".
std::string KeyPart(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '%')
      out += "%25";
    else if (c == ':')
      out += "%3A";
    else
      out += c;
  }
  return out;
}

}  // namespace

// User u1, space s1 and id h1 give "U:u1-S:s1-HS:h1". Escaped values contain no bare ':', so a
// value cannot imitate a part's label.
std::string hardwareSpecificationCacheKey(const HardwareSpecificationsGetOptions& options,
                                          const common::TokenData& token) {
  std::string key = "U:" + KeyPart(token.GetUserID());
  if (options.SpaceID) key += "-S:" + KeyPart(*options.SpaceID);
  if (options.ProjectID) key += "-P:" + KeyPart(*options.ProjectID);
  key += "-HS:" + KeyPart(options.HardwareSpecificationGuid.value_or(""));
  return key;
}

// The client is copied into the bases, not moved, because the last initializer still reads it. A
// null client yields a null service.
EnvironmentV2WithCache::EnvironmentV2WithCache(std::shared_ptr<EnvironmentV2> client,
                                               std::shared_ptr<common::ResponseCache> cache)
    : ClientForwarder(client),
      common::WrappedClient<EnvironmentV2>(client),
      cache(cache),
      specifications_(client ? client->Service : nullptr, cache) {}

runtime::Response<HardwareSpecification> EnvironmentV2WithCache::HardwareSpecificationsGet(
    const HardwareSpecificationsGetOptions* options) {
  return HardwareSpecificationsGetWithContext(core::Context::Background(), options);
}

runtime::Response<HardwareSpecification> EnvironmentV2WithCache::HardwareSpecificationsGetWithContext(
    std::shared_ptr<core::Context> ctx, const HardwareSpecificationsGetOptions* options) {
  // Incomplete options go to the client, which rejects them with its own message.
  if (options == nullptr || !options->HardwareSpecificationGuid)
    return Wrapped->HardwareSpecificationsGetWithContext(std::move(ctx), options);
  // Calls the wrapped client directly; calling this class's own method would lead back into the
  // cached lookup.
  auto fetch = [this](const std::shared_ptr<core::Context>& c, const HardwareSpecificationsGetOptions& o) {
    auto r = Wrapped->HardwareSpecificationsGetWithContext(c, &o);
    return common::OperationResult<HardwareSpecification>{std::move(r.result), std::move(r.response),
                                                          std::move(r.error)};
  };
  // Only the cached path replaces a null context; the early return above forwards the caller's
  // context as it came.
  if (!ctx) ctx = core::Context::Background();
  auto r = specifications_.GetResponse(ctx, *options, &hardwareSpecificationCacheKey, fetch);
  return {std::move(r.result), std::move(r.response), std::move(r.error)};
}

Result<std::shared_ptr<common::TokenData>> EnvironmentV2WithCache::GetTokenData(
    const std::shared_ptr<core::Context>& ctx) const {
  // Without a client or its service there is no authenticator to ask, so the answer is the
  // no-token error.
  if (!Wrapped || !Wrapped->Service) return std::unexpected(common::NoBearerTokenInContextError);
  return common::GetTokenData(ctx ? ctx : core::Context::Background(), *Wrapped->Service);
}

std::shared_ptr<EnvironmentV2WithCache> NewEnvironmentV2WithCache(std::shared_ptr<EnvironmentV2> client,
                                                                  std::shared_ptr<common::ResponseCache> cache) {
  return std::make_shared<EnvironmentV2WithCache>(std::move(client), std::move(cache));
}

}  // namespace tessel::sdk::environmentv2
