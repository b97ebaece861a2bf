// The four S3 waiters against the local platform through a session-made client: each waiter's
// acceptors by status, attempts and pauses (injected, so no test waits 5 s), options,
// cancellation, an invalid input, and a fresh copy of the input for every attempt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/platform_suite.h"
#include "fakeplatform/test_env.h"
#include "objstore/service/s3/client.h"
#include "objstore/sorvane/session/session.h"

namespace tessel::objstore::service::s3 {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::EndsWith;

class S3WaitersTest : public fake::PlatformSuite {
 protected:

  // A client of the platform; with `pauses`, the pauses are recorded instead of slept.
  std::shared_ptr<S3> Client(std::vector<nanoseconds>* pauses) {
    sorvane::Config cfg;
    cfg.WithEndpoint(platform_->http_url())
        .WithRegion("us-east-1")
        .WithS3ForcePathStyle(true)
        .WithMaxRetries(0)
        .WithCredentials(credentials::NewStaticCredentials("AKID", "SECRET", ""));
    if (pauses) cfg.WithSleepDelay([pauses](nanoseconds d) { pauses->push_back(d); });
    auto [sess, err] = session::NewSession({&cfg});
    EXPECT_EQ(err, nullptr);
    return New(*sess);
  }
  static std::vector<fake::Answer> Statuses(const std::vector<int>& codes) {
    std::vector<fake::Answer> out;
    for (int c : codes) out.push_back(fake::Answer::Text(c, ""));
    return out;
  }
  static std::shared_ptr<HeadBucketInput> Bucket(std::string name = "bkt") {
    auto in = std::make_shared<HeadBucketInput>();
    in->SetBucket(std::move(name));
    return in;
  }
  static std::shared_ptr<HeadObjectInput> Object() {
    auto in = std::make_shared<HeadObjectInput>();
    in->SetBucket("bkt").SetKey("a/key.txt");
    return in;
  }

};

using WaitFn = std::function<sorvaneerr::ErrorRef(S3&)>;

TEST_F(S3WaitersTest, AcceptorsByStatus) {
  const WaitFn bucket_exists = [](S3& c) { return c.WaitUntilBucketExists(Bucket()); };
  const WaitFn bucket_gone = [](S3& c) { return c.WaitUntilBucketNotExists(Bucket()); };
  const WaitFn object_exists = [](S3& c) { return c.WaitUntilObjectExists(Object()); };
  const WaitFn object_gone = [](S3& c) { return c.WaitUntilObjectNotExists(Object()); };
  const std::string exceeded = "ResourceNotReady: exceeded wait attempts";
  const struct {
    const char* name;
    WaitFn wait;
    bool object;
    std::vector<int> answers;  // one per request, the last repeating
    std::string want;          // error text; empty: success
    size_t requests;
  } cases[] = {
      {"bucket exists: 200", bucket_exists, false, {200}, "", 1},
      {"bucket exists: 301", bucket_exists, false, {301}, "", 1},
      {"bucket exists: 403", bucket_exists, false, {403}, "", 1},
      {"bucket exists: 404 polls again", bucket_exists, false, {404, 404, 200}, "", 3},
      {"bucket exists: never", bucket_exists, false, {500}, exceeded, 20},
      {"bucket gone: 404", bucket_gone, false, {404}, "", 1},
      {"bucket gone: 200 polls again", bucket_gone, false, {200, 200, 404}, "", 3},
      {"object exists: 200", object_exists, true, {404, 200}, "", 2},
      {"object exists: 403 matches nothing", object_exists, true, {403}, exceeded, 20},
      {"object gone: 404", object_gone, true, {404}, "", 1},
      {"object gone: 200 polls again", object_gone, true, {200, 404}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    const std::string path = c.object ? "/bkt/a/key.txt" : "/bkt";
    platform_->AddRoute("HEAD", path, Statuses(c.answers));
    std::vector<nanoseconds> pauses;
    auto s3 = Client(&pauses);
    auto err = c.wait(*s3);
    EXPECT_EQ(err ? err->ErrorText() : "", c.want);
    const auto sent = platform_->Requests("HEAD", path);
    EXPECT_EQ(sent.size(), c.requests);
    EXPECT_EQ(pauses, std::vector<nanoseconds>(c.requests - 1, seconds(5)));
    for (const auto& r : sent) {
      const std::string ua = r.header("User-Agent").value_or("");
      EXPECT_THAT(ua, EndsWith(" Waiter"));
      EXPECT_EQ(ua.find("Waiter"), ua.rfind("Waiter")) << ua;
    }
  }
}

TEST_F(S3WaitersTest, InvalidInputFailsEveryAttempt) {
  std::vector<nanoseconds> pauses;
  auto err = Client(&pauses)->WaitUntilBucketExists(std::make_shared<HeadBucketInput>());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrorText(), "ResourceNotReady: exceeded wait attempts");
  EXPECT_EQ(pauses.size(), 19u);
  EXPECT_TRUE(platform_->Requests().empty()) << "no request leaves without its bucket";
  pauses.clear();
  err = Client(&pauses)->WaitUntilBucketExists(nullptr);
  ASSERT_NE(err, nullptr) << "an absent input is an empty one";
  EXPECT_EQ(pauses.size(), 19u);
}

TEST_F(S3WaitersTest, OptionsAndFreshInputs) {
  platform_->AddRoute("HEAD", "/bkt", Statuses({404}));
  auto input = Bucket();
  std::vector<const void*> seen;
  std::vector<std::string> buckets;
  std::vector<nanoseconds> pauses;
  auto s3 = Client(&pauses);
  auto ctx = core::Context::WithCancel();
  auto err = s3->WaitUntilBucketExistsWithContext(
      *ctx, input,
      {request::WithWaiterMaxAttempts(3), request::WithWaiterRequestOptions({[&](request::Request& r) {
         auto* in = r.Params.As<HeadBucketInput>();
         ASSERT_NE(in, nullptr);
         seen.push_back(in);
         buckets.push_back(in->getBucket());
         in->SetBucket("changed");  // must not reach the next attempt or the caller
       }})});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrorText(), "ResourceNotReady: exceeded wait attempts");
  EXPECT_EQ(buckets, (std::vector<std::string>{"bkt", "bkt", "bkt"}));
  for (const void* p : seen) EXPECT_NE(p, input.get());
  EXPECT_EQ(input->getBucket(), "bkt");
  EXPECT_EQ(platform_->Requests("HEAD", "/changed").size(), 3u);
  EXPECT_EQ(pauses.size(), 2u);

  // One attempt: one request, no pause.
  platform_->Clear();
  platform_->AddRoute("HEAD", "/bkt", Statuses({404}));
  pauses.clear();
  err = s3->WaitUntilBucketExistsWithContext(*ctx, input, {request::WithWaiterMaxAttempts(1)});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ErrorText(), "ResourceNotReady: exceeded wait attempts");
  EXPECT_EQ(platform_->Requests().size(), 1u);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(S3WaitersTest, Cancellation) {
  platform_->AddRoute("HEAD", "/bkt", Statuses({404}));
  auto s3 = Client(nullptr);  // real, context-aware pauses
  {
    SCOPED_TRACE("cancelled during the third pause");
    auto ctx = core::Context::WithCancel();
    int sleeps = 0;
    const auto start = std::chrono::steady_clock::now();
    auto err = s3->WaitUntilBucketExistsWithContext(
        *ctx, Bucket(), {[&](request::Waiter& w) {
          w.SleepWithContext = [&](const core::Context& c, nanoseconds d) {
            // The first two pauses pass at once; the third is a real one, ended by the cancel.
            if (++sleeps < 3) return std::optional<::tessel::Error>();
            ctx->Cancel();
            return sorvane::SleepWithContext(c, d);
          };
        }});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->ErrorText(), "RequestCanceled: waiter context canceled\ncaused by: context canceled");
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(platform_->Requests("HEAD", "/bkt").size(), 3u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(4)) << "the 5 s pause ends at once";
  }
  {
    SCOPED_TRACE("context over before the wait");
    platform_->Clear();
    platform_->AddRoute("HEAD", "/bkt", Statuses({200}));
    auto ctx = core::Context::WithCancel();
    ctx->Cancel();
    auto err = s3->WaitUntilBucketExistsWithContext(*ctx, Bucket());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(sorvaneerr::AsError(err)->Code(), "RequestCanceled");
    EXPECT_EQ(sorvaneerr::AsError(err)->Message(), "waiter context canceled");
    EXPECT_TRUE(platform_->Requests().empty());
  }
}

}  // namespace
}  // namespace tessel::objstore::service::s3
