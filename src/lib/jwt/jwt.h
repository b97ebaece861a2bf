#pragma once
// The segments of a JSON Web Token, read without checking its signature: the one reader of
// the authenticators, the token records and the user's claims.
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::lib::jwt {

enum class Segment { kHeader = 0, kClaims = 1 };

// Segment `which` of a token made of exactly three "."-separated segments, decoded. Failures:
// "token contains an invalid number of segments", "error decoding token header: %s",
// "error decoding claims segment: %s" (with the decoder's text).
Result<std::string> ReadSegment(std::string_view token, Segment which);

// URL-safe base64 (RFC 4648, section 5); missing "=" fill is added up to a multiple of 4.
Result<std::string> decodeSegment(std::string_view segment);

}  // namespace tessel::lib::jwt
