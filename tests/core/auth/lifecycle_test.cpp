// The shared token lifecycle against the four kinds of the core.
#include <fmt/format.h>

#include <fstream>

#include "core/auth/container_authenticator.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/lifecycle_scenarios.h"
#include "core/auth/platform_authenticator.h"
#include "core/auth/vpc_authenticator.h"
#include "lib/datetime/datetime.h"

namespace tessel::authtest {
namespace {

fake::Answer IamAnswer(LifecycleTest& t, int n) {
  const std::string token = fmt::format("iam-token-{}", n);
  t.issuer.Record(token);
  return fake::Answer::Json(200, fmt::format(R"({{"access_token":"{}","refresh_token":"refresh-{}","token_type":"Bearer",)"
                                             R"("expires_in":{},"expiration":{}}})",
                                             token, n, kLifetime, t.now.load() + kLifetime));
}

template <class T>
Subject Wrap(std::shared_ptr<T> a) {
  core::TokenLifecycle* lc = &a->lifecycle();
  return Subject{std::move(a), lc};
}

const KindCase kIam{
    "iam", "POST", "/identity/token", false,
    [](LifecycleTest& t) {
      t.platform.AddHandler("POST", "/identity/token", t.issuer.Handle([&t](int n) { return IamAnswer(t, n); }));
    },
    [](LifecycleTest& t) {
      core::PropertyMap p{{"APIKEY", "my-api-key"}, {"AUTH_URL", t.platform.http_url()}};
      return Wrap(*core::NewIamAuthenticatorFromMap(&p));
    },
    [](LifecycleTest&) { return std::string("boom"); }};

const KindCase kContainer{
    "container", "POST", "/identity/token", false,
    [](LifecycleTest& t) {
      std::ofstream(t.home.File("cr-token")) << "compute-resource-token";
      t.platform.AddHandler("POST", "/identity/token", t.issuer.Handle([&t](int n) { return IamAnswer(t, n); }));
    },
    [](LifecycleTest& t) {
      core::PropertyMap p{{"CR_TOKEN_FILENAME", t.home.File("cr-token")},
                          {"IAM_PROFILE_NAME", "profile"},
                          {"AUTH_URL", t.platform.http_url()}};
      return Wrap(*core::NewContainerAuthenticatorFromMap(&p));
    },
    [](LifecycleTest& t) {
      return fmt::format("IAM 'get token' error, status code 500 received from '{}/identity/token': boom",
                         t.platform.http_url());
    }};

const KindCase kVpc{
    "vpc", "POST", "/instance_identity/v1/iam_token", false,
    [](LifecycleTest& t) {
      t.platform.AddRoute("PUT", "/instance_identity/v1/token",
                          {fake::Answer::Json(200, R"({"access_token":"instance-identity","created_at":"2024-01-01T00:00:00Z",)"
                                                   R"("expires_at":"2024-01-01T00:05:00Z","expires_in":300})")});
      t.platform.AddHandler("POST", "/instance_identity/v1/iam_token", t.issuer.Handle([&t](int n) {
        const std::string token = fmt::format("vpc-token-{}", n);
        t.issuer.Record(token);
        const auto expires = lib::datetime::FormatRFC3339({t.now.load() + kLifetime, 0});
        return fake::Answer::Json(200, fmt::format(R"({{"access_token":"{}","created_at":"2024-01-01T00:00:00Z",)"
                                                   R"("expires_at":"{}","expires_in":{}}})",
                                                   token, expires, kLifetime));
      }));
    },
    [](LifecycleTest& t) {
      core::PropertyMap p{{"AUTH_URL", t.platform.http_url()}};
      return Wrap(*core::NewVpcInstanceAuthenticatorFromMap(&p));
    },
    [](LifecycleTest& t) {
      return fmt::format(
          "VPC metadata service error, status code 500 received from '{}/instance_identity/v1/iam_token?version=2022-03-01': boom",
          t.platform.http_url());
    }};

const KindCase kOriel{
    "oriel", "POST", "/oriel-api/v1/authorize", true,
    [](LifecycleTest& t) {
      t.platform.AddHandler("POST", "/oriel-api/v1/authorize", t.issuer.Handle([&t](int n) {
        const std::string token = fake::MintJwt(fake::JwtClaims{{"username", std::string("admin")},
                                                                {"n", int64_t{n}},
                                                                {"iat", t.now.load()},
                                                                {"exp", t.now.load() + kLifetime}});
        t.issuer.Record(token);
        return fake::Answer::Json(200, fmt::format(R"({{"token":"{}","_messageCode_":"200","message":"Success"}})", token));
      }));
    },
    [](LifecycleTest& t) {
      core::PropertyMap p{{"AUTH_URL", t.platform.http_url() + "/oriel-api"}, {"USERNAME", "admin"}, {"PASSWORD", "pw"}};
      return Wrap(*core::NewOrielAuthenticatorFromMap(&p));
    },
    [](LifecycleTest&) { return std::string("boom"); }};

INSTANTIATE_TEST_SUITE_P(CoreKinds, LifecycleTest, ::testing::Values(kIam, kContainer, kVpc, kOriel), KindName);

}  // namespace
}  // namespace tessel::authtest
