/*
 * Tests the legacy configuration store, cfConfig, on a MemoryPersistor that stands in for the
 * file. A test opens a store on some JSON text, uses getters and setters, then parses the
 * persistor's content to see what was written; errors given to the callback collect in errors_.
 * LegacyRefresh adds a fake platform, because IsLoggedIn may ask the authorisation endpoint for a
 * new token.
 */
#include "clisdk/cindral/configuration/core_config/cf_config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clisdk/common/records/records.h"
#include "clisdk/common/settings/settings.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "tests_fixture.h"

namespace tessel::clisdk::coreconfig {
namespace {

using fake::Answer;
using testing::Keys;
using testing::MemoryPersistor;
using testing::NowSeconds;
using testing::ParseOrNull;

// Mints a token that expires `ttl` seconds from now; a negative value makes one that has already
// expired. Without `with_user` only the user_id claim is left out, so name and email are still
// there.
std::string UaaJwt(int64_t ttl, bool with_user = true) {
  fake::JwtClaims c{{"user_name", std::string("alice")}, {"email", std::string("alice@example.test")},
                    {"exp", NowSeconds() + ttl}};
  if (with_user) c.claims.push_back({"user_id", std::string("u-1")});
  return fake::MintJwt(c);
}

class LegacyStore : public ::testing::Test {
 protected:
  std::shared_ptr<cfConfig> Open(std::shared_ptr<MemoryPersistor> p) {
    // The callback holds a pointer to the fixture, so the store must not outlive the test. The
    // test keeps its own reference to the persistor to look at the content afterwards.
    return createCFConfigFromPersistor(p, [this](const Error& e) { errors_.push_back(e.message()); });
  }
  fake::TempHome home_;
  std::vector<std::string> errors_;
};

TEST_F(LegacyStore, ANewFileHoldsVersionFourThePresetsAndTheCommunityRepository) {
  auto p = std::make_shared<MemoryPersistor>();
  auto cf = Open(p);
  // No setter has run when the content is examined below, so opening the store and reading one
  // value must be enough to write the new file.
  EXPECT_EQ(cf->APIEndpoint(), "");
  const json::Value doc = ParseOrNull(*p->content);
  const auto s = settings::Get();
  EXPECT_EQ(*doc.Find("ConfigVersion"), json::Value(4));
  EXPECT_EQ(*doc.Find("UAAOAuthClient"), json::Value(s.uaa_client_id));
  EXPECT_EQ(*doc.Find("UAAOAuthClientSecret"), json::Value(""));
  // The doubled braces are fmt escapes for single ones in the expected JSON.
  EXPECT_EQ(json::ToCompact(*doc.Find("PluginRepos")),
            fmt::format(R"([{{"Name":"CF-Community","URL":"{}"}}])", s.cf_community_repo_url));
  EXPECT_EQ(json::ToCompact(*doc.Find("OrganizationFields")),
            R"({"GUID":"","Name":"","QuotaDefinition":{"name":"","memory_limit":0,"instance_memory_limit":0,"total_routes":0,"total_services":0,"non_basic_services_allowed":false,"app_instance_limit":0}})");
  EXPECT_EQ(Keys(doc).size(), 25u);
  EXPECT_EQ(Keys(doc).front(), "AccessToken");

  auto existing = std::make_shared<MemoryPersistor>(R"({"ConfigVersion":4,"Target":"t"})");
  auto cf2 = Open(existing);
  // Any change would do here; it makes the store write the file, so that the presets added to an
  // existing document can be seen.
  cf2->SetAPIVersion("3.0");
  EXPECT_TRUE(ParseOrNull(*existing->content).Find("PluginRepos")->is_null())
      << "an existing file does not gain the preset repository";
  EXPECT_EQ(*ParseOrNull(*existing->content).Find("UAAOAuthClient"), json::Value(s.uaa_client_id));
}

// Legacy files of each version: 3 and 4 are read and kept at their version; any other is read
// as empty and never written back.
TEST_F(LegacyStore, Versions) {
  struct Case {
    const char* file;
    std::string target;
    int64_t written_version;  // 0: the file must stay untouched
  };
  // The third row shows that keys are matched without regard to case. A file with no version, and
  // one holding just null, are treated like an unsupported version.
  const Case cases[] = {
      {R"({"ConfigVersion":3,"Target":"https://api.v3","APIVersion":"2.0"})", "https://api.v3", 3},
      {R"({"ConfigVersion":4,"Target":"https://api.v4","APIVersion":"2.0"})", "https://api.v4", 4},
      {R"({"configversion":4,"target":"https://api.lower"})", "https://api.lower", 4},
      {R"({"ConfigVersion":2,"Target":"https://api.v2","AccessToken":"bearer x"})", "", 0},
      {R"({"Target":"https://api.none"})", "", 0},
      {R"({"ConfigVersion":5,"Target":"https://api.future"})", "", 0},
      {"null", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // errors_ belongs to the fixture and would otherwise carry over from one pass to the next.
    errors_.clear();
    auto p = std::make_shared<MemoryPersistor>(c.file);
    auto cf = Open(p);
    EXPECT_EQ(cf->APIEndpoint(), c.target);
    if (c.written_version == 0) {
      EXPECT_EQ(cf->UAAToken(), "");
      EXPECT_FALSE(cf->IsLoggedIn());
      EXPECT_TRUE(errors_.empty()) << "reading is no failure";
    }
    cf->SetSSHOAuthClient("ssh");
    cf->SetUAAToken("bearer new");
    // The new value is visible in memory even when the file is refused and nothing is written.
    EXPECT_EQ(cf->SSHOAuthClient(), "ssh");
    if (c.written_version == 0) {
      EXPECT_EQ(*p->content, c.file);
      // One error for each of the two setters above: every refused write is reported, while
      // reading reported none.
      ASSERT_EQ(errors_.size(), 2u);
      EXPECT_NE(errors_[0].find("is not understood"), std::string::npos) << errors_[0];
    } else {
      EXPECT_EQ(*ParseOrNull(*p->content).Find("ConfigVersion"), json::Value(c.written_version));
      EXPECT_TRUE(errors_.empty());
    }
  }
}

TEST_F(LegacyStore, UnknownKeysAreKeptAndQuotaGuidLeftOutWhenEmpty) {
  auto p = std::make_shared<MemoryPersistor>(
      R"({"ConfigVersion":3,"Extra":[1],"OrganizationFields":{"GUID":"o","Name":"org","QuotaDefinition":{"guid":"","name":"q","x":1}}})");
  auto cf = Open(p);
  cf->SetUAARefreshToken("r");
  // Setting the refresh token adds its one key and leaves the rest of the document as it was. The
  // SetAPIVersion call below instead fills in the missing quota fields.
  EXPECT_EQ(Keys(ParseOrNull(*p->content)),
            (std::vector<std::string>{"ConfigVersion", "Extra", "OrganizationFields", "RefreshToken"}));
  cf->SetAPIVersion("3");
  const json::Value doc = ParseOrNull(*p->content);
  EXPECT_EQ(json::ToCompact(*doc.Find("Extra")), "[1]");
  // The empty guid is dropped, the other known fields appear with zero values, and the unknown "x"
  // survives inside the nested object.
  EXPECT_EQ(json::ToCompact(*doc.Find("OrganizationFields")->Find("QuotaDefinition")),
            R"({"name":"q","memory_limit":0,"instance_memory_limit":0,"total_routes":0,"total_services":0,"non_basic_services_allowed":false,"app_instance_limit":0,"x":1})");
  EXPECT_TRUE(cf->HasTargetedOrganization());
  OrganizationFields org = cf->CurrentOrganization();
  org.QuotaDefinition->GUID = "qg";
  cf->SetOrganization(org);
  // The guid is written again as soon as it has a value.
  EXPECT_EQ(*ParseOrNull(*p->content).Find("OrganizationFields")->Find("QuotaDefinition")->Find("guid"), json::Value("qg"));
}

TEST_F(LegacyStore, AccessorsAndUnsetAPI) {
  auto p = std::make_shared<MemoryPersistor>(R"({"ConfigVersion":4,"AsyncTimeout":7,"LogCacheEndPoint":"lc",
    "SSHOAuthClient":"ssh","MinCLIVersion":"6","MinRecommendedCLIVersion":"7","AccessToken":"a","RefreshToken":"r",
    "SpaceFields":{"GUID":"s","Name":""}})");
  auto cf = Open(p);
  EXPECT_EQ(cf->AsyncTimeout(), 7);
  // The space has a GUID but an empty name, and that does not count as targeted.
  EXPECT_FALSE(cf->HasTargetedSpace());
  cf->SetAPIEndpoint("https://api");
  EXPECT_FALSE(cf->HasAPIEndpoint()) << "a target without a version";
  cf->SetAPIVersion("3.1");
  EXPECT_TRUE(cf->HasAPIEndpoint());
  cf->SetAuthenticationEndpoint("auth");
  cf->SetUAAEndpoint("uaa");
  cf->SetRoutingAPIEndpoint("routing");
  cf->SetDopplerEndpoint("doppler");
  cf->SetLocale("it_IT");
  cf->SetTrace("true");
  cf->SetColorEnabled("true");
  cf->SetSSLDisabled(true);
  EXPECT_EQ(cf->AuthenticationEndpoint(), "auth");
  EXPECT_TRUE(cf->IsSSLDisabled());
  // Must clear the endpoints and the version together; the checks after the loop show that client
  // settings, tokens and locale stay.
  cf->UnsetAPI();
  for (const auto& v : {cf->APIEndpoint(), cf->APIVersion(), cf->AuthenticationEndpoint(), cf->UAAEndpoint(),
                        cf->RoutingAPIEndpoint(), cf->DopplerEndpoint()})
    EXPECT_EQ(v, "");
  EXPECT_EQ(cf->SSHOAuthClient(), "ssh");
  EXPECT_EQ(cf->MinCFCLIVersion(), "6");
  EXPECT_EQ(cf->MinRecommendedCFCLIVersion(), "7");
  EXPECT_EQ(cf->UAAToken(), "a");
  EXPECT_EQ(cf->UAARefreshToken(), "r");
  EXPECT_EQ(cf->Locale(), "it_IT");
  // Read from the document itself, to show that the key is still there after all these writes.
  EXPECT_EQ(*ParseOrNull(*p->content).Find("LogCacheEndPoint"), json::Value("lc"));

  cf->SetLoginAt(lib::model::DateTime{1'700'000'000, 0});
  // Ends the login: both tokens, the login time and the targeted space go back to their empty
  // values.
  cf->ClearSession();
  EXPECT_EQ(cf->UAAToken(), "");
  EXPECT_EQ(cf->UAARefreshToken(), "");
  EXPECT_EQ(cf->LoginAt(), records::ZeroTime());
  EXPECT_EQ(*cf->CurrentSpace().GUID, "");
}

TEST_F(LegacyStore, TokenClaims) {
  auto cf = Open(std::make_shared<MemoryPersistor>(R"({"ConfigVersion":4})"));
  // The stored token includes its type, so the claims have to be read from the part after "bearer
  // ".
  cf->SetUAAToken("bearer " + UaaJwt(3600));
  EXPECT_EQ(cf->UserEmail(), "alice@example.test");
  EXPECT_EQ(cf->UserGUID(), "u-1");
  EXPECT_EQ(cf->Username(), "alice");
  EXPECT_TRUE(cf->IsLoggedIn());
  // A token that cannot be decoded gives empty claims rather than an error.
  cf->SetUAAToken("garbage");
  EXPECT_EQ(cf->UserEmail(), "");
}

// The login test renews an expired platform token at the authorisation endpoint.
class LegacyRefresh : public LegacyStore {
 protected:
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  // The endpoint points at the platform under "/login", so a refresh arrives at
  // "/login/oauth/token". "Kept" is a key the store does not know and must survive a refresh.
  std::shared_ptr<MemoryPersistor> File(const std::string& access, const std::string& refresh) {
    return std::make_shared<MemoryPersistor>(
        fmt::format(R"({{"ConfigVersion":4,"AuthorizationEndpoint":"{}/login","AccessToken":"{}","RefreshToken":"{}","Kept":1}})",
                    platform_.http_url(), access, refresh));
  }
  fake::Platform platform_;
};

TEST_F(LegacyRefresh, Outcomes) {
  // Minted once and used in both the answer and the check, because a second token could carry a
  // different expiry time.
  const std::string fresh = UaaJwt(3600);
  struct Case {
    const char* name;
    std::string access, refresh;
    std::vector<Answer> answers;  // empty: no request expected
    bool logged_in;
    bool stored;
  };
  // A token with 5 seconds left already counts as expired. A renewed token without a user id is
  // valid for an hour, yet it neither logs the user in nor gets stored.
  const Case cases[] = {
      {"no tokens", "", "", {}, false, false},
      {"valid token", "bearer " + UaaJwt(3600), "", {}, true, false},
      {"expired without refresh token", "bearer " + UaaJwt(-10), "", {}, false, false},
      {"expires within ten seconds", "bearer " + UaaJwt(5), "", {}, false, false},
      {"only a refresh token",
       "",
       "rt",
       {Answer::Json(200, fmt::format(R"({{"access_token":"{}","refresh_token":"rt2","token_type":"bearer"}})", fresh))},
       true,
       true},
      {"answer without a user",
       "",
       "rt",
       {Answer::Json(200, fmt::format(R"({{"access_token":"{}","token_type":"bearer"}})", UaaJwt(3600, false)))},
       false,
       false},
      {"refresh refused", "bearer " + UaaJwt(-100), "rt",
       {Answer::Json(401, R"({"error":"invalid_grant","error_description":"expired"})")}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // Cases that expect no request still get a route, so an unwanted one is answered with 500 and
    // shows up in the count below.
    platform_.AddRoute("POST", "/login/oauth/token", c.answers.empty() ? std::vector<Answer>{Answer::Json(500, "{}")} : c.answers);
    auto p = File(c.access, c.refresh);
    const std::string before = *p->content;
    auto cf = Open(p);
    // This call triggers the refresh, so it has to come before the requests and the content are
    // examined.
    EXPECT_EQ(cf->IsLoggedIn(), c.logged_in);
    EXPECT_EQ(platform_.Requests().size(), c.answers.size());
    if (!c.answers.empty()) {
      const auto req = platform_.Requests()[0];
      EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=rt&response_type=uaa&scope=");
    }
    if (c.stored) {
      // The stored value is the token type from the answer, a space and the access token.
      EXPECT_EQ(cf->UAAToken(), "bearer " + fresh);
      EXPECT_EQ(cf->UAARefreshToken(), "rt2");
      const json::Value doc = ParseOrNull(*p->content);
      EXPECT_EQ(*doc.Find("Kept"), json::Value(1));
      EXPECT_EQ(p->saves, 2) << "two document writes";
    } else {
      EXPECT_EQ(*p->content, before) << "nothing stored";
    }
  }
}

}  // namespace
}  // namespace tessel::clisdk::coreconfig
