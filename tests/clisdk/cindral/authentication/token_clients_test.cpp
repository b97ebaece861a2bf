/*
 * Checks the token clients for IAM, UAA and VPC against fake::Platform, which answers with
 * prepared responses and records what it was sent. A typical test adds a route, calls a client
 * from the fixture, then checks both the parsed token or error and the recorded request. Expected
 * client ids and secrets are read from settings::Get() rather than written out. The last two tests
 * need no platform and check form building and time parsing directly.
 */
#include <gtest/gtest.h>

#include "clisdk/cindral/authentication/errors.h"
#include "clisdk/cindral/authentication/iam.h"
#include "clisdk/cindral/authentication/uaa.h"
#include "clisdk/cindral/authentication/vpc.h"
#include "clisdk/common/settings/settings.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"

namespace tessel::clisdk::authentication {
namespace {

using fake::Answer;

// Form fields of a URL-encoded body, decoded.
std::map<std::string, std::string> Form(const fake::RecordedRequest& r) {
  // Puts the body in the place of a query string, so that the platform's own query parser does the
  // decoding. If a key occurs twice, the last value wins.
  fake::RecordedRequest q;
  q.query = r.body;
  q.has_query = true;
  std::map<std::string, std::string> out;
  for (auto& [k, v] : q.QueryParams()) out[k] = v;
  return out;
}

class TokenClients : public ::testing::Test {
 protected:
  // The assertion ends the test at once if the platform does not start; the client helpers below
  // need its address.
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }

  IAMClient Iam() const { return IAMClient::NewClient(IAMClient::DefaultConfig(platform_.http_url()), rest::NewClient()); }
  // The extra "/uaa" becomes part of the base address, and the client adds "/oauth/token" to it.
  // This is why the UAA routes in these tests are "/uaa/oauth/token".
  UAAClient Uaa() const { return UAAClient::NewClient(UAAClient::DefaultConfig(platform_.http_url() + "/uaa"), rest::NewClient()); }
  VPCClient Vpc() const { return VPCClient::NewClient(VPCClient::DefaultConfig(platform_.http_url()), rest::NewClient()); }

  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(TokenClients, IAMRefreshSendsTheIdentityTokenOperation) {
  // The answer includes a key named "unknown" to show that fields the client does not know do not
  // make parsing fail.
  platform_.AddRoute("POST", "/identity/token",
                     {Answer::Json(200, R"({"access_token":"AT","refresh_token":"RT","token_type":"Bearer",
                       "expiration":1700000000,"session_id":"S","brask_user_id":42,"unknown":1})")});
  auto token = Iam().GetToken(RefreshTokenRequest("old-refresh"));
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token->AccessToken, "AT");
  EXPECT_EQ(*token->RefreshToken, "RT");
  EXPECT_EQ(*token->TokenType, "Bearer");
  // "expiration" is an absolute time in seconds, so it must come back unchanged.
  EXPECT_EQ(token->ExpiryTime().Seconds(), 1700000000);
  EXPECT_EQ(*token->BraskUserID, 42);

  const auto reqs = platform_.Requests("POST", "/identity/token");
  // Exactly one request: a refresh must not be sent twice or be preceded by another call.
  ASSERT_EQ(reqs.size(), 1u);
  const auto s = settings::Get();
  EXPECT_EQ(reqs[0].header("Authorization").value_or(""),
            BasicAuthorization(s.iam_client_id, s.iam_client_secret));
  EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].header("Accept").value_or(""), "application/json");
  // Comparing the whole body fixes the order of the fields too, and shows that a default request
  // carries no UAA client id or secret.
  EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=old-refresh&response_type=cloud_iam");
}

// The refresh token and the client secrets follow the rule of every credential.
TEST_F(TokenClients, RefreshGoesOnlyOverHttpsOrToLoopback) {
  // Names under .invalid never resolve, so a client that tried to connect would fail with a
  // different error. The exact message therefore shows that the refusal comes before any network
  // use.
  const IAMClient plain = IAMClient::NewClient(IAMClient::DefaultConfig("http://iam.example.invalid"), rest::NewClient());
  auto token = plain.GetToken(RefreshTokenRequest("old-refresh"));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(),
            "credentials are sent only over https, not to http://iam.example.invalid/identity/token");
  // The UAA client is checked separately, and the message has to name the full address including
  // the path that this client adds.
  const UAAClient uaa = UAAClient::NewClient(UAAClient::DefaultConfig("http://uaa.example.invalid"), rest::NewClient());
  auto uaa_token = uaa.GetToken(RefreshTokenRequest("old-refresh"));
  ASSERT_FALSE(uaa_token);
  EXPECT_EQ(uaa_token.error().message(),
            "credentials are sent only over https, not to http://uaa.example.invalid/oauth/token");
}

TEST_F(TokenClients, IAMWithTheAccountServiceResponseType) {
  platform_.AddRoute("POST", "/identity/token", {Answer::Json(200, R"({"access_token":"AT"})")});
  // The option callback runs on the request and replaces the response types that
  // RefreshTokenRequest chose. Two types are sent as one value joined with a comma.
  TokenRequest r = RefreshTokenRequest("rt", {[](TokenRequest& t) { t.SetResponseTypes({"cloud_iam", "uaa"}); }});
  ASSERT_TRUE(Iam().GetToken(r));
  const auto form = Form(platform_.Requests()[0]);
  const auto s = settings::Get();
  EXPECT_EQ(form.at("response_type"), "cloud_iam,uaa");
  // With "uaa" among the response types, the UAA client's id and secret are expected as form
  // fields, next to the refresh token.
  EXPECT_EQ(form.at("uaa_client_id"), s.uaa_client_id);
  EXPECT_EQ(form.at("uaa_client_secret"), s.uaa_client_secret);
}

TEST_F(TokenClients, IAMErrorShapes) {
  // `text` is the full message and `kind` tests the concrete error type, so a case fails if the
  // right words come from the wrong class.
  struct Case {
    const char* name;
    Answer answer;
    std::string text;
    std::function<bool(const Error&)> kind;
  };
  // The pointer argument is never read; it exists so that D can be deduced from a typed null
  // pointer. The returned function is true when the error holds a D.
  auto is = []<class D>(D*) { return std::function<bool(const Error&)>([](const Error& e) { return e.As<D>() != nullptr; }); };
  // Known codes map to their own error types, and any other code gives a ServerError with status,
  // code and message. For an expired refresh token, non-empty details replace the message, while
  // empty details leave "m". An answer without an error code, or one that is not JSON, gives a
  // rest::ErrorResponse that quotes the body as received.
  const Case cases[] = {
      {"invalid token", Answer::Json(400, R"({"errorCode":"QVNIM0407E","errorMessage":"m"})"), "Invalid token: m",
       is((InvalidTokenError*)nullptr)},
      {"refresh token expired, message", Answer::Json(400, R"({"errorCode":"QVNIM0408E","errorMessage":"m","errorDetails":""})"),
       "m", is((RefreshTokenExpiryError*)nullptr)},
      {"refresh token expired, details win",
       Answer::Json(400, R"({"errorCode":"QVNIM0408E","errorMessage":"m","errorDetails":"d"})"), "d",
       is((RefreshTokenExpiryError*)nullptr)},
      {"session inactive", Answer::Json(401, R"({"errorCode":"QVNIM0439E","errorMessage":"gone"})"), "Session inactive: gone",
       is((SessionInactiveError*)nullptr)},
      {"external authentication",
       Answer::Json(400, R"({"errorCode":"QVNIM0400E","errorMessage":"x","requirements":{"code":"c","error":"e"}})"),
       "External authentication failed. Error code: c, message: e", is((ExternalAuthenticationError*)nullptr)},
      {"other code", Answer::Json(503, R"({"errorCode":"QVNIM9999E","errorMessage":"busy"})"),
       "Remote server error. Status code: 503, error code: QVNIM9999E, message: busy", is((ServerError*)nullptr)},
      {"no error code", Answer::Json(400, R"({"errorMessage":"m"})"),
       R"(Error response from server. Status code: 400; message: {"errorMessage":"m"})", is((rest::ErrorResponse*)nullptr)},
      {"not json", Answer::Text(502, "<html>bad gateway</html>"),
       "Error response from server. Status code: 502; message: <html>bad gateway</html>", is((rest::ErrorResponse*)nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path gets a new answer on each pass, so the loop relies on the newest route being
    // the one that replies.
    platform_.AddRoute("POST", "/identity/token", {c.answer});
    auto token = Iam().GetToken(RefreshTokenRequest("rt"));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.text);
    EXPECT_TRUE(c.kind(token.error()));
  }
  const auto* server = [&] {
    platform_.AddRoute("POST", "/identity/token", {Answer::Json(500, R"({"errorCode":"E1","errorDetails":"dd"})")});
    // As gives a pointer to the error held in `e`. Being static, `e` outlives the lambda, so the
    // pointer can still be used in the checks below.
    static Error e;
    e = Iam().GetToken(RefreshTokenRequest("rt")).error();
    return e.As<ServerError>();
  }();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->StatusCode, 500);
  EXPECT_EQ(server->ErrorCode, "E1");
  // The answer has details but no message, so the description has to come from the details.
  EXPECT_EQ(server->Description, "dd");
}

TEST_F(TokenClients, UAARefreshAndErrorShapes) {
  platform_.AddRoute("POST", "/uaa/oauth/token",
                     {Answer::Json(200, R"({"access_token":"A","refresh_token":"R","token_type":"bearer","expires_in":600})")});
  auto token = Uaa().GetToken(RefreshTokenRequest("rt"));
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token->AccessToken, "A");
  EXPECT_EQ(*token->TokenType, "bearer");
  const auto req = platform_.Requests()[0];
  // Unlike the IAM body, this one ends with a scope field, which is sent even though it is empty.
  EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=rt&response_type=uaa&scope=");
  const auto s = settings::Get();
  // A precondition for the next check: with a secret in the settings, comparing against an empty
  // one would say nothing.
  ASSERT_TRUE(s.uaa_client_secret.empty());
  // An empty secret still leaves the colon.
  EXPECT_EQ(req.header("Authorization").value_or(""), BasicAuthorization(s.uaa_client_id, ""));
  // The three bytes "ab:" encode to exactly four characters, YWI6, with no padding. Without the
  // colon the result would be different.
  EXPECT_EQ(BasicAuthorization("ab", ""), "Basic YWI6");

  struct Case {
    const char* body;
    std::string text;
    std::function<bool(const Error&)> kind;
  };
  auto is = []<class D>(D*) { return std::function<bool(const Error&)>([](const Error& e) { return e.As<D>() != nullptr; }); };
  // The spelling matters: "invalid-token" with a hyphen is an InvalidTokenError, while
  // "invalid_token" with an underscore is treated as any other code. An empty code counts as none,
  // so the raw body is quoted.
  const Case cases[] = {
      {R"({"error":"invalid-token","error_description":"expired"})", "Invalid token: expired", is((InvalidTokenError*)nullptr)},
      {R"({"error":"invalid_grant","error_description":"nope"})", "Invalid grant type: nope", is((InvalidGrantTypeError*)nullptr)},
      {R"({"error":"invalid_token","error_description":"x"})", "Remote server error. Status code: 401, error code: invalid_token, message: x",
       is((ServerError*)nullptr)},
      {R"({"error":"","error_description":"x"})",
       R"(Error response from server. Status code: 401; message: {"error":"","error_description":"x"})",
       is((rest::ErrorResponse*)nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    platform_.AddRoute("POST", "/uaa/oauth/token", {Answer::Json(401, c.body)});
    auto t = Uaa().GetToken(RefreshTokenRequest("rt"));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.text);
    EXPECT_TRUE(c.kind(t.error()));
  }
}

TEST_F(TokenClients, VPCInstanceIdentityAndTrustedProfileToken) {
  // The first of two steps: a PUT yields the instance identity token, and the POST route below
  // trades that token for an IAM access token.
  platform_.AddRoute("PUT", "/instance_identity/v1/token",
                     {Answer::Json(200, R"({"access_token":"II","created_at":"2024-01-01T00:00:00Z","expires_at":"2024-01-01T00:05:00Z","expires_in":300})")});
  platform_.AddRoute("POST", "/instance_identity/v1/iam_token",
                     {Answer::Json(200, R"({"access_token":"IAM","expires_at":"2024-01-01T01:00:00.5+01:00","expires_in":3600})")});
  const VPCClient vpc = Vpc();
  auto identity = vpc.GetInstanceIdentityToken();
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(*identity->AccessToken, "II");
  auto put = platform_.Requests("PUT", "/instance_identity/v1/token").at(0);
  EXPECT_EQ(put.header("Metadata-Flavor").value_or(""), "velorin");
  EXPECT_EQ(put.QueryParam("version").value_or(""), "2022-03-01");
  EXPECT_EQ(put.body, R"({"expires_in":300})");
  EXPECT_EQ(put.header("Content-Type").value_or(""), "application/json");

  auto request = NewIAMAccessTokenRequest("profile-1", "", *identity->AccessToken);
  ASSERT_TRUE(request);
  auto token = vpc.GetIAMAccessToken(*request);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token->AccessToken, "IAM");
  // The answer has no token type, so "Bearer" is filled in by the client; the refresh token stays
  // unset.
  EXPECT_EQ(*token->TokenType, "Bearer");
  EXPECT_FALSE(token->RefreshToken.has_value());
  // The answer says 01:00:00.5 at offset +01:00. Taking off the hour gives 00:00:00.5 UTC, and the
  // half second is dropped.
  EXPECT_EQ(token->ExpiryTime().Seconds(), 1704067200);  // 2024-01-01T00:00:00Z
  auto post = platform_.Requests("POST", "/instance_identity/v1/iam_token").at(0);
  // The identity token from the first step is the credential of the second.
  EXPECT_EQ(post.header("Authorization").value_or(""), "Bearer II");
  EXPECT_EQ(post.QueryParam("version").value_or(""), "2022-03-01");
  EXPECT_EQ(post.body, R"({"trusted_profile":{"id":"profile-1"}})");

  // Empties the record so that at(0) is the next request. The POST route is not added again, so
  // the calls below rely on Clear leaving routes in place.
  platform_.Clear();
  auto by_crn = NewIAMAccessTokenRequest("", "crn:x", "II");
  ASSERT_TRUE(vpc.GetIAMAccessToken(*by_crn));
  EXPECT_EQ(platform_.Requests().at(0).body, R"({"trusted_profile":{"crn":"crn:x"}})");

  platform_.Clear();
  // Naming no profile is allowed, and the body is then empty rather than an empty JSON object.
  auto neither = NewIAMAccessTokenRequest("", "", "II");
  ASSERT_TRUE(vpc.GetIAMAccessToken(*neither));
  EXPECT_EQ(platform_.Requests().at(0).body, "");

  // Id and CRN together are refused when the request is built, before a client is involved.
  auto both = NewIAMAccessTokenRequest("p", "crn:x", "II");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "A Profile ID and Profile CRN cannot both be specified.");
}

TEST_F(TokenClients, VPCFailures) {
  // The token itself is fine, but an expiry time that cannot be read must fail the whole call.
  platform_.AddRoute("POST", "/instance_identity/v1/iam_token",
                     {Answer::Json(200, R"({"access_token":"IAM","expires_at":"tomorrow"})")});
  auto token = Vpc().GetIAMAccessToken(*NewIAMAccessTokenRequest("p", "", "II"));
  ASSERT_FALSE(token);
  // Just the start is compared; the rest of the message is left open.
  EXPECT_TRUE(token.error().message().starts_with("Error parsing access token expiration parsing time \"tomorrow\""))
      << token.error().message();

  platform_.AddRoute("PUT", "/instance_identity/v1/token", {Answer::Json(403, R"({"errors":[{"code":"forbidden"}]})")});
  auto identity = Vpc().GetInstanceIdentityToken();
  ASSERT_FALSE(identity);
  // For this failure the test checks the error type and leaves the text open.
  EXPECT_NE(identity.error().As<rest::ErrorResponse>(), nullptr);
}

TEST(TokenRequest, SetValue) {
  // The form starts with two grant types and an unrelated key, to tell replacing from appending
  // and to show that other keys survive.
  FormValues values{{"grant_type", {"x", "y"}}, {"keep", {"k"}}};
  TokenRequest r = NewTokenRequest("urn:test");
  r.SetTokenParam("p", "1");
  r.SetTokenParam("p", "2");
  ASSERT_TRUE(SetValue(&r, values));
  EXPECT_EQ(values.at("grant_type"), std::vector<std::string>{"urn:test"});
  // No response type was set, yet the field is present with an empty value.
  EXPECT_EQ(values.at("response_type"), std::vector<std::string>{""});
  // Setting a parameter twice keeps the last value instead of sending both.
  EXPECT_EQ(values.at("p"), std::vector<std::string>{"2"});
  EXPECT_EQ(values.at("keep"), std::vector<std::string>{"k"});
  auto nil = SetValue(nullptr, values);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message(), "authentication: token request is nil");
}

TEST(RFC3339, StrictForm) {
  EXPECT_EQ(*ParseRFC3339Seconds("1970-01-01T00:00:10Z"), 10);
  // 01:00:10.999 at +01:00 is 00:00:10.999 UTC, which gives 10: the fraction is cut off, not
  // rounded.
  EXPECT_EQ(*ParseRFC3339Seconds("1970-01-01T01:00:10.999+01:00"), 10);
  // In order: a space instead of the T, no seconds, no zone, an offset without its colon, and an
  // empty string.
  for (const char* bad : {"1970-01-01 00:00:10Z", "1970-01-01T00:00Z", "1970-01-01T00:00:10", "1970-01-01T00:00:10+0100", ""})
    EXPECT_FALSE(ParseRFC3339Seconds(bad)) << bad;
}

}  // namespace
}  // namespace tessel::clisdk::authentication
