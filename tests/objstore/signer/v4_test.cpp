// Signature version 4: fixed signatures derived independently, then the rules of the canonical
// request one at a time (what is signed, what is sent), the presigned form and re-signing.
#include <chrono>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/request/request.h"
#include "objstore/sorvane/signer/v4/v4.h"

namespace tessel::objstore::signer::v4 {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Key ID and secret both enter the fixed signatures, and the key ID also appears in the expected
// X-Amz-Credential value. Changing either means deriving the expectations again.
constexpr const char* kKeyID = "TESSELTESTKEY01";
constexpr const char* kSecret = "tessel/test/secret/0123456789ABCDEFGHIJ";

// 2024-01-02T03:04:05Z
Clock::time_point FixedTime() { return Clock::time_point(std::chrono::seconds(1704164645)); }

// The defaults give a plain S3 GET over https, signed in the header, so a row states only what
// differs from that.
struct Shape {
  std::string service = "s3";
  std::string endpoint = "https://objstore.test";
  std::string method = "GET";
  std::string path = "/examplebucket/test.txt";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Kept apart from the text so that an empty body differs from no body; without this flag the
  // text in body is ignored.
  bool has_body = false;
  std::string token;
  // Zero asks for a signature in the Authorization header; a positive duration asks for the
  // presigned form in the query.
  std::chrono::nanoseconds presign{0};
};

// Turns a Shape into an unsigned request. An error at this stage is reported here, so it is not
// mistaken for a signing failure.
std::unique_ptr<request::Request> Make(const Shape& s) {
  sorvane::Config cfg;
  cfg.WithCredentials(credentials::NewStaticCredentials(kKeyID, kSecret, s.token)).WithRegion("us-east-1");
  client::ClientInfo info;
  info.ServiceName = s.service;
  info.Endpoint = s.endpoint;
  auto op = std::make_shared<request::Operation>();
  op->HTTPMethod = s.method;
  op->HTTPPath = s.path;
  auto r = request::New(cfg, info, {}, nullptr, op, {}, {});
  EXPECT_EQ(r->Error, nullptr);
  for (const auto& [k, v] : s.headers) r->HTTPRequest.header.Add(k, v);
  if (s.has_body) r->SetReaderBody(std::make_shared<sorvane::BytesReader>(s.body));
  // Set even when it is zero, which leaves the request in the header form.
  r->ExpireTime = s.presign;
  return r;
}

// The clock handed to the signer returns t on every call, so the date, the credential scope and
// the signature can be repeated exactly.
void SignAt(request::Request& r, Clock::time_point t, std::vector<Option> opts = {}) {
  SignSDKRequestWithCurrentTime(r, [t] { return t; }, opts);
}

// Takes everything after "Signature=" (10 characters), which works because that part ends the
// header. Without the header or the marker the result is empty and matches no expected signature.
std::string SignatureOf(const request::Request& r) {
  auto auth = r.HTTPRequest.header.Get("Authorization").value_or("");
  auto at = auth.find("Signature=");
  return at == std::string::npos ? "" : auth.substr(at + 10);
}

// Returns the value as it stands in the raw query, still percent-encoded, so expectations have to
// contain forms such as %2F and %3B.
std::string QueryValue(const std::string& raw, const std::string& key) {
  std::string needle = key + "=";
  // The key must open the query or follow an "&", so that a short key is not found inside a longer
  // one, as "Date" would be in "X-Amz-Date=".
  size_t at = raw.starts_with(needle) ? 0 : raw.find("&" + needle);
  if (at == std::string::npos) return "<absent>";
  // Steps over the "&" that was matched. For "k=1&z=2" and key "z" the match is at 3, the key at 4
  // and the value at 6. The second condition covers a query that itself begins with "&".
  if (at != 0 || !raw.starts_with(needle)) at += 1;
  size_t from = at + needle.size();
  // For the last parameter find returns npos; the count is then far too large and substr cuts it
  // at the end of the text.
  return raw.substr(from, raw.find('&', from) - from);
}

// Compares whole signatures. A change anywhere in the canonical request, the string to sign or the
// key derivation shows up here, while the rule tests below tell which part moved.
TEST(V4Vectors, SignaturesMatchIndependentDerivation) {
  struct Case {
    const char* name;
    Shape setup;
    const char* signature;
  };
  Shape get;
  get.headers = {{"Range", "bytes=0-9"}};
  Shape put;
  put.method = "PUT";
  // The port is not the default for http, so it stays in the signed host.
  put.endpoint = "http://127.0.0.1:4568";
  // Already escaped, with a blank and a plus sign, so the signature depends on the S3 path not
  // being escaped a second time.
  put.path = "/examplebucket/a%20b/c%2Bd.txt";
  put.body = "Welcome to the object store.";
  put.has_body = true;
  // Outer and repeated blanks are there to be normalised: the signed value becomes "blue green".
  put.headers = {{"X-Amz-Meta-Color", "  blue   green "}};
  // Contains characters that are special in URLs; here the token travels as a header.
  put.token = "TOKEN/with+chars=";
  Shape list;
  list.path = "/examplebucket?list-type=2&max-keys=2&prefix=a%20b%2Bc%2F";
  Shape presigned;
  presigned.presign = 86400s;
  const Case cases[] = {
      {"GET with range", get, "e77ebb28d1ce067d8b1ce44f5dafeff27c42fb950001b94d0dd2ed6a2cc904fc"},
      {"PUT with body, metadata and session token", put,
       "26f806c90d56f0bccc291358c4a35df8d10df3eaf16698afa057eaf43c4b1539"},
      {"listing query", list, "9be6e0ec6146171a3dd9b665e628db05a745630d8dd6a0255c95645217708752"},
      {"presigned GET", presigned, "5b3a1415639d3df6518912b0a5b454d5281d536ca54d38c97850a61701e17c13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Make(c.setup);
    SignAt(*r, FixedTime());
    ASSERT_EQ(r->Error, nullptr);
    // The presigned form carries its signature in the query and the other form in the
    // Authorization header, so the place to look depends on the row.
    if (c.setup.presign.count() > 0) {
      EXPECT_EQ(QueryValue(r->HTTPRequest.url.raw_query, "X-Amz-Signature"), c.signature);
    } else {
      EXPECT_EQ(SignatureOf(*r), c.signature);
    }
  }
}


// A logger that keeps every value it is given.
class Capture : public sorvane::Logger {
 public:
  // Stores each value as its own entry, since the tests search the text and do not care which call
  // it came from.
  void Log(std::span<const std::string> values) override {
    for (const auto& v : values) lines.push_back(v);
  }
  // Ends every value with a newline, which gives one text that can be searched across values.
  std::string All() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  std::vector<std::string> lines;
};

// The canonical request as the signing log shows it.
std::string CanonicalOf(const std::string& log) {
  // Must equal the signer's log heading character for character, including the dashes; otherwise
  // the result is "<no log>" and the canonical checks fail.
  const std::string begin = "---[ CANONICAL STRING  ]-----------------------------\n";
  auto from = log.find(begin);
  if (from == std::string::npos) return "<no log>";
  from += begin.size();
  // The newline before the next heading is left out, so the text ends with the payload digest. The
  // ends_with checks below depend on that.
  return log.substr(from, log.find("\n---[ STRING TO SIGN ]") - from);
}

// Reads the list from the Authorization header, or from the query for a presigned request. The
// separators differ accordingly: "host;x-custom" in the header, "host%3Bx-amz-foo" in the query.
std::string SignedHeaders(const request::Request& r) {
  auto auth = r.HTTPRequest.header.Get("Authorization").value_or("");
  auto at = auth.find("SignedHeaders=");
  if (at == std::string::npos) return QueryValue(r.HTTPRequest.url.raw_query, "X-Amz-SignedHeaders");
  // The length of "SignedHeaders="; the list then runs up to the next comma.
  at += 14;
  return auth.substr(at, auth.find(',', at) - at);
}

// A stream that can neither seek nor tell its length.
class PlainReader : public core::Reader {
 public:
  // Reports the end of the stream at once. What matters to the signer is that the stream cannot be
  // rewound after hashing, not what it contains.
  Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

// What a row's check gets to see. The request is held by reference and so must outlive this
// object; the log texts are copies.
struct Signed {
  request::Request& r;
  std::string log;
  std::string canonical;
  // The fallback text keeps a missing header apart from one that is present but empty; query does
  // the same.
  std::string header(const char* name) const { return r.HTTPRequest.header.Get(name).value_or("<absent>"); }
  std::string query(const char* key) const { return QueryValue(r.HTTPRequest.url.raw_query, key); }
};

TEST(V4Signing, CanonicalRequestRules) {
  struct Case {
    const char* name;
    Shape shape;
    // Optional step for what a Shape cannot express, such as a stream body or NotHoist. It runs
    // after the request is built and before it is signed.
    std::function<void(request::Request&)> prepare;
    std::function<void(const Signed&)> check;
  };
  // Builds a Shape from the defaults plus an edit, so that each row shows only its deviation.
  auto with = [](auto edit) {
    Shape s;
    edit(s);
    return s;
  };
  const Case cases[] = {
      {"session token is a signed header", with([](Shape& s) { s.token = "tok"; }), nullptr,
       [](const Signed& s) {
         EXPECT_EQ(s.header("X-Amz-Security-Token"), "tok");
         EXPECT_THAT(SignedHeaders(s.r), HasSubstr("x-amz-security-token"));
       }},
      {"s3 without body gets the empty-payload digest header", Shape{}, nullptr,
       [](const Signed& s) {
         EXPECT_EQ(s.header("X-Amz-Content-Sha256"), kEmptyStringSHA256);
         // The payload digest is the last line of the canonical request, hence the comparison with
         // its end.
         EXPECT_TRUE(s.canonical.ends_with(std::string("\n") + std::string(kEmptyStringSHA256))) << s.canonical;
       }},
      {"other services use the digest without the header", with([](Shape& s) { s.service = "sts"; }), nullptr,
       [](const Signed& s) {
         // The digest is still part of what is signed; it is just not sent as a header.
         EXPECT_EQ(s.header("X-Amz-Content-Sha256"), "<absent>");
         EXPECT_TRUE(s.canonical.ends_with(std::string(kEmptyStringSHA256)));
       }},
      {"ignored headers unsigned, host always signed",
       with([](Shape& s) {
         // The old Authorization value stands for a request that was signed before: it must not
         // become part of the new signature.
         s.headers = {{"User-Agent", "ua"}, {"X-Amzn-Trace-Id", "t"}, {"Authorization", "old"}, {"X-Custom", "c"}};
       }),
       nullptr,
       [](const Signed& s) {
         // Of the four given headers only X-Custom is listed. The names are in lower case and
         // sorted, and host appears although it was not given as a header.
         EXPECT_EQ(SignedHeaders(s.r), "host;x-amz-content-sha256;x-amz-date;x-custom");
       }},
      {"default https port dropped from the host", with([](Shape& s) { s.endpoint = "https://objstore.test:443"; }),
       nullptr,
       [](const Signed& s) {
         // The request's own host is changed too, so the host sent and the host signed stay the
         // same.
         EXPECT_EQ(s.r.HTTPRequest.host, "objstore.test");
         EXPECT_THAT(s.canonical, HasSubstr("\nhost:objstore.test\n"));
       }},
      {"other port kept", with([](Shape& s) { s.endpoint = "https://objstore.test:8443"; }), nullptr,
       [](const Signed& s) { EXPECT_THAT(s.canonical, HasSubstr("\nhost:objstore.test:8443\n")); }},
      {"query blanks as %20, plus escaped, values of one key sorted",
       with([](Shape& s) { s.path = "/b?z=a+b&k=2&k=1&p=x%2By"; }), nullptr,
       [](const Signed& s) {
         // The request's query is rewritten, not just the canonical copy. "a+b" means a blank and
         // becomes a%20b, %2B is a real plus and stays, and k=2&k=1 turns into k=1&k=2. Sending
         // another spelling than the signed one would break the signature.
         EXPECT_EQ(s.r.HTTPRequest.url.raw_query, "k=1&k=2&p=x%2By&z=a%20b");
         EXPECT_THAT(s.canonical, HasSubstr("\nk=1&k=2&p=x%2By&z=a%20b\n"));
       }},
      {"header value blanks collapsed", with([](Shape& s) { s.headers = {{"X-Custom", "  one   two  "}}; }), nullptr,
       [](const Signed& s) { EXPECT_THAT(s.canonical, HasSubstr("\nx-custom:one two\n")); }},
      {"empty path signed as /", with([](Shape& s) { s.path = ""; }), nullptr,
       [](const Signed& s) { EXPECT_TRUE(s.canonical.starts_with("GET\n/\n")) << s.canonical; }},
      {"s3 path signed as sent", with([](Shape& s) { s.path = "/b/a%20b"; }), nullptr,
       [](const Signed& s) { EXPECT_TRUE(s.canonical.starts_with("GET\n/b/a%20b\n")) << s.canonical; }},
      {"other services escape the path again", with([](Shape& s) {
         s.service = "sts";
         // The "%" of %20 is itself escaped to %25, which gives %2520 in the canonical path.
         s.path = "/b/a%20b";
       }),
       nullptr, [](const Signed& s) { EXPECT_TRUE(s.canonical.starts_with("GET\n/b/a%2520b\n")) << s.canonical; }},
      {"given content digest reused", with([](Shape& s) { s.headers = {{"X-Amz-Content-Sha256", "abc"}}; }), nullptr,
       [](const Signed& s) {
         // "abc" is no real digest, so finding it in both places shows that the given value is
         // used without hashing the payload.
         EXPECT_EQ(s.header("X-Amz-Content-Sha256"), "abc");
         EXPECT_TRUE(s.canonical.ends_with("\nabc"));
       }},
      {"body hashed from its position, position kept", with([](Shape& s) {
         s.method = "PUT";
         s.body = "hello";
         s.has_body = true;
       }),
       nullptr,
       [](const Signed& s) {
         EXPECT_EQ(s.header("X-Amz-Content-Sha256"), HexSHA256("hello"));
         // The buffer is larger than the five bytes of the body, so one read can return it whole.
         // Getting "hello" after signing shows that hashing put the reader back where it was.
         char buf[8];
         auto n = s.r.GetBody()->Read(buf, sizeof buf);
         ASSERT_TRUE(n);
         EXPECT_EQ(std::string(buf, *n), "hello");
       }},
      {"s3 stream that cannot seek goes with an unsigned payload", with([](Shape& s) { s.method = "PUT"; }),
       [](request::Request& r) { r.SetStreamingBody(std::make_shared<PlainReader>()); },
       [](const Signed& s) {
         // For S3 this is not an error: the payload is declared unsigned, and the stream is left
         // for sending.
         EXPECT_EQ(s.r.Error, nullptr);
         EXPECT_EQ(s.header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
       }},
      {"other services refuse a stream that cannot seek", with([](Shape& s) {
         s.service = "sts";
         s.method = "PUT";
       }),
       [](request::Request& r) { r.SetStreamingBody(std::make_shared<PlainReader>()); },
       [](const Signed& s) {
         // Compare the row above: the same stream under another service has no unsigned form to
         // fall back on, so signing fails and leaves no signed values.
         ASSERT_NE(s.r.Error, nullptr);
         EXPECT_THAT(s.r.Error->ErrorText(), HasSubstr("cannot use unseekable request body"));
         EXPECT_THAT(s.r.Error->ErrorText(), HasSubstr("for signed request with body"));
         EXPECT_TRUE(s.r.SignedHeaderVals.empty());
       }},
      {"presigned s3: query form, unsigned payload, hoisting", with([](Shape& s) {
         // Lasts 90.9 seconds. X-Amz-Expires holds whole seconds and the fraction is dropped: 90,
         // where rounding would give 91.
         s.presign = std::chrono::milliseconds(90900);
         s.token = "tok";
         // Of these, only X-Amz-Foo is moved to the query. The metadata, ACL and grant headers
         // stay headers and are listed as signed.
         s.headers = {{"X-Amz-Meta-A", "m"}, {"X-Amz-Acl", "private"}, {"X-Amz-Foo", "f"},
                      {"X-Amz-Grant-Full-Control", "g"}};
       }),
       nullptr,
       [](const Signed& s) {
         EXPECT_EQ(s.query("X-Amz-Algorithm"), "AWS4-HMAC-SHA256");
         // The slashes of the credential scope are still escaped as %2F. The date in it comes from
         // the fixed clock.
         EXPECT_EQ(s.query("X-Amz-Credential"), "TESSELTESTKEY01%2F20240102%2Fus-east-1%2Fs3%2Faws4_request");
         EXPECT_EQ(s.query("X-Amz-Date"), "20240102T030405Z");
         EXPECT_EQ(s.query("X-Amz-Expires"), "90");
         EXPECT_EQ(s.query("X-Amz-Security-Token"), "tok");
         EXPECT_EQ(s.query("X-Amz-Foo"), "f");
         EXPECT_EQ(s.query("X-Amz-Grant-Full-Control"), "<absent>");  // letter case does not matter
         EXPECT_EQ(s.query("X-Amz-Acl"), "<absent>");
         EXPECT_EQ(SignedHeaders(s.r), "host%3Bx-amz-acl%3Bx-amz-grant-full-control%3Bx-amz-meta-a");
         // The unsigned payload is stated only in the canonical request; the presigned form adds
         // no digest header for it.
         EXPECT_EQ(s.header("X-Amz-Content-Sha256"), "<absent>");
         EXPECT_EQ(s.header("Authorization"), "<absent>");
         EXPECT_TRUE(s.canonical.ends_with("\nUNSIGNED-PAYLOAD"));
       }},
      {"presigned: always-signed names in lower case stay headers, the key masked", with([](Shape& s) {
         s.presign = 60s;
         s.headers = {{"x-amz-server-side-encryption-customer-key", "SECRETKEY"},
                      {"x-amz-server-side-encryption-customer-algorithm", "AES256"},
                      {"x-amz-server-side-encryption-customer-key-md5", "bWQ1"},
                      {"x-amz-request-payer", "requester"}};
       }),
       nullptr,
       [](const Signed& s) {
         for (const char* name : {"x-amz-server-side-encryption-customer-key", "x-amz-server-side-encryption-customer-algorithm",
                                  "x-amz-server-side-encryption-customer-key-md5", "x-amz-request-payer"}) {
           // Both halves are needed: the header must stay out of the query and still be on the
           // request, not simply vanish.
           EXPECT_EQ(s.query(name), "<absent>") << name;
           EXPECT_NE(s.header(name), "<absent>") << name;
         }
         // The key's value begins with "SECRET", so a partly printed key is caught as well.
         EXPECT_THAT(s.log, Not(HasSubstr("SECRET")));
         EXPECT_THAT(s.log, HasSubstr("x-amz-server-side-encryption-customer-key:[redacted]"));
       }},
      {"presigned without hoisting keeps the headers", with([](Shape& s) {
         s.presign = 60s;
         s.headers = {{"X-Amz-Foo", "f"}};
       }),
       [](request::Request& r) { r.NotHoist = true; },
       [](const Signed& s) {
         // The same header is moved to the query in the S3 row above; with NotHoist it stays a
         // signed header, and whoever uses the URL has to send it.
         EXPECT_EQ(s.query("X-Amz-Foo"), "<absent>");
         EXPECT_EQ(SignedHeaders(s.r), "host%3Bx-amz-foo");
       }},
      {"debug log masks the token and customer keys", with([](Shape& s) {
         s.token = "SECRETTOKEN";
         s.headers = {{"X-Amz-Server-Side-Encryption-Customer-Key", "SECRETKEY"},
                      {"X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key", "SECRETKEY2"}};
       }),
       nullptr,
       [](const Signed& s) {
         // The token and both customer keys share the prefix "SECRET", so one search covers all
         // three. The redacted entries expected next make sure that the log is not just empty.
         EXPECT_THAT(s.log, Not(HasSubstr("SECRET")));
         EXPECT_THAT(s.log, HasSubstr("x-amz-security-token:[redacted]"));
         EXPECT_THAT(s.log, HasSubstr("x-amz-server-side-encryption-customer-key:[redacted]"));
       }},
      {"presigned debug log shows the URL with the token masked", with([](Shape& s) {
         s.token = "SECRETTOKEN";
         s.presign = 60s;
       }),
       nullptr,
       [](const Signed& s) {
         EXPECT_THAT(s.log, HasSubstr("---[ SIGNED URL ]---"));
         EXPECT_THAT(s.log, HasSubstr("X-Amz-Security-Token=[redacted]"));
         // The signature is masked along with the token, so the logged URL cannot be used as it
         // stands.
         EXPECT_THAT(s.log, HasSubstr("X-Amz-Signature=[redacted]"));
         EXPECT_THAT(s.log, Not(HasSubstr("SECRET")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Make(c.shape);
    auto log = std::make_shared<Capture>();
    // The signing level makes the signer log its canonical request. Without it CanonicalOf has
    // nothing to read and every canonical check fails.
    r->Config.WithLogLevel(sorvane::LogLevelDebugSigning).WithLogger(log);
    if (c.prepare) c.prepare(*r);
    SignAt(*r, FixedTime());
    std::string all = log->All();
    // Called whether or not signing succeeded, because some rows expect an error; those look at
    // r.Error themselves.
    c.check(Signed{*r, all, CanonicalOf(all)});
  }
}

TEST(V4Signing, RequestOutcomes) {
  // Anonymous credentials: nothing signed, no error.
  {
    auto r = Make(Shape{});
    r->Config.WithCredentials(credentials::AnonymousCredentials());
    SignAt(*r, FixedTime());
    EXPECT_EQ(r->Error, nullptr);
    EXPECT_FALSE(r->HTTPRequest.header.Has("Authorization"));
    EXPECT_FALSE(r->HTTPRequest.header.Has("X-Amz-Date"));
    // An unset time marks the request as not signed, which the missing headers alone would not
    // record.
    EXPECT_FALSE(r->LastSignedAt.has_value());
  }
  // A failing fetch is the request's error and clears the signed values.
  {
    auto r = Make(Shape{});
    // A leftover value, so that the empty map below proves a clearing.
    r->SignedHeaderVals["x"] = {"y"};
    // Empty keys make the static provider itself fail, so the error comes from the fetch and not
    // from the signing.
    r->Config.WithCredentials(credentials::NewStaticCredentials("", "", ""));
    SignAt(*r, FixedTime());
    ASSERT_NE(r->Error, nullptr);
    EXPECT_EQ(sorvaneerr::AsError(r->Error)->Code(), "EmptyStaticCreds");
    EXPECT_TRUE(r->SignedHeaderVals.empty());
  }
  // A cancelled request context ends the fetch.
  {
    auto r = Make(Shape{});
    auto ctx = core::Context::WithCancel();
    // Cancelled before signing starts, so the outcome does not depend on timing.
    ctx->Cancel();
    r->SetContext(*ctx);
    SignAt(*r, FixedTime());
    ASSERT_NE(r->Error, nullptr);
    EXPECT_EQ(sorvaneerr::AsError(r->Error)->Code(), "RequestCanceled");
  }
  // Signing twice: one Authorization header, of the second time; the signed values recorded.
  {
    auto r = Make(Shape{});
    SignAt(*r, FixedTime());
    auto first = r->HTTPRequest.header.Get("Authorization");
    // One hour later is still the same day: X-Amz-Date moves from 030405 to 040405 while the date
    // in the credential scope stays, so the new signature comes from the time alone.
    auto later = FixedTime() + 1h;
    SignAt(*r, later);
    // The second signature must replace the first; adding it would send two Authorization headers.
    ASSERT_EQ(r->HTTPRequest.header.Values("Authorization")->size(), 1u);
    EXPECT_NE(r->HTTPRequest.header.Get("Authorization"), first);
    EXPECT_EQ(r->HTTPRequest.header.Get("X-Amz-Date"), "20240102T040405Z");
    EXPECT_EQ(r->LastSignedAt, later);
    EXPECT_EQ(r->SignedHeaderVals.count("x-amz-date"), 1u);
    // The host is signed but not recorded among these values, whereas the date is, under its
    // lower-case name.
    EXPECT_EQ(r->SignedHeaderVals.count("host"), 0u);
  }
  // Options change the signer before use.
  {
    auto r = Make(Shape{});
    // The same request without the option gets the digest of the empty payload, as the table above
    // shows, so the option must take effect before the payload is hashed.
    SignAt(*r, FixedTime(), {[](Signer& s) { s.UnsignedPayload = true; }});
    EXPECT_EQ(r->HTTPRequest.header.Get("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  }
}

// Tests the three predicates directly, apart from any request. They decide whether a header is
// left out of the signature, stays a signed header, or moves to the query of a presigned URL.
TEST(V4Signing, HeaderRuleTables) {
  struct Case {
    const char* name;
    // No row sets more than one of these. A row with none, such as Content-Length, is neither
    // ignored nor moved to the query.
    bool ignored, always_signed, hoisted;
  };
  const Case cases[] = {
      {"Authorization", true, false, false},
      {"User-Agent", true, false, false},
      {"X-Amzn-Trace-Id", true, false, false},
      {"user-agent", false, false, false},  // the ignored names match exactly
      {"Content-Md5", false, true, false},
      {"X-Amz-Content-Sha256", false, true, false},
      {"X-Amz-Grant-Full-control", false, true, false},
      {"X-Amz-Grant-Full-Control", false, true, false},  // the always-signed names ignore letter case
      {"x-amz-server-side-encryption-customer-key", false, true, false},
      {"x-amz-request-payer", false, true, false},
      {"X-Amz-Meta-Anything", false, true, false},
      {"x-amz-meta-lower", false, true, false},  // the prefix ignores letter case
      {"X-Amz-Date", false, false, true},
      {"x-amz-unknown", false, false, true},
      {"Content-Length", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsIgnoredHeader(c.name), c.ignored);
    EXPECT_EQ(IsAlwaysSignedHeader(c.name), c.always_signed);
    // An "X-Amz-" name is moved only if it is not an always-signed one: x-amz-unknown is hoisted,
    // x-amz-request-payer is not.
    EXPECT_EQ(IsHoistedToQuery(c.name), c.hoisted);
  }
}

}  // namespace
}  // namespace tessel::objstore::signer::v4
