// Data-integration uploads and downloads as streams: 3 MiB zip imports and attachments from a
// file and from a stream of unknown length, sent chunked and byte for byte (also compressed on
// the way when VELDER_ENABLE_GZIP says so); downloads handed back unread and exact, with and
// without Content-Length; a refused download gives no stream and the service's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using fake::Answer;
namespace runtime = sdk::runtime;

constexpr size_t kSize = 3 * 1024 * 1024;

// Bytes that show a shifted, dropped or repeated piece: no period divides a read size.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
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
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    largest = std::max(largest, k);
    return k;
  }
  int reads = 0;
  size_t largest = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
};

class VelderStreams : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  // Built from the service's properties, as the command group builds it.
  std::shared_ptr<VelderV3> Client(bool gzip) {
    lib::props::Set("VELDER_URL", platform_.http_url() + "/data_intg");
    lib::props::Set("VELDER_AUTH_TYPE", "noauth");
    lib::props::Set("VELDER_ENABLE_GZIP", gzip ? "true" : "false");
    auto c = NewVelderV3UsingExternalConfig({});
    for (const char* n : {"VELDER_URL", "VELDER_AUTH_TYPE", "VELDER_ENABLE_GZIP"}) lib::props::Unset(n);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : nullptr;
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(VelderStreams, UploadThreeMebibytes) {
  const std::string data = Pattern(kSize);
  const std::string file = home_.File("flows.zip");
  std::ofstream(file, std::ios::binary) << data;
  platform_.AddRoute("*", "/data_intg/v3/assets*", {Answer::Json(201, R"({"id":"up","version":1})")});

  using Upload = std::function<std::optional<Error>(VelderV3&, std::shared_ptr<core::Reader>)>;
  const Upload import = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
    auto o = c.NewZipImportOptions(std::move(r));
    o->SetProjectID("p");
    auto [asset, resp, err] = c.ZipImport(o.get());
    return err;
  };
  const Upload create = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
    auto [a, resp, err] =
        c.CreateAttachment(c.NewCreateAttachmentOptions("a1", "n", "application/zip", std::move(r)).get());
    if (!err && (!a || a->ID != "up")) return std::optional<Error>(Error("no attachment record"));
    return err;
  };
  const Upload replace = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
    return c.ReplaceAttachment(c.NewReplaceAttachmentOptions("a1", "t1", "n", "text/plain", std::move(r)).get()).error;
  };
  const struct {
    const char* name;
    const Upload& upload;
    bool from_file;
    const char* method;
    bool gzip;  // VELDER_ENABLE_GZIP: the body is compressed on the way, the platform decompresses
  } cases[] = {
      {"zip import from a file", import, true, "PUT", false},
      {"zip import from a stream of unknown length", import, false, "PUT", false},
      {"attachment from a file", create, true, "POST", false},
      {"replaced attachment from a stream of unknown length", replace, false, "PUT", false},
      {"zip import compressed", import, false, "PUT", true},
      {"attachment from a file compressed", create, true, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    auto client = Client(c.gzip);
    ASSERT_TRUE(client);
    std::shared_ptr<core::Reader> reader;
    std::shared_ptr<UnsizedReader> unsized;
    if (c.from_file) {
      auto f = core::FileReader::Open(file);
      ASSERT_TRUE(f) << f.error().message();
      reader = *f;
    } else {
      unsized = std::make_shared<UnsizedReader>(data);
      reader = unsized;
    }
    auto err = c.upload(*client, reader);
    ASSERT_FALSE(err) << err->message();
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/octet-stream"));
    EXPECT_EQ(r.header("Content-Encoding"), c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    if (c.gzip) EXPECT_TRUE(r.body.starts_with("\x1f\x8b")) << "a gzip stream on the wire";
    ASSERT_EQ(r.decoded_body.size(), data.size()) << r.decode_error;
    EXPECT_TRUE(r.decoded_body == data) << "the bytes differ from the source";
    EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
    EXPECT_FALSE(r.header("Content-Length"));
    if (unsized) {
      EXPECT_GT(unsized->reads, 2) << "the stream is read piece by piece";
      EXPECT_LT(unsized->largest, kSize);
    }
  }
}

TEST_F(VelderStreams, Downloads) {
  const std::string data = Pattern(kSize + 17);
  std::vector<fake::Chunk> chunks;
  for (size_t at = 0; at < data.size(); at += 100000) chunks.push_back({data.substr(at, 100000)});
  // The answer's own type does not matter: the body is handed back unread.
  Answer sized = Answer::Json(200, data);
  Answer chunked;
  chunked.chunked = chunks;
  const Answer refused = Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no such asset"}]})");
  const Answer bare_refusal = Answer::Text(404, "gone");

  using Download = std::function<runtime::Response<core::Reader>(VelderV3&)>;
  const Download attachment = [](VelderV3& c) { return c.GetAttachment(c.NewGetAttachmentOptions("a1", "t1").get()); };
  const Download archive = [](VelderV3& c) { return c.ZipExport(c.NewZipExportOptions("a1").get()); };
  const struct {
    const char* name;
    const Download& download;
    const Answer& answer;
    const char* error;  // null: the whole body arrives
  } cases[] = {
      {"attachment with Content-Length", attachment, sized, nullptr},
      {"attachment without Content-Length", attachment, chunked, nullptr},
      {"archive with Content-Length", archive, sized, nullptr},
      {"archive without Content-Length", archive, chunked, nullptr},
      {"archive refused", archive, refused, "no such asset"},
      {"attachment refused without an error object", attachment, bare_refusal, "Not Found"},
  };
  auto client = Client(false);
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("GET", "/data_intg/v3/assets/*", {c.answer});
    auto [stream, resp, err] = c.download(*client);
    ASSERT_TRUE(resp);
    if (c.error != nullptr) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), c.error);
      EXPECT_FALSE(stream);
      EXPECT_EQ(resp->StatusCode, 404);
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(stream);
    EXPECT_EQ(resp->Result.stream, stream) << "the response's result is the same stream";
    auto got = core::ReadAll(*stream);
    stream->Close();
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), data.size());
    EXPECT_TRUE(*got == data) << "the bytes differ from the answer";
  }
}

}  // namespace
}  // namespace tessel
