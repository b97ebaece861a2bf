// The S3 operations on the wire, against the recording S3 route set of the local platform: one
// row of wire_table.json per operation (the request a filled input must make, the canned answer
// and what its decoded output must hold), the raw paths of keys with empty and dot segments, and
// the faults of the service (an error inside a 200, a redirect to another region, throttling).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/s3_routes.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "objstore/internal/s3shared/s3err/error.h"
#include "objstore/s3/wire_support.h"
#include "objstore/service/s3/operation.h"
#include "objstore/service/s3/s3.h"
#include "core/io.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore {
namespace {

namespace s3 = service::s3;
using ::testing::HasSubstr;

// With TESSEL_SOURCE_DIR unset the path starts at the working directory, as in
// "./tests/objstore/s3/wire_table.json", so the test must then run from the source root.
std::string SourceFile(const std::string& relative) {
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + relative;
}

// A file that cannot be opened reads as an empty string; SetUp then hands that to the JSON parser.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The 16 digest bytes encode to 24 characters and a terminating zero, 25 bytes that fit into out.
// The zero lets the result be returned as a C string.
std::string Base64MD5(const std::string& data) {
  unsigned char digest[16];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_md5(), nullptr);
  unsigned char out[32] = {};
  EVP_EncodeBlock(out, digest, 16);
  return reinterpret_cast<char*>(out);
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would be found at every position and the loop
// would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}


// The pointer leads into the operation table itself, so the caller has nothing to free. Null means
// that no row has this name.
const s3::OperationRow* RowOf(const std::string& name) {
  for (const auto& row : s3::kOperationRows)
    if (name == row.name) return &row;
  return nullptr;
}

// The client as the operations runtime needs it.
class Maker : public s3::RequestMaker {
 public:
  explicit Maker(std::shared_ptr<s3::S3> c) : c_(std::move(c)) {}
  std::unique_ptr<request::Request> newRequest(std::shared_ptr<request::Operation> op, request::Record input,
                                               request::Record output) const override {
    return c_->newRequest(std::move(op), std::move(input), std::move(output));
  }

 private:
  // Shared, so the client lives at least as long as the Maker that forwards to it.
  std::shared_ptr<s3::S3> c_;
};

// Accepts a null error, so it can be streamed behind an expectation whether or not the request
// failed.
std::string Text(const sorvaneerr::ErrorRef& e) { return e ? e->ErrorText() : "<none>"; }

// Gives each test its own platform and route set. The same JSON file is loaded twice: into the
// routes, which answer from it, and into table_, from which the tests take what they expect. Tests
// go through Client and Send, and then look at the requests the platform recorded.
class S3Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests use the platform and
    // table_ without checking them again.
    ASSERT_TRUE(platform_.Start());
    ASSERT_TRUE(routes_.Load(SourceFile("tests/objstore/s3/wire_table.json")));
    routes_.Install(platform_);
    auto doc = json::Parse(ReadFile(SourceFile("tests/objstore/s3/wire_table.json")));
    ASSERT_TRUE(doc) << doc.error().message();
    table_ = std::move(*doc);
  }

  // Without retries by default, a fault reaches the test as it is and is not hidden by a second
  // attempt. The platform's own CA file is needed because the endpoint is its https address.
  std::shared_ptr<s3::S3> Client(int retries = 0, sorvane::Config extra = {}) {
    s3test::ClientOptions o;
    o.endpoint = platform_.https_url();
    o.ca_file = platform_.ca_file();
    o.credentials = credentials::NewStaticCredentials("WIREKEY", "wire/secret", "");
    o.max_retries = retries;
    o.extra = std::move(extra);
    options_ = std::move(o);
    return s3test::NewClient(options_);
  }

  // Sends one operation with the given input; the input is filled first when asked.
  s3::operation::Sent Send(const std::shared_ptr<s3::S3>& c, const std::string& op, bool fill,
                           const std::function<void(void*)>& edit = {}, s3test::Records* used = nullptr) {
    auto records = s3test::RecordsOf(op);
    const s3::OperationRow* row = RowOf(op);
    // The name must be known both as a pair of records and as a row of the operation table.
    // Otherwise the failure is noted and an empty result returned, with nothing sent.
    if (!records || row == nullptr) {
      ADD_FAILURE() << op << ": the client has no such operation";
      return {};
    }
    s3test::Records r = *records;
    if (fill) s3test::Fill(*r.input.Info(), r.input.Get());
    // Runs after the filler, so an edit can replace a filled value.
    if (edit) edit(r.input.Get());
    // Lets the caller reach the field tables of both records through Info() after the request is
    // done.
    if (used) *used = r;
    Maker m(c);
    auto built = s3::operation::NewRequest(m, *row, r.input, r.output);
    // Braces evaluate from left to right: the output is taken first, then the request is sent. The
    // tests read the decoded answer through that output.
    s3::operation::Sent sent{built.output, built.request->Send()};
    // Zero stands for a request that ended without any response.
    last_status_ = built.request->HTTPResponse ? built.request->HTTPResponse->status : 0;
    return sent;
  }

  fake::TempHome home_;
  fake::Platform platform_;
  fake::S3Routes routes_;
  json::Value table_;
  s3test::ClientOptions options_;
  int last_status_ = 0;  // of the answer the last Send ended with, as the retry policy saw it
};

// Works in both directions for each row: the recorded request is compared with "request", the
// decoded output with "expect" under "answer". A failed EXPECT lets the remaining rows run, while
// a failed ASSERT ends the whole test.
TEST_F(S3Wire, EveryOperationFromAFilledInput) {
  auto c = Client();
  const auto& ops = table_.Find("operations")->as_array();
  // Has to change together with the number of rows in the table; a row lost by accident shows
  // here.
  ASSERT_EQ(ops.size(), 61u);
  for (const auto& row : ops) {
    const std::string op = row.Find("operation")->as_string();
    SCOPED_TRACE(op);
    // Send would note the same failure, but the request count below would then be 0 and its ASSERT
    // would end the test. Skipping the row here lets the others run.
    if (!s3test::RecordsOf(op) || RowOf(op) == nullptr) {
      ADD_FAILURE() << "the client has no operation " << op;
      continue;
    }
    // Drops the requests of the row before, so that the count of one below belongs to this
    // operation.
    platform_.Clear();
    s3test::Records used;
    auto sent = Send(c, op, true, {}, &used);
    EXPECT_EQ(sent.error, nullptr) << Text(sent.error);
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& got = reqs[0];
    const auto& want = *row.Find("request");
    EXPECT_EQ(got.method, want.Find("method")->as_string());
    EXPECT_EQ(got.path, want.Find("path")->as_string());
    EXPECT_EQ(got.query, want.Find("query")->as_string());
    // Covers the headers the row names. A further header on the request goes unnoticed, apart from
    // Content-Md5, which is compared separately below.
    for (const auto& [name, value] : want.Find("headers")->as_object())
      EXPECT_EQ(got.header(name).value_or("<absent>"), value.as_string()) << "header " << name;
    std::string body = want.Find("body")->as_string();
    // Must come before the digest is computed further down, since Content-Md5 covers the body with
    // the namespace in place.
    ReplaceAll(body, "${s3_namespace}", s3test::PayloadNamespace(*used.input.Info()));
    EXPECT_EQ(got.body, body);
    const auto& md5 = *want.Find("content_md5");
    // A null in the table demands that the header is absent. A text is compared as it stands,
    // after the marker for the digest of the expected body has been replaced.
    if (md5.is_null()) {
      EXPECT_FALSE(got.header("Content-Md5")) << *got.header("Content-Md5");
    } else {
      std::string expected = md5.as_string();
      ReplaceAll(expected, "${md5_of_body}", Base64MD5(body));
      EXPECT_EQ(got.header("Content-Md5").value_or("<absent>"), expected);
    }
    // The route set works out the operation from the request alone, so this also shows that the
    // request cannot be taken for another operation's.
    EXPECT_EQ(routes_.OperationOf(got), op) << "the route set told another operation";

    // The canned answer, decoded.
    ASSERT_TRUE(sent.output);
    for (const auto& [path, value] : row.Find("answer")->Find("expect")->as_object()) {
      auto values = sorvaneutil::detail::ValuesOf(*used.output.Info(), sent.output.get(), path);
      ASSERT_TRUE(values) << path << ": " << values.error().message();
      json::Array got_values = *values;
      // A path can match several values. An expected array is compared with the whole list; for an
      // expected scalar a single match is unwrapped, so [7] compares as 7. No match, or more than
      // one, stays a list and so differs from the scalar.
      json::Value got_value = value.is_array() ? json::Value(got_values)
                                               : (got_values.size() == 1 ? got_values[0] : json::Value(got_values));
      // Compared as JSON text, where the number 7 and the string "7" differ.
      EXPECT_EQ(json::Write(got_value), json::Write(value)) << "output " << path;
    }
  }
}

// Path-style addressing puts the bucket before the key, so cleaning the path would change its
// meaning: "/bkt/../x" would become "/x", which names another bucket. The key "/lead" must keep
// its empty segment, as "/bkt//lead". In the last case the space, plus, percent sign and the two
// UTF-8 bytes of the umlaut are escaped, while the slash stays a separator.
TEST_F(S3Wire, KeysTravelWithoutPathCleaning) {
  auto c = Client();
  struct Case {
    std::string key, path;
  } cases[] = {
      {"a//b", "/bkt/a//b"},
      {"../x", "/bkt/../x"},
      {"a/./b/../c", "/bkt/a/./b/../c"},
      {"..", "/bkt/.."},
      {"/lead", "/bkt//lead"},
      {"a b+c%d/ü.txt", "/bkt/a%20b%2Bc%25d/%C3%BC.txt"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    platform_.Clear();
    auto sent = Send(c, "GetObject", false, [&](void* in) {
      auto* i = static_cast<s3::GetObjectInput*>(in);
      i->Bucket = "bkt";
      i->Key = k.key;
    });
    EXPECT_EQ(sent.error, nullptr) << Text(sent.error);
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, k.path);
  }
}

// With body logging on, an upload read from a file and a downloaded object are left to the
// transfer: the dumps name their size and media type, and every byte still reaches its reader.
TEST_F(S3Wire, DebugDumpsLeaveStreamsToTheTransfer) {
  // 1 << 20 is 1048576, the size both dumps must name. The repeated letter makes any piece of the
  // body easy to find in the log.
  const std::string big(1 << 20, 'q');
  const std::string file = home_.File("upload.bin");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the upload opens it.
  std::ofstream(file, std::ios::binary) << big;
  std::vector<std::string> lines;
  // The logger captures the mutex and the lines by reference, so both are declared before the
  // client and outlive it.
  std::mutex mu;
  sorvane::Config log;
  log.WithLogLevel(sorvane::LogLevelDebugHTTPBody)
      .WithLogger(std::make_shared<sorvane::LoggerFunc>([&](std::span<const std::string> v) {
        std::lock_guard lk(mu);
        lines.insert(lines.end(), v.begin(), v.end());
      }));
  auto c = Client(0, log);
  auto put = Send(c, "PutObject", false, [&](void* in) {
    auto* i = static_cast<s3::PutObjectInput*>(in);
    i->Bucket = "bkt";
    i->Key = "k";
    i->ContentType = "application/zip";
    i->ContentLength = static_cast<int64_t>(big.size());  // a file that cannot seek: its length given
    i->Body = std::make_shared<sorvane::ReaderSeekerCloser>(*core::FileReader::Open(file));
  });
  ASSERT_EQ(put.error, nullptr) << Text(put.error);
  auto reqs = platform_.Requests("PUT", "/bkt/k");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, big);

  routes_.Script("GetObject", {fake::Answer{200, {{"Content-Type", "video/mp4"}}, big}});
  auto get = Send(c, "GetObject", false, [](void* in) {
    static_cast<s3::GetObjectInput*>(in)->Bucket = "bkt";
    static_cast<s3::GetObjectInput*>(in)->Key = "k";
  });
  routes_.Script("GetObject", {});
  ASSERT_EQ(get.error, nullptr) << Text(get.error);
  auto* out = static_cast<s3::GetObjectOutput*>(get.output.get());
  ASSERT_TRUE(out->Body);
  // Reading the body after Send shows that the logging left the stream unread for the caller.
  auto read = core::ReadAll(*out->Body);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);

  std::string all;
  for (const auto& l : lines) all += l + "\n";
  // The blank line that ends the request headers is followed directly by the placeholder, where
  // the body would have stood.
  EXPECT_THAT(all, HasSubstr("\r\n\r\n[1048576 bytes of application/zip]\n"));
  EXPECT_THAT(all, HasSubstr("\n[1048576 bytes of video/mp4]\n"));
  // Four letters in a row would appear if part of either body had been dumped.
  EXPECT_EQ(all.find("qqqq"), std::string::npos);
}

// Each case scripts the first answers of one operation. Once the script is used up the usual
// answer follows, so one scripted fault with two retries makes two requests and ends in success,
// while two throttled answers with one retry also make two requests but end in the error.
TEST_F(S3Wire, FaultsOfTheService) {
  using fake::S3Routes;
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> sleeps;
  sorvane::Config sleep;
  // The delay is recorded and not waited for, so the throttling cases take no real time.
  sleep.WithSleepDelay([&](std::chrono::nanoseconds d) {
    std::lock_guard lk(mu);
    sleeps.push_back(d);
  });
  auto copy_in = [](void* in) {
    auto* i = static_cast<s3::CopyObjectInput*>(in);
    i->Bucket = "bkt";
    i->Key = "to";
    i->CopySource = "bkt/from";
  };
  auto complete_in = [](void* in) {
    auto* i = static_cast<s3::CompleteMultipartUploadInput*>(in);
    i->Bucket = "bkt";
    i->Key = "k";
    i->UploadId = "u1";
  };
  struct Case {
    const char* name;
    const char* op;
    std::function<void(void*)> input;
    std::vector<fake::Answer> script;
    int retries;
    std::string code;  // empty: success
    // Compared for failing cases. It can differ from the status sent: an error document inside a
    // 200 is expected as 503, and the empty completion as 500.
    int status;
    std::string message_has;
    size_t requests;
  };
  const Case cases[] = {
      {"error document inside a 200, not retried", "CopyObject", copy_in,
       {S3Routes::ErrorDocument(200, "InternalError", "We encountered an internal error.")}, 0, "InternalError", 503,
       "We encountered an internal error.", 1},
      {"error document inside a 200, then retried", "CopyObject", copy_in,
       {S3Routes::ErrorDocument(200, "InternalError", "We encountered an internal error.")}, 2, "", 200, "", 2},
      {"empty 200 of the completion", "CompleteMultipartUpload", complete_in, {fake::Answer{200, {}, ""}}, 0,
       "SerializationError", 500, "empty response payload", 1},
      {"bucket in another region", "HeadObject",
       [](void* in) {
         static_cast<s3::HeadObjectInput*>(in)->Bucket = "bkt";
         static_cast<s3::HeadObjectInput*>(in)->Key = "k";
       },
       {S3Routes::WrongRegion("eu-de")}, 2, "BucketRegionError", 301,
       "incorrect region, the bucket is not in 'us-east-1' region at endpoint '" + platform_.https_url() +
           "', bucket is in 'eu-de' region",
       1},
      {"throttled with Retry-After", "ListObjects", [](void* in) { static_cast<s3::ListObjectsInput*>(in)->Bucket = "bkt"; },
       {S3Routes::SlowDown(2)}, 2, "", 200, "", 2},
      {"throttled past the retries", "ListObjects", [](void* in) { static_cast<s3::ListObjectsInput*>(in)->Bucket = "bkt"; },
       {S3Routes::SlowDown(1), S3Routes::SlowDown(1)}, 1, "SlowDown", 503, "Please reduce your request rate.", 2},
      {"a day of Retry-After waits no more than 30 s", "ListObjects",
       [](void* in) { static_cast<s3::ListObjectsInput*>(in)->Bucket = "bkt"; }, {S3Routes::SlowDown(86400)}, 1, "", 200,
       "", 2},
      {"an HTML page as a listing", "ListObjectsV2",
       [](void* in) { static_cast<s3::ListObjectsV2Input*>(in)->Bucket = "bkt"; },
       {fake::Answer{200, {{"Content-Type", "text/html"}}, "<html><body><p>Sign in</p></body></html>"}}, 0,
       "SerializationError", 200, "failed to decode REST XML response", 1},
      {"plain text as the buckets", "ListBuckets", nullptr, {fake::Answer{200, {{"Content-Type", "text/plain"}}, "ok"}}, 0,
       "SerializationError", 200, "failed to decode REST XML response", 1},
      {"another operation's document", "CreateMultipartUpload",
       [](void* in) {
         static_cast<s3::CreateMultipartUploadInput*>(in)->Bucket = "bkt";
         static_cast<s3::CreateMultipartUploadInput*>(in)->Key = "k";
       },
       {fake::Answer{200, {{"Content-Type", "application/xml"}}, "<ListBucketResult><Name>b</Name></ListBucketResult>"}},
       0, "SerializationError", 200, "failed to decode REST XML response", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    platform_.Clear();
    // The hook of every case writes into this one vector, and the checks below count its entries.
    sleeps.clear();
    routes_.Script(k.op, k.script);
    auto c = Client(k.retries, sleep);
    auto sent = Send(c, k.op, false, k.input);
    EXPECT_EQ(platform_.Requests().size(), k.requests);
    if (k.code.empty()) {
      EXPECT_EQ(sent.error, nullptr) << Text(sent.error);
    } else {
      // The failure must carry the details of a request, and a plain error ends the test here,
      // before the pointer is used.
      const auto* f = dynamic_cast<const sorvaneerr::RequestFailure*>(sent.error.get());
      ASSERT_NE(f, nullptr) << Text(sent.error);
      EXPECT_EQ(f->Code(), k.code);
      EXPECT_EQ(last_status_, k.status);
      EXPECT_THAT(f->Message(), HasSubstr(k.message_has));
    }
    // Chosen by the case's name, so the two texts must change together. The day asked for is 86400
    // s, and the bound leaves one second above the 30 s.
    if (std::string(k.name) == "a day of Retry-After waits no more than 30 s") {
      ASSERT_EQ(sleeps.size(), 1u);
      EXPECT_LE(sleeps[0], std::chrono::seconds(31));
    }
    if (k.message_has == "failed to decode REST XML response") {
      EXPECT_THAT(Text(sent.error), HasSubstr("expected element type <"));
    }
    // The header asks for 2 s, and the recorded wait must lie between 0.5 s and 1 s above that.
    if (std::string(k.name) == "throttled with Retry-After") {
      ASSERT_EQ(sleeps.size(), 1u);
      EXPECT_GE(sleeps[0], std::chrono::milliseconds(2500));
      EXPECT_LE(sleeps[0], std::chrono::milliseconds(3000));
    }
    routes_.Script(k.op, {});
  }
}

}  // namespace
}  // namespace tessel::objstore
