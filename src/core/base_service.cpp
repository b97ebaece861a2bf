#include "core/base_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/logger.h"
#include "core/printed_answer.h"
#include "core/service_properties.h"
#include "core/utils.h"
#include "lib/model/lazy.h"
#include "lib/model/model.h"

namespace tessel::core {
namespace {

// A large answer is decoded into many small blocks of fresh memory, and where a page fault is
// dear (virtual machines) the faults cost more than the decoding. Before the first such answer
// the heap is grown once by about what the records will take and that room is asked to be
// backed by huge pages; the blocks then come from it. Nothing is touched here, so resident
// memory grows only as the records fill the room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSEL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TESSEL_OWN_ALLOCATOR 1
#endif
#endif

void MakeRoomForRecords(int64_t answer_bytes) {
// Only for the C library's allocator (a sanitizer's would hold and poison the room instead).
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(TESSEL_OWN_ALLOCATOR)
  constexpr int64_t kLarge = int64_t{8} << 20;
  static std::atomic<bool> done{false};
  if (answer_bytes < kLarge || done.exchange(true)) return;
  // Blocks just below the largest size the heap itself still serves, taken and given back at
  // once; kept in the heap (no trimming) so that the records' blocks come from them.
  constexpr size_t kBlock = size_t{30} << 20;
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t room = static_cast<size_t>(std::min<int64_t>(answer_bytes, int64_t{512} << 20)) * 4;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(room * 2, INT32_MAX)));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(size_t{32} << 20));
  std::vector<void*> blocks;
  blocks.reserve(room / kBlock + 1);
  for (size_t have = 0; have < room; have += kBlock) blocks.push_back(std::malloc(kBlock));
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  for (void* p : blocks) {
    if (p == nullptr) continue;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + kBlock) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
#else
  (void)answer_bytes;
#endif
}

std::string Arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string Os() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

json::Value SortedKeys(const json::Value& v) {
  if (v.is_array()) {
    json::Array a;
    for (const auto& e : v.as_array()) a.push_back(SortedKeys(e));
    return json::Value(std::move(a));
  }
  if (v.is_object()) {
    json::Object o;
    for (const auto* m : v.as_object().Sorted()) o.Append(m->first, SortedKeys(m->second));
    return json::Value(std::move(o));
  }
  return v;
}

// The first JSON value of the body as an object; null counts as an empty object.
tessel::Result<json::Value> DecodeAsMap(std::string_view body) {
  json::ParseOptions opts = json::AnswerOptions();
  opts.allow_trailing = true;
  auto v = json::Parse(body, opts);
  if (!v) return Fail(v.error());
  if (v->is_null()) return json::Value::MakeObject();
  if (!v->is_object())
    return Fail(fmt::format("json: cannot unmarshal {} into value of type map[string]interface {{}}", v->TypeName()));
  return std::move(*v);
}

std::string GetErrorMessage(const json::Value& obj, int64_t status) {
  if (const json::Value* errs = obj.Find("errors")) {
    // Read as a list of {"message": text}; any other shape falls through.
    bool shape = errs->is_array();
    if (shape) {
      for (const auto& e : errs->as_array()) {
        if (e.is_null()) continue;
        if (!e.is_object()) {
          shape = false;
          break;
        }
        const json::Value* m = e.Find("message");
        if (m != nullptr && !m->is_null() && !m->is_string()) {
          shape = false;
          break;
        }
      }
    }
    if (shape && !errs->as_array().empty()) {
      const json::Value& first = errs->as_array().front();
      const json::Value* m = first.Find("message");
      return m != nullptr && m->is_string() ? m->as_string() : std::string();
    }
  }
  for (const char* name : {"error", "message", "errorMessage"}) {
    const json::Value* v = obj.Find(name);
    if (v != nullptr && v->is_string()) return v->as_string();
  }
  return std::string(StatusText(status));
}

bool HasBody(const HttpResponse& r) {
  return r.body && !(r.content_length && *r.content_length == 0);
}

}  // namespace

std::string DefaultUserAgent() {
  std::string system = fmt::format("(arch={}; os={}; runtime.version={})", Arch(), Os(), "gcc-" __VERSION__);
  return fmt::format("{}-{} {}", kSdkProductName, kSdkVersion, system);
}

tessel::Error NewAuthenticationError(std::shared_ptr<DetailedResponse> response, tessel::Error err) {
  auto detail = std::make_shared<AuthenticationError>();
  detail->Response = std::move(response);
  detail->Err = err;
  return tessel::Error(err.message(), std::move(detail));
}

const json::Object* DetailedResponse::GetResultAsMap() const {
  if (Result.kind == ResultKind::Json && Result.json.is_object()) return &Result.json.as_object();
  return nullptr;
}

std::shared_ptr<Context> PrintedAnswer::In(std::shared_ptr<Context> parent, bool on,
                                           std::shared_ptr<const json::Needs> reads) {
  if (!on) return parent;
  return Context::WithPrintedAnswer(std::make_shared<PrintedAnswer>(std::move(reads)), std::move(parent));
}

bool PrintedAnswer::Take(std::shared_ptr<const json::Needs>* reads) {
  if (used_.exchange(true)) return false;
  if (reads != nullptr) *reads = std::move(reads_);
  reads_ = nullptr;
  return true;
}

bool TakenMembers::Take(const lib::model::RecordInfo& info) {
  if (&info != &info_) return false;
  return !used_.exchange(true);
}

bool TakenMembers::Decode(std::string_view text, const json::ParseOptions& opts, void* record) {
  taken_ = lib::model::DecodeFieldsFromText(info_, text, opts, record, members_);
  return taken_;
}

std::optional<std::string> DetailedResponse::ShownRawResult(size_t limit) const {
  if (!RawResult) return std::nullopt;
  return RedactHead(*RawResult, limit, ShownIn::kReport, RawResultLeftOut > 0 ? BodyEnd::kCut : BodyEnd::kWhole);
}

std::string DetailedResponse::String() const {
  json::Object headers;
  for (const auto* e : Headers.Sorted()) {
    // The form is printed and put into error texts: a session cookie or token stays out, and
    // any other value is shown as the trace shows it (a signed Location, a challenge's token).
    json::Array values;
    for (const auto& v : e->values) values.emplace_back(IsSecretHeader(e->name) ? std::string("[redacted]") : RedactSecrets(v));
    headers.Append(e->name, json::Value(std::move(values)));
  }
  json::Value result;
  switch (Result.kind) {
    case ResultKind::Json: result = SortedKeys(Result.json); break;
    case ResultKind::Model:
      // A model read straight from its text keeps the text instead of the tree.
      if (const auto* lazy = std::any_cast<std::shared_ptr<const lib::model::LazyRecord>>(&Result.model);
          lazy != nullptr && *lazy != nullptr) {
        json::ParseOptions opts = json::AnswerOptions();
        opts.allow_trailing = true;
        if (auto v = json::Parse((*lazy)->text, opts)) result = SortedKeys(*v);
      } else if (Result.json.is_null() && !Result.data.empty()) {
        json::ParseOptions opts = json::AnswerOptions();
        opts.allow_trailing = true;
        if (auto v = json::Parse(Result.data, opts)) result = SortedKeys(*v);
      } else {
        result = SortedKeys(Result.json);
      }
      break;
    case ResultKind::Text: result = json::Value(Result.data); break;
    case ResultKind::Bytes: result = json::Value(Base64Encode(Result.data)); break;
    case ResultKind::Stream: result = json::Value::MakeObject(); break;
    case ResultKind::None: break;
  }
  // Printed and put into error texts: the answer's secrets stay out as the dumps keep them out.
  RedactValue(result);
  json::Object root;
  root.Append("StatusCode", json::Value(StatusCode));
  root.Append("Headers", json::Value(std::move(headers)));
  root.Append("Result", std::move(result));
  root.Append("RawResult", RawResult ? json::Value(Base64Encode(*ShownRawResult())) : json::Value());
  json::WriteOptions opts;
  opts.indent = 4;
  return json::Write(json::Value(std::move(root)), opts) + "\n";
}

constexpr std::string_view kAnswerTooLarge = "the answer holds more than ";

std::atomic<int64_t> g_answer_limit{AnswerLimits{}.answer};
std::atomic<size_t> g_error_body_limit{AnswerLimits{}.error_body};
std::atomic<size_t> g_error_drain_limit{AnswerLimits{}.error_drain};

AnswerLimits GetAnswerLimits() {
  return {.answer = g_answer_limit.load(std::memory_order_relaxed),
          .error_body = g_error_body_limit.load(std::memory_order_relaxed),
          .error_drain = g_error_drain_limit.load(std::memory_order_relaxed)};
}
void SetAnswerLimits(AnswerLimits limits) {
  g_answer_limit.store(limits.answer, std::memory_order_relaxed);
  g_error_body_limit.store(limits.error_body, std::memory_order_relaxed);
  g_error_drain_limit.store(limits.error_drain, std::memory_order_relaxed);
}

ErrorBodyHead ReadErrorBody(Reader& body, std::optional<int64_t> content_length) {
  const AnswerLimits limits = GetAnswerLimits();
  ErrorBodyHead head;
  char buf[16 * 1024];
  while (head.text.size() < limits.error_body) {
    auto n = body.Read(buf, std::min(sizeof buf, limits.error_body - head.text.size()));
    if (!n) {
      head.error = n.error();
      return head;
    }
    if (*n == 0) return head;
    head.text.append(buf, *n);
  }
  // The head is what is shown: a failure in the part not shown does not lose it.
  int64_t dropped = 0;
  while (static_cast<size_t>(dropped) < limits.error_drain) {
    auto n = body.Read(buf, std::min(sizeof buf, limits.error_drain - static_cast<size_t>(dropped)));
    if (!n || *n == 0) break;
    dropped += static_cast<int64_t>(*n);
  }
  const int64_t kept = static_cast<int64_t>(head.text.size());
  head.left_out = content_length && *content_length >= kept ? *content_length - kept : dropped;
  return head;
}

std::string ShownErrorBody(Reader& body, std::optional<int64_t> content_length) {
  ErrorBodyHead head = ReadErrorBody(body, content_length);
  body.Close();
  return RedactBody(head.text, ShownIn::kTrace, head.left_out > 0 ? BodyEnd::kCut : BodyEnd::kWhole);
}

tessel::Error AnswerTooLarge(int64_t limit) {
  return tessel::Error(fmt::format("{}{} bytes (the limit on answers read)", kAnswerTooLarge, limit));
}

bool IsAnswerTooLarge(const tessel::Error& error) { return error.message().starts_with(kAnswerTooLarge); }

tessel::Result<std::string> ReadBoundedAnswer(Reader& body, std::optional<int64_t> content_length, int64_t limit) {
  if (content_length && *content_length > limit) return std::unexpected(AnswerTooLarge(limit));
  auto read = ReadAll(body, static_cast<size_t>(limit), content_length);
  if (!read && read.error().message() == kBodyTooLarge) return std::unexpected(AnswerTooLarge(limit));
  return read;
}

tessel::Error ResponseBodyReadError(const tessel::Error& cause) {
  return tessel::Error(fmt::format("An error occurred while reading the response body: {}", cause.message()));
}

tessel::Result<std::shared_ptr<BaseService>> NewBaseService(std::shared_ptr<ServiceOptions> options) {
  if (!options) return Fail(kErrorMessageNoAuthenticator);
  if (HasBadFirstOrLastChar(options->URL)) return Fail(InvalidPropertyMessage("URL"));
  if (!options->Authenticator) return Fail(kErrorMessageNoAuthenticator);
  if (auto st = options->Authenticator->Validate(); !st) return Fail(st.error());
  auto s = std::make_shared<BaseService>();
  s->Options = std::move(options);
  s->Client = DefaultHTTPClient();
  s->UserAgent = DefaultUserAgent();
  return s;
}

std::shared_ptr<BaseService> BaseService::Clone() const {
  auto s = std::make_shared<BaseService>();
  s->Options = Options ? std::make_shared<ServiceOptions>(*Options) : nullptr;
  s->DefaultHeaders = DefaultHeaders;
  s->Client = Client;
  s->UserAgent = UserAgent;
  return s;
}

Status BaseService::SetServiceURL(std::string_view url) {
  if (HasBadFirstOrLastChar(url)) return Fail(InvalidPropertyMessage("URL"));
  Options->URL = std::string(url);
  return Ok();
}

std::string BaseService::GetServiceURL() const { return Options ? Options->URL : std::string(); }

void BaseService::SetDefaultHeaders(core::Headers headers) { DefaultHeaders = std::move(headers); }

void BaseService::SetHTTPClient(std::shared_ptr<HttpClient> client) {
  setMinimumTLSVersion(client.get());
  if (RetryableClient* rc = RetryingClient()) {
    rc->HTTPClient = std::move(client);
    return;
  }
  Client = std::move(client);
}

std::shared_ptr<HttpClient> BaseService::GetHTTPClient() const {
  if (RetryableClient* rc = RetryingClient()) return rc->HTTPClient;
  return Client;
}

void BaseService::DisableSSLVerification() {
  if (!Client) Client = DefaultHTTPClient();
  std::shared_ptr<HttpClient> inner = GetHTTPClient();
  if (inner)
    if (auto* ct = inner->curl_transport()) ct->SetVerifyPeer(false);
}

bool BaseService::IsSSLDisabled() const {
  std::shared_ptr<HttpClient> inner = GetHTTPClient();
  if (!inner) return false;
  auto* ct = inner->curl_transport();
  return ct != nullptr && !ct->settings().verify_peer;
}

void BaseService::SetEnableGzipCompression(bool enable) { Options->EnableGzipCompression = enable; }
bool BaseService::GetEnableGzipCompression() const { return Options && Options->EnableGzipCompression; }

void BaseService::SetUserAgent(std::string ua) { UserAgent = ua.empty() ? DefaultUserAgent() : std::move(ua); }

void BaseService::EnableRetries(int max_retries, Duration max_retry_interval) {
  if (RetryableClient* rc = RetryingClient()) {
    if (max_retries > 0) rc->RetryMax = max_retries;
    if (max_retry_interval.count() > 0) rc->RetryWaitMax = max_retry_interval;
    return;
  }
  auto rc = NewRetryableClientWithHTTPClient(Client);
  if (max_retries > 0) rc->RetryMax = max_retries;
  if (max_retry_interval.count() > 0) rc->RetryWaitMax = max_retry_interval;
  Client = std::make_shared<HttpClient>(std::make_shared<RetryTransport>(std::move(rc)));
}

void BaseService::DisableRetries() {
  if (RetryableClient* rc = RetryingClient()) {
    auto inner = rc->HTTPClient;
    Client = std::move(inner);
  }
}

Status BaseService::ConfigureService(std::string_view service_name) {
  auto props = GetServiceProperties(service_name);
  if (!props) return Fail(props.error());
  if (!*props) return Ok();
  return ConfigureService(**props);
}

Status BaseService::ConfigureService(const ServiceProperties& p) {
  auto get = [&p](const char* name) -> std::string {
    auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
  };
  if (std::string url = get("URL"); !url.empty())
    if (auto st = SetServiceURL(url); !st) return st;
  if (auto v = ParseTruthValue(get("DISABLE_SSL")); v && *v) DisableSSLVerification();
  if (auto v = ParseTruthValue(get("ENABLE_GZIP"))) SetEnableGzipCompression(*v);
  if (auto v = ParseTruthValue(get("ENABLE_RETRIES")); v && *v) {
    int max_retries = ParseInt32OrZero(get("MAX_RETRIES"));
    int interval = ParseInt32OrZero(get("RETRY_INTERVAL"));
    EnableRetries(max_retries, std::chrono::seconds(interval));
  }
  return Ok();
}

namespace {

// Default headers (each joined into one value under its canonical name), the user agent and the
// credentials; false with the failure in `out` when the request cannot go.
bool PrepareRequest(const BaseService& service, HttpRequest& req, RequestResult& out) {
  for (const auto& e : service.DefaultHeaders.entries()) {
    std::string joined;
    for (const auto& v : e.values) joined += v;
    std::string name = CanonicalHeaderKey(e.name);
    if (name == "Host") req.host = joined;
    req.header.Add(name, std::move(joined));
  }
  if (!req.header.Has("User-Agent")) req.header.Add("User-Agent", service.UserAgent);
  if (!service.Options || !service.Options->Authenticator) {
    out.error = tessel::Error(kErrorMessageNoAuthenticator);
    return false;
  }
  if (auto st = service.Options->Authenticator->Authenticate(req); !st) {
    if (const auto* ae = st.error().As<AuthenticationError>()) out.response = ae->Response;
    out.error = tessel::Error(fmt::format("An error occurred while performing the 'authenticate' step: {}",
                                          st.error().message()),
                              st.error().detail());
    return false;
  }
  return true;
}

void TraceRequest(Logger& logger, const HttpRequest& req) {
  // A body built in memory is shown as it is; a stream is left to the transfer.
  std::optional<std::string> body;
  if (req.body) {
    // A caller's stream is left unread even when it is held in memory.
    const auto* held = dynamic_cast<const StringReader*>(req.body.get());
    if (held && !req.stream_size)
      body = held->data();
    else
      body = StreamBodyDump(req.content_length ? req.content_length : req.body->Size(),
                            req.header.Get("Content-Type").value_or(""));
  }
  logger.Debug(fmt::format("Request:\n{}\n", DumpRequest(req, body ? &*body : nullptr)));
}

// One exchange through the client (which retries, when retries are on); a certificate fault
// comes with the advice on self-signed certificates.
tessel::Result<HttpResponse> SendRequest(const std::shared_ptr<HttpClient>& client, HttpRequest& req) {
  if (!client) return std::unexpected(tessel::Error("no HTTP client"));
  auto sent = client->Do(req);
  if (!sent) {
    const tessel::Error& e = sent.error();
    const auto* te = e.As<TransportError>();
    bool certificate = e.message().find("x509: certificate") != std::string::npos ||
                       (te && (te->kind == TransportError::Kind::kUnknownAuthority ||
                               te->kind == TransportError::Kind::kHostnameMismatch ||
                               te->kind == TransportError::Kind::kCertificateInvalid));
    if (certificate)
      return std::unexpected(tessel::Error(std::string(kSslCertificateErrorMessage) + "\n" + e.message(), e.detail()));
  }
  return sent;
}

// The answer's body, read once and bounded as the steps read it (an error body's head, the rest
// counted; an answer within the answer limit); they take it from here.
struct AnswerBody {
  HttpResponse& resp;
  const bool failed_status = resp.status < 200 || resp.status > 299;
  const int64_t answer_limit = GetAnswerLimits().answer;
  std::optional<tessel::Result<std::string>> read;
  int64_t left_out = 0;

  tessel::Result<std::string>& operator()() {
    if (!read) {
      if (failed_status) {
        auto head = ReadErrorBody(*resp.body, resp.content_length);
        left_out = head.left_out;
        if (head.error)
          read = std::unexpected(std::move(*head.error));
        else
          read = std::move(head.text);
      } else {
        read = ReadBoundedAnswer(*resp.body, resp.content_length, answer_limit);
      }
      resp.body->Close();
    }
    return *read;
  }
};

void TraceResponse(Logger& logger, const HttpResponse& resp, const ResultTarget& target, AnswerBody& read_body) {
  std::optional<std::string> shown;
  const std::string* body = nullptr;
  bool ok = true;
  if (HasBody(resp) && target.kind == ResultKind::Stream && !read_body.failed_status) {
    shown = StreamBodyDump(resp.content_length, resp.header.Get("Content-Type").value_or(""));
    body = &*shown;
  } else if (HasBody(resp)) {
    if (auto& data = read_body(); !data) {
      ok = false;
      logger.Debug(fmt::format("error while attempting to log inbound response: {}", data.error().message()));
    } else {
      body = &*data;
    }
  }
  if (ok) logger.Debug(fmt::format("Response:\n{}\n", DumpResponse(resp, body)));
}

// The failure an error status makes, its body kept in the answer as far as it is read.
tessel::Error FailedAnswer(const HttpResponse& resp, AnswerBody& read_body, const std::string& content_type,
                           DetailedResponse& dr) {
  std::string body;
  if (HasBody(resp)) {
    auto& data = read_body();
    if (!data) return ResponseBodyReadError(data.error());
    body = std::move(*data);
  }
  if (body.empty()) return tessel::Error(std::string(StatusText(resp.status)));
  if (read_body.left_out > 0) {
    // Larger than a report prints: its head is shown as text, the rest only counted.
    dr.RawResult = std::move(body);
    dr.RawResultLeftOut = read_body.left_out;
    return tessel::Error(std::string(StatusText(resp.status)));
  }
  if (IsJSONMimeType(content_type)) {
    if (auto obj = DecodeAsMap(body)) {
      dr.Result.kind = ResultKind::Json;
      dr.Result.json = std::move(*obj);
      // Every printer of a refusal reads this tree and its error text: the secrets go here, once.
      RedactValue(dr.Result.json);
      return tessel::Error(GetErrorMessage(dr.Result.json, resp.status));
    }
  }
  dr.RawResult = std::move(body);
  return tessel::Error(std::string(StatusText(resp.status)));
}

// How a JSON answer meant for records is read: lazily for a printed answer, else straight into
// the records (through a map's members taken as the text is read, when the caller takes them).
struct RecordReading {
  std::shared_ptr<const json::Needs> reads;
  bool lazy = false;
  bool typed = false;
  TakenMembers* taking = nullptr;

  // What the request's own context says of its answer (none: read as usual).
  RecordReading(const ResultTarget& target, const Context* ctx) {
    PrintedAnswer* printed = ctx != nullptr ? ctx->Printed() : nullptr;
    TakenMembers* taken = ctx != nullptr ? ctx->Taking() : nullptr;
    // Only a JSON answer that may be read into records is read lazily.
    lazy = target.kind == ResultKind::Json && target.records != nullptr && printed != nullptr && printed->Take(&reads);
    typed = target.kind == ResultKind::Json && target.records != nullptr && target.wrap != nullptr;
    taking = typed && !lazy && taken != nullptr && taken->Take(*target.records) ? taken : nullptr;
  }
};

// The answer read into records; false when the records' decoder refused the text (the caller's
// will too) or none was asked for (*tried false).
bool ReadRecords(const ResultTarget& target, RecordReading& how, std::string& body, const json::ParseOptions& opts,
                 DetailedResponse& dr, bool* tried) {
  *tried = how.lazy || how.typed;
  if (how.lazy) {
    if (auto read = lib::model::ReadLazyRecord(*target.records, body, opts, std::move(how.reads))) {
      dr.Result.kind = ResultKind::Model;
      dr.Result.model = std::shared_ptr<const lib::model::LazyRecord>(std::move(read));
      return true;
    }
  } else if (how.typed) {
    std::shared_ptr<void> record = target.records->make();
    if (how.taking != nullptr ? how.taking->Decode(body, opts, record.get())
                              : lib::model::DecodeFieldsFromText(*target.records, body, opts, record.get())) {
      dr.Result.kind = ResultKind::Model;
      dr.Result.model = target.wrap(std::move(record));
      dr.Result.data = std::move(body);
      return true;
    }
  }
  return false;
}

// The parsed answer put into the result the target asks for; the reason when it does not fit.
std::optional<std::string> DecodeTree(const ResultTarget& target, json::Value v, DetailedResponse& dr) {
  switch (target.kind) {
    case ResultKind::Json:
      // A record is read from an object of unparsed members; any other answer is no record.
      if (target.records != nullptr && !v.is_object() && !v.is_null())
        return fmt::format("json: cannot unmarshal {} into value of type map[string]json.RawMessage", v.TypeName());
      dr.Result.kind = ResultKind::Json;
      dr.Result.json = std::move(v);
      break;
    case ResultKind::Text:
      if (!v.is_string() && !v.is_null())
        return fmt::format("json: cannot unmarshal {} into value of type string", v.TypeName());
      dr.Result.kind = ResultKind::Text;
      dr.Result.data = v.is_string() ? v.as_string() : std::string();
      break;
    case ResultKind::Bytes: {
      if (!v.is_string() && !v.is_null())
        return fmt::format("json: cannot unmarshal {} into value of type []uint8", v.TypeName());
      std::string bytes;
      if (v.is_string()) {
        auto decoded = Base64Decode(v.as_string());
        if (!decoded) return decoded.error().message();
        bytes = std::move(*decoded);
      }
      dr.Result.kind = ResultKind::Bytes;
      dr.Result.data = std::move(bytes);
      break;
    }
    case ResultKind::Model: {
      if (!target.decode) {
        dr.Result.kind = ResultKind::Json;
        dr.Result.json = std::move(v);
        break;
      }
      auto model = target.decode(v);
      if (!model) return model.error().message();
      dr.Result.kind = ResultKind::Model;
      dr.Result.model = std::move(*model);
      dr.Result.json = std::move(v);
      break;
    }
    default: break;
  }
  return std::nullopt;
}

std::optional<tessel::Error> DecodeJsonAnswer(const ResultTarget& target, RecordReading& how, std::string body,
                                              DetailedResponse& dr) {
  json::ParseOptions opts = json::AnswerOptions();
  opts.allow_trailing = true;
  auto unmarshal_failure = [&](const std::string& why) {
    dr.RawResult = body;
    return tessel::Error(fmt::format("An error occurred while unmarshalling the response body: {}", why));
  };
  bool typed_failed = false;  // the record's decoder refused the text; the caller's will too
  if (ReadRecords(target, how, body, opts, dr, &typed_failed)) return std::nullopt;
  if (target.kind == ResultKind::Json && target.read && target.read(dr, body)) return std::nullopt;
  auto v = json::Parse(body, opts);
  if (!v) return unmarshal_failure(v.error().message());
  // The text as it came, for the report of the decoding failure that follows (the tree may
  // have lost digits of a number).
  if (typed_failed && v->is_object()) dr.RawResult = std::move(body);
  if (auto why = DecodeTree(target, std::move(*v), dr)) return unmarshal_failure(*why);
  return std::nullopt;
}

// An answer that is no JSON: kept as text or bytes, a fault where the target wants a tree.
std::optional<tessel::Error> DecodeOtherAnswer(const ResultTarget& target, std::string body,
                                               const std::string& content_type, DetailedResponse& dr) {
  switch (target.kind) {
    case ResultKind::Text:
      dr.Result.kind = ResultKind::Text;
      dr.Result.data = std::move(body);
      return std::nullopt;
    case ResultKind::Bytes:
      dr.Result.kind = ResultKind::Bytes;
      dr.Result.data = std::move(body);
      return std::nullopt;
    default:
      dr.Result.kind = ResultKind::Bytes;
      dr.Result.data = std::move(body);
      return tessel::Error(fmt::format("The response contained unexpected content, Content-Type={}, operation resultType={}",
                                       content_type, target.type_name));
  }
}

// A successful answer read and decoded into what the target asks for.
std::optional<tessel::Error> SucceededAnswer(HttpResponse& resp, const ResultTarget& target, const Context* ctx,
                                             AnswerBody& read_body, const std::string& content_type,
                                             DetailedResponse& dr) {
  if (target.kind == ResultKind::None) {
    if (resp.body) resp.body->Close();
    return std::nullopt;
  }
  if (target.kind == ResultKind::Stream) {
    dr.Result.kind = ResultKind::Stream;
    dr.Result.stream = resp.body;
    return std::nullopt;
  }
  RecordReading how(target, ctx);
  std::string body;
  if (HasBody(resp)) {
    // A map taken as the text is read becomes no records: nothing to make room for.
    if (target.records != nullptr && !how.lazy && how.taking == nullptr && resp.content_length)
      MakeRoomForRecords(*resp.content_length);
    auto& data = read_body();
    if (!data)
      return IsAnswerTooLarge(data.error()) ? data.error() : ResponseBodyReadError(data.error());
    body = std::move(*data);
  }
  if (body.empty()) return std::nullopt;
  if (IsJSONMimeType(content_type)) return DecodeJsonAnswer(target, how, std::move(body), dr);
  return DecodeOtherAnswer(target, std::move(body), content_type, dr);
}

}  // namespace

RequestResult BaseService::Request(HttpRequest req, const ResultTarget& target) const {
  RequestResult out;
  // An answer handed over unread is a file's bytes: they come as stored.
  if (target.kind == ResultKind::Stream) req.raw_bytes = true;
  if (!PrepareRequest(*this, req, out)) return out;
  auto logger = GetLogger();
  const bool debug = logger && logger->IsLogLevelEnabled(LevelDebug);
  if (debug) TraceRequest(*logger, req);
  // The caller's intent for the answer is the request's own context's, not a nested one's.
  const std::shared_ptr<Context> ctx = req.ctx;
  auto sent = SendRequest(Client, req);
  if (!sent) {
    out.error = std::move(sent.error());
    return out;
  }
  HttpResponse& resp = *sent;
  AnswerBody read_body{.resp = resp};
  if (debug) TraceResponse(*logger, resp, target, read_body);
  auto dr = std::make_shared<DetailedResponse>();
  dr->StatusCode = resp.status;
  dr->Headers = resp.header;
  out.response = dr;
  const std::string content_type = resp.header.Get("Content-Type").value_or("");
  if (read_body.failed_status)
    out.error = FailedAnswer(resp, read_body, content_type, *dr);
  else
    out.error = SucceededAnswer(resp, target, ctx.get(), read_body, content_type, *dr);
  return out;
}

}  // namespace tessel::core
