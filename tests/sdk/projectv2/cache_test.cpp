/*
 * Checks the caching wrapper around the projects client against a fake HTTP platform, mostly by
 * counting the requests that arrive there. The fixture starts the platform, adds the routes and
 * makes one cache; ClientFor then mints a token, builds a plain client with it and wraps that
 * client around a cache. A read answered from the cache leaves the platform's count unchanged, so
 * the counts tell hits from misses. Clients made within one test can share the cache, because an
 * entry's key carries the user, the project and, for member reads, the member.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/projectv2/project_v2_with_cache.h"

namespace tessel {
namespace {

using namespace sdk::projectv2;
using fake::Answer;

// A projects client whose token names a user; the cache keys on that user.
class CachedProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    platform_.AddRoute("GET", "/v2/projects/{id}", {Answer::Json(200, R"({"entity":{"name":"demo"}})")});
    platform_.AddRoute("GET", "/v2/projects/{id}/members/{user}", {Answer::Json(200, R"({"role":"admin","user_name":"m"})")});
    // Five minutes is far longer than these tests wait, so no entry expires under them;
    // EntriesExpire makes a short-lived cache of its own.
    cache_ = sdk::common::NewResponseCache({std::chrono::minutes(5), std::chrono::milliseconds(0)});
  }

  // claims: a public-cloud token carries "id", a platform token "uid".
  std::shared_ptr<ProjectV2WithCache> ClientFor(std::string_view claims, bool public_cloud,
                                                std::shared_ptr<sdk::common::ResponseCache> cache) {
    auto auth = sdk::common::NewRefreshableTokenAuthenticator(fake::MintJwt(claims), "", public_cloud);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, so it cannot stand in a
    // function that has a result.
    EXPECT_TRUE(auth) << auth.error().message();
    auto c = NewProjectV2({"", platform_.http_url(), *auth});
    EXPECT_TRUE(c) << c.error().message();
    return NewProjectV2WithCache(*c, std::move(cache));
  }
  std::shared_ptr<ProjectV2WithCache> ClientFor(std::string_view claims) { return ClientFor(claims, true, cache_); }

  // Counts the requests for one path whichever client sent them, so a total adds up the users of a
  // test.
  size_t Calls(std::string_view path) { return platform_.Requests("GET", path).size(); }

  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<sdk::common::ResponseCache> cache_;
};

TEST_F(CachedProjects, OneCallPerUserAndProject) {
  auto ann = ClientFor(R"({"id":"ann"})");
  auto bob = ClientFor(R"({"uid":"bob"})", false, cache_);
  // The same options serve ann and bob: the user part of the key comes from the client's token,
  // not from the options.
  auto o = ann->NewProjectGetOptions("p1");
  auto [first, r1, e1] = ann->ProjectGet(o.get());
  auto [second, r2, e2] = ann->ProjectGet(o.get());
  ASSERT_FALSE(e1 || e2);
  EXPECT_EQ(first, second) << "a hit answers with the stored record";
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(*second->Entity->Name, "demo");
  EXPECT_EQ(Calls("/v2/projects/p1"), 1u);

  ASSERT_FALSE(bob->ProjectGet(o.get()).error);
  ASSERT_FALSE(ann->ProjectGet(ann->NewProjectGetOptions("p2").get()).error);
  EXPECT_EQ(Calls("/v2/projects/p1"), 2u) << "another user has an entry of its own";
  EXPECT_EQ(Calls("/v2/projects/p2"), 1u);
  // Pins the layout of the keys: ann's read of p1 is stored under U:ann-P:p1, and a member read
  // adds -M: and the member's name.
  for (const char* key : {"U:ann-P:p1", "U:bob-P:p1", "U:ann-P:p2"})
    EXPECT_TRUE(cache_->Get(nullptr, key).second) << key;
}

TEST_F(CachedProjects, MemberReadsKeyOnTheMember) {
  auto ann = ClientFor(R"({"id":"ann"})");
  // The third read repeats m1, so three reads make two requests, one for each member.
  for (const char* member : {"m1", "m2", "m1"}) {
    auto [m, resp, err] = ann->MemberGet(ann->NewMemberGetOptions("p", member).get());
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(*m->Role, "admin");
  }
  EXPECT_EQ(Calls("/v2/projects/p/members/m1"), 1u);
  EXPECT_EQ(Calls("/v2/projects/p/members/m2"), 1u);
  EXPECT_TRUE(cache_->Get(nullptr, "U:ann-P:p-M:m2").second);
}

TEST_F(CachedProjects, WhatIsStored) {
  struct Case {
    const char* name;
    Answer answer;
    size_t calls_after_two_reads;
    const char* second_error;  // null: success
  } cases[] = {
      {"404 is stored and answered as not found", Answer::Json(404, R"({"errors":[{"message":"no project"}]})"), 1,
       "Project not found"},
      {"500 is not stored", Answer::Json(500, R"({"errors":[{"message":"boom"}]})"), 2, "boom"},
      {"success is stored", Answer::Json(200, R"({"entity":{}})"), 1, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A path of its own for each case (q0, q1, q2): the cache is shared, so an answer stored by
    // one case would otherwise serve the next.
    const std::string path = "/v2/projects/q" + std::to_string(n++);
    // SetUp's {id} route matches this path too; the case depends on the exact path being answered
    // by the route added here.
    platform_.AddRoute("GET", path, {c.answer});
    auto ann = ClientFor(R"({"id":"ann"})");
    auto o = ann->NewProjectGetOptions(path.substr(std::string("/v2/projects/").size()));
    auto first = ann->ProjectGet(o.get());
    auto second = ann->ProjectGet(o.get());
    EXPECT_EQ(Calls(path), c.calls_after_two_reads);
    if (c.second_error == nullptr) {
      EXPECT_FALSE(second.error);
      EXPECT_TRUE(second.result);
    } else {
      ASSERT_TRUE(second.error);
      EXPECT_EQ(second.error->message(), c.second_error);
      EXPECT_FALSE(second.result);
      // An error that comes from the cache still has a response: the second 404 made no request,
      // yet its status can be read.
      EXPECT_EQ(second.response->GetStatusCode(), c.answer.status);
    }
    if (c.answer.status == 404) {
      EXPECT_EQ(first.error->message(), "no project") << "the first 404 is the service's own error";
      EXPECT_NE(second.error->As<sdk::common::NotFoundError>(), nullptr);
    }
  }
}

TEST_F(CachedProjects, ReadsWithoutACacheableUserGoToTheService) {
  // A token without a user id must not share one entry among all such callers.
  auto anonymous = ClientFor(R"({"sub":"x"})");
  auto o = anonymous->NewProjectGetOptions("p1");
  ASSERT_FALSE(anonymous->ProjectGet(o.get()).error);
  ASSERT_FALSE(anonymous->ProjectGet(o.get()).error);
  EXPECT_EQ(Calls("/v2/projects/p1"), 2u);
  EXPECT_EQ(cache_->Size(), 0u);

  // Incomplete options skip the cache and fail in the client.
  auto ann = ClientFor(R"({"id":"ann"})");
  EXPECT_EQ(ann->ProjectGet(nullptr).error->message(), "projectGetOptions cannot be nil");
  EXPECT_EQ(ann->MemberGet(std::make_shared<MemberGetOptions>()->SetProjectID("p")).error->message(),
            "memberGetOptions failed validation:\nKey: 'MemberGetOptions.UserName' Error:Field validation for "
            "'UserName' failed on the 'required' tag");

  // No cache at all: straight to the service.
  auto uncached = ClientFor(R"({"id":"ann"})", true, nullptr);
  // The count stood at 2 before this read, since the incomplete calls above sent nothing; this one
  // makes it 3.
  ASSERT_FALSE(uncached->ProjectGet(o.get()).error);
  EXPECT_EQ(Calls("/v2/projects/p1"), 3u);
}

TEST_F(CachedProjects, AuthenticatorWithoutTokenData) {
  // This authenticator holds no token to take a user from. Unlike the token that merely lacks an
  // id, which falls back to the service, this makes the cached read fail.
  auto c = NewProjectV2({"", platform_.http_url(), core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(c);
  auto cached = NewProjectV2WithCache(*c, cache_);
  auto err = cached->ProjectGet(cached->NewProjectGetOptions("p1").get()).error;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "bearer token not provided in request context");
  EXPECT_TRUE(platform_.Requests().empty()) << "nothing sent";
  platform_.AddRoute("GET", "/v2/projects", {Answer::Json(200, R"({"resources":[]})")});
  EXPECT_FALSE(cached->ProjectsList(cached->NewProjectsListOptions().get()).error) << "other reads bypass the cache";
}

TEST_F(CachedProjects, EntriesExpire) {
  // Entries live 50 ms and the clean-up interval is 10 ms. Both reads below must fall within those
  // 50 ms for the count of 1 to hold.
  auto short_cache = sdk::common::NewResponseCache({std::chrono::milliseconds(50), std::chrono::milliseconds(10)});
  auto ann = ClientFor(R"({"id":"ann"})", true, short_cache);
  auto o = ann->NewProjectGetOptions("p1");
  ASSERT_FALSE(ann->ProjectGet(o.get()).error);
  ASSERT_FALSE(ann->ProjectGet(o.get()).error);
  EXPECT_EQ(Calls("/v2/projects/p1"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // Nothing reads the cache between the sleep and this check, so an empty cache shows removal by
  // the clean-up and not by a lookup.
  EXPECT_EQ(short_cache->Size(), 0u) << "the clean-up removed the expired entry";
  ASSERT_FALSE(ann->ProjectGet(o.get()).error);
  EXPECT_EQ(Calls("/v2/projects/p1"), 2u);
}

TEST_F(CachedProjects, PlumbingAndCloneBelongToTheWrappedClient) {
  auto ann = ClientFor(R"({"id":"ann"})");
  EXPECT_EQ(ann->GetServiceURL(), platform_.http_url());
  EXPECT_EQ(ann->GetServiceURLForRegion("x").error().message(), "service does not support regional URLs");
  std::shared_ptr<ProjectV2> clone = ann->Clone();
  auto o = clone->NewProjectGetOptions("p1");
  // ann reads first, so an entry for p1 exists before the clone asks. One request from ann and two
  // from the clone give the 3 below.
  ASSERT_FALSE(ann->ProjectGet(o.get()).error);
  ASSERT_FALSE(clone->ProjectGet(o.get()).error);
  ASSERT_FALSE(clone->ProjectGet(o.get()).error);
  EXPECT_EQ(Calls("/v2/projects/p1"), 3u) << "the clone has no cache";
  core::Headers headers;
  headers.Set("X-Default", "d");
  // Set through the wrapper and looked for on the wire, which shows that the header reaches the
  // client that does the sending.
  ann->SetDefaultHeaders(headers);
  platform_.AddRoute("GET", "/v2/projects", {Answer::Json(200, R"({"resources":[]})")});
  ASSERT_FALSE(ann->ProjectsList(ann->NewProjectsListOptions().get()).error);
  EXPECT_EQ(platform_.Requests("GET", "/v2/projects").back().header("X-Default"), "d");
}

}  // namespace
}  // namespace tessel
