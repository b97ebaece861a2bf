// Which authenticator the factory builds from a service's properties, and the texts of the
// constructors it calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/auth/authenticator_factory.h"
#include "core/auth/container_authenticator.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/platform_authenticator.h"
#include "core/auth/vpc_authenticator.h"
#include "core/authenticators.h"
#include "core/service_properties.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"

namespace tessel::core {
namespace {

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Set("VELORIN_CREDENTIALS_FILE", std::nullopt);
    home_.Set("VCAP_SERVICES", std::nullopt);
  }
  void TearDown() override { lib::props::Clear(); }
  fake::TempHome home_;
};

TEST_F(FactoryTest, SelectionAndValidation) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> props;  // without the service prefix
    std::string want;  // authentication type, or the error text
  };
  const std::string need_profile = "At least one of IAMProfileName or IAMProfileID must be specified.";
  const std::vector<Case> cases = {
      {"API key alone means iam", {{"URL", "https://x"}, {"APIKEY", "k"}}, "iam"},
      {"nothing else means container", {{"URL", "https://x"}}, need_profile},
      {"container with a profile", {{"URL", "https://x"}, {"IAM_PROFILE_ID", "p"}}, "container"},
      {"bearer token in capitals", {{"AUTH_TYPE", "BEARERTOKEN"}, {"BEARER_TOKEN", "t"}}, "bearerToken"},
      {"Basic with a capital", {{"AUTH_TYPE", "Basic"}, {"USERNAME", "u"}, {"PASSWORD", "p"}}, "basic"},
      {"AUTHTYPE when AUTH_TYPE is empty", {{"AUTH_TYPE", ""}, {"AUTHTYPE", "basic"}, {"USERNAME", "u"}, {"PASSWORD", "p"}},
       "basic"},
      {"noAuth ignores the rest", {{"AUTH_TYPE", "noauth"}, {"APIKEY", "{bad}"}}, "noAuth"},
      {"vpc without a profile", {{"AUTH_TYPE", "VPC"}}, "vpc"},
      {"oriel", {{"AUTH_TYPE", "oriel"}, {"AUTH_URL", "https://x"}, {"USERNAME", "u"}, {"APIKEY", "k"}}, "oriel"},
      {"unknown type", {{"AUTH_TYPE", "magic"}}, "Unrecognized authentication type: magic"},
      {"basic without user", {{"AUTH_TYPE", "basic"}, {"PASSWORD", "p"}},
       "The Username property is required but was not specified."},
      {"bearer without token", {{"AUTH_TYPE", "bearerToken"}, {"URL", "https://x"}},
       "The BearerToken property is required but was not specified."},
      {"iam without key", {{"AUTH_TYPE", "iam"}}, "Exactly one of ApiKey or RefreshToken must be specified."},
      {"iam key in braces", {{"AUTH_TYPE", "iam"}, {"APIKEY", "{k}"}},
       "The ApiKey property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"iam secret without id", {{"APIKEY", "k"}, {"CLIENT_SECRET", "s"}},
       "The ClientId property is required but was not specified."},
      {"iam id without secret", {{"APIKEY", "k"}, {"CLIENT_ID", "c"}},
       "The ClientSecret property is required but was not specified."},
      {"container secret without id", {{"AUTH_TYPE", "container"}, {"IAM_PROFILE_NAME", "n"}, {"CLIENT_SECRET", "s"}},
       "The ClientID property is required but was not specified."},
      {"container id without secret", {{"AUTH_TYPE", "container"}, {"IAM_PROFILE_NAME", "n"}, {"CLIENT_ID", "c"}},
       "The ClientSecret property is required but was not specified."},
      {"vpc with both profiles", {{"AUTH_TYPE", "vpc"}, {"IAM_PROFILE_CRN", "c"}, {"IAM_PROFILE_ID", "i"}},
       "At most one of IAMProfileCRN or IAMProfileID may be specified."},
      {"oriel without user", {{"AUTH_TYPE", "oriel"}, {"AUTH_URL", "https://x"}, {"PASSWORD", "p"}},
       "The Username property is required but was not specified."},
      {"oriel with password and key",
       {{"AUTH_TYPE", "oriel"}, {"AUTH_URL", "https://x"}, {"USERNAME", "u"}, {"PASSWORD", "p"}, {"APIKEY", "k"}},
       "Exactly one of APIKey or Password must be specified."},
      {"oriel with neither", {{"AUTH_TYPE", "oriel"}, {"AUTH_URL", "https://x"}, {"USERNAME", "u"}},
       "Exactly one of APIKey or Password must be specified."},
      {"oriel without URL", {{"AUTH_TYPE", "oriel"}, {"USERNAME", "u"}, {"PASSWORD", "p"}},
       "The URL property is required but was not specified."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string service = "factory-" + std::to_string(++n);
    for (const auto& [k, v] : c.props) lib::props::Set(ServicePrefix(service) + k, v);
    auto a = GetAuthenticatorFromEnvironment(service);
    if (a) {
      ASSERT_NE(*a, nullptr);
      EXPECT_EQ((*a)->AuthenticationType(), c.want);
    } else {
      EXPECT_EQ(a.error().message(), c.want);
    }
  }
}

TEST_F(FactoryTest, PropertiesReachTheAuthenticator) {
  struct Case {
    std::string disable;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"true", true}, {"T", true}, {"1", true}, {"yes", false}, {"", false}, {"False", false}}) {
    SCOPED_TRACE(c.disable);
    lib::props::Clear();
    lib::props::Set("PROJECT_APIKEY", "k");
    lib::props::Set("PROJECT_AUTH_URL", "https://iam.example.com");
    lib::props::Set("PROJECT_SCOPE", "s");
    lib::props::Set("PROJECT_AUTH_DISABLE_SSL", c.disable);
    auto a = GetAuthenticatorFromEnvironment("project");
    ASSERT_TRUE(a);
    auto* iam = dynamic_cast<IamAuthenticator*>(a->get());
    ASSERT_NE(iam, nullptr);
    EXPECT_EQ(iam->ApiKey, "k");
    EXPECT_EQ(iam->URL, "https://iam.example.com");
    EXPECT_EQ(iam->Scope, "s");
    EXPECT_EQ(iam->DisableSSLVerification, c.want);
    EXPECT_TRUE(iam->Headers.empty());
  }
}

TEST_F(FactoryTest, NoPropertiesNoAuthenticator) {
  auto a = GetAuthenticatorFromEnvironment("nothing-set-for-this-one");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, nullptr);
  EXPECT_EQ(GetAuthenticatorFromEnvironment("").error().message(), "serviceName was not specified");
}

TEST_F(FactoryTest, NilMaps) {
  const std::string nil = "The 'properties' map cannot be nil.";
  EXPECT_EQ(NewIamAuthenticatorFromMap(nullptr).error().message(), nil);
  EXPECT_EQ(NewContainerAuthenticatorFromMap(nullptr).error().message(), nil);
  EXPECT_EQ(NewVpcInstanceAuthenticatorFromMap(nullptr).error().message(), nil);
  EXPECT_EQ(NewOrielAuthenticatorFromMap(nullptr).error().message(), nil);
}

}  // namespace
}  // namespace tessel::core
