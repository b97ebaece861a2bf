// The job tool's printing, time and number helpers, in process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "core/base_service.h"
#include "fakeplatform/test_env.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "plugin/commands/veljob/frame/csv.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "lib/datetime/datetime.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "lib/zip/archive.h"
#include "sdk/jobv2/jobv2.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

// Only the three fields that the report's columns read are set. Leaving out the last argument
// gives an entry with an empty time.
OrielObject Item(std::string name, std::string id, std::string updated = "") {
  OrielObject o;
  o.Name = std::move(name);
  o.ID = std::move(id);
  o.UpdatedAt = std::move(updated);
  return o;
}

// Data-source type names are compared so: one code point against one, by simple case folding.
TEST(EqualFold, SimpleCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"MySQL", "mysql", true},    {"\u00c4rzte", "\u00e4RZTE", true}, {"K", "\u212a", true},  // the Kelvin sign
      {"\u00df", "ss", false},     // full folding only
      {"MySQL", "MySQL2", false},  {"", "", true},                    {"a\xff", "A\xff", true},
  };
  // The Kelvin sign is three bytes in UTF-8 and folds to the one-byte "k", so a comparison that
  // first checks byte lengths would fail here. A byte that is not UTF-8, as in "a\xff", still has
  // to match itself.
  for (const auto& c : cases) EXPECT_EQ(lib::text::EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(PrintReport, ColumnsBySwitches) {
  const ReportTitles titles = {{"Name", "Flow Name"}, {"ID", "Flow ID"}, {"Time", "Updated At"}};
  // The list order is neither name nor time order, so each sort has to move an entry. The last
  // name is three characters in five bytes, and the last time cannot be parsed, so it has to sort
  // after the real times.
  const OrielArray items = {Item("bb", "7", "2023-08-10T12:00:00Z"), Item("a", "12", "2023-08-11T12:00:00.5Z"),
                            Item("\u00e9t\u00e9", "3", "not a time")};
  struct Case {
    const char* name;
    // The switches come in the order ReportText takes them. by_time both adds the time column and
    // sorts by it, while by_name only sorts.
    bool with_id, by_name, by_time;
    std::string out;
  };
  const Case cases[] = {
      {"names only, in list order", false, false, false, "Flow Name\n---------\nbb\na\n\u00e9t\u00e9\n"},
      {"sorted by name, with ids", true, true, false,
       "Flow Name|Flow ID\n---------|-------\na        |12\nbb       |7\n\u00e9t\u00e9      |3\n"},
      {"by time, newest first, unparsable last", false, true, true,
       "Flow Name|Updated At\n---------|----------\na        |2023-08-11T12:00:00.5Z\nbb       |2023-08-10T12:00:00Z\n"
       "\u00e9t\u00e9      |not a time\n"},
      {"all three columns", true, false, true,
       "Flow Name|Flow ID|Updated At\n---------|-------|----------\na        |12     |2023-08-11T12:00:00.5Z\n"
       "bb       |7      |2023-08-10T12:00:00Z\n\u00e9t\u00e9      |3      |not a time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Widths count characters: the column is as wide as "Flow Name", 9, so the three-character
    // accented name gets 6 spaces. The last cell of a line gets no padding and no bar, which is
    // why no expected line ends in spaces.
    EXPECT_EQ(ReportText(items, titles, c.with_id, c.by_name, c.by_time), c.out);
  }
  // An empty list prints nothing at all, not even the titles, whatever the switches say.
  EXPECT_EQ(ReportText({}, titles, true, true, true), "");
  // The dashes under a title are as long as the title, not the column. With empty titles both
  // heading lines hold just the padding for the one-character name and the bar.
  EXPECT_EQ(ReportText({Item("x", "1")}, {}, true, false, false), " |\n |\nx|1\n") << "missing titles are empty";
}

TEST(Aligner, PaddingMinimumWidthAndTrailingCells) {
  // A column is its longest cell plus the padding, but at least min_width. The first is 6 + 1 = 7
  // wide; the second would be 1 + 1 = 2 and is raised to 4. With trailing_cells the last cell is
  // padded and closed by a bar too, even when it is empty.
  Aligner a({.min_width = 4, .padding = 1, .bars = true, .trailing_cells = true});
  a.Row({"ab", "c"});
  a.Row({"abcdef", ""});
  EXPECT_EQ(a.Text(), "ab     |c   |\nabcdef |    |\n");
  // Without bars nothing stands between the columns, so the titles and their dashes run together
  // as 4 + 5 = 9 characters. "k" is still padded to the width of "Name".
  Aligner plain({.bars = false});
  plain.Titles({"Name", "Value"});
  plain.Row({"k", "v"});
  EXPECT_EQ(plain.Text(), "NameValue\n---------\nk   v\n");
}

// By default a column is as wide over all lines; per run, a line without the column starts the
// next run afresh.
TEST(Aligner, WidthsOverAllLinesOrPerRun) {
  // The middle row has no second cell, so per run it closes that column's run. "e" is then padded
  // to 1 instead of to the 4 of "bbbb". The first column is present in each row and stays 2 wide
  // in both modes.
  const std::vector<std::vector<std::string>> rows = {{"a", "bbbb"}, {"cc"}, {"d", "e"}};
  struct Case {
    bool per_run;
    std::string text;
  };
  const Case cases[] = {{false, "a |bbbb|\ncc|\nd |e   |\n"}, {true, "a |bbbb|\ncc|\nd |e|\n"}};
  for (const Case& c : cases) {
    Aligner a({.trailing_cells = true, .widths_per_run = c.per_run});
    for (const auto& r : rows) a.Row(r);
    EXPECT_EQ(a.Text(), c.text) << c.per_run;
  }
}

// A table measured first and written line by line has Aligner's lines for the same rows: each
// option, titles, cells escaped or as sent, widths in characters.
TEST(Aligner, MeasuredTableWritesTheAlignersLines) {
  // The cells are views of string literals, so they stay valid through both the measuring and the
  // writing pass.
  struct Row {
    std::string_view a, b, c;
    Cells kind = Cells::kEscaped;
  };
  // The rows cover what can make a measured width differ from a written one. An escape character
  // takes four characters once shown, so the red cell is 11 wide instead of 8, while in the row
  // kept as sent it counts as one. There are also multi-byte letters and empty cells in the first,
  // middle and last columns.
  const std::vector<Row> rows = {{"id", "\x1b[31mred", "last"},
                                 {"\xc3\xa9t\xc3\xa9", "x", ""},
                                 {"", "tab\there", "\abell"},
                                 {"as\x1b" "sent", "b", "c", Cells::kAsSent},
                                 {"long long cell", "", "tail"}};
  const AlignerOptions options[] = {{},
                                    {.bars = false},
                                    {.min_width = 6, .padding = 2},
                                    {.trailing_cells = true},
                                    {.min_width = 3, .padding = 1, .bars = true, .trailing_cells = true}};
  for (const AlignerOptions& o : options) {
    for (bool titles : {false, true}) {
      SCOPED_TRACE(fmt::format("min {} pad {} bars {} trailing {} titles {}", o.min_width, o.padding, o.bars,
                               o.trailing_cells, titles));
      Aligner whole(o);
      // The measured table needs two passes: the titles and each row go through the measuring
      // calls before any line is written, because the first line already depends on the longest
      // cell of the last row.
      MeasuredTable measured(o);
      if (titles) {
        whole.Titles({"Name", "Value", "More"});
        measured.MeasureTitles({"Name", "Value", "More"});
      }
      for (const Row& r : rows) {
        whole.Row({std::string(r.a), std::string(r.b), std::string(r.c)}, r.kind);
        // The kind given here has to be the one given to Line later, since escaping changes how
        // wide a cell is.
        measured.Measure({r.a, r.b, r.c}, r.kind);
      }
      std::string lines;
      if (titles) measured.TitleLines(lines, {"Name", "Value", "More"});
      // Lines are appended to the caller's string, so titles and rows gather in one text that can
      // be compared with the Aligner's as a whole.
      for (const Row& r : rows) measured.Line(lines, {r.a, r.b, r.c}, r.kind);
      EXPECT_EQ(lines, whole.Text());
    }
  }
}

TEST(CSVRecord, QuotedFieldsKeepCommasAndDoubledQuotes) {
  struct Case {
    std::string record;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a,b,,c", {"a", "b", "", "c"}},
      {R"(1,"x, y",z)", {"1", "x, y", "z"}},
      {R"("say ""hi""",2)", {R"(say "hi")", "2"}},
      {"", {""}},
      {R"("open, never closed)", {"open, never closed"}},
  };
  // A comma inside quotes belongs to the field, and a doubled quote stands for one. An empty
  // record is one empty field, not none, and a quote left open runs to the end of the record
  // instead of failing.
  for (const Case& c : cases) EXPECT_EQ(SplitCSVRecord(c.record), c.fields) << c.record;
}

// Service text reaches the terminal with its control characters shown, in every cell and in
// the plain lines; a row of log text opts out and is written as sent.
TEST(Aligner, ServiceTextIsEscapedUnlessTheRowOptsOut) {
  Aligner a;
  a.Titles({"Name", "ID"});
  // The widths are those of the escaped text: this name grows from 5 to 8 characters, and the
  // title "Name" is padded to 8 as well. The raw escape in the log row counts as one character,
  // which makes that cell 8 wide too.
  a.Row({"n\x1b[2J", "id\r\t\x07"});
  a.Row({"log\x1b[31m", "as sent"}, Cells::kAsSent);
  EXPECT_EQ(a.Text(),
            "Name    |ID\n----    |--\nn\\x1b[2J|id\\r\\t\\x07\nlog\x1b[31m|as sent\n");
  // The time is service text like the name and the id, so its trailing carriage return has to come
  // out escaped as well.
  OrielArray items = {Item("p\x1b]0;t\x07", "g\x1b[1m", "2023-08-10T12:00:00Z\r")};
  EXPECT_EQ(ReportText(items, {{"Name", "N"}, {"ID", "I"}, {"Time", "T"}}, true, false, true),
            "N            |I       |T\n-            |-       |-\n"
            "p\\x1b]0;t\\x07|g\\x1b[1m|2023-08-10T12:00:00Z\\r\n");
  // U+0085 is a line break outside ASCII. It is shown by its code point, while ASCII control
  // characters use the short or the \x form.
  EXPECT_EQ(Escaped("a\nb\u0085c"), "a\\nb\\u0085c") << "one line stays one line";
}

TEST(StatusAndTotals, TheTwoSpacingsAndTheFileNameRule) {
  EXPECT_EQ(StatusLine(0), "Status code = 0");
  EXPECT_EQ(StatusLine(-9999), "Status code = -9999");
  // The second spacing has two blanks after the equals sign. Both forms are compared to the
  // character, so they cannot be merged into one.
  EXPECT_EQ(StatusLine(1, StatusSpacing::kOperands), "Status code =  1");
  EXPECT_EQ(OutputKindOf("json"), OutputKind::kJSON);
  EXPECT_EQ(OutputKindOf("file"), OutputKind::kFile);
  EXPECT_EQ(OutputKindOf("JSON"), OutputKind::kTable) << "compared exactly";
  EXPECT_EQ(OutputKindOf("yaml"), OutputKind::kTable);
  // An explicit file name is taken as it stands, then the name, then the id. The suffix is added
  // only to the last two, and the optional fourth argument replaces ".json" there.
  EXPECT_EQ(OutputFileName("out.txt", "n", "i"), "out.txt");
  EXPECT_EQ(OutputFileName("", "n", "i"), "n.json");
  EXPECT_EQ(OutputFileName("", "", "i"), "i.json");
  EXPECT_EQ(OutputFileName("", "p", "i", "_versions.json"), "p_versions.json");
}

// A name made from service text is one plain element of a path, or no name at all.
TEST(VelJobPrinting, PlainFileNames) {
  // The flag says whether the text is accepted. The NUL case passes its length of 5 because a
  // plain literal would end at the NUL and lose the character under test. The last two refused
  // names hold direction controls, which can make a name display in another order than it is
  // stored.
  const std::pair<std::string, bool> cases[] = {
      {"run-1", true},          {"Café ✓", true},         {".hidden", true},    {"a..b", true},
      {"", false},              {".", false},             {"..", false},        {"../evil", false},
      {"/abs/path", false},     {"dir/", false},          {"a\x1b[2Jb", false}, {"bell\a", false},
      {"tab\there", false},     {std::string("nul\0x", 5), false},{"del\x7f", false},   {"c1\u0085", false},
      {"csi\u009b", false},     {"rlo\u202egpj.exe", false}, {"lri\u2066x", false},
  };
  for (const auto& [element, plain] : cases) {
    SCOPED_TRACE(Escaped(element));
    // The element is judged before the suffix is added. Otherwise an empty element would turn into
    // the hidden file ".json".
    auto name = PlainFileName(element, ".json");
    EXPECT_EQ(name.has_value(), plain);
    if (plain) { EXPECT_EQ(*name, element + ".json"); }
    if (!plain) { EXPECT_EQ(name.error().message(), "'" + Escaped(element) + "' names no file to write"); }
  }
  // The default of a "file" output made from an id follows the rule; a --file-name or a --name
  // given is the user's own.
  EXPECT_FALSE(OutputFileName("", "", "../x").has_value());
  // The name wins over the id, and its slash is kept although the same text coming from an id
  // would be refused.
  EXPECT_EQ(OutputFileName("", "f/x", "../x"), "f/x.json");
  EXPECT_FALSE(OutputFileName("", "", "").has_value()) << "no hidden \".json\"";
  EXPECT_EQ(OutputFileName("../mine.json", "", "../x"), "../mine.json");
  // Only file output asks for the name.
  EXPECT_TRUE(WriteOutput(OutputKind::kJSON, "", OutputFileName("", "", "")).has_value());
  // The failed name is handed on as a result, and WriteOutput looks at it only when it has a file
  // to write. That is why the same bad name leaves the JSON output above unharmed.
  EXPECT_FALSE(WriteOutput(OutputKind::kFile, "", OutputFileName("", "", "")).has_value());
}

// The job listing's walk as its commands run it: the jobs service's answers as pages, the
// "next" record's compact JSON as the next token, and a page that names the token just sent as
// the end of the listing (elsewhere, and for a token met earlier, a failure).
TEST(JobListWalk, NextObjectTokensAndTheRepeatedLastToken) {
  namespace jb = sdk::jobv2;
  using Answer = sdk::runtime::Response<jb::ListJobResponse>;
  // Builds one answer of the jobs service. Without a bookmark, Next stays unset, which is how a
  // listing normally says that no page follows.
  auto answer = [](std::vector<std::string> names, std::optional<std::string> bookmark) {
    Answer r;
    r.result = std::make_shared<jb::ListJobResponse>();
    r.response = std::make_shared<core::DetailedResponse>();
    r.response->StatusCode = 200;
    std::vector<jb::Job> jobs;
    for (auto& n : names) {
      jb::Job j;
      j.Metadata = std::make_shared<jb::AssetMetadata>();
      j.Metadata->Name = n;
      jobs.push_back(std::move(j));
    }
    r.result->Results = std::move(jobs);
    if (bookmark) {
      r.result->Next = std::make_shared<jb::AssetSearchNext>();
      r.result->Next->Bookmark = *bookmark;
      // The limit is part of the token text, so it has to agree with the 2 in the expected tokens
      // b1 and b2.
      r.result->Next->Limit = 2;
    }
    return r;
  };
  const std::string b1 = R"({"bookmark":"b1","limit":2})", b2 = R"({"bookmark":"b2","limit":2})";
  struct Case {
    const char* name;
    std::vector<Answer> pages;
    Repeat repeat;
    // The tokens sent, in order, starting with the empty one that asks for the first page.
    std::vector<std::string> asked;
    std::string names;
    std::string error;
  };
  const Case cases[] = {
      {"three pages, the last without next", {answer({"a", "b"}, "b1"), answer({"c", "d"}, "b2"), answer({"e"}, {})},
       Repeat::kFails, {"", b1, b2}, "abcde", ""},
      {"the last page names the token just sent", {answer({"a", "b"}, "b1"), answer({"c", "d"}, "b2"), answer({"e"}, "b2")},
       Repeat::kLastEnds, {"", b1, b2}, "abcde", ""},
      {"the same elsewhere fails", {answer({"a", "b"}, "b1"), answer({"c", "d"}, "b2"), answer({"e"}, "b2")},
       Repeat::kFails, {"", b1, b2}, "abcde", "the service repeated the page token " + lib::text::QuoteShown(b2)},
      {"a token met earlier fails", {answer({"a", "b"}, "b1"), answer({"c", "d"}, "b2"), answer({"e"}, "b1")},
       Repeat::kLastEnds, {"", b1, b2}, "abcde", "the service repeated the page token " + lib::text::QuoteShown(b1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    std::string names;
    auto list = [&](const PageToken& t) {
      asked.push_back(t.text);
      // The token was pushed just before, so the size counts from one and the first call gets page
      // 0. A call past the last page gets the last page again: a walk that asks too often shows up
      // as an extra entry in asked instead of reading out of range.
      Answer r = c.pages[std::min(asked.size(), c.pages.size()) - 1];
      return PageOf<jb::Job>(std::move(r), &jb::ListJobResponse::Results,
                             [](const jb::ListJobResponse& l, PageLinks& links) { links.next_object = ObjectToken(l.Next); });
    };
    auto visit = [&](const Page<jb::Job>& page) {
      for (const auto& j : page.entries) names += j.Metadata->Name.value_or("");
      // Returning false lets the walk go on to the next page.
      return false;
    };
    WalkEnd end = Walk<jb::Job>(
        TokenRule::kNextObjectJSON, list, visit, [](const jb::Job&) { return std::string(); }, {.repeat = c.repeat});
    // In the repeat cases a token seen before must not be sent again: after "", b1 and b2 there is
    // no fourth request.
    EXPECT_EQ(asked, c.asked);
    // The last page's entries are visited even when its token then fails the walk, so "e" is
    // present in the failing cases too.
    EXPECT_EQ(names, c.names);
    // Repeat::kLastEnds accepts only the token just sent. In the last case the walk has just sent
    // b2 and gets b1 back, which could loop through the listing forever, so it is an error there
    // too.
    EXPECT_EQ(end.error ? end.error->message() : std::string(), c.error);
  }
}

TEST(Records, PlainFieldsAndTheirJSON) {
  OrielObject o;
  // Besides a plain field this holds a null, which has to leave the string empty, and a key the
  // record does not know, which has to be ignored without failing the decode.
  auto raw = json::Parse(R"({"id":"a<b>&c","name":null,"extra":1})");
  ASSERT_TRUE(raw);
  ASSERT_TRUE(lib::model::DecodeFields(OrielObject::Info(), &*raw, &o));
  EXPECT_EQ(o.ID, "a<b>&c");
  EXPECT_EQ(o.Name, "");
  EXPECT_EQ(IndentedJSON(o),
            "{\n    \"id\": \"a\\u003cb\\u003e\\u0026c\",\n    \"name\": \"\",\n    \"created_at\": \"\",\n"
            "    \"updated_at\": \"\",\n    \"asset_type\": \"\",\n    \"resource_key\": \"\"\n}");
}

TEST(PtrValue, AbsentValues) {
  // An absent string reads "Nil", while an absent time reads as empty text. A string that is
  // present but empty stays empty, so the two cases can be told apart in the output.
  EXPECT_EQ(ptrValue(std::optional<std::string>()), "Nil");
  EXPECT_EQ(ptrValue(std::optional<std::string>("")), "");
  EXPECT_EQ(ptrValue(std::optional<int64_t>()), 0);
  EXPECT_EQ(ptrValue(std::optional<int64_t>(7)), 7);
  EXPECT_EQ(ptrValue(std::optional<double>()), 0.0);
  EXPECT_FALSE(ptrValue(std::optional<bool>()));
  EXPECT_EQ(ptrValue(std::optional<lib::datetime::DateTime>()), "");
  // The fraction is held in nanoseconds, so 789000000 prints as .789.
  EXPECT_EQ(ptrValue(std::optional<lib::datetime::DateTime>(lib::datetime::DateTime{1691670896, 789000000})),
            "2023-08-10T12:34:56.789Z");
  EXPECT_EQ(ptrValue(std::string("as is")), "as is");
}

TEST(Times, RFC3339Readings) {
  struct Case {
    const char* text;
    // Text that cannot be read gives 0 in both units, the same as the epoch itself. Digits beyond
    // the millisecond are cut: .1234567 gives 123.
    int64_t secs, millis;
  };
  const Case cases[] = {
      {"2023-08-10T12:34:56.789Z", 1691670896, 1691670896789},
      {"2023-08-10T14:34:56+02:00", 1691670896, 1691670896000},
      {"2023-08-10T12:34:56.1234567Z", 1691670896, 1691670896123},
      {"2023-08-10T12:34Z", 0, 0},
      {"2023-08-10 12:34:56", 0, 0},
      {"yesterday", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timeInSecs(c.text), c.secs);
    EXPECT_EQ(timeInMillis(c.text), c.millis);
  }
}

TEST(Times, NormalizedInTheLocalOffset) {
  struct Case {
    const char* tz;
    const char* text;
    std::string out;  // starting with "!": the error
  };
  // The POSIX form of TZ counts west as positive, so "IST-5:30" is five and a half hours east and
  // prints +05:30. One-digit parts are padded, the seconds of 10:30:45 are dropped, and words
  // around the date are skipped. A date without a time gets ":00:00" appended, which is why that
  // also shows in the error for the form with a space.
  const Case cases[] = {
      {"IST-5:30", "2024-3-5:7:30", "2024-03-05T07:30:00+05:30"},
      {"UTC0", "2024-03-05", "2024-03-05T00:00:00Z"},
      {"UTC0", "2024-01-02:10:30:45", "2024-01-02T10:30:00Z"},
      {"EST5", "on 2024-01-02:10:30 please", "2024-01-02T10:30:00-05:00"},
      {"UTC0", "2024-01-02 10:30",
       "!Expected time format as yyyy-mm-dd:hh:ss or yyyy-mm-dd but got 2024-01-02 10:30:00:00"},
      {"UTC0", "10:30", "!Expected time format as yyyy-mm-dd:hh:ss or yyyy-mm-dd but got 10:30"},
      {"UTC0", "2024-99999999999999999999-1:1:1",
       "!Failed to process Months: strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
  };
  fake::TempHome env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Changing the variable alone does not reach the C library's zone state for sure; the tzset
    // call that follows makes the new zone count.
    env.Set("TZ", c.tz);
    ::tzset();
    auto got = normalizeTimeToRFC3339(c.text);
    EXPECT_EQ(got ? *got : "!" + got.error().message(), c.out);
  }
}

// The local forms and the schedule normalisation read the settings' clock: a manual clock moved
// over midnight gives the next day, in the zone TZ names, offsets and summer time included.
TEST(Times, LocalFormsOnTheManualClock) {
  using namespace std::chrono;
  struct Case {
    const char* tz;
    int64_t at;        // Unix seconds the wall is set to
    seconds advance;   // then the clock is moved on by this
    std::string date_time, zoned, weekday, normalized;
  };
  // The first start is 23:59:59 on 1 January in UTC, so one second crosses into the next day. The
  // Indian one is one second before local midnight and two seconds carry it to 00:00:01.
  const Case cases[] = {
      {"UTC0", 1704153599, 1s, "2024-01-02 00:00:00", "2024-01-02 00:00:00 +0000 UTC", "Tue Jan 2 00:00:00 2024 UTC",
       "2024-01-02T10:30:00Z"},
      {"IST-5:30", 1704133799, 2s, "2024-01-02 00:00:01", "2024-01-02 00:00:01 +0530 IST",
       "Tue Jan 2 00:00:01 2024 IST", "2024-01-02T10:30:00+05:30"},
      // New York leaves summer time at 02:00 on 3 November 2024: the offset is the one at the
      // clock's time, not the system's; the first case crosses midnight and the change.
      {"EST5EDT,M3.2.0,M11.1.0", 1730602800, hours(3), "2024-11-03 01:00:00", "2024-11-03 01:00:00 -0500 EST",
       "Sun Nov 3 01:00:00 2024 EST", "2024-01-02T10:30:00-05:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1730611800, 0s, "2024-11-03 01:30:00", "2024-11-03 01:30:00 -0400 EDT",
       "Sun Nov 3 01:30:00 2024 EDT", "2024-01-02T10:30:00-04:00"},
  };
  fake::TempHome env;
  ManualClock clock;
  Settings& settings = GetSettings();
  // The settings hold a plain pointer to a clock that lives only in this test. It has to be put
  // back before the test returns, or later tests would read a dead object. The loop uses EXPECT
  // and not ASSERT, so a failed case still reaches the restore.
  Clock* saved = settings.clock;
  settings.clock = &clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    env.Set("TZ", c.tz);
    ::tzset();
    clock.SetWall(WallFromUnixSeconds(c.at));
    clock.Advance(c.advance);
    EXPECT_EQ(FormatLocalNow(), c.date_time);
    EXPECT_EQ(FormatLocalNow(LocalForm::kDateTimeZone), c.zoned);
    EXPECT_EQ(FormatLocalNow(LocalForm::kWeekdayTime), c.weekday);
    // The offset comes from the clock's current time, not from the date being normalised: while
    // the clock stands in summer time, this January date gets -04:00.
    auto normalized = normalizeTimeToRFC3339("2024-01-02:10:30");
    EXPECT_EQ(normalized ? *normalized : normalized.error().message(), c.normalized);
  }
  settings.clock = saved;
}

// "Days ago" counts calendar days on the wall: over the change to summer time a day back is 23
// hours, and a day boundary passed by the clock moves the cut-off with it.
TEST(Times, LocalDaysBefore) {
  using namespace std::chrono;
  fake::TempHome env;
  env.Set("TZ", "EST5EDT,M3.2.0,M11.1.0");
  ::tzset();
  // 10 March 2024 12:00 EDT, the first summer-time day.
  const Clock::wall_time noon = WallFromUnixSeconds(1710086400);
  // Formats the result on the local wall, so the expectations read as dates and the shift of
  // offset between the two days stays visible.
  const auto back = [](Clock::wall_time t, int64_t days) {
    const std::optional<int64_t> s = LocalDaysBefore(t, days);
    return s ? FormatLocal(WallFromUnixSeconds(*s)) : std::string("none");
  };
  EXPECT_EQ(FormatLocal(noon), "2024-03-10 12:00:00");
  EXPECT_EQ(back(noon, 1), "2024-03-09 12:00:00");
  // Noon to noon across the lost hour is 23 hours. Subtracting 24 hours per day would land on
  // 11:00.
  EXPECT_EQ(1710086400 - LocalDaysBefore(noon, 1).value_or(0), 23 * 3600);
  EXPECT_EQ(back(noon, 10), "2024-02-29 12:00:00");
  // A negative count goes forward.
  EXPECT_EQ(back(noon, -1), "2024-03-11 12:00:00");
  // The result is in whole seconds, so the quarter second is dropped.
  EXPECT_EQ(LocalDaysBefore(noon + milliseconds(250), 0), 1710086400);
  ManualClock clock;
  clock.SetWall(WallFromUnixSeconds(1710129599));  // 23:59:59 EDT
  // Two days before 23:59:59 on the 10th is still the 8th. One second later the clock is on the
  // 11th, and the cut-off becomes the start of the 9th.
  EXPECT_EQ(back(clock.wall_now(), 2), "2024-03-08 23:59:59");
  clock.Advance(1s);
  EXPECT_EQ(back(clock.wall_now(), 2), "2024-03-09 00:00:00");
}

// Counts of days far beyond the nanosecond clock's years, in 64-bit seconds: the day is exact
// where the calendar holds it (before 1678 and after 2262 too), and none beyond.
TEST(Times, LocalDaysBeforeFarAway) {
  fake::TempHome env;
  env.Set("TZ", "UTC0");
  ::tzset();
  const Clock::wall_time noon = WallFromUnixSeconds(1710072000);  // 2024-03-10 12:00:00 UTC
  struct Case {
    int64_t days;
    std::optional<int64_t> seconds;
  };
  // 146097 days are 400 Gregorian years, so the furthest day accepted is 5,000,000 such cycles
  // back, two billion years, and one day more gives none. The LL suffixes matter: 200,000 days
  // times 86400 no longer fits 32 bits. The smallest int64 has no positive counterpart, so its
  // sign cannot simply be turned.
  const Case cases[] = {
      {127'600, 1710072000 - 127'600LL * 86400},            // 1674: the old int count still held, the clock not
      {200'000, 1710072000 - 200'000LL * 86400},
      {4'294'967'295, 1710072000 - 4'294'967'295LL * 86400},  // the int count wrapped to -1
      {-200'000, 1710072000 + 200'000LL * 86400},
      {146097LL * 5'000'000, 1710072000 - 146097LL * 5'000'000 * 86400},
      {146097LL * 5'000'000 + 1, std::nullopt},
      {std::numeric_limits<int64_t>::max(), std::nullopt},
      {std::numeric_limits<int64_t>::min(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(LocalDaysBefore(noon, c.days), c.seconds);
  }
}

// A date and time without a zone, read on the local wall: summer and winter offsets alike, the
// hour the change to summer time skips moved past it on the same day, and a time beyond what
// the calendar record holds refused.
TEST(Times, LocalWallTime) {
  fake::TempHome env;
  env.Set("TZ", "EST5EDT,M3.2.0,M11.1.0");
  ::tzset();
  struct Case {
    const char* civil;  // as ParseDateTime reads it
    // Empty means that two instants are right, not that the conversion fails: the loop requires a
    // value for each of these cases.
    std::optional<int64_t> unix_seconds;
  } cases[] = {
      {"2024-03-10 12:00:00", 1710086400},        // EDT, UTC-4
      {"2024-01-15 09:30:05", 1705329005},        // EST, UTC-5
      {"2024-03-10 02:30:00", 1710055800},        // no such wall time: 03:30 EDT
      {"2024-11-03 01:30:00", std::nullopt},      // twice on the wall: either reading
      {"1970-01-01 00:00:00", 18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.civil);
    auto civil = lib::datetime::ParseDateTime(c.civil);
    ASSERT_TRUE(civil);
    const std::optional<Clock::wall_time> wall = LocalWallTime(*civil);
    ASSERT_TRUE(wall);
    const int64_t got = std::chrono::duration_cast<std::chrono::seconds>(wall->time_since_epoch()).count();
    if (c.unix_seconds) {
      EXPECT_EQ(got, *c.unix_seconds);
    } else {
      // The two instants are one hour apart, 01:30 in summer time and 01:30 again after the
      // change. Which one comes back is left open here.
      EXPECT_TRUE(got == 1730611800 || got == 1730615400) << got;
    }
  }
  // Past the nanosecond clock's years, and past the int the calendar record counts years in.
  if constexpr (std::is_same_v<Clock::wall_time::duration, std::chrono::nanoseconds>) {
    // A signed 64-bit count of nanoseconds from 1970 reaches from September 1677 to April 2262, so
    // these dates have to be refused instead of wrapping. With a coarser clock they would fit,
    // hence the check on the duration type.
    for (const char* beyond : {"9999-12-31 23:59:59", "2263-01-01 00:00:00", "1677-01-01 00:00:00"})
      EXPECT_EQ(LocalWallTime(*lib::datetime::ParseDateTime(beyond)), std::nullopt) << beyond;
    EXPECT_TRUE(LocalWallTime(*lib::datetime::ParseDateTime("2262-01-01 00:00:00")));
  }
  lib::datetime::DateTime far;
  // 2^60 seconds is about 36 billion years, more than a 32-bit year can count. The field is set
  // directly because no date text of ordinary length gets there.
  far.seconds = int64_t{1} << 60;
  EXPECT_EQ(LocalWallTime(far), std::nullopt);
}

TEST(Times, Durations) {
  using namespace std::chrono;
  // Rounding to whole seconds comes before the split into units: 59.95 s becomes 60 s and then 1m
  // 0s. Rounding the seconds part alone would print 0m 60s.
  EXPECT_EQ(formatDuration(milliseconds(59950)), "0d 0h 1m 0s");
  EXPECT_EQ(formatDuration(hours(1) + minutes(2) + milliseconds(3960)), "0d 1h 2m 4s");
  EXPECT_EQ(formatDuration(hours(49) + milliseconds(10)), "2d 1h 0m 0s");
  EXPECT_EQ(formatDuration(nanoseconds(0)), "0d 0h 0m 0s");
}

TEST(IsRegex, PatternCharacters) {
  for (const char* name : {"flow.*", "a,b", "a+", "a?", "a{2}", "[ab]", "(a)", "^a", "a$", "x:y"})
    EXPECT_TRUE(IsRegex(name)) << name;
  // A dot, a bar, a backslash or a closing bracket alone does not make a name a pattern. "flow.*"
  // counts because of its star and "a{2}" because of its opening brace. Names with dots therefore
  // stay literal.
  for (const char* name : {"flow.1", "a|b", "a]", "a}", "a)", "a\\b", "plain"}) EXPECT_FALSE(IsRegex(name)) << name;
}

TEST(PageLimit, FromTheEnvironment) {
  fake::TempHome env;
  struct Case {
    std::optional<std::string> value;
    int64_t want;
  };
  // The whole value has to be a positive number: "12x" is not read as 12, and zero, negative or
  // empty values fall back to the default of 200. A leading plus is accepted.
  const Case cases[] = {{std::nullopt, 200}, {"0", 200}, {"-5", 200}, {"x", 200}, {"12x", 200},
                        {"+7", 7},           {"350", 350}, {"", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    env.Set("JobLimit", c.value);
    EXPECT_EQ(PageLimit(PageSize::kJob), c.want);
  }
  // The variable set above belongs to the job listing alone; another kind of listing keeps its own
  // default.
  EXPECT_EQ(PageLimit(PageSize::kProject), 100);
  // Pins the size of the table, so a new kind of page fails here until this count is updated with
  // it.
  EXPECT_EQ(std::size(kPageSizes), 7u);
}

TEST(ShowProgress, OnWhenTheVariableExists) {
  fake::TempHome env;
  env.Set("VelJob_Show_Progress", std::nullopt);
  EXPECT_FALSE(ShowProgress());
  // Being set is what counts: an empty value switches progress on, just as any other would.
  env.Set("VelJob_Show_Progress", "");
  EXPECT_TRUE(ShowProgress());
}

TEST(WriteToFile, WholeOrReported) {
  fake::TempHome home;
  const std::string path = home.File("out.json");
  ASSERT_TRUE(writeToFile("first, and longer", path));
  // The second text is shorter on purpose. Writing over the old content without truncating would
  // leave the tail of the first text behind it.
  ASSERT_TRUE(writeToFile("second", path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "second") << "truncated";
  // Missing directories are not created, and the error has to name the path.
  auto missing = writeToFile("x", home.File("no/such/dir/out.json"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no/such/dir/out.json"), std::string::npos) << missing.error().message();
  // This Linux device opens normally and fails each write for lack of space. With buffered output
  // the failure may show only at the flush or close, so those have to be checked as well.
  auto full = writeToFile("x", "/dev/full");
  EXPECT_FALSE(full) << "a failed write on a device is reported";
}

TEST(Numbers, FourForms) {
  struct Case {
    double value;
    const char* fixed6;
    const char* shortest21;
    const char* shortest6;
    const char* json;
  };
  // The forms differ in where the exponent starts. kShortest6 switches at a million, so 123456
  // stays plain and 1e6 does not; kShortest21 and kJSON wait until 1e21. For small values 0.00001
  // is still plain in JSON but 1e-05 in the shortest forms, and the JSON exponent has no leading
  // zero. kFixed6 keeps the sign of a value that rounds to zero.
  const Case cases[] = {
      {5, "5.000000", "5", "5", "5"},
      {1.5, "1.500000", "1.5", "1.5", "1.5"},
      {1234567, "1234567.000000", "1234567", "1.234567e+06", "1234567"},
      {1e6, "1000000.000000", "1000000", "1e+06", "1000000"},
      {0.0001, "0.000100", "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.000010", "1e-05", "1e-05", "0.00001"},
      {1e21, "1000000000000000000000.000000", "1e+21", "1e+21", "1e+21"},
      {-2.5e-7, "-0.000000", "-2.5e-07", "-2.5e-07", "-2.5e-7"},
      {123456, "123456.000000", "123456", "123456", "123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormatNumber(c.value, NumberForm::kFixed6), c.fixed6);
    EXPECT_EQ(FormatNumber(c.value, NumberForm::kShortest21), c.shortest21);
    EXPECT_EQ(FormatNumber(c.value, NumberForm::kShortest6), c.shortest6);
    EXPECT_EQ(FormatNumber(c.value, NumberForm::kJSON), c.json);
  }
  // Whole numbers keep every digit.
  EXPECT_EQ(FormatNumber(int64_t{5}, NumberForm::kFixed6), "5.000000");
  EXPECT_EQ(FormatNumber(int64_t{1000000}, NumberForm::kShortest6), "1e+06");
  // This is -2^60, which a double holds exactly, but a double's shortest digits would stop at
  // 1.152921504606847e+18. Whole numbers therefore must not pass through the double version.
  EXPECT_EQ(FormatNumber(int64_t{-1152921504606846976}, NumberForm::kShortest6), "-1.152921504606846976e+18");
  // 2^53 + 1 is the first whole number a double cannot hold; going through one would print a final
  // 2.
  EXPECT_EQ(FormatNumber(int64_t{9007199254740993}, NumberForm::kShortest21), "9007199254740993");
  EXPECT_EQ(FormatNumber(int64_t{0}, NumberForm::kShortest6), "0");
}

// The one name rule of export archive entries, on the part below the kind's folder.
TEST(ExportNames, OneRuleBelowTheFolder) {
  // An empty reason means the name is accepted. Leaving the folder is reported ahead of the dot
  // rule: "a/.." and "connection/x/../in.json" stay inside and get the dot reason, while one
  // folder followed by two ".." gets the outside one. Bytes that are not UTF-8 share the control
  // character reason. The split literal keeps the "2" of "2J" from being read as part of the hex
  // escape.
  const std::pair<std::string, std::string> cases[] = {
      {"fine.json", ""},
      {"Customized Standardization Rules/Addr/Street.zip", ""},
      {"caf\xc3\xa9.json", ""},
      {"tab\there.json", "a name with a control character"},
      {"next\xc2\x85line.json", "a name with a control character"},
      {"csi\xc2\x9b" "2J.json", "a name with a control character"},
      {"\xe2\x80\xaegnp.exe.json", "a name with a control character"},
      {"isolate\xe2\x81\xa6.json", "a name with a control character"},
      {"bad\xff.json", "a name with a control character"},
      {"../x.zip", "a path outside the target directory"},
      {"Customized Standardization Rules/../../x.zip", "a path outside the target directory"},
      {"/abs.json", "a path outside the target directory"},
      {"", "an empty name"},
      // a "." or ".." part that stays inside is placed differently by different readers
      {"connection/x/../in.json", "a name with a \".\" or \"..\" part"},
      {"./in.json", "a name with a \".\" or \"..\" part"},
      {"a/./b.json", "a name with a \".\" or \"..\" part"},
      {"a/..", "a name with a \".\" or \"..\" part"},
      {"a..b/.c.json", ""},
  };
  for (const auto& [below, why] : cases) EXPECT_EQ(lib::zip::UnsafeName(below), why) << below;
}

TEST(Numbers, WholePartSaturates) {
  const std::pair<double, int64_t> cases[] = {
      {42.9, 42},
      {-42.9, -42},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {9223372036854775808.0, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {std::nan(""), 0},
  };
  // The fraction is cut toward zero. 2^63 is one above the largest int64, and converting such a
  // value, an infinity or a NaN directly is undefined in C++, so the range has to be tested before
  // the cast.
  for (const auto& [value, whole] : cases) EXPECT_EQ(WholePart(value), whole) << value;
}

// The base comes from the prefix; digits the base has not, a second sign or a prefix alone are
// no number; too many digits stop at the 64-bit ends.
TEST(Numbers, PrefixedWholeNumbers) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 42},       {"+42", 42},      {"-42", -42},     {"0", 0},           {"-0", 0},
      {"0x1F", 31},     {"0XfF", 255},    {"-0x10", -16},   {"0o17", 15},       {"0O7", 7},
      {"017", 15},      {"0b101", 5},     {"0B11", 3},      {"08", std::nullopt}, {"0b2", std::nullopt},
      {"0x", std::nullopt}, {"0o", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
      {"+-1", std::nullopt}, {"0x-5", std::nullopt}, {"0x+5", std::nullopt}, {"1_000", std::nullopt},
      {" 1", std::nullopt}, {"1a", std::nullopt},
      {"9223372036854775807", kMax}, {"9223372036854775808", kMax}, {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin}, {"0x7fffffffffffffff", kMax}, {"0xffffffffffffffffff", kMax},
      {"-99999999999999999999999", kMin},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a parser that reports success without storing a number
    // is caught, even for "0".
    int64_t v = 12345;
    const bool read = ParsePrefixedWhole(c.text, v);
    EXPECT_EQ(read ? std::optional(v) : std::nullopt, c.want) << c.text;
  }
  EXPECT_EQ(WholeOr("17", -1), 17);
  // WholeOr reads plain decimal only, so a prefix gives the fallback. So does a number that is too
  // large, where ParsePrefixedWhole would stop at the 64-bit end.
  EXPECT_EQ(WholeOr("0x11", -1), -1);
  EXPECT_EQ(WholeOr("99999999999999999999", 7), 7);
}

TEST(Numbers, GenericTextForm) {
  auto text = [](std::string_view json) {
    auto v = json::Parse(json);
    EXPECT_TRUE(v) << json;
    // An ASSERT cannot be used in a lambda that returns a value, so a failed parse is recorded
    // above and must not be dereferenced here.
    return v ? GenericText(*v) : std::string();
  };
  EXPECT_EQ(text(R"("as is")"), "as is");
  EXPECT_EQ(text("null"), "<nil>");
  // Items are separated by blanks without commas, and numbers take the kShortest6 form, so a
  // million prints as 1e+06.
  EXPECT_EQ(text("[1, 1.5, true, null, 1000000, 0.00001]"), "[1 1.5 true <nil> 1e+06 1e-05]");
  // Keys are sorted by byte at each level, capitals first, so the output does not depend on the
  // order in the input.
  EXPECT_EQ(text(R"({"b":{"y":[],"x":"t"},"a":2,"B":false})"), "map[B:false a:2 b:map[x:t y:[]]]");
  EXPECT_EQ(text("[]"), "[]");
  EXPECT_EQ(text("{}"), "map[]");
  // The largest unsigned 64-bit number keeps all 20 digits; through a double it would be rounded
  // to 1.8446744073709552e+19.
  EXPECT_EQ(text("18446744073709551615"), "1.8446744073709551615e+19");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
