// Token claims, resource names and the machine-learning URL of an instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/auth/auth_settings.h"
#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "sdk/common/crn.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/common/retryable_authenticator.h"
#include "sdk/common/settings.h"
#include "sdk/common/token_data.h"

namespace tessel::sdk::common {
namespace {

using ::testing::StartsWith;

// Checks how claims are read from tokens of two kinds, how bad tokens and expired ones are
// reported, and how a resource name is turned into a service URL. Most tests run a table of inputs
// through one function and compare either the value or the error text. Tokens are minted on the
// spot from JSON claims, so each case shows exactly what its token holds. `ValidityTest` and
// `KestrelURL` replace global settings, the clock and the URL templates, and put the defaults back
// at their end.
TEST(TokenData, ClaimsByKind) {
  struct Case {
    std::string name;
    std::string token;
    bool public_cloud;
    std::string user_id, account, username;
    // An empty `expires` means that the token has no such claim, which is different from a claim
    // of 0.
    std::optional<int64_t> expires;
  };
  // This one token is read as both kinds. The flag, not the token, picks the claim names: `uid`
  // and `username` for the platform, `id`, `sub` and `account.bss` for the public cloud. Read as
  // the wrong kind, it is accepted and its fields stay empty.
  const std::string platform_claims = fake::MintJwt(R"({"uid":"1000331","username":"admin"})");
  // The `aud` claim appears once as a list and once as a plain string, and `acr` as a number. None
  // of these may make decoding fail, though no getter here returns them.
  const std::vector<Case> cases = {
      {"platform token", platform_claims, false, "1000331", "", "admin", std::nullopt},
      {"platform token read as public", platform_claims, true, "", "", "", std::nullopt},
      {"public token",
       fake::MintJwt(R"({"id":"iam-77","sub":"ann@example.com","account":{"bss":"acc-1","valid":true},"exp":1700000000,)"
                     R"("aud":["a","b"],"amr":["pwd"],"acr":1})",
                     fake::kJwtHeaderRs256),
       true, "iam-77", "acc-1", "ann@example.com", 1700000000},
      {"platform token with expiry", fake::MintJwt(R"({"uid":"u","exp":1700000001,"aud":"x"})"), false, "u", "", "", 1700000001},
      {"public token without standard claims", fake::MintJwt(R"({"id":"i"})"), true, "i", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = NewTokenData(c.token, c.public_cloud);
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ((*data)->GetToken(), c.token);
    EXPECT_EQ((*data)->kind, c.public_cloud ? TokenKind::IAM : TokenKind::Oriel);
    EXPECT_EQ((*data)->GetUserID(), c.user_id);
    EXPECT_EQ((*data)->GetAccountID(), c.account);
    EXPECT_EQ((*data)->GetUsername(), c.username);
    auto exp = (*data)->GetExpiresAt();
    // The count is compared directly with the claim, so the time point must be in whole seconds.
    EXPECT_EQ(exp ? std::optional<int64_t>(exp->time_since_epoch().count()) : std::nullopt, c.expires);
  }
}

TEST(TokenData, UndecodableTokens) {
  struct Case {
    std::string name;
    std::string token;
    std::string want;
  };
  // The last two cases have a readable header, so the failure comes from the claims: `[1` is
  // unfinished JSON, and a number is not accepted as `uid`. The trailing dots leave the signature
  // empty but still make three segments.
  const std::vector<Case> cases = {
      {"two parts", "a.b", "token contains an invalid number of segments"},
      {"header not base64", "!!." + fake::Base64UrlEncode("{}") + ".", "error decoding token header: "},
      {"unknown signing method", fake::MintJwt(R"({"uid":"u"})", R"({"alg":"XX999"})"), "signing method \"XX999\" is not known"},
      {"claims not JSON", fake::Base64UrlEncode(R"({"alg":"none"})") + "." + fake::Base64UrlEncode("[1") + ".",
       "error unmarshalling token: "},
      {"claim of the wrong type", fake::MintJwt(R"({"uid":5})"), "error unmarshalling token: "},
  };
  for (const auto& c : cases) {
    auto data = NewOrielTokenData(c.token);
    ASSERT_FALSE(data) << c.name;
    // After a closing colon and space, the message goes on with the decoder's own text, so only
    // its beginning is compared.
    EXPECT_THAT(data.error().message(), StartsWith(c.want)) << c.name;
  }
}

TEST(TokenData, ValidityTest) {
  const int64_t now = 1'700'000'000;
  core::AuthSettings s;
  s.clock = [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  core::SetAuthSettings(s);
  struct Case {
    std::string claims;
    std::string want;  // empty: valid
    TokenValidationError::Kind kind = TokenValidationError::Kind::kClaimsInvalid;
  };
  // The first expiry is 1700000000 - 1699996277 = 3723 seconds ago, that is 1h2m3s. A token
  // expiring at this very second is already expired, and one second later it is valid. The huge
  // age stops at 9223372036854775 seconds, the largest 64-bit count of milliseconds. An `exp` of 0
  // beside another standard claim means no expiry, but a token with no standard claims at all is
  // refused.
  const std::vector<Case> cases = {
      {R"({"id":"x"})", "token is missing standard claims. Cannot verify ExpiryAt without 'ExpiresAt' field"},
      {R"({"exp":1699996277})", "token is expired by 1h2m3s", TokenValidationError::Kind::kExpired},
      {R"({"exp":1700000000})", "token is expired by 0s", TokenValidationError::Kind::kExpired},
      // however long ago, within what a duration holds
      {R"({"exp":-9223372036854775807})", "token is expired by 2562047788015h12m55s", TokenValidationError::Kind::kExpired},
      {R"({"exp":1700000001})", ""},
      {R"({"exp":0,"iat":5})", ""},
  };
  for (const auto& c : cases) {
    auto data = NewIamTokenData(fake::MintJwt(c.claims));
    ASSERT_TRUE(data);
    auto st = (*data)->iamClaims->Valid();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.claims;
      continue;
    }
    ASSERT_FALSE(st) << c.claims;
    EXPECT_EQ(st.error().message(), c.want);
    ASSERT_NE(st.error().As<TokenValidationError>(), nullptr);
    EXPECT_EQ(st.error().As<TokenValidationError>()->kind, c.kind);
  }
  // The clock refers to the local `now`, so it has to be removed before this function returns.
  core::ResetAuthSettings();
}

TEST(TokenData, FromTheServicesAuthenticator) {
  auto refreshable = *NewRefreshableTokenAuthenticator(fake::MintJwt(R"({"uid":"u1"})"), "", false);
  struct Case {
    std::string name;
    std::shared_ptr<core::Authenticator> auth;
    std::string want;
  };
  // The token is looked for in the service's own authenticator. The retrying wrapper holds the
  // very same `refreshable`, yet it is not looked through and gives the same message as basic
  // credentials.
  const std::vector<Case> cases = {
      {"token file authenticator", refreshable, "u1"},
      {"wrapped", NewRetryableAuthenticator(refreshable, 5, std::chrono::milliseconds(1)),
       "bearer token not provided in request context"},
      {"basic", *core::NewBasicAuthenticator("u", "p"), "bearer token not provided in request context"},
  };
  for (const auto& c : cases) {
    core::BaseService service;
    service.Options = std::make_shared<core::ServiceOptions>(core::ServiceOptions{"https://x", c.auth, false});
    auto data = GetTokenData(nullptr, service);
    EXPECT_EQ(data ? (*data)->GetUserID() : data.error().message(), c.want) << c.name;
  }
}

TEST(Crn, Sections) {
  Crn crn;
  // The text is split at colons, and empty sections count: the two trailing colons add sections
  // nine and ten.
  ASSERT_TRUE(crn.SetFromString("crn:v1:cindral:public:kv-31:eu-de:a/123:inst-1::"));
  EXPECT_EQ(crn.CName, "cindral");
  EXPECT_EQ(crn.CType, "public");
  EXPECT_EQ(crn.ServiceName, "kv-31");
  EXPECT_EQ(crn.Location, "eu-de");
  EXPECT_EQ(crn.ServiceInstance, "inst-1");

  // One trailing colon fewer gives nine sections.
  auto st = crn.SetFromString("crn:v1:staging:public:other:us-east:a/1:inst-2:");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "CRN 'crn:v1:staging:public:other:us-east:a/1:inst-2:' is not valid, expected 10 but got 9 sections");
  // A failed parse leaves the fields of the last good one in place.
  EXPECT_EQ(crn.ServiceInstance, "inst-1");  // unchanged
}

TEST(Crn, KestrelURL) {
  KestrelSettings s;
  s.test_platform_api_host = "api.test.example";
  // Used whole when the platform's host is the test host, whatever location the resource names;
  // the path `/x` in that case does not matter.
  s.test_platform_url = "https://ml.test.example";
  s.production_template = "https://{location}.ml.example";
  s.test_template = "https://{location}.ml.test.example";
  // Takes the place of the location for the staging service `kv-31-devops`.
  s.devops_label = "ops";
  SetKestrelSettings(s);
  struct Case {
    std::string platform;
    std::string crn;
    std::string want;
  };
  const std::string prod = "https://api.example";
  const std::vector<Case> cases = {
      {prod, "crn:v1:cindral:public:kv-31:eu-de:a/123:inst-1::", "https://eu-de.ml.example"},
      {prod, "crn:v1:cindral:public:kv-31-eu:eu-gb:a/123:inst-1::", "https://eu-gb.ml.example"},
      {prod, "crn:v1:cindral:public:kv-31:EU-DE:a/123:inst-1::", "https://EU-DE.ml.example"},
      {"https://api.test.example/x", "crn:v1:cindral:public:kv-31:eu-de:a/1:i::", "https://ml.test.example"},
      {prod, "crn:v1:staging:public:kv-31:eu-de:a/1:i::", "https://us-south.ml.test.example"},
      {prod, "crn:v1:staging:public:kv-31-devops:eu-de:a/1:i::", "https://ops.ml.test.example"},
      {prod, "crn:v1:staging:public:kv-31-eu:eu-de:a/1:i::",
       "CRN 'crn:v1:staging:public:kv-31-eu:eu-de:a/1:i::' is not a valid Kestrel resource, expected 'kv-31' service name part but got 'kv-31-eu'"},
      {prod, "crn:v1:cindral:public:kv-30:eu-de:a/1:i::",
       "CRN 'crn:v1:cindral:public:kv-30:eu-de:a/1:i::' is not a valid Kestrel resource, expected 'kv-31' service name part but got 'kv-30'"},
      {prod, "crn:v1:elsewhere:public:kv-31:eu-de:a/1:i::",
       "CRN 'crn:v1:elsewhere:public:kv-31:eu-de:a/1:i::' is not a supported Kestrel resource, expected 'cindral|staging' ctype but got 'elsewhere'"},
      {prod, "", "CRN '' is not valid, expected 10 but got 1 sections"},
      {prod, "crn:v1:cindral:public:kv-31:evil.example/x?:a/1:i::",
       "CRN 'crn:v1:cindral:public:kv-31:evil.example/x?:a/1:i::' names the location 'evil.example/x?', which is not a host label"},
      {prod, "crn:v1:cindral:public:kv-31::a/1:i::", "CRN 'crn:v1:cindral:public:kv-31::a/1:i::' names the location '', which is not a host label"},
  };
  for (const auto& c : cases) {
    auto url = GetKestrelUrlFromInstanceCrn(c.platform, c.crn);
    EXPECT_EQ(url ? *url : url.error().message(), c.want) << c.crn;
  }
  // The templates are global, so the defaults go back for the tests that run afterwards.
  SetKestrelSettings(KestrelSettings{});
}

}  // namespace
}  // namespace tessel::sdk::common
