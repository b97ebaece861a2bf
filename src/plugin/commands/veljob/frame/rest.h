#pragma once
// The job tool's raw REST layer: requests no generated client covers, prepared on the job tool
// service's URL and sent over one transport the whole process shares (connections and TLS
// sessions are reused; tokens, answers and settings are not), with the HTTP trace.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "core/authenticators.h"
#include "core/context.h"
#include "core/http.h"
#include "core/request_builder.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::utils {
class AtomicFile;
}

namespace tessel::plugin::commands::veljob {

using TextMap = std::map<std::string, std::string>;

// A failed raw exchange. StatusCode is 0 when no answer arrived; Response is the body as read.
struct HTTPRequestError : ErrorDetail {
  int StatusCode = 0;
  std::optional<Error> Err;
  std::string Response;
  // What a 429 or 503 answer's Retry-After asked to wait (seconds or a date), at most
  // kMaxRetryAfter; zero when it asked nothing.
  std::chrono::milliseconds RetryAfter{0};
};
inline constexpr std::chrono::seconds kMaxRetryAfter{300};
// The pause before a failed raw exchange is tried again: `pause`, or longer when the answer's
// Retry-After asked for more.
std::chrono::milliseconds PauseBeforeRetry(const Error& e, std::chrono::milliseconds pause);
// The error of a failed exchange, worded from the answer's "errors"[]."message" texts, else
// from its cause.
Error MakeHTTPRequestError(int status, std::optional<Error> cause, std::string response,
                           std::chrono::milliseconds retry_after = {});
// The detail of an error of this layer; null for any other error.
inline const HTTPRequestError* AsHTTPRequestError(const Error& e) { return e.As<HTTPRequestError>(); }

// A prepared request, and why it could not be prepared: sending one that came with an error
// fails with that error, nothing sent.
struct RawRequest {
  core::RequestBuilder builder{"GET"};
  std::optional<Error> error;
};

// method: "GET", "PUT", "POST" or "DELETE". Each header is the only value of its name, each
// query entry one value. `path` is joined to the service URL with one "/"; its "{name}"
// placeholders are filled from `path_values`, each value one escaped segment ("/" as %2F),
// the fixed text of the path as written.
RawRequest getBuilder(std::string_view method, const TextMap& headers, const TextMap& query, std::string_view path,
                      const TextMap& path_values = {});
// The same on a given service record (the one above is made once per process).
struct VelJob;
RawRequest getBuilder(const VelJob& service, std::string_view method, const TextMap& headers, const TextMap& query,
                      std::string_view path, const TextMap& path_values = {});

// The answer's body, and the failure: an HTTPRequestError detail when the exchange failed. A
// status of 400 or above comes with its body too.
struct RawAnswer {
  std::string body;
  std::optional<Error> error;
  int64_t status = 0;  // the answer's status; 0: none came
  explicit operator bool() const { return !error; }
};

// Authenticates, traces, sends and reads the whole answer (up to the answer limit; an error
// status's body as core::ReadErrorBody keeps it). `ctx` (optional) cancels the request in
// flight. A failing authenticator sends nothing.
RawAnswer pipelineGetRestAPI(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                             std::shared_ptr<core::Context> ctx = nullptr);
// The same with a whole answer's body (status below 400) read into a buffer the caller owns, as
// core::ReadAllInto fills one through `resize`, and `body` left empty: the caller may give the
// buffer back as it reads it. An error status's body is in `body` as ever.
RawAnswer pipelineGetRestAPI(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                             std::shared_ptr<core::Context> ctx, const std::function<char*(size_t)>& resize);

// Where a streamed answer's body (status below 400) goes: a file written whole or not at all
// (committed once the body is complete, left unnamed on any failure), or a function given each
// block as it arrives (it keeps what it was given when the body is cut short).
struct RawSink {
  ::tessel::utils::AtomicFile* file = nullptr;
  std::function<Status(std::string_view)> block;
};

// What a streamed exchange did: the answer's status (0: none came) and the body bytes handed to
// the sink; the failure as an HTTPRequestError detail.
struct StreamedAnswer {
  int status = 0;
  int64_t bytes = 0;
  bool read_failed = false;  // the body was cut or stalled (not a failure of the sink)
  std::optional<Error> error;
  explicit operator bool() const { return !error; }
};

// pipelineGetRestAPI for answers too large to hold (downloads, archives): the bytes as stored
// (no transfer decoding is asked for), a 2xx body streamed into the sink in blocks, an error
// status's body read by core::ReadErrorBody into the error. A body cut short fails
// with "<read error> Error reading response".
StreamedAnswer pipelineGetRestAPI(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                                  const RawSink& sink, std::shared_ptr<core::Context> ctx = nullptr);

// One streamed download, tried again after a failure: a fresh request and a fresh target each
// try, up to Settings::export_download_tries tries (one at least), `pause` between two.
struct Download {
  TextMap headers, query;
  std::string_view path;
  std::chrono::milliseconds pause{0};
  // Readies the target of a try: the sink, and what must live while the try streams into it
  // (dropped when the try ends, so a failed try's file is gone before the pause).
  struct Target {
    RawSink sink;
    std::shared_ptr<void> keep;
  };
  std::function<Result<Target>()> target;
  // What a failed try's error means when no later try can mend it: the error that ends the
  // tries at once; none tries again. Null: every failure is tried again.
  std::function<std::optional<Error>(const Error&)> final;
};
// The download; a request or target that cannot be made fails at once, else the last try's error.
Status DownloadWithRetries(const std::shared_ptr<core::Authenticator>& authenticator, const Download& download);

// The headers of the raw reads of JSON answers (versions, full job records).
const TextMap& JSONReadHeaders();
// Accept and Content-Type both "application/json".
const TextMap& JSONHeaders();

// The scope of a raw request: project_id when the project id is not empty, else space_id.
TextMap RawScope(std::string_view project_id, std::string_view space_id);

}  // namespace tessel::plugin::commands::veljob
namespace tessel::utils {
class ExtendedUtils;
}
namespace tessel::plugin::commands::veljob {
// The authenticator of the job tool's one client (made once from the activated entry): every
// raw request of a command goes with it, so its token is fetched once.
Result<std::shared_ptr<core::Authenticator>> VelJobCredentials();
// The same; none can be made: the command ends under `context`, before any request.
std::shared_ptr<core::Authenticator> VelJobAuthenticator(::tessel::utils::ExtendedUtils& u, std::string_view context);

// The service's JSON answers are read by the rules of every answer (json::AnswerOptions).
inline Result<json::Value> ParseAnswer(std::string_view body) { return json::ParseAnswer(body); }

// Decodes an answer that must be a JSON object into the record.
template <class T>
Status DecodeAnswer(std::string_view body, T& record) {
  auto tree = ParseAnswer(body);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object()) return Fail("the answer is not a JSON object");
  return lib::model::DecodeFields(T::Info(), &*tree, &record);
}
// DecodeAnswer of a body read no more (left empty): decoded as the text is read, each list
// element's long texts moved into the record; where that way declines, parsed whole, the body
// dropped once parsed and the tree given to the record. A large text is held twice at most.
template <class T>
Status DecodeAnswer(std::string&& body, T& record) {
  std::string text = std::move(body);
  if (lib::model::DecodeFieldsFromText(T::Info(), text, json::AnswerOptions(), &record)) return Ok();
  record = T{};
  auto tree = ParseAnswer(text);
  std::string().swap(text);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object()) return Fail("the answer is not a JSON object");
  return lib::model::DecodeFields(T::Info(), std::move(*tree), &record);
}

// The transport every raw request goes over, made on first use.
std::shared_ptr<core::CurlTransport> RawTransport();

// Writes the values on standard output, separated by blanks, with a line break, while the
// VelJobTrace switch is on (read again from the environment while it is off).
template <class... Values>
void printDebug(const Values&... values);
// The line of printDebug, written whole.
void PrintDebugLine(std::string_view text);

// The plain text form of one printDebug value.
inline std::string DebugText(std::string_view v) { return std::string(v); }
inline std::string DebugText(const char* v) { return v; }
inline std::string DebugText(const std::string& v) { return v; }
inline std::string DebugText(const Error& e) { return e.message(); }
inline std::string DebugText(const std::optional<Error>& e) { return e ? e->message() : "<nil>"; }
inline std::string DebugText(bool v) { return v ? "true" : "false"; }
template <class N>
  requires std::is_arithmetic_v<N>
std::string DebugText(N v) {
  return fmt::format("{}", v);
}
// A service's answer quoted in a line: shown as a dump shows the body (core::RedactBody), so its
// secrets go whatever stands before it on the line. Every line that quotes an answer passes it so.
struct DebugAnswer {
  std::string_view body;
};
std::string DebugText(const DebugAnswer& answer);
// A value costly to build (a list of ids) is passed as a function, called only while tracing.
template <class F>
  requires std::is_invocable_r_v<std::string, const F&>
std::string DebugText(const F& make) {
  return make();
}

// Whether printDebug prints: the switch, read again from the environment while it is off.
bool DebugOn();

template <class... Values>
void printDebug(const Values&... values) {
  if (!DebugOn()) return;
  std::string line;
  bool first = true;
  ((line += (first ? "" : " ") + DebugText(values), first = false), ...);
  PrintDebugLine(line);
}

}  // namespace tessel::plugin::commands::veljob
