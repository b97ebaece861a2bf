#pragma once
// The S3 client: a base object-storage client with the REST-XML protocol, the signer router and
// the S3 request customisations installed. Every operation makes its request with newRequest,
// which copies the client's handler lists, so one client serves several tasks at once.
#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/service/s3/s3.h"

namespace tessel::objstore::service::s3 {

inline constexpr std::string_view kServiceName = "s3";
inline constexpr std::string_view kServiceID = "S3";
inline constexpr std::string_view kAPIVersion = "2006-03-01";

class S3 : public S3Waiters {
 public:
  client::Client Client;

  // A request of this client: its own copies of the settings and lists, then the request hook.
  std::unique_ptr<request::Request> newRequest(std::shared_ptr<request::Operation> op, request::Record input,
                                               request::Record output) const override;
};

// The settings of service "s3" from the provider, the given ones merged in order.
std::shared_ptr<S3> New(client::ConfigProvider& p, std::initializer_list<const sorvane::Config*> cfgs = {});
template <class... Cfg>
  requires(sizeof...(Cfg) > 0 && (std::same_as<Cfg, sorvane::Config> && ...))
std::shared_ptr<S3> New(client::ConfigProvider& p, const Cfg&... cfgs) {
  return New(p, {&cfgs...});
}

std::shared_ptr<S3> newClient(sorvane::Config cfg, const request::Handlers& handlers, std::string partitionID,
                              std::string endpoint, std::string signingRegion, std::string signingName,
                              std::string resolvedRegion);

// Run on every new client and every new request; set once at start, before any client exists.
using ClientHook = std::function<void(client::Client&)>;
using RequestHook = std::function<void(request::Request&)>;
extern ClientHook initClient;
extern RequestHook initRequest;

void defaultInitClientFn(client::Client& c);
void defaultInitRequestFn(request::Request& r);

}  // namespace tessel::objstore::service::s3
