#pragma once
// The layered settings of the object-storage client. Every field is declared once, in
// TESSEL_SORVANE_CONFIG_FIELDS; members, setters, merging and copying are made from that list.
// An unset field (an empty optional, a null object, zero for the two enumerations) takes no part
// in merging, so "unset" stays apart from false and zero.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "objstore/sorvane/logger.h"

namespace tessel::core {
class HttpClient;
}
namespace tessel::objstore::credentials {
class Credentials;
}
namespace tessel::objstore::endpoints {
class Resolver;
// Options of endpoint resolution carried by the settings; 0 is unset.
enum class DualStackEndpointState : int { kUnset = 0, kEnabled = 1, kDisabled = 2 };
enum class S3UsEast1RegionalEndpoint : int { kUnset = 0, kLegacy = 1, kRegional = 2 };
}  // namespace tessel::objstore::endpoints

namespace tessel::objstore::sorvane {

// Any value put in the `Retryer` field; the client uses it when it is a request retryer.
class RequestRetryer {
 public:
  virtual ~RequestRetryer() = default;
};

using SleepFunc = std::function<void(std::chrono::nanoseconds)>;
using CredentialsRef = std::shared_ptr<credentials::Credentials>;
using ResolverRef = std::shared_ptr<endpoints::Resolver>;
using HTTPClientRef = std::shared_ptr<core::HttpClient>;
using LoggerRef = std::shared_ptr<::tessel::objstore::sorvane::Logger>;
using RetryerRef = std::shared_ptr<RequestRetryer>;
using OptLogLevel = std::optional<LogLevelType>;

// F(field, type, setter): a field with a setter; N(field, type): one set directly.
#define TESSEL_SORVANE_CONFIG_FIELDS(F, N)                                                          \
  F(CredentialsChainVerboseErrors, std::optional<bool>, WithCredentialsChainVerboseErrors)          \
  F(Credentials, CredentialsRef, WithCredentials)                                                   \
  F(Endpoint, std::optional<std::string>, WithEndpoint)                                             \
  F(EndpointResolver, ResolverRef, WithEndpointResolver)                                            \
  N(EnforceShouldRetryCheck, std::optional<bool>)                                                   \
  F(Region, std::optional<std::string>, WithRegion)                                                 \
  F(DisableSSL, std::optional<bool>, WithDisableSSL)                                                \
  F(HTTPClient, HTTPClientRef, WithHTTPClient)                                                      \
  F(LogLevel, OptLogLevel, WithLogLevel)                                                            \
  F(Logger, LoggerRef, WithLogger)                                                                  \
  F(MaxRetries, std::optional<int>, WithMaxRetries)                                                 \
  N(Retryer, RetryerRef)                                                                            \
  F(DisableParamValidation, std::optional<bool>, WithDisableParamValidation)                        \
  F(DisableComputeChecksums, std::optional<bool>, WithDisableComputeChecksums)                      \
  F(S3ForcePathStyle, std::optional<bool>, WithS3ForcePathStyle)                                    \
  F(S3Disable100Continue, std::optional<bool>, WithS3Disable100Continue)                            \
  F(S3UseAccelerate, std::optional<bool>, WithS3UseAccelerate)                                      \
  F(S3DisableContentMD5Validation, std::optional<bool>, WithS3DisableContentMD5Validation)          \
  F(S3UseARNRegion, std::optional<bool>, WithS3UseARNRegion)                                        \
  F(LowerCaseHeaderMaps, std::optional<bool>, WithLowerCaseHeaderMaps)                              \
  F(EC2MetadataDisableTimeoutOverride, std::optional<bool>, WithEC2MetadataDisableTimeoutOverride)  \
  F(UseDualStack, std::optional<bool>, WithUseDualStack)                                            \
  N(UseDualStackEndpoint, endpoints::DualStackEndpointState)                                        \
  F(SleepDelay, SleepFunc, WithSleepDelay)                                                          \
  F(DisableRestProtocolURICleaning, std::optional<bool>, WithDisableRestProtocolURICleaning)        \
  F(EnableEndpointDiscovery, std::optional<bool>, WithEndpointDiscovery)                            \
  F(DisableEndpointHostPrefix, std::optional<bool>, WithDisableEndpointHostPrefix)                  \
  F(S3UsEast1RegionalEndpoint, endpoints::S3UsEast1RegionalEndpoint, WithS3UsEast1RegionalEndpoint)

namespace config_detail {
template <class T>
struct SetterArg {
  using type = T;
};
template <class T>
struct SetterArg<std::optional<T>> {
  using type = T;
};
}  // namespace config_detail

class Config {
 public:
#define TESSEL_CFG_MEMBER(name, ty, ...) ty name{};
  TESSEL_SORVANE_CONFIG_FIELDS(TESSEL_CFG_MEMBER, TESSEL_CFG_MEMBER)
#undef TESSEL_CFG_MEMBER

#define TESSEL_CFG_SETTER(name, ty, setter)                       \
  Config& setter(typename config_detail::SetterArg<ty>::type v) { \
    name = std::move(v);                                            \
    return *this;                                                   \
  }
#define TESSEL_CFG_NO_SETTER(name, ty)
  TESSEL_SORVANE_CONFIG_FIELDS(TESSEL_CFG_SETTER, TESSEL_CFG_NO_SETTER)
#undef TESSEL_CFG_SETTER
#undef TESSEL_CFG_NO_SETTER

  // Merges each given config into this one, first to last; a null one is skipped. A set field
  // of a later config wins; referenced values are shared, not copied.
  Config& MergeIn(std::initializer_list<const Config*> configs);
  Config& MergeIn(const Config& other) { return MergeIn({&other}); }
  // A new config: this one merged in first, then the given ones in order.
  Config Copy(std::initializer_list<const Config*> configs = {}) const;
};

inline Config NewConfig() { return Config{}; }

// Counts of the declaration list, checked where the list is used.
inline constexpr int kConfigFieldCount = 0
#define TESSEL_CFG_COUNT(...) +1
    TESSEL_SORVANE_CONFIG_FIELDS(TESSEL_CFG_COUNT, TESSEL_CFG_COUNT);
inline constexpr int kConfigSetterCount = 0
#define TESSEL_CFG_NONE(...)
    TESSEL_SORVANE_CONFIG_FIELDS(TESSEL_CFG_COUNT, TESSEL_CFG_NONE);
#undef TESSEL_CFG_COUNT
#undef TESSEL_CFG_NONE
static_assert(kConfigFieldCount == 28 && kConfigSetterCount == 25);

// The value behind an optional field, or false, 0 and the empty text when it is unset.
inline bool BoolValue(const std::optional<bool>& v) { return v.value_or(false); }
inline int IntValue(const std::optional<int>& v) { return v.value_or(0); }
inline std::string StringValue(const std::optional<std::string>& v) { return v.value_or(std::string()); }

}  // namespace tessel::objstore::sorvane

namespace tessel::objstore::sorvane {
// The process-wide client over one standard transport that requests use when their settings
// name none.
const std::shared_ptr<core::HttpClient>& DefaultHTTPClient();
}  // namespace tessel::objstore::sorvane
