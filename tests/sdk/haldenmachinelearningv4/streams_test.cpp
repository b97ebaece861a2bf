// Machine-learning uploads and downloads as streams: a 3 MiB upload from a file and from a
// stream of unknown length, sent chunked and checked byte for byte at the local platform;
// downloads with and without Content-Length; a download cut short fails when read, and a file
// written from it through the download commands' atomic file never appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "utils/utils.h"

namespace tessel {
namespace {

using namespace sdk::haldenmachinelearningv4;
using fake::Answer;
namespace runtime = sdk::runtime;

// This is 3,145,728 bytes, the size of every upload; the upload test also uses it as the bound
// that no single read of the source may reach.
constexpr size_t kSize = 3 * 1024 * 1024;

// Bytes that show a shifted, dropped or repeated piece: no period divides a read size.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The state must not start at zero, since shifting and xoring zero gives zero and every byte
  // would be the same. The seed is fixed, so equal sizes give equal data, and a shorter pattern is
  // a prefix of a longer one.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    // One 32-bit xorshift step; the three shifts and their order belong together. The cast below
    // keeps only the low byte of the new state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// A stream of unknown length that counts how it is read.
class UnsizedReader : public core::Reader {
 public:
  explicit UnsizedReader(std::string data) : data_(std::move(data)) {}
  // Hands out the smaller of what is asked for and what is left: with 10 bytes left and n at 4096,
  // k is 10. Once the data is used up, k is 0 and each later call returns 0 without an error.
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    // Records the bytes delivered, not the size of the buffer offered, so a large buffer alone
    // does not raise it.
    largest = std::max(largest, k);
    return k;
  }
  // Counts every call, including one that returns 0 at the end. Taking the whole body at once
  // would need two calls, one for the data and one to see the end, so only a count above 2 shows
  // reading in pieces.
  int reads = 0;
  size_t largest = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Each test gets a platform and a client of its own. Members are destroyed in reverse order, so
// the client goes before the platform it talks to.
class MachineLearningStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use client_
    // without checking it.
    ASSERT_TRUE(platform_.Start());
    HaldenMachineLearningV4Options o;
    o.URL = platform_.http_url();
    o.Authenticator = core::NewNoAuthAuthenticator();
    o.Version = *lib::datetime::ParseDate("2021-12-01");
    auto c = NewHaldenMachineLearningV4(o);
    ASSERT_TRUE(c) << c.error().message();
    client_ = *c;
  }
  fake::TempHome home_;
  fake::Platform platform_;
  std::shared_ptr<HaldenMachineLearningV4> client_;
};

TEST_F(MachineLearningStreams, UploadThreeMebibytes) {
  const std::string data = Pattern(kSize);
  const std::string file = home_.File("code.tar.gz");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader opens it. Binary mode keeps newline bytes in the pattern as they are.
  std::ofstream(file, std::ios::binary) << data;
  // Registered once for all rounds: the Clear in the loop must leave routes in place and drop only
  // the recorded requests.
  platform_.AddRoute("PUT", "/v4/*", {Answer::Json(201, R"({"attachment_id":"up"})")});

  using Upload = std::function<runtime::Response<ContentMetadata>(HaldenMachineLearningV4&, std::shared_ptr<core::Reader>)>;
  // The options object is a temporary that lives until the whole return expression is done, so the
  // raw pointer stays valid during the call.
  const Upload code = [](HaldenMachineLearningV4& c, std::shared_ptr<core::Reader> r) {
    return c.FunctionsUploadCode(c.NewFunctionsUploadCodeOptions("f", std::move(r)).get());
  };
  const Upload model = [](HaldenMachineLearningV4& c, std::shared_ptr<core::Reader> r) {
    return c.ModelDefinitionsUploadModel(c.NewModelDefinitionsUploadModelOptions("m", std::move(r)).get());
  };
  const struct {
    const char* name;
    // Rows refer to the named functions above, which outlive the array.
    const Upload& upload;
    bool from_file;
    const char* path;
    bool gzip;  // the handle compresses request bodies
  } cases[] = {
      {"code from a file", code, true, "/v4/functions/f/code", false},
      {"code from a stream of unknown length", code, false, "/v4/functions/f/code", false},
      {"model archive from a file", model, true, "/v4/model_definitions/m/model", false},
      {"model archive from a stream of unknown length", model, false, "/v4/model_definitions/m/model", false},
      {"code compressed on the way", code, false, "/v4/functions/f/code", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    std::shared_ptr<core::Reader> reader;
    // A second pointer to the same reader under its own type, so its counters can be read after
    // the upload. It stays null for a file, which skips those checks.
    std::shared_ptr<UnsizedReader> unsized;
    // An upload uses its reader up, so each round opens the file or builds the stream afresh.
    if (c.from_file) {
      auto f = core::FileReader::Open(file);
      ASSERT_TRUE(f) << f.error().message();
      reader = *f;
    } else {
      unsized = std::make_shared<UnsizedReader>(data);
      reader = unsized;
    }
    // The setting stays on the shared client, so every round sets it, also to false.
    client_->SetEnableGzipCompression(c.gzip);
    auto [meta, resp, err] = c.upload(*client_, reader);
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->AttachmentID, std::optional<std::string>("up"));
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/gzip"));
    // With compression off the header must be absent, not merely empty.
    EXPECT_EQ(r.header("Content-Encoding"), c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    if (c.gzip) {
      // These are the two bytes every gzip stream begins with. The check looks at the raw body,
      // while the checks below use the decoded one.
      EXPECT_TRUE(r.body.starts_with("\x1f\x8b")) << "a gzip stream on the wire";
    }
    ASSERT_EQ(r.decoded_body.size(), data.size()) << r.decode_error;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB each.
    EXPECT_TRUE(r.decoded_body == data) << "the bytes differ from the source";
    // The body goes out as it is read, framed in chunks, whatever the source knows of its size.
    EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
    EXPECT_FALSE(r.header("Content-Length"));
    if (unsized) {
      EXPECT_GT(unsized->reads, 2) << "the stream is read piece by piece";
      EXPECT_LT(unsized->largest, kSize);
    }
  }
}

TEST_F(MachineLearningStreams, Downloads) {
  const std::string data = Pattern(kSize + 17);
  std::vector<fake::Chunk> chunks;
  // 3,145,745 bytes make 31 pieces of 100,000 and a last one of 45,745, because substr stops at
  // the end of the data.
  for (size_t at = 0; at < data.size(); at += 100000) chunks.push_back({data.substr(at, 100000)});
  Answer sized = Answer::Text(200, data);
  sized.headers = {{"Content-Type", "application/zip"}};
  Answer chunked;
  chunked.chunked = chunks;
  Answer cut_sized = sized;
  cut_sized.close_mid_body = true;
  Answer cut_chunked = chunked;
  // Five pieces are 500,000 bytes, so the connection closes well before the body is complete.
  cut_chunked.chunked.resize(5);
  cut_chunked.close_mid_body = true;
  Answer refused = Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no such attachment"}]})");

  using Download = std::function<runtime::Response<core::Reader>(HaldenMachineLearningV4&)>;
  const Download code = [](HaldenMachineLearningV4& c) {
    return c.FunctionsDownloadCode(c.NewFunctionsDownloadCodeOptions("f").get());
  };
  const Download content = [](HaldenMachineLearningV4& c) {
    return c.ModelsDownloadContent(c.NewModelsDownloadContentOptions("m", "a").get());
  };
  const Download archive = [](HaldenMachineLearningV4& c) {
    return c.ModelDefinitionsDownloadModel(c.NewModelDefinitionsDownloadModelOptions("d").get());
  };
  const struct {
    const char* name;
    const Download& download;
    const Answer& answer;
    const char* error;  // null: the whole body arrives; else the call's error, or "read" for a failed read
  } cases[] = {
      {"code with Content-Length", code, sized, nullptr},
      {"code without Content-Length", code, chunked, nullptr},
      {"attachment with Content-Length", content, sized, nullptr},
      {"attachment without Content-Length", content, chunked, nullptr},
      {"archive without Content-Length", archive, chunked, nullptr},
      {"cut short with Content-Length", code, cut_sized, "read"},
      {"cut short without Content-Length", content, cut_chunked, "read"},
      {"refused", archive, refused, "no such attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // Every round registers the same pattern with another answer, so the test relies on the latest
    // one being used.
    platform_.AddRoute("GET", "/v4/*", {c.answer});
    auto [stream, resp, err] = c.download(*client_);
    // The string_view compares the text, where two char pointers would compare addresses. Only the
    // refused download enters here; for "read" the call itself must succeed, and the failure shows
    // up later, while the body is copied.
    if (c.error != nullptr && std::string_view(c.error) != "read") {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), c.error);
      EXPECT_FALSE(stream);
      ASSERT_TRUE(resp);
      EXPECT_EQ(resp->StatusCode, 404);
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(stream);
    // Written as the download commands write a file: through a temporary file that only a
    // complete copy puts in place.
    const std::string out = home_.File("download.bin");
    // Earlier rounds leave a complete file under this name, which would make the check that a cut
    // download leaves no file fail. Removing a file that does not exist is no error.
    std::filesystem::remove(out);
    auto file = utils::AtomicFile::Create(out, utils::Holds::kBytes);
    ASSERT_TRUE(file) << file.error().message();
    auto copied = (*file)->CopyFromAndCommit(*stream);
    if (c.error != nullptr) {
      EXPECT_FALSE(copied) << "a body cut short is not a finished download";
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_TRUE(copied) << copied.error().message();
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the bytes differ from the answer";
  }
}

}  // namespace
}  // namespace tessel
