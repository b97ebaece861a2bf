// The debug steps around Send: the request as it goes on the wire after signing, and the
// response head (with the body bytes the decoders read) after decoding. Every dump passes
// through the core's one redaction.
#include <algorithm>

#include <fmt/format.h>

#include "core/utils.h"
#include "lib/model/model.h"
#include "objstore/sorvane/client/client.h"

namespace tessel::objstore::client {
namespace {

struct LogFrame {
  std::string_view title;  // takes the service and the operation name
  std::string_view open;
  std::string_view close;
};
constexpr LogFrame kRequestDetails = {"DEBUG: Request {}/{} Details:",
                                      "---[ REQUEST POST-SIGN ]-----------------------------",
                                      "-----------------------------------------------------"};
constexpr LogFrame kResponseDetails = {"DEBUG: Response {}/{} Details:",
                                       "---[ RESPONSE ]--------------------------------------",
                                       "-----------------------------------------------------"};
constexpr LogFrame kResponseDumpError = {"DEBUG ERROR: Response {}/{}:",
                                         "---[ RESPONSE DUMP ERROR ]-----------------------------",
                                         "-----------------------------------------------------"};
static_assert(kRequestDetails.open.size() == 53 && kRequestDetails.close.size() == 53);
static_assert(kResponseDetails.open.size() == 53 && kResponseDetails.close.size() == 53);
static_assert(kResponseDumpError.open.size() == 55 && kResponseDumpError.close.size() == 53);

void LogBlock(const request::Request& r, const LogFrame& f, std::string_view text) {
  std::string title = fmt::format(fmt::runtime(f.title), r.ClientInfo.ServiceName,
                                  r.Operation ? r.Operation->Name : std::string());
  sorvane::Log(*r.Config.Logger, fmt::format("{}\n{}\n{}\n{}", title, f.open, text, f.close));
}

bool DebugOn(const request::Request& r) {
  return sorvane::AtLeast(r.Config.LogLevel, sorvane::LogLevelDebug) && r.Config.Logger != nullptr;
}

bool BodiesOn(const request::Request& r) { return sorvane::Matches(r.Config.LogLevel, sorvane::LogLevelDebugHTTPBody); }

// The body of a payload member of type blob is a stream the caller reads; the pipeline never does.
bool StreamedPayload(const request::Record& rec) {
  const auto* info = rec.Filled() ? rec.Info() : nullptr;
  if (info == nullptr || info->wire == nullptr || !*info->wire->payload) return false;
  const auto* f = info->FindField(info->wire->payload);
  return f != nullptr && f->wire != nullptr && std::string_view(f->wire->type) == "blob";
}

void LogRequest(request::Request& r) {
  if (!DebugOn(r)) return;
  const bool bodies = BodiesOn(r);
  std::string body;
  if (bodies && r.HTTPRequest.body) {
    // Bytes built in memory are shown from where the attempt starts; a stream is left to the
    // transfer, whatever its size.
    if (const auto* held = dynamic_cast<const sorvane::BytesReader*>(r.Body.get()))
      body = held->data().substr(std::min<size_t>(held->data().size(), static_cast<size_t>(std::max<int64_t>(0, r.BodyStart))));
    else
      body = core::StreamBodyDump(r.HTTPRequest.content_length, r.HTTPRequest.header.Get("Content-Type").value_or(""));
  }
  LogBlock(r, kRequestDetails, core::DumpRequest(r.HTTPRequest, bodies ? &body : nullptr));
}

// Keeps a copy of every byte the decoders read from the answer.
class TeeReaderCloser : public core::Reader {
 public:
  TeeReaderCloser(std::shared_ptr<core::Reader> src, std::shared_ptr<std::string> copy)
      : src_(std::move(src)), copy_(std::move(copy)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto k = src_->Read(buf, n);
    if (k && *k > 0) copy_->append(buf, *k);
    return k;
  }
  void Close() override { src_->Close(); }
  std::optional<int64_t> Size() const override { return src_->Size(); }

 private:
  std::shared_ptr<core::Reader> src_;
  std::shared_ptr<std::string> copy_;
};

void LogResponse(request::Request& r) {
  if (!DebugOn(r)) return;
  if (!r.HTTPResponse) {
    LogBlock(r, kResponseDumpError, "request's HTTPResponse is nil");
    return;
  }
  const bool bodies = BodiesOn(r);
  // A streamed answer on success is the caller's to read: no copy of it is kept.
  const bool streamed = StreamedPayload(r.Data) && r.HTTPResponse->status >= 200 && r.HTTPResponse->status <= 299;
  auto copy = std::make_shared<std::string>();
  if (bodies && streamed)
    *copy = core::StreamBodyDump(r.HTTPResponse->content_length, r.HTTPResponse->header.Get("Content-Type").value_or(""));
  else if (bodies && r.HTTPResponse->body)
    r.HTTPResponse->body = std::make_shared<TeeReaderCloser>(r.HTTPResponse->body, copy);
  request::NamedHandler body_step{std::string(kLogResponseBodyName), [copy, bodies](request::Request& req) {
                                    if (!req.HTTPResponse) {
                                      LogBlock(req, kResponseDumpError, "request's HTTPResponse is nil");
                                      return;
                                    }
                                    LogBlock(req, kResponseDetails,
                                             core::DumpResponse(*req.HTTPResponse, nullptr));
                                    if (bodies) sorvane::Log(*req.Config.Logger, core::DumpBody(*copy));
                                  }};
  r.Handlers.Unmarshal.SetBackNamed(body_step);
  r.Handlers.UnmarshalError.SetBackNamed(body_step);
}

}  // namespace

const request::NamedHandler& LogHTTPRequestHandler() {
  static const request::NamedHandler h{std::string(kLogRequestName), LogRequest};
  return h;
}

const request::NamedHandler& LogHTTPResponseHandler() {
  static const request::NamedHandler h{std::string(kLogResponseName), LogResponse};
  return h;
}

}  // namespace tessel::objstore::client
