#pragma once
// The one runtime behind every generated REST operation: options checked, URL resolved,
// headers, query and body set from the options' field table, request sent, answer decoded.
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_service.h"
#include "core/context.h"
#include "core/unmarshal.h"
#include "lib/base/error.h"
#include "lib/model/model.h"

namespace tessel::lib::model {
struct LazyRecord;
}

namespace tessel::sdk::runtime {

// Where an option goes on the wire.
enum class In : uint8_t {
  Path,
  Query,
  Header,
  Body,    // one property of a JSON object body
  Json,    // the whole JSON body (a document or a JSON Patch list)
  Stream,  // the whole body, read from a stream
  Text,    // the whole body, a text sent byte for byte
  Form,    // a multipart form part: a stream is a file part, a text a plain part
  None,    // read by the runtime for another option (a part's content type), never sent itself
};

// Raw: the answer body's text as it came, whatever its content type.
enum class Answer : uint8_t { None, Model, Json, Text, Stream, Raw };

struct ParamInfo {
  In in = In::Query;
  const char* file_name = nullptr;  // Form file parts: the part's file name
  int content_type = -1;            // Form file parts and Stream bodies: field holding the content type
  const char* absent_error = nullptr;  // not null: the operation fails with this text when the option is absent
  // Body: not null: the member goes into the body's sub-object of this key, which is written
  // (where its first present member stands) only when one of its members is present.
  const char* body_object = nullptr;
};

using HeaderMap = std::map<std::string, std::string>;

struct OperationInfo {
  const char* name;          // "ProjectGet"
  const char* options_name;  // "projectGetOptions"
  const char* method;
  const char* path;  // "/v2/projects/{project_id}"
  const lib::model::RecordInfo& (*options)();
  std::span<const ParamInfo> params;  // one per options field, same order
  std::optional<HeaderMap>* (*headers)(void* options);
  Answer answer = Answer::None;
  const char* accept = nullptr;        // null: no Accept header
  const char* content_type = nullptr;  // JSON body or default stream type
  uint32_t client_query = 0;           // bit i: sends the client's i-th query option
  bool content_type_without_body = false;  // Content-Type also when no body is sent
  // Not null: the body is the JSON option, else the stream (or text) option, and neither fails
  // with this text. A stream passed beside the JSON is closed unread; the stream's or text's
  // Content-Type is only the caller's header option. With a text option, the caller's type
  // describes the text: the JSON option under a type that is no JSON is refused.
  const char* body_choice = nullptr;
  // The operation is deprecated: each call first warns through the core's logger.
  bool deprecated = false;
  // The answer is read as it comes by a user who follows it (a log): no minimum rate.
  bool followed = false;
};

// A query option that the client holds for all its operations (e.g. "userfs"); an absent
// value is never sent. Each operation names the ones it sends (OperationInfo::client_query).
struct ClientParam {
  const char* key;
  std::optional<std::string> value;
};
std::optional<std::string> ClientQueryText(const std::optional<bool>& v);
std::optional<std::string> ClientQueryText(const std::optional<std::string>& v);
std::optional<std::string> ClientQueryText(const std::optional<int64_t>& v);
std::optional<std::string> ClientQueryText(const std::optional<lib::model::Date>& v);

// The raw outcome of one exchange: the response (null when no answer arrived) and the error.
struct RawOutcome {
  std::shared_ptr<core::DetailedResponse> response;
  std::optional<Error> error;
};

// `records`: a JSON answer may be decoded into these records as it is read (see ResultTarget).
RawOutcome Invoke(const core::BaseService& service, const OperationInfo& op, std::shared_ptr<core::Context> ctx,
                  const void* options, std::span<const ClientParam> client = {},
                  const lib::model::RecordInfo* records = nullptr, std::any (*wrap)(std::shared_ptr<void>) = nullptr);

// The record an answer was read into lazily, taken from the answer (its result left empty);
// null when it was not read so, or (with `info`) not into a record of `info`.
std::shared_ptr<lib::model::LazyRecord> TakeLazyAnswer(core::DetailedResponse* response,
                                                      const lib::model::RecordInfo* info = nullptr);

// Result shapes of the typed operations: auto [model, response, err] = client->ProjectGet(opts).
template <class T>
struct Response {
  std::shared_ptr<T> result;
  std::shared_ptr<core::DetailedResponse> response;
  std::optional<Error> error;
};
struct NoContent {
  std::shared_ptr<core::DetailedResponse> response;
  std::optional<Error> error;
};

template <class T>
Response<T> InvokeModel(const core::BaseService& service, const OperationInfo& op, std::shared_ptr<core::Context> ctx,
                        const void* options, std::span<const ClientParam> client = {}) {
  auto wrap = [](std::shared_ptr<void> p) -> std::any { return std::static_pointer_cast<T>(std::move(p)); };
  RawOutcome raw = Invoke(service, op, std::move(ctx), options, client, &T::Info(), wrap);
  if (!raw.error && raw.response && raw.response->Result.kind == core::ResultKind::Model)
    if (const auto* read = std::any_cast<std::shared_ptr<T>>(&raw.response->Result.model))
      return {*read, std::move(raw.response), std::nullopt};
  if (raw.error || !raw.response || raw.response->Result.kind != core::ResultKind::Json)
    return {nullptr, std::move(raw.response), std::move(raw.error)};
  // A JSON null answers like an empty body: no record, and no error.
  if (raw.response->Result.json.is_null()) {
    raw.response->Result = {};
    return {nullptr, std::move(raw.response), std::nullopt};
  }
  std::shared_ptr<T> model;
  if (auto s = core::UnmarshalModel(&raw.response->Result.json, "", &model); !s)
    return {nullptr, std::move(raw.response), s.error()};
  raw.response->Result.kind = core::ResultKind::Model;
  raw.response->Result.model = model;
  return {std::move(model), std::move(raw.response), std::nullopt};
}

Response<json::Value> InvokeJson(const core::BaseService& service, const OperationInfo& op,
                                 std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client = {});
Response<std::string> InvokeText(const core::BaseService& service, const OperationInfo& op,
                                 std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client = {});
Response<core::Reader> InvokeStream(const core::BaseService& service, const OperationInfo& op,
                                    std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client = {});
// The answer body whole as text (Answer::Raw).
Response<std::string> InvokeRaw(const core::BaseService& service, const OperationInfo& op,
                                std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client = {});
NoContent InvokeNoContent(const core::BaseService& service, const OperationInfo& op,
                          std::shared_ptr<core::Context> ctx, const void* options, std::span<const ClientParam> client = {});

// A number as a query value: shortest text that reads back, plain from 1e-4 to below 1e6,
// else exponent form with a sign and two digits at least ("1e+06").
std::string FormatQueryDouble(double d);

// Client construction shared by every generated client.
struct ClientOptions {
  std::string ServiceName;
  std::string URL;
  std::shared_ptr<core::Authenticator> Authenticator;
  // Set when the caller's options record misses a required option; the constructors fail
  // with it after the authenticator is found and before the service is made.
  std::optional<Error> invalid = std::nullopt;
};
// "options failed validation:\n<one line per missing field of `type`>", or nothing when every
// field is present.
std::optional<Error> CheckRequiredOptions(std::string_view type,
                                          std::initializer_list<std::pair<const char*, bool>> present);
// The base service from options alone: the service's default URL, then the options' URL.
Result<std::shared_ptr<core::BaseService>> NewService(const ClientOptions& options, std::string_view default_url);
// Fills a missing authenticator from the service's external properties, builds the base
// service, applies the external configuration, and lets an explicit URL win.
Result<std::shared_ptr<core::BaseService>> NewServiceUsingExternalConfig(ClientOptions options,
                                                                         std::string_view default_name,
                                                                         std::string_view default_url);

// Where clients without an authenticator get one from the service's external properties: the
// core's GetAuthenticatorFromEnvironment unless replaced; null puts that one back.
using AuthenticatorSource = Result<std::shared_ptr<core::Authenticator>> (*)(std::string_view service_name);
void SetAuthenticatorSource(AuthenticatorSource source);

// Built-in default URLs are settings: tests and installations may replace them.
void SetDefaultServiceURL(std::string_view service_name, std::string url);
std::string DefaultServiceURL(std::string_view service_name, std::string_view builtin);
// The host of a service's instance URL template is a setting too; the template is
// "https://" + host + path.
void SetInstanceURLHost(std::string_view service_name, std::string host);
std::string InstanceURLTemplate(std::string_view service_name, std::string_view builtin_host, std::string_view path);

// The ML-Instance-ID value sent with every operation.
std::string MachineLearningInstanceID();

}  // namespace tessel::sdk::runtime
