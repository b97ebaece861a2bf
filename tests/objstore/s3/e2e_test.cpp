// The S3 client end to end against the S3 peer (s3rver behind a proxy that re-derives every
// signature from the wire), built as a caller builds it: a session with an explicit endpoint,
// path-style addressing and credentials, then New.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "objstore/internal/s3shared/s3err/error.h"
#include "objstore/peer/peer.h"
#include "objstore/s3/wire_support.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/credentials/veloriniam/provider.h"

namespace tessel::objstore {
namespace {

namespace s3 = service::s3;
using ::testing::HasSubstr;

const peer::Environment& kPeer = peer::Peer();
constexpr const char* kKeyID = "TESSELE2EKEY01";
constexpr const char* kSecret = "e2e/secret/0123456789abcdefghijklmnop";

std::string Text(const sorvaneerr::ErrorRef& e) { return e ? e->ErrorText() : "<none>"; }

std::shared_ptr<sorvane::BytesReader> Bytes(std::string s) { return std::make_shared<sorvane::BytesReader>(std::move(s)); }

std::string ReadBody(const shape::Stream& body) {
  if (!body) return "<no body>";
  return core::ReadAll(*body).value_or("<read failed>");
}

template <class T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

class S3EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSEL_REQUIRE_PEER();
    ASSERT_TRUE(kPeer.AddKey(kKeyID, kSecret));
    s3test::ClientOptions o;
    o.endpoint = kPeer.endpoint();
    o.credentials = credentials::NewStaticCredentials(kKeyID, kSecret, "");
    options_ = o;
    c_ = s3test::NewClient(options_);
    ASSERT_TRUE(c_);
  }

  void CreateBucket(const std::string& name) {
    auto in = Make<s3::CreateBucketInput>();
    in->Bucket = name;
    auto [out, err] = c_->CreateBucket(in);
    ASSERT_EQ(err, nullptr) << Text(err);
  }

  void Put(const std::string& bucket, const std::string& key, const std::string& data) {
    auto in = Make<s3::PutObjectInput>();
    in->Bucket = bucket;
    in->Key = key;
    in->Body = Bytes(data);
    auto [out, err] = c_->PutObject(in);
    ASSERT_EQ(err, nullptr) << key << ": " << Text(err);
  }

  std::pair<std::string, sorvaneerr::ErrorRef> Get(const std::string& bucket, const std::string& key) {
    auto in = Make<s3::GetObjectInput>();
    in->Bucket = bucket;
    in->Key = key;
    auto [out, err] = c_->GetObject(in);
    if (err) return {"", err};
    return {ReadBody(out->Body), nullptr};
  }

  fake::TempHome home_;
  s3test::ClientOptions options_;
  std::shared_ptr<s3::S3> c_;
};

TEST_F(S3EndToEnd, KeysWithSpacesPlusPercentAndNonASCIIText) {
  CreateBucket("e2e-keys");
  const std::string keys[] = {"with space.txt", "plus+sign.txt", "percent%25sign%.txt", "dir/ünïcödé ключ 鍵.txt",
                              "a b/c+d/e%f"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const std::string content = "the content of " + key;
    Put("e2e-keys", key, content);
    auto [got, err] = Get("e2e-keys", key);
    ASSERT_EQ(err, nullptr) << Text(err);
    EXPECT_EQ(got, content);

    auto head = Make<s3::HeadObjectInput>();
    head->Bucket = "e2e-keys";
    head->Key = key;
    auto [h, herr] = c_->HeadObject(head);
    ASSERT_EQ(herr, nullptr) << Text(herr);
    EXPECT_EQ(h->ContentLength.value_or(-1), static_cast<int64_t>(content.size()));

    auto del = Make<s3::DeleteObjectInput>();
    del->Bucket = "e2e-keys";
    del->Key = key;
    auto [d, derr] = c_->DeleteObject(del);
    EXPECT_EQ(derr, nullptr) << Text(derr);

    // Gone: a request failure with the status and the host id of the answer.
    auto [none, gerr] = Get("e2e-keys", key);
    const auto* failure = dynamic_cast<const s3shared::s3err::RequestFailure*>(gerr.get());
    ASSERT_NE(failure, nullptr) << Text(gerr);
    EXPECT_EQ(failure->StatusCode(), 404);
    EXPECT_EQ(failure->Code(), "NoSuchKey") << Text(gerr);
    EXPECT_THAT(failure->HostID(), HasSubstr("peer-host-"));
  }
  EXPECT_THAT(kPeer.Get("rejected"), ::testing::Not(HasSubstr("SignatureDoesNotMatch")));
}

TEST_F(S3EndToEnd, RangeReadIsPartialContent) {
  CreateBucket("e2e-range");
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
  Put("e2e-range", "range.bin", data);
  auto in = Make<s3::GetObjectInput>();
  in->Bucket = "e2e-range";
  in->Key = "range.bin";
  in->Range = "bytes=0-99";
  auto [req, out] = c_->GetObjectRequest(in);
  auto err = req->Send();
  ASSERT_EQ(err, nullptr) << Text(err);
  ASSERT_TRUE(req->HTTPResponse);
  EXPECT_EQ(req->HTTPResponse->status, 206);
  EXPECT_EQ(out->ContentLength.value_or(-1), 100);
  EXPECT_EQ(ReadBody(out->Body), data.substr(0, 100));
}

// 25 keys, put from several tasks on one client, listed 10 a page: three pages, the last short.
class S3Listing : public S3EndToEnd {
 protected:
  static constexpr int kKeys = 25;
  static constexpr int kPage = 10;
  static std::string KeyOf(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "k/%05d", i);
    return buf;
  }
  void Seed(const std::string& bucket) {
    CreateBucket(bucket);
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> tasks;
    for (int t = 0; t < 8; ++t)
      tasks.emplace_back([&] {
        for (int i = next++; i < kKeys; i = next++) {
          auto in = Make<s3::PutObjectInput>();
          in->Bucket = bucket;
          in->Key = KeyOf(i);
          in->Body = Bytes("x");
          if (c_->PutObject(in).second) ++failed;
        }
      });
    for (auto& t : tasks) t.join();
    ASSERT_EQ(failed.load(), 0);
  }
};

TEST_F(S3Listing, PagesOfBothListings) {
  Seed("e2e-list");
  // Each page's request, seen before it is signed.
  std::vector<std::string> queries;
  request::Option record = [&](request::Request& r) {
    r.Handlers.Sign.PushFrontNamed({"test.RecordQuery", [&](request::Request& q) {
                                      queries.push_back(q.HTTPRequest.url.raw_query);
                                    }});
  };
  struct Listing {
    const char* name;
    std::function<sorvaneerr::ErrorRef(std::vector<bool>& last, int& keys)> run;
    const char* second;  // in the query of the second page
    const char* third;   // in the query of the third page
  };
  const Listing listings[] = {
      {"ListObjectsV2Pages",
       [&](std::vector<bool>& last, int& keys) {
         auto in = Make<s3::ListObjectsV2Input>();
         in->Bucket = "e2e-list";
         in->MaxKeys = kPage;
         return c_->ListObjectsV2PagesWithContext(
             *core::Context::Background(), in,
             [&](const std::shared_ptr<s3::ListObjectsV2Output>& p, bool l) {
               last.push_back(l);
               keys += p->Contents ? static_cast<int>(p->Contents->size()) : 0;
               return true;
             },
             {record});
       },
       "continuation-token=", "continuation-token="},
      {"ListObjectsPages, without NextMarker",
       [&](std::vector<bool>& last, int& keys) {
         auto in = Make<s3::ListObjectsInput>();
         in->Bucket = "e2e-list";
         in->MaxKeys = kPage;
         return c_->ListObjectsPagesWithContext(
             *core::Context::Background(), in,
             [&](const std::shared_ptr<s3::ListObjectsOutput>& p, bool l) {
               EXPECT_FALSE(p->NextMarker.has_value()) << "the peer sent NextMarker; the case would not be tested";
               last.push_back(l);
               keys += p->Contents ? static_cast<int>(p->Contents->size()) : 0;
               return true;
             },
             {record});
       },
       "marker=k%2F00009", "marker=k%2F00019"},
  };
  for (const auto& l : listings) {
    SCOPED_TRACE(l.name);
    queries.clear();
    std::vector<bool> last;
    int keys = 0;
    auto err = l.run(last, keys);
    EXPECT_EQ(err, nullptr) << Text(err);
    EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(keys, kKeys);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_THAT(queries[0], ::testing::Not(HasSubstr("marker=")));
    EXPECT_THAT(queries[0], ::testing::Not(HasSubstr("continuation-token=")));
    EXPECT_THAT(queries[1], HasSubstr(l.second));
    EXPECT_THAT(queries[2], HasSubstr(l.third));
  }
}

TEST_F(S3EndToEnd, DeleteObjectsCopyAndMultipartUpload) {
  CreateBucket("e2e-objects");
  for (const char* k : {"one", "two", "three"}) Put("e2e-objects", k, k);

  auto copy = Make<s3::CopyObjectInput>();
  copy->Bucket = "e2e-objects";
  copy->Key = "copy of one";
  copy->CopySource = "e2e-objects/one";
  auto [copied, cerr] = c_->CopyObject(copy);
  ASSERT_EQ(cerr, nullptr) << Text(cerr);
  ASSERT_TRUE(copied->CopyObjectResult);
  EXPECT_TRUE(copied->CopyObjectResult->ETag.has_value());
  EXPECT_EQ(Get("e2e-objects", "copy of one").first, "one");

  auto del = Make<s3::DeleteObjectsInput>();
  del->Bucket = "e2e-objects";
  del->Delete = Make<s3::Delete>();
  del->Delete->Objects = std::make_shared<std::vector<std::shared_ptr<s3::ObjectIdentifier>>>();
  for (const char* k : {"one", "two", "three"}) {
    auto id = Make<s3::ObjectIdentifier>();
    id->Key = k;
    del->Delete->Objects->push_back(id);
  }
  auto [deleted, derr] = c_->DeleteObjects(del);
  ASSERT_EQ(derr, nullptr) << Text(derr);
  ASSERT_TRUE(deleted->Deleted);
  EXPECT_EQ(deleted->Deleted->size(), 3u);
  EXPECT_NE(Get("e2e-objects", "two").second, nullptr);

  // Three parts: two of 5 MiB (the least a part before the last may hold) and a short last one.
  auto create = Make<s3::CreateMultipartUploadInput>();
  create->Bucket = "e2e-objects";
  create->Key = "multi part";
  auto [up, uerr] = c_->CreateMultipartUpload(create);
  ASSERT_EQ(uerr, nullptr) << Text(uerr);
  ASSERT_TRUE(up->UploadId);
  const std::string parts[] = {std::string(5 << 20, 'a'), std::string(5 << 20, 'b'), "the end"};
  auto done = Make<s3::CompletedMultipartUpload>();
  done->Parts = std::make_shared<std::vector<std::shared_ptr<s3::CompletedPart>>>();
  for (int i = 0; i < 3; ++i) {
    auto part = Make<s3::UploadPartInput>();
    part->Bucket = "e2e-objects";
    part->Key = "multi part";
    part->UploadId = up->UploadId;
    part->PartNumber = i + 1;
    part->Body = Bytes(parts[i]);
    auto [p, perr] = c_->UploadPart(part);
    ASSERT_EQ(perr, nullptr) << Text(perr);
    auto cp = Make<s3::CompletedPart>();
    cp->ETag = p->ETag;
    cp->PartNumber = i + 1;
    done->Parts->push_back(cp);
  }
  auto complete = Make<s3::CompleteMultipartUploadInput>();
  complete->Bucket = "e2e-objects";
  complete->Key = "multi part";
  complete->UploadId = up->UploadId;
  complete->MultipartUpload = done;
  auto [fin, ferr] = c_->CompleteMultipartUpload(complete);
  ASSERT_EQ(ferr, nullptr) << Text(ferr);
  EXPECT_TRUE(fin->ETag.has_value());
  EXPECT_EQ(Get("e2e-objects", "multi part").first, parts[0] + parts[1] + parts[2]);
}

TEST_F(S3EndToEnd, TaggingCorsAndWebsiteRoundTrips) {
  CreateBucket("e2e-config");
  Put("e2e-config", "tagged", "t");

  auto tag = [](const char* k, const char* v) {
    auto t = Make<s3::Tag>();
    t->Key = k;
    t->Value = v;
    return t;
  };
  auto put_tags = Make<s3::PutObjectTaggingInput>();
  put_tags->Bucket = "e2e-config";
  put_tags->Key = "tagged";
  put_tags->Tagging = Make<s3::Tagging>();
  put_tags->Tagging->TagSet = std::make_shared<std::vector<std::shared_ptr<s3::Tag>>>(
      std::vector<std::shared_ptr<s3::Tag>>{tag("team", "blue"), tag("stage", "prod & test")});
  auto [pt, pterr] = c_->PutObjectTagging(put_tags);
  ASSERT_EQ(pterr, nullptr) << Text(pterr);
  auto get_tags = Make<s3::GetObjectTaggingInput>();
  get_tags->Bucket = "e2e-config";
  get_tags->Key = "tagged";
  auto [gt, gterr] = c_->GetObjectTagging(get_tags);
  ASSERT_EQ(gterr, nullptr) << Text(gterr);
  ASSERT_TRUE(gt->TagSet);
  ASSERT_EQ(gt->TagSet->size(), 2u);
  EXPECT_EQ((*gt->TagSet)[1]->Value.value_or(""), "prod & test");
  // The peer does not serve DeleteObjectTagging (501); a second, smaller set replaces the first.
  put_tags->Tagging->TagSet = std::make_shared<std::vector<std::shared_ptr<s3::Tag>>>(1, tag("only", "one"));
  auto [pt2, pt2err] = c_->PutObjectTagging(put_tags);
  ASSERT_EQ(pt2err, nullptr) << Text(pt2err);
  auto [gt2, gt2err] = c_->GetObjectTagging(get_tags);
  ASSERT_EQ(gt2err, nullptr) << Text(gt2err);
  ASSERT_TRUE(gt2->TagSet);
  ASSERT_EQ(gt2->TagSet->size(), 1u);
  EXPECT_EQ((*gt2->TagSet)[0]->Key.value_or(""), "only");

  auto rule = Make<s3::CORSRule>();
  rule->AllowedMethods = std::make_shared<std::vector<std::optional<std::string>>>(
      std::vector<std::optional<std::string>>{"GET", "PUT"});
  rule->AllowedOrigins = std::make_shared<std::vector<std::optional<std::string>>>(1, "https://app.example");
  rule->MaxAgeSeconds = 600;
  auto put_cors = Make<s3::PutBucketCorsInput>();
  put_cors->Bucket = "e2e-config";
  put_cors->CORSConfiguration = Make<s3::CORSConfiguration>();
  put_cors->CORSConfiguration->CORSRules = std::make_shared<std::vector<std::shared_ptr<s3::CORSRule>>>(1, rule);
  auto [pc, pcerr] = c_->PutBucketCors(put_cors);
  ASSERT_EQ(pcerr, nullptr) << Text(pcerr);
  auto get_cors = Make<s3::GetBucketCorsInput>();
  get_cors->Bucket = "e2e-config";
  auto [gc, gcerr] = c_->GetBucketCors(get_cors);
  ASSERT_EQ(gcerr, nullptr) << Text(gcerr);
  ASSERT_TRUE(gc->CORSRules);
  ASSERT_EQ(gc->CORSRules->size(), 1u);
  const auto& got_rule = *(*gc->CORSRules)[0];
  ASSERT_TRUE(got_rule.AllowedMethods);
  EXPECT_EQ(*got_rule.AllowedMethods, *rule->AllowedMethods);
  EXPECT_EQ(got_rule.MaxAgeSeconds.value_or(0), 600);
  auto del_cors = Make<s3::DeleteBucketCorsInput>();
  del_cors->Bucket = "e2e-config";
  auto [dc, dcerr] = c_->DeleteBucketCors(del_cors);
  ASSERT_EQ(dcerr, nullptr) << Text(dcerr);
  auto [gc2, gc2err] = c_->GetBucketCors(get_cors);
  const auto* none = dynamic_cast<const sorvaneerr::RequestFailure*>(gc2err.get());
  ASSERT_NE(none, nullptr) << Text(gc2err);
  EXPECT_EQ(none->StatusCode(), 404);

  auto put_site = Make<s3::PutBucketWebsiteInput>();
  put_site->Bucket = "e2e-config";
  put_site->WebsiteConfiguration = Make<s3::WebsiteConfiguration>();
  put_site->WebsiteConfiguration->IndexDocument = Make<s3::IndexDocument>();
  put_site->WebsiteConfiguration->IndexDocument->Suffix = "index.html";
  put_site->WebsiteConfiguration->ErrorDocument = Make<s3::ErrorDocument>();
  put_site->WebsiteConfiguration->ErrorDocument->Key = "error.html";
  auto [ps, pserr] = c_->PutBucketWebsite(put_site);
  ASSERT_EQ(pserr, nullptr) << Text(pserr);
  auto get_site = Make<s3::GetBucketWebsiteInput>();
  get_site->Bucket = "e2e-config";
  auto [gs, gserr] = c_->GetBucketWebsite(get_site);
  ASSERT_EQ(gserr, nullptr) << Text(gserr);
  ASSERT_TRUE(gs->IndexDocument);
  EXPECT_EQ(gs->IndexDocument->Suffix.value_or(""), "index.html");
  ASSERT_TRUE(gs->ErrorDocument);
  EXPECT_EQ(gs->ErrorDocument->Key.value_or(""), "error.html");
  auto del_site = Make<s3::DeleteBucketWebsiteInput>();
  del_site->Bucket = "e2e-config";
  auto [ds, dserr] = c_->DeleteBucketWebsite(del_site);
  EXPECT_EQ(dserr, nullptr) << Text(dserr);
}

TEST_F(S3EndToEnd, BearerRoad) {
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  ASSERT_TRUE(platform.LoadRoutes(std::string(src ? src : ".") + "/tests/fakeplatform/objstore_token_routes.yaml"));
  ASSERT_TRUE(kPeer.AddToken("peer-token-1", "instance-e2e"));
  CreateBucket("e2e-bearer");
  Put("e2e-bearer", "k", "through a token");

  s3test::ClientOptions o = options_;
  o.credentials = credentials::veloriniam::NewStaticCredentials(sorvane::Config{}, platform.http_url() + "/identity/token",
                                                                "an-api-key", "instance-e2e");
  auto bearer = s3test::NewClient(o);
  ASSERT_TRUE(bearer);
  for (int i = 0; i < 3; ++i) {
    auto in = Make<s3::GetObjectInput>();
    in->Bucket = "e2e-bearer";
    in->Key = "k";
    auto [out, err] = bearer->GetObject(in);
    ASSERT_EQ(err, nullptr) << Text(err);
    EXPECT_EQ(ReadBody(out->Body), "through a token");
  }
  EXPECT_EQ(platform.Requests("POST", "/identity/token").size(), 1u);
  EXPECT_THAT(kPeer.Get("stats"), HasSubstr("\"bearer\":"));
}

}  // namespace
}  // namespace tessel::objstore
