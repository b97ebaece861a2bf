// The signer router and the bearer signer: which signer a provider type reaches, what each
// writes on the request, the failures and the debug entries.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/signer/router.h"
#include "objstore/sorvane/signer/veloriniam/veloriniam.h"

namespace tessel::objstore::signer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every Retrieve gives the same value and error, and IsExpired is always true, so the provider
// never vouches for a value it handed out earlier. A row of the table therefore fully decides what
// a fetch yields.
class FixedProvider : public credentials::Provider {
 public:
  // With the default null error the fetch succeeds. Value and error are returned side by side, so
  // an error row can leave the value empty.
  explicit FixedProvider(credentials::Value v, sorvaneerr::ErrorRef err = nullptr)
      : value_(std::move(v)), err_(std::move(err)) {}
  credentials::Retrieved Retrieve() override { return {value_, err_}; }
  bool IsExpired() override { return true; }

 private:
  credentials::Value value_;
  sorvaneerr::ErrorRef err_;
};

// Each Log call becomes one entry with its values joined by "|", so an expectation can match
// neighbouring values as one piece of text, such as "SignerRouter|AnonymousCredentials".
class Capture : public sorvane::Logger {
 public:
  void Log(std::span<const std::string> values) override {
    std::string line;
    // The bar depends on whether the line is still empty, not on the index. An empty last value
    // therefore leaves a trailing bar: an empty provider type is logged as
    // "<DEBUG>|SignerRouter|Provider Type|".
    for (const auto& v : values) line += (line.empty() ? "" : "|") + v;
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// The argument becomes the provider type, which is what the router chooses by. The key ID is
// constant, so "Credential=AKID/" in a header shows that this pair signed the request.
credentials::Value KeyPair(std::string type) {
  credentials::Value v;
  v.AccessKeyID = "AKID";
  v.SecretAccessKey = "SECRET";
  v.ProviderType = std::move(type);
  return v;
}

// Here the first argument is the token type, unlike in KeyPair; the provider type is fixed to
// "oauth". An empty argument leaves its field empty, which is how the rows for a missing type,
// token or instance are made.
credentials::Value Bearer(std::string type, std::string token, std::string instance) {
  credentials::Value v;
  v.ProviderType = "oauth";
  v.Token.TokenType = std::move(type);
  v.Token.AccessToken = std::move(token);
  v.ServiceInstanceID = std::move(instance);
  return v;
}

// The rows use designated initializers, which must follow the declaration order, so moving a field
// here means reordering the rows too. The defaults describe a debug-logged https request without
// extra headers.
struct Case {
  const char* name;
  credentials::Value value;
  sorvaneerr::ErrorRef fetch_error;
  std::string endpoint = "https://objstore.test";
  std::vector<std::pair<std::string, std::string>> headers;
  bool debug = true;
  // Checked on the signed request.
  std::string authorization_prefix;  // "" when no Authorization may be set
  // Equal to the fallback used when the header is read back, so a row that says nothing about the
  // instance asserts that the header is missing, not merely empty.
  std::string instance = "<absent>";
  // Empty means that signing must succeed; this field alone picks the branch of checks in the
  // loop.
  std::string error_code;
  std::string error_message;
  // Each entry must occur inside some logged line. Order and additional lines are not checked.
  std::vector<std::string> log_has;
};

// Builds the request without signing or sending it. The caller keeps its own reference to the log
// and reads it after running a signer.
std::unique_ptr<request::Request> Make(const Case& c, std::shared_ptr<Capture> log) {
  sorvane::Config cfg;
  // The logger is installed even when debug is off; only the level differs. An empty capture then
  // shows that the level was respected, not that there was nowhere to write.
  cfg.WithRegion("us-east-1")
      .WithCredentials(std::make_shared<credentials::Credentials>(std::make_shared<FixedProvider>(c.value, c.fetch_error)))
      .WithLogger(log)
      .WithLogLevel(c.debug ? sorvane::LogLevelDebug : sorvane::LogLevelOff);
  client::ClientInfo info;
  info.ServiceName = "s3";
  info.Endpoint = c.endpoint;
  auto op = std::make_shared<request::Operation>();
  op->HTTPMethod = "GET";
  op->HTTPPath = "/b/k";
  auto r = request::New(cfg, info, {}, nullptr, op, {}, {});
  // Set before any signer runs, so the signer meets these headers as if the operation had written
  // them.
  for (const auto& [k, v] : c.headers) r->HTTPRequest.header.Set(k, v);
  return r;
}

TEST(SignerRouter, ProviderTypes) {
  // Created before the table runs and used after it, so the default router is exercised while a
  // customised one already exists.
  auto unsigned_payload = CustomRequestSignerRouter({[](v4::Signer& s) { s.UnsignedPayload = true; }});
  const Case cases[] = {
      {.name = "key pair with empty type",
       .value = KeyPair(""),
       .authorization_prefix = "AWS4-HMAC-SHA256 Credential=AKID/",
       .log_has = {"<DEBUG>|SignerRouter|Provider Type|", "<DEBUG>|SignerRouter|Delegating to|v4.SignRequestHandler"}},
      {.name = "key pair of type v4", .value = KeyPair("v4"), .authorization_prefix = "AWS4-HMAC-SHA256 "},
      {.name = "token with instance",
       .value = Bearer("Bearer", "tok123", "inst-1"),
       .authorization_prefix = "Bearer tok123",
       .instance = "inst-1",
       .log_has = {"<DEBUG>|SignerRouter|Delegating to|veloriniam.SignRequestHandler",
                   "<DEBUG>|Setting the 'velorin-service-instance-id' from the Credentials",
                   "<DEBUG>|veloriniam.SignRequestHandler|Set Header Authorization|Bearer <masked>"}},
      {.name = "operation's instance header kept",
       .value = Bearer("Bearer", "tok", "from-creds"),
       .headers = {{"velorin-service-instance-id", "from-input"}},
       .authorization_prefix = "Bearer tok",
       .instance = "from-input"},
      {.name = "token without instance", .value = Bearer("Bearer", "tok", ""), .authorization_prefix = "Bearer tok"},
      {.name = "token to a loopback host over http",
       .value = Bearer("Bearer", "tok", ""),
       .endpoint = "http://127.0.0.1:9",
       .authorization_prefix = "Bearer tok"},
      {.name = "token never over plain http elsewhere",
       .value = Bearer("Bearer", "tok", ""),
       .endpoint = "http://objstore.test",
       .error_code = "veloriniam.SignRequestHandler",
       .error_message = "the token is not sent over plain http"},
      {.name = "empty token type",
       .value = Bearer("", "tok", "i"),
       .error_code = "veloriniam.SignRequestHandler",
       .error_message = "Token Type Not Set"},
      {.name = "empty access token",
       .value = Bearer("Bearer", "", "i"),
       .error_code = "veloriniam.SignRequestHandler",
       .error_message = "Access Token Not Set"},
      {.name = "unregistered type",
       .value = KeyPair("sso"),
       .error_code = "SignerRouterMissingHandler",
       .error_message = "No Handler Found for Type sso",
       .log_has = {"<DEBUG>|SignerRouter|No Handler Found|SignerRouterMissingHandler: No Handler Found for Type sso"}},
      {.name = "fetch error passed as it is",
       .fetch_error = sorvaneerr::New("TokenManagerRetrieveError", "error retrieving the token", nullptr),
       .error_code = "TokenManagerRetrieveError",
       .error_message = "error retrieving the token",
       .log_has = {"<DEBUG>|SignerRouter|CREDENTIAL GET ERROR|TokenManagerRetrieveError: error retrieving the token"}},
      {.name = "no log without the debug bit", .value = KeyPair("sso"), .debug = false,
       .error_code = "SignerRouterMissingHandler", .error_message = "No Handler Found for Type sso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<Capture>();
    auto r = Make(c, log);
    // Seeded so that the failure branch can tell values that were cleared from values that were
    // never there.
    r->SignedHeaderVals["stale"] = {"x"};
    SignRequestHandler().Fn(*r);
    auto auth = r->HTTPRequest.header.Get("Authorization");
    if (c.error_code.empty()) {
      // The streamed text is evaluated only when the assertion fails, so a null Error is not
      // dereferenced on success.
      ASSERT_EQ(r->Error, nullptr) << r->Error->ErrorText();
      ASSERT_TRUE(auth.has_value());
      EXPECT_TRUE(auth->starts_with(c.authorization_prefix)) << *auth;
    } else {
      ASSERT_NE(r->Error, nullptr);
      EXPECT_EQ(sorvaneerr::AsError(r->Error)->Code(), c.error_code);
      EXPECT_EQ(sorvaneerr::AsError(r->Error)->Message(), c.error_message);
      EXPECT_TRUE(r->SignedHeaderVals.empty());
      // A refused request must not carry a leftover Authorization header.
      EXPECT_FALSE(auth.has_value());
    }
    // Checked for both outcomes. The rows with an empty token type or access token do have the
    // instance "i" but expect "<absent>", so a rejected token must not leave the instance header
    // behind.
    EXPECT_EQ(r->HTTPRequest.header.Get("velorin-service-instance-id").value_or("<absent>"), c.instance);
    // These two headers belong to the version 4 signer; finding one would mean that a token
    // request had also passed through it. Failed token rows are covered as well.
    if (c.value.ProviderType == "oauth") {
      EXPECT_FALSE(r->HTTPRequest.header.Has("X-Amz-Date"));
      EXPECT_FALSE(r->HTTPRequest.header.Has("X-Amz-Content-Sha256"));
    }
    for (const auto& want : c.log_has) EXPECT_THAT(log->lines, testing::Contains(HasSubstr(want)));
    // The token "tok123" is distinctive enough to search for; the row that uses it also expects
    // the "Bearer <masked>" entry, so the header is logged but its value is not.
    for (const auto& l : log->lines) EXPECT_THAT(l, testing::Not(HasSubstr("tok123")));
    if (!c.debug) { EXPECT_TRUE(log->lines.empty()); }
  }
  // A custom router signs key pairs with its options, under the same step name.
  for (const char* type : {"", "v4"}) {
    // Fields left out keep their defaults, so this is an https request without a body, and any
    // difference from the default signer comes from the router's option.
    Case c{.name = "custom", .value = KeyPair(type)};
    auto log = std::make_shared<Capture>();
    auto r = Make(c, log);
    unsigned_payload.Fn(*r);
    EXPECT_EQ(unsigned_payload.Name, "signer.requestsignerrouter");
    EXPECT_EQ(r->HTTPRequest.header.Get("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
    // Matches a whole line, unlike the substring checks of the table.
    EXPECT_THAT(log->lines, testing::Contains("<DEBUG>|SignerRouter|Delegating to|v4.SignRequestHandler"));
  }
  // The default router is not changed by a custom one.
  {
    Case c{.name = "default", .value = KeyPair("")};
    auto r = Make(c, std::make_shared<Capture>());
    SignRequestHandler().Fn(*r);
    // The digest of an empty payload, not "UNSIGNED-PAYLOAD", shows that the option given to the
    // custom router did not reach the default one.
    EXPECT_EQ(r->HTTPRequest.header.Get("X-Amz-Content-Sha256"), v4::kEmptyStringSHA256);
  }
}

TEST(SignerRouter, AnonymousAndContext) {
  auto log = std::make_shared<Capture>();
  Case c{.name = "anonymous"};
  auto r = Make(c, log);
  // Replaces the provider installed by Make. Its empty provider type would otherwise be routed to
  // version 4 signing, as the first row of the table shows.
  r->Config.WithCredentials(credentials::AnonymousCredentials());
  SignRequestHandler().Fn(*r);
  EXPECT_EQ(r->Error, nullptr);
  EXPECT_FALSE(r->HTTPRequest.header.Has("Authorization"));
  // Exactly one line: the router stops at the anonymous check and logs neither a provider type nor
  // a delegation.
  EXPECT_THAT(log->lines, ElementsAre("<DEBUG>|SignerRouter|AnonymousCredentials"));

  // Both steps fetch with the request's context: a cancelled one ends the fetch.
  for (const auto& step : {SignRequestHandler(), veloriniam::SignRequestHandler()}) {
    SCOPED_TRACE(step.Name);
    // The token is complete and the endpoint is https, so the cancelled context is the only reason
    // left for a failure.
    Case t{.name = "cancelled", .value = Bearer("Bearer", "tok", "")};
    auto rq = Make(t, std::make_shared<Capture>());
    auto ctx = core::Context::WithCancel();
    ctx->Cancel();
    rq->SetContext(*ctx);
    // The second step is called directly, without the router, so it has to pass the request's
    // context to the fetch by itself.
    step.Fn(*rq);
    ASSERT_NE(rq->Error, nullptr);
    EXPECT_EQ(sorvaneerr::AsError(rq->Error)->Code(), "RequestCanceled");
  }
  // The tests above reach a signer through "", "v4" and "oauth"; a size of three means that no
  // other type is registered by default.
  EXPECT_EQ(DefaultSignerHandlerForProviderType().size(), 3u);
  EXPECT_EQ(DefaultSignerHandlerForProviderType().at("oauth").Name, "veloriniam.SignRequestHandler");
}

}  // namespace
}  // namespace tessel::objstore::signer
