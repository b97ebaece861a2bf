#include "core/auth/authenticator_factory.h"

#include <fmt/format.h>
#include <strings.h>

#include <functional>

#include "core/auth/container_authenticator.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/platform_authenticator.h"
#include "core/auth/vpc_authenticator.h"
#include "core/authenticators.h"

namespace tessel::core {
namespace {

// The properties, and the name of the service they are of (empty: not known).
using Build = std::function<Result<std::shared_ptr<Authenticator>>(const PropertyMap&, std::string_view)>;

template <class T>
Result<std::shared_ptr<Authenticator>> Upcast(Result<std::shared_ptr<T>> r) {
  if (!r) return Fail(r.error());
  return std::shared_ptr<Authenticator>(std::move(*r));
}

struct Kind {
  const char* name;
  Build build;
};

// Compared without regard to case, in this order.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {kAuthTypeBasic, [](const PropertyMap& p, std::string_view) { return Upcast(NewBasicAuthenticatorFromMap(&p)); }},
      {kAuthTypeBearerToken,
       [](const PropertyMap& p, std::string_view) { return Upcast(NewBearerTokenAuthenticatorFromMap(&p)); }},
      {kAuthTypeIam, [](const PropertyMap& p, std::string_view) { return Upcast(NewIamAuthenticatorFromMap(&p)); }},
      {kAuthTypeContainer,
       [](const PropertyMap& p, std::string_view name) { return Upcast(NewContainerAuthenticatorFromMap(&p, name)); }},
      {kAuthTypeVpc,
       [](const PropertyMap& p, std::string_view) { return Upcast(NewVpcInstanceAuthenticatorFromMap(&p)); }},
      {kAuthTypeOriel, [](const PropertyMap& p, std::string_view) { return Upcast(NewOrielAuthenticatorFromMap(&p)); }},
      {kAuthTypeNoAuth,
       [](const PropertyMap&, std::string_view) -> Result<std::shared_ptr<Authenticator>> { return NewNoAuthAuthenticator(); }},
  };
  return kinds;
}

}  // namespace

Result<std::shared_ptr<Authenticator>> GetAuthenticatorFromEnvironment(std::string_view serviceName) {
  auto properties = GetServiceProperties(serviceName);
  if (!properties) return Fail(properties.error());
  if (!properties->has_value()) return std::shared_ptr<Authenticator>();
  return AuthenticatorFromProperties(**properties, serviceName);
}

Result<std::shared_ptr<Authenticator>> AuthenticatorFromProperties(const PropertyMap& props,
                                                                   std::string_view service_name) {
  if (props.empty()) return std::shared_ptr<Authenticator>();
  std::string type = PropertyValue(props, "AUTH_TYPE");
  if (type.empty()) type = PropertyValue(props, "AUTHTYPE");
  if (type.empty()) type = PropertyValue(props, "APIKEY").empty() ? kAuthTypeContainer : kAuthTypeIam;

  for (const auto& kind : Kinds())
    if (strcasecmp(type.c_str(), kind.name) == 0) return kind.build(props, service_name);
  return Fail(fmt::format("Unrecognized authentication type: {}", type));
}

}  // namespace tessel::core
