#pragma once
// The host-CLI side's REST client: sends a Request, tells success from failure by the status
// code, and decodes the answer (JSON, or YAML when it does not start like JSON) into the
// caller's target, or an error body into the caller's error target.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clisdk/common/rest/request.h"
#include "core/context.h"
#include "core/http.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::clisdk::rest {

inline constexpr size_t kSniffWindow = 1024;
inline constexpr std::string_view kDefaultMediaType = "application/json";

// A failed status: the code and the whole body as received.
struct ErrorResponse : ErrorDetail {
  int StatusCode = 0;
  std::string Message;
};
// "Error response from server. Status code: %v; message: %v"
Error MakeErrorResponse(int status, std::string message);

// "empty response body": a success answer without content for a record target.
struct EmptyResponseBody : ErrorDetail {};
extern const Error ErrEmptyResponseBody;
bool IsEmptyResponseBody(const Error& e);

// Where an answer body goes: nowhere, a stream, a JSON value, or a declared record.
class Target {
 public:
  Target() = default;
  static Target Stream(std::ostream& out);
  static Target Json(json::Value& out);
  static Target Into(const lib::model::RecordInfo& info, void* record);
  template <class T>
    requires requires { T::Info(); }
  static Target Into(T& record) {
    return Into(T::Info(), &record);
  }

  bool empty() const { return kind_ == Kind::kNone; }
  // Fills the target from a decoded document.
  Status Assign(const json::Value& doc) const;
  std::ostream* stream() const { return stream_; }

 private:
  enum class Kind { kNone, kStream, kJson, kRecord };
  Kind kind_ = Kind::kNone;
  std::ostream* stream_ = nullptr;
  json::Value* json_ = nullptr;
  const lib::model::RecordInfo* info_ = nullptr;
  void* record_ = nullptr;
};

// What a call gives back: the answer (absent when the request could not be built; its body is
// closed) and the failure, if any.
struct DoResult {
  std::optional<core::HttpResponse> Response;
  std::optional<Error> Err;
  bool ok() const { return !Err; }
};

// The process-wide HTTP client: no time-out of its own, proxies from the environment, server
// certificates verified.
std::shared_ptr<core::HttpClient> DefaultHTTPClient();

struct Client {
  std::shared_ptr<core::HttpClient> HTTPClient;  // absent: DefaultHTTPClient()
  core::Headers DefaultHeader;                   // added where the request has no value

  DoResult DoWithContext(std::shared_ptr<core::Context> ctx, Request& request, const Target& result = {},
                         const Target& error_target = {}) const;
};

Client NewClient();

// A stream that yields exactly the bytes of `in`, and whether the first byte in the window that
// is not white space is "{" or "[". Nothing is consumed.
std::pair<std::shared_ptr<core::Reader>, bool> IsJSONStream(std::shared_ptr<core::Reader> in, size_t window);

// One YAML document as a JSON value; "end of input" (a detail-free failure tested with
// IsEndOfInput) when the text holds no document.
Result<json::Value> ParseYAML(std::string_view text);
bool IsEndOfInput(const Error& e);

}  // namespace tessel::clisdk::rest
