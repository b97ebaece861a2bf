// The REST-XML steps, the error answers, S3 failures with host ids, and resource names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objstore/internal/s3shared/errors.h"
#include "objstore/internal/s3shared/s3err/error.h"
#include "objstore/private/protocol/restxml/restxml.h"
#include "objstore/sorvane/arn/arn.h"
#include "testapi/protocol/shapes_test.h"

namespace restxml = tessel::objstore::protocol::restxml;
namespace request = tessel::objstore::request;
namespace sorvane = tessel::objstore::sorvane;
namespace sorvaneerr = tessel::objstore::sorvaneerr;
namespace s3shared = tessel::objstore::s3shared;
namespace tp = tessel::testapi::protocol;

namespace {

// A string reader that reports its own closing through a flag the test owns, so a test can tell
// whether a step closed the answer's body or left it open. The override sets the flag and nothing
// else; the text can still be read afterwards.
struct Body : tessel::core::StringReader {
  explicit Body(std::string s, bool* closed) : StringReader(std::move(s)), closed_(closed) {}
  void Close() override { *closed_ = true; }
  // Not owned. The bool must still exist whenever Close can be called.
  bool* closed_;
};

// Either record may be null: build tests pass only an input, answer tests only an output, and the
// error tests neither. The tests call the protocol steps on the request directly, so the loopback
// endpoint only has to give a URL to build on. The {Bucket} part of the path is filled from the
// input member, so Bucket "b" gives "/b".
std::unique_ptr<request::Request> MakeRequest(request::Record in, request::Record out) {
  auto op = std::make_shared<request::Operation>();
  op->Name = "Op";
  op->HTTPPath = "/{Bucket}";
  tessel::objstore::client::ClientInfo info;
  info.Endpoint = "http://127.0.0.1:9";
  return request::New({}, info, {}, nullptr, op, std::move(in), std::move(out));
}

// Puts a finished response on the request, as if the service had answered. The flag behind closed
// must outlive the body, which keeps the pointer.
void Answer(request::Request& r, int status, std::string body, bool* closed,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Emplacing discards an earlier response whole, so a second attempt on the same request starts
  // with no headers or body left from the first.
  r.HTTPResponse.emplace();
  r.HTTPResponse->status = status;
  r.HTTPResponse->body = std::make_shared<Body>(std::move(body), closed);
  for (auto& [k, v] : headers) r.HTTPResponse->header.Add(k, v);
}

// Drains the request body in pieces of up to 256 bytes. A missing body gives "", and a read error
// ends the loop just as the end of the data does, so a caller sees whatever was read before it.
// The reader is left at its end, so a second call on the same body would not give the text again.
std::string RestXmlBodyOf(request::Request& r) {
  std::string out;
  char buf[256];
  while (r.Body) {
    auto n = r.Body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(RestXMLTest, HandlerNames) {
  EXPECT_EQ(restxml::BuildHandler().Name, "sorvanesdk.restxml.Build");
  EXPECT_EQ(restxml::UnmarshalMetaHandler().Name, "sorvanesdk.restxml.UnmarshalMeta");
  EXPECT_EQ(restxml::UnmarshalHandler().Name, "sorvanesdk.restxml.Unmarshal");
  EXPECT_EQ(restxml::UnmarshalErrorHandler().Name, "sorvanesdk.restxml.UnmarshalError");
  EXPECT_EQ(s3shared::s3err::RequestFailureWrapperHandler().Name, "sorvanesdk.s3.errorHandler");
}

// Three kinds of input decide the body: a record as payload becomes XML, an input with only path
// and header members sends nothing, and a stream payload is sent as it is.
TEST(RestXMLTest, BuildBodies) {
  auto cfg = std::make_shared<tp::Config>();
  cfg->SetNote("n");
  auto in = std::make_shared<tp::PutConfigInput>();
  in->SetBucket("b").SetMd5("m").SetConfig(cfg);
  auto r = MakeRequest(in, {});
  restxml::Build(*r);
  ASSERT_EQ(r->Error, nullptr);
  // Bucket and Md5 are bound to the path and a header, so they must show up there and stay out of
  // the XML compared below.
  EXPECT_EQ(r->HTTPRequest.url.path, "/b");
  EXPECT_EQ(r->HTTPRequest.header.Get("Content-MD5").value_or(""), "m");
  EXPECT_EQ(RestXmlBodyOf(*r), "<Configuration xmlns=\"urn:test:config\"><Note>n</Note></Configuration>");

  auto headers = std::make_shared<tp::HeadersOnlyInput>();
  headers->SetBucket("b").SetPayer("requester");
  auto h = MakeRequest(headers, {});
  restxml::Build(*h);
  EXPECT_EQ(RestXmlBodyOf(*h), "");

  // The text looks like markup on purpose: had it passed through the XML writer, its angle
  // brackets would come out as &lt; and &gt;.
  auto raw = std::make_shared<tp::BindInput>();
  raw->SetBucket("b").SetBody(std::make_shared<sorvane::BytesReader>("<not-xml>"));
  auto u = MakeRequest(raw, {});
  restxml::Build(*u);
  EXPECT_EQ(RestXmlBodyOf(*u), "<not-xml>");
}

// Runs the two answer steps in order, metadata and then body. Whatever the body holds, even a
// malformed one, it must end up closed and the header member Charged must be set. An empty body or
// one without any element is a success that leaves Name unset.
TEST(RestXMLTest, UnmarshalAnswers) {
  struct Case {
    const char* name;
    std::string body;
    std::string want_error;  // "" for none
    std::string want_name;
  };
  const Case cases[] = {
      {"record", "<ListBucketResult><Name>x</Name></ListBucketResult>", "", "x"},
      {"empty body", "", "", ""},
      {"plain text", "not xml at all", "", ""},
      {"malformed", "<ListBucketResult><Name>x</Name>",
       "SerializationError: failed to decode REST XML response\n\tstatus code: 200, request id: RID", ""},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<tp::ListingOutput>();
    auto r = MakeRequest({}, out);
    bool closed = false;
    Answer(*r, 200, c.body, &closed, {{"X-Amz-Request-Id", "RID"}, {"x-amz-request-charged", "requester"}});
    restxml::UnmarshalMeta(*r);
    restxml::Unmarshal(*r);
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(out->Charged.value_or(""), "requester") << c.name;
    if (c.want_error.empty()) {
      // The streamed text is evaluated only when the check fails, and then Error is not null, so
      // the dereference is fine.
      EXPECT_EQ(r->Error, nullptr) << c.name << ": " << r->Error->ErrorText();
      EXPECT_EQ(out->Name.value_or(""), c.want_name) << c.name;
    } else {
      ASSERT_NE(r->Error, nullptr) << c.name;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the decoder's own cause may follow the expected text.
      EXPECT_EQ(r->Error->ErrorText().rfind(c.want_error, 0), 0u) << r->Error->ErrorText();
    }
  }
  // A raw stream payload is handed over, open and unread.
  auto out = std::make_shared<tp::BindOutput>();
  auto r = MakeRequest({}, out);
  bool closed = false;
  Answer(*r, 200, "bytes", &closed);
  restxml::Unmarshal(*r);
  EXPECT_FALSE(closed);
  // Compares the pointers, not the bytes: the output must share the very reader the response
  // holds, and the caller then has to read and close it.
  EXPECT_EQ(out->Body, r->HTTPResponse->body);
}

// The option hands each listed entry on as the body step decodes it, the output keeping the
// rest; a body decoded again (another attempt) first says so with a null element.
TEST(RestXMLTest, EachElementHandsTheEntriesOn) {
  const std::string doc = "<ListBucketResult><Name>x</Name><Contents><Key>a</Key></Contents>"
                          "<Contents><Key>b</Key></Contents></ListBucketResult>";
  auto out = std::make_shared<tp::ListingOutput>();
  auto r = MakeRequest({}, out);
  std::vector<std::string> seen;
  r->Handlers.Unmarshal.PushBackNamed(restxml::UnmarshalHandler());
  // The callback gets an untyped pointer, and the cast is right only because the elements of
  // Contents are Item records. A null must be tested for before the cast is used.
  r->ApplyOptions({restxml::EachElement("Contents", [&](std::shared_ptr<void> e) {
    seen.push_back(e ? static_cast<tp::Item*>(e.get())->Key.value_or("-") : "again");
  })});
  bool closed = false;
  // Both rounds use the same request and output, as a retry would. Contents stays unset each time
  // because its entries went to the callback.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer(*r, 200, doc, &closed);
    r->Handlers.Unmarshal.Run(*r);
    EXPECT_EQ(r->Error, nullptr);
    EXPECT_TRUE(closed);
    EXPECT_EQ(out->Name.value_or(""), "x");
    EXPECT_FALSE(out->Contents);
  }
  // The first attempt gives a and b; the second announces itself with the null, then gives both
  // again. A consumer that collects entries has to drop what it holds when the null arrives.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "again", "a", "b"}));
}

// A request id in the body wins over the header, so the first case ends with BODY and the others
// fall back to HDR. Only the two known root elements are understood: a bare Error root becomes a
// SerializationError although it carries a code. An empty body still gives a failure, with empty
// code and message.
TEST(RestXMLTest, ErrorAnswers) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // the whole error text, or its start when it ends with "..."
  };
  const Case cases[] = {
      {"error response",
       "<ErrorResponse><Error><Code>NoSuchBucket</Code><Message>gone</Message></Error><RequestId>BODY</RequestId>"
       "</ErrorResponse>",
       "NoSuchBucket: gone\n\tstatus code: 404, request id: BODY"},
      {"service unavailable", "<ServiceUnavailableException><x/></ServiceUnavailableException>",
       "ServiceUnavailableException: service is unavailable\n\tstatus code: 404, request id: HDR"},
      {"empty body", "", ": \n\tstatus code: 404, request id: HDR"},
      {"error root",
       "<Error><Code>C</Code></Error>",
       "SerializationError: failed to unmarshal error message\n\tstatus code: 404, request id: HDR\ncaused by: "
       "UnmarshalError: failed to unmarshal error message\n\t00000000  3c 45 72 72...unknown error response tag, "
       "{{ Error} []}"},
      {"malformed", "<ErrorResponse><Error>",
       "SerializationError: failed to unmarshal error message\n\tstatus code: 404, request id: HDR\ncaused by: "
       "UnmarshalError: failed to unmarshal error message..."},
  };
  for (const auto& c : cases) {
    auto r = MakeRequest({}, {});
    bool closed = false;
    Answer(*r, 404, c.body, &closed, {{"X-Amz-Request-Id", "HDR"}});
    restxml::UnmarshalMeta(*r);
    restxml::UnmarshalError(*r);
    EXPECT_TRUE(closed) << c.name;
    ASSERT_NE(r->Error, nullptr) << c.name;
    const std::string text = r->Error->ErrorText();
    const std::string& want = c.want;
    // The dots stand for text that is not compared. What comes before them must start the error
    // text and what follows may occur anywhere after, which skips the rest of the hex dump. With
    // the dots at the very end the second part is empty, and finding an empty string succeeds.
    if (auto dots = want.find("..."); dots != std::string::npos) {
      EXPECT_EQ(text.rfind(want.substr(0, dots), 0), 0u) << c.name << ":\n" << text;
      EXPECT_NE(text.find(want.substr(dots + 3)), std::string::npos) << c.name << ":\n" << text;
    } else {
      EXPECT_EQ(text, want) << c.name;
    }
    // Even a body that could not be decoded must give a RequestFailure, so callers can still get
    // at the status and request id.
    EXPECT_NE(dynamic_cast<const sorvaneerr::RequestFailure*>(r->Error.get()), nullptr) << c.name;
  }
}

TEST(S3ErrorTest, WrapperAddsHostId) {
  struct Case {
    const char* name;
    sorvaneerr::ErrorRef error;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  // The first two cases share this one error object. The second expects an empty host id, which
  // also requires that wrapping it in the first case left the original unchanged.
  auto failure = sorvaneerr::NewRequestFailure(sorvaneerr::New("NoSuchKey", "missing", nullptr), 404, "R");
  auto transport = sorvaneerr::New("RequestError", "send request failed", sorvaneerr::Plain("refused"));
  const Case cases[] = {
      {"with host id", failure, {{"X-Amz-Id-2", "H"}},
       "NoSuchKey: missing\n\tstatus code: 404, request id: R, host id: H"},
      {"without", failure, {}, "NoSuchKey: missing\n\tstatus code: 404, request id: R, host id: "},
      {"not a request failure", transport, {{"X-Amz-Id-2", "H"}}, transport->ErrorText()},
  };
  // An error that is not a request failure passes through with its text unchanged, even when the
  // host id header is present.
  for (const auto& c : cases) {
    auto r = MakeRequest({}, {});
    bool closed = false;
    Answer(*r, 404, "", &closed, c.headers);
    r->Error = c.error;
    s3shared::s3err::RequestFailureWrapperHandler().Fn(*r);
    EXPECT_EQ(r->Error->ErrorText(), c.want) << c.name;
  }
  auto r = MakeRequest({}, {});
  bool closed = false;
  // The header is spelled in lower case here and in mixed case above; the lookup must find both.
  Answer(*r, 404, "", &closed, {{"x-amz-id-2", "H"}});
  r->Error = failure;
  s3shared::s3err::RequestFailureWrapperHandler().Fn(*r);
  // The wrapped error has its own type with HostID, while the status and request id of the error
  // inside stay reachable through it.
  auto* s3 = dynamic_cast<const s3shared::s3err::RequestFailure*>(r->Error.get());
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(s3->HostID(), "H");
  EXPECT_EQ(s3->StatusCode(), 404);
  EXPECT_EQ(s3->RequestID(), "R");
}

TEST(ARNTest, Texts) {
  // The empty third field keeps its place, which gives the two colons in a row after s3. For the
  // same reason an ARN with nothing set still prints all five separators.
  tessel::objstore::arn::ARN a{"sorvane", "s3", "", "123", "accesspoint/x"};
  EXPECT_EQ(a.String(), "arn:sorvane:s3::123:accesspoint/x");
  EXPECT_EQ(tessel::objstore::arn::ARN{}.String(), "arn:::::");

  auto ap = std::make_shared<s3shared::arn::AccessPointARN>();
  ap->ARN = a;
  ap->AccessPointName = "x";
  struct Case {
    sorvaneerr::ErrorRef err;
    std::string want;
  };
  // Each optional part is left out when its argument is null: no ARN line without a resource, no
  // "caused by" without a cause. Configuration errors add the client's partition and region after
  // the ARN.
  const Case cases[] = {
      {s3shared::NewInvalidARNError(nullptr, nullptr), "InvalidARNError: invalid ARN"},
      {s3shared::NewInvalidARNError(nullptr, sorvaneerr::Plain("bad")), "InvalidARNError: invalid ARN\ncaused by: bad"},
      {s3shared::NewInvalidARNError(ap, nullptr), "InvalidARNError: invalid ARN\n\tARN: arn:sorvane:s3::123:accesspoint/x"},
      {s3shared::NewConfigurationError(s3shared::ConfigurationProblem::kRegionMismatch, ap, "sorvane", "eu", nullptr),
       "ConfigurationError: client region does not match provided ARN region\n\tARN: arn:sorvane:s3::123:accesspoint/x, "
       "client partition: sorvane, client region: eu"},
      {s3shared::NewConfigurationError(s3shared::ConfigurationProblem::kDualStack, ap, "p", "r", sorvaneerr::Plain("x")),
       "ConfigurationError: client configured for S3 Dual-stack but is not supported with resource ARN\n\tARN: "
       "arn:sorvane:s3::123:accesspoint/x, client partition: p, client region: r\ncaused by: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err->ErrorText(), c.want);
  // The outpost id is kept beside the ARN and does not enter its text.
  s3shared::arn::OutpostAccessPointARN op;
  op.ARN = a;
  op.OutpostID = "op-1";
  EXPECT_EQ(op.GetOutpostID(), "op-1");
  EXPECT_EQ(op.String(), a.String());
}

}  // namespace
