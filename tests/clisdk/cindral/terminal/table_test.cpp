#include "clisdk/cindral/terminal/table.h"

#include <sstream>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/width.h"
#include "terminal_fixture.h"

namespace tessel::clisdk::terminal {
namespace {

using TableTest = testing::TerminalTest;

TEST_F(TableTest, AlignsColumnsThreeBlanksApartAtTheWidestCell) {
  SetColorsEnabled(true);
  std::ostringstream out;
  auto t = NewTable(out, {"NAME", "ID"});
  t.Add({"a", "1"});
  t.Add({"longer", "22"});
  t.Print();
  EXPECT_EQ(out.str(),
            "\x1b[1mNAME\x1b[0m     \x1b[1mID\x1b[0m\n"
            "\x1b[36;1ma\x1b[0m        1\n"
            "\x1b[36;1mlonger\x1b[0m   22\n");
}

TEST_F(TableTest, OwnColoursGoAroundTheEscapedServiceText) {
  SetColorsEnabled(true);
  std::ostringstream out;
  auto t = NewTable(out, {"N\x1b[2K"});
  t.Add({"\x1b[31mred"});
  t.Print();
  EXPECT_EQ(out.str(), "\x1b[1mN\\x1b[2K\x1b[0m\n\x1b[36;1m\\x1b[31mred\x1b[0m\n");
}

TEST_F(TableTest, Layout) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::string expected;
  };
  const Case cases[] = {
      {"multi-line cell", {"A", "B"}, {{"x\ny", "1"}}, "A   B\nx   1\ny   \n"},
      {"no cells adds nothing", {"A", "B"}, {{}}, "A   B\n"},
      {"empty headers still print", {"", ""}, {{"k:", "v"}}, "     \nk:   v\n"},
      // A service's colours and erase-line sequences are shown, never run; the table's own colour comes after.
      {"colour in a cell is shown", {"A", "B"}, {{"\x1b[31mab\x1b[0m", "1"}},
       "A" + std::string(19, ' ') + "B\n\\x1b[31mab\\x1b[0m   1\n"},
      {"erase-line and hiding sequences are shown", {"A", "B"}, {{"x", "\x1b[8m\x1b[K\x1b[2K"}, {"y", "z"}},
       "A   B\nx   \\x1b[8m\\x1b[K\\x1b[2K\ny   z\n"},
      {"wide characters count two", {"名前", "ID"}, {{"a", "1"}}, "名前   ID\na      1\n"},
      {"combining marks count none", {"e\xcc\x81", "ID"}, {{"abc", "1"}}, "e\xcc\x81     ID\nabc   1\n"},
      {"short row pads its last cell", {"A", "B", "C"}, {{"x"}}, "A   B   C\nx   \n"},
      {"more cells than headers", {"A"}, {{"x", "y"}}, "A   \nx   y\n"},
      {"tab and carriage return shown", {"A", "B"}, {{"a\tb\r", "1"}}, "A" + std::string(8, ' ') + "B\na\\tb\\r   1\n"},
      {"C1 controls shown", {"A", "B"}, {{"\xc2\x9b" "2J", "1"}}, "A" + std::string(10, ' ') + "B\n\\u009b2J   1\n"},
      {"escape without colour is shown", {"A", "B"}, {{"\x1b]0;t\x07", "1"}}, "A" + std::string(14, ' ') + "B\n\\x1b]0;t\\x07   1\n"},
      // Binary data never reaches the terminal raw: each byte that is no UTF-8 is written out.
      {"bytes that are not UTF-8 are shown", {"A", "B"}, {{"\xff\xfe", "1"}}, "A" + std::string(10, ' ') + "B\n\\xff\\xfe   1\n"},
      {"a stray byte among UTF-8 text", {"A", "B"}, {{"\xc3\xa9\x80" "a", "1"}}, "A" + std::string(8, ' ') + "B\n\xc3\xa9\\x80a   1\n"},
      {"rows of unequal length keep their own cells", {"A", "B"}, {{"x", "1"}, {"yy"}, {"z", "2", "w"}},
       "A    B   \nx    1   \nyy   \nz    2   w\n"},
      {"empty cells keep their place", {"A", "B", "C"}, {{"", "", "c"}}, "A   B   C\n        c\n"},
      {"escaped and plain cells in one row", {"A", "B"}, {{"a\rb", "c\x01"}, {"d", "e"}},
       "A      B\na\\rb   c\\x01\nd      e\n"},
      {"a multi-line cell between single-line rows", {"A", "B"}, {{"p", "1"}, {"q\nrr", "2"}, {"s", "3"}},
       "A    B\np    1\nq    2\nrr   \ns    3\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    PrintableTable t(out, c.headers);
    for (const auto& r : c.rows) t.Add(r);
    t.Print();
    EXPECT_EQ(out.str(), c.expected) << c.name;
  }
}

TEST_F(TableTest, AmbiguousCharactersAreWideOnAnEastAsianTerminal) {
  for (bool east_asian : {false, true}) {
    SetEastAsianWidth(east_asian);
    std::ostringstream out;
    PrintableTable t(out, {"±", "B"});
    t.Add({"ab", "1"});
    t.Print();
    EXPECT_EQ(out.str(), east_asian ? "±   B\nab   1\n" : "±    B\nab   1\n");
  }
}

TEST_F(TableTest, PrintsTheHeaderOnceAndWidthsOnlyGrow) {
  std::ostringstream out;
  PrintableTable t(out, {"A", "B"});
  t.Add({"abc", "1"});
  t.Print();
  t.Add({"x", "2"});
  t.Print();
  EXPECT_EQ(out.str(), "A     B\nabc   1\nx     2\n");
  // A row with more cells than measured resets the widths.
  t.Add({"y", "3", "z"});
  t.Print();
  EXPECT_EQ(out.str(), "A     B\nabc   1\nx     2\ny   3   z\n");
}

// A large text of many lines handed over is kept and printed from views of it: the same
// output as a copied one, across prints and beside short rows and other columns.
TEST_F(TableTest, AHandedOverTextPrintsAsACopiedOne) {
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "line " + std::to_string(i) + (i % 1000 == 7 ? "\x1b[2J\n" : "\n");
  log += "last";
  const std::vector<std::vector<std::string>> rows = {
      {"short", "1"}, {log, "a\nb"}, {"", ""}, {"after", "x\ty"}};
  auto print = [&](bool hand_over) {
    std::ostringstream out;
    PrintableTable t(out, {"LOG", "N"});
    for (int round = 0; round < 2; ++round) {
      for (const auto& r : rows) {
        if (hand_over) {
          t.Add(std::vector<std::string>(r));
        } else {
          t.Add(r);
        }
      }
      t.Print();
    }
    return out.str();
  };
  const std::string copied = print(false);
  EXPECT_EQ(print(true), copied);
  EXPECT_NE(copied.find("line 7\\x1b[2J"), std::string::npos);
  EXPECT_NE(copied.find("line 19999"), std::string::npos);
}

// A large text of many lines costs the table no entry per line, and no copy of its own when it
// is handed over or read in place; every way prints the same table and the same JSON.
TEST_F(TableTest, ALargeTextOfManyLinesIsHeldOnce) {
  SetColorsEnabled(true);
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "line " + std::to_string(i) + (i % 10000 == 7 ? "\x1b[2J\xff\n" : "\n");
  const std::string other = "a\nb\tc";
  struct Way {
    const char* name;
    void (*add)(PrintableTable&, const std::string& log, const std::string& other);
    size_t own;  // bytes of the text the table holds itself
  };
  const Way ways[] = {
      {"copied",
       [](PrintableTable& t, const std::string& l, const std::string& o) {
         const std::vector<std::string> row{l, o};
         t.Add(row);
       },
       log.size()},
      {"handed over",
       [](PrintableTable& t, const std::string& l, const std::string& o) { t.Add(std::vector<std::string>{l, o}); },
       log.size()},
      {"in place",
       [](PrintableTable& t, const std::string& l, const std::string& o) {
         const std::string_view cells[] = {l, o};
         t.AddInPlace(cells);
       },
       0},
  };
  std::string first_table, first_json;
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    std::ostringstream out, json;
    for (bool as_json : {false, true}) {
      PrintableTable t(as_json ? json : out, {"LOG", "N"});
      t.Add({"short", "1"});
      w.add(t, log, other);
      t.Add({"", "after"});
      // 20,000 lines: an entry of a few bytes for each would pass this.
      EXPECT_LE(t.held_bytes(), w.own + (size_t{64} << 10));
      as_json ? t.PrintJson() : t.Print();
      EXPECT_EQ(t.held_bytes(), size_t{0});
    }
    if (first_table.empty()) {
      first_table = out.str();
      first_json = json.str();
      // The widest line, "line 10007" and its escaped bytes, sets the column.
      EXPECT_NE(first_table.find("\x1b[36;1mline 10007\\x1b[2J\\xff\x1b[0m   \n"), std::string::npos);
      EXPECT_NE(first_table.find("\x1b[36;1mline 1\x1b[0m" + std::string(18, ' ') + "b\\tc\n"), std::string::npos);
      EXPECT_NE(first_table.find("\x1b[36;1m\x1b[0m" + std::string(24, ' ') + "after\n"), std::string::npos);
      EXPECT_NE(first_json.find("\"LOG\": \"line 19999\",\n\t\t\"N\": \"\"\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(out.str(), first_table);
    EXPECT_EQ(json.str(), first_json);
  }
}

// A cell over a mebibyte goes out a piece at a time: it prints as the whole cell escaped and
// measured at once would, wherever a piece ends (inside a character, among bytes that are no
// UTF-8), in a coloured column and in a plain one.
TEST_F(TableTest, ACellOverAMebibytePrintsAsOneEscapedWhole) {
  SetColorsEnabled(true);
  constexpr size_t kMiB = size_t{1} << 20;
  std::string wide;
  while (wide.size() < kMiB + 8) wide += "日";
  const std::pair<const char*, std::string> cells[] = {
      {"a character across the first piece's end", std::string(kMiB - 1, 'a') + "\xc3\xa9\x1b[2J" + "b"},
      {"bytes that are no UTF-8 only", std::string(kMiB + 5, '\x80')},
      {"three-byte characters", wide},
      {"a cut sequence at the piece's end", std::string(kMiB - 2, 'a') + "\xf0\x9f\x98" + "x\t"},
  };
  for (const auto& [name, cell] : cells) {
    SCOPED_TRACE(name);
    const std::string e = EscapeControls(cell);
    const size_t w = DisplayWidth(e);
    const std::string pad(w + 2, ' ');
    std::ostringstream out;
    PrintableTable t(out, {"A", "B"});
    t.Add({cell, "z"});
    t.Add({"q", "1"});
    t.Add({"y", cell});
    t.Print();
    EXPECT_TRUE(out.str() == HeaderColor("A") + pad + HeaderColor("B") + "\n" + TableContentHeaderColor(e) + "   z\n" +
                                 TableContentHeaderColor("q") + pad + "1\n" + TableContentHeaderColor("y") + pad + e + "\n");
  }
}

TEST_F(TableTest, ALargeTableIsWrittenWhole) {
  // Far more than one output block; every row in order, measured over all of them.
  std::ostringstream out;
  PrintableTable t(out, {"ID", "N"});
  std::string expected = "ID" + std::string(9, ' ') + "N\n";
  for (int i = 0; i < 120000; ++i) {
    const std::string id = "r-" + std::to_string(i);
    t.Add({id, std::to_string(i % 7)});
    expected += id + std::string(11 - id.size(), ' ') + std::to_string(i % 7) + "\n";
  }
  t.Print();
  EXPECT_GT(out.str().size(), size_t{1} << 20);
  EXPECT_EQ(out.str(), expected);
}

TEST_F(TableTest, PrintJson) {
  SetColorsEnabled(true);
  std::ostringstream out;
  PrintableTable t(out, {"NAME", ""});
  t.Add({"a", "b"});
  t.Add({"say \"hi\"\\", "\x1b[31mred\x1b[0m\t<&>"});
  t.PrintJson();
  EXPECT_EQ(out.str(),
            "[\n"
            "\t{\n\t\t\"NAME\": \"a\",\n\t\t\"column_2\": \"b\"\n\t},\n"
            "\t{\n\t\t\"NAME\": \"say \\\"hi\\\"\\\\\",\n\t\t\"column_2\": \"\\u001b[31mred\\u001b[0m\\t<&>\"\n\t}\n"
            "]\n");
  out.str("");
  t.PrintJson();
  EXPECT_EQ(out.str(), "[\n]\n");
  // Rows went out as JSON; the header line is still due at the first Print.
  t.Print();
  EXPECT_EQ(out.str(), "[\n]\n\x1b[1mNAME\x1b[0m   \x1b[1m\x1b[0m\n");
}

TEST(DisplayWidth, CountsColumns) {
  struct Case {
    const char* text;
    bool east_asian;
    size_t width;
  };
  const Case cases[] = {
      {"abc", false, 3},   {"日本語", false, 6},        {"ｱ", false, 1},  {"Ａ", false, 2},
      {"é", false, 1},     {"e\xcc\x81", false, 1},      {"±§", false, 2}, {"±§", true, 4},
      {"\x1b[1mab\x1b[0m", false, 2}, {"a\xe2\x80\x8b" "b", false, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text, c.east_asian), c.width) << c.text;
}

TEST(EastAsianEnvironment, FromRunewidthOrLocale) {
  struct Case {
    const char* runewidth;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool east_asian;
  };
  const Case cases[] = {
      {"1", "", "", "en_US.UTF-8", true},     {"0", "", "", "ja_JP.UTF-8", false},
      {"", "", "", "ja_JP.UTF-8", true},      {"", "", "", "zh_CN.GB18030", true},
      {"", "", "", "ko_KR.eucKR", true},      {"", "", "", "en_US.UTF-8", false},
      {"", "", "", "ja_JP", false},           {"", "", "", "ja_JP.UTF-8@cjk_narrow", false},
      {"", "C", "", "ja_JP.UTF-8", false},    {"", "", "zh_TW.Big5", "en_US.UTF-8", true},
      {"", "", "", "ja_JP.ISO-8859-1", false}, {"", "", "", "", false},
  };
  for (const auto& c : cases) {
    auto env = [&](const char* name) -> std::string {
      std::string n = name;
      if (n == "RUNEWIDTH_EASTASIAN") return c.runewidth;
      if (n == "LC_ALL") return c.lc_all;
      if (n == "LC_CTYPE") return c.lc_ctype;
      if (n == "LANG") return c.lang;
      return "";
    };
    EXPECT_EQ(EastAsianFromEnvironment(env), c.east_asian)
        << c.runewidth << "|" << c.lc_all << "|" << c.lc_ctype << "|" << c.lang;
  }
}

}  // namespace
}  // namespace tessel::clisdk::terminal
