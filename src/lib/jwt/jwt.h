#pragma once
// The segments of a JSON Web Token, read without checking its signature: the one reader of
// the authenticators, the token records, the user's claims and the stored tokens' claims.
//
// Two readings of one token stay apart on purpose: the authenticators want exactly three
// segments and accept the "=" fill, while the claims of a stored token are read from any token
// of three segments or more (a "type token" form included) and refuse any fill, because a token
// with a padded middle must read as no claims there. Everything else is one rule: the alphabet,
// zero bits after the last byte, and the decoder's error text.
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tessel::lib::jwt {

enum class Segment { kHeader = 0, kClaims = 1 };

// How a segment's "=" fill is read.
enum class Fill {
  kAdded,    // added up to a multiple of 4 where missing, then required to be well placed
  kRefused,  // not part of the text: a "=" is an illegal character
};

// The "."-separated segments of a token, as many as it has.
std::vector<std::string_view> Segments(std::string_view token);

// Segment `which` of a token made of exactly three "."-separated segments, decoded. Failures:
// "token contains an invalid number of segments", "error decoding token header: %s",
// "error decoding claims segment: %s" (with the decoder's text).
Result<std::string> ReadSegment(std::string_view token, Segment which);

// URL-safe base64 (RFC 4648, section 5); the bits after the last whole byte must be zero, so a
// text has one decoding. Failures: "illegal base64 data at input byte %d", the first position
// that cannot stand where it does (where a missing digit would be, for a text one digit short).
Result<std::string> decodeSegment(std::string_view segment, Fill fill = Fill::kAdded);

}  // namespace tessel::lib::jwt
