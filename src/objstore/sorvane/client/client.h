#pragma once
// The base of every object-storage service client: its settings, description, handler lists
// and retryer, the default retryer with its back-off, and the debug steps around sending.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "objstore/sorvane/client/metadata.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::client {

inline constexpr int kDefaultRetryerMaxNumRetries = 3;
inline constexpr std::chrono::nanoseconds kDefaultRetryerMinRetryDelay = std::chrono::milliseconds(30);
inline constexpr std::chrono::nanoseconds kDefaultRetryerMinThrottleDelay = std::chrono::milliseconds(500);
inline constexpr std::chrono::nanoseconds kDefaultRetryerMaxRetryDelay = std::chrono::seconds(300);
inline constexpr std::chrono::nanoseconds kDefaultRetryerMaxThrottleDelay = std::chrono::seconds(300);
// The longest wait a Retry-After header can add, as in the core's retries.
inline constexpr std::chrono::seconds kMaxRetryAfter{30};

// A zero delay takes its default.
class DefaultRetryer : public request::Retryer {
 public:
  int NumMaxRetries = 0;
  std::chrono::nanoseconds MinRetryDelay{0};
  std::chrono::nanoseconds MinThrottleDelay{0};
  std::chrono::nanoseconds MaxRetryDelay{0};
  std::chrono::nanoseconds MaxThrottleDelay{0};

  int MaxRetries() const override { return NumMaxRetries; }
  std::chrono::nanoseconds RetryRules(request::Request& r) override;
  bool ShouldRetry(request::Request& r) override;
};

// What a settings source hands to a service constructor.
struct Config {
  std::shared_ptr<sorvane::Config> Config;
  request::Handlers Handlers;
  std::string PartitionID;
  std::string Endpoint;
  std::string SigningRegion;
  std::string SigningName;
  std::string ResolvedRegion;
  bool SigningNameDerived = false;
};

class ConfigProvider {
 public:
  virtual ~ConfigProvider() = default;
  virtual client::Config ClientConfig(std::string_view service, std::initializer_list<const sorvane::Config*> cfgs) = 0;
};

class Client {
 public:
  std::shared_ptr<request::Retryer> Retryer;
  client::ClientInfo ClientInfo;
  sorvane::Config Config;
  request::Handlers Handlers;

  int MaxRetries() const { return Retryer->MaxRetries(); }
  std::chrono::nanoseconds RetryRules(request::Request& r) const { return Retryer->RetryRules(r); }
  bool ShouldRetry(request::Request& r) const { return Retryer->ShouldRetry(r); }

  std::unique_ptr<request::Request> NewRequest(std::shared_ptr<request::Operation> op, request::Record params,
                                               request::Record data) const;
  // The request log first and the response log last in the Send list.
  void AddDebugHandlers();
};

using Option = std::function<void(Client&)>;

// Never fails; a Retryer setting that is no request retryer falls back to the default one.
std::shared_ptr<Client> New(sorvane::Config cfg, client::ClientInfo info, const request::Handlers& handlers,
                            const std::vector<Option>& options = {});

inline constexpr std::string_view kLogRequestName = "sorvanesdk.client.LogRequest";
inline constexpr std::string_view kLogResponseName = "sorvanesdk.client.LogResponse";
inline constexpr std::string_view kLogResponseBodyName = "sorvanedk.client.LogResponse.ResponseBody";
const request::NamedHandler& LogHTTPRequestHandler();
const request::NamedHandler& LogHTTPResponseHandler();

}  // namespace tessel::objstore::client
