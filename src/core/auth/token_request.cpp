#include "core/auth/token_request.h"

#include <fmt/format.h>

#include <optional>

#include "core/auth/auth_settings.h"
#include "core/logger.h"
#include "core/utils.h"
#include "lib/json/json.h"

namespace tessel::core {
namespace {

// Token answers are small; a larger one is refused rather than held.
constexpr size_t kMaxAnswer = 16u << 20;

}  // namespace

std::shared_ptr<HttpClient> NewTokenClient(bool disable_ssl_verification) {
  auto client = DefaultHTTPClient();
  client->timeout = GetAuthSettings()->token_timeout;
  if (disable_ssl_verification) {
    TransportSettings s;
    s.verify_peer = false;
    s.proxy_from_environment = false;
    client->transport = std::make_shared<CurlTransport>(s);
  }
  return client;
}

Result<TokenAnswer> SendTokenRequest(HttpClient& client, HttpRequest& request, std::string_view operation) {
  auto logger = GetLogger();
  const bool debug = !operation.empty() && logger && logger->IsLogLevelEnabled(LevelDebug);
  if (debug) {
    std::optional<std::string> body;
    bool ok = true;
    if (request.body) {
      auto data = ReadAll(*request.body);
      if (!data) {
        ok = false;
        logger->Debug(fmt::format("error while attempting to log outbound request: {}", data.error().message()));
      } else {
        request.body->Close();
        body = std::move(*data);
        if (request.content_length) request.content_length = static_cast<int64_t>(body->size());
        request.body = MakeStringReader(*body);
      }
    }
    if (ok)
      logger->Debug(fmt::format("Request:\n{}\n", DumpRequest(request, body ? &*body : nullptr)));
    logger->Debug(RedactSecrets(fmt::format("Invoking {} operation: {}", operation, request.url.String())));
  }
  const std::string url = request.url.String();
  auto sent = client.Do(request);
  if (!sent) return Fail(sent.error());
  HttpResponse& resp = *sent;

  TokenAnswer answer;
  answer.status = resp.status;
  answer.headers = resp.header;
  answer.url = url;
  if (resp.body && !answer.ok()) {
    // A refusal's body is read as every error body is: its head, the rest counted.
    auto head = ReadErrorBody(*resp.body, resp.content_length);
    resp.body->Close();
    if (head.error) return Fail(*head.error);
    answer.body = std::move(head.text);
  } else if (resp.body) {
    auto data = ReadAll(*resp.body, kMaxAnswer);
    resp.body->Close();
    if (!data) return Fail(data.error());
    answer.body = std::move(*data);
  }
  if (debug) {
    logger->Debug(fmt::format("Returned from {} operation, received status code {}", operation, resp.status));
    resp.body = MakeStringReader(answer.body);
    logger->Debug(fmt::format("Response:\n{}\n", DumpResponse(resp, &answer.body)));
  }
  return answer;
}

Error AnswerError(const TokenAnswer& answer, std::string text) {
  auto response = std::make_shared<DetailedResponse>();
  response->StatusCode = answer.status;
  response->Headers = answer.headers;
  response->RawResult = answer.body;
  // The text quotes the service's answer (a refusal may repeat the request's key): it is
  // shown as a trace shows it.
  return NewAuthenticationError(std::move(response), Error(RedactSecrets(text)));
}

Error EmptyResponseError(const Error& cause) {
  return NewAuthenticationError(std::make_shared<DetailedResponse>(), cause);
}

Status DecodeRecordBody(std::string_view body, const lib::model::RecordInfo& info, void* record) {
  auto v = json::Parse(body);
  if (!v) return Fail(v.error());
  if (!v->is_object()) return Fail(fmt::format("cannot decode {} into a value of type {}", v->TypeName(), info.name));
  return lib::model::DecodeFields(info, &*v, record);
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + Base64Encode(std::string(user) + ":" + std::string(password));
}

}  // namespace tessel::core
