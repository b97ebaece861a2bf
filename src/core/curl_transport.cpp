// The standard transport over libcurl. Each exchange runs on its own multi handle, driven by
// whoever pulls: RoundTrip pulls until the final answer's headers are in, the body reader pulls
// the rest. Multi handles (and with them their connection caches) are pooled per transport, so
// sequential requests reuse connections while concurrent ones never share a handle.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/http.h"
#include "core/retry.h"
#include "core/utils.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/props/props.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "lib/text/trim.h"

namespace tessel::core {
namespace {

using Kind = TransportError::Kind;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// What a header line or a list entry is trimmed of.
constexpr std::string_view kBlanks = " \t\r\n";

// What the TLS layer saw of the peer, so that verification failures can be worded exactly.
struct TlsDiag {
  long verify_error = X509_V_OK;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_names;
  bool have_leaf = false;
};

int TlsDiagIndex() {
  static int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

std::string IpText(const ASN1_OCTET_STRING* ip) {
  const unsigned char* d = ASN1_STRING_get0_data(ip);
  int n = ASN1_STRING_length(ip);
  if (n == 4) return fmt::format("{}.{}.{}.{}", d[0], d[1], d[2], d[3]);
  if (n == 16) {
    std::string out;
    for (int i = 0; i < 16; i += 2) {
      if (i) out += ':';
      out += fmt::format("{:x}", (d[i] << 8) | d[i + 1]);
    }
    return out;
  }
  return {};
}

// A connection outlives the exchange that opened it, so its TLS context holds only a ticket;
// the exchange's record is found through the ticket while the exchange lasts.
struct TlsRegistry {
  std::mutex mu;
  std::unordered_map<uintptr_t, TlsDiag*> live;
  uintptr_t next = 1;
};
TlsRegistry& Registry() {
  static auto* r = new TlsRegistry();
  return *r;
}
uintptr_t RegisterTls(TlsDiag* d) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  uintptr_t id = r.next++;
  r.live[id] = d;
  return id;
}
void UnregisterTls(uintptr_t id) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  r.live.erase(id);
}

int VerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return preverify_ok;
  auto id = reinterpret_cast<uintptr_t>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TlsDiagIndex()));
  auto& reg = Registry();
  std::lock_guard lock(reg.mu);
  auto it = reg.live.find(id);
  if (it == reg.live.end()) return preverify_ok;
  TlsDiag* diag = it->second;
  if (!preverify_ok && diag->verify_error == X509_V_OK) diag->verify_error = X509_STORE_CTX_get_error(store);
  if (X509_STORE_CTX_get_error_depth(store) == 0 && !diag->have_leaf) {
    diag->have_leaf = true;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names != nullptr) {
      for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
          const unsigned char* d = ASN1_STRING_get0_data(n->d.dNSName);
          diag->dns_names.emplace_back(reinterpret_cast<const char*>(d), ASN1_STRING_length(n->d.dNSName));
        } else if (n->type == GEN_IPADD) {
          diag->ip_names.push_back(IpText(n->d.iPAddress));
        }
      }
      GENERAL_NAMES_free(names);
    }
  }
  return preverify_ok;
}

CURLcode SslCtxCallback(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, TlsDiagIndex(), user);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), VerifyCallback);
  return CURLE_OK;
}

bool IsIp(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

std::string HostnameMismatchText(const TlsDiag& tls, const std::string& host) {
  if (IsIp(host)) {
    if (tls.ip_names.empty())
      return fmt::format("x509: cannot validate certificate for {} because it doesn't contain any IP SANs", host);
    return fmt::format("x509: certificate is valid for {}, not {}", Join(tls.ip_names), host);
  }
  if (tls.dns_names.empty())
    return fmt::format("x509: certificate is not valid for any names, but wanted to match {}", host);
  return fmt::format("x509: certificate is valid for {}, not {}", Join(tls.dns_names), host);
}

struct Diag {
  std::string errbuf;
  std::string host;      // host name of the failing hop
  std::string address;   // ip:port or host:port
  std::string scheme;
  std::string proxy_host;
  long os_errno = 0;
  bool connected = false;
  bool headers_received = false;
  bool client_timeout = false;
  bool stalled = false;  // no byte moved for the stall limit
  bool slow = false;     // the answer came below the minimum rate
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds stall_limit{0};
  std::chrono::milliseconds rate_window{0};
  int64_t min_rate_bytes = 0;
  int64_t window_bytes = 0;  // received in the window that failed
  std::chrono::milliseconds client_limit{0};
  int max_redirects = 10;
  const TlsDiag* tls = nullptr;
};

std::string ErrnoText(long e) {
  switch (e) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by peer";
    case ETIMEDOUT: return "i/o timeout";
    case ENETUNREACH: return "network is unreachable";
    case EHOSTUNREACH: return "no route to host";
    case EPIPE: return "broken pipe";
    default: return OsErrorText(static_cast<int>(e));
  }
}

// The mapping from libcurl's result codes to the texts of failed requests. Hints and the retry
// policy key on these texts and kinds, so every transport failure is worded here and nowhere else.
TransportError Classify(CURLcode code, const Diag& d) {
  TransportError e;
  e.curl_code = code;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      e.kind = Kind::kNoSuchHost;
      e.maybe_received = false;
      e.cause = fmt::format("dial tcp: lookup {}: no such host", d.host);
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.kind = Kind::kNoSuchHost;
      e.maybe_received = false;
      e.cause = fmt::format("proxyconnect tcp: dial tcp: lookup {}: no such host", d.proxy_host);
      break;
    case CURLE_COULDNT_CONNECT:
      e.kind = d.os_errno == ECONNREFUSED || d.os_errno == 0 ? Kind::kConnectionRefused : Kind::kOther;
      e.maybe_received = false;
      e.cause = fmt::format("dial tcp {}: connect: {}", d.address, ErrnoText(d.os_errno ? d.os_errno : ECONNREFUSED));
      break;
    case CURLE_OPERATION_TIMEDOUT:
      if (d.slow) {
        e.kind = Kind::kStalled;
        e.cause = fmt::format(
            "i/o timeout (the transfer moved too slowly: {} bytes from or to {} in {}, below the minimum rate of {} "
            "bytes per {})",
            d.window_bytes, d.host, FormatDuration(d.rate_window), d.min_rate_bytes, FormatDuration(d.rate_window));
      } else if (d.stalled) {
        e.kind = Kind::kStalled;
        e.maybe_received = d.connected;
        e.cause = fmt::format("i/o timeout (the stall time-out of {} ran out: no byte from or to {} for that long)",
                              FormatDuration(d.stall_limit), d.host);
      } else if (!d.connected && (!d.client_timeout || d.connect_limit <= d.client_limit)) {
        e.kind = Kind::kConnectTimeout;
        e.maybe_received = false;
        e.cause = fmt::format("dial tcp {}: i/o timeout (the connect time-out of {} ran out before {} answered)",
                              d.address, FormatDuration(d.connect_limit), d.host);
      } else if (d.client_timeout) {
        e.kind = Kind::kTimeout;
        e.cause = fmt::format(
            "context deadline exceeded (Client.Timeout {}: the whole-request time-out of {} ran out)",
            d.headers_received ? "or context cancellation while reading body" : "exceeded while awaiting headers",
            FormatDuration(d.client_limit));
      } else {
        e.kind = Kind::kTimeout;
        e.cause = "i/o timeout";
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: {
      e.maybe_received = false;
      long v = d.tls ? d.tls->verify_error : X509_V_OK;
      switch (v) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
          e.kind = Kind::kUnknownAuthority;
          e.cause = "tls: failed to verify certificate: x509: certificate signed by unknown authority";
          break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          e.kind = Kind::kCertificateInvalid;
          e.cause = "tls: failed to verify certificate: x509: certificate has expired or is not yet valid";
          break;
        case X509_V_OK:
          if (code == CURLE_PEER_FAILED_VERIFICATION && d.tls && d.tls->have_leaf) {
            // The chain was trusted, so curl's own host-name check refused it.
            e.kind = Kind::kHostnameMismatch;
            e.cause = "tls: failed to verify certificate: " + HostnameMismatchText(*d.tls, d.host);
          } else {
            e.kind = Kind::kTls;
            e.cause = "tls: " + (d.errbuf.empty() ? std::string(curl_easy_strerror(code)) : d.errbuf);
          }
          break;
        default:
          e.kind = Kind::kCertificateInvalid;
          e.cause = fmt::format("tls: failed to verify certificate: x509: {}", X509_verify_cert_error_string(v));
      }
      break;
    }
    case CURLE_TOO_MANY_REDIRECTS:
      e.kind = Kind::kTooManyRedirects;
      e.cause = fmt::format("stopped after {} redirects", d.max_redirects);
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      e.kind = Kind::kUnsupportedScheme;
      e.maybe_received = false;
      e.cause = fmt::format("unsupported protocol scheme {}", lib::text::QuoteShown(d.scheme));
      break;
    case CURLE_GOT_NOTHING:
      e.kind = Kind::kConnection;
      e.cause = "EOF";
      break;
    case CURLE_PARTIAL_FILE:
      e.kind = Kind::kConnection;
      e.cause = "unexpected EOF";
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      e.kind = Kind::kConnection;
      e.cause = d.os_errno ? fmt::format("{}: {}", code == CURLE_RECV_ERROR ? "read" : "write", ErrnoText(d.os_errno))
                           : (code == CURLE_RECV_ERROR ? "unexpected EOF" : "write: broken pipe");
      break;
    default:
      e.kind = Kind::kOther;
      e.cause = d.errbuf.empty() ? std::string(curl_easy_strerror(code)) : d.errbuf;
  }
  return e;
}

// Proxy choice from the environment: HTTPS_PROXY for https, HTTP_PROXY for http, NO_PROXY
// exceptions; loopback hosts never go through a proxy.
std::optional<std::string> Env(const char* upper, const char* lower) {
  if (auto v = lib::props::Lookup(upper); v && !v->empty()) return v;
  if (auto v = lib::props::Lookup(lower); v && !v->empty()) return v;
  return std::nullopt;
}

bool IsLoopback(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host.ends_with(".localhost");
}

bool NoProxyMatches(std::string_view no_proxy, const URL& u) {
  std::string host = lib::text::LowerAscii(u.Hostname());
  std::string port = u.Port();
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = lib::text::LowerAscii(lib::text::Trim(no_proxy.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), kBlanks));
    start = comma == std::string_view::npos ? no_proxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entry_port;
    if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
      entry_port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entry_port.empty() && entry_port != port) continue;
    if (entry.front() == '.') entry = entry.substr(1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

std::string ProxyFor(const URL& u) {
  if (IsLoopback(u.Hostname())) return {};
  auto proxy = u.scheme == "https" ? Env("HTTPS_PROXY", "https_proxy") : Env("HTTP_PROXY", "http_proxy");
  if (!proxy) return {};
  if (auto np = Env("NO_PROXY", "no_proxy"); np && NoProxyMatches(*np, u)) return {};
  std::string p = *proxy;
  if (p.find("://") == std::string::npos) p = "http://" + p;
  return p;
}

// The files of the roots to trust: the transport's own setting, else the process's.
std::vector<NamedCAFile> CaFilesFor(const TransportSettings& s) {
  if (!s.ca_file.empty()) return {{s.ca_file, "the transport's CA file setting"}};
  return NamedCAFiles();
}

// The roots of several files as one PEM text (or, for one file, its check), read once a process
// for each list of files.
Result<std::shared_ptr<const std::string>> JoinedCaFiles(const std::vector<NamedCAFile>& files) {
  static std::mutex mu;
  static std::map<std::vector<std::string>, Result<std::shared_ptr<const std::string>>> made;
  std::vector<std::string> key;
  for (const auto& f : files) key.push_back(f.path);
  std::lock_guard lock(mu);
  auto found = made.find(key);
  if (found == made.end()) {
    auto texts = ReadCAFiles(files);
    Result<std::shared_ptr<const std::string>> pem = std::unexpected(Error(""));
    if (!texts) {
      pem = std::unexpected(texts.error());
    } else {
      std::string text;
      for (const auto& t : *texts) {
        text += t;
        text.push_back('\n');
      }
      pem = std::make_shared<const std::string>(std::move(text));
    }
    found = made.emplace(std::move(key), std::move(pem)).first;
  }
  return found->second;
}

std::mutex& DefaultCaMutex() {
  static std::mutex mu;
  return mu;
}
std::string& DefaultCaValue() {
  static std::string v;
  return v;
}

}  // namespace

std::vector<NamedCAFile> NamedCAFiles() {
  if (auto d = DefaultCAFile(); !d.empty()) return {{d, "the CA file setting"}};
  std::vector<NamedCAFile> files;
  for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    auto v = lib::props::Lookup(var);
    if (!v || v->empty()) continue;
    if (std::none_of(files.begin(), files.end(), [&](const NamedCAFile& f) { return f.path == *v; }))
      files.push_back({*v, var});
  }
  return files;
}

Result<std::vector<std::string>> ReadCAFiles(const std::vector<NamedCAFile>& files) {
  std::vector<std::string> texts;
  for (const auto& f : files) {
    auto text = lib::files::ReadNamedFile(f.path, "the certificate authorities", f.named_by);
    if (!text) return Fail(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

void SetDefaultCAFile(std::string path) {
  std::lock_guard lock(DefaultCaMutex());
  DefaultCaValue() = std::move(path);
}

std::string DefaultCAFile() {
  std::lock_guard lock(DefaultCaMutex());
  return DefaultCaValue();
}

TransportError ContextTransportError(const Error& ctx_err) {
  TransportError e;
  e.kind = ctx_err.message() == kContextCanceled ? Kind::kCancelled : Kind::kDeadlineExceeded;
  e.cause = ctx_err.message();
  return e;
}

std::string OperationName(std::string_view method) {
  if (method.empty()) return {};
  std::string out(1, method[0]);
  out += lib::text::LowerAscii(method.substr(1));
  return out;
}

namespace {
std::mutex& TimeoutsMutex() {
  static std::mutex mu;
  return mu;
}
TransportTimeouts& Timeouts() {
  static TransportTimeouts t;
  return t;
}
}  // namespace

TransportTimeouts GetTransportTimeouts() {
  std::lock_guard lock(TimeoutsMutex());
  return Timeouts();
}

void SetTransportTimeouts(const TransportTimeouts& t) {
  std::lock_guard lock(TimeoutsMutex());
  Timeouts() = t;
}

std::string BodyLengthMismatch(int64_t declared, int64_t actual) {
  return fmt::format("http: ContentLength={} with Body length {}", declared, actual);
}

Error TransportFailure(std::string_view method, std::string_view url, TransportError detail) {
  std::string text = fmt::format("{} {}: {}", OperationName(method), lib::text::QuoteShown(RedactedURL(url)), detail.cause);
  return Error(std::move(text), std::make_shared<TransportError>(std::move(detail)));
}

struct CurlTransport::Pool {
  std::mutex mu;
  std::vector<CURLM*> idle;
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  long max_connects = 100;

  Pool() {
    GlobalInit();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* p) {
      static_cast<Pool*>(p)->locks[data].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* p) {
      static_cast<Pool*>(p)->locks[data].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    curl_share_cleanup(share);
  }
  CURLM* Acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, max_connects);
    return m;
  }
  void Release(CURLM* m) {
    std::lock_guard lock(mu);
    if (idle.size() < 16) {
      idle.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }
};

namespace {

// One exchange in flight.
struct Transfer {
  std::shared_ptr<CurlTransport::Pool> pool;
  std::vector<NamedCAFile> ca_files;  // the roots to trust when the settings hold none
  std::shared_ptr<const std::string> ca_pem;  // their text, joined
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<Context> ctx;
  std::shared_ptr<Reader> upload;
  std::optional<Error> upload_error;
  int64_t declared = -1;  // the body's declared length; -1: sent in chunks
  int64_t sent = 0;       // body bytes handed to libcurl since the last rewind
  // A POST, PUT or PATCH goes out once: libcurl sends a request again on a fresh connection when
  // a reused one dies before any answer, but such a request may have reached the service, and
  // whether to send it again is the retry policy's choice. `answered`: a header line came since
  // the last send (a redirect or an authentication challenge may be answered by a new send).
  bool send_once = false;
  int sends = 0;
  bool answered = false;
  bool resend_refused = false;
  std::string method;
  URL url;
  bool follow = true;
  bool asked_gzip = false;
  bool client_timeout = false;
  std::chrono::milliseconds client_limit{0};
  std::chrono::milliseconds connect_limit{0};
  // Stall watch: bytes moved either way, and when the count last changed while pulling.
  std::chrono::milliseconds stall_limit{0};
  uint64_t moved = 0;
  uint64_t seen_moved = 0;
  std::chrono::steady_clock::time_point last_move;
  bool connected = false;
  bool stalled = false;
  // Rate watch: answer bytes received (the window starts at the first), and the bytes moved
  // either way at the start of the window being counted (it restarts while the transfer is
  // paused; time away from the pump is not counted).
  std::chrono::milliseconds rate_window{0};
  int64_t min_rate_bytes = 0;
  uint64_t received = 0;
  uint64_t window_received = 0;
  std::optional<std::chrono::steady_clock::time_point> window_start;
  std::chrono::steady_clock::time_point pump_left;
  bool slow = false;
  int64_t slow_bytes = 0;
  int max_redirects = 10;
  std::string proxy;
  TlsDiag tls;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Answer headers: the block being read and whether the final one is complete.
  int status = 0;
  std::string proto;
  std::string reason;
  Headers block;
  bool has_location = false;
  bool headers_done = false;

  // Body bytes not yet taken by the reader.
  std::string buf;
  size_t pos = 0;
  size_t cap = 256 * 1024;
  bool paused = false;

  bool done = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> stopped;  // cancellation or deadline of the context

  uintptr_t tls_ticket = RegisterTls(&tls);

  ~Transfer() {
    Finish();
    UnregisterTls(tls_ticket);
  }

  size_t Buffered() const { return buf.size() - pos; }

  void Finish() {
    if (easy != nullptr) {
      if (multi != nullptr) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (multi != nullptr) {
      pool->Release(multi);
      multi = nullptr;
    }
    if (headers != nullptr) {
      curl_slist_free_all(headers);
      headers = nullptr;
    }
    if (upload) {
      upload->Close();
      upload.reset();
    }
  }

  void OnHeaderLine(std::string_view line) {
    answered = true;
    if (headers_done) return;  // trailers
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      block = Headers();
      has_location = false;
      auto sp = line.find(' ');
      proto = std::string(line.substr(0, sp));
      status = 0;
      reason.clear();
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        auto sp2 = rest.find(' ');
        std::string_view code = rest.substr(0, sp2);
        for (char c : code)
          if (c >= '0' && c <= '9') status = status * 10 + (c - '0');
        if (sp2 != std::string_view::npos) reason = std::string(rest.substr(sp2 + 1));
      }
      return;
    }
    if (line.empty()) {
      if (status >= 100 && status < 200) return;
      if (follow && status >= 300 && status < 400 && status != 304 && has_location) return;  // curl goes on
      headers_done = true;
      return;
    }
    if (line.front() == ' ' || line.front() == '\t') {  // folded continuation
      if (!block.entries().empty()) {
        auto& last = block.entries().back();
        std::vector<std::string> values = last.values;
        values.back() += " " + std::string(lib::text::Trim(line, kBlanks));
        block.SetValues(last.name, values);
      }
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = CanonicalHeaderKey(lib::text::Trim(line.substr(0, colon), kBlanks));
    if (lib::text::EqualFoldAscii(name, "Location")) has_location = true;
    block.Add(name, std::string(lib::text::Trim(line.substr(colon + 1), kBlanks)));
  }

  size_t OnBody(const char* data, size_t len) {
    if (Buffered() >= cap) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    headers_done = true;
    if (pos > 0 && pos == buf.size()) {
      buf.clear();
      pos = 0;
    } else if (pos > cap) {
      buf.erase(0, pos);
      pos = 0;
    }
    buf.append(data, len);
    return len;
  }

  void CollectDone() {
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
        done = true;
        result = m->data.result;
      }
    }
  }

  // True once the exchange went for the stall limit without a byte moving while being pulled;
  // the transfer then ends as timed out. Before the connection stands, the connect time-out
  // is curl's to enforce, so the stall limit counts from then on.
  bool Stalled() {
    if (stall_limit.count() <= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (moved != seen_moved) {
      seen_moved = moved;
      last_move = now;
      return false;
    }
    if (!connected) {
      curl_off_t at = 0;
      if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &at) == CURLE_OK && at > 0) {
        connected = true;
        last_move = now;
        return false;
      }
    }
    // A connection that never reports its time (reused) still gets the longer of both limits,
    // and a second more: while one is being made, curl's connect time-out must end it first.
    const auto limit = connected ? stall_limit : std::max(stall_limit, connect_limit) + std::chrono::seconds(1);
    if (now - last_move < limit) return false;
    stalled = true;
    done = true;
    result = CURLE_OPERATION_TIMEDOUT;
    return true;
  }

  // True once a window of the answer went by with fewer bytes than the minimum rate; the
  // transfer then ends as timed out.
  bool TooSlow() {
    if (rate_window.count() <= 0 || received == 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!window_start || paused) {
      window_start = now;
      window_received = moved;
      return false;
    }
    if (now - *window_start < rate_window) return false;
    // Bytes either way count: a long upload after an interim answer moves at its own rate.
    const auto got = static_cast<int64_t>(moved - window_received);
    if (got >= min_rate_bytes) {
      window_start = now;
      window_received = moved;
      return false;
    }
    slow = true;
    slow_bytes = got;
    done = true;
    result = CURLE_OPERATION_TIMEDOUT;
    return true;
  }

  // Drives the exchange until `enough` holds, it ends, or the context stops it.
  template <class Pred>
  void Pump(Pred enough) {
    // Time spent away from the pump is the caller's, not a stall of the peer.
    last_move = std::chrono::steady_clock::now();
    seen_moved = moved;
    // ... and does not count against the answer's rate either.
    if (window_start) *window_start += last_move - pump_left;
    while (!done && !stopped && !enough()) {
      if (ctx) {
        if (auto err = ctx->Err()) {
          stopped = err;
          break;
        }
      }
      if (paused && Buffered() < cap) {
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
        if (enough()) break;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      CollectDone();
      if (done || enough()) break;
      if (Stalled() || TooSlow()) break;
      int timeout_ms = 50;
      curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
    }
    if (done && result == CURLE_OK) headers_done = true;
    pump_left = std::chrono::steady_clock::now();
  }

  Diag MakeDiag() const {
    Diag d;
    d.errbuf = errbuf;
    d.max_redirects = max_redirects;
    d.tls = &tls;
    d.client_timeout = client_timeout;
    d.client_limit = client_limit;
    d.connect_limit = connect_limit;
    d.stall_limit = stall_limit;
    d.stalled = stalled;
    d.slow = slow;
    d.rate_window = rate_window;
    d.min_rate_bytes = min_rate_bytes;
    d.window_bytes = slow_bytes;
    d.headers_received = headers_done;
    d.scheme = url.scheme;
    char* eff = nullptr;
    URL hop = url;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
      if (auto u = URL::Parse(eff)) hop = *u;
    }
    d.host = hop.Hostname();
    d.scheme = hop.scheme;
    std::string port = hop.Port();
    if (port.empty()) port = hop.scheme == "https" ? "443" : "80";
    char* ip = nullptr;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip)
      d.address = std::string(std::strchr(ip, ':') ? fmt::format("[{}]", ip) : ip) + ":" + port;
    else
      d.address = (IsIp(d.host) && d.host.find(':') != std::string::npos ? "[" + d.host + "]" : d.host) + ":" + port;
    long err = 0;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err) == CURLE_OK) d.os_errno = err;
    // A reused connection reports a connect time of 0: bytes sent or received show it stood.
    curl_off_t connect_time = 0;
    long request_size = 0;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK)
      d.connected = connect_time > 0;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size) == CURLE_OK)
      d.connected = d.connected || request_size > 0;
    d.connected = d.connected || connected || moved > 0 || headers_done;
    if (!proxy.empty())
      if (auto pu = URL::Parse(proxy)) d.proxy_host = pu->Hostname();
    return d;
  }

  std::string EffectiveUrl() const {
    char* eff = nullptr;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
      if (auto u = URL::Parse(eff)) return u->String();
      return eff;
    }
    return url.String();
  }

  // The failure of the exchange as the caller sees it.
  Error Failure() {
    if (stopped) return TransportFailure(method, EffectiveUrl(), ContextTransportError(*stopped));
    if ((result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_READ_ERROR) && upload_error) {
      TransportError e;
      e.kind = Kind::kBodyRead;
      e.cause = upload_error->message();
      return TransportFailure(method, EffectiveUrl(), e);
    }
    // Not sent again: the connection ended without an answer, as a fresh one would have.
    TransportError e = Classify(result == CURLE_ABORTED_BY_CALLBACK && resend_refused ? CURLE_GOT_NOTHING : result,
                                MakeDiag());
    return TransportFailure(method, EffectiveUrl(), e);
  }
};

size_t HeaderCb(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  t->moved += size * n;
  t->received += size * n;
  t->OnHeaderLine(std::string_view(data, size * n));
  return size * n;
}

size_t WriteCb(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t taken = t->OnBody(data, size * n);
  if (taken != CURL_WRITEFUNC_PAUSE) {
    t->moved += taken;
    t->received += taken;
  }
  return taken;
}

size_t ReadCb(char* out, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  if (!t->upload) return 0;
  size_t want = size * n;
  // A declared length frames the body: never more than it, and an early end is a failure.
  if (t->declared >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), t->declared - t->sent));
  if (want == 0) return 0;
  auto r = t->upload->Read(out, want);
  if (!r) {
    t->upload_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  if (*r == 0 && t->declared >= 0) {
    t->upload_error = Error(BodyLengthMismatch(t->declared, t->sent));
    return CURL_READFUNC_ABORT;
  }
  t->sent += static_cast<int64_t>(*r);
  t->moved += *r;  // curl asks for more only as its buffer drains to the peer
  return *r;
}

int PrereqCb(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  if (!t->send_once) return CURL_PREREQFUNC_OK;
  if (t->sends > 0 && !t->answered) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t->sends;
  t->answered = false;
  return CURL_PREREQFUNC_OK;
}

int SeekCb(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (t->upload && offset == 0 && origin == SEEK_SET && t->upload->Rewind()) {
    t->sent = 0;
    return CURL_SEEKFUNC_OK;
  }
  return CURL_SEEKFUNC_CANTSEEK;
}

// The body of an answer, pulled from the transfer.
class CurlBody : public Reader {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  ~CurlBody() override { Close(); }

  Result<size_t> Read(char* out, size_t n) override {
    if (!t_) return Fail("http: read on closed response body");
    if (t_->Buffered() == 0) t_->Pump([this] { return t_->Buffered() > 0; });
    if (size_t k = std::min(n, t_->Buffered()); k > 0) {
      std::memcpy(out, t_->buf.data() + t_->pos, k);
      t_->pos += k;
      return k;
    }
    if (t_->stopped) return Fail(t_->stopped->message());
    if (t_->done && t_->result != CURLE_OK) {
      TransportError e = Classify(t_->result, t_->MakeDiag());
      return Fail(Error(e.cause, std::make_shared<TransportError>(e)));
    }
    return size_t{0};
  }

  void Close() override { t_.reset(); }

 private:
  std::unique_ptr<Transfer> t_;
};

class EmptyBody : public Reader {
 public:
  Result<size_t> Read(char*, size_t) override { return size_t{0}; }
  std::optional<int64_t> Size() const override { return 0; }
};

// A request that cannot go out as it is, its body closed: another scheme, a context already
// ended, a header that would forge others, a body that disagrees with its declared length, half
// a client certificate.
std::optional<Error> RefusedRequest(HttpRequest& request, const TransportSettings& s) {
  if (request.url.scheme != "http" && request.url.scheme != "https") {
    Diag d;
    d.scheme = request.url.scheme;
    if (request.body) request.body->Close();
    return TransportFailure(request.method, request.url.String(), Classify(CURLE_UNSUPPORTED_PROTOCOL, d));
  }
  if (request.ctx) {
    if (auto err = request.ctx->Err()) {
      TransportError e = ContextTransportError(*err);
      e.maybe_received = false;
      if (request.body) request.body->Close();
      return TransportFailure(request.method, request.url.String(), e);
    }
  }

  // A line break in a header would let a value forge further headers.
  auto bad = [](std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
  for (const auto& e : request.header.entries()) {
    bool bad_name = e.name.empty() || bad(e.name) || e.name.find_first_of(" :\t") != std::string::npos;
    bool bad_value = std::any_of(e.values.begin(), e.values.end(), bad);
    if (bad_name || bad_value) {
      if (request.body) request.body->Close();
      return Error(fmt::format("net/http: invalid header field {} for {}", bad_name ? "name" : "value", lib::text::QuoteShown(e.name)));
    }
  }
  if (bad(request.host)) {
    if (request.body) request.body->Close();
    return Error(fmt::format("http: invalid Host header"));
  }

  // A body whose length is known and disagrees with the declared one would break the framing.
  if (request.body && request.content_length) {
    if (auto size = request.body->Size(); size && *size != *request.content_length) {
      request.body->Close();
      TransportError e;
      e.kind = Kind::kBodyRead;
      e.maybe_received = false;
      e.cause = BodyLengthMismatch(*request.content_length, *size);
      return TransportFailure(request.method, request.url.String(), e);
    }
  }

  // A certificate without its key (or a key alone) would be sent as no certificate at all.
  if (s.client_cert_pem.empty() != s.client_key_pem.empty()) {
    if (request.body) request.body->Close();
    TransportError e;
    e.kind = Kind::kTls;
    e.maybe_received = false;
    e.cause = s.client_cert_pem.empty() ? "a client key without its certificate" : "a client certificate without its key";
    return TransportFailure(request.method, request.url.String(), e);
  }
  return std::nullopt;
}

// The connection's options: limits, keep-alive, protocol, certificates, proxy and time limit.
void SetConnection(CURL* easy, Transfer& t, const TransportSettings& s, const HttpRequest& request,
                   std::chrono::milliseconds timeout) {
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(easy, CURLOPT_SHARE, t.pool->share);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t.follow ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(s.max_redirects));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  long keep = std::max<long>(1, static_cast<long>(s.keep_alive.count() / 1000));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, keep);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, keep);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, std::max<long>(1, static_cast<long>(s.idle_timeout.count() / 1000)));
  curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(s.expect_continue_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, s.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
  if (s.tls12_minimum) curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, s.verify_peer ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, s.verify_peer ? 2L : 0L);
  if (!s.ca_pem.empty()) {
    curl_blob ca{const_cast<char*>(s.ca_pem.data()), s.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else if (t.ca_files.size() == 1) {
    // One file is curl's to read (its folder of roots stays too), once the bounded read found
    // it readable.
    curl_easy_setopt(easy, CURLOPT_CAINFO, t.ca_files.front().path.c_str());
  } else if (!t.ca_files.empty()) {
    curl_blob ca{const_cast<char*>(t.ca_pem->data()), t.ca_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (!s.client_cert_pem.empty()) {
    curl_blob cert{const_cast<char*>(s.client_cert_pem.data()), s.client_cert_pem.size(), CURL_BLOB_COPY};
    curl_blob key{const_cast<char*>(s.client_key_pem.data()), s.client_key_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, SslCtxCallback);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(t.tls_ticket));
  if (s.proxy_from_environment) {
    t.proxy = ProxyFor(request.url);
    curl_easy_setopt(easy, CURLOPT_PROXY, t.proxy.c_str());
    std::string no_proxy = "localhost,127.0.0.1,::1";
    if (auto np = Env("NO_PROXY", "no_proxy")) no_proxy += "," + *np;
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (timeout.count() > 0) {
    t.client_timeout = true;
    t.client_limit = timeout;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  }
}

void SetMethodAndBody(CURL* easy, Transfer& t, const HttpRequest& request) {
  const std::string& m = request.method;
  bool has_body = static_cast<bool>(request.body);
  if (has_body || m == "POST" || m == "PUT" || m == "PATCH") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadCb);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, SeekCb);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
    curl_off_t len = has_body ? (request.content_length ? *request.content_length : -1) : 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, len);
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    t.send_once = m == "POST" || m == "PUT" || m == "PATCH";
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, PrereqCb);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  } else if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (m == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// The request's own headers, nothing that libcurl would add on its own initiative; the answer's
// headers and body go to the transfer.
void SetHeaders(CURL* easy, Transfer& t, const HttpRequest& request) {
  auto add = [&](const std::string& line) { t.headers = curl_slist_append(t.headers, line.c_str()); };
  for (const auto& e : request.header.entries()) {
    if (lib::text::EqualFoldAscii(e.name, "Host") && !request.host.empty()) continue;
    if (lib::text::EqualFoldAscii(e.name, "Content-Length") || lib::text::EqualFoldAscii(e.name, "Transfer-Encoding")) continue;
    for (const auto& v : e.values) add(v.empty() ? e.name + ";" : e.name + ": " + v);
  }
  if (!request.host.empty()) add("Host: " + request.host);
  if (!request.header.Has("Accept")) add("Accept:");
  if (!request.header.Has("Expect")) add("Expect:");
  if (!request.header.Has("Content-Type")) add("Content-Type:");
  // A body of unknown length: libcurl frames it in chunks itself on HTTP/1.1 (never on HTTP/2).
  // A file's bytes come as stored; only answers the program reads itself are asked compressed.
  if (!request.header.Has("Accept-Encoding")) {
    if (request.raw_bytes) {
      add("Accept-Encoding: identity");
    } else {
      t.asked_gzip = true;
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    }
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCb);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCb);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
}

// The answer once its final headers are in: a body read through the transfer, or none (the
// transfer then ends and its connection goes back to the pool).
HttpResponse ResponseOf(std::unique_ptr<Transfer> t, const std::string& method) {
  HttpResponse resp;
  resp.status = t->status;
  resp.proto = t->proto;
  resp.reason = t->reason;
  resp.header = t->block;
  if (auto cl = resp.header.Get("Content-Length")) {
    int64_t n = 0;
    bool ok = !cl->empty();
    for (char c : *cl) {
      if (c < '0' || c > '9') ok = false;
      else n = n * 10 + (c - '0');
    }
    if (ok) resp.content_length = n;
  }
  if (t->asked_gzip) {
    auto ce = resp.header.Get("Content-Encoding");
    if (ce && lib::text::EqualFoldAscii(*ce, "gzip")) {
      resp.header.Del("Content-Encoding");
      resp.header.Del("Content-Length");
      resp.content_length.reset();
    }
  }
  bool no_body = method == "HEAD" || resp.status == 204 || resp.status == 304 ||
                 (t->done && t->Buffered() == 0 && t->result == CURLE_OK);
  if (no_body) {
    resp.body = std::make_shared<EmptyBody>();
    t->Pump([] { return false; });  // let it end cleanly so the connection can be reused
    t.reset();  // the connection goes back to the pool
  } else {
    resp.body = std::make_shared<CurlBody>(std::move(t));
  }
  return resp;
}

}  // namespace

CurlTransport::CurlTransport(TransportSettings settings)
    : settings_(std::move(settings)), pool_(std::make_shared<Pool>()) {
  pool_->max_connects = settings_.max_idle_connections;
}

CurlTransport::~CurlTransport() = default;

TransportSettings CurlTransport::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void CurlTransport::set_settings(const TransportSettings& s) {
  std::lock_guard lock(mu_);
  settings_ = s;
}

void CurlTransport::SetVerifyPeer(bool verify) {
  std::lock_guard lock(mu_);
  settings_.verify_peer = verify;
}

void CurlTransport::SetMinimumTLS12() {
  std::lock_guard lock(mu_);
  settings_.tls12_minimum = true;
}

Result<HttpResponse> CurlTransport::RoundTrip(HttpRequest& request) {
  return RoundTrip(request, std::chrono::milliseconds(0));
}

Result<HttpResponse> CurlTransport::RoundTrip(HttpRequest& request, std::chrono::milliseconds timeout) {
  const TransportSettings s = settings();
  auto t = std::make_unique<Transfer>();
  t->pool = pool_;
  t->ctx = request.ctx;
  t->method = request.method;
  t->url = request.url;
  t->max_redirects = s.max_redirects;
  t->follow = s.max_redirects > 0 && request.follow_redirects;
  t->connect_limit = s.connect_timeout;
  t->stall_limit = s.stall_timeout;
  t->rate_window = request.followed ? std::chrono::milliseconds(0) : s.rate_window;
  t->min_rate_bytes = s.min_rate_bytes;
  t->cap = std::max<size_t>(s.response_buffer, CURL_MAX_WRITE_SIZE);
  t->upload = request.body;
  std::string url_text = request.url.String();
  if (auto refused = RefusedRequest(request, s)) return Fail(std::move(*refused));
  if (s.ca_pem.empty() && request.url.scheme == "https") {
    t->ca_files = CaFilesFor(s);
    if (!t->ca_files.empty()) {
      auto pem = JoinedCaFiles(t->ca_files);
      if (!pem) {
        if (request.body) request.body->Close();
        TransportError e;
        e.kind = Kind::kTls;
        e.maybe_received = false;
        e.cause = "tls: " + pem.error().message();
        return Fail(TransportFailure(request.method, request.url.String(), e));
      }
      t->ca_pem = *pem;
    }
  }
  t->declared = request.body && request.content_length ? *request.content_length : -1;

  CURL* easy = curl_easy_init();
  t->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  SetConnection(easy, *t, s, request, timeout);
  SetMethodAndBody(easy, *t, request);
  SetHeaders(easy, *t, request);

  t->multi = pool_->Acquire();
  curl_multi_add_handle(t->multi, easy);
  t->Pump([&] { return t->headers_done; });
  // Once the final headers are in, a later failure belongs to the body and is reported by it.
  if (!t->headers_done) {
    Error err = t->Failure();
    return Fail(std::move(err));
  }
  return ResponseOf(std::move(t), request.method);
}

Result<HttpResponse> HttpClient::Do(HttpRequest& request) {
  if (!transport) return Fail("http: no transport");
  if (timeout.count() > 0)
    if (auto* ct = curl_transport()) return ct->RoundTrip(request, timeout);
  return transport->RoundTrip(request);
}

std::shared_ptr<HttpClient> DefaultHTTPClient() {
  TransportSettings s;
  unsigned n = std::thread::hardware_concurrency();
  s.max_idle_per_host = static_cast<int>(n == 0 ? 1 : n) + 1;
  return std::make_shared<HttpClient>(std::make_shared<CurlTransport>(s));
}

void setMinimumTLSVersion(HttpClient* client) {
  if (client == nullptr) return;
  if (auto* ct = client->curl_transport()) ct->SetMinimumTLS12();
}

}  // namespace tessel::core
