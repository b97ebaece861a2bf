// Requests through the request core and the signer router against the S3 peer, which re-derives
// every signature from the wire: signed PUT, GET and DELETE accepted; a changed signature byte,
// a skewed clock and a wrong body digest refused; bearer requests with one token exchange.
#include <atomic>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "objstore/peer/peer.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/defaults/defaults.h"
#include "objstore/sorvane/signer/router.h"

namespace tessel::objstore {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Sends real requests through a client to the peer and judges each by status, body text and error.
// The S3Peer fixture registers the key pair, Client assembles a client around the signer router,
// and Do turns one method, path and body into an Outcome. The tests differ in the credentials or
// handlers they give Client. Buckets live in the peer that the whole binary shares, so each test
// uses its own bucket name. Binding this reference at namespace scope registers the environment
// during static initialization; GoogleTest runs SetUp only for environments registered before
// RUN_ALL_TESTS.
const peer::Environment& kPeer = peer::Peer();

// The same pair is registered with the peer in SetUp and handed to the clients, so both sides
// derive signatures from equal input.
constexpr const char* kKeyID = "TESSELPEERKEY01";
constexpr const char* kSecret = "peer/secret/0123456789abcdefghijklmnopq";

// Status stays 0 when no response arrived at all. Status and error are independent: a 404 answer
// fills in the status and body even though the request counts as failed.
struct Outcome {
  int status = 0;
  std::string body;
  sorvaneerr::ErrorRef error;
};

// A stream that can neither seek nor tell its length.
class PlainReader : public core::Reader {
 public:
  explicit PlainReader(std::string d) : r_(std::move(d)) {}
  // Only Read is forwarded, so whatever else the inner StringReader can do stays hidden from code
  // that holds a core::Reader.
  Result<size_t> Read(char* b, size_t n) override { return r_.Read(b, n); }

 private:
  core::StringReader r_;
};

class S3Peer : public ::testing::Test {
 protected:
  // The macro has to come first because AddKey needs a running peer. A skip or a fatal failure
  // here returns from SetUp, and GoogleTest then leaves out the test body. SetUp runs before each
  // test, so the peer must also accept a pair it already knows.
  void SetUp() override {
    TESSEL_REQUIRE_PEER();
    ASSERT_TRUE(kPeer.AddKey(kKeyID, kSecret));
  }

  // Builds a client from the default config and handlers. The endpoint is read from kPeer at call
  // time, because it is empty until the environment has started; a client made during static
  // initialization would have no address.
  static std::shared_ptr<client::Client> Client(sorvane::CredentialsRef creds,
                                                std::vector<request::NamedHandler> after_sign = {},
                                                std::vector<signer::v4::Option> v4_opts = {}) {
    sorvane::Config cfg = defaults::Config();
    // With zero retries a refused request is sent once, so the outcome belongs to exactly that
    // request.
    cfg.WithRegion("us-east-1").WithCredentials(std::move(creds)).WithMaxRetries(0);
    client::ClientInfo info;
    info.ServiceName = "s3";
    info.SigningName = "s3";
    info.SigningRegion = "us-east-1";
    info.Endpoint = kPeer.endpoint();
    auto handlers = defaults::Handlers();
    // The paths given to Do are already escaped, and S3 signs them as they are. Escaping once more
    // would turn "a%20b" into "a%2520b" in the canonical request, and the signature would not
    // match.
    v4_opts.insert(v4_opts.begin(), [](signer::v4::Signer& s) { s.DisableURIPathEscaping = true; });
    handlers.Sign.PushBackNamed(signer::CustomRequestSignerRouter(v4_opts));
    // These go behind the router in the Sign list, so they see the finished Authorization header
    // and can alter it without being signed over.
    for (auto& h : after_sign) handlers.Sign.PushBackNamed(std::move(h));
    return client::New(cfg, info, handlers);
  }

  // The path is used as the operation's path, query included, and no input or output shapes are
  // bound, so callers must escape it themselves.
  static Outcome Do(const client::Client& c, const std::string& method, const std::string& path,
                    std::shared_ptr<core::Reader> body = nullptr, bool seekable = true) {
    auto op = std::make_shared<request::Operation>();
    op->Name = method + " " + path;
    op->HTTPMethod = method;
    op->HTTPPath = path;
    auto r = c.NewRequest(op, {}, {});
    // A seekable body is drained and wrapped again in a BytesReader, while the other branch hands
    // over the caller's reader unread. A failed read here becomes an empty body.
    if (body && seekable) {
      auto text = core::ReadAll(*body);
      r->SetReaderBody(std::make_shared<sorvane::BytesReader>(text.value_or("")));
    } else if (body) {
      r->SetStreamingBody(body);
    }
    Outcome o;
    o.error = r->Send();
    // The response is examined whether or not Send returned an error, since the refusal tests need
    // the error document from the body.
    if (r->HTTPResponse) {
      o.status = r->HTTPResponse->status;
      if (r->HTTPResponse->body) o.body = core::ReadAll(*r->HTTPResponse->body).value_or("");
    }
    return o;
  }
};


std::string ErrorText(const sorvaneerr::ErrorRef& e) { return e ? e->ErrorText() : "<none>"; }

// The steps depend on their order: the bucket comes first, reads follow writes, and the last GET
// expects the object to be gone. The path "a%20b/c%2Bd.txt" stands for the key "a b/c+d.txt",
// which is how the listing prints it.
TEST_F(S3Peer, SignedRequestsThroughTheRequestCore) {
  auto c = Client(credentials::NewStaticCredentials(kKeyID, kSecret, ""));
  struct Step {
    const char* name;
    std::string method, path, body;
    bool seekable;
    int status;
    std::string answer_has;
  };
  const std::string content = "Welcome to the object store.";
  const Step steps[] = {
      {"create bucket", "PUT", "/peerbucket", "", true, 200, ""},
      {"put object", "PUT", "/peerbucket/a%20b/c%2Bd.txt", content, true, 200, ""},
      {"put from a stream that cannot seek", "PUT", "/peerbucket/stream.txt", "streamed bytes", false, 200, ""},
      {"get object", "GET", "/peerbucket/a%20b/c%2Bd.txt", "", true, 200, content},
      {"get streamed object", "GET", "/peerbucket/stream.txt", "", true, 200, "streamed bytes"},
      {"list with a query", "GET", "/peerbucket?list-type=2&prefix=a%20b%2F&max-keys=5", "", true, 200,
       "<Key>a b/c+d.txt</Key>"},
      {"delete object", "DELETE", "/peerbucket/a%20b/c%2Bd.txt", "", true, 204, ""},
      {"deleted object is gone", "GET", "/peerbucket/a%20b/c%2Bd.txt", "", true, 404, "NoSuchKey"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // An empty text means no body at all, not a body of length zero.
    auto body = s.body.empty() ? nullptr : (s.seekable ? core::MakeStringReader(s.body)
                                                       : std::make_shared<PlainReader>(s.body));
    Outcome o = Do(*c, s.method, s.path, body, s.seekable);
    EXPECT_EQ(o.status, s.status) << o.body << "\n" << ErrorText(o.error);
    if (s.status < 300) {
      EXPECT_EQ(o.error, nullptr) << ErrorText(o.error);
    }
    // An empty answer_has matches any body, so steps without an expected text check only the
    // status and error.
    EXPECT_THAT(o.body, HasSubstr(s.answer_has));
  }
  EXPECT_THAT(kPeer.Get("stats"), HasSubstr("\"signed\":"));
}

TEST_F(S3Peer, RefusedSignatures) {
  auto creds = credentials::NewStaticCredentials(kKeyID, kSecret, "");
  // The bucket must exist first, so that a missing bucket cannot be the cause of a later refusal.
  ASSERT_EQ(Do(*Client(creds), "PUT", "/refusals").status, 200);
  request::NamedHandler flip{"test.FlipSignatureByte", [](request::Request& r) {
                               auto auth = r.HTTPRequest.header.Get("Authorization").value_or("");
                               if (auth.empty()) return;
                               char& last = auth.back();
                               // Replaces the last character of the header, a hex digit of the
                               // signature: '0' becomes '1' and anything else becomes '0', so the
                               // value differs in every case. The string is a copy and has to be
                               // set back.
                               last = last == '0' ? '1' : '0';
                               r.HTTPRequest.header.Set("Authorization", auth);
                             }};
  request::NamedHandler wrong_digest{"test.WrongDigest", [](request::Request& r) {
                                       // Has the length and alphabet of a hex SHA-256, so it is
                                       // refused for its value and not for its form.
                                       r.HTTPRequest.header.Set("X-Amz-Content-Sha256", std::string(64, 'a'));
                                     }};
  struct Case {
    const char* name;
    std::shared_ptr<client::Client> client;
    std::string method, path, body;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"one changed signature byte", Client(creds, {flip}), "GET", "/refusals", "", 403, "SignatureDoesNotMatch"},
      {"clock 20 minutes behind", Client(creds, {}, {[](signer::v4::Signer& s) {
                                           // Only this signer's clock is moved. Twenty minutes
                                           // exceeds the fifteen that S3 tolerates between the
                                           // request time and its own.
                                           s.currentTimeFn = [] { return signer::v4::Clock::now() - 20min; };
                                         }}),
       "GET", "/refusals", "", 403, "RequestTimeTooSkewed"},
      {"unknown key", Client(credentials::NewStaticCredentials("NOTREGISTERED", kSecret, "")), "GET", "/refusals", "",
       403, "InvalidAccessKeyId"},
      {"body digest that does not match", Client(creds), "PUT", "/refusals/k", "some body", 0, ""},
      {"no credentials", Client(credentials::AnonymousCredentials()), "GET", "/refusals", "", 403, "AccessDenied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status 0 marks the digest case, which needs its handler in front of the router, whereas
    // Client can only append handlers behind it.
    if (c.status == 0) {
      // The digest header is set before signing, so it is signed and checked against the body.
      auto digest_client = Client(creds);
      digest_client->Handlers.Sign.PushFrontNamed(wrong_digest);
      Outcome o = Do(*digest_client, c.method, c.path, core::MakeStringReader(c.body));
      EXPECT_EQ(o.status, 400);
      EXPECT_THAT(o.body, HasSubstr("<Code>XAmzContentSHA256Mismatch</Code>"));
      continue;
    }
    Outcome o = Do(*c.client, c.method, c.path);
    EXPECT_EQ(o.status, c.status);
    EXPECT_THAT(o.body, HasSubstr("<Code>" + c.code + "</Code>"));
    EXPECT_NE(o.error, nullptr);
  }
  // The refusal of the changed byte logged the canonical request it computed.
  EXPECT_THAT(kPeer.Get("rejected"), HasSubstr("GET\\n/refusals\\n"));
}

// Exchanges nothing itself: asks the local platform's token route once, then the cache holds it.
class PlatformToken : public credentials::Provider {
 public:
  PlatformToken(std::string url, std::string instance) : url_(std::move(url)), instance_(std::move(instance)) {}
  // Posts the form to the token URL and cuts the token out of the JSON text by searching, without
  // a parser. A transport failure or an answer without the field comes back as an error beside an
  // empty value.
  credentials::Retrieved Retrieve() override {
    core::HttpClient client(std::make_shared<core::CurlTransport>());
    core::HttpRequest req;
    req.method = "POST";
    req.url = *core::URL::Parse(url_);
    req.body = core::MakeStringReader("grant_type=apikey&apikey=test");
    // Must equal the body's length: 17 for "grant_type=apikey", 1 for "&" and 11 for
    // "apikey=test".
    req.content_length = 29;
    auto resp = client.Do(req);
    if (!resp) return {{}, sorvaneerr::FromError(resp.error())};
    std::string text = core::ReadAll(*resp->body).value_or("");
    auto at = text.find("\"access_token\": \"");
    if (at == std::string::npos) at = text.find("\"access_token\":\"");
    if (at == std::string::npos) return {{}, sorvaneerr::New("TokenManagerRetrieveError", "error retrieving the token", nullptr)};
    // Moves from the field name to the first character of its value. In "access_token": "abc" the
    // colon is at 14, the opening quote at 16, and the value starts at 17; the form without a
    // space gives 16.
    at = text.find('"', text.find(':', at) + 1) + 1;
    credentials::Value v;
    v.ProviderName = "PlatformToken";
    v.ProviderType = "oauth";
    v.Token.AccessToken = text.substr(at, text.find('"', at) - at);
    v.Token.TokenType = "Bearer";
    v.ServiceInstanceID = instance_;
    return {v, nullptr};
  }
  // The value never counts as expired, which the single exchange in the test below relies on.
  bool IsExpired() override { return false; }

 private:
  std::string url_, instance_;
};

TEST_F(S3Peer, BearerRequestsShareOneTokenExchange) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  ASSERT_TRUE(platform.LoadRoutes(std::string(src ? src : ".") + "/tests/fakeplatform/objstore_token_routes.yaml"));
  ASSERT_TRUE(kPeer.AddToken("peer-token-1", "instance-7"));

  // Bucket and object are created with the signing key, so the bearer client has nothing to do but
  // read.
  auto keys = Client(credentials::NewStaticCredentials(kKeyID, kSecret, ""));
  ASSERT_EQ(Do(*keys, "PUT", "/bearerbucket").status, 200);
  ASSERT_EQ(Do(*keys, "PUT", "/bearerbucket/k", core::MakeStringReader("v")).status, 200);

  auto token = std::make_shared<credentials::Credentials>(
      std::make_shared<PlatformToken>(platform.http_url() + "/identity/token", "instance-7"));
  auto bearer = Client(token);
  for (int i = 0; i < 20; ++i) {
    Outcome o = Do(*bearer, "GET", "/bearerbucket/k");
    ASSERT_EQ(o.status, 200) << i << ": " << o.body;
    EXPECT_EQ(o.body, "v");
  }
  // Has to be counted before the next client is used, because that one has its own Credentials
  // object and provider and asks the route again.
  EXPECT_EQ(platform.Requests("POST", "/identity/token").size(), 1u);

  // A token of another instance is refused.
  auto other = Client(std::make_shared<credentials::Credentials>(
      std::make_shared<PlatformToken>(platform.http_url() + "/identity/token", "instance-8")));
  Outcome o = Do(*other, "GET", "/bearerbucket/k");
  EXPECT_EQ(o.status, 403);
  EXPECT_THAT(o.body, HasSubstr("<Code>AccessDenied</Code>"));
}

}  // namespace
}  // namespace tessel::objstore
