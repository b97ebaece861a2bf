#pragma once
// What the token requests of every kind share: the token client, sending with the debug dumps,
// the answer read whole and the errors that carry an answer. Where credentials may go is the
// one rule of core/authenticators.h.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base_service.h"
#include "core/authenticators.h"
#include "core/http.h"
#include "lib/base/error.h"
#include "lib/model/model.h"

namespace tessel::core {

// The default client with the token time-out; with verification off, a fresh transport with
// default settings (no proxy) that does not verify the server certificate.
std::shared_ptr<HttpClient> NewTokenClient(bool disable_ssl_verification);

// An answer of a token endpoint, read whole.
struct TokenAnswer {
  int status = 0;
  Headers headers;
  std::string body;
  std::string url;  // the full request URL

  bool ok() const { return status >= 200 && status <= 299; }
};

// Sends one token request. With `operation` set ("IAM 'get token'") and the logger at debug
// level, logs the redacted request, "Invoking <operation> operation: <url>", "Returned from
// <operation> operation, received status code <n>" and the redacted answer.
Result<TokenAnswer> SendTokenRequest(HttpClient& client, HttpRequest& request, std::string_view operation);

// An AuthenticationError whose response holds the answer's status, headers and raw body.
Error AnswerError(const TokenAnswer& answer, std::string text);
// An AuthenticationError with an empty response around a failure that came before any answer.
Error EmptyResponseError(const Error& cause);


// Fills a declared record from a JSON body. A body that is no JSON object, or a member of the
// wrong type, stops the filling there and is reported; members read so far stay filled.
Status DecodeRecordBody(std::string_view body, const lib::model::RecordInfo& info, void* record);
template <class T>
Status DecodeRecordBody(std::string_view body, T& record) {
  return DecodeRecordBody(body, T::Info(), &record);
}

// "Basic " and the base64 of "id:secret".
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace tessel::core
