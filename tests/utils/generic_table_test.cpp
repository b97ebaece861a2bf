// Generic tables of JSON values: layouts, header order, cell texts.
#include "utils/generic_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "clisdk/cindral/terminal/colors.h"
#include "utils/fixture.h"

namespace tessel::utils {
namespace {

using testing::J;

// The query is there for its text only: it names the column when the value has no keys of its own,
// and is not run against the JSON.
struct LayoutCase {
  const char* name;
  const char* json;
  const char* query;
  std::vector<std::string> order;
  std::string printed;  // "" : no table
};

// A missing table and its empty text are told apart from a printed one: even a table without
// column names prints a first line of spaces.
std::string Printed(const json::Value& v, std::string_view query) {
  std::ostringstream os;
  auto table = CreateTable(FormatTableData(v, query), os);
  if (!table) return "";
  table->Print();
  return os.str();
}

// Columns are as wide as their longest cell plus three spaces, and the last one is not padded. In
// the key and value layout the first line is blank but padded: "name" gives 4 + 3 = 7 spaces. With
// a preferred order, names the value lacks make no column: "first" and "next" are skipped, "limit"
// and "total_count" follow in the order given, and "credentials" is replaced by the columns of its
// records.
TEST(GenericTable, Layouts) {
  // The expected texts hold no colour codes, and this test has no fixture to turn colours off.
  clisdk::terminal::SetColorsEnabled(false);
  const LayoutCase cases[] = {
      {"list of texts without query", R"(["a","b"])", "", {}, "values\na\nb\n"},
      {"header is the last query segment", R"(["x"])", "resources[*].metadata.name", {}, "name\nx\n"},
      {"query without a dot", R"(3)", "length(resources)", {}, "length(resources)\n3\n"},
      {"cut literally at the last dot", R"(3)", "length(a.b)", {}, "b)\n3\n"},
      {"key and value rows without url", R"({"name":"n","url":"u","id":"i","URL":"x"})", "", {},
       "       \nid     i\nname   n\n"},
      {"list of maps: union of keys, missing cells", R"([{"a":1,"b":2},{"b":3,"c":4,"Url":"x"}])", "", {},
       "a   b   c\n1   2   -\n-   3   4\n"},
      {"map with one list of maps", R"({"total":2,"items":[{"x":1},{"x":2}]})", "", {},
       "total   x\n2       1\n2       2\n"},
      {"map with one empty list", R"({"total":2,"items":[]})", "", {}, "total   items\n2       -\n"},
      {"map with one list of texts", R"({"n":"q","ids":["a","b"]})", "", {}, "n   ids\nq   a\nq   b\n"},
      {"two list properties: key and value rows", R"({"a":[1],"b":[],"c":"x"})", "", {},
       "    \na   <Array>\nb   -\nc   x\n"},
      {"cell texts", R"({"o":{"k":1},"n":null,"f":false,"d":1.5,"big":1690000000000,"e":1e6})", "", {},
       "      \nbig   1690000000000\nd     1.5\ne     1e+06\nf     false\nn     -\no     <Nested Object>\n"},
      {"numbers no double holds: the service's text", R"({"big":18446744073709551616,"huge":1e400,"x":123.4500000000000000001})",
       "", {}, "       \nbig    18446744073709551616\nhuge   1e400\nx      123.4500000000000000001\n"},
      {"preferred header order", R"({"total_count":3,"limit":10,"credentials":[{"name":"c","id":"1"}]})", "",
       {"first", "limit", "next", "total_count", "credentials"},
       "limit   total_count   id   name\n10      3             1    c\n"},
      {"empty list", "[]", "", {}, ""},
      {"empty object", "{}", "", {}, ""},
      {"object of only url", R"({"url":"u"})", "", {}, ""},
      {"null", "null", "", {}, ""},
      {"maps that hold only url", R"([{"url":"a"},{"URL":"b"}])", "", {}, ""},
      {"only list under url", R"({"url":["a"],"name":"n"})", "", {}, "       \nname   n\n"},
      {"mixed list: non-map rows show dashes", R"([{"a":1},"text",null])", "", {}, "a\n1\n-\n-\n"},
  };
  for (const auto& c : cases) {
    // The header order is shared state outside the table, so it is set for each case, also when
    // empty; otherwise the order of one case would still rule the next.
    SetTableHeaderOrder(c.order);
    EXPECT_EQ(Printed(J(c.json), c.query), c.printed) << c.name;
  }
  // Tests that run later in the same process must find no preferred order.
  SetTableHeaderOrder({});
}

// Here CreateTable has nothing to return, and the printer has to say so in words. Both results go
// to the same stream, hence the message twice.
TEST(GenericTable, NothingToShowThroughThePrinter) {
  clisdk::terminal::SetColorsEnabled(false);
  std::istringstream in;
  std::ostringstream out, err;
  Utils u(clisdk::terminal::NewUI(in, out, err));
  u.PrintOutput(ResultValue::Json(J("[]")));
  u.PrintOutput(ResultValue::Json(J("{}")));
  EXPECT_EQ(out.str(), "Nothing to show.\nNothing to show.\n");
}

}  // namespace
}  // namespace tessel::utils
