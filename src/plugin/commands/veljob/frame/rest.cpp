// The raw REST layer: one shared transport, a client per call, the trace dumps and the error
// wording of failed exchanges.
#include "plugin/commands/veljob/frame/rest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/base_service.h"
#include "core/io.h"
#include "core/retry.h"
#include "core/utils.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// The job tool's service record, made once: nothing changes its configuration after start.
const Result<std::shared_ptr<VelJob>>& SharedVelJob() {
  // call_once lets concurrent first callers wait for a single construction. A failure is kept like
  // a success, so a bad configuration is reported the same way on every later call and is not
  // tried again. The returned reference stays valid because the result is static.
  static std::once_flag once;
  static Result<std::shared_ptr<VelJob>> made = Fail("");
  std::call_once(once, [] { made = NewVelJobUsingExternalConfig({}); });
  return made;
}

// A body built in memory is shown; a caller's stream is left to the transfer.
std::optional<std::string> DumpedBody(const core::HttpRequest& req) {
  if (!req.body) return std::nullopt;
  const auto* held = dynamic_cast<const core::StringReader*>(req.body.get());
  // The type alone is not enough: a StringReader with a stream_size set is treated as a stream too
  // and only described.
  if (held && !req.stream_size) return held->data();
  // The description is built from length and content type, so the stream is not consumed before it
  // is sent. The body's own size serves when the request has no content length.
  return core::StreamBodyDump(req.content_length ? req.content_length : req.body->Size(),
                              req.header.Get("Content-Type").value_or(""));
}

// The wait a 429 or 503 answer asks for, bounded.
std::chrono::milliseconds RetryAfterOf(const core::HttpResponse& resp) {
  // Zero stands for "no wait asked" throughout, so a Retry-After on any other status is ignored.
  if (resp.status != 429 && resp.status != 503) return {};
  auto v = resp.header.Get("Retry-After");
  if (!v || v->empty()) return {};
  const std::chrono::milliseconds most = kMaxRetryAfter;
  if (v->find_first_not_of("0123456789") == std::string::npos) {
    // More than nine digits goes straight to the cap. This keeps stoll from throwing on a number
    // too long for it and the conversion to milliseconds from overflowing.
    if (v->size() > 9) return most;
    // The digits are seconds: "120" becomes 120000 ms, or the cap if that is smaller.
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(std::stoll(*v)), most);
  }
  // Any other value is read as an HTTP date, and one that does not parse asks for no wait.
  auto when = core::ParseHTTPDate(*v);
  if (!when) return {};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      GetSettings().clock->wall_now().time_since_epoch());
  // A date that is now or already past gives zero, which also keeps the difference below positive.
  // A date 30 seconds ahead gives a wait of 30 seconds.
  if (*when <= now.count()) return {};
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(*when - now.count()), most);
}

// The error of an answer, with the wait it asked for.
Error AnswerError(const core::HttpResponse& resp, std::optional<Error> cause, std::string response) {
  return MakeHTTPRequestError(resp.status, std::move(cause), std::move(response), RetryAfterOf(resp));
}

// The cause of an error answer: the service's body in it masked as a trace masks it, so that no
// printer of the failure shows a secret.
Error FailureLine(int status, std::string_view body) {
  return Error(fmt::format("{}: Error from http request {}", status, core::RedactBody(body)));
}

// The status goes into the error's detail; the answer's own status member is left at its default.
// The response text belongs to the error, and body is what the caller gets as the answer.
RawAnswer Failed(int status, std::optional<Error> cause, std::string response, std::string body = {}) {
  return {std::move(body), MakeHTTPRequestError(status, std::move(cause), std::move(response))};
}

}  // namespace

// Builds an error in two layers. The message is what people read: the service's own error messages
// if the response is a JSON object that has them, else the cause. The detail keeps status, wait,
// cause and the response unmasked, for code that decides on them, so it should not be printed as
// it is.
Error MakeHTTPRequestError(int status, std::optional<Error> cause, std::string response,
                           std::chrono::milliseconds retry_after) {
  auto detail = std::make_shared<HTTPRequestError>();
  detail->StatusCode = status;
  detail->RetryAfter = retry_after;
  detail->Err = std::move(cause);
  detail->Response = std::move(response);
  std::string text;
  // Parses the copy in the detail, because response was moved from above.
  auto parsed = ParseAnswer(detail->Response);
  if (!parsed || !parsed->is_object()) {
    // These copies are for the debug line and the message. A status 500 whose text says "Bad
    // Gateway" is shown as 502, while detail->StatusCode stays 500.
    int shown_status = status;
    std::string shown = detail->Response;
    std::optional<Error> shown_cause = detail->Err;
    if (detail->Response.find("Bad Gateway") != std::string::npos) {
      shown_status = 502;
      shown = "502 Bad Gateway";
      // A cause given by the caller wins; this one only fills the gap so that the message is not
      // empty.
      if (!shown_cause) shown_cause = Error("502 Bad Gateway");
    }
    printDebug(fmt::format("Received Response Code: {}, Response: {}\n", shown_status, DebugText(DebugAnswer{shown})));
    text = shown_cause ? shown_cause->message() : "";
  } else {
    // The messages are the service's text too.
    core::RedactValue(*parsed);
    // Several messages are joined with nothing between them, so "a" and "b" give "ab". Entries
    // that are no objects, or have no string message, are passed over.
    if (const json::Value* errors = parsed->Find("errors"); errors && errors->is_array()) {
      for (const json::Value& e : errors->as_array()) {
        if (!e.is_object()) continue;
        if (const json::Value* m = e.Find("message"); m && m->is_string()) text += m->as_string();
      }
    }
    // A JSON object without usable messages falls back to the cause, so its text is not lost.
    if (text.empty() && detail->Err) text = detail->Err->message();
  }
  // The detail travels inside the error, and AsHTTPRequestError gets it back, as PauseBeforeRetry
  // does.
  return Error(std::move(text), std::move(detail));
}

// The static is initialised once, even with several threads, and every caller shares the same
// transport, so idle connections can be reused between calls. The settings are fixed at that first
// call.
std::shared_ptr<core::CurlTransport> RawTransport() {
  static const std::shared_ptr<core::CurlTransport> transport = [] {
    core::TransportSettings s;  // the core's connect and stall time-outs
    s.keep_alive = std::chrono::seconds(30);
    s.tls_handshake_timeout = std::chrono::seconds(10);
    s.idle_timeout = std::chrono::seconds(90);
    s.expect_continue_timeout = std::chrono::seconds(1);
    s.max_idle_connections = 100;
    s.http2 = true;
    s.tls12_minimum = true;
    s.verify_peer = true;
    s.proxy_from_environment = true;
    return std::make_shared<core::CurlTransport>(s);
  }();
  return transport;
}

// Made on first use, so the program's start builds no tables.
const TextMap& JSONReadHeaders() {
  static const TextMap headers = {
      {"Accept", "application/json;charset=utf-8"}, {"Content-Type", "application/json"}, {"Upgrade-Insecure-Requests", "1"}};
  return headers;
}

const TextMap& JSONHeaders() {
  static const TextMap headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  return headers;
}

// The project wins when both ids are given: "p1" and "s1" give only project_id=p1. With no project
// the space is sent as it is, even when empty, so callers must have settled the scope before.
TextMap RawScope(std::string_view project_id, std::string_view space_id) {
  if (!project_id.empty()) return {{"project_id", std::string(project_id)}};
  return {{"space_id", std::string(space_id)}};
}

Result<std::shared_ptr<core::Authenticator>> VelJobCredentials() {
  const auto& service = SharedVelJob();
  if (!service) return std::unexpected(service.error());
  return (*service)->Service->Options->Authenticator;
}

// The dereference below relies on Fail not returning, as an empty result has no authenticator to
// give.
std::shared_ptr<core::Authenticator> VelJobAuthenticator(::tessel::utils::ExtendedUtils& u, std::string_view context) {
  auto authenticator = VelJobCredentials();
  if (!authenticator) u.Fail(authenticator.error(), context);
  return *authenticator;
}

// Errors are stored in the request and not returned. SendRaw looks at that error before anything
// else, so callers can pass the request on and handle one failure at the end.
RawRequest getBuilder(const VelJob& service, std::string_view method, const TextMap& headers, const TextMap& query,
                      std::string_view path, const TextMap& path_values) {
  // The trace switches are refreshed while the request is built, before the pipeline functions
  // load them, so the setting applies to this very call.
  ReadTraceVariable("VelJobTrace", VelJobTrace());
  ReadTraceVariable("VelJobHTTPTrace", VelJobHTTPTrace());
  RawRequest r{core::RequestBuilder(std::string(method)), std::nullopt};
  // A default only: SendRaw replaces it when its caller brings a context.
  r.builder.WithContext(core::Context::Background());
  r.builder.EnableGzipCompression = service.Service->GetEnableGzipCompression();
  for (const auto& [name, value] : headers) r.builder.Header.Set(name, value);
  for (const auto& [name, value] : query) r.builder.AddQuery(name, value);
  if (auto st = r.builder.ResolveRequestURL(service.Service->GetServiceURL(), path, path_values); !st) r.error = st.error();
  return r;
}

RawRequest getBuilder(std::string_view method, const TextMap& headers, const TextMap& query, std::string_view path,
                      const TextMap& path_values) {
  const auto& service = SharedVelJob();
  if (!service) {
    // A configuration failure still yields a request, empty but for its method and error, so this
    // form fails in the same place as the other one.
    RawRequest r{core::RequestBuilder(std::string(method)), std::nullopt};
    r.error = Error(fmt::format("{} {}", service.error().message(), i18n::T("config-error")));
    return r;
  }
  return getBuilder(**service, method, headers, query, path, path_values);
}

namespace {

// The steps of both forms before the answer: build, authenticate, trace, send; a file's bytes
// (`raw_bytes`) as stored, the transport neither asking for nor undoing a transfer coding.
Result<core::HttpResponse> SendRaw(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                                   std::shared_ptr<core::Context> ctx, bool trace, bool raw_bytes) {
  auto fail = [](Error cause) { return std::unexpected(std::move(cause)); };
  if (request.error) return fail(*request.error);
  // A null context keeps the one getBuilder set.
  if (ctx) request.builder.WithContext(ctx);
  // Must be set before Build, which turns the builder's state into the request.
  request.builder.RawBytes = raw_bytes;
  auto built = request.builder.Build();
  if (!built) return fail(built.error());
  core::HttpRequest& req = *built;
  if (!authenticator) return fail(Error(core::kErrorMessageNoAuthenticator));
  // Authentication works on the built request and comes before the trace, so the dump is taken
  // from the request as it will be sent.
  if (auto st = authenticator->Authenticate(req); !st) return fail(st.error());
  if (trace) {
    auto body = DumpedBody(req);
    (void)lib::io::Print(core::DumpRequest(req, body ? &*body : nullptr) + "\n");
  }
  // The same transport as the whole reads, a test's stub included.
  const auto& stub = GetSettings().raw_transport;
  core::HttpClient client(stub ? stub : RawTransport());
  auto sent = client.Do(req);
  if (!sent) return fail(Error(fmt::format("{} Error from http request", sent.error().message())));
  return std::move(*sent);
}

// Both forms of the whole read: the body into `body`, or a whole answer's into the caller's buffer.
RawAnswer ReadWhole(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                    std::shared_ptr<core::Context> ctx, const std::function<char*(size_t)>* resize) {
  // Loaded once, so the request and its answer are either both traced or both not, even if the
  // switch changes in between.
  const bool trace = VelJobHTTPTrace().load();
  auto sent = SendRaw(authenticator, request, std::move(ctx), trace, false);
  // Status 0 marks a failure before any answer arrived.
  if (!sent) return Failed(0, std::move(sent.error()), {});
  core::HttpResponse& resp = *sent;
  // What was read stays when the read fails: the error carries it. An error answer's body is
  // its head, as every error body is read.
  std::string body;
  Status read;
  size_t owned = 0;  // the bytes in the caller's buffer
  // The caller's buffer receives only answers below 400; an error body goes to the local string,
  // so it cannot be taken for data.
  const bool into = resize && resp.status < 400;
  if (resp.status >= 400) {
    core::ErrorBodyHead head = core::ReadErrorBody(*resp.body, resp.content_length);
    body = std::move(head.text);
    if (head.error) read = std::unexpected(std::move(*head.error));
  } else {
    const int64_t limit = core::GetAnswerLimits().answer;
    if (into) {
      // The lambda records each size it passes on, so owned ends as the last size asked for and
      // the bytes can be found again below.
      read = core::ReadAllInto(*resp.body, [&](size_t n) { return (*resize)(owned = n); }, static_cast<size_t>(limit),
                               resp.content_length);
    } else {
      read = core::ReadAllInto(*resp.body, body, static_cast<size_t>(limit), resp.content_length);
    }
    // The reader's general error is swapped for one made from the limit in force. The match is by
    // message, so the two must keep the same constant.
    if (!read && read.error().message() == core::kBodyTooLarge) read = std::unexpected(core::AnswerTooLarge(limit));
  }
  resp.body->Close();
  // The caller's bytes stand for the body where the trace or a failure shows it.
  std::string owned_text;
  // Calling resize again with the size it already has is how the pointer is fetched, so resize
  // must keep the contents then. The copy is made only for a trace or a failure, which spares
  // large answers a second copy in memory.
  if (into && owned > 0 && (trace || !read)) owned_text.assign((*resize)(owned), owned);
  const std::string& text = into ? owned_text : body;
  if (trace) {
    (void)lib::io::Print(core::DumpResponse(resp, &text) + " \n " +
                   (read ? std::string("<nil>") : read.error().message()) + "\n");
  }
  // What was read so far goes into the error's Response; the answer's own body stays empty.
  if (!read)
    return Failed(resp.status, Error(fmt::format("{} Error reading response", read.error().message())),
                  into ? std::move(owned_text) : std::move(body));
  if (resp.status >= 400) {
    // The error takes a copy of body, so it must be made before the next line moves body away.
    Error e = AnswerError(resp, FailureLine(resp.status, body), body);
    return {std::move(body), std::move(e), resp.status};
  }
  // In the buffer form body is empty here, as the bytes are already with the caller.
  return {std::move(body), std::nullopt, resp.status};
}

}  // namespace

RawAnswer pipelineGetRestAPI(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                             std::shared_ptr<core::Context> ctx) {
  return ReadWhole(authenticator, request, std::move(ctx), nullptr);
}

// The function is passed on by address, which holds because ReadWhole is done with it before this
// call returns.
RawAnswer pipelineGetRestAPI(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                             std::shared_ptr<core::Context> ctx, const std::function<char*(size_t)>& resize) {
  return ReadWhole(authenticator, request, std::move(ctx), &resize);
}

namespace {


// An error answer's body up to the limit; what was read stays when the read fails.
std::string ErrorBody(const core::HttpResponse& resp, std::optional<Error>& read_error) {
  auto head = core::ReadErrorBody(*resp.body, resp.content_length);
  read_error = std::move(head.error);
  return std::move(head.text);
}

}  // namespace

// Streams the answer into the sink without holding it whole. A file sink ends either committed or
// discarded on each way out, and out.error is set exactly when something failed. A block sink has
// no such undo: its receiver may have seen part of the data before an error.
StreamedAnswer pipelineGetRestAPI(const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                                  const RawSink& sink, std::shared_ptr<core::Context> ctx) {
  StreamedAnswer out;
  const bool trace = VelJobHTTPTrace().load();
  auto sent = SendRaw(authenticator, request, std::move(ctx), trace, true);
  if (!sent) {
    if (sink.file) sink.file->Discard();
    out.error = MakeHTTPRequestError(0, std::move(sent.error()), {});
    return out;
  }
  core::HttpResponse& resp = *sent;
  out.status = resp.status;
  // Checked before any write, so the text of an error answer does not reach the sink.
  if (resp.status >= 400) {
    if (sink.file) sink.file->Discard();
    std::optional<Error> read_error;
    std::string body = ErrorBody(resp, read_error);
    resp.body->Close();
    if (trace)
      (void)lib::io::Print(core::DumpResponse(resp, &body) + " \n " +
                     (read_error ? read_error->message() : std::string("<nil>")) + "\n");
    // A body that broke off is reported as a read error with the part that arrived. Only a
    // completely read one goes through AnswerError, which adds the Retry-After wait.
    if (read_error)
      out.error = MakeHTTPRequestError(resp.status, Error(fmt::format("{} Error reading response", read_error->message())),
                                       std::move(body));
    else
      out.error = AnswerError(resp, FailureLine(resp.status, body), body);
    return out;
  }
  // The body has not been read yet at this point, so the dump describes it by length and type and
  // leaves the bytes for the sink.
  if (trace) {
    const std::string shown = core::StreamBodyDump(resp.content_length, resp.header.Get("Content-Type").value_or(""));
    (void)lib::io::Print(core::DumpResponse(resp, &shown) + " \n <nil>\n");
  }
  // Blocks of 1 MiB: the transport holds back the peer while one is written, so memory stays flat.
  constexpr size_t kBlock = size_t{1} << 20;
  // On the heap because 1 MiB is too much for many thread stacks. It is left uninitialised, which
  // is fine as only the first *n bytes are looked at.
  std::unique_ptr<char[]> buf(new char[kBlock]);
  std::optional<Error> failure;
  for (;;) {
    auto n = resp.body->Read(buf.get(), kBlock);
    if (!n) {
      failure = Error(fmt::format("{} Error reading response", n.error().message()));
      // Separates a broken transfer from a sink that refused a block; both set error, but only
      // this one sets the flag.
      out.read_failed = true;
      break;
    }
    // Zero bytes means the end of the body, the one normal way out of the loop.
    if (*n == 0) break;
    const std::string_view block(buf.get(), *n);
    // A file takes precedence over a block function. With neither, the data is drained and merely
    // counted.
    Status st = sink.file ? sink.file->Write(block) : sink.block ? sink.block(block) : Ok();
    if (!st) {
      failure = std::move(st.error());
      break;
    }
    // Added after the write succeeded, so bytes counts what the sink accepted.
    out.bytes += static_cast<int64_t>(*n);
  }
  resp.body->Close();
  if (!failure && sink.file) {
    // A failed commit becomes the failure of the whole call and leads to the discard below.
    if (Status st = sink.file->Commit(); !st) failure = std::move(st.error());
  }
  if (failure) {
    if (sink.file) sink.file->Discard();
    out.error = MakeHTTPRequestError(resp.status, std::move(failure), {});
  }
  return out;
}

// Tries the download until it succeeds, the final callback ends it or the tries run out; the last
// error is then returned. The lower bound of one try guarantees that last is set after the loop,
// even with a setting of 0.
Status DownloadWithRetries(const std::shared_ptr<core::Authenticator>& authenticator, const Download& download) {
  const Settings& settings = GetSettings();
  std::optional<Error> last;
  for (int tries = 0; tries < std::max(settings.export_download_tries, 1); ++tries) {
    // The pause lies between tries, so three tries make two pauses and none follows the last
    // failure.
    if (tries > 0) settings.clock->SleepFor(download.pause, {});
    // Request and target are made anew for each try, since sending alters the request and a failed
    // try may have used its sink. Errors from either end the loop at once and are not retried.
    RawRequest request = getBuilder("GET", download.headers, download.query, download.path);
    if (request.error) return std::unexpected(*request.error);
    Result<Download::Target> target = download.target();
    if (!target) return std::unexpected(target.error());
    StreamedAnswer answer = pipelineGetRestAPI(authenticator, request, target->sink);
    if (answer) return Ok();
    // The callback may turn a failure into a final error; returning nothing lets the next try go
    // ahead.
    if (download.final)
      if (std::optional<Error> end = download.final(*answer.error)) return std::unexpected(std::move(*end));
    last = std::move(answer.error);
  }
  return std::unexpected(std::move(*last));
}

// The longer wait wins: a pause of 2 s against a requested 5 s gives 5 s. An error without HTTP
// detail keeps the given pause.
std::chrono::milliseconds PauseBeforeRetry(const Error& e, std::chrono::milliseconds pause) {
  const HTTPRequestError* detail = AsHTTPRequestError(e);
  return detail ? std::max(pause, detail->RetryAfter) : pause;
}

// The variable is read again only while the switch is off, so debug output can start before any
// request was built and costs no further reads once it is on.
bool DebugOn() {
  if (!VelJobTrace().load()) ReadTraceVariable("VelJobTrace", VelJobTrace());
  return VelJobTrace().load();
}

std::string DebugText(const DebugAnswer& answer) { return core::RedactBody(answer.body); }

// Trace lines carry service text (node ids, answers): redacted as dumps are, escaped as message
// lines are.
void PrintDebugLine(std::string_view text) {
  (void)lib::io::Print(lib::text::EscapeMessageControls(core::RedactSecrets(text)) + "\n");
}

}  // namespace tessel::plugin::commands::veljob
