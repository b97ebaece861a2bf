#pragma once
// Signing with an identity-service token: "Authorization" of token type and access token, and
// the storage instance header when the request has none.
#include <memory>

#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::request {
class Request;
}

namespace tessel::objstore::signer::veloriniam {

inline constexpr const char* kServiceInstanceHeader = "velorin-service-instance-id";

// The named step "veloriniam.SignRequestHandler".
const request::NamedHandler& SignRequestHandler();
void Sign(request::Request& r);

// Code "veloriniam.SignRequestHandler"; made once.
const std::shared_ptr<const sorvaneerr::Error>& ErrTokenTypeNotSet();
const std::shared_ptr<const sorvaneerr::Error>& ErrAccessTokenNotSet();

}  // namespace tessel::objstore::signer::veloriniam
