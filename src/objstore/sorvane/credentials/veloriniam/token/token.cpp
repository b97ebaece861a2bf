#include "objstore/sorvane/credentials/veloriniam/token/token.h"

#include "lib/json/json.h"

namespace tessel::objstore::credentials::veloriniam::token {

std::string Error::ErrorText() const {
  return json::ToCompact(lib::model::EncodeRecord(sorvane::credentials::records::Error::Info(), &record_));
}

credentials::Token ToValue(const Token& t) {
  return credentials::Token{.AccessToken = t.AccessToken.value_or(""),
                            .RefreshToken = t.RefreshToken.value_or(""),
                            .TokenType = t.TokenType.value_or(""),
                            .ExpiresIn = t.ExpiresIn.value_or(0),
                            .Expiration = t.Expiration.value_or(0)};
}

}  // namespace tessel::objstore::credentials::veloriniam::token
