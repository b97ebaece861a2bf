#pragma once
// Small services shared by the REST and XML layers and the S3 client: the endpoint host check,
// the host prefix, idempotency tokens, base64 and the handler that drops an answer's body.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::protocol {

// None when the host (with an optional ":port") is well formed, else one parameter-error
// collection under the operation's name holding every failure found.
sorvaneerr::ErrorRef ValidateEndpointHost(std::string_view operation, std::string_view host);
bool ValidPortNumber(std::string_view port);
bool ValidHostLabel(std::string_view label);

// Puts the expanded prefix ("{label}" placeholders) in front of the request's host.
struct HostPrefixBuilder {
  std::string Prefix;
  std::function<std::map<std::string, std::string>()> LabelsFn;
  void Build(request::Request& r) const;
};

// A random version 4 UUID in upper-case hex.
std::string GetIdempotencyToken();
// True when the member is an unset or empty text and the member asks for a token.
bool CanSetIdempotencyToken(const std::optional<std::string>* value, std::string_view idempotency_tag);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Strict: padding required, no white space. The error names the first bad input byte.
sorvaneerr::ErrorRef Base64Decode(std::string_view text, std::string& out);

// Reads the answer's body to its end and closes it.
void UnmarshalDiscardBody(request::Request& r);
const request::NamedHandler& UnmarshalDiscardBodyHandler();

}  // namespace tessel::objstore::protocol
