#pragma once
// The client base of every REST client: options, default headers, HTTP client and user agent,
// and the request cycle that turns one exchange into a DetailedResponse and an error.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/http.h"
#include "core/io.h"
#include "core/retry.h"
#include "core/service_properties.h"
#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::lib::model {
struct RecordInfo;
}

namespace tessel::core {

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Adds the credentials to the outgoing request.
  virtual Status Authenticate(HttpRequest& request) = 0;
  virtual std::string AuthenticationType() const = 0;
  virtual Status Validate() const = 0;
};

struct ServiceOptions {
  std::string URL;
  std::shared_ptr<core::Authenticator> Authenticator;
  bool EnableGzipCompression = false;
};

enum class ResultKind { None, Json, Text, Bytes, Stream, Model };

// The decoded answer.
struct ResponseResult {
  ResultKind kind = ResultKind::None;
  json::Value json;                 // Json; for Model the value the model was decoded from
  std::string data;                 // Text and Bytes; for Model read straight into records, the text
  std::shared_ptr<Reader> stream;   // Stream: the open body, closed by the caller
  std::any model;                   // Model
  bool has_value() const { return kind != ResultKind::None; }
};

// Asked here first, in a plain context: clang with libstdc++ 12 finds this trait recursive
// (std::any's converting constructor) when a lambda given to a Decoder asks it first.
inline constexpr bool kAnyResultMovesNothrow = std::is_nothrow_move_constructible_v<tessel::Result<std::any>>;

// What the caller wants the answer decoded into.
class DetailedResponse;

struct ResultTarget {
  using Decoder = std::function<tessel::Result<std::any>(const json::Value&)>;
  ResultKind kind = ResultKind::None;
  std::string type_name;  // named in the "unexpected content" error
  Decoder decode;         // Model only
  // Json only: records to decode the answer into as it is read (a Model result holding
  // wrap(record), the text kept in data instead of a tree); without success the usual Json.
  const lib::model::RecordInfo* records = nullptr;
  std::any (*wrap)(std::shared_ptr<void> record) = nullptr;
  // Json only: takes a successful JSON answer's text (status and headers set) in place of a
  // tree, the result then left empty; false leaves it to the usual reading, which words any fault.
  std::function<bool(const DetailedResponse& response, std::string_view text)> read;

  static ResultTarget None() { return {}; }
  static ResultTarget Json() { return {ResultKind::Json, "json.Value", nullptr}; }
  static ResultTarget Text() { return {ResultKind::Text, "*string", nullptr}; }
  static ResultTarget Bytes() { return {ResultKind::Bytes, "*[]byte", nullptr}; }
  static ResultTarget Stream() { return {ResultKind::Stream, "io.ReadCloser", nullptr}; }
  static ResultTarget Model(std::string type_name, Decoder decode) {
    return {ResultKind::Model, std::move(type_name), std::move(decode)};
  }
};

// The limits on what is read of an answer, one table for every reader of answers (generated
// operations, the host REST client, the job tool's raw layer). An error answer's body is kept up
// to `error_body` (kErrorBodyReadLimit, what a failure report prints); of the rest at most
// `error_drain` more is read and dropped, so the connection can serve again, and counted. A
// success answer read whole fails past `answer`, naming it (AnswerTooLarge). Settings, so tests
// can make them small.
inline constexpr size_t kErrorBodyReadLimit = 64 * 1024;
struct AnswerLimits {
  int64_t answer = int64_t{4} << 30;
  size_t error_body = kErrorBodyReadLimit;
  size_t error_drain = size_t{1} << 20;
};
AnswerLimits GetAnswerLimits();
void SetAnswerLimits(AnswerLimits limits);

// The head of an error answer's body, the one reader of it. A failed read keeps what came
// before it. left_out: the bytes not kept, from the announced length when there is one, else
// those read and dropped (a body longer than the drain is not read to its end).
struct ErrorBodyHead {
  std::string text;
  int64_t left_out = 0;
  std::optional<tessel::Error> error;
};
ErrorBodyHead ReadErrorBody(Reader& body, std::optional<int64_t> content_length);
// An error answer's body as a failure text quotes it: the head ReadErrorBody keeps, shown as the
// trace shows a body (RedactBody); the body is closed.
std::string ShownErrorBody(Reader& body, std::optional<int64_t> content_length);
// The failure of an answer of more than `limit` bytes.
tessel::Error AnswerTooLarge(int64_t limit);
bool IsAnswerTooLarge(const tessel::Error& error);
// A successful answer's body read whole, failing with AnswerTooLarge past `limit` (announced or
// read).
tessel::Result<std::string> ReadBoundedAnswer(Reader& body, std::optional<int64_t> content_length,
                                              int64_t limit = GetAnswerLimits().answer);

class DetailedResponse {
 public:
  int64_t StatusCode = 0;
  core::Headers Headers;
  ResponseResult Result;
  std::optional<std::string> RawResult;
  // Bytes of an error body after the kErrorBodyReadLimit kept in RawResult, dropped unread.
  int64_t RawResultLeftOut = 0;

  int64_t GetStatusCode() const { return StatusCode; }
  const core::Headers& GetHeaders() const { return Headers; }
  const ResponseResult& GetResult() const { return Result; }
  const std::optional<std::string>& GetRawResult() const { return RawResult; }
  // The result when it is a generic JSON object, else null.
  const json::Object* GetResultAsMap() const;
  // RawResult as a report may print it: its first `limit` bytes, secrets masked as a report
  // masks them (RedactHead). An error answer's JSON Result is masked when it is read.
  std::optional<std::string> ShownRawResult(size_t limit = SIZE_MAX) const;
  std::string String() const;
};

// The answer of a token request that failed, with the failure.
struct AuthenticationError : ErrorDetail {
  std::shared_ptr<DetailedResponse> Response;
  tessel::Error Err;
};
tessel::Error NewAuthenticationError(std::shared_ptr<DetailedResponse> response, tessel::Error err);

// The answer of a body's "errors" member.
struct ErrorItem {
  std::string Message;
};

struct RequestResult {
  std::shared_ptr<DetailedResponse> response;
  std::optional<tessel::Error> error;
  bool ok() const { return !error.has_value(); }
};

class BaseService {
 public:
  std::shared_ptr<ServiceOptions> Options;
  core::Headers DefaultHeaders;
  std::shared_ptr<HttpClient> Client;
  std::string UserAgent;

  std::shared_ptr<BaseService> Clone() const;
  Status SetServiceURL(std::string_view url);
  Status SetURL(std::string_view url) { return SetServiceURL(url); }
  std::string GetServiceURL() const;
  void SetDefaultHeaders(core::Headers headers);
  void SetHTTPClient(std::shared_ptr<HttpClient> client);
  std::shared_ptr<HttpClient> GetHTTPClient() const;
  void DisableSSLVerification();
  bool IsSSLDisabled() const;
  void SetEnableGzipCompression(bool enable);
  bool GetEnableGzipCompression() const;
  void SetUserAgent(std::string ua);

  RequestResult Request(HttpRequest request, const ResultTarget& target = ResultTarget::None()) const;

  // Applies the service's external properties: URL, certificate verification, compression, retries.
  Status ConfigureService(std::string_view service_name);
  Status ConfigureService(const ServiceProperties& properties);
  void EnableRetries(int max_retries, Duration max_retry_interval);
  void DisableRetries();
  // The retrying client while retries are on, else null.
  RetryableClient* RetryingClient() const { return isRetryableClient(Client.get()); }
};

tessel::Result<std::shared_ptr<BaseService>> NewBaseService(std::shared_ptr<ServiceOptions> options);

// "velorin-sdk-core-5.12.2 (arch=...; os=...; runtime.version=...)"
std::string DefaultUserAgent();
inline constexpr std::string_view kSdkProductName = "velorin-sdk-core";
inline constexpr std::string_view kSdkVersion = "5.12.2";

inline constexpr std::string_view kSslCertificateErrorMessage =
    "The connection failed because the SSL certificate is not valid. To use a self-signed certificate, disable "
    "verification of the server's SSL certificate by invoking the DisableSSLVerification() function on your service "
    "instance and/or use the DisableSSLVerification option of the authenticator.";

// The failure of reading an answer body, for every reader of one.
tessel::Error ResponseBodyReadError(const tessel::Error& cause);

}  // namespace tessel::core
