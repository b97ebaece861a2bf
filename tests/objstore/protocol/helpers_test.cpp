// Timestamps, the endpoint host check, idempotency tokens, base64 and the Content-MD5 step.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "objstore/private/checksum/content_md5.h"
#include "objstore/private/protocol/protocol.h"
#include "objstore/private/protocol/timestamp.h"
#include "objstore/sorvane/logger.h"

namespace protocol = tessel::objstore::protocol;
namespace request = tessel::objstore::request;
namespace sorvane = tessel::objstore::sorvane;
using protocol::Time;

namespace {

// Runs tables of inputs through the protocol helpers, and runs the request steps on Request
// objects that are built by hand and never sent, so no server is needed. Parsers and validators
// return a null error on success, and the parsers write their result to an out parameter that is
// compared only then. Request steps are called directly, and their effect is read from the
// request's URL, headers, body or error. This instant is the common base of the time tables.
constexpr int64_t k20240305 = 1709626150;  // 2024-03-05T08:09:10Z, a Tuesday

TEST(TimeFormatTest, Writes) {
  struct Case {
    const char* format;
    Time t;
    const char* want;
  };
  // Fractions are cut to milliseconds, not rounded, and lose their trailing zeros: 123900000 ns
  // gives ".123", 500000000 gives ".5", and 999999 ns is below one millisecond and gives no
  // fraction. Second -1 checks that times before 1970 borrow from the previous day.
  const Case cases[] = {
      {"iso8601", {k20240305, 123900000}, "2024-03-05T08:09:10.123Z"},
      {"iso8601", {k20240305, 500000000}, "2024-03-05T08:09:10.5Z"},
      {"iso8601", {k20240305, 120000000}, "2024-03-05T08:09:10.12Z"},
      {"iso8601", {k20240305, 999999}, "2024-03-05T08:09:10Z"},
      {"rfc822", {k20240305, 0}, "Tue, 05 Mar 2024 08:09:10 GMT"},
      {"rfc822", {-1, 0}, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"unixTimestamp", {1, 500000000}, "1.5"},
      {"unixTimestamp", {0, 0}, "0"},
      {"unixTimestamp", {k20240305, 1000000}, "1709626150.001"},
      {"unixTimestamp", {10000000000, 0}, "10000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::FormatTime(c.format, c.t), c.want) << c.format << " " << c.want;
  // An unknown format name throws, whereas unreadable time text is reported through a returned
  // error.
  EXPECT_THROW(protocol::FormatTime("rfc3339", Time{}), std::logic_error);
}

TEST(TimeFormatTest, Reads) {
  struct Case {
    const char* format;
    const char* text;
    bool ok;
    Time want;
  };
  // Two-digit years split between centuries: 24 is read as 2024 and 69 as 1969. ISO offsets are
  // subtracted, so 10:09:10+02:00 is 08:09:10 UTC, a missing zone means UTC, and digits after the
  // ninth are dropped. Unix times are rounded to milliseconds, so 2.1236 gives 124000000 ns and
  // 2.9996 carries into second 3. The nanoseconds are never negative: -1.5 is second -2 plus
  // 500000000 ns.
  const Case cases[] = {
      {"rfc822", "Tue, 5 Mar 2024 08:09:10 GMT", true, {k20240305, 0}},
      {"rfc822", "tue, 05 MAR 2024 08:09:10 GMT", true, {k20240305, 0}},
      {"rfc822", "Tue,  5 Mar 2024 08:09:10 GMT", true, {k20240305, 0}},
      {"rfc822", "Tue, 05 Mar 24 08:09:10 GMT", true, {k20240305, 0}},
      {"rfc822", "Tue, 05 Mar 69 08:09:10 GMT", true, {-26063450, 0}},
      {"rfc822", "Tuesday, 05-Mar-24 08:09:10 GMT", true, {k20240305, 0}},
      {"rfc822", "Tuesday, 05-Mar-24 08:09:10 XYZ", true, {k20240305, 0}},
      {"rfc822", "Tue Mar  5 08:09:10 2024", true, {k20240305, 0}},
      {"rfc822", "Tue Mar 05 08:09:10 2024", true, {k20240305, 0}},
      {"rfc822", "Tue, 5 Mar 2024 08:09:10 PST", false, {}},
      {"rfc822", "Tue, 31 Feb 2024 08:09:10 GMT", false, {}},
      {"rfc822", "Tue, 05 Mar 2024 24:09:10 GMT", false, {}},
      {"rfc822", "", false, {}},
      {"iso8601", "2024-03-05T08:09:10Z", true, {k20240305, 0}},
      {"iso8601", "2024-03-05T08:09:10.1234567891Z", true, {k20240305, 123456789}},
      {"iso8601", "2024-03-05T08:09:10.5", true, {k20240305, 500000000}},
      {"iso8601", "2024-03-05T10:09:10.5+02:00", true, {k20240305, 500000000}},
      {"iso8601", "2024-03-05T07:09:10-01:00", true, {k20240305, 0}},
      {"iso8601", "2024-03-05T08:09:10", true, {k20240305, 0}},
      {"iso8601", "2024-03-05 08:09:10Z", false, {}},
      {"iso8601", "2024-03-05T08:09:10.Z", false, {}},
      {"iso8601", "2024-13-05T08:09:10Z", false, {}},
      {"unixTimestamp", "2.1236", true, {2, 124000000}},
      {"unixTimestamp", "2.5", true, {2, 500000000}},
      {"unixTimestamp", "-1.5", true, {-2, 500000000}},
      {"unixTimestamp", "2.9996", true, {3, 0}},
      {"unixTimestamp", "abc", false, {}},
      {"unixTimestamp", "inf", false, {}},
      {"unixTimestamp", "1e300", false, {}},
  };
  for (const auto& c : cases) {
    Time got;
    auto err = protocol::ParseTime(c.format, c.text, got);
    EXPECT_EQ(err == nullptr, c.ok) << c.format << " " << c.text << (err ? err->ErrorText() : "");
    // The value is compared only after a successful parse, so a wrong verdict is reported once by
    // the check above.
    if (c.ok && !err) { EXPECT_EQ(got, c.want) << c.format << " " << c.text; }
  }
}

TEST(TimeFormatTest, RoundTrips) {
  for (const char* f : {"rfc822", "iso8601", "unixTimestamp"}) {
    // Whole seconds only, because the rfc822 form carries no fraction. The list includes the
    // epoch, the leap day 2000-02-29 and the last second of 2099.
    for (Time t : {Time{k20240305, 0}, Time{0, 0}, Time{951782400, 0}, Time{4102444799, 0}}) {
      Time back;
      ASSERT_EQ(protocol::ParseTime(f, protocol::FormatTime(f, t), back), nullptr) << f;
      EXPECT_EQ(back, t) << f;
    }
  }
}

// ParseTime keeps to the layouts of the named format and reports its failed attempts together.
// ParseVelorinTime also reads the header form when an iso8601 text starts with a letter, but this
// does not make a bare "Tue" acceptable as a Unix time.
TEST(TimeFormatTest, ErrorListsEveryLayoutAndLetterStartReadsHeaderForm) {
  Time t;
  auto err = protocol::ParseTime("iso8601", "Tue, 05 Mar 2024 08:09:10 GMT", t);
  ASSERT_NE(err, nullptr);
  const std::string text = err->ErrorText();
  EXPECT_EQ(text.rfind("unable to parse time string, parse errors:\n * \"", 0), 0u) << text;
  // The count of line breaks pins the number of lines in the message, so adding or removing a
  // layout changes it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_EQ(protocol::ParseVelorinTime("iso8601", "Tue, 05 Mar 2024 08:09:10 GMT", t), nullptr);
  EXPECT_EQ(t, (Time{k20240305, 0}));
  EXPECT_EQ(protocol::ParseVelorinTime("iso8601", "2024-03-05T08:09:10Z", t), nullptr);
  EXPECT_NE(protocol::ParseVelorinTime("unixTimestamp", "Tue", t), nullptr);
}

TEST(EndpointHostTest, Table) {
  struct Case {
    std::string host;
    std::string want;  // the collection's text, empty: no error
  };
  const std::string label63(63, 'a');
  // The long hosts sit on the length limits. Putting dots at 63, 127 and 191 in 255 characters
  // leaves four labels of 63, which is the longest accepted form; one character more exceeds the
  // total and makes the last label 64.
  const Case cases[] = {
      {"example.com:443", ""},
      {"example.com.", ""},
      {label63 + ".com", ""},
      {std::string(255, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."), ""},
      {"[::1]:8080", "endpoint host label"},
      {"example.com:99999", "endpoint port number"},
      {"example.com:", "endpoint port number"},
      {"a..b", "endpoint host label"},
      {label63 + "a.com", "endpoint host label"},
      {"a_b.com", "endpoint host label"},
      {std::string(256, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."), "endpoint host"},
      {"", "endpoint host"},
      {"a:b:c", "endpoint"},
  };
  for (const auto& c : cases) {
    auto err = protocol::ValidateEndpointHost("Op", c.host);
    if (c.want.empty()) {
      EXPECT_EQ(err, nullptr) << c.host << ": " << (err ? err->ErrorText() : "");
    } else {
      ASSERT_NE(err, nullptr) << c.host;
      EXPECT_NE(err->ErrorText().find(c.want), std::string::npos) << err->ErrorText();
    }
  }
  // Every failure, in the order of the steps.
  auto err = protocol::ValidateEndpointHost("Op", "a:b:c");
  ASSERT_NE(err, nullptr);
  const std::string text = err->ErrorText();
  size_t fmt = text.find("Op.endpoint.\n"), port = text.find("Op.endpoint port number."), min = text.find("Op.endpoint host.");
  // A missing text is npos, the largest size_t, so the two comparisons already fail if the first
  // or second message is absent. Only the last one needs its own check.
  EXPECT_TRUE(fmt < port && port < min && min != std::string::npos) << text;
  // An empty host reports its length only; no label error is added for it.
  EXPECT_EQ(protocol::ValidateEndpointHost("Op", "")->ErrorText().find("label"), std::string::npos);
  // A leading plus sign is accepted, and 65536 is the first value above the port range.
  EXPECT_TRUE(protocol::ValidPortNumber("+80"));
  EXPECT_FALSE(protocol::ValidPortNumber("65536"));
  EXPECT_FALSE(protocol::ValidPortNumber(""));
}

// The token has the 36-character UUID text form, where index 14 holds the version digit and index
// 19 the variant, one of 8, 9, A or B in upper case.
TEST(IdempotencyTokenTest, VersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = protocol::GetIdempotencyToken();
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[14], '4') << t;
    EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
  std::optional<std::string> unset, empty = "", set = "x";
  // A token may be filled in when the member is unset or empty and the tag is not empty. A value
  // the caller has set must never be replaced.
  EXPECT_TRUE(protocol::CanSetIdempotencyToken(&unset, "true"));
  EXPECT_TRUE(protocol::CanSetIdempotencyToken(&empty, "true"));
  EXPECT_FALSE(protocol::CanSetIdempotencyToken(&set, "true"));
  EXPECT_FALSE(protocol::CanSetIdempotencyToken(&unset, ""));
}

TEST(Base64Test, Table) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // Decoding is strict: missing, misplaced or surplus padding and embedded spaces are errors. Each
  // accepted text must also come back unchanged from the encoder.
  const Case cases[] = {
      {"", true, ""}, {"YQ==", true, "a"}, {"YWI=", true, "ab"}, {"YWJj", true, "abc"},
      {"YQ", false, ""}, {"Y Q==", false, ""}, {"Y=Q=", false, ""}, {"YQ===", false, ""}, {"====", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    auto err = protocol::Base64Decode(c.text, out);
    EXPECT_EQ(err == nullptr, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
      EXPECT_EQ(protocol::Base64Encode(c.bytes), c.text);
    }
  }
}

TEST(HostPrefixTest, Table) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> labels;
    bool disabled;
    std::string override_host;
    std::string want_url_host, want_override;
  };
  // A label without a value leaves its placeholder in the host, and the rest of the prefix is
  // still applied. When disabled, the host stays as it was. A host override gets the same prefix
  // as the URL host, but an empty override stays empty.
  const Case cases[] = {
      {"expanded", {{"accesspoint", "ap"}, {"accountID", "123"}}, false, "", "ap-123.127.0.0.1:9", ""},
      {"label without value stays", {{"accesspoint", "ap"}}, false, "", "ap-{accountID}.127.0.0.1:9", ""},
      {"disabled", {{"accesspoint", "ap"}}, true, "", "127.0.0.1:9", ""},
      {"host override too", {{"accesspoint", "a"}, {"accountID", "1"}}, false, "h.example", "a-1.127.0.0.1:9",
       "a-1.h.example"},
  };
  for (const auto& c : cases) {
    tessel::objstore::client::ClientInfo info;
    info.Endpoint = "http://127.0.0.1:9";
    auto r = request::New({}, info, {}, nullptr, std::make_shared<request::Operation>(), {}, {});
    r->Config.DisableEndpointHostPrefix = c.disabled;
    r->HTTPRequest.host = c.override_host;
    protocol::HostPrefixBuilder b{"{accesspoint}-{accountID}.", [&] { return c.labels; }};
    b.Build(*r);
    EXPECT_EQ(r->HTTPRequest.url.host, c.want_url_host) << c.name;
    EXPECT_EQ(r->HTTPRequest.host, c.want_override) << c.name;
  }
}

// Records that Close was called, which the data alone would not show.
struct ClosingReader : tessel::core::StringReader {
  using StringReader::StringReader;
  bool closed = false;
  void Close() override { closed = true; }
};

TEST(DiscardBodyTest, ReadsToTheEndAndCloses) {
  tessel::objstore::client::ClientInfo info;
  info.Endpoint = "http://127.0.0.1:9";
  auto r = request::New({}, info, {}, nullptr, std::make_shared<request::Operation>(), {}, {});
  // Without a response the step must return quietly, since there is no body to look at.
  protocol::UnmarshalDiscardBody(*r);  // no answer: nothing to do
  r->HTTPResponse.emplace();
  // Large enough that a step reading one small buffer would leave data behind for the final read
  // to find.
  auto body = std::make_shared<ClosingReader>(std::string(40000, 'x'));
  r->HTTPResponse->body = body;
  protocol::UnmarshalDiscardBodyHandler().Fn(*r);
  EXPECT_EQ(protocol::UnmarshalDiscardBodyHandler().Name, "sorvanesdk.shared.UnmarshalDiscardBody");
  EXPECT_TRUE(body->closed);
  char c;
  // End of data reads as 0. A read error is mapped to 9, so it cannot pass for the end.
  EXPECT_EQ(body->Read(&c, 1).value_or(9), 0u);
}

// Implements Read alone and is at its end from the start, which is enough to stand in for a body
// that cannot be rewound.
struct OnceReader : tessel::core::Reader {
  tessel::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

TEST(ContentMD5Test, Steps) {
  auto make = [](std::string body) {
    auto op = std::make_shared<request::Operation>();
    op->Name = "PutObject";
    tessel::objstore::client::ClientInfo info;
    info.Endpoint = "http://127.0.0.1:9";
    auto r = request::New({}, info, {}, nullptr, op, {}, {});
    r->SetBufferBody(std::move(body));
    return r;
  };
  auto r = make("hello");
  char skip[2];
  // Moves the position to 2 before hashing. The step must hash from there and then return to the
  // same place, so the later read still yields "llo"; otherwise the digest would not describe what
  // gets sent.
  ASSERT_TRUE(r->Body->Read(skip, 2));  // the digest covers the body from its position on
  tessel::objstore::checksum::AddBodyContentMD5Handler(*r);
  EXPECT_EQ(r->HTTPRequest.header.Get("Content-Md5").value_or(""), "cGLac5Pswxw8BWQCD4Xv0Q==");  // "llo"
  char rest[8];
  auto n = r->Body->Read(rest, sizeof rest);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(rest, *n), "llo");

  // A digest the caller supplied is kept, even one that is not a valid MD5.
  auto given = make("hello");
  given->HTTPRequest.header.Set("Content-Md5", "x");
  tessel::objstore::checksum::AddBodyContentMD5Handler(*given);
  EXPECT_EQ(given->HTTPRequest.header.Get("Content-Md5").value_or(""), "x");

  auto off = make("hello");
  off->Config.S3DisableContentMD5Validation = true;
  tessel::objstore::checksum::AddBodyContentMD5Handler(*off);
  EXPECT_FALSE(off->HTTPRequest.header.Has("Content-Md5"));

  auto stream = make("");
  std::vector<std::string> lines;
  // Keeps the first string of each log call; the lambda writes to a local vector, so the logger
  // must not be used after this test.
  stream->Config.Logger = std::make_shared<sorvane::LoggerFunc>(
      [&](std::span<const std::string> v) { lines.push_back(v.empty() ? "" : v[0]); });
  stream->SetStreamingBody(std::make_shared<OnceReader>());
  tessel::objstore::checksum::AddBodyContentMD5Handler(*stream);
  EXPECT_FALSE(stream->HTTPRequest.header.Has("Content-Md5"));
  // A body that cannot seek is no failure: the header is left out, one line is logged and the
  // request can go on.
  EXPECT_EQ(stream->Error, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"Unable to compute Content-MD5 for unseekable body, S3.PutObject"});
}

}  // namespace
