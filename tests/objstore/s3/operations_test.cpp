// The S3 operations against the local test platform: how each request is built (records, the
// two edits, the client's lists left alone), the request, plain and context methods, and paging
// over canned XML pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/platform_suite.h"
#include "fakeplatform/test_env.h"
#include "objstore/private/protocol/protocol.h"
#include "objstore/service/s3/client.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/corehandlers/handlers.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/defaults/defaults.h"
#include "objstore/sorvane/request/pagination.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::service::s3 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using request::Request;
using Names = std::vector<std::string>;

// The answers' documents carry the default namespace of the requests' bodies.
constexpr const char* kNs = R"( xmlns="http://s3.example/doc/2006-03-01/")";

// Gives the code of an error as text, so that a test can compare it without a null check: ""
// stands for no error, and "<other>" for an error that AsError finds no coded error in.
std::string Code(const sorvaneerr::ErrorRef& e) {
  if (!e) return "";
  const auto* c = sorvaneerr::AsError(e);
  return c ? c->Code() : "<other>";
}

// The cast of a null error yields null too, so 0 covers both a call that succeeded and a failure
// that carries no HTTP status, such as rejected input.
int Status(const sorvaneerr::ErrorRef& e) {
  auto f = std::dynamic_pointer_cast<const sorvaneerr::RequestFailure>(e);
  return f ? f->StatusCode() : 0;
}

// Every list's handler names, in list order.
std::vector<Names> AllNames(const request::Handlers& h) {
  // The list macro expands to one push_back for each handler list, so a list's index in the result
  // is its place in TESSEL_REQUEST_HANDLER_LISTS. The test over all rows erases entries by such an
  // index and must change if that order does.
  std::vector<Names> out;
#define TESSEL_NAMES(name) out.push_back(h.name.Names());
  TESSEL_REQUEST_HANDLER_LISTS(TESSEL_NAMES)
#undef TESSEL_NAMES
  return out;
}

// Works the digest out with OpenSSL, apart from the client's own handler, so the two can be
// compared. The header carries the base64 of the raw digest and not of its hex form: the 16 bytes
// of an MD5 become 24 characters.
std::string Md5Base64(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  return protocol::Base64Encode(std::string_view(reinterpret_cast<char*>(d), n));
}

// A stream that can neither seek nor tell its length.
class PlainReader : public core::Reader {
 public:
  explicit PlainReader(std::string d) : r_(std::move(d)) {}
  // Read alone is forwarded. Whatever else the wrapped reader can do stays hidden behind the
  // private member, which is what makes this stream unseekable to the code that receives it.
  Result<size_t> Read(char* b, size_t n) override { return r_.Read(b, n); }

 private:
  core::StringReader r_;
};

// Gives each test a new client in s3_ that talks to the platform. platform_ is reached from static
// members here, so it belongs to the suite and not to one test; a test that plays several
// scenarios calls Clear between them before it counts requests again.
class Operations : public fake::PlatformSuite {
 protected:
  void SetUp() override {
    // The base must be set up first, because Client reads the platform's URL.
    PlatformSuite::SetUp();
    s3_ = Client();
  }

  // Signed with fixed keys, path-style, waits between attempts skipped.
  static std::shared_ptr<S3> Client(int retries = 2) {
    // The retry limit counts repeats and not attempts: with the default of 2, a request that keeps
    // failing with a retryable status goes out 1 + 2 = 3 times.
    sorvane::Config cfg = defaults::Config();
    cfg.WithRegion("us-south")
        .WithCredentials(credentials::NewStaticCredentials("AKID", "SECRET", ""))
        .WithS3ForcePathStyle(true)
        .WithMaxRetries(retries)
        .WithSleepDelay([](std::chrono::nanoseconds) {});
    auto handlers = defaults::Handlers();
    // The tests for rejected input need this step: it is added to the Validate list here by hand,
    // and they expect its InvalidParameter error before anything is sent.
    handlers.Validate.PushBackNamed(corehandlers::ValidateParametersHandler());
    return newClient(cfg, handlers, "", platform_->http_url(), "us-south", "s3", "us-south");
  }
  static std::vector<fake::RecordedRequest> Sent() { return platform_->Requests(); }

  std::shared_ptr<S3> s3_;
};

// Looks a row up by name and returns a reference into the table itself, so nothing is copied and
// the reference stays good.
const OperationRow& Row(std::string_view name) {
  for (const auto& r : kOperationRows)
    if (name == r.name) return r;
  // A function that returns a value cannot use the ASSERT macros, so an unknown name is recorded
  // as a failure and the first row is returned. The test goes on and is still reported as failed.
  ADD_FAILURE() << "no operation " << name;
  return kOperationRows[0];
}

// ---- how a request is built ----

// For every declared operation: its request's lists are the client's request (customisation
// included) with exactly the row's edits: the decoder swapped in its place, the digest step last
// in Build; and neither the client's lists nor another request change.
TEST_F(Operations, EveryRequestHasItsRowsEditsAndNoOther) {
  // Taken before the loop and compared after it: an edit that reached the client's lists through
  // any of the rows would show up at the end.
  const auto client_before = AllNames(s3_->Client.Handlers);
  const std::string discard = protocol::UnmarshalDiscardBodyHandler().Name;
  for (const auto& row : kOperationRows) {
    SCOPED_TRACE(row.name);
    // Any record type will do: nothing is sent.
    request::Record in{std::shared_ptr<ListBucketsInput>()}, out{std::shared_ptr<ListBucketsOutput>()};
    // The baseline: the same row and records sent through newRequest, which applies the client's
    // own customisation but not the row's edits. What the other request has beyond this one must
    // come from the row.
    auto plain = s3_->newRequest(operation::NewOperation(row), in, out);
    const auto plain_lists = AllNames(plain->Handlers);
    auto built = operation::NewRequest(*s3_, row, in, out);
    ASSERT_TRUE(built.request && built.output);
    const Request& r = *built.request;

    EXPECT_EQ(r.Operation->Name, row.name);
    EXPECT_EQ(r.Operation->HTTPMethod, row.method);
    EXPECT_EQ(r.Operation->HTTPPath, row.path);
    EXPECT_EQ(r.Operation->Paginator != nullptr, row.paginator != nullptr);
    EXPECT_FALSE(r.Operation->BeforePresignFn);
    // The record passed in knows its type but holds a null pointer, so a non-null value here means
    // that an empty input was created in its place.
    EXPECT_NE(r.Params.Get(), nullptr) << "an absent input is replaced";
    // Both must be the same object, or the caller would hold an output that the answer is not
    // decoded into.
    EXPECT_EQ(r.Data.Get(), built.output.get());

    Names unmarshal = plain->Handlers.Unmarshal.Names();
    // Replacing the name where it stands, instead of removing and appending, makes the comparison
    // check the position as well. Both values must be std::string, as std::replace takes one type
    // for the two.
    if (row.discard_body) std::replace(unmarshal.begin(), unmarshal.end(), std::string(operation::kRestXMLUnmarshal), discard);
    EXPECT_EQ(r.Handlers.Unmarshal.Names(), unmarshal);
    Names build = plain->Handlers.Build.Names();
    if (row.content_md5) build.push_back(operation::kContentMD5Handler);
    EXPECT_EQ(r.Handlers.Build.Names(), build);
    auto lists = AllNames(r.Handlers), expected = plain_lists;
    // The higher index goes first. Erasing entry 1 first would move Unmarshal from 6 to 5, and the
    // second erase would then drop a different list from the comparison.
    lists.erase(lists.begin() + 6), lists.erase(lists.begin() + 1);  // Unmarshal, Build: above
    expected.erase(expected.begin() + 6), expected.erase(expected.begin() + 1);
    EXPECT_EQ(lists, expected) << "no list but Build and Unmarshal is edited";
    // The names of the earlier request are read again after the second one was edited, which shows
    // that two requests share no list.
    EXPECT_EQ(AllNames(plain->Handlers), plain_lists) << "another request changed";
  }
  EXPECT_EQ(AllNames(s3_->Client.Handlers), client_before);
}

TEST_F(Operations, RecordsAndDescriptors) {
  // The caller's input itself travels (no copy); the output handed back is the one decoded into.
  auto in = std::make_shared<ListObjectsV2Input>();
  // The setters change the record in place and return it, so calls can be chained, as the other
  // tests do.
  in->SetBucket("b");
  auto [req, out] = s3_->ListObjectsV2Request(in);
  EXPECT_EQ(req->Params.As<ListObjectsV2Input>(), in.get());
  EXPECT_EQ(req->Data.As<ListObjectsV2Output>(), out.get());
  ASSERT_NE(req->Operation->Paginator, nullptr);
  const auto& p = *req->Operation->Paginator;
  EXPECT_THAT(p.InputTokens, ElementsAre("ContinuationToken"));
  EXPECT_THAT(p.OutputTokens, ElementsAre("NextContinuationToken"));
  EXPECT_EQ(p.LimitToken, "MaxKeys");
  EXPECT_EQ(p.TruncationToken, "");

  auto [req2, out2] = s3_->ListBucketsExtendedRequest(nullptr);
  // The null input was replaced by an empty record of the operation's own type, since As finds it
  // under that type.
  ASSERT_NE(req2->Params.As<ListBucketsExtendedInput>(), nullptr);
  EXPECT_NE(out2, nullptr);
  EXPECT_EQ(req2->Operation->HTTPPath, "/?extended");
  // The index -1 selects the last element, so the next marker is the name of the page's last
  // bucket: after a page with a and b, the next request asks for marker=b.
  EXPECT_THAT(req2->Operation->Paginator->OutputTokens, ElementsAre("Buckets[-1].Name"));
  EXPECT_EQ(req2->Operation->Paginator->TruncationToken, "IsTruncated");

  auto [req3, out3] = s3_->GetObjectRequest(nullptr);
  EXPECT_EQ(req3->Operation->Paginator, nullptr);
  // Each request has a descriptor of its own.
  auto [req4, out4] = s3_->GetObjectRequest(nullptr);
  EXPECT_NE(req3->Operation, req4->Operation);
  EXPECT_NE(out3, out4);
}

TEST_F(Operations, EditsOfTheObjectOperations) {
  const std::string discard = protocol::UnmarshalDiscardBodyHandler().Name;
  const std::string restxml = operation::kRestXMLUnmarshal;
  {
    // The 200-with-error check, the decoder and the failure wrapper; the digest hashes the
    // finished body, after the client's build steps.
    auto [r, out] = s3_->CompleteMultipartUploadRequest(nullptr);
    auto u = r->Handlers.Unmarshal.Names();
    // The count is asserted and not merely expected, because the next lines index into the list.
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[1], restxml);
    EXPECT_EQ(u[2], "sorvanesdk.s3.errorHandler");
    EXPECT_EQ(r->Handlers.Build.Names().back(), "contentMd5Handler");
  }
  {
    auto [r, out] = s3_->RestoreObjectRequest(nullptr);
    // For this operation the discarding step is the whole Unmarshal list, so no customised step
    // stands before or after it.
    EXPECT_THAT(r->Handlers.Unmarshal.Names(), ElementsAre(discard));
    EXPECT_NE(r->Handlers.Build.Names().back(), "contentMd5Handler");
  }
  // These operations need a digest of their body but also have an answer worth decoding, so the
  // decoder must stay.
  for (const char* name : {"DeleteObjects", "PutObjectAcl", "PutObjectTagging", "CompleteMultipartUpload"}) {
    EXPECT_TRUE(Row(name).content_md5) << name;
    EXPECT_FALSE(Row(name).discard_body) << name;
  }
  // Neither edit applies here: the answers are decoded, and no digest step is appended, not even
  // for the uploads.
  for (const char* name : {"PutObject", "CopyObject", "UploadPart", "UploadPartCopy", "GetObject", "HeadObject"}) {
    EXPECT_FALSE(Row(name).content_md5 || Row(name).discard_body) << name;
  }
}

TEST_F(Operations, EditsOfTheBucketOperations) {
  const std::string discard = protocol::UnmarshalDiscardBodyHandler().Name;
  const std::string restxml = operation::kRestXMLUnmarshal;
  {
    // Both edits: the decoder swapped in its place first, the digest appended last.
    auto [r, out] = s3_->PutBucketCorsRequest(nullptr);
    // Built from the same row, input and output but without the row's edits, so that the two
    // requests may differ in those edits alone.
    auto plain = s3_->newRequest(operation::NewOperation(Row("PutBucketCors")), r->Params, r->Data);
    auto u = plain->Handlers.Unmarshal.Names();
    std::replace(u.begin(), u.end(), restxml, discard);
    EXPECT_EQ(r->Handlers.Unmarshal.Names(), u);
    // The length is checked along with the last name: together they show that one step was added,
    // and that it stands at the end.
    EXPECT_EQ(r->Handlers.Build.Len(), plain->Handlers.Build.Len() + 1);
    EXPECT_EQ(r->Handlers.Build.Names().back(), "contentMd5Handler");
  }
  {
    auto [r, out] = s3_->PutObjectLockConfigurationRequest(nullptr);
    auto u = r->Handlers.Unmarshal.Names();
    // The decoder's mere presence is checked here, whatever the customisation puts around it.
    EXPECT_NE(std::find(u.begin(), u.end(), restxml), u.end()) << "the decoder stays";
    EXPECT_EQ(r->Handlers.Build.Names().back(), "contentMd5Handler");
  }
  // A delete sends no body that would need a digest, and its answer's body is dropped.
  for (const char* name : {"DeleteBucket", "DeleteBucketCors", "DeleteBucketLifecycle", "DeleteBucketReplication",
                           "DeleteBucketWebsite", "DeletePublicAccessBlock"}) {
    EXPECT_TRUE(Row(name).discard_body && !Row(name).content_md5) << name;
  }
  for (const char* name : {"PutBucketAcl", "PutBucketCors", "PutBucketLifecycleConfiguration", "PutBucketLogging",
                           "PutBucketProtectionConfiguration", "PutBucketReplication", "PutBucketVersioning",
                           "PutBucketWebsite", "PutPublicAccessBlock"}) {
    EXPECT_TRUE(Row(name).discard_body && Row(name).content_md5) << name;
  }
  // Rows with neither edit. Their answers go through the decoder, and their Build list stays as
  // the client made it.
  for (const char* name : {"CreateBucket", "HeadBucket", "GetBucketLocation", "ListBuckets", "ListBucketsExtended"}) {
    EXPECT_FALSE(Row(name).discard_body || Row(name).content_md5) << name;
  }
}

TEST_F(Operations, BucketOperationsOnTheWire) {
  // The wildcard method serves both the DELETE and the first PUT. The body is malformed on
  // purpose: an operation that tried to decode it would return an error.
  platform_->AddRoute("*", "/bkt", {fake::Answer::Text(200, "<ignored-by-discarding")});
  auto bucket = [] { return std::string("bkt"); };
  // A discard-body operation accepts any success answer.
  auto [dout, derr] = s3_->DeleteBucket(std::make_shared<DeleteBucketInput>(DeleteBucketInput().SetBucket(bucket())));
  EXPECT_FALSE(derr) << derr->ErrorText();

  auto cors = std::make_shared<PutBucketCorsInput>();
  auto rule = std::make_shared<CORSRule>();
  // List fields are shared pointers to vectors, so that an absent list differs from an empty one,
  // and the strings inside are optional for the same reason.
  rule->SetAllowedMethods(std::make_shared<std::vector<std::optional<std::string>>>(std::vector<std::optional<std::string>>{"GET"}))
      .SetAllowedOrigins(std::make_shared<std::vector<std::optional<std::string>>>(std::vector<std::optional<std::string>>{"*"}));
  cors->SetBucket(bucket()).SetCORSConfiguration(std::make_shared<CORSConfiguration>());
  cors->CORSConfiguration->SetCORSRules(std::make_shared<std::vector<std::shared_ptr<CORSRule>>>(std::vector{rule}));
  auto [cout_, cerr] = s3_->PutBucketCors(cors);
  EXPECT_FALSE(cerr) << cerr->ErrorText();

  // This operation keeps its decoder, so the answer must be one it can read. The later route has
  // to take over from the wildcard for PUT, or the malformed body would be served again. The
  // header must end up in the output's field.
  platform_->AddRoute("PUT", "/bkt", {{.status = 200, .headers = {{"x-amz-request-charged", "requester"}}, .body = ""}});
  auto [lout, lerr] = s3_->PutObjectLockConfiguration(std::make_shared<PutObjectLockConfigurationInput>(
      PutObjectLockConfigurationInput().SetBucket(bucket()).SetObjectLockConfiguration(std::make_shared<ObjectLockConfiguration>())));
  ASSERT_FALSE(lerr) << lerr->ErrorText();
  EXPECT_EQ(lout->RequestCharged, "requester");

  platform_->AddRoute("PUT", "/bkt", {fake::Answer::Text(200, "")});
  auto [bout, berr] = s3_->CreateBucket(std::make_shared<CreateBucketInput>(CreateBucketInput().SetBucket(bucket())));
  EXPECT_FALSE(berr) << berr->ErrorText();

  auto sent = Sent();
  // One entry for each call above, in call order: the delete, the CORS rules, the lock
  // configuration and the creation. The indexes below rely on this.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "DELETE");
  // The name after the question mark in an operation's path becomes a query parameter with an
  // empty value, hence the trailing equals sign.
  EXPECT_EQ(sent[1].query, "cors=");
  EXPECT_THAT(sent[1].body, HasSubstr("<CORSRule><AllowedMethod>GET</AllowedMethod><AllowedOrigin>*</AllowedOrigin></CORSRule>"));
  // The expected digest is taken from the bytes that the platform received, so it also proves that
  // the body did not change after it was hashed.
  EXPECT_EQ(sent[1].header("Content-Md5"), Md5Base64(sent[1].body));
  EXPECT_EQ(sent[2].query, "object-lock=");
  EXPECT_EQ(sent[2].header("Content-Md5"), Md5Base64(sent[2].body));
  EXPECT_FALSE(sent[3].header("Content-Md5")) << "CreateBucket gets no digest";
  EXPECT_EQ(sent[3].body, "") << "no body without a configuration";

  // Required body and bucket fields fail before anything is sent.
  platform_->Clear();
  // A null input is replaced by an empty record before validation, so it fails like a record
  // without a bucket and not with a null access.
  EXPECT_EQ(Code(s3_->DeleteBucket(nullptr).second), "InvalidParameter");
  EXPECT_EQ(Code(s3_->PutBucketCors(std::make_shared<PutBucketCorsInput>(PutBucketCorsInput().SetBucket("b"))).second),
            "InvalidParameter");
  EXPECT_TRUE(Sent().empty());
}

// ---- the request, plain and context methods ----

TEST_F(Operations, PlainMethodDecodesTheAnswer) {
  // The second bucket has no creation date, so the document also covers an element that lacks one
  // of its fields.
  platform_->AddRoute("GET", "/",
                      {fake::Answer::Text(200, std::string("<ListAllMyBucketsResult") + kNs +
                                                   "><Owner><ID>o1</ID></Owner><Buckets><Bucket><Name>a</Name>"
                                                   "<CreationDate>2020-01-02T03:04:05.000Z</CreationDate></Bucket>"
                                                   "<Bucket><Name>b</Name></Bucket></Buckets></ListAllMyBucketsResult>")});
  auto [out, err] = s3_->ListBuckets(nullptr);
  ASSERT_FALSE(err) << err->ErrorText();
  ASSERT_NE(out->Buckets, nullptr);
  // The assertion stops the test before the elements are read. The buckets must keep the order of
  // the document.
  ASSERT_EQ(out->Buckets->size(), 2u);
  EXPECT_EQ((*out->Buckets)[0]->Name, "a");
  EXPECT_EQ((*out->Buckets)[1]->Name, "b");
  EXPECT_EQ(out->Owner->ID, "o1");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/");
  // The access key's ID in the header shows that the request was signed with the client's static
  // credentials.
  EXPECT_THAT(sent[0].header("Authorization").value_or(""), HasSubstr("Credential=AKID/"));
}

TEST_F(Operations, InvalidInputIsNeverSent) {
  // Each case holds its call as a closure, so the call runs inside the loop under its own trace
  // and not while the table is built.
  struct Case {
    const char* name;
    std::function<sorvaneerr::ErrorRef()> call;
    const char* text;
  };
  auto ctx = core::Context::Background();
  const Case cases[] = {
      {"absent input", [&] { return s3_->ListObjects(nullptr).second; }, "missing required field, ListObjectsInput.Bucket"},
      {"empty bucket", [&] { return s3_->ListObjectsV2WithContext(*ctx, std::make_shared<ListObjectsV2Input>(ListObjectsV2Input().SetBucket(""))).second; },
       "minimum field size of 1, ListObjectsV2Input.Bucket"},
      {"bucket without key", [&] { return s3_->GetObject(std::make_shared<GetObjectInput>(GetObjectInput().SetBucket("b"))).second; },
       "missing required field, GetObjectInput.Key"},
      {"paging", [&] {
         // The paging method returns the error itself and not a pair, and the failure must surface
         // there although no page was fetched.
         return s3_->ListObjectsPages(nullptr, [](const std::shared_ptr<ListObjectsOutput>&, bool) { return true; });
       },
       "missing required field, ListObjectsInput.Bucket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = c.call();
    EXPECT_EQ(Code(err), "InvalidParameter");
    // A missing error is turned into an empty text here, so the case fails on the comparison
    // instead of reading through null, and the remaining cases still run.
    EXPECT_THAT(err ? err->ErrorText() : "", HasSubstr(c.text));
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Operations, ContextMethodBindsTheContextThenRunsTheOptionsInOrder) {
  platform_->AddRoute("GET", "/", {fake::Answer::Text(200, "<ListAllMyBucketsResult/>")});
  auto ctx = core::Context::WithCancel();
  std::vector<std::string> seen;
  std::vector<request::Option> opts = {
      [&](Request& r) {
        // Pointers are compared, not contents: the context is passed by reference, and the request
        // must hold that very object, or a later Cancel would not reach it.
        seen.push_back(r.Context().get() == ctx.get() ? "bound" : "unbound");
        r.HTTPRequest.header.Set("X-First", "1");
      },
      [&](Request& r) {
        // Reads what the first option set, which proves that the options run one after another on
        // the same request, in list order.
        seen.push_back("second saw " + r.HTTPRequest.header.Get("X-First").value_or("nothing"));
        r.HTTPRequest.header.Set("X-Second", "2");
      },
  };
  auto [out, err] = s3_->ListBucketsWithContext(*ctx, nullptr, opts);
  ASSERT_FALSE(err) << err->ErrorText();
  EXPECT_NE(out, nullptr);
  EXPECT_THAT(seen, ElementsAre("bound", "second saw 1"));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Second"), "2");

  // A context ended before the call: the exchange is abandoned and its end is the error.
  ctx->Cancel();
  // The route still answers 200, so the error can come from nothing but the cancelled context.
  auto [out2, err2] = s3_->ListBucketsWithContext(*ctx, nullptr);
  ASSERT_TRUE(err2);
  EXPECT_THAT(err2->ErrorText(), HasSubstr("canceled"));
  EXPECT_NE(out2, nullptr) << "the output record comes back with the error";
}

TEST_F(Operations, RequestMethodLeavesTheRequestToTheCaller) {
  platform_->AddRoute("GET", "/bkt", {fake::Answer::Text(200, std::string("<ListBucketResult") + kNs +
                                                             "><Name>bkt</Name><IsTruncated>false</IsTruncated>"
                                                             "<Contents><Key>k1</Key><Size>3</Size></Contents>"
                                                             "</ListBucketResult>")});
  // The bucket goes into the path and the prefix into the query. Optional fields left unset add
  // nothing, which is why the query checked below is just prefix=p.
  auto [req, out] = s3_->ListObjectsRequest(std::make_shared<ListObjectsInput>(ListObjectsInput().SetBucket("bkt").SetPrefix("p")));
  EXPECT_TRUE(Sent().empty()) << "building sends nothing";
  req->HTTPRequest.header.Set("X-Caller", "yes");
  // Send returns the error, so false means success. It fills the output that was handed out
  // together with the request, which is why out can be read right after it.
  ASSERT_FALSE(req->Send());
  ASSERT_NE(out->Contents, nullptr);
  EXPECT_EQ((*out->Contents)[0]->Key, "k1");
  EXPECT_EQ((*out->Contents)[0]->Size, 3);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Caller"), "yes");
  EXPECT_EQ(sent[0].query, "prefix=p");
}

TEST_F(Operations, EditsOnTheWire) {
  // Discard body: a success answer's body is dropped unread, whatever it holds.
  platform_->AddRoute("POST", "/bkt/k", {fake::Answer::Text(200, "<not-xml")});
  // The body opens a tag and never closes it, so a success without an error shows that no decoder
  // saw it.
  auto [rout, rerr] = s3_->RestoreObject(std::make_shared<RestoreObjectInput>(RestoreObjectInput().SetBucket("bkt").SetKey("k")));
  EXPECT_FALSE(rerr) << rerr->ErrorText();
  EXPECT_NE(rout, nullptr);

  // Content-MD5: the digest of the finished XML body; a caller's own header stays.
  platform_->AddRoute("POST", "/bkt", {fake::Answer::Text(200, std::string("<DeleteResult") + kNs +
                                                              "><Deleted><Key>a</Key></Deleted></DeleteResult>")});
  auto del = std::make_shared<DeleteObjectsInput>();
  del->SetBucket("bkt").SetDelete(std::make_shared<Delete>());
  del->Delete->SetObjects(std::make_shared<std::vector<std::shared_ptr<ObjectIdentifier>>>(
      std::vector{std::make_shared<ObjectIdentifier>(ObjectIdentifier().SetKey("a"))}));
  auto [dout, derr] = s3_->DeleteObjects(del);
  ASSERT_FALSE(derr) << derr->ErrorText();
  ASSERT_NE(dout->Deleted, nullptr);
  EXPECT_EQ((*dout->Deleted)[0]->Key, "a");
  auto ctx = core::Context::Background();
  // The option sets the header before the Build steps run. The digest step comes last among them
  // and must leave a value that is already there.
  auto [dout2, derr2] = s3_->DeleteObjectsWithContext(
      *ctx, del, {[](Request& r) { r.HTTPRequest.header.Set("Content-Md5", "mine"); }});
  ASSERT_FALSE(derr2) << derr2->ErrorText();
  auto sent = Sent();
  // Entry 0 is the restore request from the start of the test, so the two deletes are entries 1
  // and 2.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].query, "delete=");
  EXPECT_THAT(sent[1].body, HasSubstr("<Object><Key>a</Key></Object>"));
  EXPECT_EQ(sent[1].header("Content-Md5"), Md5Base64(sent[1].body));
  EXPECT_EQ(sent[2].header("Content-Md5"), "mine");
}

TEST_F(Operations, KeysTravelAsGiven) {
  platform_->AddRoute("GET", "/bkt*", {fake::Answer::Text(200, "body")});
  // Ordinary path cleaning would damage each of these keys: /bkt/../x would become /x and leave
  // the bucket, and a//b would lose a slash. An object key is a plain string in which such parts
  // mean nothing special.
  for (const char* key : {"a//b", "../x", "a/./b/../c d"}) {
    // The request log starts anew for each key, so the one entry checked below belongs to this
    // key. The route is added again after the clearing.
    platform_->Clear();
    platform_->AddRoute("GET", "/bkt*", {fake::Answer::Text(200, "body")});
    auto [out, err] = s3_->GetObject(std::make_shared<GetObjectInput>(GetObjectInput().SetBucket("bkt").SetKey(key)));
    ASSERT_FALSE(err) << key << ": " << err->ErrorText();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    std::string want = std::string("/bkt/") + key;
    // Only the space is escaped, while slashes and dots stay: the third key is expected as
    // /bkt/a/./b/../c%20d.
    if (auto sp = want.find(' '); sp != std::string::npos) want.replace(sp, 1, "%20");
    EXPECT_EQ(sent[0].path, want);
    // The object's content comes back as an open stream that the caller has to close.
    if (out->Body) out->Body->Close();
  }
}

TEST_F(Operations, UnseekableUploadIsSentOnceAndNeverRetried) {
  // A 503 is a failure worth repeating, so the number of requests depends on whether the body can
  // be sent again.
  platform_->AddRoute("PUT", "/bkt/obj", {fake::Answer::Text(503, "busy")});
  auto in = std::make_shared<PutObjectInput>();
  in->SetBucket("bkt").SetKey("obj").SetBody(std::make_shared<sorvane::ReaderSeekerCloser>(std::make_shared<PlainReader>("payload")));
  auto [out, err] = s3_->PutObject(in);
  EXPECT_EQ(Status(err), 503);
  auto sent = Sent();
  // The client would allow two repeats, but the first attempt used the stream up. A second one
  // would have no bytes left to send, so the 503 is returned at once.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "payload");
  EXPECT_FALSE(sent[0].header("Content-Md5")) << "no digest of a body that cannot be read twice";

  // The same answer to a body that can be rewound is retried.
  platform_->Clear();
  platform_->AddRoute("PUT", "/bkt/obj", {fake::Answer::Text(503, "busy")});
  in->SetBody(std::make_shared<sorvane::BytesReader>("payload"));
  auto [out2, err2] = s3_->PutObject(in);
  EXPECT_EQ(Status(err2), 503);
  // The first attempt and the two repeats that the client allows, with the body rewound before
  // each repeat.
  EXPECT_EQ(Sent().size(), 3u);
}

// ---- paging ----

std::string BucketsPage(bool truncated, const std::vector<std::string>& names) {
  // The flag is written on each page, true or false; a test of an absent flag has to write its own
  // document. Names go in unescaped, so they must hold no XML markup.
  std::string x = std::string("<ListAllMyBucketsResult") + kNs + "><IsTruncated>" + (truncated ? "true" : "false") +
                  "</IsTruncated><Buckets>";
  for (const auto& n : names) x += "<Bucket><Name>" + n + "</Name></Bucket>";
  return x + "</Buckets></ListAllMyBucketsResult>";
}

std::string V2Page(std::optional<std::string> next, bool truncated, const std::vector<std::string>& keys) {
  std::string x = std::string("<ListBucketResult") + kNs + "><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>";
  // nullopt leaves the element out altogether, which is how the last page says that there is no
  // further token.
  if (next) x += "<NextContinuationToken>" + *next + "</NextContinuationToken>";
  for (const auto& k : keys) x += "<Contents><Key>" + k + "</Key></Contents>";
  return x + "</ListBucketResult>";
}

// Collects what a page function was given, in call order, so that a whole run of pages can be
// compared at once.
struct Seen {
  std::vector<std::string> firsts;  // the first name or key of each page
  std::vector<bool> last;
};

TEST_F(Operations, ListBucketsExtendedPagesByTheLastName) {
  struct Case {
    const char* name;
    std::vector<fake::Answer> pages;
    std::vector<std::string> queries;
    std::vector<bool> last;
  };
  // In the first case the page with a and b is truncated, so marker=b follows, and the page with c
  // ends the run. In the second the empty page still claims more, but there is no last name to use
  // as a marker, so it ends there.
  const Case cases[] = {
      {"marker from the last name until a page is not truncated",
       {fake::Answer::Text(200, BucketsPage(true, {"a", "b"})), fake::Answer::Text(200, BucketsPage(false, {"c"}))},
       {"extended=&max-keys=2&prefix=p", "extended=&marker=b&max-keys=2&prefix=p"},
       {false, true}},
      {"truncated with no bucket is the last page",
       {fake::Answer::Text(200, BucketsPage(true, {"a"})), fake::Answer::Text(200, BucketsPage(true, {}))},
       {"extended=&max-keys=2&prefix=p", "extended=&marker=a&max-keys=2&prefix=p"},
       {false, true}},
      {"an absent truncation flag is the last page",
       {fake::Answer::Text(200, std::string("<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket></Buckets></ListAllMyBucketsResult>"))},
       {"extended=&max-keys=2&prefix=p"},
       {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    platform_->AddRoute("GET", "/", c.pages);
    auto in = std::make_shared<ListBucketsExtendedInput>();
    in->SetPrefix("p").SetMaxKeys(2);
    Seen seen;
    auto err = s3_->ListBucketsExtendedPages(in, [&](const std::shared_ptr<ListBucketsExtendedOutput>& page, bool last) {
      // The flag is already right when the page is delivered, so whether a next page exists must
      // be worked out before this call and not after it.
      seen.last.push_back(last);
      return true;
    });
    EXPECT_FALSE(err) << err->ErrorText();
    EXPECT_EQ(seen.last, c.last);
    std::vector<std::string> queries;
    for (const auto& r : Sent()) queries.push_back(r.query);
    EXPECT_EQ(queries, c.queries);
    // The marker of the second page must go into a copy of the input. Written into the caller's
    // record, it would make a second run start in the middle.
    EXPECT_FALSE(in->Marker) << "the caller's input is never written";
  }
}

TEST_F(Operations, ListObjectsV2PagesByContinuationToken) {
  platform_->AddHandler("GET", "/bkt", [](const fake::RecordedRequest& r) {
    const auto token = r.QueryParam("continuation-token");
    // No token gives k1 and t1, t1 gives k2 and t2, and t2 gives k3 without a token. The flags of
    // the last two pages contradict their tokens, so a pager that read the flag would stop at k2.
    if (!token) return fake::Answer::Text(200, V2Page("t1", true, {"k1"}));
    if (*token == "t1") return fake::Answer::Text(200, V2Page("t2", false, {"k2"}));  // goes on: no flag read
    return fake::Answer::Text(200, V2Page(std::nullopt, true, {"k3"}));              // ends: no token
  });
  auto in = std::make_shared<ListObjectsV2Input>();
  in->SetBucket("bkt").SetPrefix("x").SetMaxKeys(1);
  Seen seen;
  int options_run = 0;
  auto ctx = core::Context::WithCancel();
  auto err = s3_->ListObjectsV2PagesWithContext(
      *ctx, in,
      [&](const std::shared_ptr<ListObjectsV2Output>& page, bool last) {
        seen.firsts.push_back(*(*page->Contents)[0]->Key);
        seen.last.push_back(last);
        return true;
      },
      {[&](Request& r) { options_run += r.Context().get() == ctx.get(); }});
  EXPECT_FALSE(err) << err->ErrorText();
  EXPECT_THAT(seen.firsts, ElementsAre("k1", "k2", "k3"));
  EXPECT_THAT(seen.last, ElementsAre(false, false, true));
  EXPECT_EQ(options_run, 3) << "every page gets the context and the options anew";
  std::vector<std::string> queries;
  for (const auto& r : Sent()) queries.push_back(r.query);
  // The input's other fields are repeated on each page, and the token alone changes.
  EXPECT_THAT(queries, ElementsAre("list-type=2&max-keys=1&prefix=x", "continuation-token=t1&list-type=2&max-keys=1&prefix=x",
                                   "continuation-token=t2&list-type=2&max-keys=1&prefix=x"));
  EXPECT_FALSE(in->ContinuationToken);

  // The caller's own token goes on the first page and stays in its record.
  platform_->Clear();
  platform_->AddRoute("GET", "/bkt", {fake::Answer::Text(200, V2Page(std::nullopt, false, {"k"}))});
  in->SetContinuationToken("mine");
  EXPECT_FALSE(s3_->ListObjectsV2Pages(in, [](const std::shared_ptr<ListObjectsV2Output>&, bool) { return true; }));
  ASSERT_EQ(Sent().size(), 1u);
  // The token set by the caller is the starting point of the run and is not dropped as a leftover
  // of earlier paging.
  EXPECT_EQ(Sent()[0].QueryParam("continuation-token"), "mine");
  EXPECT_EQ(in->ContinuationToken, "mine");
}

TEST_F(Operations, PagingStopsOnAFailedPageOrWhenAsked) {
  // A failed second page: the first was delivered, not the last; the failure is the result.
  platform_->AddRoute("GET", "/bkt", {fake::Answer::Text(200, V2Page("t1", true, {"k1"})),
                                      fake::Answer::Text(403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>")});
  auto in = std::make_shared<ListObjectsV2Input>();
  in->SetBucket("bkt");
  Seen seen;
  auto err = s3_->ListObjectsV2Pages(in, [&](const std::shared_ptr<ListObjectsV2Output>&, bool last) {
    seen.last.push_back(last);
    return true;
  });
  EXPECT_EQ(Code(err), "AccessDenied");
  EXPECT_EQ(Status(err), 403);
  // The first page named a next token, so it was delivered as not the last. The page function is
  // not called for the failed one.
  EXPECT_THAT(seen.last, ElementsAre(false));
  // One request for each page: the 403 is not repeated, unlike the 503 in the upload test.
  EXPECT_EQ(Sent().size(), 2u);

  // A page function that stops on the first page: one request, no error.
  platform_->Clear();
  platform_->AddRoute("GET", "/bkt", {fake::Answer::Text(200, V2Page("t1", true, {"k1"}))});
  int pages = 0;
  // The counter is raised to 1 before the comparison, and 1 < 1 is false, so the function asks to
  // stop on its first call although the page names a next token.
  EXPECT_FALSE(s3_->ListObjectsV2Pages(in, [&](const std::shared_ptr<ListObjectsV2Output>&, bool) { return ++pages < 1; }));
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(Operations, ListObjectsPagesByTheLastKeyWithoutNextMarker) {
  platform_->AddHandler("GET", "/bkt", [](const fake::RecordedRequest& r) {
    // Each page claims to be truncated, so the run can end only because no marker is left.
    const std::string head = std::string("<ListBucketResult") + kNs + "><IsTruncated>true</IsTruncated>";
    if (!r.QueryParam("marker")) return fake::Answer::Text(200, head + "<Contents><Key>a</Key></Contents><Contents><Key>b</Key></Contents></ListBucketResult>");
    // This page has both a next marker and a last key. The marker m must win over the key c, as
    // the third request shows.
    if (*r.QueryParam("marker") == "b") return fake::Answer::Text(200, head + "<NextMarker>m</NextMarker><Contents><Key>c</Key></Contents></ListBucketResult>");
    // Truncated, but only common prefixes and no next marker: nothing to go on with.
    return fake::Answer::Text(200, head + "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes></ListBucketResult>");
  });
  Seen seen;
  auto err = s3_->ListObjectsPages(std::make_shared<ListObjectsInput>(ListObjectsInput().SetBucket("bkt").SetDelimiter("/")),
                                   [&](const std::shared_ptr<ListObjectsOutput>&, bool last) {
                                     seen.last.push_back(last);
                                     return true;
                                   });
  EXPECT_FALSE(err) << err->ErrorText();
  EXPECT_THAT(seen.last, ElementsAre(false, false, true));
  std::vector<std::string> markers;
  // A dash stands for a request without a marker, so that the first page can be compared in the
  // same list.
  for (const auto& r : Sent()) markers.push_back(r.QueryParam("marker").value_or("-"));
  EXPECT_THAT(markers, ElementsAre("-", "b", "m"));
}

TEST_F(Operations, ListPartsTakesAZeroMarker) {
  platform_->AddHandler("GET", "/bkt/obj", [](const fake::RecordedRequest& r) {
    const std::string head = std::string("<ListPartsResult") + kNs + ">";
    // The marker 0 is a value and not an absence. A pager that took zero for empty would stop
    // after the first page.
    if (!r.QueryParam("part-number-marker"))
      return fake::Answer::Text(200, head + "<IsTruncated>true</IsTruncated><NextPartNumberMarker>0</NextPartNumberMarker></ListPartsResult>");
    return fake::Answer::Text(200, head + "<IsTruncated>false</IsTruncated></ListPartsResult>");
  });
  int pages = 0;
  auto err = s3_->ListPartsPages(std::make_shared<ListPartsInput>(ListPartsInput().SetBucket("bkt").SetKey("obj").SetUploadId("u")),
                                 [&](const std::shared_ptr<ListPartsOutput>&, bool) { return ++pages > 0; });
  EXPECT_FALSE(err) << err->ErrorText();
  EXPECT_EQ(pages, 2);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The zero must be sent as well. If it were left out, this handler would answer with the first
  // page again.
  EXPECT_EQ(sent[1].QueryParam("part-number-marker"), "0");
}

}  // namespace
}  // namespace tessel::objstore::service::s3
