/*
 * Checks date and time parsing by formatting the parsed value again, so each accepted spelling is
 * compared in one normal form: UTC with three fraction digits. Spellings that must be refused are
 * checked for having no value, and one of them for its error text. Plain dates and the form
 * without a fraction get a shorter test of their own.
 */
#include "lib/datetime/datetime.h"

#include <gtest/gtest.h>

namespace tessel::lib::datetime {
namespace {

TEST(DateTime, Forms) {
  // The offset is subtracted to reach UTC, so 03:04+05:00 becomes 22:04 of the day before, and a
  // time with no zone reads as UTC. Extra fraction digits are cut, not rounded: .999999999 gives
  // .999. Seconds may be left out after "T" but not after a blank.
  struct Case {
    const char* in;
    const char* out;  // null: not readable
  } cases[] = {
      {"2020-01-02T03:04:05.123456Z", "2020-01-02T03:04:05.123Z"},
      {"2020-01-02T03:04:05.123456+0100", "2020-01-02T02:04:05.123Z"},
      {"2020-01-02T03:04:05.123-01:30", "2020-01-02T04:34:05.123Z"},
      {"2020-01-02T03:04:05Z", "2020-01-02T03:04:05.000Z"},
      {"2020-01-02T03:04:05.999999999+00:00", "2020-01-02T03:04:05.999Z"},
      {"2020-01-02T03:04:05", "2020-01-02T03:04:05.000Z"},
      {"2020-01-02T03:04Z", "2020-01-02T03:04:00.000Z"},
      {"2020-01-02T03:04", "2020-01-02T03:04:00.000Z"},
      {"2020-01-02 03:04:05", "2020-01-02T03:04:05.000Z"},
      {"2020-01-02 03:04:05.5", "2020-01-02T03:04:05.500Z"},
      {"2020-01-02T03:04:05.123+01", "2020-01-02T02:04:05.123Z"},
      {"2020-01-02T03:04+05:00", "2020-01-01T22:04:00.000Z"},
      {"2020-01-02T03:04-0200", "2020-01-02T05:04:00.000Z"},
      {"2020-01-02T03:04:05.12345678901Z", "2020-01-02T03:04:05.123Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2020-13-01T00:00:00Z", nullptr},
      {"2020-01-02T24:00:00Z", nullptr},
      {"2020-01-02 03:04", nullptr},
      // RFC 3339's blank form, with its zone; lower-case separators
      {"2020-01-02 03:04:05Z", "2020-01-02T03:04:05.000Z"},
      {"2020-01-02 03:04:05.25+01:00", "2020-01-02T02:04:05.250Z"},
      {"2020-01-02t03:04:05z", "2020-01-02T03:04:05.000Z"},
      {"2020-01-02 03:04Z", nullptr},
      {"2020-01-02T03:04:05.Z", nullptr},
      {"2020-01-02T03:04:05+1", nullptr},
      {"2020-01-02", nullptr},
      {"", nullptr},
      {"2020-01-02T03:04:05Zjunk", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseDateTime(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.in;
    } else {
      // Ends the test on a failure, because the next line dereferences the result.
      ASSERT_TRUE(t.has_value()) << c.in;
      EXPECT_EQ(FormatDateTime(*t), c.out) << c.in;
    }
  }
  EXPECT_EQ(ParseDateTime("x").error().message(), "cannot parse \"x\" as a date-time");
}

TEST(Date, Forms) {
  EXPECT_EQ(FormatDate(*ParseDate("2021-02-03")), "2021-02-03");
  EXPECT_FALSE(ParseDate("2021-2-3"));
  EXPECT_FALSE(ParseDate("2021-02-03T00:00"));
  // The fraction is dropped here too: 05.9 stays second 05.
  EXPECT_EQ(FormatRFC3339(*ParseDateTime("2020-01-02T03:04:05.9Z")), "2020-01-02T03:04:05Z");
}

}  // namespace
}  // namespace tessel::lib::datetime
