#pragma once
// Reading the claims of a JWT without checking its signature.
#include <string>
#include <string_view>

#include "core/auth_tokens.h"
#include "lib/base/error.h"
#include "lib/jwt/jwt.h"

namespace tessel::core {

// The expiry and issue time of a token; the header and signature are neither read nor verified.
Result<coreJWTClaims> parseJWT(std::string_view token);

// URL-safe base64 (RFC 4648, section 5); missing "=" fill is added up to a multiple of 4.
using lib::jwt::decodeSegment;

}  // namespace tessel::core
