#pragma once
// HTTP requests, answers, transports and clients. The standard transport is libcurl behind
// CurlTransport (curl stays out of this header).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/io.h"
#include "core/url.h"
#include "lib/base/error.h"

namespace tessel::core {

// Header map: names kept as given, looked up without regard to case, values in order.
class Headers {
 public:
  struct Entry {
    std::string name;
    std::vector<std::string> values;
  };

  void Add(std::string_view name, std::string value);
  void Set(std::string_view name, std::string value);
  void SetValues(std::string_view name, std::vector<std::string> values);
  void Del(std::string_view name);
  std::optional<std::string> Get(std::string_view name) const;
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Values(name) != nullptr; }
  bool Contains(std::string_view name, std::string_view value) const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // Entries sorted by name, for rendering.
  std::vector<const Entry*> Sorted() const;

 private:
  Entry* Find(std::string_view name);
  const Entry* Find(std::string_view name) const;
  std::vector<Entry> entries_;
};

struct HttpRequest {
  std::string method = "GET";
  URL url;
  Headers header;
  std::string host;                       // overrides the Host header when set
  std::shared_ptr<Reader> body;           // none: no body
  std::optional<int64_t> content_length;  // known length; none with a body: chunked
  // Set when the body is the caller's stream (a file, an archive): dumps show its media type
  // and this length (none: unknown) instead of reading it.
  std::optional<std::optional<int64_t>> stream_size;
  std::shared_ptr<Context> ctx;           // none: no deadline, not cancellable
  bool follow_redirects = true;           // false: a redirect comes back as the answer
  // The answer is a file's bytes, written as stored: asked for with "Accept-Encoding: identity"
  // and never transfer-decoded. Set by every download (a stream target, an object's body);
  // answers the program reads itself (JSON, XML) leave it off and may come compressed.
  bool raw_bytes = false;
  // The answer is a stream the user follows as it comes (a live log): a quiet source is
  // healthy, so no minimum rate applies; the stall limit still ends a dead peer.
  bool followed = false;
};

struct HttpResponse {
  int status = 0;
  std::string proto = "HTTP/1.1";
  std::string reason;  // as sent by the server
  Headers header;
  std::shared_ptr<Reader> body;  // always set; empty for an answer without body
  std::optional<int64_t> content_length;
};

// Why a request could not be sent or answered; attached to transport errors.
struct TransportError : ErrorDetail {
  enum class Kind {
    kNoSuchHost,
    kConnectionRefused,
    kConnectTimeout,
    kTimeout,
    kStalled,       // no byte moved either way for the stall time-out, or the answer came too slowly
    kUnknownAuthority,
    kHostnameMismatch,
    kCertificateInvalid,
    kTls,
    kTooManyRedirects,
    kUnsupportedScheme,
    kCancelled,
    kDeadlineExceeded,
    kBodyRead,      // the request body could not be read
    kConnection,    // the connection broke after the request went out
    kOther,
  };
  Kind kind = Kind::kOther;
  // False only when the failure came before any byte of the request reached the server.
  bool maybe_received = true;
  int curl_code = 0;
  std::string cause;  // the text after "<Op> \"<url>\": "
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> RoundTrip(HttpRequest& request) = 0;
};

// Process settings of every new standard transport: how long a connection (TLS handshake
// included) may take, how long an exchange may go without a byte received or sent, and the
// least an answer must bring in each window once its first byte came (an answer dripping a
// byte at a time never stalls, yet would never end). Long transfers go on as long as bytes
// flow at that rate; the whole-request limits of clients are apart.
struct TransportTimeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds stall{300000};
  std::chrono::milliseconds rate_window{300000};  // 0: no minimum rate
  int64_t min_rate_bytes = 16 * 1024;             // received in each window
};
TransportTimeouts GetTransportTimeouts();
void SetTransportTimeouts(const TransportTimeouts& t);

struct TransportSettings {
  bool verify_peer = true;
  bool tls12_minimum = true;
  std::string ca_file;  // empty: the process setting, CURL_CA_BUNDLE, SSL_CERT_FILE, then the system store
  // PEM texts held in memory. A CA bundle given here is the only trust: no file, no system store.
  // A client certificate needs its key, and the key its certificate.
  std::string ca_pem;
  std::string client_cert_pem;
  std::string client_key_pem;
  bool proxy_from_environment = true;
  std::chrono::milliseconds connect_timeout = GetTransportTimeouts().connect;
  std::chrono::milliseconds stall_timeout = GetTransportTimeouts().stall;  // 0: none
  std::chrono::milliseconds rate_window = GetTransportTimeouts().rate_window;  // 0: none
  int64_t min_rate_bytes = GetTransportTimeouts().min_rate_bytes;
  std::chrono::milliseconds keep_alive{30000};
  std::chrono::milliseconds idle_timeout{90000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  std::chrono::milliseconds expect_continue_timeout{1000};
  int max_idle_connections = 100;
  int max_idle_per_host = 0;  // 0: processors + 1
  int max_connections_per_host = 0;  // 0: unlimited
  bool http2 = true;
  int max_redirects = 10;
  size_t response_buffer = 256 * 1024;  // bytes held before the transfer pauses
};

// The standard transport: libcurl with a pool of connections.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportSettings settings = {});
  ~CurlTransport() override;
  Result<HttpResponse> RoundTrip(HttpRequest& request) override;
  // With a time limit on the whole exchange, body included.
  Result<HttpResponse> RoundTrip(HttpRequest& request, std::chrono::milliseconds timeout);

  TransportSettings settings() const;
  void set_settings(const TransportSettings& s);
  void SetVerifyPeer(bool verify);
  void SetMinimumTLS12();

  struct Pool;

 private:
  mutable std::mutex mu_;
  TransportSettings settings_;
  std::shared_ptr<Pool> pool_;
};

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<Transport> transport, std::chrono::milliseconds timeout = {})
      : transport(std::move(transport)), timeout(timeout) {}
  Result<HttpResponse> Do(HttpRequest& request);

  // The standard transport when this client uses one.
  CurlTransport* curl_transport() const { return dynamic_cast<CurlTransport*>(transport.get()); }

  std::shared_ptr<Transport> transport;
  std::chrono::milliseconds timeout{0};  // whole request, body included; 0: none
};

// A new client over a new pooled transport each call.
std::shared_ptr<HttpClient> DefaultHTTPClient();
// When the client's transport is the standard one, it requires at least TLS 1.2.
void setMinimumTLSVersion(HttpClient* client);

// Process setting: the CA bundle every new standard transport verifies against.
void SetDefaultCAFile(std::string path);
std::string DefaultCAFile();

// A file of roots to trust, and what named it (the variable, or "the CA file setting").
struct NamedCAFile {
  std::string path;
  std::string named_by;
};
// The files of the roots to trust when a transport's settings name none: the process setting,
// else each of CURL_CA_BUNDLE and SSL_CERT_FILE that is set (one often names the system's roots
// for every tool, the other a private authority: both are trusted). The one reader of them.
std::vector<NamedCAFile> NamedCAFiles();
// The text of each file, read under the file bound; one that cannot be read (missing, a folder,
// endless) fails, naming it and what named it.
Result<std::vector<std::string>> ReadCAFiles(const std::vector<NamedCAFile>& files);

// What a debug dump shows of a request or an answer: its wire form (HTTP/1.1, with the headers
// the standard transport adds) with every secret masked by the one redaction table
// (RedactSecrets, RedactBody), the control characters of the request line and the headers
// written visibly, and those of the body too, its line feeds and tabs kept. Every dump of the
// program goes through these.
std::string DumpRequest(const HttpRequest& request, const std::string* body);
std::string DumpResponse(const HttpResponse& response, const std::string* body);
// A body alone as those dumps show it (for dumps that log the body apart from the head).
std::string DumpBody(std::string_view body);
// The first `limit` bytes of a body (on a character boundary) as a printer of service text
// shows them: masked as RedactBody masks a whole body; a JSON document cut there is read up to
// the cut, its open containers closed and the value of a pair still open masked. A text a
// failure report shows keeps the report's rule (RedactReport), a dump's the trace's.
// A body itself cut at a read limit (`end`) is redacted as one cut at `limit`.
enum class ShownIn;  // core/utils.h
enum class BodyEnd;  // core/utils.h
std::string RedactHead(std::string_view body, size_t limit, ShownIn where);
std::string RedactHead(std::string_view body, size_t limit, ShownIn where, BodyEnd end);

// The one place where libcurl's failures become the texts users and hints see; the URL is
// shown as RedactedURL makes it.
Error TransportFailure(std::string_view method, std::string_view url, TransportError detail);
// "http: ContentLength=<declared> with Body length <actual>": a body that disagrees with the
// length declared for it, refused before it is sent or when it ends short.
std::string BodyLengthMismatch(int64_t declared, int64_t actual);
// The failure of a request stopped by its context ("context canceled", "context deadline exceeded").
TransportError ContextTransportError(const Error& ctx_err);
// "Get", "Post", ... as the failure texts name the operation.
std::string OperationName(std::string_view method);

}  // namespace tessel::core
