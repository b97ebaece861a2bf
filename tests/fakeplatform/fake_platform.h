#pragma once
// A local stand-in for the platform: an HTTP/1.1 server on 127.0.0.1 (plain and TLS) that
// records every request as it came over the wire and answers from scripted routes.
// The HTTP engine stays behind a pimpl so that this header is cheap to include.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace tessel::fake {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First value of a header, names compared without regard to case.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

// The bytes as one gzip member: a body a service stores, or sends, gzip-encoded.
std::string Gzip(std::string_view bytes);

struct MultipartPart {
  std::string name;
  std::string filename;
  std::string content_type;
  Headers headers;
  std::string data;
};

struct RecordedRequest {
  std::string listener;  // "http", "https", "self_signed", "wrong_host" or "client_cert"
  std::string method;
  std::string target;  // request target exactly as sent
  std::string path;    // raw path: target up to the first '?'
  std::string query;   // raw query: after the first '?', without it
  bool has_query = false;
  Headers headers;   // arrival order, names as sent
  std::string body;  // bytes as sent (transfer chunking removed)
  std::map<std::string, std::string> path_params;  // values of {name} segments, raw

  // Decoded view.
  std::string decoded_body;  // gunzipped when Content-Encoding is gzip, else the body
  std::vector<MultipartPart> parts;  // when the body is multipart
  std::string decode_error;          // why the decoded view could not be built

  // A body taken by a sink route: not kept (`body` stays empty), only its length and its
  // SHA-256 (lower-case hex) as received, transfer chunking removed.
  std::optional<std::uint64_t> sunk_bytes;
  std::string sunk_sha256;

  std::optional<std::string> header(std::string_view name) const { return FindHeader(headers, name); }
  // Query parameters, percent-decoded ('+' is a space), in order.
  std::vector<std::pair<std::string, std::string>> QueryParams() const;
  std::optional<std::string> QueryParam(std::string_view name) const;
};

struct Chunk {
  std::string data;
  int delay_ms = 0;  // waited before this chunk is sent
};

// One scripted answer. Text "${http_url}", "${https_url}", "${self_signed_url}" and
// "${wrong_host_url}" in the body, header values and redirect_to is replaced when sent.
struct Answer {
  int status = 200;
  Headers headers;
  std::string body;
  int delay_ms = 0;            // waited before the answer is sent
  std::vector<Chunk> chunked;  // when not empty: chunked transfer of these chunks, body ignored
  bool close_mid_body = false;  // send headers and part of the body, then drop the connection
  std::string redirect_to;      // Location; the status becomes 302 unless it is a 3xx

  static Answer Json(int status, std::string body);
  static Answer Text(int status, std::string body);
};

using Handler = std::function<Answer(const RecordedRequest&)>;

// Where the request bodies of a route go instead of memory: read from the socket in large
// blocks, counted and hashed, and written to `file` when one is given (each request replaces
// the file's content). Large uploads then pass at the speed of the socket and nothing of them
// is held; the recorded request carries `sunk_bytes` and `sunk_sha256`.
struct BodySink {
  std::string file;
};

// A route: method ("*" for any), path (exact, "/a/{name}/b" segment pattern, or "/prefix*"),
// and a sequence of answers consumed one per request, the last repeating. A handler, when set,
// computes the answer instead.
struct Route {
  std::string method = "*";
  std::string path;
  std::vector<Answer> answers;
  Handler handler;
  std::optional<BodySink> sink;  // none: bodies are recorded whole
};

struct PlatformOptions {
  std::string state_dir;      // where the certificates go; empty: a temporary directory
  std::string record_file;    // when set, each request is appended as one JSON line
  int keep_alive_timeout_ms = 5000;
  int read_timeout_ms = 10000;
};

class Platform {
 public:
  Platform();
  explicit Platform(PlatformOptions options);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Makes the certificates and listens on free ports of 127.0.0.1.
  Status Start();
  void Stop();

  std::string http_url() const;         // http://127.0.0.1:<port>
  std::string https_url() const;        // certificate from the test CA (localhost, 127.0.0.1)
  std::string self_signed_url() const;  // self-signed certificate
  std::string wrong_host_url() const;   // CA-signed certificate for "wrong.example"
  std::string client_cert_url() const;  // as https, and requires a client certificate of the test CA
  std::string ca_file() const;          // PEM of the test CA
  std::string ca_pem() const;           // the same PEM text
  std::string client_cert_pem() const;  // a client certificate of the test CA and its key (PEM)
  std::string client_key_pem() const;
  int http_port() const;
  int https_port() const;

  // Later routes with the same method and path replace earlier ones.
  void AddRoute(Route route);
  void AddRoute(std::string method, std::string path, std::vector<Answer> answers);
  void AddHandler(std::string method, std::string path, Handler handler);
  // A handler whose request bodies go to a sink.
  void AddSinkHandler(std::string method, std::string path, Handler handler, BodySink sink = {});
  Status LoadRoutes(const std::string& file);          // JSON or YAML file
  Status LoadRoutesText(std::string_view text);        // JSON or YAML text

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path) const;
  void Clear();
  // Every route taken away, so a case answers only with the routes it adds.
  void ClearRoutes();
  // TCP connections accepted on every listener, and TLS handshakes that resumed no session.
  size_t AcceptedConnections() const;
  size_t FullTlsHandshakes() const;
  // True once at least n requests are recorded.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Parses routes from JSON or YAML text (see LoadRoutes).
Result<std::vector<Route>> ParseRoutes(std::string_view text);

// Reads a file written through PlatformOptions::record_file.
Result<std::vector<RecordedRequest>> ReadRecordFile(const std::string& file);

// Test tokens: base64url without padding, never validly signed.
inline constexpr std::string_view kJwtHeaderNone = R"({"alg":"none","typ":"JWT"})";
inline constexpr std::string_view kJwtHeaderRs256 = R"({"alg":"RS256","typ":"JWT","kid":"test-key"})";

using JwtClaimValue = std::variant<std::string, std::int64_t, bool>;
struct JwtClaims {
  std::vector<std::pair<std::string, JwtClaimValue>> claims;
  JwtClaims() = default;
  JwtClaims(std::initializer_list<std::pair<std::string, JwtClaimValue>> list) : claims(list) {}
};

// With the "none" header the signature part is empty; any other header gets a garbage signature.
std::string MintJwt(std::string_view claims_json, std::string_view header_json = kJwtHeaderNone);
std::string MintJwt(const JwtClaims& claims, std::string_view header_json = kJwtHeaderNone);

std::string Base64UrlEncode(std::string_view bytes);

}  // namespace tessel::fake
