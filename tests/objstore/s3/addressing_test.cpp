// Bucket addressing: path style, virtual-host style and the acceleration host, at the level of
// the built request (nothing is resolved or sent).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objstore/service/s3/s3.h"
#include "objstore/service/s3/addressing.h"
#include "objstore/service/s3/client.h"
#include "objstore/s3/client_fixture.h"
#include "testapi/s3client/client_shapes_test.h"

namespace tessel::objstore {
namespace {

namespace s3 = service::s3;
namespace ts = testapi::s3client;
using s3test::Code;
using s3test::Message;
using s3test::Op;
using s3test::Provider;

// The table rows fill these fields by position, so their order is fixed: a row that sets
// accelerate must also give code, if only as "", and pathStyle.
struct Case {
  std::string what;
  std::string endpoint;
  std::string bucket;
  std::string host, path;  // expected; empty host: an error is expected
  std::string code;
  bool pathStyle = false, accelerate = false;
  std::string op = "HeadObject";
  std::string region = "us-south";
};

// Runs a request through Build without sending it; a failure is left in its Error. The input type
// and path template are the same for each row, so op works through its name alone. The logger
// keeps the raw pointer, so the vector must outlive its use.
std::unique_ptr<request::Request> Built(const Case& tc, std::vector<std::string>* logged = nullptr) {
  Provider p(tc.endpoint);
  sorvane::Config cfg;
  cfg.WithS3ForcePathStyle(tc.pathStyle).WithS3UseAccelerate(tc.accelerate).WithRegion(tc.region);
  if (logged)
    cfg.WithLogger(std::make_shared<sorvane::LoggerFunc>([logged](std::span<const std::string> v) {
      for (const auto& s : v) logged->push_back(s);
    }));
  auto in = std::make_shared<ts::HeadObjectInput>();
  in->SetBucket(tc.bucket).SetKey("obj");
  auto r = s3::New(p, cfg)->newRequest(Op(tc.op, "HEAD", "/{Bucket}/{Key+}"), in, {});
  r->Build();
  return r;
}

// Without acceleration, a valid DNS name of 3 to 63 characters moves from the path to the front of
// the host, unless path style or GetBucketLocation keeps it in the path. Other names stay in the
// path without an error: "ab" gives s3.example.com and /ab/obj. A dotted name also stays there
// over https, where a wildcard certificate covers a single label. A slash inside a name becomes
// %2F, so the name remains one segment.
TEST(S3Addressing, Table) {
  const std::string n63 = std::string(61, 'a') + "9z";  // 63 characters
  // One character more than a DNS label may hold, so this name must stay in the path.
  const std::string n64 = n63 + "b";
  // With acceleration, one label equal to the region is dropped, a first label that is s3 or
  // starts with s3- becomes s3-accelerate, and the bucket goes in front: s3.us-south.example.com
  // turns into s3.example.com, then s3-accelerate.example.com, then bkt.s3-accelerate.example.com.
  // Another first label stays, as in bkt.objects.example.com. Acceleration wins over path style,
  // but CreateBucket and DeleteBucket follow the ordinary rules.
  const Case cases[] = {
      {"virtual host", "https://s3.us-south.example.com", "my-bucket-1", "my-bucket-1.s3.us-south.example.com", "/obj"},
      {"dotted over https", "https://s3.us-south.example.com", "my.bucket", "s3.us-south.example.com",
       "/my.bucket/obj"},
      {"dotted over http", "http://s3.us-south.example.com", "my.bucket", "my.bucket.s3.us-south.example.com", "/obj"},
      {"port stays last", "http://127.0.0.1:9000", "bkt", "bkt.127.0.0.1:9000", "/obj"},
      {"endpoint path", "https://s3.example.com/base/", "bkt", "bkt.s3.example.com", "/base/obj"},
      {"two characters", "https://s3.example.com", "ab", "s3.example.com", "/ab/obj"},
      {"63 characters", "https://s3.example.com", n63, n63 + ".s3.example.com", "/obj"},
      {"64 characters", "https://s3.example.com", n64, "s3.example.com", "/" + n64 + "/obj"},
      {"capital letter", "https://s3.example.com", "myBucket", "s3.example.com", "/myBucket/obj"},
      {"leading hyphen", "https://s3.example.com", "-abc", "s3.example.com", "/-abc/obj"},
      {"trailing hyphen", "https://s3.example.com", "abc-", "s3.example.com", "/abc-/obj"},
      {"two dots", "http://s3.example.com", "a..b", "s3.example.com", "/a..b/obj"},
      {"IPv4 form", "http://s3.example.com", "192.168.1.10", "s3.example.com", "/192.168.1.10/obj"},
      {"resource name", "http://s3.example.com", "crn:v1:a/b", "s3.example.com", "/crn%3Av1%3Aa%2Fb/obj"},
      {"path style", "https://s3.example.com", "bkt", "s3.example.com", "/bkt/obj", "", true},
      {"bucket location", "https://s3.example.com", "bkt", "s3.example.com", "/bkt/obj", "", false, false,
       "GetBucketLocation"},
      // acceleration
      {"accelerate s3", "https://s3.us-south.example.com", "bkt", "bkt.s3-accelerate.example.com", "/obj", "", false,
       true},
      {"accelerate s3-", "https://s3-api.us-south.example.com", "bkt", "bkt.s3-accelerate.example.com", "/obj", "",
       false, true},
      {"accelerate other label", "https://objects.us-south.example.com", "bkt", "bkt.objects.example.com", "/obj", "",
       false, true},
      {"region removed once", "https://us-south.us-south.x.us-south", "bkt", "bkt.us-south.x.us-south", "/obj", "",
       false, true},
      {"no region label", "https://s3.eu.example.com", "bkt", "bkt.s3-accelerate.eu.example.com", "/obj", "", false,
       true},
      {"accelerated location", "https://s3.us-south.example.com", "bkt", "bkt.s3-accelerate.example.com", "/obj", "",
       false, true, "GetBucketLocation"},
      {"create not accelerated", "https://s3.us-south.example.com", "bkt", "bkt.s3.us-south.example.com", "/obj", "",
       false, true, "CreateBucket"},
      {"delete keeps path style", "https://s3.us-south.example.com", "bkt", "s3.us-south.example.com", "/bkt/obj", "",
       true, true, "DeleteBucket"},
      {"accelerate over path style", "https://s3.us-south.example.com", "bkt", "bkt.s3-accelerate.example.com", "/obj",
       "", true, true},
      {"short host", "https://example.com", "bkt", "", "", "InvalidParameterExecption", false, true},
      {"dotted accelerated", "https://s3.us-south.example.com", "a.b", "", "", "InvalidParameterException", false,
       true},
  };
  for (const auto& tc : cases) {
    auto r = Built(tc);
    // A row with a code must fail; its URL is not compared, because a failed build has no expected
    // address.
    if (!tc.code.empty()) {
      EXPECT_EQ(Code(r->Error), tc.code) << tc.what;
      continue;
    }
    ASSERT_EQ(r->Error, nullptr) << tc.what << ": " << Message(r->Error);
    EXPECT_EQ(r->HTTPRequest.url.host, tc.host) << tc.what;
    EXPECT_EQ(r->HTTPRequest.url.path, tc.path) << tc.what;
  }
}

// Builds its own client instead of calling Built, because the provider's transport is needed to
// show that an error found while building ends Send before anything goes out.
TEST(S3Addressing, AccelerateFailuresAreNotSent) {
  Provider p("https://example.com");
  sorvane::Config cfg;
  cfg.WithS3UseAccelerate(true);
  auto in = std::make_shared<ts::HeadObjectInput>();
  in->SetBucket("bkt").SetKey("obj");
  auto r = s3::New(p, cfg)->newRequest(Op("HeadObject", "HEAD", "/{Bucket}/{Key+}"), in, {});
  EXPECT_EQ(Message(r->Send()), "unable to update endpoint host for S3 accelerate, hostname invalid, example.com");
  EXPECT_TRUE(p.transport->sent.empty());

  Case dotted{"", "https://s3.us-south.example.com", "a.b"};
  dotted.accelerate = true;
  EXPECT_EQ(Message(Built(dotted)->Error), "bucket name a.b is not compatible with S3 Accelerate");
}

// The vector gathers what is logged from client construction through Build, so a size of 1 rules
// out a second report from another step. After the clear, acceleration alone must log nothing.
TEST(S3Addressing, PathStyleWithAccelerationIsLoggedOncePerRequest) {
  Case tc{"", "https://s3.us-south.example.com", "bkt"};
  tc.pathStyle = tc.accelerate = true;
  std::vector<std::string> logged;
  auto r = Built(tc, &logged);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "ERROR: sorvane.Config.S3UseAccelerate is not compatible with sorvane.Config.S3ForcePathStyle, ignoring "
            "S3ForcePathStyle.");
  logged.clear();
  tc.pathStyle = false;
  Built(tc, &logged);
  EXPECT_TRUE(logged.empty());
}

TEST(S3Addressing, RequestsWithoutBucketAreUnchanged) {
  for (bool accelerate : {false, true}) {
    Provider p("https://s3.us-south.example.com");
    sorvane::Config cfg;
    cfg.WithS3UseAccelerate(accelerate);
    auto c = s3::New(p, cfg);
    auto plain = c->newRequest(Op("ListBuckets", "GET", "/"), std::make_shared<service::s3::ListBucketsInput>(), {});
    auto extended = c->newRequest(Op("ListBucketsExtended", "GET", "/?extended"),
                                  std::make_shared<service::s3::ListBucketsExtendedInput>(), {});
    auto emptyName = std::make_shared<ts::HeadObjectInput>();
    emptyName->SetBucket("").SetKey("k");
    auto empty = c->newRequest(Op("HeadObject", "HEAD", "/{Bucket}/{Key+}"), emptyName, {});
    empty->Config.DisableParamValidation = true;
    for (auto* r : {plain.get(), extended.get(), empty.get()}) {
      // The handler is called directly, without Build, so the host compared is what this one step
      // leaves. A bucket named "" is treated like a request that has none: no error, and the
      // region label stays even with acceleration on.
      s3::endpointHandler(*r);
      EXPECT_EQ(r->Error, nullptr);
      EXPECT_EQ(r->HTTPRequest.url.host, "s3.us-south.example.com");
    }
  }
}

TEST(S3Addressing, DNSCompatibleNames) {
  EXPECT_TRUE(s3::dnsCompatibleBucketName("abc"));
  EXPECT_TRUE(s3::dnsCompatibleBucketName("a.b-c"));
  EXPECT_TRUE(s3::dnsCompatibleBucketName("1.2.3"));
  EXPECT_TRUE(s3::dnsCompatibleBucketName("1.2.3.4.5"));
  // Four groups of digits have the form of an IPv4 address and are refused, while three or five
  // pass.
  EXPECT_FALSE(s3::dnsCompatibleBucketName("1.2.3.4"));
  EXPECT_FALSE(s3::dnsCompatibleBucketName("ab_c"));
  // Catches a pattern whose end anchor also matches just before a final line break.
  EXPECT_FALSE(s3::dnsCompatibleBucketName("abc\n"));
  EXPECT_FALSE(s3::dnsCompatibleBucketName(""));
}

}  // namespace
}  // namespace tessel::objstore
