#pragma once
// The identity service's token and the error record of a refused token request.
#include <string>

#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/credentials/records/sorvanecredentials.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::credentials::veloriniam::token {

using Token = sorvane::credentials::records::Token;

// The body of a 400, 401 or 403 answer, standing as an error: its text is the record as JSON,
// "context", "errorCode", "errorMessage" in this order.
class Error : public sorvaneerr::ErrorValue {
 public:
  explicit Error(sorvane::credentials::records::Error record) : record_(std::move(record)) {}
  std::string ErrorText() const override;
  const sorvane::credentials::records::Error& record() const { return record_; }

 private:
  sorvane::credentials::records::Error record_;
};

// The token as a credential set carries it.
credentials::Token ToValue(const Token& t);

}  // namespace tessel::objstore::credentials::veloriniam::token
