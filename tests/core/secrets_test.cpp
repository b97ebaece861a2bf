// The redaction's search for JSON texts inside a text, and the report's redaction applied twice.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/io.h"
#include "core/redaction_table.h"
#include "core/utils.h"

namespace tessel::core {
namespace {

using testing_tables::kSecretMark;

// `n` small JSON texts, then the secret's: the search has no count to run out of.
std::string Texts(int n, std::string_view last) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format(R"({{"a":{}}} )", i);
  return out + std::string(last);
}

// As a service answers a refusal, as the job tool's debug line prints it, and as a file holds it.
TEST(RedactSpans, EveryJSONTextIsReadHoweverManyComeBefore) {
  const std::string_view secrets[] = {R"({"name":"DB_PASSWORD","value":"S3KR1T"})", R"({"type":"encrypted","value":"S3KR1T"})"};
  for (const std::string_view last : secrets) {
    for (const int before : {0, 63, 64, 65, 2000}) {
      const std::string message = Texts(before, last);
      const std::string body = R"({"errors":[{"code":"bad","message":)" + json::ToCompact(json::Value(message)) + "}]}";
      const std::string what = fmt::format("{} texts before {}", before, last);
      for (const std::string& shown : {RedactSecrets(message), RedactReport(message), RedactBody(body),
                                       RedactSecrets("HTTP Error  resp " + body)}) {
        EXPECT_EQ(shown.find(kSecretMark), std::string::npos) << what;
        if (before > 0) { EXPECT_NE(shown.find(fmt::format(":{}}}", before - 1)), std::string::npos) << what; }
      }
      EXPECT_TRUE(HoldsSecret(std::string_view(message))) << what;
      EXPECT_TRUE(HoldsSecret(std::string_view(body))) << what;
    }
  }
}

// A text of brackets that would take the search more than a few times its size to read is not
// shown from there on: it is never let through unread.
TEST(RedactSpans, ATextTooCostlyToReadIsNotShownPastThatPoint) {
  const std::string deep = "said " + std::string(20000, '[') + R"("password=S3KR1T" x)" + std::string(20000, ']');
  for (const std::string& shown : {RedactSecrets(deep), RedactReport(deep)}) {
    EXPECT_EQ(shown.find(kSecretMark), std::string::npos);
    EXPECT_TRUE(shown.starts_with("said ")) << shown.substr(0, 100);
    EXPECT_NE(shown.find("bytes not shown"), std::string::npos) << shown.substr(0, 100);
  }
  EXPECT_TRUE(HoldsSecret(std::string_view(deep)));
  // Many open brackets that never close are read once: the text after them is searched still.
  const std::string open = std::string(50000, '[') + "\"a\" " + R"({"token":"S3KR1T"})";
  EXPECT_EQ(RedactSecrets(open), std::string(50000, '[') + "\"a\" " + R"({"token":"[redacted]"})");
}

// The report's redaction is the trace's, once: a text it made is what it makes of it again,
// and JSON in which nothing is hidden keeps its layout.
TEST(RedactReport, ASecondPassChangesNothing) {
  for (const auto& c : testing_tables::kRedactionCases) {
    const std::string once = RedactReport(c.text);
    EXPECT_EQ(RedactReport(once), once) << c.what;
    EXPECT_EQ(RedactSecrets(once), RedactSecrets(c.text)) << c.what;
    if (c.secret) { EXPECT_EQ(once.find(kSecretMark), std::string::npos) << c.what << "\n" << once; }
  }
  const std::string indented = "Error:\n{\n  \"trace\": \"t-1\",\n  \"errors\": [1, 2]\n}";
  EXPECT_EQ(RedactReport(indented), indented);
  EXPECT_EQ(RedactReport("formatted as key=value"), "formatted as key=value");
}

// A store's refusal quoting the signed request in every form, as the signed URL transfers read
// it: the copies of the request go, the key id and the code stay.
TEST(RedactSecrets, AStoresRefusalQuotingTheRequest) {
  const std::string body =
      "<?xml version=\"1.0\"?>\n<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>AKIAKEPT</AWSAccessKeyId>"
      "<StringToSign>AWS4-HMAC-SHA256\n20240101T000000Z\n20240101/r/s3/aws4_request\nS1</StringToSign>"
      "<SignatureProvided>S2</SignatureProvided><StringToSignBytes>41 57 53 34 S3</StringToSignBytes>"
      "<CanonicalRequest>GET\n/b/o\nX-Amz-Security-Token=S4\nhost:h</CanonicalRequest>"
      "<CanonicalRequestBytes>47 45 54 0a S5</CanonicalRequestBytes><RequestId>r-1</RequestId></Error>";
  auto reader = MakeStringReader(body);
  for (const std::string& shown : {RedactSecrets(body), ShownErrorBody(*reader, static_cast<int64_t>(body.size()))}) {
    for (const char* secret : {"S1", "S2", "S3", "S4", "S5"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
    for (const char* kept : {"<Code>SignatureDoesNotMatch</Code>", "<AWSAccessKeyId>AKIAKEPT</AWSAccessKeyId>", "r-1"})
      EXPECT_NE(shown.find(kept), std::string::npos) << kept << "\n" << shown;
  }
}

}  // namespace
}  // namespace tessel::core
