#include "core/auth/jwt.h"

#include <fmt/format.h>

#include "core/auth/token_request.h"

namespace tessel::core {

Result<coreJWTClaims> parseJWT(std::string_view token) {
  auto claims_text = lib::jwt::ReadSegment(token, lib::jwt::Segment::kClaims);
  if (!claims_text) return Fail(claims_text.error());
  coreJWTClaims claims;
  if (auto st = DecodeRecordBody(*claims_text, claims); !st)
    return Fail(fmt::format("error unmarshalling token: {}", st.error().message()));
  return claims;
}

}  // namespace tessel::core
