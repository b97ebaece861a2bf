// The S3 request customisations: the continue header, body digests, customer keys, the
// bucket-location answer, errors inside 200 answers and the decoding of error answers.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "objstore/internal/s3shared/s3err/error.h"
#include "objstore/service/s3/client.h"
#include "objstore/service/s3/customizations.h"
#include "objstore/s3/client_fixture.h"
#include "testapi/s3client/client_shapes_test.h"

namespace tessel::objstore {
namespace {

namespace s3 = service::s3;
namespace ts = testapi::s3client;
using s3test::Answer;
using s3test::Code;
using s3test::Message;
using s3test::Op;
using s3test::Provider;

constexpr const char* kEndpoint = "https://s3.us-south.example.com";

// Reads like a stream that cannot seek or tell its length.
class PlainReader : public core::Reader {
 public:
  explicit PlainReader(std::string d) : r_(std::move(d)) {}
  Result<size_t> Read(char* b, size_t n) override { return r_.Read(b, n); }

 private:
  core::StringReader r_;
};

// Seeks, but every read fails.
class BrokenSeeker : public sorvane::ReadSeeker {
 public:
  Result<size_t> Read(char*, size_t) override { return std::unexpected(Error("disk gone")); }
  Result<int64_t> Seek(int64_t, sorvane::Whence) override { return 0; }
};

std::string StatusCodeOf(const sorvaneerr::ErrorRef& e) {
  const auto* f = dynamic_cast<const sorvaneerr::RequestFailure*>(e.get());
  return f ? std::to_string(f->StatusCode()) : "none";
}

TEST(S3Customizations, ContinueHeaderOnLargePuts) {
  struct Case {
    std::string name, method;
    int64_t size;  // -1: a stream of unknown length
    bool disabled, want;
  } cases[] = {
      {"PutObject", "PUT", 2097152, false, true},
      {"PutObject", "PUT", 2097151, false, false},
      {"PutObject", "PUT", -1, false, false},
      {"PutObject", "PUT", 2097152, true, false},
      {"CompleteMultipartUpload", "POST", 3000000, false, false},
  };
  for (const auto& tc : cases) {
    Provider p(kEndpoint);
    sorvane::Config cfg;
    cfg.WithS3Disable100Continue(tc.disabled);
    auto c = s3::New(p, cfg);
    auto r = c->newRequest(Op(tc.name, tc.method, "/b/k"), {}, {});
    if (tc.size >= 0) r->SetBufferBody(std::string(static_cast<size_t>(tc.size), 'x'));
    else r->SetStreamingBody(std::make_shared<PlainReader>("abc"));
    ASSERT_EQ(r->Sign(), nullptr) << Message(r->Error);
    EXPECT_EQ(r->HTTPRequest.header.Get("Expect").value_or(""), tc.want ? "100-Continue" : "")
        << tc.method << " " << tc.size << " disabled=" << tc.disabled;
  }
}

TEST(S3Customizations, BodyHashes) {
  constexpr const char* kMD5 = "XrY7u+Ae7tCTyyK7j1rNww==";
  constexpr const char* kSHA = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
  struct Case {
    std::string what;
    bool seekable, disabled;
    std::string callerMD5, callerSHA, wantMD5, wantSHA;
  } cases[] = {
      {"seekable body", true, false, "", "", kMD5, kSHA},
      {"caller's MD5", true, false, "given", "", "given", kSHA},
      {"caller's both", true, false, "given", "sha", "given", "sha"},
      {"body that cannot seek", false, false, "", "", "", ""},
      {"validation off", true, true, "", "", "", ""},
  };
  for (const auto& tc : cases) {
    Provider p(kEndpoint);
    sorvane::Config cfg;
    cfg.WithS3DisableContentMD5Validation(tc.disabled);
    auto c = s3::New(p, cfg);
    auto in = std::make_shared<ts::PutObjectInput>();
    in->SetBucket("b").SetKey("k");
    if (!tc.callerMD5.empty()) in->SetContentMD5(tc.callerMD5);
    if (!tc.callerSHA.empty()) in->SetContentSHA(tc.callerSHA);
    if (tc.seekable) {
      auto body = std::make_shared<sorvane::BytesReader>("skip:hello world");
      ASSERT_TRUE(body->Seek(5, sorvane::Whence::kStart));  // digests cover the rest from here
      in->Body = body;
    } else {
      in->Body = std::make_shared<PlainReader>("hello world");
    }
    auto r = c->newRequest(Op("PutObject", "PUT", "/{Bucket}/{Key+}"), in, std::make_shared<ts::PutObjectOutput>());
    ASSERT_EQ(r->Send(), nullptr) << tc.what << ": " << Message(r->Error);
    ASSERT_EQ(p.transport->sent.size(), 1u) << tc.what;
    const auto& s = p.transport->sent[0];
    EXPECT_EQ(s.header.Get("Content-Md5").value_or(""), tc.wantMD5) << tc.what;
    EXPECT_EQ(s.header.Get("X-Amz-Content-Sha256").value_or(""), tc.wantSHA) << tc.what;
    EXPECT_EQ(s.body, "hello world") << tc.what;
  }

  // A body that cannot seek goes out once: a retry could not send it again.
  {
    Provider p(kEndpoint);
    auto in = std::make_shared<ts::PutObjectInput>();
    in->SetBucket("b").SetKey("k");
    in->Body = std::make_shared<PlainReader>("hello world");
    p.transport->answers = {{503, "", {}}, {503, "", {}}};
    auto r = s3::New(p)->newRequest(Op("PutObject", "PUT", "/{Bucket}/{Key+}"), in, {});
    EXPECT_EQ(StatusCodeOf(r->Send()), "503");
    EXPECT_EQ(p.transport->sent.size(), 1u);
  }

  // A body that fails to read stops the request before it is sent.
  Provider p(kEndpoint);
  auto in = std::make_shared<ts::PutObjectInput>();
  in->SetBucket("b").SetKey("k");
  in->Body = std::make_shared<BrokenSeeker>();
  auto r = s3::New(p)->newRequest(Op("UploadPart", "PUT", "/{Bucket}/{Key+}"), in, {});
  EXPECT_EQ(Code(r->Send()), "BodyHashError");
  EXPECT_EQ(Message(r->Error), "failed to compute body hashes");
  EXPECT_TRUE(p.transport->sent.empty());
}

TEST(S3Customizations, CustomerKeys) {
  constexpr const char* kKeyHeader = "x-amz-server-side-encryption-customer-key";
  constexpr const char* kMD5Header = "x-amz-server-side-encryption-customer-key-md5";
  constexpr const char* kCopyKeyHeader = "x-amz-copy-source-server-side-encryption-customer-key";
  constexpr const char* kCopyMD5Header = "x-amz-copy-source-server-side-encryption-customer-key-md5";
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string keyB64 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
  const std::string keyMD5 = "hRasmdxgYDKV3nvbahU1MA==";

  // Over plain http a request with either key fails before any traffic.
  for (bool copySource : {false, true}) {
    Provider p("http://127.0.0.1:9");
    auto in = std::make_shared<ts::CopyObjectInput>();
    in->SetBucket("b").SetKey("k").SetCopySource("src/k");
    if (copySource) in->SetCopySourceSSECustomerKey(key);
    else in->SetSSECustomerKey(key);
    auto r = s3::New(p)->newRequest(Op("CopyObject", "PUT", "/{Bucket}/{Key+}"), in, {});
    EXPECT_EQ(Code(r->Send()), "ConfigError");
    EXPECT_EQ(Message(r->Error), "cannot send SSE keys over HTTP.");
    EXPECT_TRUE(p.transport->sent.empty());
  }

  // Over https both pairs gain their digests.
  {
    Provider p(kEndpoint);
    auto in = std::make_shared<ts::CopyObjectInput>();
    in->SetBucket("b").SetKey("k").SetCopySource("src/k").SetSSECustomerKey(key).SetCopySourceSSECustomerKey(key);
    auto r = s3::New(p)->newRequest(Op("CopyObject", "PUT", "/{Bucket}/{Key+}"), in,
                                    std::make_shared<ts::CopyObjectOutput>());
    p.transport->answers.push_back({200, "<CopyObjectResult><ETag>e</ETag></CopyObjectResult>", {}});
    ASSERT_EQ(r->Send(), nullptr) << Message(r->Error);
    const auto& h = p.transport->sent.at(0).header;
    EXPECT_EQ(h.Get(kKeyHeader).value_or(""), keyB64);
    EXPECT_EQ(h.Get(kMD5Header).value_or(""), keyMD5);
    EXPECT_EQ(h.Get(kCopyKeyHeader).value_or(""), keyB64);
    EXPECT_EQ(h.Get(kCopyMD5Header).value_or(""), keyMD5);
  }

  // A raw key put only into the header is encoded there; a digest the caller gave stays.
  struct Case {
    std::string callerMD5, wantMD5;
  } cases[] = {{"", "xQdyyZ3ystN08tijq7nGjg=="}, {"mine", "mine"}};
  for (const auto& tc : cases) {
    Provider p("http://127.0.0.1:9");
    auto in = std::make_shared<ts::PutObjectInput>();
    in->SetBucket("b").SetKey("k");
    if (!tc.callerMD5.empty()) in->SetSSECustomerKeyMD5(tc.callerMD5);
    auto r = s3::New(p)->newRequest(Op("PutObject", "PUT", "/{Bucket}/{Key+}"), in, {});
    r->HTTPRequest.header.Set(kKeyHeader, "raw-key");
    ASSERT_EQ(r->Send(), nullptr) << Message(r->Error);
    const auto& h = p.transport->sent.at(0).header;
    EXPECT_EQ(h.Get(kKeyHeader).value_or(""), "cmF3LWtleQ==");
    EXPECT_EQ(h.Get(kMD5Header).value_or(""), tc.wantMD5);
  }
}

TEST(S3Customizations, BucketLocationAnswer) {
  struct Case {
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {R"(<?xml version="1.0" encoding="UTF-8"?>)"
       "\n"
       R"(<LocationConstraint xmlns="http://s3.example.com/doc/2006-03-01/">us-south-smart</LocationConstraint>)",
       "us-south-smart"},
      {R"(<?xml version="1.0" encoding="UTF-8"?><LocationConstraint xmlns="x"></LocationConstraint>)", std::nullopt},
      {"<LocationConstraint/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) {
    Provider p(kEndpoint);
    auto in = std::make_shared<ts::GetBucketLocationInput>();
    in->SetBucket("b");
    auto out = std::make_shared<ts::GetBucketLocationOutput>();
    p.transport->answers.push_back({200, tc.body, {}});
    auto r = s3::New(p)->newRequest(Op("GetBucketLocation", "GET", "/{Bucket}?location"), in, out);
    ASSERT_EQ(r->Send(), nullptr) << tc.body << ": " << Message(r->Error);
    EXPECT_EQ(out->LocationConstraint, tc.want) << tc.body;
  }
  EXPECT_EQ(s3::reBucketLocation("<a>x<b>eu</LocationConstraint>"), "eu");
  EXPECT_EQ(s3::reBucketLocation("<L>eu</Other>"), std::nullopt);
}

// A copy answered 200 may still carry an error document; the retry policy then sees a server
// failure and tries again.
TEST(S3Customizations, ErrorsInsideOKAnswers) {
  const std::string errorDoc = "<Error><Code>InternalError</Code><Message>try again</Message></Error>";
  struct Case {
    std::string what;
    std::vector<std::string> bodies;  // one answer per attempt, all 200
    std::string code, message;        // empty: success
    int status;
    size_t attempts;
  } cases[] = {
      {"result document", {"<CopyObjectResult><ETag>e1</ETag></CopyObjectResult>"}, "", "", 200, 1},
      {"error document", {errorDoc, errorDoc, errorDoc}, "InternalError", "try again", 503, 3},
      {"empty body", {"", "", ""}, "SerializationError", "empty response payload", 500, 3},
      {"error without code", {"<Error></Error>", "<Error/>", "<Error/>"}, "OK", "OK", 503, 3},
      {"error then result", {errorDoc, "<CopyObjectResult><ETag>e1</ETag></CopyObjectResult>"}, "", "", 200, 2},
  };
  for (const auto& tc : cases) {
    Provider p(kEndpoint);
    sorvane::Config cfg;
    cfg.WithMaxRetries(2);
    auto in = std::make_shared<ts::CopyObjectInput>();
    in->SetBucket("b").SetKey("k").SetCopySource("src/k");
    auto out = std::make_shared<ts::CopyObjectOutput>();
    for (const auto& b : tc.bodies) p.transport->answers.push_back({200, b, {{"X-Amz-Id-2", "host-1"}}});
    auto r = s3::New(p, cfg)->newRequest(Op("CopyObject", "PUT", "/{Bucket}/{Key+}"), in, out);
    auto err = r->Send();
    EXPECT_EQ(p.transport->sent.size(), tc.attempts) << tc.what;
    EXPECT_EQ(r->HTTPResponse->status, tc.status) << tc.what;
    if (tc.code.empty()) {
      EXPECT_EQ(err, nullptr) << tc.what << ": " << Message(err);
      ASSERT_NE(out->CopyObjectResult, nullptr) << tc.what;
      EXPECT_EQ(out->CopyObjectResult->ETag, "e1") << tc.what;
      continue;
    }
    EXPECT_EQ(Code(err), tc.code) << tc.what;
    EXPECT_EQ(Message(err), tc.message) << tc.what;
    const auto* s3f = dynamic_cast<const s3shared::s3err::RequestFailure*>(err.get());
    ASSERT_NE(s3f, nullptr) << tc.what;
    EXPECT_EQ(s3f->HostID(), "host-1") << tc.what;
  }
}

TEST(S3Customizations, ErrorAnswers) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> region;
    std::string code, message;
  } cases[] = {
      {"404 without body", 404, "", {}, "us-south", "NotFound", "Not Found"},
      {"403 without body", 403, "", {}, "us-south", "Forbidden", "Forbidden"},
      {"error document", 404, "<Error><Code>NoSuchKey</Code><Message>gone</Message><Key>k</Key></Error>", {},
       "us-south", "NoSuchKey", "gone"},
      {"other document", 400, "<Oops/>", {}, "us-south", "SerializationError", "failed to unmarshal error message"},
      {"broken document", 400, "<Error><Code>", {}, "us-south", "SerializationError",
       "failed to unmarshal error message"},
      {"301 with region", 301, "", {{"x-amz-bucket-region", "eu-de"}}, "us-south", "BucketRegionError",
       "incorrect region, the bucket is not in 'us-south' region at endpoint 'https://s3.us-south.example.com', "
       "bucket is in 'eu-de' region"},
      {"301 without region", 301, "<Error><Code>PermanentRedirect</Code></Error>", {}, "us-south",
       "BucketRegionError",
       "incorrect region, the bucket is not in 'us-south' region at endpoint 'https://s3.us-south.example.com'"},
  };
  for (const auto& tc : cases) {
    Provider p(kEndpoint);
    sorvane::Config cfg;
    cfg.WithMaxRetries(0);  // undecodable answers would be tried again
    if (tc.region) cfg.WithRegion(*tc.region);
    auto in = std::make_shared<ts::HeadObjectInput>();
    in->SetBucket("b").SetKey("k");
    p.transport->answers.push_back({tc.status, tc.body, tc.headers});
    auto r = s3::New(p, cfg)->newRequest(Op("HeadObject", "HEAD", "/{Bucket}/{Key+}"), in,
                                         std::make_shared<ts::HeadObjectOutput>());
    auto err = r->Send();
    EXPECT_EQ(Code(err), tc.code) << tc.what << ": " << (err ? err->ErrorText() : "no error");
    EXPECT_EQ(Message(err), tc.message) << tc.what;
    EXPECT_EQ(StatusCodeOf(err), std::to_string(tc.status)) << tc.what;
    EXPECT_NE(dynamic_cast<const s3shared::s3err::RequestFailure*>(err.get()), nullptr) << tc.what;
  }
}

// A long page that is no error document: the error text keeps its head and says what was left out.
TEST(S3Customizations, LongErrorPagesAreBounded) {
  std::string page = "<!DOCTYPE html><html><body>";
  while (page.size() < 180 * 1024) page += "<p>Service unavailable, try again later.<br></p>\n";
  Provider p(kEndpoint);
  sorvane::Config cfg;
  cfg.WithMaxRetries(0);
  cfg.WithRegion("us-south");
  auto in = std::make_shared<ts::HeadObjectInput>();
  in->SetBucket("b").SetKey("k");
  p.transport->answers.push_back({503, page, {{"Content-Type", "text/html"}}});
  auto r = s3::New(p, cfg)->newRequest(Op("HeadObject", "HEAD", "/{Bucket}/{Key+}"), in,
                                       std::make_shared<ts::HeadObjectOutput>());
  auto err = r->Send();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Code(err), "SerializationError");
  const std::string text = err->ErrorText();
  EXPECT_LT(text.size(), sorvaneerr::kErrorTextLimit + 4096);
  EXPECT_NE(text.find("00000000  3c 21 44 4f 43 54 59 50"), std::string::npos);
  EXPECT_NE(text.find(fmt::format("({} more bytes left out)", page.size() - sorvaneerr::kErrorTextLimit / 79 * 16)),
            std::string::npos)
      << text.substr(text.size() - 300);
}

// Without a configured region nothing is sent, so the decoder is driven directly.
TEST(S3Customizations, RegionErrorWithoutConfiguredRegion) {
  Provider p(kEndpoint);
  auto r = s3::New(p)->newRequest(Op("HeadObject", "HEAD", "/"), {}, {});
  r->Config.Region.reset();
  r->HTTPResponse.emplace();
  r->HTTPResponse->status = 301;
  r->HTTPResponse->header.Set("x-amz-bucket-region", "");
  r->HTTPResponse->body = core::MakeStringReader("<Error><Code>PermanentRedirect</Code></Error>");
  s3::unmarshalError(*r);
  EXPECT_EQ(Code(r->Error), "BucketRegionError");
  EXPECT_EQ(Message(r->Error),
            "incorrect region, the bucket is not in '' region at endpoint 'https://s3.us-south.example.com'");
  EXPECT_EQ(StatusCodeOf(r->Error), "301");
}

TEST(S3Customizations, OKErrorDecoderReportsEndOfInput) {
  s3::xmlErrorResponse doc;
  auto empty = core::MakeStringReader("");
  EXPECT_TRUE(s3::IsEndOfInput(s3::s3unmarshalXMLError(doc, *empty)));
  auto broken = core::MakeStringReader("<Error><Code>X");
  auto err = s3::s3unmarshalXMLError(doc, *broken);
  EXPECT_EQ(Code(err), "UnmarshalError");
  EXPECT_EQ(Message(err), "failed to unmarshal error message");
  const auto* u = dynamic_cast<const sorvaneerr::UnmarshalError*>(err.get());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Bytes(), "<Error><Code>X");
  auto good = core::MakeStringReader("<Error><Code>C</Code><Message>M</Message></Error>");
  EXPECT_EQ(s3::s3unmarshalXMLError(doc, *good), nullptr);
  EXPECT_EQ(doc.Code, "C");
  EXPECT_EQ(doc.Message, "M");
}

}  // namespace
}  // namespace tessel::objstore
