// Long transfers through the platform facade: its clients have a whole-request limit, which a
// body transfer lifts (the stall time-out guards it), and a request that does run out of it
// names that limit, not the connect time-out of the connection it reused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/authenticators.h"
#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "core/url.h"
#include "fakeplatform/asset_files.h"
#include "fakeplatform/fake_platform.h"
#include "sdk/client/client.h"
#include "sdk/client/files/asset_files.h"
#include "sdk/client/files/files.h"

namespace tessel::sdk::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The facade's limit here, and how long each transfer takes: several times the limit.
constexpr auto kLimit = 300ms;
constexpr int kChunks = 8;
constexpr auto kPause = 150ms;

const std::string kChunk(4096, 'z');

// Gives its bytes a chunk at a time, with a pause before each.
class SlowReader : public core::Reader {
 public:
  Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0) return size_t{0};
    std::this_thread::sleep_for(kPause);
    --left_;
    const size_t k = std::min(n, kChunk.size());
    std::copy_n(kChunk.data(), k, buf);
    return k;
  }
  void Close() override {}

 private:
  int left_ = kChunks;
};

class TransferLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform_ = new fake::Platform();
    ASSERT_TRUE(platform_->Start());
    store_ = new fake::AssetFilesStore();
    store_->Install(*platform_);
    std::vector<fake::Chunk> chunks;
    for (int i = 0; i < kChunks; ++i) chunks.push_back({kChunk, static_cast<int>(kPause.count())});
    platform_->AddRoute("GET", "/v2/asset_files/slow.bin", {fake::Answer{.status = 200, .chunked = chunks}});
    platform_->AddRoute("GET", "/slow", {fake::Answer{.status = 200, .chunked = chunks}});
    platform_->AddRoute("GET", "/quick", {fake::Answer::Text(200, "ok")});
  }
  static void TearDownTestSuite() {
    delete store_;
    delete platform_;
  }

  // A client of the facade bound to a space, its clients limited to kLimit.
  static std::shared_ptr<files::Files> FilesOfSpace(Config* config) {
    auto made = NewConfigWithLimits(core::Context::Background(), platform_->http_url(), "4.6.1", "", false, 200, 50, kLimit);
    EXPECT_TRUE(made.has_value());
    *config = *made;
    auto client = NewClient(core::NewNoAuthAuthenticator(), *config);
    EXPECT_TRUE(client.has_value());
    auto files = (*client)->WithScope({.SpaceID = "S"})->FilesClient(core::Context::Background());
    EXPECT_TRUE(files.has_value()) << files.error().message();
    return files ? *files : nullptr;
  }

  inline static fake::Platform* platform_ = nullptr;
  inline static fake::AssetFilesStore* store_ = nullptr;
};

TEST_F(TransferLimits, BodyTransfersOutlastTheWholeRequestLimit) {
  Config config;
  auto files = FilesOfSpace(&config);
  ASSERT_TRUE(files);
  const auto start = Clock::now();
  auto stream = files->DownloadFile(core::Context::Background(), "slow.bin", 0);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  std::string got;
  char buf[8192];
  for (;;) {
    auto n = (*stream)->Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got.size(), kChunks * kChunk.size());

  auto put = files->UploadFile(core::Context::Background(), std::make_shared<SlowReader>(), "up.bin",
                               "application/octet-stream");
  ASSERT_TRUE(put.has_value()) << put.error().message();
  EXPECT_EQ(store_->Get("space_id=S", "up.bin").value_or("").size(), kChunks * kChunk.size());
  EXPECT_GT(Clock::now() - start, 4 * kLimit);
  // The limit is back for every other request.
  auto* asset = dynamic_cast<files::AssetFiles*>(files.get());
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->Client->Service->GetHTTPClient()->timeout, kLimit);
}

TEST_F(TransferLimits, TheFailureNamesTheLimitThatRanOut) {
  // A connect time-out within the whole-request limit, as 30 s is within 180 s.
  const core::TransportTimeouts saved = core::GetTransportTimeouts();
  core::SetTransportTimeouts({.connect = 200ms, .stall = saved.stall});
  Config config;
  (void)FilesOfSpace(&config);
  core::SetTransportTimeouts(saved);
  const std::string url = platform_->http_url();
  for (const std::string path : {"/quick", "/slow"}) {
    core::HttpRequest request;
    request.method = "GET";
    request.url = *core::URL::Parse(url + path);
    request.ctx = core::Context::Background();
    auto answer = config.NewHTTPClient()->Do(request);
    std::string error;
    if (answer) {
      char buf[8192];
      for (;;) {
        auto n = answer->body->Read(buf, sizeof buf);
        if (!n) error = n.error().message();
        if (!n || *n == 0) break;
      }
    } else {
      error = answer.error().message();
    }
    if (path == "/quick") {
      EXPECT_EQ(error, "");
      continue;
    }
    // The second request reuses the first one's connection, which reports a connect time of 0.
    EXPECT_NE(error.find("the whole-request time-out of 300ms ran out"), std::string::npos) << error;
    EXPECT_EQ(error.find("connect time-out"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tessel::sdk::client
