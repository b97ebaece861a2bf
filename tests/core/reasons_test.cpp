// A service's reason glued by the program, through the failure report's redaction.
#include <gtest/gtest.h>

#include <string>

#include "core/reasons.h"
#include "core/utils.h"

namespace tessel::core {
namespace {

TEST(ReasonLine, PartsRedactedAsTexts) {
  EXPECT_EQ(ReasonLine("ExpiredToken", "The provided token has expired."),
            "ExpiredToken: The provided token has expired.");
  EXPECT_EQ(ReasonLine("InvalidToken", "refused password=V0"), "InvalidToken: refused password=[redacted]");
  EXPECT_EQ(ReasonLine("InvalidRequest", "credential: c-123 not found"), "InvalidRequest: credential: [redacted]");
  EXPECT_EQ(ReasonLine("password=V1", "x"), "password=[redacted]: x");
}

// Each report holds the line the program glued (`{}`); what it shows, and what never shows.
TEST(ShownReport, TheProgramsLineKeptEveryOtherLineJudged) {
  struct Case {
    const char* what;
    std::string code, message, report, shown, hidden;
  } cases[] = {
      {"a store's reason", "ExpiredToken", "The provided token has expired.",
       "Error uploading file:\n{}\n\tstatus code: 400, request id: r-1",
       "Error uploading file:\nExpiredToken: The provided token has expired.\n\tstatus code: 400, request id: r-1", ""},
      {"nested as a cause", "NoSuchKey", "The specified key does not exist.", "a: b\ncaused by: x\n{}",
       "a: b\ncaused by: x\nNoSuchKey: The specified key does not exist.", ""},
      {"a secret in the message", "InvalidToken", "refused password=V2", "ctx:\n{}",
       "ctx:\nInvalidToken: refused password=[redacted]", "V2"},
      {"a line the message holds", "ExpiredToken", "expired\nx-api-key: V3", "ctx:\n{}",
       "ctx:\nExpiredToken: expired\nx-api-key: [redacted]", "V3"},
      {"a secret on the lines after", "ExpiredToken", "The provided token has expired.", "{}\npassword: V4",
       "ExpiredToken: The provided token has expired.\npassword: [redacted]", "V4"},
      // The rules see the lines around it: a key's block hides it with the block.
      {"inside a private key", "InvalidToken", "bad",
       "-----BEGIN RSA PRIVATE KEY-----\n{}\nMIIBOgIBAAJBAKj34\n-----END RSA PRIVATE KEY-----", "", "MIIBOgIBAAJBAKj34"},
      // A code that is no word makes no line of the program's, nor does one that names a secret.
      {"a quoted code", "\"password\"", "\"V5\"}", "{\"a\":1,\n{}", "", "V5"},
      {"a secret's name as the code", "password", "V6", "ctx:\n{}", "ctx:\npassword: [redacted]", "V6"},
      {"a header's name as the code", "x-api-key", "V7", "{}", "x-api-key: [redacted]", "V7"},
      {"one capitalised word", "Token", "V8", "{}", "Token: [redacted]", "V8"},
      // The rules that read across lines see its words: a key block begun on it, a secret's name
      // ending it before a JSON text on the next line.
      {"a key block begun on it", "InvalidRequest", "see -----BEGIN RSA PRIVATE KEY-----",
       "{}\nMIIBOgIBAAJBAKj34\n-----END RSA PRIVATE KEY-----\nnext",
       "InvalidRequest: see -----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----\nnext", "MIIBOgIBAAJBAKj34"},
      {"a secret's name ending it", "InvalidRequest", "bad password:", "{}\n{\"v\": \"V9\"}\nnext",
       "InvalidRequest: bad password:\n[redacted]\nnext", "V9"},
      {"a YAML block above it", "ExpiredToken", "The provided token has expired.", "password: |\n  {}\nnext",
       "password: [redacted]\nnext", "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = ReasonLine(c.code, c.message);
    std::string report = c.report;
    const size_t at = report.find("{}");
    report.replace(at, 2, line);
    const std::string shown = ShownReport(report);
    if (!c.shown.empty()) {
      EXPECT_EQ(shown, c.shown);
    }
    if (!c.hidden.empty()) {
      EXPECT_EQ(shown.find(c.hidden), std::string::npos) << shown;
    }
    // As plain as the report's own redaction wherever it keeps no line; and a second pass
    // changes nothing.
    if (c.shown.empty()) {
      EXPECT_EQ(shown, RedactReport(report));
    }
    EXPECT_EQ(ShownReport(shown), shown);
  }
}

}  // namespace
}  // namespace tessel::core
