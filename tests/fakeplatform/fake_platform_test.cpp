/*
 * Drives an in-process HTTP and TLS test server with real curl requests and compares both what the
 * client got back and what the server recorded. Each request is described by a Call, performed by
 * a Client and summed up in a Reply; Fetch does this on a fresh connection, while a shared Client
 * lets several requests use one. Most cases use a fixture that starts a server with no routes of
 * its own, add the routes they need, send requests, then read the recordings. The later cases
 * cover token minting, base64url, the record file and the standalone binary, which is run as a
 * child process.
 */
#include "fakeplatform/fake_platform.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakeplatform/test_env.h"

namespace tessel::fake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Describes one request. Tests fill it with designated initializers, which must follow declaration
// order, so moving a field here breaks call sites that name it together with its neighbours.
struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  // Unset means no body options are given to curl, while an empty string still sends a body of
  // zero bytes. The "empty" sink case depends on that difference.
  std::optional<std::string> body;
  std::string ca_file;
  bool verify_host = true;
  bool follow = false;
  // Read only when follow is set.
  long max_redirs = 10;
  bool decode = false;  // let curl ask for and undo gzip
  std::vector<MultipartPart> mime;
};

// Holds the outcome of one transfer. A failed transfer can still carry a status, headers and a
// partial body, which the cut-connection test relies on.
struct Reply {
  CURLcode code = CURLE_OK;
  // Stays 0 when no response arrived, as after a failed TLS handshake.
  long status = 0;
  std::string body;
  std::string error;
  // Collects status lines as well as headers, with line ends removed. It gathers the lines of each
  // response in the transfer, so followed redirects and "100 Continue" add theirs too.
  std::vector<std::string> headers;
};

// Is called by curl once per received block, so it must append and not assign. Returning any count
// other than the bytes given makes curl abort the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Receives one complete header line per call, without a terminating NUL, hence the explicit
// length.
size_t AppendHeader(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The blank line that ends a header block is empty by now and is dropped.
  if (!line.empty()) static_cast<std::vector<std::string>*>(out)->push_back(line);
  // Reports the untrimmed length, because curl compares it with what it handed over.
  return size * n;
}

// One curl handle; calls on the same client reuse its connection.
class Client {
 public:
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }

  // Runs one transfer and returns only when it is over. Options are rebuilt from scratch for each
  // call, so nothing from an earlier Call carries over to the next.
  Reply Do(const Call& c) {
    Reply r;
    char error[CURL_ERROR_SIZE] = {0};
    // Clears the options, among them pointers to the previous call's locals, but keeps open
    // connections and the TLS session cache. That is what lets a test send two requests on one
    // connection.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, c.url.c_str());
    // Bypasses proxies for every host, so a proxy set in the environment cannot get between the
    // test and 127.0.0.1.
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    // Replaces only the method word. How curl treats the body still follows from the options
    // below, so a PUT with a body is handled as a POST under another name.
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
    // With the method word alone, curl would wait for a body that a HEAD response never has.
    if (c.method == "HEAD") curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    // Without the test CA, curl's default roots apply, which do not know it.
    if (!c.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, c.ca_file.c_str());
    // A value of 2 requires the certificate to match the host in the URL. A value of 0 drops only
    // that check; the chain is still verified, since peer verification is left at its default.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, c.verify_host ? 2L : 0L);
    if (c.follow) {
      curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, c.max_redirs);
    }
    if (c.decode) curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    if (c.body) {
      // curl keeps this pointer and does not copy the bytes, so the Call must outlive the
      // transfer. It does, as the transfer ends inside this method.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, c.body->data());
      // The explicit size lets bodies contain NUL bytes; without it curl would measure the body
      // with strlen.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body->size()));
    }
    curl_mime* mime = nullptr;
    if (!c.mime.empty()) {
      mime = curl_mime_init(curl_);
      for (const auto& p : c.mime) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        // Takes a length for the same reason: part data may start with a NUL byte.
        curl_mime_data(part, p.data.data(), p.data.size());
        if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
        if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
      }
      curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
    }
    // A null list is valid and means no extra headers. A custom header replaces the one curl would
    // generate under the same name, such as Content-Type.
    curl_slist* list = nullptr;
    for (const auto& h : c.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    r.code = curl_easy_perform(curl_);
    // Gives the status of the last response received, so after followed redirects it is that of
    // the final hop.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    r.error = error;
    // The header list and the form are read during the transfer and stay owned by this method, so
    // they can be released only after it. Both calls accept null.
    curl_slist_free_all(list);
    curl_mime_free(mime);
    return r;
  }

 private:
  CURL* curl_;
};

// Uses a handle of its own, so each call opens a new connection. Tests that depend on connection
// reuse must hold a Client instead.
Reply Fetch(const Call& c) {
  Client client;
  return client.Do(c);
}

// Compresses independently of the server's library: inside this unnamed namespace the name hides
// the Gzip declared in the included header, so the decoding test does not check that code against
// itself.
std::string Gzip(std::string_view in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of the zlib
  // ones.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the stream's settings, so it is asked for after initialization. With that
  // much room a single deflate call can finish the stream, and no loop is needed.
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts the buffer from its upper bound down to the bytes written.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Compares whole lines, name and value together, without regard to case. It is therefore no proof
// of the exact spelling of either.
bool HasHeaderLine(const Reply& r, std::string_view line) {
  for (const auto& h : r.headers) {
    // The sizes are compared first because this form of std::equal reads as many characters from
    // the second range as the first one has.
    if (h.size() == line.size() && std::equal(h.begin(), h.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

class FakePlatformTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a server
  // that failed to start.
  void SetUp() override { ASSERT_TRUE(platform_.Start().has_value()); }
  // Declared before the platform so that it is built first and destroyed last: the temporary home
  // exists for the platform's whole life.
  TempHome home_;
  Platform platform_;
};

TEST_F(FakePlatformTest, ServesPlainAndTrustedTls) {
  platform_.AddRoute("GET", "/hello", {Answer::Text(200, "hi")});
  struct Case {
    std::string url;
    std::string listener;
  };
  // The order matters: the recordings below are expected as plain first, TLS second. The same CA
  // file is passed to both, and the plain request has no use for it.
  for (const Case& c : {Case{platform_.http_url(), "http"}, Case{platform_.https_url(), "https"}}) {
    SCOPED_TRACE(c.url);
    Reply r = Fetch({.url = c.url + "/hello", .ca_file = platform_.ca_file()});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hi");
    EXPECT_TRUE(HasHeaderLine(r, "Content-Type: text/plain"));
  }
  auto recorded = platform_.Requests("GET", "/hello");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].listener, "http");
  EXPECT_EQ(recorded[1].listener, "https");
  EXPECT_TRUE(platform_.https_url().starts_with("https://127.0.0.1:"));
}

// Each case fails for a different reason, yet curl reports the same code for all of them, so the
// name in the trace is what tells failures apart.
TEST_F(FakePlatformTest, UntrustedCertificatesFailVerification) {
  struct Case {
    std::string name;
    std::string url;
    std::string ca_file;
  };
  const Case cases[] = {
      {"self-signed", platform_.self_signed_url(), platform_.ca_file()},
      {"wrong host name", platform_.wrong_host_url(), platform_.ca_file()},
      {"test CA not trusted", platform_.https_url(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Fetch({.url = c.url + "/x", .ca_file = c.ca_file});
    EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << r.error;
  }
  // The wrong-host certificate is otherwise valid: only the name check rejects it.
  Reply r = Fetch({.url = platform_.wrong_host_url() + "/x", .ca_file = platform_.ca_file(), .verify_host = false});
  EXPECT_EQ(r.code, CURLE_OK) << r.error;
  // No route was added, so a 404 shows that the handshake succeeded and the request reached the
  // server.
  EXPECT_EQ(r.status, 404);
}

TEST_F(FakePlatformTest, RecordsRequestsAsSent) {
  // The path is registered in its escaped form and matches the escaped request path, so "%2F" does
  // not split a segment. Any method matches, which serves both the POST and the DELETE below.
  platform_.AddRoute("*", "/v2/a%2Fb/c%20d", {Answer::Json(201, "{}")});
  // The explicit length of 10 keeps the bytes after the embedded NUL. It is also the
  // Content-Length expected further down.
  std::string body("bin\0ary\r\n\xff", 10);
  Client client;
  Reply r = client.Do({.method = "POST",
                       .url = platform_.https_url() + "/v2/a%2Fb/c%20d?x=1%2B2&y=&z&q=a+b",
                       .headers = {"X-Zeta: last?", "x-alpha:   spaced  ", "X-Mixed-Case: 1", "Content-Type: a/b"},
                       .body = body,
                       .ca_file = platform_.ca_file()});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.status, 201);
  // A second request on the same connection is recorded on its own.
  r = client.Do({.method = "DELETE", .url = platform_.https_url() + "/v2/a%2Fb/c%20d", .ca_file = platform_.ca_file()});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;

  auto all = platform_.Requests();
  ASSERT_EQ(all.size(), 2u);
  const RecordedRequest& q = all[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/v2/a%2Fb/c%20d?x=1%2B2&y=&z&q=a+b");
  EXPECT_EQ(q.path, "/v2/a%2Fb/c%20d");
  EXPECT_EQ(q.query, "x=1%2B2&y=&z&q=a+b");
  EXPECT_TRUE(q.has_query);
  EXPECT_EQ(q.body, body);
  EXPECT_EQ(q.decoded_body, body);
  // An escaped plus stays a plus while a bare one becomes a space, so "1%2B2" gives "1+2" and
  // "a+b" gives "a b".
  EXPECT_EQ(q.QueryParam("x"), "1+2");
  EXPECT_EQ(q.QueryParam("q"), "a b");
  // A parameter without "=" is present with an empty value, which differs from the missing one on
  // the next line.
  EXPECT_EQ(q.QueryParam("z"), "");
  EXPECT_EQ(q.QueryParam("nope"), std::nullopt);
  std::vector<Header> custom;
  for (const auto& h : q.headers) {
    if (h.name.starts_with("X-") || h.name.starts_with("x-")) custom.push_back(h);
  }
  // Arrival order and the case of names are kept, but blanks around a value are not: "x-alpha:
  // spaced  " is recorded as "spaced".
  EXPECT_THAT(custom, ElementsAre(Header{"X-Zeta", "last?"}, Header{"x-alpha", "spaced"}, Header{"X-Mixed-Case", "1"}));
  EXPECT_EQ(q.header("content-length"), "10");
  EXPECT_EQ(all[1].method, "DELETE");
  EXPECT_FALSE(all[1].has_query);
  EXPECT_EQ(all[1].body, "");
  EXPECT_EQ(platform_.Requests("DELETE", "/v2/a%2Fb/c%20d").size(), 1u);

  platform_.Clear();
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(FakePlatformTest, ServesConcurrentLargeUploads) {
  platform_.AddHandler("PUT", "/blob/{n}", [](const RecordedRequest& r) {
    return Answer::Text(200, std::to_string(r.body.size()));
  });
  std::string blob(3 << 20, '\0');
  // Bytes run 0, 131, 11, 142 and so on, repeating every 251. As 251 is odd, the pattern never
  // lines up with power-of-two buffers, so a lost or swapped block changes the content.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 % 251);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference, which holds because the threads are joined before those objects go
    // away.
    threads.emplace_back([&, i] {
      // Large bodies make curl wait for "100 Continue" first.
      Reply r = Fetch({.method = "PUT",
                       .url = platform_.https_url() + "/blob/" + std::to_string(i),
                       .body = blob,
                       .ca_file = platform_.ca_file()});
      EXPECT_EQ(r.code, CURLE_OK) << r.error;
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, std::to_string(blob.size()));
    });
  }
  for (auto& t : threads) t.join();
  auto all = platform_.Requests();
  ASSERT_EQ(all.size(), 4u);
  // Uploads finish in no fixed order, so the checks apply to each recording without saying which
  // index it came from.
  for (const auto& q : all) {
    EXPECT_EQ(q.header("Expect"), "100-continue");
    // Compared as a boolean so that a failure does not print two bodies of 3 MiB.
    EXPECT_TRUE(q.body == blob);
  }
}

// Bodies of a sink route are counted and hashed as they arrive, never kept; the connection
// goes on serving the requests after them.
TEST_F(FakePlatformTest, SinkRoutesCountAndHashBodies) {
  std::string blob(3 << 20, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 % 251);
  const std::string blob_sha = "5284e39777f0fb0c39b67ddfcb272296d137b4a527ccef0c3ee01a7a4ed2f044";
  const std::string copy = home_.File("sunk.bin");
  platform_.AddSinkHandler("PUT", "/sink/{n}", [](const RecordedRequest& r) {
    // The fallback of 99 matches no body size in the table, so a missing count shows up as a wrong
    // answer. The handler already sees the count, so the body has been read in full by the time it
    // runs.
    return Answer::Text(200, std::to_string(r.sunk_bytes.value_or(99)) + " " + r.path_params.at("n"));
  });
  platform_.AddSinkHandler("POST", "/copy", [](const RecordedRequest&) { return Answer{.status = 201}; },
                           BodySink{copy});
  platform_.AddRoute("POST", "/kept", {Answer{.status = 204}});
  struct Case {
    const char* name;
    std::string base;
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    std::string body;
    std::string sha;
    long status;
  };
  // The three large cases share one body and one hash, so length framing, chunked framing and TLS
  // must all yield the same bytes. The empty case expects a count of 0, not an absent one.
  const Case cases[] = {
      {"by length", platform_.http_url(), "PUT", "/sink/1", {}, blob, blob_sha, 200},
      {"chunked", platform_.http_url(), "PUT", "/sink/2", {"Transfer-Encoding: chunked"}, blob, blob_sha, 200},
      {"over TLS, chunked", platform_.https_url(), "PUT", "/sink/3", {"Transfer-Encoding: chunked"}, blob, blob_sha, 200},
      {"empty", platform_.http_url(), "PUT", "/sink/4", {}, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 200},
      {"into a file", platform_.http_url(), "POST", "/copy", {"Transfer-Encoding: chunked"}, "hello sink",
       "59f418f7c7995d2deba173d698c236a42835bca57d27cd9147a4e229b1a0ec9c", 201},
  };
  Client client;  // one connection: the request after each sink body must still be read right
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves just the two requests of this round in the recordings, so the indexes below hold for
    // every case.
    platform_.Clear();
    Reply r = client.Do({.method = c.method, .url = c.base + c.path, .headers = c.headers, .body = c.body,
                         .ca_file = platform_.ca_file()});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      // "/sink/" has 6 characters, so "/sink/1" gives "1" and the expected answer is "3145728 1".
      EXPECT_EQ(r.body, std::to_string(c.body.size()) + " " + c.path.substr(6));
    }
    // Goes to an ordinary route. Leftover bytes from the sink body would be read as the start of
    // this request and spoil it.
    Reply after = client.Do({.method = "POST", .url = c.base + "/kept", .body = std::string("next"),
                             .ca_file = platform_.ca_file()});
    ASSERT_EQ(after.code, CURLE_OK) << after.error;
    EXPECT_EQ(after.status, 204);
    auto all = platform_.Requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, c.path);
    EXPECT_EQ(all[0].body, "");
    EXPECT_EQ(all[0].sunk_bytes, std::optional<std::uint64_t>(c.body.size()));
    EXPECT_EQ(all[0].sunk_sha256, c.sha);
    EXPECT_EQ(all[0].decode_error, "");
    EXPECT_EQ(all[1].body, "next");
    // Absent here, since this route has no sink and its body is recorded whole.
    EXPECT_EQ(all[1].sunk_bytes, std::nullopt);
  }
  std::ifstream in(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello sink");

  // Route files name a sink too.
  ASSERT_TRUE(platform_.LoadRoutesText("- {method: POST, path: /filed, status: 202, sink: true}").has_value());
  platform_.Clear();
  Reply r = client.Do({.method = "POST", .url = platform_.http_url() + "/filed", .body = std::string("hello sink")});
  EXPECT_EQ(r.status, 202);
  auto filed = platform_.Requests("POST", "/filed");
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].body, "");
  EXPECT_EQ(filed[0].sunk_sha256, "59f418f7c7995d2deba173d698c236a42835bca57d27cd9147a4e229b1a0ec9c");
}

TEST_F(FakePlatformTest, DecodesGzipAndChunkedBodies) {
  platform_.AddRoute("POST", "/upload", {Answer{.status = 204}});
  // Repetitive text makes the compressed form clearly different from the plain one, so the raw and
  // decoded views cannot be confused.
  const std::string text = R"({"name":"a large and repetitive body, a large and repetitive body"})";
  const std::string zipped = Gzip(text);
  // Given this Transfer-Encoding header, curl splits the body into chunks itself. The server has
  // two layers to undo: chunking for the recorded body, then gzip for the decoded one.
  Reply r = Fetch({.method = "POST",
                   .url = platform_.http_url() + "/upload",
                   .headers = {"Content-Encoding: gzip", "Transfer-Encoding: chunked"},
                   .body = zipped});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.status, 204);
  auto q = platform_.Requests("POST", "/upload");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].body, zipped);
  EXPECT_EQ(q[0].decoded_body, text);
  EXPECT_EQ(q[0].decode_error, "");
}

TEST_F(FakePlatformTest, DecodesMultipartParts) {
  platform_.AddRoute("POST", "/form", {Answer{.status = 200}});
  // The data begins with a NUL, contains "--" and ends in CRLF, so a parser that stops at NUL,
  // splits on dashes alone or trims line ends would damage it. The length is 2 + 16 + 2 = 20.
  std::string blob("\x00\x01--not a boundary\r\n", 20);
  Reply r = Fetch({.method = "POST",
                   .url = platform_.http_url() + "/form",
                   .mime = {{.name = "meta", .data = R"({"k":1})"},
                            {.name = "file", .filename = "data.bin", .content_type = "application/octet-stream",
                             .data = blob}}});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  auto q = platform_.Requests("POST", "/form");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].decode_error, "");
  ASSERT_EQ(q[0].parts.size(), 2u);
  EXPECT_EQ(q[0].parts[0].name, "meta");
  EXPECT_EQ(q[0].parts[0].filename, "");
  EXPECT_EQ(q[0].parts[0].data, R"({"k":1})");
  EXPECT_EQ(q[0].parts[1].name, "file");
  EXPECT_EQ(q[0].parts[1].filename, "data.bin");
  EXPECT_EQ(q[0].parts[1].content_type, "application/octet-stream");
  EXPECT_EQ(q[0].parts[1].data, blob);
  EXPECT_THAT(FindHeader(q[0].parts[1].headers, "content-disposition").value_or(""), HasSubstr("filename=\"data.bin\""));
}

TEST_F(FakePlatformTest, AnswerSequenceRepeatsTheLast) {
  platform_.AddRoute("GET", "/v2/jobs/1", {Answer::Json(200, R"({"state":"queued"})"),
                                           Answer::Json(200, R"({"state":"running"})"),
                                           Answer::Json(200, R"({"state":"completed"})")});
  std::vector<std::string> seen;
  // Each fetch opens a new connection, so the position in the sequence belongs to the route and
  // not to the connection.
  for (int i = 0; i < 5; ++i) seen.push_back(Fetch({.url = platform_.http_url() + "/v2/jobs/1"}).body);
  EXPECT_THAT(seen, ElementsAre(R"({"state":"queued"})", R"({"state":"running"})", R"({"state":"completed"})",
                                R"({"state":"completed"})", R"({"state":"completed"})"));
}

TEST_F(FakePlatformTest, RoutesMatchByMethodAndPathKind) {
  // Less specific routes are added before more specific ones on purpose. The "*" method precedes
  // DELETE and the short prefix precedes the long one, so picking the first match would fail.
  platform_.AddRoute("GET", "/v2/projects", {Answer::Text(200, "exact")});
  platform_.AddRoute("GET", "/v2/projects/{id}/members/{member}", {Answer::Text(200, "pattern")});
  platform_.AddRoute("*", "/v2/projects/{id}", {Answer::Text(200, "any method")});
  platform_.AddRoute("DELETE", "/v2/projects/{id}", {Answer::Text(200, "delete")});
  platform_.AddRoute("GET", "/files/*", {Answer::Text(200, "short prefix")});
  platform_.AddRoute("GET", "/files/deep/*", {Answer::Text(200, "long prefix")});
  platform_.AddRoute("GET", "/files/exact", {Answer::Text(200, "old")});
  platform_.AddRoute("GET", "/files/exact", {Answer::Text(200, "replaced")});
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string body;
  };
  // The last two rows show that "{id}" does not match an empty segment and that a known path with
  // another method gives 404. Bodies are compared only for status 200, so their empty text is not
  // checked.
  const Case cases[] = {
      {"GET", "/v2/projects", 200, "exact"},
      {"GET", "/v2/projects/p1/members/m1", 200, "pattern"},
      {"PATCH", "/v2/projects/p1", 200, "any method"},
      {"DELETE", "/v2/projects/p1", 200, "delete"},
      {"GET", "/files/a/b", 200, "short prefix"},
      {"GET", "/files/deep/a", 200, "long prefix"},
      {"GET", "/files/exact", 200, "replaced"},
      {"GET", "/v2/projects/", 404, ""},
      {"POST", "/v2/projects", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply r = Fetch({.method = c.method, .url = platform_.http_url() + c.path});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  auto q = platform_.Requests("GET", "/v2/projects/p1/members/m1");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].path_params, (std::map<std::string, std::string>{{"id", "p1"}, {"member", "m1"}}));
}

TEST_F(FakePlatformTest, UnmatchedRequestsGet404WithErrorBody) {
  Reply r = Fetch({.method = "PUT", .url = platform_.http_url() + "/no/such%20thing?x=1", .body = "{}"});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.status, 404);
  // The message keeps the path's escapes and leaves out the query.
  EXPECT_EQ(r.body, R"({"errors":[{"code":"not_found","message":"no route for PUT /no/such%20thing"}]})");
  EXPECT_TRUE(HasHeaderLine(r, "Content-Type: application/json"));
  EXPECT_EQ(platform_.Requests().size(), 1u);
}

TEST_F(FakePlatformTest, AnswersAreSentAsScripted) {
  const std::string json = R"({"a":"some json that a server might otherwise compress, compress, compress"})";
  Answer a = Answer::Json(200, json);
  a.headers.push_back({"X-Request-Id", "r-1"});
  a.headers.push_back({"X-Base", "${https_url}/v2"});
  platform_.AddRoute("GET", "/plain", {a});
  // Accept-Encoding is set by hand, so curl would not undo any compression and a gzipped answer
  // would fail the body check. Likewise, honouring the range would give only the first 4 bytes.
  Reply r = Fetch({.url = platform_.http_url() + "/plain", .headers = {"Accept-Encoding: gzip", "Range: bytes=0-3"}});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json);
  EXPECT_TRUE(HasHeaderLine(r, "X-Request-Id: r-1"));
  EXPECT_TRUE(HasHeaderLine(r, "X-Base: " + platform_.https_url() + "/v2"));
  EXPECT_EQ(platform_.Requests()[0].header("Accept-Encoding"), "gzip");
}

TEST_F(FakePlatformTest, DelaysTheAnswerButRecordsAtOnce) {
  Answer slow = Answer::Text(200, "late");
  slow.delay_ms = 300;
  platform_.AddRoute("GET", "/slow", {slow});
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] { EXPECT_EQ(Fetch({.url = platform_.http_url() + "/slow"}).body, "late"); });
  EXPECT_TRUE(platform_.WaitForRequests(1, std::chrono::seconds(5)));
  auto recorded_after = std::chrono::steady_clock::now() - start;
  t.join();
  auto answered_after = std::chrono::steady_clock::now() - start;
  // The limit lies below the 300 ms delay, so it can hold only if the request is recorded before
  // the wait begins.
  EXPECT_LT(recorded_after, std::chrono::milliseconds(250));
  EXPECT_GE(answered_after, std::chrono::milliseconds(300));
  // No second request is coming, so this returns false once its 10 ms have passed.
  EXPECT_FALSE(platform_.WaitForRequests(2, std::chrono::milliseconds(10)));
}

TEST_F(FakePlatformTest, StreamsChunks) {
  Answer a;
  a.headers = {{"Content-Type", "application/x-ndjson"}};
  a.chunked = {{"line 1\n", 0}, {"", 50}, {"line 2\n", 100}};
  platform_.AddRoute("GET", "/logs", {a});
  auto start = std::chrono::steady_clock::now();
  Reply r = Fetch({.url = platform_.https_url() + "/logs", .ca_file = platform_.ca_file()});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(r.body, "line 1\nline 2\n");
  EXPECT_TRUE(HasHeaderLine(r, "Transfer-Encoding: chunked"));
  EXPECT_TRUE(HasHeaderLine(r, "Content-Type: application/x-ndjson"));
}

TEST_F(FakePlatformTest, ClosesMidBody) {
  Answer cut = Answer::Json(200, std::string(1000, 'a'));
  cut.close_mid_body = true;
  Answer cut_stream;
  cut_stream.chunked = {{"part", 0}};
  cut_stream.close_mid_body = true;
  platform_.AddRoute("GET", "/cut", {cut});
  platform_.AddRoute("GET", "/cut-stream", {cut_stream});
  platform_.AddRoute("GET", "/after", {Answer::Text(200, "fine")});
  for (const std::string& base : {platform_.http_url(), platform_.https_url()}) {
    SCOPED_TRACE(base);
    Client client;
    Reply r = client.Do({.url = base + "/cut", .ca_file = platform_.ca_file()});
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE) << r.error;
    EXPECT_TRUE(HasHeaderLine(r, "Content-Length: 1000"));
    // The headers announce the full 1000 bytes and half of them arrive, which is why curl reports
    // a partial file.
    EXPECT_EQ(r.body, std::string(500, 'a'));
    r = client.Do({.url = base + "/cut-stream", .ca_file = platform_.ca_file()});
    // Chunked transfer announces no total length, so the break shows only in the missing final
    // chunk. The test requires an error without fixing which one.
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "part");
    // The platform itself carries on.
    r = client.Do({.url = base + "/after", .ca_file = platform_.ca_file()});
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.body, "fine");
  }
}

TEST_F(FakePlatformTest, Redirects) {
  // No route is added for this path: the platform answers it by itself.
  Reply r = Fetch({.url = platform_.http_url() + "/redirect/10", .follow = true, .max_redirs = 10});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.status, 200);
  // Ten redirects plus the final answer make 11 requests. Starting at 11 takes one hop more than
  // curl is allowed, hence the error below.
  EXPECT_EQ(platform_.Requests().size(), 11u);
  r = Fetch({.url = platform_.http_url() + "/redirect/11", .follow = true, .max_redirs = 10});
  EXPECT_EQ(r.code, CURLE_TOO_MANY_REDIRECTS);

  Answer moved;
  moved.redirect_to = "${https_url}/new";
  Answer see_other{.status = 303, .redirect_to = "/other"};
  // The first answer has a redirect target but the default status 200, so it is sent as 302. The
  // second already has a 3xx status and keeps it.
  platform_.AddRoute("GET", "/old", {moved, see_other});
  r = Fetch({.url = platform_.http_url() + "/old"});
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(HasHeaderLine(r, "Location: " + platform_.https_url() + "/new"));
  r = Fetch({.url = platform_.http_url() + "/old"});
  EXPECT_EQ(r.status, 303);
  EXPECT_TRUE(HasHeaderLine(r, "Location: /other"));
}

TEST_F(FakePlatformTest, HandlerComputesTheAnswer) {
  platform_.AddHandler("POST", "/token/{realm}", [](const RecordedRequest& r) {
    return Answer::Json(200, R"({"realm":")" + r.path_params.at("realm") + R"(","got":")" + r.body + R"("})");
  });
  Reply r = Fetch({.method = "POST", .url = platform_.http_url() + "/token/main", .body = "grant"});
  ASSERT_EQ(r.code, CURLE_OK) << r.error;
  EXPECT_EQ(r.body, R"({"realm":"main","got":"grant"})");
}

TEST_F(FakePlatformTest, LoadsRoutesFromJsonAndYamlFiles) {
  const std::string json = R"({"routes": [
    {"method": "GET", "path": "/j", "answers": [
      {"status": 202, "body": {"state": "pending", "n": 1}},
      {"status": 200, "headers": [["X-A", "1"]], "body": "done"}]},
    {"path": "/j2", "status": 201, "headers": {"Content-Type": "text/csv"}, "body": "a,b"}
  ]})";
  const std::string yaml = R"(
- method: GET
  path: /y/{id}
  answers:
    - status: 200
      body: {id: "007", count: 3, ok: true}
- path: /y-chunks
  chunked: [one, {data: two, delay_ms: 1}]
- path: /y-paged
  page: {skip: offset}
  body: {total: 3, resources: [a, b, c]}
)";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(home_.File("routes.json")) << json;
  std::ofstream(home_.File("routes.yaml")) << yaml;
  ASSERT_TRUE(platform_.LoadRoutes(home_.File("routes.json")).has_value());
  // Loading a second file adds to the routes of the first: the "/j" cases below still have to be
  // answered.
  ASSERT_TRUE(platform_.LoadRoutes(home_.File("routes.yaml")).has_value());
  struct Case {
    std::string path;
    long status;
    std::string body;
    std::string header;
  };
  // The order of the "/j" rows matters, as each request uses up one answer. Structured bodies come
  // out as compact JSON with their types kept, so the quoted "007" stays a string while 3 and true
  // do not.
  const Case cases[] = {
      {"/j", 202, R"({"state":"pending","n":1})", "Content-Type: application/json"},
      {"/j", 200, "done", "X-A: 1"},
      {"/j2", 201, "a,b", "Content-Type: text/csv"},
      {"/y/1", 200, R"({"id":"007","count":3,"ok":true})", "Content-Type: application/json"},
      {"/y-chunks", 200, "onetwo", "Transfer-Encoding: chunked"},
      {"/y-paged", 200, R"({"total":3,"resources":["a","b","c"]})", "Content-Type: application/json"},
      {"/y-paged?offset=1&limit=1", 200, R"({"total":3,"resources":["b"]})", "Content-Type: application/json"},
      {"/y-paged?offset=5&limit=2", 200, R"({"total":3,"resources":[]})", "Content-Type: application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = Fetch({.url = platform_.http_url() + c.path});
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(HasHeaderLine(r, c.header));
  }
}

TEST(RouteFileTest, RejectsBadRouteFiles) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Messages begin with the place of the fault, such as "routes[0].answers[0].status". For
  // malformed text only the "routes: " prefix is checked.
  const Case cases[] = {
      {R"([{"path": "/a", "stauts": 200}])", "routes[0]: unknown key \"stauts\""},
      {R"([{"method": "GET"}])", "routes[0]: \"path\" is missing"},
      {R"([{"path": "/a", "answers": []}])", "routes[0].answers: must be a non-empty list"},
      {R"([{"path": "/a", "answers": [{"status": "200"}]}])", "routes[0].answers[0].status: must be an integer"},
      {"- path: a\n", "routes[0].path: must start with /"},
      {R"({"routes": [}])", "routes: "},
      {"just text", "routes: expected a list of routes"},
      {R"([{"path": "/a", "page": {"items": "list"}, "body": {"other": []}}])",
       "routes[0].page: the answer's body has no list \"list\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseRoutes(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message(), HasSubstr(c.error));
  }
  // Never started: loading routes does not need a running server.
  Platform p;
  auto st = p.LoadRoutes("/nonexistent/routes.json");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "cannot read /nonexistent/routes.json");
}

TEST_F(FakePlatformTest, StopEndsIdleKeepAliveConnections) {
  platform_.AddRoute("GET", "/a", {Answer::Text(200, "a")});
  Client client;  // keeps its connection open
  ASSERT_EQ(client.Do({.url = platform_.http_url() + "/a"}).code, CURLE_OK);
  auto start = std::chrono::steady_clock::now();
  platform_.Stop();
  // The default keep-alive timeout is 5 seconds, so staying under 2 shows that stopping does not
  // wait for an idle connection to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(JwtTest, MintsUnsignedTokens) {
  // The claim type is spelled out because 4102444800 does not fit in 32 bits. Claims are expected
  // in the payload in the order listed here.
  std::string token = MintJwt(JwtClaims{{"sub", "alice"}, {"exp", std::int64_t{4102444800}}, {"admin", true}});
  auto dot1 = token.find('.');
  auto dot2 = token.find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos);
  EXPECT_EQ(token.substr(0, dot1), Base64UrlEncode(kJwtHeaderNone));
  EXPECT_EQ(token.substr(dot1 + 1, dot2 - dot1 - 1), Base64UrlEncode(R"({"sub":"alice","exp":4102444800,"admin":true})"));
  // The token ends with its second dot, so this substring starts at the very end and is empty. The
  // dot itself must still be there.
  EXPECT_EQ(token.substr(dot2 + 1), "");
  EXPECT_EQ(token.find('='), std::string::npos);

  std::string rs = MintJwt(R"({"iat":1})", kJwtHeaderRs256);
  EXPECT_EQ(rs.substr(0, rs.find('.')), Base64UrlEncode(kJwtHeaderRs256));
  EXPECT_FALSE(rs.substr(rs.rfind('.') + 1).empty());
  EXPECT_EQ(rs.find_first_of("+/="), std::string::npos);
}

TEST(Base64UrlTest, EncodesWithoutPadding) {
  struct Case {
    std::string in, out;
  };
  // One, two and three bytes give 2, 3 and 4 characters. The bytes fb ff split into 62, 63 and 60,
  // which covers both characters that differ from plain base64: "-" for "+" and "_" for "/".
  for (const auto& c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"},
                        Case{"\xfb\xff", "-_8"}}) {
    EXPECT_EQ(Base64UrlEncode(c.in), c.out);
  }
}

TEST(RecordFileTest, WritesJsonLinesThatReadBack) {
  TempHome home;
  Platform p(PlatformOptions{.record_file = home.File("record.jsonl")});
  ASSERT_TRUE(p.Start().has_value());
  // The body is not valid UTF-8 and contains a NUL, so the JSON line must store it in a form that
  // gives the same bytes back. No route matches; requests are recorded regardless.
  Fetch({.method = "POST", .url = p.http_url() + "/x?a=1", .headers = {"X-One: 1"}, .body = std::string("\xff\x00", 2)});
  Fetch({.method = "POST",
         .url = p.http_url() + "/form",
         .mime = {{.name = "f", .filename = "n.txt", .content_type = "text/plain", .data = "hello"}}});
  // Stopped first, so that the file is read when nothing writes to it any more.
  p.Stop();
  auto read = ReadRecordFile(home.File("record.jsonl"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].target, "/x?a=1");
  EXPECT_EQ((*read)[0].body, std::string("\xff\x00", 2));
  EXPECT_EQ((*read)[0].header("x-one"), "1");
  ASSERT_EQ((*read)[1].parts.size(), 1u);
  EXPECT_EQ((*read)[1].parts[0].filename, "n.txt");
  EXPECT_EQ((*read)[1].parts[0].data, "hello");
}

// A status of -1 means that the command could not be started or did not exit by itself; otherwise
// it is the exit code.
struct ProgramRun {
  int status = -1;
  std::string out;
};

// Captures standard output only. Reading to the end before closing keeps the child from blocking
// on a full pipe, and closing then waits for its exit status.
ProgramRun RunProgram(const std::string& command) {
  ProgramRun r;
  FILE* f = ::popen(command.c_str(), "r");
  if (f == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(StandaloneTest, SelfCheckPasses) {
  TempHome home;
  ProgramRun r = RunProgram(std::string(FAKEPLATFORM_BIN) + " --self-check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fake platform self-check: ok\n");
}

TEST(StandaloneTest, ServesRoutesUntilTerminated) {
  TempHome home;
  std::ofstream(home.File("routes.yaml")) << "- path: /v2/ping\n  body: {pong: true}\n";
  const std::string port_file = home.File("ports.json");
  pid_t pid = ::fork();
  // Must stop the test here: the later kill with a pid of -1 would signal every process the user
  // may signal.
  ASSERT_GE(pid, 0);
  // The child shares no memory with the test, so its only way to report is its exit status. If the
  // exec fails it leaves at once with 127, without running the remaining tests or GoogleTest's
  // cleanup a second time.
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl(FAKEPLATFORM_BIN, FAKEPLATFORM_BIN, "--routes", home.File("routes.yaml").c_str(), "--port-file",
            port_file.c_str(), "--state-dir", home.File("state").c_str(), "--record",
            home.File("record.jsonl").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits at most 500 times 20 ms, about 10 seconds, for the port file that tells where the server
  // listens.
  for (int i = 0; i < 500 && !std::filesystem::exists(port_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(port_file);
  std::string ports((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Picks a string value out of the JSON text by searching for the key in exactly the form "key":
  // "value", with one space after the colon. A missing key gives an empty string.
  auto field = [&](const std::string& key) {
    auto k = ports.find("\"" + key + "\": \"");
    if (k == std::string::npos) return std::string();
    // Skips the matched text: the key plus its two quotes, the colon, the space and the opening
    // quote of the value, 5 characters in all. For "ca_file" that is 7 + 5 = 12.
    k += key.size() + 5;
    return ports.substr(k, ports.find('"', k) - k);
  };
  const std::string https_url = field("https_url");
  EXPECT_EQ(field("ca_file"), home.File("state") + "/ca.pem");
  // From here until the child is reaped only non-fatal checks are used. A fatal one would return
  // early and leave the server running.
  Reply r = Fetch({.url = https_url + "/v2/ping", .ca_file = field("ca_file")});
  EXPECT_EQ(r.code, CURLE_OK) << r.error << " ports: " << ports;
  EXPECT_EQ(r.body, R"({"pong":true})");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit with 0 means that the program handled the signal, as death by SIGTERM would not
  // count as exited.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(port_file));
  auto recorded = ReadRecordFile(home.File("record.jsonl"));
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  ASSERT_EQ(recorded->size(), 1u);
  EXPECT_EQ((*recorded)[0].listener, "https");
  EXPECT_EQ((*recorded)[0].path, "/v2/ping");
}

TEST(TempHomeTest, SetsHomeClearsProxiesAndRestores) {
  ::setenv("https_proxy", "http://proxy.invalid:1", 1);
  // Copied into a string because the pointer from getenv may become invalid when the environment
  // changes. An unset HOME is treated like an empty one, here and in the check after the block.
  const std::string old_home = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
  // Declared outside the block so that the directory can still be looked for after its owner is
  // gone.
  std::string path;
  {
    TempHome home;
    path = home.path();
    EXPECT_EQ(std::string(::getenv("HOME")), path);
    EXPECT_EQ(::getenv("https_proxy"), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(path));
  }
  EXPECT_EQ(std::string(::getenv("https_proxy")), "http://proxy.invalid:1");
  EXPECT_EQ(std::string(::getenv("HOME") != nullptr ? ::getenv("HOME") : ""), old_home);
  EXPECT_FALSE(std::filesystem::exists(path));
  ::unsetenv("https_proxy");
}

}  // namespace
}  // namespace tessel::fake
