// The identity-integrated platform login: its lifecycle, its two requests, and the probe that
// tells whether an installation logs in through an identity provider.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/auth/lifecycle_scenarios.h"
#include "sdk/common/platform_iam_authenticator.h"

namespace tessel::authtest {
namespace {

using sdk::common::NewOrielIamAuthenticator;
using sdk::common::NewOrielIamAuthenticatorFromMap;
using sdk::common::OrielIamAuthenticator;
using ::testing::HasSubstr;

// Checks a login that trades a username and password for an identity token with a POST, then
// trades that token for a platform token with a GET. The tests register answers on the fake
// `platform` server, build an authenticator against its addresses, call `GetToken` and read back
// the recorded requests. `kOrielIam` plugs the same login into the shared `LifecycleTest` suite,
// while `OrielIamTest` covers what is special to it. The probe test at the end needs no
// credentials: it follows redirects from a URL and reports whether they pass through a provider
// path, and at which address.
constexpr const char* kIdentityPath = "/idprovider/v1/auth/identitytoken";
constexpr const char* kValidatePath = "/oriel-api/v1/preauth/validateAuth";

// The doubled braces are fmt escapes for single ones, and the lifetime goes in as a bare number:
// 1200 gives `"expires_in":1200}`.
std::string IdentityAnswer(int64_t expires_in) {
  return fmt::format(R"({{"access_token":"identity-token","refresh_token":"r","token_type":"Bearer","expires_in":{}}})",
                     expires_in);
}

const KindCase kOrielIam{
    "orielIam", "GET", kValidatePath, false,
    [](LifecycleTest& t) {
      // The identity answer is the same for every login. It carries the lifetime, because the
      // platform's answer below holds nothing but the token.
      t.platform.AddRoute("POST", kIdentityPath, {fake::Answer::Json(200, IdentityAnswer(kLifetime))});
      // The issuer hands in a number `n` that goes into the token text, so that tokens of
      // different logins can be told apart. The token is recorded before the answer is returned.
      t.platform.AddHandler("GET", kValidatePath, t.issuer.Handle([&t](int n) {
        const std::string token = fmt::format("platform-token-{}", n);
        t.issuer.Record(token);
        return fake::Answer::Json(200, fmt::format(R"({{"accessToken":"{}"}})", token));
      }));
    },
    [](LifecycleTest& t) {
      // The platform address carries `/oriel-api`, the first part of `kValidatePath`; the provider
      // address is the bare server root, since `kIdentityPath` is appended to it whole.
      auto a = *NewOrielIamAuthenticator("admin", "pw", t.platform.http_url() + "/oriel-api", t.platform.http_url(), false);
      // `lc` points into the authenticator and owns nothing, so the `Subject` holds `a` as well to
      // keep it alive.
      core::TokenLifecycle* lc = &a->lifecycle();
      return Subject{a, lc};
    },
    [](LifecycleTest&) { return std::string("boom"); }};

INSTANTIATE_TEST_SUITE_P(IdentityIntegrated, LifecycleTest, ::testing::Values(kOrielIam), KindName);

class OrielIamTest : public AuthTest {
 protected:
  // An empty `common` is replaced by the fake server, so this helper cannot build an authenticator
  // without a provider address; `Construction` calls the factory itself for that.
  std::shared_ptr<OrielIamAuthenticator> Make(std::string common = "") {
    if (common.empty()) common = platform.http_url();
    // The space and the ampersand in the password are there to exercise the form encoding, which
    // `TwoRequests` checks.
    auto a = NewOrielIamAuthenticator("admin", "s3cret pw&", platform.http_url() + "/oriel-api", common, false);
    EXPECT_TRUE(a) << a.error().message();
    return *a;
  }
  // Folds token and error into one string, so a single comparison checks both the outcome and its
  // text. The prefix keeps a token from passing for an error message.
  std::string Text(const Result<std::string>& r) { return r ? "ok: " + *r : r.error().message(); }
};

TEST_F(OrielIamTest, TwoRequests) {
  platform.AddRoute("POST", kIdentityPath, {fake::Answer::Json(200, IdentityAnswer(1200))});
  platform.AddRoute("GET", kValidatePath, {fake::Answer::Json(200, R"({"accessToken":"platform"})")});
  auto a = Make();
  ASSERT_EQ(Text(a->GetToken()), "ok: platform");

  auto idp = platform.Requests("POST", kIdentityPath);
  ASSERT_EQ(idp.size(), 1u);
  EXPECT_EQ(idp[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(idp[0].header("Accept"), "application/json");
  core::QueryValues form;
  // The body is compared after decoding. An unescaped ampersand would end the password at `s3cret
  // pw`, and the comparison would fail.
  ASSERT_TRUE(core::ParseQuery(idp[0].body, &form));
  EXPECT_EQ(form, (core::QueryValues{{"grant_type", "password"}, {"password", "s3cret pw&"}, {"scope", "openid"},
                                     {"username", "admin"}}));

  auto validate = platform.Requests("GET", kValidatePath);
  ASSERT_EQ(validate.size(), 1u);
  EXPECT_EQ(validate[0].header("Accept"), "application/json");
  EXPECT_TRUE(validate[0].body.empty());
  // The two header names go out in exactly this form.
  std::map<std::string, std::string> sent;
  // A `std::map` compares names by exact case, unlike HTTP itself. A header sent as `Username`
  // would leave `sent["username"]` empty and fail the test.
  for (const auto& h : validate[0].headers) sent[h.name] = h.value;
  EXPECT_EQ(sent["username"], "admin");
  EXPECT_EQ(sent["iam-token"], "identity-token");

  // The platform token is taken to live as long as the identity token.
  auto rec = a->getTokenData();
  EXPECT_EQ(rec->Expiration, now + 1200);
  // The refresh falls due after four fifths of the lifetime: 1200 * 0.8 = 960 seconds, 240 seconds
  // before the expiry.
  EXPECT_EQ(rec->RefreshTime.load(), now + 960);
}

TEST_F(OrielIamTest, TrailingSlashDoublesTheSlash) {
  // Address and path are joined as they stand: a trailing slash plus the leading slash of
  // `kIdentityPath` gives `//idprovider/...`. The route exists under that doubled path, so a join
  // that dropped one slash would miss it.
  platform.AddRoute("POST", std::string("/") + kIdentityPath, {fake::Answer::Json(200, IdentityAnswer(60))});
  platform.AddRoute("GET", kValidatePath, {fake::Answer::Json(200, R"({"accessToken":"platform"})")});
  auto a = Make(platform.http_url() + "/");
  EXPECT_EQ(Text(a->GetToken()), "ok: platform");
  EXPECT_EQ(platform.Requests("POST", std::string("/") + kIdentityPath).size(), 1u);
}

TEST_F(OrielIamTest, Failures) {
  struct Case {
    std::string name;
    int idp_status;
    std::string idp_body;
    int platform_status;
    std::string platform_body;
    std::string want;
    size_t validate_calls;
  };
  // The `%s` shows that a provider's answer becomes the error text unchanged and is not taken as a
  // format. The 403 has an empty body, hence the empty message. A refusal by the provider ends the
  // login before the second request, so its count is 0.
  const std::vector<Case> cases = {
      {"identity provider refuses", 401, "denied %s", 200, R"({"accessToken":"p"})", "denied %s", 0},
      {"platform refuses", 200, IdentityAnswer(60), 403, "", "", 1},
      {"platform answer without token", 200, IdentityAnswer(60), 200, "{}", "Error while trying to get access token", 1},
      {"identity answer no JSON, expires at once", 200, "<html>", 200, R"({"accessToken":"p"})", "ok: p", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request counts below are per case, so nothing recorded for the previous case may remain.
    platform.Clear();
    platform.AddRoute("POST", kIdentityPath, {fake::Answer::Json(c.idp_status, c.idp_body)});
    platform.AddRoute("GET", kValidatePath, {fake::Answer::Json(c.platform_status, c.platform_body)});
    auto a = Make();
    auto token = a->GetToken();
    EXPECT_EQ(Text(token), c.want);
    EXPECT_EQ(platform.Requests("GET", kValidatePath).size(), c.validate_calls);
    // Both refusals must carry the server's response, here 401 and 403. The missing token came
    // with status 200, so that case is left out.
    if (!token && c.want != "Error while trying to get access token") {
      const auto* ae = token.error().As<core::AuthenticationError>();
      ASSERT_NE(ae, nullptr);
      EXPECT_GE(ae->Response->StatusCode, 400);
    }
    // Without a usable record the next call exchanges again.
    (void)a->GetToken();
    // There is one POST per `GetToken` call, even in the last case, where the first call did
    // return `p`: an identity answer that is not JSON gives no lifetime, so the record is already
    // spent.
    EXPECT_EQ(platform.Requests("POST", kIdentityPath).size(), 2u);
  }
}

TEST_F(OrielIamTest, Construction) {
  struct Case {
    std::string name;
    core::PropertyMap props;
    std::string want;
  };
  // Each failing case leaves out one property. The messages use the names `Username`, `Password`
  // and `URL`, not the keys of the map.
  const std::vector<Case> cases = {
      {"no user", {{"PASSWORD", "p"}, {"AUTH_URL", "https://x"}}, "The Username property is required but was not specified."},
      {"no password", {{"USERNAME", "u"}, {"AUTH_URL", "https://x"}}, "The Password property is required but was not specified."},
      {"no URL", {{"USERNAME", "u"}, {"PASSWORD", "p"}}, "The URL property is required but was not specified."},
      {"complete", {{"USERNAME", "u"}, {"PASSWORD", "p"}, {"AUTH_URL", "https://x"}, {"AUTH_DISABLE_SSL", "True"}}, "oriel"},
  };
  for (const auto& c : cases) {
    auto a = NewOrielIamAuthenticatorFromMap(&c.props);
    EXPECT_EQ(a ? (*a)->AuthenticationType() : a.error().message(), c.want) << c.name;
    if (a) {
      EXPECT_TRUE((*a)->DisableSSLVerification);
    }
  }
  EXPECT_EQ(NewOrielIamAuthenticatorFromMap(nullptr).error().message(), "The 'properties' map cannot be nil.");

  // An empty provider address passes construction and is reported when a token is first asked for.
  auto no_idp = *NewOrielIamAuthenticator("u", "p", platform.http_url(), "", false);
  EXPECT_EQ(Text(no_idp->GetToken()), "service URL is empty");
  // Plain http is refused for this host, although the other tests use it with the fake server on
  // loopback. The refusal comes from the address rule, as the message shows, not from a failed
  // connection.
  auto plain = *NewOrielIamAuthenticator("u", "p", platform.http_url(), "http://idp.example.invalid", false);
  EXPECT_THAT(Text(plain->GetToken()), HasSubstr("credentials are sent only over https"));
}

// A lifetime at the end of int64 stops there; the refresh still comes first.
TEST(OrielIamRecord, TimesStayWithinInt64) {
  sdk::common::IamTokenServerResponse identity;
  // Adding this lifetime to any positive current time would overflow a signed 64-bit sum, which is
  // undefined behaviour in C++.
  identity.ExpiresIn = INT64_MAX;
  sdk::common::AccessTokenResponse answer;
  answer.AccessToken = "platform";
  // The lifetime comes from the first argument, the token from the second.
  auto rec = sdk::common::newIamTokenData(&identity, &answer);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)->Expiration, INT64_MAX);
  EXPECT_LT((*rec)->RefreshTime.load(), INT64_MAX);
}

// ---- the probe ------------------------------------------------------------------------------

TEST_F(AuthTest, IdentityIntegrationProbe) {
  auto redirect = [](std::string to) {
    fake::Answer a;
    a.status = 302;
    a.redirect_to = std::move(to);
    return a;
  };
  platform.AddRoute("GET", "/integrated", {redirect("${https_url}/idprovider/v1/auth/authorize?client_id=x")});
  platform.AddRoute("GET", "/idprovider/v1/auth/authorize", {redirect("/login")});
  platform.AddRoute("GET", "/oidc-integrated", {redirect("/oidc/endpoint/OP/authorize")});
  // A relative target without a leading slash replaces the last path segment: `login` seen from
  // `/oidc/endpoint/OP/authorize` leads to `/oidc/endpoint/OP/login`. `/login` replaces the whole
  // path, which is why both pages have a route.
  platform.AddRoute("GET", "/oidc/endpoint/OP/authorize", {redirect("login")});
  platform.AddRoute("GET", "/login", {fake::Answer::Text(200, "login page")});
  platform.AddRoute("GET", "/oidc/endpoint/OP/login", {fake::Answer::Text(200, "login page")});
  platform.AddRoute("GET", "/plain", {fake::Answer::Text(200, "home")});
  platform.AddRoute("GET", "/loop", {redirect("/loop")});
  platform.AddRoute("GET", "/plain-http-provider", {redirect("${http_url}/idprovider/v1/auth/authorize")});

  struct Case {
    std::string name;
    std::string url;
    bool want;
    std::string provider = {};  // when not the https one
  };
  // The probe has no error result: a bad certificate, a refused connection, an endless redirect
  // and an unparsable URL all come back as false with an empty provider.
  const std::vector<Case> cases = {
      {"redirect through the provider", platform.https_url() + "/integrated", true},
      {"the other provider path, relative redirects", platform.https_url() + "/oidc-integrated", true},
      {"no redirect", platform.https_url() + "/plain", false},
      {"too many redirects", platform.https_url() + "/loop", false},
      // A loopback provider may speak plain http, as every credential's rule allows.
      {"provider over plain http on loopback", platform.http_url() + "/plain-http-provider", true, platform.http_url()},
      {"self-signed certificate", platform.self_signed_url() + "/integrated", false},
      {"unreachable", "https://127.0.0.1:9/", false},
      {"empty", "", false},
      {"unparsable", "http://[::1", false},
  };
  for (const auto& c : cases) {
    auto [yes, provider] = sdk::common::IsIamIntegrationEnabled(c.url);
    EXPECT_EQ(yes, c.want) << c.name;
    // A false answer expects no provider at all; a true one expects the https address unless the
    // case names another.
    EXPECT_EQ(provider, !c.want ? "" : c.provider.empty() ? platform.https_url() : c.provider) << c.name;
  }
  auto last = platform.Requests("GET", "/login");
  ASSERT_FALSE(last.empty());
  // The first recorded visit belongs to the first case, as `client_id=x` shows; the plain http
  // case reaches the same page later. The Referer is the full URL of the previous hop, query
  // included.
  EXPECT_EQ(last[0].header("Referer"), platform.https_url() + "/idprovider/v1/auth/authorize?client_id=x");
}

}  // namespace
}  // namespace tessel::authtest
