// The per-user response cache and the cached GET wrapper.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "lib/model/codec.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/common/response_cache.h"

namespace tessel::sdk::common {
namespace {

// Checks that answers are cached per user and that the wrapper calls the service when no usable
// entry exists. `FakeOperation` stands in for the service and puts its call count into the project
// name, so `p1#1` seen twice means a cache hit and `p1#2` a second real call. `CacheTest::Get`
// joins the parts: it wraps a service and a cache, and passes `Key` to build the entry name from
// the caller's token and the project. `UserService` supplies callers whose tokens carry a chosen
// user ID.
struct Project {
  std::optional<std::string> Name;
  static const lib::model::RecordInfo& Info() {
    // Both objects are static, so they are built once, on the first call, and the returned
    // reference stays valid.
    static const lib::model::FieldInfo fields[] = {lib::model::F<&Project::Name>("Name", "name")};
    static const auto info = lib::model::MakeRecordInfo<Project>("Project", fields);
    return info;
  }
};

struct ProjectGetOptions {
  std::string ProjectID;
};

using Cached = ServiceWithCache<ProjectGetOptions, Project>;

std::shared_ptr<core::BaseService> ServiceFor(std::shared_ptr<core::Authenticator> auth) {
  // This address is never contacted, because `FakeOperation` answers in place of a request.
  auto s = core::NewBaseService(std::make_shared<core::ServiceOptions>(core::ServiceOptions{"https://projects.example", auth, false}));
  EXPECT_TRUE(s) << s.error().message();
  return *s;
}

std::shared_ptr<core::BaseService> UserService(const std::string& uid) {
  // An empty `uid` gives a token that has a username but no user ID, the case
  // `CallersWithoutUserIdShareNothing` needs.
  const std::string claims = uid.empty() ? R"({"username":"nobody"})" : fmt::format(R"({{"uid":"{}"}})", uid);
  return ServiceFor(*NewRefreshableTokenAuthenticator(fake::MintJwt(claims), "", false));
}

// The operation behind the cache: counts its calls and answers from the status it is given.
struct FakeOperation {
  int status = 200;
  int calls = 0;
  bool with_model = true;

  OperationResult<Project> operator()(const std::shared_ptr<core::Context>&, const ProjectGetOptions& o) {
    // Counting comes before the name is built, so the first project is `p1#1`.
    ++calls;
    auto response = std::make_shared<core::DetailedResponse>();
    response->StatusCode = status;
    // The response goes back beside the error; without it the wrapper would have nothing to store
    // for a 404.
    if (status != 200) return {nullptr, response, Error(fmt::format("service says {}", status))};
    auto project = std::make_shared<Project>();
    project->Name = o.ProjectID + "#" + std::to_string(calls);
    // Without the model the caller still gets the project, but the response that is stored does
    // not contain it.
    if (with_model) {
      response->Result.kind = core::ResultKind::Model;
      response->Result.model = project;
    }
    return {project, response, std::nullopt};
  }
};

// User `1001` and project `p1` give `U:1001-P:p1`. Without the user part, two users would read
// each other's answers.
std::string Key(const ProjectGetOptions& o, const TokenData& t) { return fmt::format("U:{}-P:{}", t.GetUserID(), o.ProjectID); }

std::string Describe(const OperationResult<Project>& r) {
  if (r.error) return "error: " + r.error->message();
  return r.result ? r.result->Name.value_or("") : "<no result>";
}

class CacheTest : public ::testing::Test {
 protected:
  // Entries live five minutes and the clean-up runs every minute, far longer than a test takes, so
  // nothing expires by accident.
  std::shared_ptr<ResponseCache> cache = NewResponseCache({std::chrono::minutes(5), std::chrono::minutes(1)});
  FakeOperation op;
  OperationResult<Project> Get(const std::shared_ptr<core::BaseService>& s, const std::string& id,
                               std::shared_ptr<ResponseCache> c) {
    // The wrapper is new on each call, so a hit can only come from the cache that was passed in.
    Cached cached(s, std::move(c));
    // The lambda reaches `op` through `this`; a copy would lose the call count.
    return cached.GetResponse(nullptr, ProjectGetOptions{id}, Key, [this](auto& ctx, auto& o) { return op(ctx, o); });
  }
  OperationResult<Project> Get(const std::shared_ptr<core::BaseService>& s, const std::string& id) { return Get(s, id, cache); }
};

TEST_F(CacheTest, WithoutACacheEveryCallGoesToTheService) {
  // Basic credentials hold no user ID. Without a cache no key is needed, so the calls still go
  // through.
  auto basic = ServiceFor(*core::NewBasicAuthenticator("u", "p"));
  EXPECT_EQ(Describe(Get(basic, "p1", nullptr)), "p1#1");
  EXPECT_EQ(Describe(Get(basic, "p1", nullptr)), "p1#2");
}

TEST_F(CacheTest, AServiceWithoutTokenDataIsNotCalled) {
  auto basic = ServiceFor(*core::NewBasicAuthenticator("u", "p"));
  // With a cache the key needs token data, and its absence is reported before the operation runs.
  EXPECT_EQ(Describe(Get(basic, "p1")), "error: bearer token not provided in request context");
  EXPECT_EQ(op.calls, 0);
}

TEST_F(CacheTest, EntriesArePerUser) {
  auto alice = UserService("1001");
  auto bob = UserService("1002");
  EXPECT_EQ(Describe(Get(alice, "p1")), "p1#1");
  EXPECT_EQ(Describe(Get(bob, "p1")), "p1#2");
  EXPECT_EQ(Describe(Get(alice, "p1")), "p1#1");
  EXPECT_EQ(Describe(Get(bob, "p1")), "p1#2");
  EXPECT_EQ(op.calls, 2);
  EXPECT_EQ(cache->Size(), 2u);
}

TEST_F(CacheTest, CallersWithoutUserIdShareNothing) {
  auto anonymous = UserService("");
  EXPECT_EQ(Describe(Get(anonymous, "p1")), "p1#1");
  // All such callers would otherwise share the key `U:-P:p1`, so their answers are not stored at
  // all.
  EXPECT_EQ(Describe(Get(anonymous, "p1")), "p1#2");
  EXPECT_EQ(cache->Size(), 0u);
}

TEST_F(CacheTest, WhatIsStored) {
  struct Case {
    std::string name;
    int status;
    bool with_model;
    std::string first, second;
    int calls;
  };
  // Success and 404 are stored, 500 is not. The first 404 passes on the service's own error, while
  // the repeat gets a `NotFoundError` made from the stored answer. A stored answer without its
  // model leads to a second call, hence `p1#2`.
  const std::vector<Case> cases = {
      {"success", 200, true, "p1#1", "p1#1", 1},
      {"not found: the second time from the cache", 404, true, "error: service says 404", "error: Project not found", 1},
      {"server error is not stored", 500, true, "error: service says 500", "error: service says 500", 2},
      {"stored answer without the model counts as absent", 200, false, "p1#1", "p1#2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same user and project, so an old cache would answer for the next case.
    cache = NewResponseCache({std::chrono::minutes(5), std::chrono::minutes(1)});
    op = FakeOperation{c.status, 0, c.with_model};
    auto user = UserService("1001");
    auto first = Get(user, "p1");
    auto second = Get(user, "p1");
    EXPECT_EQ(Describe(first), c.first);
    EXPECT_EQ(Describe(second), c.second);
    EXPECT_EQ(op.calls, c.calls);
    if (c.status == 404) {
      EXPECT_EQ(second.response, first.response);  // the stored answer itself
      ASSERT_NE(second.error->As<NotFoundError>(), nullptr);
      EXPECT_EQ(second.error->As<NotFoundError>()->TypeName, "Project");
    }
  }
}

TEST_F(CacheTest, EntriesExpire) {
  cache = NewResponseCache({std::chrono::milliseconds(40), std::chrono::milliseconds(10)});
  auto user = UserService("1001");
  EXPECT_EQ(Describe(Get(user, "p1")), "p1#1");
  EXPECT_EQ(Describe(Get(user, "p1")), "p1#1");
  // The wait covers the 40 ms lifetime and several clean-up rounds of 10 ms, with room for a slow
  // machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(cache->Size(), 0u);  // removed by the clean-up
  EXPECT_EQ(Describe(Get(user, "p1")), "p1#2");
}

TEST(ResponseCache, ExpiredEntryIsAbsentBeforeTheCleanUp) {
  // The clean-up is an hour away, so `Get` itself has to notice that the entry is too old.
  auto cache = NewResponseCache({std::chrono::milliseconds(20), std::chrono::hours(1)});
  auto response = std::make_shared<core::DetailedResponse>();
  cache->Set(nullptr, "k", response);
  EXPECT_EQ(cache->Get(nullptr, "k"), std::make_pair(response, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(cache->Get(nullptr, "k").second);
  EXPECT_FALSE(cache->Get(nullptr, "other").second);
}

}  // namespace
}  // namespace tessel::sdk::common
