#pragma once
// The one signing step of object-storage requests: it reads the provider type of the request's
// credentials and hands the request to the signer registered for that type.
#include <map>
#include <string>
#include <vector>

#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/signer/v4/v4.h"

namespace tessel::objstore::signer {

using SignerTable = std::map<std::string, request::NamedHandler, std::less<>>;

// Provider type to step: "" and "v4" sign with signature version 4, "oauth" with a token.
const SignerTable& DefaultSignerHandlerForProviderType();

// The step "signer.requestsignerrouter" over the default table.
const request::NamedHandler& SignRequestHandler();
// The same over a private copy whose signature version 4 steps use the given options.
request::NamedHandler CustomRequestSignerRouter(std::vector<v4::Option> opts);

}  // namespace tessel::objstore::signer
