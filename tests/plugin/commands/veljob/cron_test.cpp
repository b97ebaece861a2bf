// The schedule describer: exact phrases (blanks and commas are part of the listing's output)
// and the failures, first failing field first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "plugin/commands/veljob/frame/cron.h"
#include "plugin/commands/veljob/frame/numbers.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

// Each row pairs a schedule text with what cronParse must give for it, and the table test walks
// the rows and picks its checks by whether `phrase` is null. An empty phrase is still a success,
// since "* * * * *" describes as nothing, so null alone marks a failing row. The other tests cover
// input too long for a row, output printed to stdout, and the number reader by itself.
struct Case {
  const char* expression;
  const char* phrase;  // nullptr: fails with `error`
  const char* error = "";
};

const Case kCases[] = {
    {"* * * * *", ""},
    {"30 2 * * *", " at 02:30 "},
    {"*/15 9 * * *", " at 09:00 09:15 09:30 09:45 "},
    {"0 */2 * * *", "Every 2 hours, hourly at 0 mins"},
    {"0 1-5/2 * * *", "Every 2 hours from 1 to 5, hourly at 0 mins"},
    {"*/10 * * * *", " every 10 minutes,"},
    {"5-50/15 * * * *", " every 15 minutes from 5 to 50,"},
    {"0 12 * * 1-5", " at 12:00  from Mon to Fri,"},
    {"0 0 1 1 *", " at 00:00  on day 1 Jan "},
    {"5 * * * *", " hourly at 5 mins"},
    {"* 5 * * *", " daily at 5 hrs"},
    {"* 5,17 * * *", " daily at 5 hrs17 hrs"},
    {"0,30 * * * *", " hourly at 0 mins30 mins"},
    {"0 25-30 * * *", " from 25 to 30 hours, hourly at 0 mins"},
    {"10/15 * * * *", " every 15 minutes from 10 to 59,"},
    {"0 0 * * 0", " at 00:00  on Sun "},
    {"0 0 * * 9", " at 00:00  on  "},
    {"0 0 ? * *", " at 00:00 "},
    {"0 0 * * */2", " at 00:00  every 2 days of week,"},
    {"0 0 * * 2/3", " at 00:00  every 3 days from Tue to Sun,"},
    {"0 0 */5 * *", " at 00:00  every 5 days,"},
    {"0 0 3-9 * *", " at 00:00  from day 3 to 9,"},
    {"0 0 * */3 *", " at 00:00  every 3 months, "},
    {"0 0 * 2-4 *", " at 00:00  from Feb to Apr,"},
    {"0 0 * 1,13 *", " at 00:00 Jan  "},
    {"0 +6 * * *", " at 06:00 "},
    {"0 0 * * * extra", " at 00:00 "},
    {"0 0 * * MON", nullptr, "strconv.Atoi: parsing \"MON\": invalid syntax"},
    {"0 0 * * 99999999999999999999", nullptr, "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
    {"0  0 * * *", nullptr, "strconv.Atoi: parsing \"\": invalid syntax"},
    {"70/5 * * * *", nullptr, "Incorrect Start Value or Interval"},
    {"1-70/5 * * * *", nullptr, "Incorrect Interval"},
    {"30-10 * * * *", nullptr, "Incorrect Format for minutes"},
    {"0 0 * JAN *", nullptr, "strconv.Atoi: parsing \"JAN\": invalid syntax"},
    {"0 0 1 70-80 *", nullptr, "Incorrect Format for minutes"},
    // A step of zero or below would expand without end: refused in every field.
    {"*/0 * * * *", nullptr, "Incorrect Start Value or Interval"},
    {"*/-5 * * * *", nullptr, "Incorrect Start Value or Interval"},
    {"5/0 * * * *", nullptr, "Incorrect Start Value or Interval"},
    {"1-10/0 * * * *", nullptr, "Incorrect Interval"},
    {"0 */0 * * *", nullptr, "Incorrect Start Value or Interval"},
    {"0 0 * * 1-3/0", nullptr, "Incorrect Interval"},
    // Each minute and hour once, in the order first named.
    {"*/20,0-1,40,1 2 * * *", " at 02:00 02:20 02:40 02:01 "},
    {"15,5,15 3,1,3 * * *", " at 03:15 03:05 01:15 01:05 "},
    {"0-59,*/1,0-59 0-23/1,0-23 * * *",
     "Every 1 hours, every 1 minutes, from 0 to 59, from 0 to 59, from 0 to 23 hours, every 1 minutes, from 0 to 59, "
     "from 0 to 59,"},
};

// A schedule that names the same times over and over describes each once: the phrase stays
// the size of the distinct times, whatever the length of the text.
TEST(CronParse, RepeatsDoNotGrowThePhrase) {
  // Starting the hours at 0 keeps the first-named order ascending, which the checks on both ends
  // of the phrase rely on.
  std::string minutes = "0-59", hours = "0";
  for (int i = 0; i < 400; ++i) minutes += ",0-59";
  // 400 items run through 0 to 23 more than sixteen times, so all 24 hours are named.
  for (int i = 0; i < 400; ++i) hours += "," + std::to_string(i % 24);
  auto got = cronParse(minutes + " " + hours + " * * *");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // 4 characters for " at " plus 1440 times of 6 characters each make 8644; a single repeated time
  // would already exceed it.
  EXPECT_EQ(got->size(), std::string(" at ").size() + 24 * 60 * std::string("hh:mm ").size());
  EXPECT_EQ(got->substr(0, 16), " at 00:00 00:01 ");
  EXPECT_EQ(got->substr(got->size() - 12), "23:58 23:59 ");
}

TEST(CronParse, PhrasesAndFailures) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expression);
    auto got = cronParse(c.expression);
    // Tests the pointer, not the text, so a row expecting "" still takes the success branch.
    if (c.phrase) {
      // An ASSERT, because the next line dereferences the result; a failure here ends the test and
      // skips the remaining rows.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.phrase);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(CronParse, FewerThanFiveFieldsPrintsAndFails) {
  for (const char* expression : {"0 0 * *", "", "0"}) {
    SCOPED_TRACE(expression);
    // Reading the captured text back also ends the capture, so each expression starts its own
    // before the call.
    testing::internal::CaptureStdout();
    auto got = cronParse(expression);
    // Pushes text still held in the stdio buffer out to the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Cron Format\n");
    ASSERT_FALSE(got.has_value());
    // The error carries the printed text without its newline.
    EXPECT_EQ(got.error().message(), "Invalid Cron Format");
  }
}

TEST(ReadWhole, SyntaxAndRange) {
  EXPECT_EQ(ReadWhole("+12").value(), 12);
  EXPECT_EQ(ReadWhole("-7").value(), -7);
  // Only one sign is accepted, and the message quotes the whole input, signs included.
  EXPECT_EQ(ReadWhole("+-7").error(), "strconv.Atoi: parsing \"+-7\": invalid syntax");
  EXPECT_EQ(ReadWhole("+").error(), "strconv.Atoi: parsing \"+\": invalid syntax");
  // One below the smallest 64-bit value, so well-formed digits fail on range, not syntax.
  EXPECT_EQ(ReadWhole("-9223372036854775809").error(),
            "strconv.Atoi: parsing \"-9223372036854775809\": value out of range");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
