// The identity-service providers: where each finds its key, which errors mark an invalid one,
// and what a valid one hands the cache.
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeplatform/identity_tokens.h"
#include "fakeplatform/test_env.h"
#include "objstore/sorvane/credentials/settings.h"
#include "objstore/sorvane/credentials/veloriniam/provider.h"

namespace tessel::objstore::credentials::veloriniam {
namespace {

// The lines live apart from the test's frame: a retrieval task of the cache can drop the last
// reference to a provider (whose destructor logs) after the test body has returned.
struct Logged {
  struct Store {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Store> store = std::make_shared<Store>();
  sorvane::Config Config() {
    sorvane::Config c;
    c.Logger = std::make_shared<sorvane::LoggerFunc>([store = store](std::span<const std::string> v) {
      std::string line;
      for (const auto& s : v) line += (line.empty() ? "" : " ") + s;
      std::lock_guard lk(store->mu);
      store->lines.push_back(line);
    });
    c.LogLevel = sorvane::LogLevelDebug;
    return c;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(store->mu);
    return store->lines;
  }
  bool Has(std::string_view part) const {
    for (const auto& l : Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

std::string Code(const sorvaneerr::ErrorRef& e) {
  auto* c = sorvaneerr::AsError(e);
  return c ? c->Code() : "";
}

class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.Start());
    tokens.Install(platform);
    CredentialSettings s;
    s.auth_endpoint = platform.http_url() + "/identity/token";
    SetCredentialSettings(s);
    std::filesystem::create_directories(home.File(".sorvane"));
  }
  void TearDown() override { ResetCredentialSettings(); }
  void Write(const std::string& rel, const std::string& text) { std::ofstream(home.File(rel)) << text; }

  fake::TempHome home;
  fake::Platform platform;
  fake::IdentityTokens tokens;
};

TEST_F(ProvidersTest, WhereEachLooks) {
  Write(".sorvane/credentials", "[default]\nvelorin_api_key_id = K1\n[dev]\nvelorin_api_key_id = K2\n"
                                "velorin_service_instance_id = crn:dev\n[nokey]\nvelorin_service_instance_id = x\n");
  Write(".sorvane/config", "[default]\nvelorin_api_key_id = C1\n[profile dev]\nvelorin_api_key_id = C2\n");
  const std::string creds = home.File(".sorvane/credentials");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::function<std::shared_ptr<Provider>(const sorvane::Config&)> make;
    std::string provider_name;
    std::string error;  // code of ErrorStatus; empty: valid
    std::string message = "";
    std::string key = "";  // the API key a valid one exchanges
  } cases[] = {
      {"environment without a key", {}, NewEnvProvider, "EnvProviderVelorin", "VelorinApiKeyIdNotFound",
       "Velorin API Key Id not found"},
      {"environment", {{"VELORIN_API_KEY_ID", "E"}}, NewEnvProvider, "EnvProviderVelorin", "", "", "E"},
      {"credentials default section", {}, [](auto& c) { return NewSharedCredentialsProvider(c, "", ""); },
       "SharedCredentialsProviderVelorin", "", "", "K1"},
      {"credentials profile from the environment", {{"SORVANE_PROFILE", "dev"}},
       [](auto& c) { return NewSharedCredentialsProvider(c, "", ""); }, "SharedCredentialsProviderVelorin", "", "", "K2"},
      {"config profile from the environment", {{"SORVANE_PROFILE", "dev"}},
       [](auto& c) { return NewSharedConfigProvider(c, "", ""); }, "SharedConfigProviderVelorin", "", "", "C2"},
      {"config profile given wins", {{"SORVANE_PROFILE", "nope"}}, [](auto& c) { return NewSharedConfigProvider(c, "", "dev"); },
       "SharedConfigProviderVelorin", "", "", "C2"},
      {"section without a key", {}, [](auto& c) { return NewSharedCredentialsProvider(c, "", "nokey"); },
       "SharedCredentialsProviderVelorin", "VelorinApiKeyIdNotFound"},
      {"missing section", {}, [creds](auto& c) { return NewSharedCredentialsProvider(c, creds, "gone"); },
       "SharedCredentialsProviderVelorin", "SharedCredentialsProfileNotFound",
       "Shared Credentials Section 'gone' not Found in file '" + creds + "'"},
      {"missing file", {{"SORVANE_SHARED_CREDENTIALS_FILE", "/nonexistent/creds"}},
       [](auto& c) { return NewSharedCredentialsProvider(c, "", ""); }, "SharedCredentialsProviderVelorin",
       "SharedCredentialsOpenError", "Shared Credentials Open Error"},
      {"config file variable", {{"SORVANE_CONFIG_FILE", creds}}, [](auto& c) { return NewSharedConfigProvider(c, "", ""); },
       "SharedConfigProviderVelorin", "", "", "K1"},
      {"no home", {{"HOME", ""}}, [](auto& c) { return NewSharedConfigProvider(c, "", ""); }, "SharedConfigProviderVelorin",
       "SharedCredentialsHomeNotFound", "Shared Credentials Home folder not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempHome scope;  // restores the variables below afterwards
    scope.Set("HOME", home.path());
    for (const auto& [k, v] : c.env) scope.Set(k, v);
    Logged log;
    auto p = c.make(log.Config());
    EXPECT_EQ(p->providerName(), c.provider_name);
    EXPECT_EQ(Code(p->ErrorStatus), c.error);
    EXPECT_EQ(p->IsValid(), c.error.empty());
    if (!c.message.empty()) { EXPECT_EQ(sorvaneerr::AsError(p->ErrorStatus)->Message(), c.message); }
    if (!c.error.empty()) {
      Retrieved r = p->Retrieve();
      EXPECT_EQ(r.error, p->ErrorStatus);
      EXPECT_EQ(r.value, Value{.ProviderName = c.provider_name});
      EXPECT_TRUE(log.Has(c.error)) << "the reason is logged at the debug level";
    } else {
      ASSERT_EQ(p->Retrieve().error, nullptr);
      auto forms = tokens.Forms(fake::IdentityTokens::kAPIKeyGrant);
      ASSERT_FALSE(forms.empty());
      EXPECT_EQ(forms.back()[0], std::make_pair(std::string("apikey"), c.key));
    }
  }
}

TEST_F(ProvidersTest, ValidProviderHandsOutTheToken) {
  Logged log;
  auto creds = NewStaticCredentials(log.Config(), "", "KEY", "crn:instance");
  Retrieved a = creds->Get();
  ASSERT_EQ(a.error, nullptr) << a.error->ErrorText();
  Retrieved b = creds->Get();
  EXPECT_EQ(tokens.Count(fake::IdentityTokens::kAPIKeyGrant), 1);
  EXPECT_EQ(a.value.Token.AccessToken, "access-1");
  EXPECT_EQ(b.value.Token.AccessToken, "access-1");
  EXPECT_EQ(a.value.ProviderName, "StaticProviderVelorin");
  EXPECT_EQ(a.value.ProviderType, "oauth");
  EXPECT_EQ(a.value.ServiceInstanceID, "crn:instance");
  EXPECT_EQ(a.value.Token.TokenType, "Bearer");
  EXPECT_FALSE(a.value.HasKeys());
  EXPECT_TRUE(log.Has("using default auth endpoint"));
  for (const auto& l : log.Lines()) EXPECT_EQ(l.find("access-1"), std::string::npos) << "tokens are never logged: " << l;
}

TEST_F(ProvidersTest, TokenManagerFailure) {
  tokens.Script(fake::IdentityTokens::kAPIKeyGrant, {fake::Answer::Text(500, "down")});
  for (bool debug : {true, false}) {
    Logged log;
    sorvane::Config config = debug ? log.Config() : sorvane::Config{};
    auto p = NewProvider("StaticProvider", config, "KEY", platform.http_url() + "/identity/token", "", nullptr);
    Retrieved r = p->Retrieve();
    auto* e = sorvaneerr::AsError(r.error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), "TokenManagerRetrieveError");
    EXPECT_EQ(e->Message(), "error retrieving the token");
    EXPECT_EQ(e->OrigErr() != nullptr, debug) << "the cause only at the debug level";
    EXPECT_EQ(r.value, Value{});
  }
}

}  // namespace
}  // namespace tessel::objstore::credentials::veloriniam
