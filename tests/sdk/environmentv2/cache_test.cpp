#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/environmentv2/environment_v2_cache.h"

namespace tessel {
namespace {

using namespace sdk::environmentv2;
using fake::Answer;

const std::string kSpec = R"({"metadata":{"asset_id":"hs-1","name":"S"},)"
                          R"("entity":{"hardware_specification":{"nodes":{"num_nodes":2}}}})";

// One lookup of a case: whose token, which scope, and what it must give.
struct Lookup {
  const char* claims;
  std::optional<std::string> space, project;
  const char* error;  // null: a record
};

struct CacheCase {
  const char* name;
  Answer answer;
  std::vector<Lookup> lookups;
  size_t requests;
  std::vector<std::string> keys;  // the entries afterwards
};

class CachedSpecifications : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }

  std::shared_ptr<EnvironmentV2WithCache> ClientFor(std::string_view claims,
                                                    std::shared_ptr<sdk::common::ResponseCache> cache) {
    // A platform token names its user in "uid", a public-cloud token in "id".
    const bool public_cloud = claims.find("\"uid\"") == std::string_view::npos;
    auto auth = sdk::common::NewRefreshableTokenAuthenticator(fake::MintJwt(claims), "", public_cloud);
    EXPECT_TRUE(auth) << auth.error().message();
    auto c = NewEnvironmentV2({"", platform_.http_url(), *auth});
    EXPECT_TRUE(c) << c.error().message();
    return NewEnvironmentV2WithCache(*c, std::move(cache));
  }

  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(CachedSpecifications, WhatIsStoredAndUnderWhichKey) {
  const char* ann = R"({"id":"ann"})";
  const char* bob = R"({"uid":"bob"})";
  const char* nobody = R"({"sub":"x"})";
  const std::string service_404 = R"({"errors":[{"message":"no such specification"}]})";
  const CacheCase cases[] = {
      {"a miss, then a hit with one request",
       Answer::Json(200, kSpec),
       {{ann, {}, "p-1", nullptr}, {ann, {}, "p-1", nullptr}},
       1,
       {"U:ann-P:p-1-HS:hs-1"}},
      {"a 404 is stored; the next lookup answers not found without a request",
       Answer::Json(404, service_404),
       {{ann, {}, "p-1", "no such specification"}, {ann, {}, "p-1", "HardwareSpecification not found"}},
       1,
       {"U:ann-P:p-1-HS:hs-1"}},
      {"a server error is not stored",
       Answer::Json(500, R"({"errors":[{"message":"boom"}]})"),
       {{ann, {}, "p-1", "boom"}, {ann, {}, "p-1", "boom"}},
       2,
       {}},
      {"two scopes make two requests, and no scope is a third",
       Answer::Json(200, kSpec),
       {{ann, {}, "p-1", nullptr}, {ann, "s-1", {}, nullptr}, {ann, {}, {}, nullptr}, {ann, "s-1", {}, nullptr}},
       3,
       {"U:ann-P:p-1-HS:hs-1", "U:ann-S:s-1-HS:hs-1", "U:ann-HS:hs-1"}},
      {"an empty project is a scope of its own",
       Answer::Json(200, kSpec),
       {{ann, {}, "", nullptr}, {ann, {}, {}, nullptr}},
       2,
       {"U:ann-P:-HS:hs-1", "U:ann-HS:hs-1"}},
      {"two users make two requests",
       Answer::Json(200, kSpec),
       {{ann, {}, "p-1", nullptr}, {bob, {}, "p-1", nullptr}},
       2,
       {"U:ann-P:p-1-HS:hs-1", "U:bob-P:p-1-HS:hs-1"}},
      {"a token without a user id: nothing cached",
       Answer::Json(200, kSpec),
       {{nobody, {}, "p-1", nullptr}, {nobody, {}, "p-1", nullptr}},
       2,
       {}},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", "/v2/hardware_specifications/hs-1", {c.answer});
    auto cache = sdk::common::NewResponseCache({std::chrono::minutes(5), std::chrono::milliseconds(0)});
    for (const Lookup& l : c.lookups) {
      auto client = ClientFor(l.claims, cache);
      auto o = client->NewHardwareSpecificationsGetOptions("hs-1");
      if (l.space) o->SetSpaceID(*l.space);
      if (l.project) o->SetProjectID(*l.project);
      auto [spec, response, err] = client->HardwareSpecificationsGet(o.get());
      if (l.error == nullptr) {
        ASSERT_FALSE(err) << err->message();
        ASSERT_TRUE(spec);
        EXPECT_EQ(*spec->Entity->HardwareSpecification->Nodes->NumNodes, 2);
      } else {
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message(), l.error);
        EXPECT_FALSE(spec);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->GetStatusCode(), c.answer.status);
      }
    }
    EXPECT_EQ(platform_.Requests().size(), c.requests);
    EXPECT_EQ(cache->Size(), c.keys.size());
    for (const auto& key : c.keys) EXPECT_TRUE(cache->Get(nullptr, key).second) << key;
  }
}

TEST_F(CachedSpecifications, AHitIsTheStoredResponseAndRecord) {
  platform_.AddRoute("GET", "/v2/hardware_specifications/hs-1", {Answer::Json(200, kSpec)});
  auto cache = sdk::common::NewResponseCache({std::chrono::minutes(5), std::chrono::milliseconds(0)});
  auto client = ClientFor(R"({"uid":"ann"})", cache);
  auto o = client->NewHardwareSpecificationsGetOptions("hs-1");
  auto first = client->HardwareSpecificationsGet(o.get());
  auto second = client->HardwareSpecificationsGetWithContext(core::Context::Background(), o.get());
  ASSERT_FALSE(first.error || second.error);
  EXPECT_EQ(first.result, second.result);
  EXPECT_EQ(first.response, second.response);
  // Incomplete options skip the cache and fail in the client.
  auto absent = client->HardwareSpecificationsGet(nullptr);
  ASSERT_TRUE(absent.error);
  EXPECT_EQ(absent.error->message(), "hardwareSpecificationsGetOptions cannot be nil");
  EXPECT_EQ(platform_.Requests().size(), 1u);
}

TEST_F(CachedSpecifications, KeysCannotBeForgedFromValues) {
  // A user id or an id holding the separators must not meet another lookup's key.
  sdk::common::TokenData plain, forged;
  plain.orielClaims = std::make_shared<sdk::common::PrivateCloudTokenClaims>();
  plain.orielClaims->Uid = "a";
  plain.kind = sdk::common::TokenKind::Oriel;
  forged = plain;
  forged.orielClaims = std::make_shared<sdk::common::PrivateCloudTokenClaims>();
  forged.orielClaims->Uid = "a-P:b";
  HardwareSpecificationsGetOptions scoped, unscoped;
  scoped.HardwareSpecificationGuid = "x";
  scoped.ProjectID = "b";
  unscoped.HardwareSpecificationGuid = "x";
  EXPECT_NE(hardwareSpecificationCacheKey(scoped, plain), hardwareSpecificationCacheKey(unscoped, forged));
  EXPECT_EQ(hardwareSpecificationCacheKey(unscoped, forged), "U:a-P%3Ab-HS:x");
}

TEST_F(CachedSpecifications, WithoutCacheOrTokenData) {
  platform_.AddRoute("GET", "/v2/hardware_specifications/hs-1", {Answer::Json(200, kSpec)});
  auto c = NewEnvironmentV2({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(c);
  auto cache = sdk::common::NewResponseCache({std::chrono::minutes(5), std::chrono::milliseconds(0)});
  auto cached = NewEnvironmentV2WithCache(*c, cache);
  auto err = cached->HardwareSpecificationsGet(cached->NewHardwareSpecificationsGetOptions("hs-1").get()).error;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "bearer token not provided in request context");
  EXPECT_EQ(cached->GetTokenData(nullptr).error().message(), "bearer token not provided in request context");
  EXPECT_TRUE(platform_.Requests().empty()) << "nothing sent";
  // Other operations pass through; a client without a cache asks the service every time.
  platform_.AddRoute("GET", "/v2/hardware_specifications", {Answer::Json(200, R"({"resources":[]})")});
  EXPECT_FALSE(cached->HardwareSpecificationsList(cached->NewHardwareSpecificationsListOptions().get()).error);
  auto uncached = NewEnvironmentV2WithCache(*c, nullptr);
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(uncached->HardwareSpecificationsGet(uncached->NewHardwareSpecificationsGetOptions("hs-1").get()).error);
  EXPECT_EQ(platform_.Requests("GET", "/v2/hardware_specifications/hs-1").size(), 2u);
  EXPECT_EQ(cached->Clone()->GetServiceURL(), platform_.http_url());
}

}  // namespace
}  // namespace tessel
