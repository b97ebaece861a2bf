// The REST binding: input members to path, query, headers and raw body; answers back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "objstore/private/protocol/rest/rest.h"
#include "testapi/protocol/shapes_test.h"

namespace rest = tessel::objstore::protocol::rest;
namespace request = tessel::objstore::request;
namespace sorvane = tessel::objstore::sorvane;
namespace tp = tessel::testapi::protocol;
using tessel::objstore::shape::Time;

namespace {

// Drives the REST binding in both directions on requests that are never sent. Build tests fill an
// input shape, call rest::Build and compare path, query, headers and body separately. Unmarshal
// tests place a hand-made response in the request, then call UnmarshalMeta for status and headers
// or Unmarshal for the payload, and inspect the output shape. Failures are left in the request's
// Error member, so it is checked before any result is read. MakeRequest supplies the request; the
// endpoint is only there to be parsed.
std::unique_ptr<request::Request> MakeRequest(request::Record in, request::Record out, std::string path) {
  auto op = std::make_shared<request::Operation>();
  op->Name = "Op";
  op->HTTPMethod = "PUT";
  op->HTTPPath = std::move(path);
  tessel::objstore::client::ClientInfo info;
  info.Endpoint = "http://127.0.0.1:9";
  return request::New({}, info, {}, nullptr, op, std::move(in), std::move(out));
}

// Writes one line per value in the sorted order of names, so the comparison does not depend on the
// order in which headers were set.
std::string Headers(const tessel::core::Headers& h) {
  std::string out;
  for (const auto* e : h.Sorted())
    for (const auto& v : e->values) out += e->name + ": " + v + "\n";
  return out;
}

// Reads from the current position to the end, so a second call finds nothing. A read error ends
// the loop like the end of data, and a null body counts as empty.
std::string BodyOf(request::Request& r) {
  if (!r.Body) return "";
  std::string out;
  char buf[256];
  while (true) {
    auto n = r.Body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// A nullopt entry stands for a list element that is absent, as distinct from an empty string.
auto Texts(std::initializer_list<std::optional<std::string>> v) {
  return std::make_shared<std::vector<std::optional<std::string>>>(v);
}

TEST(RestBuildTest, Table) {
  struct Case {
    const char* name;
    std::function<void(tp::BindInput&)> fill;
    std::string path = "/{Bucket}/{Key+}";
    bool no_cleaning = false;
    std::string want_path, want_query, want_headers, want_body;
  };
  const Time t{1709626150, 123900000};  // 2024-03-05T08:09:10.123Z
  // A plain label escapes the slash, "c/d" to "c%2Fd", while a greedy one with "+" keeps it. An
  // absent list element vanishes from a query but leaves an empty item in a header list, where
  // items with commas or quotes are quoted. Times default to iso8601 in queries and to rfc822 in
  // headers, unless the member names its own format. The cleaned path loses "//", "/./" and "z/.."
  // but keeps its final slash.
  const Case cases[] = {
      {"greedy and plain labels", [](tp::BindInput& in) { in.SetBucket("a b+c/d").SetKey("a b+c/d~-._*"); },
       "/{Bucket}/{Key+}", false, "/a%20b%2Bc%2Fd/a%20b%2Bc/d~-._%2A", "", "", ""},
      {"absent label stays", [](tp::BindInput& in) { in.SetBucket("b"); }, "/{Bucket}/{Key+}", false,
       "/b/{Key+}", "", "", ""},
      {"uploads marker", [](tp::BindInput& in) { in.SetBucket("b"); }, "/{Bucket}?uploads", false, "/b",
       "uploads=", "", ""},
      {"query values", [](tp::BindInput& in) { in.SetBucket("b").SetPrefix("a b&c").SetMaxKeys(0).SetFetch(false); },
       "/{Bucket}?list-type=2", false, "/b", "fetch-owner=false&list-type=2&max-keys=0&prefix=a+b%26c", "", ""},
      {"query list keeps order", [](tp::BindInput& in) { in.SetBucket("b").SetIds(Texts({"z", "a", std::nullopt})); },
       "/{Bucket}", false, "/b", "id=z&id=a", "", ""},
      {"time defaults per location",
       [&](tp::BindInput& in) { in.SetBucket("b").SetSince(t).SetStamp(t).SetExpires(t).SetModified(t); },
       "/{Bucket}", false, "/b", "since=2024-03-05T08%3A09%3A10.123Z&stamp=1709626150.123",
       "Expires: Tue, 05 Mar 2024 08:09:10 GMT\nx-modified: 2024-03-05T08:09:10.123Z\n", ""},
      {"header list with commas and quotes",
       [](tp::BindInput& in) { in.SetBucket("b").SetMethods(Texts({"", "a", "b,c", "d\"e", std::nullopt, "f"})); },
       "/{Bucket}", false, "/b", "", "x-methods: ,a,\"b,c\",\"d\\\"e\",,f\n", ""},
      {"metadata map and trimmed values",
       [](tp::BindInput& in) {
         // Blanks around the name and the value are trimmed before the header is written, and the
         // entry without a value produces no header.
         auto m = std::make_shared<std::map<std::string, std::optional<std::string>>>();
         (*m)[" color "] = " blue ";
         (*m)["gone"] = std::nullopt;
         in.SetBucket("b").SetMetadata(m).SetPayer(" requester ");
       },
       "/{Bucket}", false, "/b", "", "x-amz-meta-color: blue\nx-amz-request-payer: requester\n", ""},
      {"blob text as base64", [](tp::BindInput& in) { in.SetBucket("b").SetCustomerKey("key"); }, "/{Bucket}",
       false, "/b", "", "x-customer-key: a2V5\n", ""},
      {"stream body", [](tp::BindInput& in) { in.SetBucket("b").SetBody(std::make_shared<sorvane::BytesReader>("data")); },
       "/{Bucket}", false, "/b", "", "", "data"},
      {"path cleaning", [](tp::BindInput& in) { in.SetBucket("b").SetKey("x//y/./z/../w/"); }, "/{Bucket}/{Key+}",
       false, "/b/x/y/w/", "", "", ""},
      {"path cleaning off", [](tp::BindInput& in) { in.SetBucket("b").SetKey("x//y/"); }, "/{Bucket}/{Key+}", true,
       "/b/x//y/", "", "", ""},
  };
  for (const auto& c : cases) {
    auto in = std::make_shared<tp::BindInput>();
    c.fill(*in);
    auto r = MakeRequest(in, {}, c.path);
    // Has to be set before Build, which is where the path is cleaned.
    r->Config.DisableRestProtocolURICleaning = c.no_cleaning;
    rest::Build(*r);
    // GoogleTest evaluates the streamed text only on failure, so a null Error is not dereferenced
    // here.
    ASSERT_EQ(r->Error, nullptr) << c.name << ": " << r->Error->ErrorText();
    EXPECT_EQ(r->HTTPRequest.url.path, c.want_path) << c.name;
    EXPECT_EQ(r->HTTPRequest.url.raw_query, c.want_query) << c.name;
    EXPECT_EQ(Headers(r->HTTPRequest.header), c.want_headers) << c.name;
    EXPECT_EQ(BodyOf(*r), c.want_body) << c.name;
  }
}

// A list of strings that the binding cannot place in a header must end as a SerializationError
// instead of being dropped. A string payload goes out as the raw text, without quoting or
// wrapping.
TEST(RestBuildTest, FailuresAndTextPayload) {
  auto bad = std::make_shared<tp::BadHeaderListInput>();
  bad->SetMethods(Texts({"a"}));
  auto r = MakeRequest(bad, {}, "/");
  rest::Build(*r);
  ASSERT_NE(r->Error, nullptr);
  EXPECT_EQ(r->Error->ErrorText(),
            "SerializationError: failed to encode REST request\ncaused by: list of strings is only supported with "
            "location header and enum shapes");

  auto text = std::make_shared<tp::TextPayloadInput>();
  text->SetBucket("b").SetPolicy("{\"a\":1}");
  auto t = MakeRequest(text, {}, "/{Bucket}?policy");
  rest::Build(*t);
  ASSERT_EQ(t->Error, nullptr);
  EXPECT_EQ(BodyOf(*t), "{\"a\":1}");
  EXPECT_EQ(t->HTTPRequest.url.raw_query, "policy=");
  // The payload type comes from the shape's description alone, so no instance is needed. A shape
  // without a payload member and a null description both give an empty string.
  EXPECT_EQ(rest::PayloadType(&tp::TextPayloadInput::Info()), "string");
  EXPECT_EQ(rest::PayloadType(&tp::BindInput::Info()), "blob");
  EXPECT_EQ(rest::PayloadType(&tp::PutConfigInput::Info()), "structure");
  EXPECT_EQ(rest::PayloadType(&tp::HeadersOnlyInput::Info()), "");
  EXPECT_EQ(rest::PayloadType(nullptr), "");
}

// Dot segments never climb above the root, so "/../a" gives "/a", and a trailing slash is kept.
// Cleaning works on the escaped text: "%2F..%2F" is part of a name, not a parent step, and stays.
TEST(RestPathTest, Clean) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a//b", "/a/b"}, {"/a/b/", "/a/b/"}, {"/../a", "/a"}, {"/a/./b/..", "/a"}, {"//", "/"}, {"/", "/"},
      {"/a%2F..%2Fb", "/a%2F..%2Fb"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(rest::CleanPath(in), want) << in;
}

// Tells apart a body that was passed on untouched from one that was consumed, by counting the
// reads and recording Close.
struct CountingReader : tessel::core::Reader {
  std::string data;
  size_t pos = 0, reads = 0;
  bool closed = false;
  explicit CountingReader(std::string d) : data(std::move(d)) {}
  tessel::Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    // Clips the request to what is left, so reads at the end return 0 and the position never
    // passes the size.
    n = std::min(n, data.size() - pos);
    std::copy_n(data.data() + pos, n, buf);
    pos += n;
    return n;
  }
  void Close() override { closed = true; }
};

TEST(RestUnmarshalTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool lower = false;
    std::string want;  // the output's text form, or the error text
  };
  // Header names match in any case, and the part after the metadata prefix becomes the map key:
  // "Color" in canonical form, "color" with the lower-case option. An empty header value leaves
  // its member unset instead of failing to parse. "True" is accepted as a boolean but "yes" is
  // not, and the twenty-digit count overflows.
  const Case cases[] = {
      {"canonical header map",
       {{"x-amz-meta-color", "blue"}, {"X-AMZ-META-Big-Size", "1"}, {"X-Count", "-3"}, {"x-on", "True"},
        {"Expires", "Tue, 05 Mar 2024 08:09:10 GMT"}, {"x-amz-request-charged", "requester"}},
       false, "Charged=requester Count=-3 Expires=1709626150 Metadata={Big-Size:1,Color:blue} On=1 Status=206"},
      {"lower-case header map", {{"X-Amz-Meta-Color", "blue"}}, true, "Metadata={color:blue} Status=206"},
      {"empty header leaves unset", {{"Expires", ""}, {"x-count", ""}}, false, "Status=206"},
      {"bad date", {{"Expires", "2024-03-05"}}, false, "SerializationError: failed to decode REST response"},
      {"bad boolean", {{"x-on", "yes"}}, false, "SerializationError: failed to decode REST response"},
      {"bad integer", {{"x-count", "99999999999999999999"}}, false,
       "SerializationError: failed to decode REST response"},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<tp::BindOutput>();
    auto r = MakeRequest({}, out, "/");
    r->Config.LowerCaseHeaderMaps = c.lower;
    r->HTTPResponse.emplace();
    r->HTTPResponse->status = 206;
    for (const auto& [k, v] : c.headers) r->HTTPResponse->header.Add(k, v);
    r->HTTPResponse->header.Add("X-Amz-Request-Id", "REQ");
    rest::UnmarshalMeta(*r);
    EXPECT_EQ(r->RequestID, "REQ") << c.name;
    // An error ends the case here. If a case that should succeed fails, its error text does not
    // match the expected members, so the mix-up still shows.
    if (r->Error) {
      EXPECT_EQ(r->Error->ErrorText().substr(0, c.want.size()), c.want) << c.name;
      continue;
    }
    std::string got;
    // Members are added in a fixed order, separated by one blank, and unset ones are left out. The
    // expected texts must follow the same order.
    auto add = [&](const std::string& s) { got += (got.empty() ? "" : " ") + s; };
    if (out->Charged) add("Charged=" + *out->Charged);
    if (out->Count) add("Count=" + std::to_string(*out->Count));
    if (out->Expires) add("Expires=" + std::to_string(out->Expires->seconds));
    if (out->Metadata) {
      std::string m;
      for (const auto& [k, v] : *out->Metadata) m += (m.empty() ? "" : ",") + k + ":" + v.value_or("-");
      add("Metadata={" + m + "}");
    }
    if (out->On) add(std::string("On=") + (*out->On ? "1" : "0"));
    if (out->Status) add("Status=" + std::to_string(*out->Status));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// When both request id headers are present, the value of x-amzn-requestid wins. A stream payload
// is handed to the output as the same reader object, while a text payload is read to its end.
TEST(RestUnmarshalTest, RequestIdAndPayloads) {
  auto out = std::make_shared<tp::BindOutput>();
  auto r = MakeRequest({}, out, "/");
  r->HTTPResponse.emplace();
  r->HTTPResponse->header.Add("X-Amz-Request-Id", "OLD");
  r->HTTPResponse->header.Add("x-amzn-requestid", "NEW");
  auto body = std::make_shared<CountingReader>("object bytes");
  r->HTTPResponse->body = body;
  rest::UnmarshalMeta(*r);
  EXPECT_EQ(r->RequestID, "NEW");
  rest::Unmarshal(*r);
  ASSERT_EQ(r->Error, nullptr);
  EXPECT_EQ(out->Body.get(), body.get());  // the live stream, unread
  // Reading or closing the stream during unmarshalling would take the object's bytes from the
  // caller, who has to read and close it.
  EXPECT_EQ(body->reads, 0u);
  EXPECT_FALSE(body->closed);

  auto text = std::make_shared<tp::TextPayloadOutput>();
  auto t = MakeRequest({}, text, "/");
  t->HTTPResponse.emplace();
  auto tb = std::make_shared<CountingReader>("{\"policy\":1}");
  t->HTTPResponse->body = tb;
  rest::Unmarshal(*t);
  ASSERT_EQ(t->Error, nullptr);
  EXPECT_EQ(text->Policy.value_or(""), "{\"policy\":1}");
  // Once the text has been copied into the member nobody needs the body any more, so the
  // unmarshaller closes it itself.
  EXPECT_TRUE(tb->closed);
}

}  // namespace
