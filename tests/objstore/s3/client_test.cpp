// The S3 client: its description, its settings and the order of its handler lists, and what
// each kind of request adds to its own copy of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objstore/service/s3/client.h"
#include "objstore/sorvane/defaults/defaults.h"
#include "objstore/s3/client_fixture.h"
#include "testapi/s3client/client_shapes_test.h"

namespace tessel::objstore {
namespace {

namespace s3 = service::s3;
namespace ts = testapi::s3client;
using s3test::Op;
using s3test::Provider;
using Names = std::vector<std::string>;

// The name that Names() reports for a handler registered without one. Several may share a list, so
// the tests pin their number and position, not which function each one is.
constexpr const char* kAnon = "__anonymous";

Names Concat(std::initializer_list<Names> parts) {
  Names out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each list becomes a pair of its name and a captureless lambda, which converts to the function
// pointer kept in kLists. The lists come from TESSEL_REQUEST_HANDLER_LISTS, so one added there is
// checked without an edit here.
#define S3_LIST_NAMES(name) {#name, [](const request::Handlers& h) { return h.name.Names(); }},
const std::vector<std::pair<std::string, Names (*)(const request::Handlers&)>> kLists = {
    TESSEL_REQUEST_HANDLER_LISTS(S3_LIST_NAMES)};
#undef S3_LIST_NAMES

// An unknown name records a failure and then returns an empty list, so a misspelt name cannot pass
// for a list that is merely empty.
Names ListOf(const request::Handlers& h, std::string_view list) {
  for (const auto& [name, fn] : kLists)
    if (name == list) return fn(h);
  ADD_FAILURE() << "no list " << list;
  return {};
}

// The expectations are put together from defaults::Handlers(), so they follow changes to the
// provider's lists. In Build one unnamed step comes before the provider's and two follow
// restxml.Build. UnmarshalError is the exception: its content is fixed and takes nothing from the
// provider.
TEST(S3Client, NewClientListsInOrder) {
  Provider p("https://s3.us-south.example.com");
  auto c = s3::New(p);
  const request::Handlers provider = defaults::Handlers();
  const Names sendLogged =
      Concat({{"sorvanesdk.client.LogRequest"}, provider.Send.Names(), {"sorvanesdk.client.LogResponse"}});
  const std::vector<std::pair<std::string, Names>> want = {
      {"Validate", Concat({provider.Validate.Names(), {kAnon}})},
      {"Build", Concat({{kAnon}, provider.Build.Names(), {"sorvanesdk.restxml.Build", kAnon, kAnon}})},
      {"Sign", Concat({provider.Sign.Names(), {"signer.requestsignerrouter"}})},
      {"Send", sendLogged},
      {"Unmarshal", Concat({provider.Unmarshal.Names(), {"sorvanesdk.restxml.Unmarshal"}})},
      {"UnmarshalMeta", Concat({provider.UnmarshalMeta.Names(), {"sorvanesdk.restxml.UnmarshalMeta"}})},
      {"UnmarshalError", {kAnon, "sorvanesdk.s3.errorHandler"}},
  };
  for (const auto& [list, names] : want) EXPECT_EQ(ListOf(c->Client.Handlers, list), names) << list;
  // Lists that want does not name must equal the provider's, so an unplanned step in one of them
  // fails here.
  for (const auto& [list, fn] : kLists) {
    bool listed = false;
    for (const auto& w : want) listed = listed || w.first == list;
    if (!listed) { EXPECT_EQ(fn(c->Client.Handlers), ListOf(provider, list)) << list; }
  }
}

TEST(S3Client, InfoAndSettings) {
  // The provider's signing name is kept only if it is given and not derived: "custom" with derived
  // true falls back to "s3", as does an empty name.
  struct Case {
    std::string signingName;
    bool derived;
    std::string want;
  } cases[] = {{"", false, "s3"}, {"custom", true, "s3"}, {"custom", false, "custom"}};
  for (const auto& tc : cases) {
    Provider p("https://s3.us-south.example.com");
    p.signingName = tc.signingName;
    p.signingNameDerived = tc.derived;
    auto c = s3::New(p);
    EXPECT_EQ(c->Client.ClientInfo.SigningName, tc.want);
    EXPECT_EQ(c->Client.ClientInfo.ServiceName, "s3");
    EXPECT_EQ(c->Client.ClientInfo.ServiceID, "S3");
    EXPECT_EQ(c->Client.ClientInfo.APIVersion, "2006-03-01");
    EXPECT_EQ(c->Client.ClientInfo.Endpoint, "https://s3.us-south.example.com");
    EXPECT_EQ(c->Client.ClientInfo.SigningRegion, "us-south");
  }

  // Path cleaning is off whatever the caller says.
  Provider p("https://s3.us-south.example.com");
  sorvane::Config clean;
  clean.WithDisableRestProtocolURICleaning(false);
  EXPECT_EQ(s3::New(p, clean)->Client.Config.DisableRestProtocolURICleaning, true);

  using DS = endpoints::DualStackEndpointState;
  // The UseDualStack flag and the UseDualStackEndpoint field each lead to kEnabled; with neither
  // set the client settles on kDisabled.
  sorvane::Config dual;
  dual.WithUseDualStack(true);
  sorvane::Config fixed;
  fixed.UseDualStackEndpoint = DS::kEnabled;
  EXPECT_EQ(s3::New(p)->Client.Config.UseDualStackEndpoint, DS::kDisabled);
  EXPECT_EQ(s3::New(p, dual)->Client.Config.UseDualStackEndpoint, DS::kEnabled);
  EXPECT_EQ(s3::New(p, fixed)->Client.Config.UseDualStackEndpoint, DS::kEnabled);
}

TEST(S3Client, EachRequestKindGetsItsSteps) {
  Provider p("https://s3.us-south.example.com");
  auto c = s3::New(p);
  const auto& ch = c->Client.Handlers;
  struct Case {
    std::string op, method;
    // The tails hold the last steps of a list, while unmarshal holds a whole list and, left empty,
    // stands for the client's own. PutObject's three unnamed Build steps are the client's two plus
    // one added for the request.
    Names signTail, buildTail, unmarshal;
  } cases[] = {
      {"PutObject", "PUT", {"signer.requestsignerrouter", kAnon}, {kAnon, kAnon, kAnon}, {}},
      {"UploadPart", "PUT", {"signer.requestsignerrouter", kAnon}, {kAnon, kAnon, kAnon}, {}},
      {"PutBucketCors", "PUT", {"signer.requestsignerrouter", kAnon}, {"sorvanesdk.restxml.Build", kAnon, kAnon}, {}},
      {"GetBucketLocation", "GET", {"signer.requestsignerrouter"}, {"sorvanesdk.restxml.Build", kAnon, kAnon},
       {kAnon, "sorvanesdk.restxml.Unmarshal"}},
      {"CopyObject", "PUT", {"signer.requestsignerrouter", kAnon}, {"sorvanesdk.restxml.Build", kAnon, kAnon},
       {kAnon, "sorvanesdk.restxml.Unmarshal", "sorvanesdk.s3.errorHandler"}},
      {"UploadPartCopy", "PUT", {"signer.requestsignerrouter", kAnon}, {"sorvanesdk.restxml.Build", kAnon, kAnon},
       {kAnon, "sorvanesdk.restxml.Unmarshal", "sorvanesdk.s3.errorHandler"}},
      {"CompleteMultipartUpload", "POST", {"signer.requestsignerrouter"}, {"sorvanesdk.restxml.Build", kAnon, kAnon},
       {kAnon, "sorvanesdk.restxml.Unmarshal", "sorvanesdk.s3.errorHandler"}},
      {"ListBuckets", "GET", {"signer.requestsignerrouter"}, {"sorvanesdk.restxml.Build", kAnon, kAnon}, {}},
  };
  for (const auto& tc : cases) {
    auto r = c->newRequest(Op(tc.op, tc.method, "/"), {}, {});
    auto sign = r->Handlers.Sign.Names();
    auto build = r->Handlers.Build.Names();
    // Counts back from the end, so the list must be at least as long as its tail.
    EXPECT_EQ(Names(sign.end() - static_cast<long>(tc.signTail.size()), sign.end()), tc.signTail) << tc.op;
    EXPECT_EQ(Names(build.end() - static_cast<long>(tc.buildTail.size()), build.end()), tc.buildTail) << tc.op;
    // The tail would miss a step added further forward, so the length is checked too: one more
    // than the client's for PutObject and UploadPart, the same for the others.
    EXPECT_EQ(build.size(), ch.Build.Len() + (tc.op == "PutObject" || tc.op == "UploadPart" ? 1 : 0)) << tc.op;
    EXPECT_EQ(r->Handlers.Unmarshal.Names(), tc.unmarshal.empty() ? ch.Unmarshal.Names() : tc.unmarshal) << tc.op;
  }
  // The client's own lists never change.
  EXPECT_EQ(ch.Sign.Names().back(), "signer.requestsignerrouter");
  EXPECT_EQ(ch.Unmarshal.Names(), Names{"sorvanesdk.restxml.Unmarshal"});
}

// The order shows on the wire: the bucket leaves the path before the placeholders fill, and the
// key digest follows the key header the builder wrote.
TEST(S3Client, BuildOrderOnTheWire) {
  Provider p("https://s3.us-south.example.com");
  auto c = s3::New(p);
  auto in = std::make_shared<ts::PutObjectInput>();
  // Cleaning would turn this key into a/c. The URL expected below keeps the double slash and the
  // dots, because this client has path cleaning off.
  in->SetBucket("photos").SetKey("a//b/../c").SetSSECustomerKey("0123456789abcdef0123456789abcdef");
  in->Body = std::make_shared<sorvane::BytesReader>("hello world");
  auto out = std::make_shared<ts::PutObjectOutput>();
  auto r = c->newRequest(Op("PutObject", "PUT", "/{Bucket}/{Key+}"), in, out);
  ASSERT_EQ(r->Send(), nullptr) << s3test::Message(r->Error);
  ASSERT_EQ(p.transport->sent.size(), 1u);
  const auto& s = p.transport->sent[0];
  EXPECT_EQ(s.url, "https://photos.s3.us-south.example.com/a//b/../c");
  // The header carries the key in base64, and the digest header below is the MD5 of the raw key,
  // also in base64.
  EXPECT_EQ(s.header.Get("x-amz-server-side-encryption-customer-key").value_or(""),
            "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");
  EXPECT_EQ(s.header.Get("x-amz-server-side-encryption-customer-key-md5").value_or(""), "hRasmdxgYDKV3nvbahU1MA==");
  EXPECT_EQ(s.header.Get("Content-Md5").value_or(""), "XrY7u+Ae7tCTyyK7j1rNww==");
  EXPECT_EQ(s.body, "hello world");
}

TEST(S3Client, HooksRunOnEveryClientAndRequest) {
  // The hooks are shared by the whole process, so their values are saved here and put back at the
  // end for tests that run later.
  auto savedClient = s3::initClient;
  auto savedRequest = s3::initRequest;
  int clients = 0, requests = 0;
  s3::initClient = [&](client::Client&) { ++clients; };
  s3::initRequest = [&](request::Request&) { ++requests; };
  Provider p("https://s3.us-south.example.com");
  auto c = s3::New(p);
  c->newRequest(Op("PutObject", "PUT", "/"), {}, {});
  c->newRequest(Op("GetObject", "GET", "/"), {}, {});
  // The checks up to the restore are non-fatal: an ASSERT would return early and leave hooks that
  // refer to this test's dead locals.
  EXPECT_EQ(clients, 1);
  EXPECT_EQ(requests, 2);
  // Without the default client hook the provider's error decoder stays in place.
  EXPECT_EQ(c->Client.Handlers.UnmarshalError.Names(), Names{"sorvanesdk.restxml.UnmarshalError"});
  s3::initClient = nullptr;
  s3::initRequest = nullptr;
  // Null hooks are skipped. Without the request hook PutObject gains no Sign step, so the signer
  // router stays last, where the table of request kinds has an unnamed step after it.
  EXPECT_EQ(s3::New(p)->newRequest(Op("PutObject", "PUT", "/"), {}, {})->Handlers.Sign.Names().back(),
            "signer.requestsignerrouter");
  s3::initClient = savedClient;
  s3::initRequest = savedRequest;
}

}  // namespace
}  // namespace tessel::objstore
