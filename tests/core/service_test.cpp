// The request cycle against the local test platform: what goes on the wire, how answers and
// failures come back, redirects, retries, time limits, cancellation and TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/logger.h"
#include "core/request_builder.h"
#include "core/retry.h"
#include "core/utils.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/platform_suite.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"

namespace tessel::core {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Fixture for the tests below. They share one platform, started for the suite, so its routes and
// recorded requests are common state: a test that judges a request through Last() or a count must
// know what went before it, which is why the loops call Clear() first. Service() builds the
// client, Get() a plain request, and Last() reads back what the server saw.
class ServiceTest : public fake::PlatformSuite {
 protected:
  // This hides the base class's static function of the same name, so the base version has to be
  // called by hand. It goes first because platform_->ca_file() needs a running platform. The CA
  // file is a process-wide setting, which lets services built later in the suite accept the
  // platform's certificate without being told of it.
  static void SetUpTestSuite() {
    PlatformSuite::SetUpTestSuite();
    SetDefaultCAFile(platform_->ca_file());
  }
  // Undoes the setup in reverse order, so the process no longer points at the platform's CA file
  // by the time the platform goes down.
  static void TearDownTestSuite() {
    SetDefaultCAFile("");
    PlatformSuite::TearDownTestSuite();
  }

  // With no arguments this yields a service on the platform's plain HTTP address that sends no
  // credentials. The service URL does not fill in the request's address: Get() takes its own base,
  // so a test that passes a url here passes the same one there. The check is an EXPECT because an
  // ASSERT returns from the function without a value and does not compile in one that returns
  // something.
  static std::shared_ptr<BaseService> Service(std::string url = "", std::shared_ptr<Authenticator> auth = nullptr) {
    auto o = std::make_shared<ServiceOptions>();
    o->URL = url.empty() ? platform_->http_url() : url;
    o->Authenticator = auth ? auth : NewNoAuthAuthenticator();
    auto s = NewBaseService(o);
    EXPECT_TRUE(s) << s.error().message();
    return *s;
  }
  // Joins base and path into an absolute URL. The builder's result is dereferenced at once, so use
  // this for requests that are expected to build; tests of refused or unusual requests work with
  // RequestBuilder directly.
  static HttpRequest Get(const std::string& base, const std::string& path) {
    RequestBuilder b("GET");
    EXPECT_TRUE(b.ResolveRequestURL(base, path));
    return *b.Build();
  }
  // Returns the newest recorded request, which after redirects or retries is the final hop or try.
  // The empty record on the last line matters because EXPECT does not stop the function and back()
  // on an empty vector is undefined.
  static fake::RecordedRequest Last() {
    auto all = platform_->Requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? fake::RecordedRequest{} : all.back();
  }

};

// Table test: build fills a fresh builder, the loop sends the request, and check looks at what the
// server recorded. The route takes any method and its trailing star lets it match both /wire and
// the longer path of the first case.
TEST_F(ServiceTest, RequestOnTheWirePerBodyKind) {
  platform_->AddRoute("*", "/wire*", {fake::Answer::Json(200, "{}")});
  // Shared with the stream case through its capture, so the builder and the test hold the same
  // reader. Its content is used up by one sending, which is enough because the case runs once.
  auto file = std::make_shared<StringReader>(std::string(100000, 'z'));
  struct Case {
    std::string name;
    std::function<void(RequestBuilder&)> build;
    std::function<void(const fake::RecordedRequest&)> check;
  } cases[] = {
      {"query merged, sorted and escaped",
       [](RequestBuilder& b) {
         b.Method = "GET";
         // The value of {id} is escaped as one path segment: "a b/c" becomes a%20b%2Fc, its slash
         // encoded so that it cannot split the path. The query already in the template stays and
         // is merged with the parameters added below.
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url() + "/wire", "/{id}?z=0&b=first", {{"id", "a b/c"}}));
         b.AddQuery("b", "x y");
         b.AddQuery("a", "1&2");
         // A slice becomes one parameter with its items joined by a comma, which is then escaped:
         // ids=p%2Cq, not two ids entries.
         ASSERT_TRUE(b.AddQuerySlice("ids", std::vector<std::string>{"p", "q"}));
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.method, "GET");
         EXPECT_EQ(r.path, "/wire/a%20b%2Fc");
         // Keys are sorted, while values of one key keep the order they were added in: b=first
         // from the template comes before b=x+y. A space turns into a plus sign here but into %20
         // in the path above.
         EXPECT_EQ(r.query, "a=1%262&b=first&b=x+y&ids=p%2Cq&z=0");
         EXPECT_THAT(r.header("User-Agent").value_or(""), StartsWith("velorin-sdk-core-5.12.2 (arch="));
         // The request set no Accept-Encoding. The client adds gzip itself and in turn takes on
         // the unzipping of the answer, as FileBytesComeAsStored shows.
         EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
         EXPECT_FALSE(r.header("Accept"));
         EXPECT_FALSE(r.header("Content-Length"));
         EXPECT_EQ(r.body, "");
       }},
      {"JSON",
       [](RequestBuilder& b) {
         b.Method = "POST";
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
         b.AddHeader("Content-Type", "application/json");
         ASSERT_TRUE(b.SetBodyContentJSON(*json::Parse(R"({"z":1,"a":"<&>"})")));
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.body, "{\"a\":\"\\u003c\\u0026\\u003e\",\"z\":1}\n");
         EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
         EXPECT_EQ(r.header("Content-Type"), "application/json");
       }},
      {"text with PUT",
       [](RequestBuilder& b) {
         b.Method = "PUT";
         // The path has no leading slash here. It still has to be joined to the host with one, or
         // the request would miss the /wire* route.
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "wire"));
         b.AddHeader("Content-Type", "text/plain");
         b.SetBodyContentString("hello");
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.method, "PUT");
         EXPECT_EQ(r.body, "hello");
         EXPECT_EQ(r.header("Content-Length"), "5");
       }},
      {"stream, chunked",
       [file](RequestBuilder& b) {
         b.Method = "PATCH";
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
         b.AddHeader("Content-Type", "application/octet-stream");
         b.SetBodyContentStream(file);
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.method, "PATCH");
         // A stream body without a declared length goes out chunked, even though a StringReader
         // can tell its size. Setting content_length on the request changes the framing;
         // DeclaredLengthFramesTheBody covers that.
         EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
         EXPECT_EQ(r.body, std::string(100000, 'z'));
       }},
      {"URL-encoded form",
       [](RequestBuilder& b) {
         b.Method = "POST";
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
         b.AddHeader("Content-Type", "application/x-www-form-urlencoded");
         // The fields are added as grant_type, then apikey, but arrive sorted by name. Values are
         // escaped as in a query, so the colons become %3A and the space a plus sign.
         b.AddFormData("grant_type", "", "", std::string("urn:x:apikey"));
         b.AddFormData("apikey", "", "", std::string("a b"));
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.body, "apikey=a+b&grant_type=urn%3Ax%3Aapikey");
         EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
       }},
      {"multipart",
       [](RequestBuilder& b) {
         b.Method = "POST";
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
         // The declared type is URL-encoded with a charset parameter, yet this form goes out as
         // multipart and the header is replaced by one that carries the boundary. Compare the case
         // above, where the bare type with string fields keeps the URL-encoded form.
         b.AddHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
         b.AddFormData("file", "we\"ird\\name.txt", "application/octet-stream",
                       std::make_shared<StringReader>("file bytes"));
         // The same text is added twice to show that the part's content type decides its encoding.
         // Under application/json a string is written as a JSON string, with quotes, backslashes
         // and a final line feed; under text/plain it goes out unchanged.
         b.AddFormData("meta", "", "application/json", std::string("raw \"text\""));
         b.AddFormData("note", "", "text/plain", std::string("raw \"text\""));
         b.AddFormData("obj", "", "application/json", json::Value(json::Object{{"k", 1}}));
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_THAT(r.header("Content-Type").value_or(""), StartsWith("multipart/form-data; boundary="));
         EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
         // An ASSERT, because the lines below index into parts and would run past the end if the
         // server had decoded fewer than four.
         ASSERT_EQ(r.parts.size(), 4u) << r.decode_error;
         EXPECT_EQ(r.parts[0].name, "file");
         // The quote and the backslash in the file name must survive the quoting in the part's
         // header and come back unchanged.
         EXPECT_EQ(r.parts[0].filename, "we\"ird\\name.txt");
         EXPECT_EQ(r.parts[0].data, "file bytes");
         EXPECT_EQ(r.parts[1].data, "\"raw \\\"text\\\"\"\n");
         EXPECT_EQ(r.parts[2].data, "raw \"text\"");
         EXPECT_EQ(r.parts[2].content_type, "text/plain");
         EXPECT_EQ(r.parts[3].data, "{\"k\":1}\n");
       }},
      {"gzip",
       [](RequestBuilder& b) {
         b.Method = "POST";
         b.EnableGzipCompression = true;
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
         b.SetBodyContentString(std::string(5000, 'g'));
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.header("Content-Encoding"), "gzip");
         // Five thousand equal bytes shrink to very little, so the bound shows that the body
         // really was compressed and not merely labelled; decoded_body then shows that nothing was
         // lost.
         EXPECT_LT(r.body.size(), 200u);
         EXPECT_EQ(r.decoded_body, std::string(5000, 'g'));
       }},
      {"gzip already declared, and no body",
       [](RequestBuilder& b) {
         b.Method = "DELETE";
         b.EnableGzipCompression = true;
         ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
       },
       [](const fake::RecordedRequest& r) {
         EXPECT_EQ(r.method, "DELETE");
         // Compression was switched on but there is no body to compress, so the request must not
         // claim an encoding.
         EXPECT_FALSE(r.header("Content-Encoding"));
         EXPECT_EQ(r.body, "");
       }},
  };
  auto svc = Service();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the record so that Last() cannot return the previous case's request. The route added
    // before the loop goes on answering.
    platform_->Clear();
    RequestBuilder b("GET");
    c.build(b);
    auto req = b.Build();
    ASSERT_TRUE(req) << req.error().message();
    auto res = svc->Request(std::move(*req), ResultTarget::Json());
    ASSERT_TRUE(res.ok()) << res.error->message();
    c.check(Last());
  }

  // A body that declares gzip itself is not compressed twice.
  platform_->Clear();
  RequestBuilder b("POST");
  b.EnableGzipCompression = true;
  ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/wire"));
  // The stream is compressed before it reaches the builder, and the header says so. A second
  // compression would leave gzip bytes in decoded_body instead of "pre".
  auto gz = NewGzipCompressionReader(std::make_shared<StringReader>("pre"));
  b.SetBodyContentStream(*gz);
  b.AddHeader("Content-Encoding", "gzip");
  ASSERT_TRUE(svc->Request(*b.Build()).ok());
  EXPECT_EQ(Last().decoded_body, "pre");
}

// Shows how the service's default headers meet those of the request: both values of Accept are
// sent, the request's own first, while a User-Agent set on the request takes the place of the
// library's.
TEST_F(ServiceTest, DefaultHeadersUserAgentAndCredentials) {
  platform_->AddRoute("GET", "/h", {fake::Answer::Json(200, "{}")});
  auto svc = Service("", std::make_shared<BearerTokenAuthenticator>("tok"));
  Headers defaults;
  // Written in lower case on purpose: the loop below compares with "Accept" exactly, so the
  // default must have been brought to the canonical spelling to be found there.
  defaults.Add("accept", "application/json");
  defaults.Add("X-Multi", "a");
  defaults.Add("X-Multi", "b");
  svc->SetDefaultHeaders(defaults);
  RequestBuilder b("GET");
  ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/h"));
  b.AddHeader("Accept", "text/csv");
  b.AddHeader("User-Agent", "mine");
  ASSERT_TRUE(svc->Request(*b.Build()).ok());
  auto r = Last();
  std::vector<std::string> accepts;
  for (auto& h : r.headers)
    if (h.name == "Accept") accepts.push_back(h.value);
  EXPECT_EQ(accepts, (std::vector<std::string>{"text/csv", "application/json"}));
  // Two values of one default header read back as a single value, joined in order with nothing
  // between them.
  EXPECT_EQ(r.header("X-Multi"), "ab");
  EXPECT_EQ(r.header("User-Agent"), "mine");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");

  Headers host;
  host.Add("Host", "api.example:8443");
  // A default Host header replaces the name sent to the server without changing where the
  // connection goes, since the request's URL still names the platform.
  svc->SetDefaultHeaders(host);
  ASSERT_TRUE(svc->Request(Get(platform_->http_url(), "/h")).ok());
  EXPECT_EQ(Last().header("Host"), "api.example:8443");
}

// One answer for each way of reading a body, tried against different targets. A response and an
// error can come back together: when decoding fails the status and the body are still there, so
// the loop checks both for every row.
TEST_F(ServiceTest, SuccessfulAnswersPerTarget) {
  std::string gz;
  {
    auto r = NewGzipCompressionReader(std::make_shared<StringReader>(R"({"zipped":true})"));
    // Kept outside the block because the raw exchange at the end compares the received bytes with
    // it.
    gz = *ReadAll(**r);
  }
  fake::Answer zipped = fake::Answer::Json(200, gz);
  zipped.headers.push_back({"Content-Encoding", "gzip"});
  platform_->AddRoute("GET", "/none", {fake::Answer{.status = 204}});
  platform_->AddRoute("GET", "/empty", {fake::Answer::Json(200, "")});
  // Text after the first JSON value is ignored rather than refused: the expected result is just
  // {"a":[1,2]}.
  platform_->AddRoute("GET", "/json", {fake::Answer::Json(200, R"({"a":[1,2]} trailing)")});
  // A text target on a JSON answer decodes the JSON string, so the caller gets the words without
  // their quotes. The object in the next route cannot become a string and gives an unmarshalling
  // error instead.
  platform_->AddRoute("GET", "/jsontext", {fake::Answer::Json(200, R"("just text")")});
  platform_->AddRoute("GET", "/jsonobj", {fake::Answer::Json(200, R"({"a":1})")});
  platform_->AddRoute("GET", "/badjson", {fake::Answer::Json(200, R"({"a":)")});
  platform_->AddRoute("GET", "/text", {fake::Answer::Text(200, "plain words")});
  // The length 3 is needed because the data starts with a zero byte; a string made from the
  // literal alone would end there and be empty.
  platform_->AddRoute("GET", "/bin", {fake::Answer{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = std::string("\0\1\2", 3)}});
  platform_->AddRoute("GET", "/zipped", {zipped});

  struct Case {
    // The rows show that an empty body is no error even for a JSON target and gives no result,
    // that a None target leaves a JSON body undecoded, and that a binary answer to a JSON target
    // fails but still hands over its bytes.
    const char* path;
    ResultTarget target;
    ResultKind kind;
    std::string data;  // text or bytes, or the compact JSON
    std::string error;
  } cases[] = {
      {"/none", ResultTarget::Json(), ResultKind::None, "", ""},
      {"/empty", ResultTarget::Json(), ResultKind::None, "", ""},
      {"/json", ResultTarget::Json(), ResultKind::Json, R"({"a":[1,2]})", ""},
      {"/json", ResultTarget::None(), ResultKind::None, "", ""},
      {"/jsontext", ResultTarget::Text(), ResultKind::Text, "just text", ""},
      {"/jsonobj", ResultTarget::Text(), ResultKind::None, "",
       "An error occurred while unmarshalling the response body: json: cannot unmarshal object into value of type string"},
      {"/text", ResultTarget::Text(), ResultKind::Text, "plain words", ""},
      {"/bin", ResultTarget::Bytes(), ResultKind::Bytes, std::string("\0\1\2", 3), ""},
      {"/bin", ResultTarget::Json(), ResultKind::Bytes, std::string("\0\1\2", 3),
       "The response contained unexpected content, Content-Type=application/octet-stream, operation resultType=json.Value"},
      {"/zipped", ResultTarget::Json(), ResultKind::Json, R"({"zipped":true})", ""},
  };
  auto svc = Service();
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = svc->Request(Get(platform_->http_url(), c.path), c.target);
    ASSERT_TRUE(res.response);
    EXPECT_EQ(res.error ? res.error->message() : "", c.error);
    const auto& got = res.response->Result;
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == ResultKind::Json) {
      EXPECT_EQ(json::ToCompact(got.json), c.data);
    }
    if (c.kind == ResultKind::Text || c.kind == ResultKind::Bytes) {
      EXPECT_EQ(got.data, c.data);
    }
  }
  // This case stands outside the table because the parser's own words follow the prefix and only
  // the prefix is fixed here. The undecodable text stays in RawResult for the caller to report.
  auto bad = svc->Request(Get(platform_->http_url(), "/badjson"), ResultTarget::Json());
  ASSERT_TRUE(bad.error);
  EXPECT_THAT(bad.error->message(), StartsWith("An error occurred while unmarshalling the response body: "));
  EXPECT_EQ(bad.response->RawResult, R"({"a":)");

  auto zipped_res = svc->Request(Get(platform_->http_url(), "/zipped"), ResultTarget::Json());
  // Once the client has unzipped the body the header has to go, or a caller who trusts it would
  // try to unzip plain text.
  EXPECT_FALSE(zipped_res.response->Headers.Has("Content-Encoding"));

  // A request with its own Accept-Encoding gets the bytes as sent.
  RequestBuilder b("GET");
  ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/zipped"));
  b.AddHeader("Accept-Encoding", "gzip");
  // The explicit header turns off the automatic unzipping even though its value is the same gzip
  // the client would have sent. The JSON decoder therefore meets compressed bytes.
  auto raw = svc->Request(*b.Build(), ResultTarget::Json());
  ASSERT_TRUE(raw.error);  // still gzip bytes under a JSON content type
  EXPECT_THAT(raw.error->message(), StartsWith("An error occurred while unmarshalling the response body: "));
  EXPECT_EQ(raw.response->RawResult, gz);
}

// A file's bytes come as stored: an answer handed over as a stream, or a request marked raw, asks
// for them unencoded and keeps a gzip body as it came; an answer the program reads is unzipped.
TEST_F(ServiceTest, FileBytesComeAsStored) {
  std::string plain;
  for (int i = 0; i < 50; ++i) plain += "line " + std::to_string(i) + " of the stored text\n";
  std::string gz;
  {
    auto r = NewGzipCompressionReader(std::make_shared<StringReader>(plain));
    gz = *ReadAll(**r);
  }
  // The route answers with gzip whatever the request asks for. That makes the test meaningful: the
  // bytes differ between the three readings only through what the client does with them.
  platform_->AddRoute("GET", "/web/plain.txt.gz",
                      {fake::Answer{.status = 200,
                                    .headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                                    .body = gz}});
  const std::string url = platform_->http_url();
  auto svc = Service();

  // A Stream target alone is enough to ask for identity and to switch the unzipping off; the
  // request needs no other mark.
  auto streamed = svc->Request(Get(url, "/web/plain.txt.gz"), ResultTarget::Stream());
  ASSERT_TRUE(streamed.ok()) << streamed.error->message();
  auto bytes = ReadAll(*streamed.response->Result.stream);
  streamed.response->Result.stream->Close();
  ASSERT_TRUE(bytes);
  // Compared through a bool so that a failure prints the two sizes rather than screens of binary
  // data.
  EXPECT_TRUE(*bytes == gz) << bytes->size() << " bytes, stored " << gz.size();
  EXPECT_EQ(streamed.response->Headers.Get("Content-Encoding"), std::optional<std::string>("gzip"));
  EXPECT_EQ(Last().header("Accept-Encoding"), "identity");

  // The same switch on a plain exchange (a signed URL) and on the builder.
  RequestBuilder b("GET");
  ASSERT_TRUE(b.ResolveRequestURL(url, "/web/plain.txt.gz"));
  // The mark set on the builder is carried into the built request. The dump is checked before
  // sending, and the request then goes straight to the HTTP client, so the behaviour does not
  // depend on BaseService.
  b.RawBytes = true;
  HttpRequest raw = *b.Build();
  EXPECT_THAT(DumpRequest(raw, nullptr), HasSubstr("\r\nAccept-Encoding: identity\r\n"));
  auto answer = DefaultHTTPClient()->Do(raw);
  ASSERT_TRUE(answer);
  auto raw_bytes = ReadAll(*answer->body);
  answer->body->Close();
  ASSERT_TRUE(raw_bytes);
  EXPECT_TRUE(*raw_bytes == gz) << raw_bytes->size() << " bytes";
  // The announced length still fits because the body was left as it came. An unzipped body would
  // be longer than the length the server gave.
  EXPECT_EQ(answer->content_length, std::optional<int64_t>(static_cast<int64_t>(gz.size())));

  // The counterpart: a Text target reads the whole answer inside the client, which asks for gzip
  // and returns the plain text.
  auto read = svc->Request(Get(url, "/web/plain.txt.gz"), ResultTarget::Text());
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.response->Result.data == plain) << read.response->Result.data.size() << " bytes";
  EXPECT_EQ(Last().header("Accept-Encoding"), "gzip");
}

TEST_F(ServiceTest, ModelDecoderHook) {
  platform_->AddRoute("GET", "/m", {fake::Answer::Json(200, R"({"name":"n"})")});
  // The decoder gets the parsed JSON and wraps its own type in std::any. The cast at the end must
  // name exactly the type stored, here std::string; std::any_cast throws on any other.
  auto target = ResultTarget::Model("*Project", [](const json::Value& v) -> Result<std::any> {
    const json::Value* n = v.Find("name");
    // Both conditions are needed before as_string(): Find gives null for an absent key, and a
    // present one may hold another type.
    if (!n || !n->is_string()) return Fail("missing name");
    return std::any(n->as_string());
  });
  auto res = Service()->Request(Get(platform_->http_url(), "/m"), target);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(std::any_cast<std::string>(res.response->Result.model), "n");
}

// A stream target returns once the answer's head is in, so a body that breaks off is found by
// whoever reads it. The last two requests use the same cut answer to show the failure in each
// place.
TEST_F(ServiceTest, StreamAnswerIsReadByTheCaller) {
  std::vector<fake::Chunk> chunks;
  // The letter tells which chunk a byte belongs to. Chunk 25 is made of 'a' + 25, which is z, and
  // begins at 25 * 10000 = 250000, the offset checked below; 50 chunks make 500000 bytes.
  for (int i = 0; i < 50; ++i) chunks.push_back({std::string(10000, static_cast<char>('a' + i % 26)), i == 25 ? 50 : 0});
  platform_->AddRoute("GET", "/stream", {fake::Answer{.status = 200, .chunked = chunks}});
  platform_->AddRoute("GET", "/cut", {fake::Answer{.status = 200, .body = std::string(100000, 'c'), .close_mid_body = true}});
  auto svc = Service();
  auto res = svc->Request(Get(platform_->http_url(), "/stream"), ResultTarget::Stream());
  ASSERT_TRUE(res.ok());
  ASSERT_EQ(res.response->Result.kind, ResultKind::Stream);
  auto body = ReadAll(*res.response->Result.stream);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 500000u);
  EXPECT_EQ(body->substr(250000, 3), "zzz");
  res.response->Result.stream->Close();

  auto cut = svc->Request(Get(platform_->http_url(), "/cut"), ResultTarget::Stream());
  // The request succeeds because the head arrived intact. The missing bytes show only when ReadAll
  // reaches the early end.
  ASSERT_TRUE(cut.ok());
  auto partial = ReadAll(*cut.response->Result.stream);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message(), "unexpected EOF");

  // With a Bytes target the client does the reading, so the same cut fails the request itself and
  // the text gains the prefix for reading the body.
  auto whole = svc->Request(Get(platform_->http_url(), "/cut"), ResultTarget::Bytes());
  ASSERT_TRUE(whole.error);
  EXPECT_EQ(whole.error->message(), "An error occurred while reading the response body: unexpected EOF");
}

// The error text is looked for in order: the message of the first entry in errors, then error,
// message and errorMessage, and last the text for the status. A value of the wrong type is passed
// over, so a string in errors and an object in error lead on to message. A first entry without a
// message ends the search with an empty text.
TEST_F(ServiceTest, ErrorBodyShapes) {
  struct Case {
    int status;
    std::string content_type;
    std::string body;
    std::string error;
    // Whether the body became a JSON object. The literal null counts as an empty one, while a list
    // or broken JSON does not and is kept as raw text instead. An empty body is neither, hence
    // both flags false for the 404.
    bool json_result;
    bool raw;
  } cases[] = {
      {404, "", "", "Not Found", false, false},
      {400, "application/json", R"({"errors":[{"message":"bad 100% input"}],"trace":"t"})", "bad 100% input", true, false},
      {400, "application/json", R"({"errors":[{"code":"x"}]})", "", true, false},
      {400, "application/json", R"({"errors":[],"error":"plain error"})", "plain error", true, false},
      {400, "application/json", R"({"errors":"nope","error":{"x":1},"message":"from message"})", "from message", true, false},
      {400, "application/json", R"({"errorMessage":"from errorMessage"})", "from errorMessage", true, false},
      {400, "application/json; charset=utf-8", R"({"unrelated":1})", "Bad Request", true, false},
      {400, "application/json", "null", "Bad Request", true, false},
      {500, "application/json", R"({"broken":)", "Internal Server Error", false, true},
      {500, "application/json", R"(["a list"])", "Internal Server Error", false, true},
      {500, "text/plain", "upstream said no", "Internal Server Error", false, true},
      {599, "text/plain", "x", "", false, true},
  };
  auto svc = Service();
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake::Answer a{.status = c.status, .body = c.body};
    if (!c.content_type.empty()) a.headers.push_back({"Content-Type", c.content_type});
    // Adding the same route again replaces its answer, so each row is served its own.
    platform_->AddRoute("GET", "/err", {a});
    auto res = svc->Request(Get(platform_->http_url(), "/err"), ResultTarget::Json());
    ASSERT_TRUE(res.error);
    ASSERT_TRUE(res.response);
    EXPECT_EQ(res.error->message(), c.error);
    EXPECT_EQ(res.response->StatusCode, c.status);
    EXPECT_EQ(res.response->GetResultAsMap() != nullptr, c.json_result);
    EXPECT_EQ(res.response->RawResult.has_value(), c.raw);
    if (c.raw) {
      EXPECT_EQ(*res.response->RawResult, c.body);
    }
  }
}

// An error answer's JSON tree is masked as it is read, and with it the error text every printer
// of the refusal takes from it; a raw body stays as sent for its readers.
TEST_F(ServiceTest, ErrorAnswersMaskedWhenRead) {
  // Masking works on values inside text as well as on keys. In the first row "password=S1;u=1"
  // loses only S1, up to the semicolon, while apiKey loses its whole value. In the second, user is
  // masked because it lies beneath credentials; the same key at the top of a body is left readable
  // in DebugDumpsAreRedacted.
  struct Case {
    std::string body;
    std::string error;
    std::string result;
  } cases[] = {
      {R"({"errors":[{"message":"bad password=S1;u=1"}],"d1":{"apiKey":"S2"},"trace":"t"})", "bad password=[redacted];u=1",
       R"({"errors":[{"message":"bad password=[redacted];u=1"}],"d1":{"apiKey":"[redacted]"},"trace":"t"})"},
      {R"({"error":"token: S3","credentials":{"user":"S4"}})", "token: [redacted]",
       R"({"error":"token: [redacted]","credentials":{"user":"[redacted]"}})"},
  };
  auto svc = Service();
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake::Answer a{.status = 400, .body = c.body};
    a.headers.push_back({"Content-Type", "application/json"});
    platform_->AddRoute("GET", "/err", {a});
    auto res = svc->Request(Get(platform_->http_url(), "/err"), ResultTarget::Json());
    ASSERT_TRUE(res.error);
    ASSERT_TRUE(res.response);
    // The text must come from the masked tree. If it were taken before masking, the secret would
    // still be printed with the error although the result looked clean.
    EXPECT_EQ(res.error->message(), c.error);
    ASSERT_NE(res.response->GetResultAsMap(), nullptr);
    EXPECT_EQ(json::ToCompact(res.response->Result.json), c.result);
  }
}

// An error body is read up to what a report prints; the rest is counted and dropped.
TEST_F(ServiceTest, ErrorBodiesAreReadToWhatIsPrinted) {
  // Builds a JSON body of exactly the given size: the frame takes 14 bytes and the filler the
  // rest. The total must be at least 14, because the subtraction is unsigned and would wrap.
  auto message = [](size_t total) {
    const std::string frame = R"({"message":""})";
    return R"({"message":")" + std::string(total - frame.size(), 'x') + R"("})";
  };
  const std::string large = message(200 * 1024);
  // A kept of 0 marks the row whose body is decoded and leaves no raw text. Otherwise kept is the
  // size of the head that stays and left_out the number of bytes after it, so the two add up to
  // the size of the body sent.
  struct Case {
    const char* name;
    fake::Answer answer;
    bool json_result;
    size_t kept;
    int64_t left_out;
  } cases[] = {
      {"JSON at the limit: decoded", fake::Answer::Json(400, message(kErrorBodyReadLimit)), true, 0, 0},
      {"JSON one byte over: its head as text", fake::Answer::Json(400, message(kErrorBodyReadLimit + 1)), false,
       kErrorBodyReadLimit, 1},
      {"200 KiB", fake::Answer::Json(500, large), false, kErrorBodyReadLimit,
       static_cast<int64_t>(large.size() - kErrorBodyReadLimit)},
      {"200 KiB of unknown length",
       fake::Answer{.status = 500, .chunked = {{large.substr(0, 100000)}, {large.substr(100000)}}}, false,
       kErrorBodyReadLimit, static_cast<int64_t>(large.size() - kErrorBodyReadLimit)},
  };
  auto svc = Service();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->AddRoute("GET", "/err", {c.answer});
    auto res = svc->Request(Get(platform_->http_url(), "/err"), ResultTarget::Json());
    ASSERT_TRUE(res.error);
    ASSERT_TRUE(res.response);
    EXPECT_EQ(res.response->GetResultAsMap() != nullptr, c.json_result);
    EXPECT_EQ(res.response->RawResultLeftOut, c.left_out);
    // The decoded body has no raw text to look at, so the remaining checks apply to the cut ones.
    if (c.kept == 0) continue;
    ASSERT_TRUE(res.response->RawResult);
    const std::string& kept = *res.response->RawResult;
    EXPECT_EQ(kept.size(), c.kept);
    // A chunked answer has an empty body member; what it sends is large in two pieces, so the
    // comparison uses that.
    const std::string& sent = c.answer.chunked.empty() ? c.answer.body : large;
    EXPECT_TRUE(kept == sent.substr(0, c.kept)) << kept.substr(0, 20) << "..." << kept.substr(kept.size() - 20);
    // A body cut at the limit is no longer complete JSON, so its message cannot be read and the
    // status text stands in for it.
    EXPECT_EQ(res.error->message(), c.json_result ? "" : std::string(StatusText(res.response->StatusCode)));
  }
}

// An answer read whole is bounded by the answer limit, whether its length is declared or not
// and whether it is dumped or not; the dump comes from the one bounded read, so an error body
// dumped is its head only.
TEST_F(ServiceTest, AnswersAreBoundedByTheLimit) {
  // The quotes, braces and key around the filler take 8 bytes, which makes this body exactly 1000
  // bytes long and the next one 1001. Together they pin down that the limit itself is still
  // accepted.
  const std::string at_limit = R"({"m":")" + std::string(1000 - 8, 'x') + R"("})";
  const std::string over = R"({"m":")" + std::string(1001 - 8, 'x') + R"("})";
  const std::string failure = "the answer holds more than 1000 bytes (the limit on answers read)";
  struct Case {
    const char* name;
    fake::Answer answer;
    const char* error;  // null: read
  } cases[] = {
      {"at the limit", fake::Answer::Json(200, at_limit), nullptr},
      {"one byte over, declared", fake::Answer::Json(200, over), failure.c_str()},
      {"one byte over, of unknown length",
       fake::Answer{.status = 200, .headers = {{"Content-Type", "application/json"}}, .chunked = {{over.substr(0, 500)}, {over.substr(500)}}},
       failure.c_str()},
  };
  // The limits hold for the whole process, so they are saved here and put back after the loop. The
  // checks in between are EXPECTs, which do not leave the function and so cannot skip the
  // restoring.
  const AnswerLimits saved = GetAnswerLimits();
  SetAnswerLimits({.answer = 1000});
  auto svc = Service();
  for (const bool debug : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (debug ? ", dumped" : ""));
      std::string log;
      auto logger = GetLogger();
      // The writer holds a reference to log, a local of this iteration. The old logger has to be
      // back before log goes out of scope, which is why it is restored right after the request and
      // ahead of the checks.
      if (debug) SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
      platform_->AddRoute("GET", "/big", {c.answer});
      auto res = svc->Request(Get(platform_->http_url(), "/big"), ResultTarget::Json());
      SetLogger(logger);
      EXPECT_EQ(res.error ? res.error->message() : "", c.error ? c.error : "");
      if (debug && !c.error) { EXPECT_THAT(log, HasSubstr(at_limit)); }
    }
  }
  SetAnswerLimits(saved);
  // A large error body dumped: its head, as the report keeps it.
  const std::string large(1 << 20, 'e');
  platform_->AddRoute("GET", "/err", {fake::Answer{.status = 500, .body = large}});
  std::string log;
  auto logger = GetLogger();
  SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  auto res = svc->Request(Get(platform_->http_url(), "/err"), ResultTarget::Json());
  SetLogger(logger);
  ASSERT_TRUE(res.response);
  // The body has 1048576 bytes. Dumping must not change the count: what is beyond the head is
  // still reported as left out.
  EXPECT_EQ(res.response->RawResultLeftOut, static_cast<int64_t>(large.size() - kErrorBodyReadLimit));
  EXPECT_THAT(log, HasSubstr(std::string(kErrorBodyReadLimit, 'e')));
  // The 8192 bytes of room are for the request dump, the header lines and the log's own text
  // around the head.
  EXPECT_LT(log.size(), kErrorBodyReadLimit + 8192) << "the dump shows the head read, not the whole body";
}

// An answer cut short fails with the reading's error whatever it was read for, dumped or not; its
// status stays and no part of the body is kept.
TEST_F(ServiceTest, AnswersCutShort) {
  // A valid document of a little over 200000 bytes, so that a cut can fall inside the long string,
  // while the last row of the table can send it whole.
  const std::string text = R"({"items":[{"id":"a","d":")" + std::string(200000, 'x') + R"("}]})";
  const std::string cut_error = "An error occurred while reading the response body: unexpected EOF";
  const fake::Headers json_type = {{"Content-Type", "application/json"}};
  // The row that sends the whole text matters most: the JSON is complete, but a chunked body ends
  // only with its zero-length last chunk. Without it the client cannot know that nothing is
  // missing and must fail instead of accepting what looks finished.
  struct Case {
    const char* name;
    fake::Answer answer;
  } cases[] = {
      {"length announced, half sent", fake::Answer{.status = 200, .headers = json_type, .body = text, .close_mid_body = true}},
      {"chunked, closed mid-string",
       fake::Answer{.status = 200, .headers = json_type, .chunked = {{text.substr(0, 70000)}, {text.substr(70000, 70000)}},
                    .close_mid_body = true}},
      {"chunked, closed mid-list",
       fake::Answer{.status = 200, .headers = json_type, .chunked = {{R"({"items":[{"id":"a"},)"}}, .close_mid_body = true}},
      {"chunked, the whole text but no last chunk",
       fake::Answer{.status = 200, .headers = json_type, .chunked = {{text}}, .close_mid_body = true}},
  };
  const std::pair<const char*, ResultTarget> targets[] = {
      {"json", ResultTarget::Json()}, {"text", ResultTarget::Text()}, {"bytes", ResultTarget::Bytes()}};
  auto svc = Service();
  for (const bool debug : {false, true}) {
    for (auto& c : cases) {
      // Set once for the three targets and served to each of them, since a route repeats its last
      // answer.
      platform_->AddRoute("GET", "/cut", {c.answer});
      for (const auto& [name, target] : targets) {
        SCOPED_TRACE(std::string(c.name) + " / " + name + (debug ? ", dumped" : ""));
        std::string log;
        auto logger = GetLogger();
        if (debug) SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
        auto res = svc->Request(Get(platform_->http_url(), "/cut"), target);
        SetLogger(logger);
        ASSERT_TRUE(res.error);
        EXPECT_EQ(res.error->message(), cut_error);
        ASSERT_TRUE(res.response);
        EXPECT_EQ(res.response->StatusCode, 200);
        // A partial body must not reach the caller in any form, neither as data, as JSON nor as
        // raw text. The response remains for its status.
        EXPECT_TRUE(res.response->Result.data.empty());
        EXPECT_TRUE(res.response->Result.json.is_null());
        EXPECT_FALSE(res.response->RawResult.has_value());
        // With dumping on, the dump meets the break first and logs it. The request must still
        // return the same error as without it, which the check on the message above makes sure of.
        if (debug) { EXPECT_THAT(log, HasSubstr("error while attempting to log inbound response: unexpected EOF")); }
      }
    }
  }
}

// The platform's /redirect/N leads to the next lower number and ends at 0 with the JSON below. Ten
// redirects are followed and the eleventh is refused.
TEST_F(ServiceTest, Redirects) {
  auto svc = Service();
  auto ok = svc->Request(Get(platform_->http_url(), "/redirect/10"), ResultTarget::Json());
  ASSERT_TRUE(ok.ok()) << ok.error->message();
  EXPECT_EQ(json::ToCompact(ok.response->Result.json), R"({"redirects":"done"})");

  auto too_many = svc->Request(Get(platform_->http_url(), "/redirect/11"), ResultTarget::Json());
  ASSERT_TRUE(too_many.error);
  EXPECT_FALSE(too_many.response);
  // The error names the last address requested. From 11, ten redirects lead down to /redirect/1,
  // and that page's own redirect is the one refused.
  EXPECT_THAT(too_many.error->message(), StartsWith("Get \"" + platform_->http_url() + "/redirect/1\": "));
  EXPECT_THAT(too_many.error->message(), EndsWith("stopped after 10 redirects"));
  // Both chains cost 11 requests: the first runs from 10 down to 0, the second from 11 down to 1.
  EXPECT_EQ(platform_->Requests().size(), 22u);
}

// A stream read once, as from a pipe: it cannot be rewound, and is never read whole at once.
class OneShot : public Reader {
 public:
  explicit OneShot(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Hands out at most three bytes a call and returns 0 at the end, so "payload" arrives as 3, 3
    // and 1 bytes. The class leaves Rewind as inherited, and the retry rows below rely on that
    // refusing to start again.
    const size_t k = std::min({n, text_.size() - at_, size_t{3}});
    std::copy_n(text_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

// Counts tries on the server, where a resend cannot hide. A try is repeated for 503 and 429 but
// not for 501 or 404, and only if the method is idempotent or the caller opted in. A body that
// cannot be sent again overrides both permissions.
TEST_F(ServiceTest, RetriesCountedOnTheServer) {
  using fake::Answer;
  auto retry_after = [](int status, std::string value) {
    Answer a = Answer::Json(status, "{}");
    a.headers.push_back({"Retry-After", std::move(value)});
    return a;
  };
  struct Case {
    std::string name;
    std::string method;
    // Served one after another, and the last one repeats when the list runs out. The single 503
    // therefore answers every try, giving the first request plus four retries, 5 in all.
    std::vector<Answer> answers;
    bool opt_in;
    size_t tries;
    int final_status;
    bool one_shot = false;  // a body that cannot be rewound
  } cases[] = {
      {"503 then 200", "GET", {Answer::Json(503, "{}"), Answer::Json(503, "{}"), Answer::Json(200, "{}")}, false, 3, 200},
      {"429 with Retry-After seconds", "GET", {retry_after(429, "120"), Answer::Json(200, "{}")}, false, 2, 200},
      {"503 with Retry-After date", "GET", {retry_after(503, "Wed, 21 Oct 2099 07:28:00 GMT"), Answer::Json(200, "{}")}, false, 2, 200},
      {"503 every time", "GET", {Answer::Json(503, "{}")}, false, 5, 503},
      {"501 is final", "GET", {Answer::Json(501, "{}")}, false, 1, 501},
      {"404 is final", "GET", {Answer::Json(404, "{}")}, false, 1, 404},
      {"POST is not sent twice", "POST", {Answer::Json(503, "{}"), Answer::Json(200, "{}")}, false, 1, 503},
      {"PATCH is not sent twice", "PATCH", {Answer::Json(429, "{}"), Answer::Json(200, "{}")}, false, 1, 429},
      {"POST when the caller opted in", "POST", {Answer::Json(503, "{}"), Answer::Json(200, "{}")}, true, 2, 200},
      {"PUT is idempotent", "PUT", {Answer::Json(503, "{}"), Answer::Json(200, "{}")}, false, 2, 200},
      {"a body that cannot be rewound goes once", "PUT", {Answer::Json(503, "{}"), Answer::Json(200, "{}")}, false, 1,
       503, true},
      {"the same when the caller opted in", "POST", {Answer::Json(503, "{}"), Answer::Json(200, "{}")}, true, 1, 503,
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    platform_->AddRoute("*", "/flaky", c.answers);
    // A new service for each row, because the retry settings below belong to it.
    auto svc = Service();
    svc->EnableRetries(4, milliseconds(20));
    // RetryingClient() is used after EnableRetries, which sets retrying up. Waits start at 5 ms
    // and are held to the 20 ms maximum, so a Retry-After of 120 seconds, or a date in 2099, still
    // leaves the test well inside its 2 seconds.
    svc->RetryingClient()->RetryWaitMin = milliseconds(5);
    svc->RetryingClient()->RetryNonIdempotent = c.opt_in;
    RequestBuilder b(c.method);
    ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/flaky"));
    // The first branch is spelled out as a pointer to Reader because the two readers are unrelated
    // types and the conditional needs one common type.
    if (c.method != "GET")
      b.SetBodyContentStream(c.one_shot ? std::shared_ptr<Reader>(std::make_shared<OneShot>("payload"))
                                        : std::make_shared<StringReader>("payload"));
    auto start = Clock::now();
    auto res = svc->Request(*b.Build(), ResultTarget::Json());
    EXPECT_LT(Clock::now() - start, milliseconds(2000));  // Retry-After is capped at the maximum wait
    ASSERT_TRUE(res.response) << res.error->message();
    EXPECT_EQ(res.response->StatusCode, c.final_status);
    auto seen = platform_->Requests("*", "/flaky");
    EXPECT_EQ(seen.size(), c.tries);
    // Looks at every recorded try and not just the last: a resend without rewinding the reader
    // would arrive with an empty body.
    for (auto& r : seen)
      if (c.method != "GET") {
        EXPECT_EQ(r.body, "payload");  // every try sends the whole body
      }
  }
}

TEST_F(ServiceTest, RetriesOfFailuresBeforeSending) {
  // Nothing listens on the port: the request never left, so even a POST is tried again.
  auto svc = Service("http://127.0.0.1:1");
  // Two retries with waits that double from 1 ms, which gives the 1 ms and 2 ms lines expected in
  // the log, both below the 5 ms maximum.
  svc->EnableRetries(2, milliseconds(5));
  svc->RetryingClient()->RetryWaitMin = milliseconds(1);
  std::string log;
  auto saved = GetLogger();
  SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  RequestBuilder b("POST");
  // The escaped space checks that %20 comes through unchanged in the error and the log lines and
  // is not taken for a formatting directive.
  ASSERT_TRUE(b.ResolveRequestURL("http://127.0.0.1:1", "/a%20b"));
  auto res = svc->Request(*b.Build());
  // Restored before the first ASSERT, which could otherwise leave the function with the logger
  // still writing to the local log.
  SetLogger(saved);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->message(), "Post \"http://127.0.0.1:1/a%20b\": dial tcp 127.0.0.1:1: connect: connection refused");
  EXPECT_THAT(log, HasSubstr("[DEBUG] POST http://127.0.0.1:1/a%20b\n"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] POST http://127.0.0.1:1/a%20b: retrying in 1ms (2 left)\n"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] POST http://127.0.0.1:1/a%20b: retrying in 2ms (1 left)\n"));
  EXPECT_THAT(log, HasSubstr("[ERR] POST http://127.0.0.1:1/a%20b request failed: Post"));

  // A redirect loop and an untrusted certificate are not retried.
  platform_->Clear();
  auto loop = Service();
  loop->EnableRetries(3, milliseconds(5));
  EXPECT_TRUE(loop->Request(Get(platform_->http_url(), "/redirect/11")).error);
  // Eleven requests are one pass through the redirects. With three retries a repeated loop would
  // have made 44.
  EXPECT_EQ(platform_->Requests().size(), 11u);
  platform_->Clear();
  auto untrusted = Service(platform_->self_signed_url());
  untrusted->EnableRetries(3, milliseconds(5));
  EXPECT_TRUE(untrusted->Request(Get(platform_->self_signed_url(), "/x")).error);
}

// The answer takes 3 seconds, and the three limits in turn end the wait at about 200, 200 and 150
// ms. The total is checked against 2.5 seconds, less than one full answer, so not one of the
// requests can have waited it out.
TEST_F(ServiceTest, TimeLimitsAndCancellation) {
  platform_->AddRoute("GET", "/slow", {fake::Answer{.status = 200, .body = "{}", .delay_ms = 3000}});
  auto svc = Service();

  auto start = Clock::now();
  svc->GetHTTPClient()->timeout = milliseconds(200);
  auto timed_out = svc->Request(Get(platform_->http_url(), "/slow"));
  // Zero lifts the limit again. Left at 200 ms it would compete with the context deadline below,
  // and the two are told apart by their error texts.
  svc->GetHTTPClient()->timeout = milliseconds(0);
  ASSERT_TRUE(timed_out.error);
  EXPECT_THAT(timed_out.error->message(), HasSubstr("Client.Timeout exceeded while awaiting headers"));

  RequestBuilder b("GET");
  ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/slow"));
  b.WithContext(Context::WithTimeout(milliseconds(200)));
  auto deadline = svc->Request(*b.Build());
  ASSERT_TRUE(deadline.error);
  EXPECT_EQ(deadline.error->message(), "Get \"" + platform_->http_url() + "/slow\": context deadline exceeded");

  auto ctx = Context::WithCancel();
  // The context is captured by value, so the thread shares ownership of it.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(milliseconds(150));
    ctx->Cancel();
  });
  RequestBuilder c("GET");
  ASSERT_TRUE(c.ResolveRequestURL(platform_->http_url(), "/slow"));
  c.WithContext(Context::WithCancel(ctx));  // a child context ends with its parent
  auto cancelled = svc->Request(*c.Build());
  // Joined before the ASSERT: leaving the function with a joinable std::thread would end the whole
  // program.
  canceller.join();
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->message(), "Get \"" + platform_->http_url() + "/slow\": context canceled");
  EXPECT_LT(Clock::now() - start, milliseconds(2500));

  // The wait between retries ends with the context too.
  platform_->AddRoute("GET", "/busy", {fake::Answer::Json(503, "{}")});
  auto retrying = Service();
  retrying->EnableRetries(4, milliseconds(10000));
  // Minimum and maximum are both 10 seconds, so the first wait alone is far longer than the 3
  // seconds allowed. The test passes only if the 300 ms deadline interrupts that wait.
  retrying->RetryingClient()->RetryWaitMin = milliseconds(10000);
  RequestBuilder r("GET");
  ASSERT_TRUE(r.ResolveRequestURL(platform_->http_url(), "/busy"));
  r.WithContext(Context::WithTimeout(milliseconds(300)));
  start = Clock::now();
  auto gave_up = retrying->Request(*r.Build());
  ASSERT_TRUE(gave_up.error);
  EXPECT_THAT(gave_up.error->message(), EndsWith("context deadline exceeded"));
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
}

TEST_F(ServiceTest, Tls) {
  const std::string cert_text(kSslCertificateErrorMessage);
  std::string wrong_localhost = platform_->wrong_host_url();
  wrong_localhost.replace(wrong_localhost.find("127.0.0.1"), 9, "localhost");
  platform_->AddRoute("GET", "/tls", {fake::Answer::Json(200, R"({"ok":true})")});
  struct Case {
    std::string url;
    bool disable;
    std::string error;  // empty: succeeds
  } cases[] = {
      {platform_->https_url(), false, ""},
      {platform_->self_signed_url(), false, "x509: certificate signed by unknown authority"},
      {platform_->self_signed_url(), true, ""},
      {wrong_localhost, false, "x509: certificate is valid for wrong.example, not localhost"},
      {platform_->wrong_host_url(), false,
       "x509: cannot validate certificate for 127.0.0.1 because it doesn't contain any IP SANs"},
      {wrong_localhost, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url + (c.disable ? " without verification" : ""));
    auto svc = Service(c.url);
    // Switching verification off covers both an unknown signer and a wrong name, as the rows with
    // true show.
    if (c.disable) svc->DisableSSLVerification();
    EXPECT_EQ(svc->IsSSLDisabled(), c.disable);
    auto res = svc->Request(Get(c.url, "/tls"), ResultTarget::Json());
    if (c.error.empty()) {
      EXPECT_TRUE(res.ok()) << res.error->message();
      continue;
    }
    ASSERT_TRUE(res.error);
    // The text has three parts: the general certificate message on its own line, then the method
    // and address, then the cause, which the next check reads from the end.
    EXPECT_THAT(res.error->message(), StartsWith(cert_text + "\nGet \"" + c.url + "/tls\": "));
    EXPECT_THAT(res.error->message(), EndsWith(c.error));
    EXPECT_FALSE(res.response);
  }
}

// Without a process setting the roots come from CURL_CA_BUNDLE and SSL_CERT_FILE, each trusted
// when both are set (the one commonly names the system's roots, the other a private authority).
TEST_F(ServiceTest, RootsFromBothCertificateVariables) {
  // The process setting made for the suite would hide the two variables, so it is taken away here
  // and put back at the end for the tests that follow.
  SetDefaultCAFile("");
  platform_->AddRoute("GET", "/roots", {fake::Answer::Json(200, R"({"ok":true})")});
  fake::TempHome home;
  // a certificate that is no authority of the platform's
  const std::string leaf = platform_->client_cert_pem();
  const std::string other = home.File("other.pem");
  // Keeps the first certificate of the text; 25 is the length of the END marker, so the cut falls
  // just after it. The stream is a temporary that closes at the end of the statement, so the file
  // is complete before a client reads it.
  std::ofstream(other) << leaf.substr(0, leaf.find("-----END CERTIFICATE-----") + 25) << "\n";
  const std::string ca = platform_->ca_file();
  const std::string missing = home.File("missing.pem");
  const std::string folder = home.path();
  // An absent value leaves that variable unset. The rows swap ca and other to show that neither
  // variable shadows the other. The failures cover a missing file, a folder and an endless device,
  // and each one refuses the request even when the other variable names the right authority.
  struct Case {
    std::optional<std::string> curl_ca_bundle, ssl_cert_file;
    bool trusted;
    std::string failure = "";  // a file that cannot be read is named, never skipped
  } cases[] = {
      {ca, std::nullopt, true},
      {std::nullopt, ca, true},
      {other, ca, true},
      {ca, other, true},
      {other, other, false},
      {other, std::nullopt, false},
      {ca, missing, false, "tls: the certificate authorities named by SSL_CERT_FILE: open " + missing +
                               ": no such file or directory"},
      {missing, std::nullopt, false, "tls: the certificate authorities named by CURL_CA_BUNDLE: open " + missing},
      {folder, ca, false, "tls: the certificate authorities named by CURL_CA_BUNDLE: read " + folder + ": is a directory"},
      {ca, "/dev/zero", false,
       "tls: the certificate authorities named by SSL_CERT_FILE: read /dev/zero: file too large (more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curl_ca_bundle.value_or("-") + " " + c.ssl_cert_file.value_or("-"));
    home.Set("CURL_CA_BUNDLE", c.curl_ca_bundle);
    home.Set("SSL_CERT_FILE", c.ssl_cert_file);
    // The service is built after the variables are set, so each row starts from its own pair.
    auto res = Service(platform_->https_url())->Request(Get(platform_->https_url(), "/roots"), ResultTarget::Json());
    EXPECT_EQ(res.ok(), c.trusted) << (res.error ? res.error->message() : "");
    if (!c.failure.empty()) {
      ASSERT_TRUE(res.error);
      EXPECT_THAT(res.error->message(), HasSubstr(c.failure));
    }
  }
  SetDefaultCAFile(platform_->ca_file());
}

TEST_F(ServiceTest, ProxyFromTheEnvironment) {
  // The platform stands in for a proxy: it records the absolute-form request target.
  lib::props::Set("HTTP_PROXY", platform_->http_url());
  // The host name never has to resolve, because the connection goes to the proxy. The outcome of
  // the request does not matter here, only the target line: a proxy is sent the full URL where a
  // server would be sent just the path and query.
  auto res = Service("http://api.example")->Request(Get("http://api.example", "/v2/x?a=1"));
  EXPECT_EQ(Last().target, "http://api.example/v2/x?a=1");
  // Loopback addresses never go through a proxy.
  lib::props::Set("HTTP_PROXY", "http://127.0.0.1:1");
  platform_->AddRoute("GET", "/direct", {fake::Answer::Json(200, "{}")});
  auto direct = Service()->Request(Get(platform_->http_url(), "/direct"));
  // Unset as soon as the request is done, since the setting would also steer the requests of later
  // tests.
  lib::props::Unset("HTTP_PROXY");
  EXPECT_TRUE(direct.ok()) << direct.error->message();
}

TEST_F(ServiceTest, DebugDumpsAreRedacted) {
  platform_->AddRoute("POST", "/login", {fake::Answer::Json(200, R"({"access_token":"server-secret","n":1})")});
  std::string log;
  auto saved = GetLogger();
  SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  auto svc = Service("", std::make_shared<BearerTokenAuthenticator>("client-secret"));
  RequestBuilder b("POST");
  ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/login"));
  b.AddHeader("Content-Type", "application/json");
  // The password holds a comma and an escaped quote. Masking has to find the real end of the
  // string; stopping at either character would leave part of the value in the log.
  ASSERT_TRUE(b.SetBodyContentJSON(*json::Parse(R"({"password":"p,w\"d","user":"u"})")));
  auto res = svc->Request(*b.Build(), ResultTarget::Json());
  SetLogger(saved);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.response->Result.json.Find("access_token")->as_string(), "server-secret");  // still readable
  EXPECT_EQ(Last().body, "{\"password\":\"p,w\\\"d\",\"user\":\"u\"}\n");  // and sent whole
  EXPECT_THAT(log, HasSubstr("[Debug] Request:\nPOST /login HTTP/1.1\r\n"));
  EXPECT_THAT(log, HasSubstr("Authorization: [redacted]\r\n"));
  EXPECT_THAT(log, HasSubstr(R"({"password":"[redacted]","user":"u"})"));
  EXPECT_THAT(log, HasSubstr("[Debug] Response:\nHTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(log, HasSubstr(R"("access_token":"[redacted]")"));
  // Both tokens contain the word "secret", so this one search covers the Authorization header and
  // the answer's body in whatever form they might have been logged.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// A hostile answer's header and body reach the log with their control characters written
// visibly; the body keeps its line feeds, and the caller still reads it as sent.
TEST_F(ServiceTest, DebugDumpsShowControlCharactersVisibly) {
  // Holds escape and bell characters, which a terminal would act on when the log is shown, and one
  // line feed, which is meant to survive.
  const std::string body = "\x1b]0;pwned\x07\nsecond line\x1b[2J";
  platform_->AddRoute("GET", "/evil",
                      {{.status = 200, .headers = {{"X-Evil", "a\x1b[2Jb"}, {"Content-Type", "text/plain"}}, .body = body}});
  std::string log;
  auto saved = GetLogger();
  SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  auto res = Service()->Request(Get(platform_->http_url(), "/evil"), ResultTarget::Text());
  SetLogger(saved);
  ASSERT_TRUE(res.ok()) << res.error->message();
  EXPECT_EQ(res.response->Result.data, body);
  // Searches for the raw characters; the two checks below then expect them spelled out, with a
  // real backslash followed by x1b or x07.
  EXPECT_EQ(log.find_first_of("\x1b\x07"), std::string::npos) << log;
  EXPECT_THAT(log, HasSubstr("X-Evil: a\\x1b[2Jb\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\n\r\n\\x1b]0;pwned\\x07\nsecond line\\x1b[2J"));
}

// A stream read from elsewhere (a file, a pipe), with or without a known length.
class Streamed : public Reader {
 public:
  Streamed(std::string data, bool sized) : r_(std::move(data)), sized_(sized) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_.Read(buf, n); }
  // Reports no size when sized is false, although the data is at hand. That lets one class stand
  // for both kinds of source, and the dumps and the length checks below depend on the difference.
  std::optional<int64_t> Size() const override { return sized_ ? r_.Size() : std::nullopt; }
  bool Rewind() override { return r_.Rewind(); }

 private:
  StringReader r_;
  bool sized_;
};

// A streamed upload and a streamed answer are left to the transfer: the dump names their size
// and media type instead of holding them whole.
TEST_F(ServiceTest, DebugDumpsLeaveStreamsToTheTransfer) {
  const std::string big(1 << 20, 'z');
  platform_->AddRoute("PUT", "/up", {fake::Answer::Text(200, "")});
  platform_->AddRoute("GET", "/down", {{.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = big}});
  std::string log;
  auto saved = GetLogger();
  SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  auto svc = Service();
  struct Case {
    const char* method;
    const char* path;
    // Applies to the uploads only, where it decides whether the reader tells its size. For the
    // download the length comes from the answer.
    bool known_length;
    const char* dump;
  } cases[] = {
      {"PUT", "/up", true, "\r\n\r\n[1048576 bytes of application/zip]\n"},
      {"PUT", "/up", false, "\r\n\r\n[unknown number of bytes of application/zip]\n"},
      {"GET", "/down", true, "\r\n\r\n[1048576 bytes of application/zip]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump);
    // The first and last rows expect the same text, so without this the download could pass on the
    // line the first upload had logged.
    log.clear();
    platform_->Clear();
    RequestBuilder b(c.method);
    ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), c.path));
    if (std::string_view(c.method) == "PUT") {
      b.AddHeader("Content-Type", "application/zip");
      b.SetBodyContentStream(std::make_shared<Streamed>(big, c.known_length));
    }
    auto req = *b.Build();
    auto res = svc->Request(req, std::string_view(c.method) == "GET" ? ResultTarget::Stream() : ResultTarget::None());
    ASSERT_TRUE(res.ok()) << res.error->message();
    EXPECT_THAT(log, HasSubstr(c.dump)) << log.substr(0, 2000);
    EXPECT_EQ(log.find("zzzz"), std::string::npos);
    if (std::string_view(c.method) == "GET") {
      // Reading the stream after the dump shows that logging took nothing from it: all 1048576
      // bytes are still to come.
      auto body = ReadAll(*res.response->Result.stream);
      ASSERT_TRUE(body);
      EXPECT_EQ(*body, big);  // all of it still the caller's
    } else {
      EXPECT_EQ(Last().body, big);
    }
  }
  SetLogger(saved);
}

// A caller's stream body and a downloaded answer are dumped as their length and media type,
// never read for the dump; text bodies built in memory are dumped as they are.
TEST_F(ServiceTest, DebugDumpsLeaveStreamsUnread) {
  platform_->AddRoute("PUT", "/up", {fake::Answer::Json(200, R"({"ok":true})")});
  platform_->AddRoute("GET", "/down", {fake::Answer{.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = "PK\x03\x04"}});
  std::string log;
  auto saved = GetLogger();
  SetLogger(NewLogger(LevelDebug, std::make_shared<LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  auto svc = Service();
  RequestBuilder up("PUT");
  ASSERT_TRUE(up.ResolveRequestURL(platform_->http_url(), "/up"));
  up.AddHeader("Content-Type", "application/octet-stream");
  // Ten bytes, so the dump must say 10, and the recorded body checked below shows that they were
  // still sent in full.
  up.SetBodyContentStream(MakeStringReader("0123456789"));
  auto sent = svc->Request(*up.Build(), ResultTarget::Json());
  RequestBuilder down("GET");
  ASSERT_TRUE(down.ResolveRequestURL(platform_->http_url(), "/down"));
  auto got = svc->Request(*down.Build(), ResultTarget::Stream());
  SetLogger(saved);
  ASSERT_TRUE(sent.ok());
  // The download was the last request, so the upload is looked up by method and path instead.
  EXPECT_EQ(Last().path, "/down");
  EXPECT_EQ(platform_->Requests("PUT", "/up").at(0).body, "0123456789");
  EXPECT_THAT(log, HasSubstr("\r\n\r\n[10 bytes of application/octet-stream]"));
  EXPECT_THAT(log, HasSubstr("\r\n\r\n{\"ok\":true}"));
  EXPECT_THAT(log, HasSubstr("\r\n\r\n[4 bytes of application/zip]"));
  ASSERT_TRUE(got.ok());
  auto bytes = ReadAll(*got.response->Result.stream);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "PK\x03\x04");
}

// A declared length frames the body: a known length that disagrees is refused before anything
// is sent, a stream is cut at the declared length and fails at once when it ends short.
TEST_F(ServiceTest, DeclaredLengthFramesTheBody) {
  // The time check in the loop is 2.5 seconds, just under the 3 second stall limit. A short stream
  // that was noticed only because the transfer stalled would therefore fail the test.
  SetTransportTimeouts({.connect = milliseconds(5000), .stall = milliseconds(3000)});  // a wait it must not need
  auto svc = Service();
  struct Case {
    const char* name;
    int64_t declared;
    size_t bytes;
    bool sized;
    const char* failure;   // "": success
    size_t received;       // body bytes the server got; 0: no request at all
  } cases[] = {
      {"known length too long", 10, 231, true, "Put \"URL/framed\": http: ContentLength=10 with Body length 231", 0},
      {"known length too short", 231, 10, true, "Put \"URL/framed\": http: ContentLength=231 with Body length 10", 0},
      {"stream longer: cut", 10, 231, false, "", 10},
      {"stream shorter: fails", 231, 10, false, "Put \"URL/framed\": http: ContentLength=231 with Body length 10", 0},
      {"agreeing", 10, 10, true, "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    platform_->AddRoute("PUT", "/framed", {fake::Answer::Text(200, "")});
    RequestBuilder b("PUT");
    ASSERT_TRUE(b.ResolveRequestURL(platform_->http_url(), "/framed"));
    b.SetBodyContentStream(std::make_shared<Streamed>(std::string(c.bytes, 'b'), c.sized));
    auto req = *b.Build();
    // Set on the finished request, overriding what the reader says about itself. A sized reader
    // that disagrees is refused; an unsized one with 231 bytes is cut, so the server gets just the
    // 10 declared.
    req.content_length = c.declared;
    const auto start = Clock::now();
    auto res = svc->Request(req);
    EXPECT_LT(Clock::now() - start, milliseconds(2500));
    if (*c.failure) {
      ASSERT_TRUE(res.error);
      std::string want = c.failure;
      // The table cannot hold the platform's address, which is known only at run time, so URL
      // stands in for it and is replaced here.
      want.replace(want.find("URL"), 3, platform_->http_url());
      EXPECT_EQ(res.error->message(), want);
    } else {
      EXPECT_TRUE(res.ok()) << res.error->message();
    }
    if (c.received == 0) {
      // With a known size the mismatch is found before sending, so the server must have seen
      // nothing. An unsized stream shows that it is short only while it is being sent, so no claim
      // is made about what the server recorded.
      if (c.sized) { EXPECT_TRUE(platform_->Requests().empty()); }
    } else {
      EXPECT_EQ(Last().body, std::string(c.received, 'b'));
    }
  }
  SetTransportTimeouts({});
}

TEST_F(ServiceTest, AuthenticationFailureKeepsTheTokenAnswer) {
  // An authenticator that always fails and carries a response of its own in the error, as one
  // would whose token request was turned down.
  class Failing : public Authenticator {
   public:
    Status Authenticate(HttpRequest&) override {
      auto r = std::make_shared<DetailedResponse>();
      r->StatusCode = 401;
      return Fail(NewAuthenticationError(r, Error("token request refused")));
    }
    std::string AuthenticationType() const override { return "iam"; }
    Status Validate() const override { return Ok(); }
  };
  auto res = Service("", std::make_shared<Failing>())->Request(Get(platform_->http_url(), "/x"));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->message(), "An error occurred while performing the 'authenticate' step: token request refused");
  // The response here is the one from inside the authentication error, not an answer to the
  // request. The request was never sent, as the empty record shows, yet the caller can still read
  // the 401.
  ASSERT_TRUE(res.response);
  EXPECT_EQ(res.response->StatusCode, 401);
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(ServiceTest, RefusedRequests) {
  auto svc = Service();
  RequestBuilder b("GET");
  ASSERT_TRUE(b.ResolveRequestURL("ftp://127.0.0.1:1", "/f"));
  auto res = svc->Request(*b.Build());
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error->message(), "Get \"ftp://127.0.0.1:1/f\": unsupported protocol scheme \"ftp\"");

  RequestBuilder h("GET");
  ASSERT_TRUE(h.ResolveRequestURL(platform_->http_url(), "/h"));
  // Written out as it stands, this value would end the header line and start a second header,
  // X-Forged. The whole request is refused instead of having the value cleaned up.
  h.AddHeader("X-Note", "a\r\nX-Forged: 1");
  auto forged = svc->Request(*h.Build());
  ASSERT_TRUE(forged.error);
  EXPECT_EQ(forged.error->message(), "net/http: invalid header field value for \"X-Note\"");
  // Covers both refusals above: neither the unsupported scheme nor the bad header value let
  // anything reach the server.
  EXPECT_TRUE(platform_->Requests().empty());

  platform_->AddRoute("POST", "/up", {fake::Answer::Json(200, "{}")});
  RequestBuilder m("POST");
  ASSERT_TRUE(m.ResolveRequestURL(platform_->http_url(), "/up"));
  // An object cannot be written as text/plain. Build still succeeds, and the error appears only
  // when the request is sent, so callers have to check the result of Request for it.
  m.AddFormData("bad", "", "text/plain", json::Value(json::Object{{"a", 1}}));
  auto sent = svc->Request(*m.Build());
  ASSERT_TRUE(sent.error);
  EXPECT_THAT(sent.error->message(), EndsWith("Error: unable to determine the type of 'content' provided"));
}

}  // namespace
}  // namespace tessel::core
