#include "objstore/sorvane/request/request.h"

#include <fmt/format.h>

#include "core/utils.h"
#include "lib/text/fold.h"

namespace tessel::objstore::request {
namespace {

struct LifecycleText {
  LifecycleError which;
  std::string_view code;
  std::string_view message;
};
constexpr LifecycleText kLifecycleTexts[] = {
    {LifecycleError::kInvalidEndpointURL, "InvalidEndpointURL", "invalid endpoint uri"},
    {LifecycleError::kBodyStart, "SerializationError", "failed to determine start of request body"},
    {LifecycleError::kNextBodyReader, "SerializationError", "failed to get next request body reader"},
    {LifecycleError::kBodySize, "SerializationError", "failed to compute request body size"},
    {LifecycleError::kResetBody, "SerializationError", "failed to reset request body"},
    {LifecycleError::kPrepareRetry, "SerializationError", "failed to prepare body for retry"},
    {LifecycleError::kInvalidPresignExpire, "InvalidPresignExpireError",
     "presigned URL requires an expire duration greater than 0"},
};

// Stages of the failure debug line; the first three end the request without a retry.
constexpr std::string_view kStageValidate = "Validate Request";
constexpr std::string_view kStageBuild = "Build Request";
constexpr std::string_view kStageSign = "Sign Request";
constexpr std::string_view kStageSend = "Send Request";
constexpr std::string_view kStageValidateResponse = "Validate Response";
constexpr std::string_view kStageUnmarshal = "Unmarshal Response";

class NoOp : public Retryer {
 public:
  int MaxRetries() const override { return 0; }
  std::chrono::nanoseconds RetryRules(Request&) override { return {}; }
  bool ShouldRetry(Request&) override { return false; }
};

bool NoBodyMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "DELETE"; }

}  // namespace

std::shared_ptr<const sorvaneerr::Error> NewLifecycleError(LifecycleError which, ErrorRef cause) {
  for (const auto& t : kLifecycleTexts)
    if (t.which == which) return sorvaneerr::New(std::string(t.code), std::string(t.message), std::move(cause));
  return sorvaneerr::New("SerializationError", "", std::move(cause));
}

std::shared_ptr<Retryer> NoOpRetryer() {
  static const auto r = std::make_shared<NoOp>();
  return r;
}

Result<std::shared_ptr<OffsetReader>> OffsetReader::Make(std::shared_ptr<sorvane::ReadSeeker> buf, int64_t offset) {
  if (auto s = buf->Seek(offset, sorvane::Whence::kStart); !s) return Fail(s.error());
  return std::shared_ptr<OffsetReader>(new OffsetReader(std::move(buf), offset));
}

Result<size_t> OffsetReader::Read(char* out, size_t n) {
  std::lock_guard lock(lock_);
  if (closed_) return size_t{0};
  return buf_->Read(out, n);
}

Result<int64_t> OffsetReader::Seek(int64_t offset, sorvane::Whence whence) {
  std::lock_guard lock(lock_);
  return buf_->Seek(offset, whence);
}

bool OffsetReader::Rewind() {
  std::lock_guard lock(lock_);
  return !closed_ && buf_->Seek(offset_, sorvane::Whence::kStart).has_value();
}

void OffsetReader::Close() {
  std::lock_guard lock(lock_);
  closed_ = true;
}

Result<std::shared_ptr<OffsetReader>> OffsetReader::CloseAndCopy(int64_t offset) {
  Close();
  return Make(buf_, offset);
}

std::unique_ptr<Request> New(sorvane::Config cfg, client::ClientInfo info, const request::Handlers& handlers,
                             std::shared_ptr<request::Retryer> retryer, std::shared_ptr<request::Operation> op,
                             Record params, Record data) {
  if (!op) op = std::make_shared<request::Operation>();
  auto r = std::make_unique<Request>();
  r->HTTPRequest.method = op->HTTPMethod.empty() ? "POST" : op->HTTPMethod;
  r->HTTPRequest.ctx = core::Context::Background();
  auto url = core::URL::Parse(info.Endpoint);
  if (!url) {
    r->Error = NewLifecycleError(LifecycleError::kInvalidEndpointURL, sorvaneerr::FromError(url.error()));
  } else {
    r->HTTPRequest.url = std::move(*url);
    if (!op->HTTPPath.empty()) {
      std::string_view p = op->HTTPPath;
      std::string_view q;
      if (auto at = p.find('?'); at != std::string_view::npos) {
        q = p.substr(at + 1);
        p = p.substr(0, at);
      }
      auto& u = r->HTTPRequest.url;
      if (u.path.ends_with('/') && p.starts_with('/')) p.remove_prefix(1);
      u.path += p;
      u.raw_query = std::string(q);
      u.force_query = false;
    }
  }
  r->Config = std::move(cfg);
  r->ClientInfo = std::move(info);
  r->Handlers = handlers.Copy();
  r->Retryer = retryer ? std::move(retryer) : NoOpRetryer();
  r->Time = Clock::now();
  r->ExpireTime = {};
  r->Operation = std::move(op);
  r->Params = std::move(params);
  r->Data = std::move(data);
  r->SetBufferBody({});
  return r;
}

void Request::ApplyOptions(const std::vector<Option>& opts) {
  for (const auto& o : opts) o(*this);
}

std::shared_ptr<core::Context> Request::Context() const { return context_ ? context_ : core::Context::Background(); }

void Request::SetContext(core::Context& ctx) {
  context_ = ctx.shared_from_this();
  HTTPRequest.ctx = context_;
}

bool Request::WillRetry() const {
  if (!sorvane::IsReaderSeekable(Body.get()) && HTTPRequest.body != nullptr) return false;
  return Error != nullptr && Retryable.value_or(false) && RetryCount < Retryer->MaxRetries();
}

void Request::SetBufferBody(std::string bytes) { SetReaderBody(std::make_shared<sorvane::BytesReader>(std::move(bytes))); }

void Request::SetReaderBody(std::shared_ptr<sorvane::ReadSeeker> body) {
  // A body set later replaces a stream set before it.
  streaming_body_.reset();
  Body = std::move(body);
  InstallBody();
}

void Request::SetStreamingBody(std::shared_ptr<core::Reader> stream) {
  Body = std::make_shared<sorvane::ReaderSeekerCloser>(stream);
  streaming_body_ = std::move(stream);
  InstallBody();
}

void Request::InstallBody() {
  if (sorvane::IsReaderSeekable(Body.get())) {
    auto pos = Body->Seek(0, sorvane::Whence::kCurrent);
    if (!pos) {
      Error = NewLifecycleError(LifecycleError::kBodyStart, sorvaneerr::FromError(pos.error()));
      return;
    }
    BodyStart = *pos;
  }
  ResetBody();
}

void Request::ResetBody() {
  auto [body, err] = GetNextRequestBody();
  if (err) {
    Error = NewLifecycleError(LifecycleError::kResetBody, err);
    return;
  }
  // The transport sends the body again through its Rewind, which the attempt's reader answers.
  HTTPRequest.body = std::move(body);
}

std::pair<std::shared_ptr<core::Reader>, ErrorRef> Request::GetNextRequestBody() {
  if (streaming_body_) return {streaming_body_, nullptr};
  if (safe_body_) safe_body_->Close();
  auto next = OffsetReader::Make(Body, BodyStart);
  if (!next) {
    safe_body_.reset();
    return {nullptr, NewLifecycleError(LifecycleError::kNextBodyReader, sorvaneerr::FromError(next.error()))};
  }
  safe_body_ = *next;
  auto len = sorvane::SeekerLen(*Body);
  if (!len) return {nullptr, NewLifecycleError(LifecycleError::kBodySize, sorvaneerr::FromError(len.error()))};
  if (*len == 0) return {nullptr, nullptr};  // no body at all
  if (*len > 0) return {safe_body_, nullptr};
  // Length unknown: a body only for methods that carry one.
  if (NoBodyMethod(Operation ? Operation->HTTPMethod : std::string())) return {nullptr, nullptr};
  return {safe_body_, nullptr};
}

void Request::DebugStage(std::string_view stage, bool retrying) const {
  if (!sorvane::Matches(Config.LogLevel, sorvane::LogLevelDebugErrors) || !Config.Logger) return;
  std::string retry = retrying ? fmt::format("attempt {}/{}", RetryCount, Retryer->MaxRetries()) : "not retrying";
  sorvane::Log(*Config.Logger, fmt::format("DEBUG: {} {}/{} failed, {}, error {}", stage, ClientInfo.ServiceName,
                                           Operation ? Operation->Name : std::string(), retry,
                                           Error ? Error->ErrorText() : std::string("<nil>")));
}

ErrorRef Request::Build() {
  if (built_) return Error;
  Handlers.Validate.Run(*this);
  if (Error) {
    DebugStage(kStageValidate, false);
    return Error;
  }
  Handlers.Build.Run(*this);
  if (Error) {
    DebugStage(kStageBuild, false);
    return Error;
  }
  built_ = true;
  return Error;
}

ErrorRef Request::Sign() {
  Build();
  if (Error) {
    DebugStage(kStageBuild, false);
    return Error;
  }
  SanitizeHostForHeader(HTTPRequest);
  Handlers.Sign.Run(*this);
  return Error;
}

ErrorRef Request::Send() {
  auto finish = [this](ErrorRef result) {
    if (!HTTPResponse) {
      core::HttpResponse empty;
      empty.body = core::MakeStringReader({});
      HTTPResponse = std::move(empty);
    }
    Handlers.Complete.Run(*this);
    return result;
  };
  if (Error) return finish(Error);
  for (;;) {
    Error = nullptr;
    AttemptTime = Clock::now();
    if (Sign()) {
      DebugStage(kStageSign, false);
      return finish(Error);
    }
    if (!SendRequest()) return finish(nullptr);
    Handlers.Retry.Run(*this);
    Handlers.AfterRetry.Run(*this);
    if (Error || !Retryable.value_or(false)) return finish(Error);
    if (auto err = PrepareRetry()) {
      Error = err;
      return finish(Error);
    }
  }
}

ErrorRef Request::SendRequest() {
  struct CompleteAttempt {
    Request& r;
    ~CompleteAttempt() { r.Handlers.CompleteAttempt.Run(r); }
  } complete{*this};
  Retryable.reset();
  Handlers.Send.Run(*this);
  if (Error) {
    DebugStage(kStageSend, true);
    return Error;
  }
  Handlers.UnmarshalMeta.Run(*this);
  Handlers.ValidateResponse.Run(*this);
  if (Error) {
    Handlers.UnmarshalError.Run(*this);
    DebugStage(kStageValidateResponse, true);
    return Error;
  }
  Handlers.Unmarshal.Run(*this);
  if (Error) {
    DebugStage(kStageUnmarshal, true);
    return Error;
  }
  return nullptr;
}

ErrorRef Request::PrepareRetry() {
  if (sorvane::Matches(Config.LogLevel, sorvane::LogLevelDebugRetries) && Config.Logger)
    sorvane::Log(*Config.Logger, fmt::format("DEBUG: Retrying Request {}/{}, attempt {}", ClientInfo.ServiceName,
                                             Operation ? Operation->Name : std::string(), RetryCount));
  // A fresh request for the next attempt: every header under its canonical name, no body yet.
  core::HttpRequest next;
  next.method = HTTPRequest.method;
  next.url = HTTPRequest.url;
  next.host = HTTPRequest.host;
  next.ctx = HTTPRequest.ctx;
  next.follow_redirects = HTTPRequest.follow_redirects;
  next.raw_bytes = HTTPRequest.raw_bytes;
  for (const auto& e : HTTPRequest.header.entries()) next.header.SetValues(core::CanonicalHeaderKey(e.name), e.values);
  HTTPRequest = std::move(next);
  ResetBody();
  if (Error) return NewLifecycleError(LifecycleError::kPrepareRetry, Error);
  if (HTTPResponse && HTTPResponse->body) HTTPResponse->body->Close();
  return nullptr;
}

std::unique_ptr<Request> Request::CopyRequest() const {
  auto c = std::make_unique<Request>(*this);
  if (Operation) c->Operation = std::make_shared<request::Operation>(*Operation);
  return c;
}

Request::Presigned Request::PresignWith(std::chrono::nanoseconds expire, bool keep_not_hoist) const {
  auto c = CopyRequest();
  if (!keep_not_hoist) c->NotHoist = false;
  if (expire.count() <= 0) return {{}, {}, NewLifecycleError(LifecycleError::kInvalidPresignExpire, nullptr)};
  c->ExpireTime = expire;
  if (c->Operation && c->Operation->BeforePresignFn)
    if (auto err = c->Operation->BeforePresignFn(*c)) return {{}, {}, err};
  if (auto err = c->Sign()) return {{}, {}, err};
  return {c->HTTPRequest.url.String(), c->SignedHeaderVals, nullptr};
}

Request::Presigned Request::Presign(std::chrono::nanoseconds expire) const {
  auto p = PresignWith(expire, false);
  p.headers.clear();
  return p;
}

Request::Presigned Request::PresignRequest(std::chrono::nanoseconds expire) const { return PresignWith(expire, true); }

void AddToUserAgent(Request& r, std::string_view text) {
  std::string v(text);
  if (auto old = r.HTTPRequest.header.Get("User-Agent"); old && !old->empty()) v = *old + " " + v;
  r.HTTPRequest.header.Set("User-Agent", std::move(v));
}

namespace {
std::string PortOnly(std::string_view host) {
  auto colon = host.find(':');
  if (colon == std::string_view::npos) return {};
  if (auto i = host.find("]:"); i != std::string_view::npos) return std::string(host.substr(i + 2));
  if (host.find(']') != std::string_view::npos) return {};
  return std::string(host.substr(colon + 1));
}

std::string StripPort(std::string_view host) {
  auto colon = host.find(':');
  if (colon == std::string_view::npos) return std::string(host);
  if (auto i = host.find(']'); i != std::string_view::npos) {
    std::string_view inner = host.substr(0, i);
    if (inner.starts_with('[')) inner.remove_prefix(1);
    return std::string(inner);
  }
  return std::string(host.substr(0, colon));
}

bool IsDefaultPort(std::string_view given_scheme, std::string_view port) {
  if (port.empty()) return true;
  const std::string scheme = lib::text::LowerAscii(given_scheme);
  return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}
}  // namespace

void SanitizeHostForHeader(core::HttpRequest& r) {
  std::string host = r.host.empty() ? r.url.host : r.host;
  std::string port = PortOnly(host);
  if (!port.empty() && IsDefaultPort(r.url.scheme, port)) r.host = StripPort(host);
}

}  // namespace tessel::objstore::request
