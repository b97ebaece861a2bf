// Printing results: typed tables from record declarations, JSON, YAML, JMESPath queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "core/unmarshal.h"
#include "lib/jmespath/jmespath.h"
#include "lib/json/part.h"
#include "testapi/utilrecords/records.h"
#include "utils/fixture.h"
#include "utils/table_fields.h"
#include "utils/typed_table.h"

namespace tessel::utils {
namespace {

using namespace testapi::utilrecords;
using testing::J;

// Test records come from JSON through the model decoder, so members missing from the text stay
// unset as they would in a decoded answer. A failed decoding is recorded with its message and
// yields an empty T, which lets the caller go on to its own comparison.
template <class T>
T Make(std::string_view text, Status (*decode)(const json::Value*, std::shared_ptr<T>*)) {
  auto raw = J(text);
  std::shared_ptr<T> out;
  auto s = core::UnmarshalModel(&raw, "", &out, decode);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return out ? *out : T{};
}

// Sixty characters are more than the 50 a cell of a longer list may show. The cut form keeps 49
// and adds the ellipsis, which makes 50 again.
const std::string kLong60 = std::string(60, 'd');
const std::string kCut = std::string(49, 'd') + "\u2026";

class OutputTest : public testing::UtilsTest {
 protected:
  // Registered columns outlive a test, as they belong to no fixture. Without the clearing, columns
  // declared for Item in one test would change how another prints an Item with a single list. The
  // base goes first because it makes u and empties the streams.
  void SetUp() override {
    UtilsTest::SetUp();
    ClearCustomTableFieldsForTesting();
  }
  // The text returned is everything in out since it was last emptied, not just this printing. A
  // test that prints more than once therefore calls out.str("") in between. The three settings are
  // written on each call, so none is left over from the call before.
  std::string Print(const ResultValue& r, const std::string& format = "table", const std::string& query = "",
                    bool raw = false) {
    u->SetOutputFormat(format);
    u->SetJMESQuery(query);
    u->SetShouldOutputRawJson(raw);
    // A printer that ends the command throws ProcessExit, which Run turns into its code. Here that
    // is a failure, shown with what was written to err.
    int code = Run([&] { u->PrintOutput(r); });
    EXPECT_EQ(code, 0) << err.str();
    return out.str();
  }
  // Print of a result given up to the printer, which may take from what it alone holds.
  std::string PrintGiven(ResultValue r, const std::string& format, const std::string& query) {
    u->SetOutputFormat(format);
    u->SetJMESQuery(query);
    u->SetShouldOutputRawJson(false);
    // r came in by value and is moved on, so with a temporary as argument no named copy of the
    // result is left at the caller to share its source.
    int code = Run([&] { u->PrintOutput(std::move(r)); });
    EXPECT_EQ(code, 0) << err.str();
    return out.str();
  }
};

// Taking from a held record needs the record's source as one's own: not through a const one,
// nor from a const result.
template <class S>
concept Takes = requires(S& s, const lib::model::FieldInfo& f, const json::Needs& need) {
  // For a const S these calls do not compile, as they would change the record, and the concept is
  // then false rather than an error.
  s.Take(f, 0);
  s.TakePart(f, 0, need);
};
template <class R>
concept Owns = requires(R& r) { r.OwnSource(); };
// The negative halves alone would also hold if the methods were renamed or removed; the positive
// halves make sure that it is constness which refuses the call.
static_assert(Takes<RecordSource> && !Takes<const RecordSource>);
static_assert(Owns<ResultValue> && !Owns<const ResultValue>);

// The result is a function so that its record is decoded when the case runs, not while the table
// of cases is built.
struct TypedCase {
  const char* name;
  std::function<ResultValue()> result;
  std::string output;
};

// The expected texts are compared to the byte, including the spaces that pad the blank first line
// of a single record and the empty line after a printed text list.
TEST_F(OutputTest, TypedTables) {
  // The second element lacks a description, has an empty tag list and a size of zero. Its cells
  // show the three apart: nothing, [] and 0.
  const std::string two_items = R"({"items":[{"id":"a1","name":"first","description":")" + kLong60 +
                                R"(","tags":["x","y"],"size":3},{"id":"b2","name":"second","tags":[],"size":0}],"next":"tok"})";
  const TypedCase cases[] = {
      {"list of two records: long cells cut, next token",
       [&] { return ResultValue::Of(Make<ItemPage>(two_items, &UnmarshalItemPage)); },
       "ID   Name     Description                                          Tags    Size\n"
       "a1   first    " + kCut + "   [x y]   3\n"
       "b2   second                                                        []      0\n"
       "Next token: 'tok'\n"},
      {"list of one record is never cut",
       [&] {
         return ResultValue::Of(Make<ItemPage>(R"({"items":[{"id":"a1","description":")" + kLong60 + R"("}]})",
                                               &UnmarshalItemPage));
       },
       "ID   Description                                                    Tags\n"
       "a1   " + kLong60 + "   []\n"},
      {"single record: name and value columns, never cut",
       [&] {
         // The blank first line and the value column follow from the longest label: "Description:"
         // has 12 characters, and 3 spaces make 15. The row order is that of the declared columns,
         // not of the JSON, where the revision comes before the name.
         return ResultValue::Of(Make<Resource>(R"({"metadata":{"guid":"g1","rev":"2"},"entity":{"name":"n","description":")" +
                                                   kLong60 + R"(","tags":["a","b"]}})",
                                               &UnmarshalResource));
       },
       "               \n"
       "ID:            g1\n"
       "Name:          n\n"
       "Description:   " + kLong60 + "\n"
       "Revision:      2\n"
       "Tags:          [a b]\n"},
      {"a record with a single list field prints that list",
       [&] { return ResultValue::Of(Make<Item>(R"({"id":"a1","tags":["x"]})", &UnmarshalItem)); }, "x\n\n"},
      {"a record whose single list field is empty", [&] { return ResultValue::Of(Make<Item>(R"({"id":"a1"})", &UnmarshalItem)); },
       "Nothing to show.\n"},
      {"empty list", [] { return ResultValue::Of(Make<ItemPage>(R"({"items":[]})", &UnmarshalItemPage)); },
       "Nothing to show.\n"},
      {"list field never set reads as empty",
       [] { return ResultValue::Of(Make<ItemPage>(R"({"next":"t"})", &UnmarshalItemPage)); }, "Nothing to show.\n"},
      {"empty next token still prints",
       [] { return ResultValue::Of(Make<ItemPage>(R"({"items":[{"id":"a"}],"next":""})", &UnmarshalItemPage)); },
       "ID   Tags\na    []\nNext token: ''\n"},
      {"columns come from the first element only",
       [] {
         // Element a has neither name nor state, so these columns do not exist and the "named" and
         // "s" of element b are not shown. Tags is there although a has none, since an unset list
         // prints as [].
         return ResultValue::Of(
             Make<ItemPage>(R"({"items":[{"id":"a"},{"id":"b","name":"named","state":"s"}]})", &UnmarshalItemPage));
       },
       "ID   Tags\na    []\nb    []\n"},
      {"metadata and entity, next link href",
       [] {
         // The link carries both an href and a bookmark, and the href wins. The date gains
         // milliseconds on the way: 10:00:00Z is printed as 10:00:00.000Z. In the second row the
         // missing date and revision are empty cells, as the first element has already fixed the
         // columns.
         return ResultValue::Of(Make<ResourceList>(
             R"({"total":2,"resources":[{"metadata":{"guid":"g1","created_at":"2024-01-31T10:00:00Z","rev":"3"},
                 "entity":{"name":"p1","tags":["t"]}},{"metadata":{"guid":"g2"},"entity":{"name":"p2"}}],
                 "next":{"href":"/v2/x?start=abc","bookmark":"bm"}})",
             &UnmarshalResourceList));
       },
       "ID   Name   Created                    Revision   Tags\n"
       "g1   p1     2024-01-31T10:00:00.000Z   3          [t]\n"
       "g2   p2                                           []\n"
       "Next token: '/v2/x?start=abc'\n"},
      {"next link without href gives its bookmark",
       [] {
         return ResultValue::Of(Make<ResourceList>(
             R"({"resources":[{"metadata":{"guid":"g1"},"entity":{"name":"p1"}}],"next":{"bookmark":"bm"}})",
             &UnmarshalResourceList));
       },
       "ID   Name   Tags\ng1   p1     []\nNext token: 'bm'\n"},
      {"next link with nothing set prints no token line",
       [] {
         // This element has no entity at all, so even the Tags column is missing; an entity that
         // merely lacks tags still gives a Tags column with [].
         return ResultValue::Of(Make<ResourceList>(R"({"resources":[{"metadata":{"guid":"g1"}}],"next":{}})",
                                                   &UnmarshalResourceList));
       },
       "ID\ng1\n"},
      {"two list fields: one record",
       [] {
         // With two lists neither can stand for the whole, so the record prints as itself, and
         // neither left nor right gets a row.
         return ResultValue::Of(Make<Pair>(R"({"id":"p","left":[{"id":"l"}],"right":[]})", &UnmarshalPair));
       },
       "      \nID:   p\n"},
      {"a top-level list of records",
       [] {
         return ResultValue::Of(std::vector<Item>{Make<Item>(R"({"id":"a","size":1})", &UnmarshalItem),
                                                  Make<Item>(R"({"id":"b","size":2})", &UnmarshalItem)});
       },
       "ID   Tags   Size\na    []     1\nb    []     2\n"},
      {"nested record and record list render as tables inside cells",
       [] {
         // Each inner table is laid out on its own and then placed in the value column, which
         // starts after 11 characters: "Message:" and 3 spaces. The line "Version:" ends in 9
         // spaces, 3 of them from the outer table and 6 from the blank first line of the inner one
         // ("ID:" and 3).
         return ResultValue::Of(Make<Holder>(
             R"({"name":"h","version":{"id":"v1","role":"r"},"message":[{"id":"m1"},{"id":"m2"}]})", &UnmarshalHolder));
       },
       "           \n"
       "Name:      h\n"
       "Version:         \n"
       "           ID:   v1\n"
       "           \n"
       "Message:   ID   Tags\n"
       "           m1   []\n"
       "           m2   []\n"
       "           \n"},
      {"a text list field prints its lines, then an empty line",
       [] { return ResultValue::Of(Make<Texts>(R"({"lines":["plain line","second"]})", &UnmarshalTexts)); },
       "plain line\nsecond\n\n"},
      {"texts of a list and the next token are cells: their controls escaped",
       [] {
         return ResultValue::Of(Make<Texts>(R"({"lines":["x\u001b[2Jy","\u001b]0;PWNED\u0007","a\u202eb\r\u009b"]})",
                                            &UnmarshalTexts));
       },
       "x\\x1b[2Jy\n\\x1b]0;PWNED\\x07\na\\u202eb\\r\\u009b\n\n"},
      {"a next token holding controls",
       [] { return ResultValue::Of(Make<ItemPage>(R"({"items":[{"id":"a"}],"next":"t\u001b]0;x\u0007\u202e"})", &UnmarshalItemPage)); },
       "ID   Tags\na    []\nNext token: 't\\x1b]0;x\\x07\\u202e'\n"},
      {"a map with default keys prints as a record",
       [] { return ResultValue::Json(J(R"({"code":"not_found","message":"No such project","trace":"t1"})")); },
       "           \nCode:      not_found\nMessage:   No such project\n"},
  };
  for (const auto& c : cases) {
    // Print returns the whole content of out, so the table of the case before has to go first.
    out.str("");
    EXPECT_EQ(Print(c.result()), c.output) << c.name;
  }
}

// A line that is itself a JSON list of log items is printed as one line for each item, with time,
// type and detail. Other lines stay texts.
TEST_F(OutputTest, LogItemsPrintOneLinePerItem) {
  // The variable belongs to the whole process, so its value is kept to be put back at the end.
  const char* saved = std::getenv("TZ");
  // The zone is fixed so that the expected times do not depend on the machine. tzset makes the C
  // library read the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  auto r = ResultValue::Of(Make<Texts>(
      R"({"lines":["[{\"occurredAt\":1690000000123,\"eventType\":\"start\",\"EVENTDETAIL\":\"run began\"},{\"OccurredAt\":1690000060000,\"EventType\":\"end\",\"EventDetail\":\"done\"}]","null","not json"]})",
      &UnmarshalTexts));
  // Times are in milliseconds and print in whole seconds: 1690000000123 gives 04:26:40, with the
  // 123 dropped, and 1690000060000 is a minute later. The two items spell their keys differently
  // (occurredAt, OccurredAt, EVENTDETAIL), so keys are matched without regard to case. The line
  // "null" prints nothing, and "not json" prints as it stands.
  EXPECT_EQ(Print(r), "2023-07-22T04:26:40Z start run began\n2023-07-22T04:27:40Z end done\nnot json\n\n");
  // The fields of an item keep their tabs only.
  out.str("");
  r = ResultValue::Of(Make<Texts>(
      R"({"lines":["[{\"occurredAt\":0,\"eventType\":\"s\\u001b[2J\",\"eventDetail\":\"a\\tb\\nc\\u202e\\u009b\"}]"]})",
      &UnmarshalTexts));
  EXPECT_EQ(Print(r), "1970-01-01T00:00:00Z s\\x1b[2J a\tb\\nc\\u202e\\u009b\n\n");
  if (saved) setenv("TZ", saved, 1);
  else unsetenv("TZ");
  // Putting the variable back is not enough, as the C library keeps the zone it read last.
  tzset();
}

TEST_F(OutputTest, RegisteredColumns) {
  // Note is the optional column: it is left out when the deciding record has an empty text there.
  RegisterCustomTableFields<Member>({Column("Member", {"ID"}), Column("Role", {"Role"}),
                                     TableField{"Note", CreateOptionalFieldFunc({"Note"})}});
  // The first member decides for the whole list. Its note is empty, so there is no Note column,
  // and the "x" of u2 is not shown.
  EXPECT_EQ(Print(ResultValue::Of(std::vector<Member>{Make<Member>(R"({"id":"u1","role":"admin","note":""})", &UnmarshalMember),
                                                      Make<Member>(R"({"id":"u2","role":"viewer","note":"x"})", &UnmarshalMember)})),
            "Member   Role\nu1       admin\nu2       viewer\n");
  out.str("");
  // Alone, u2 decides for itself: its note is set and gets a row, while its role was never set and
  // gets none.
  EXPECT_EQ(Print(ResultValue::Of(Make<Member>(R"({"id":"u2","note":"x"})", &UnmarshalMember))),
            "          \nMember:   u2\nNote:     x\n");
  // A type can be registered once. The columns registered above already hold Member, and the
  // refusal leaves them in place, so asking again below gives the same error and its message can
  // be read.
  EXPECT_FALSE(TryRegisterCustomTableFieldsGetter(Member::Info(), nullptr).has_value());
  EXPECT_EQ(TryRegisterCustomTableFieldsGetter(Member::Info(), nullptr).error().message(),
            "TableFieldsGetter is already registered for type: 'Member'");
}

// A record with one list prints the list, unless its columns are declared: then it is a
// resource (a pipeline component and its tags) and prints as itself.
TEST_F(OutputTest, DeclaredColumnsPrintTheRecordNotItsOneList) {
  // Each call makes a new result from the same JSON, so the two printings differ in nothing but
  // the registration between them.
  const auto item = [] { return ResultValue::Of(Make<Item>(R"({"id":"a1","name":"n","tags":["x","y"]})", &UnmarshalItem)); };
  EXPECT_EQ(Print(item()), "x\ny\n\n");
  out.str("");
  // The registration has to come after the first printing, which shows what an undeclared Item
  // does: its two tags alone, without ID or name.
  RegisterCustomTableFields<Item>({Column("ID", {"ID"}), Column("Name", {"Name"}), Column("Tags", {"Tags"})});
  EXPECT_EQ(Print(item()), "        \nID:     a1\nName:   n\nTags:   [x y]\n");
}

TEST_F(OutputTest, RecordWithoutColumnsPrintsGenerically) {
  // Without declared columns the record is printed like a plain map, with its JSON key as the
  // label and no colon after it.
  EXPECT_EQ(Print(ResultValue::Of(Make<Bare>(R"({"count":7})", &UnmarshalBare))), "        \ncount   7\n");
  // Integers stay 64-bit from decoding to printing.
  out.str("");
  // The number is 2^53 + 1, the first whole number a double cannot hold. A detour through a double
  // would print it with a last digit of 2.
  EXPECT_EQ(Print(ResultValue::Of(Make<Bare>(R"({"count":9007199254740993})", &UnmarshalBare)), "json"),
            "{\n  \"count\": 9007199254740993\n}\n");
}

// The raw flag matters for a JSON result that is a text; the other cases show it off or without
// effect.
struct FormatCase {
  const char* name;
  std::string format;
  std::string query;
  bool raw;
  std::string output;
};

TEST_F(OutputTest, MachineFormatsAndQueries) {
  // The values are chosen for what each format must quote. The angle brackets and the ampersand
  // need escapes in JSON but not in YAML or a table. The revision is a text made of digits, so
  // YAML has to put it in quotes or it would read back as a number.
  const auto item = [] {
    return ResultValue::Of(Make<Resource>(
        R"({"metadata":{"guid":"a<1>","rev":"9007199254740993"},"entity":{"name":"n&m","tags":["x"]}})", &UnmarshalResource));
  };
  // A query changes the JSON and YAML output, but a typed result in table format keeps its
  // columns: "entity.name" still prints the whole record. Raw output takes a text out of its
  // quotes and leaves its ampersand unescaped; a list is printed as JSON either way.
  const FormatCase cases[] = {
      {"json: keys in byte order, <>& escaped", "json", "", false,
       "{\n  \"entity\": {\n    \"name\": \"n\\u0026m\",\n    \"tags\": [\n      \"x\"\n    ]\n  },\n"
       "  \"metadata\": {\n    \"guid\": \"a\\u003c1\\u003e\",\n    \"rev\": \"9007199254740993\"\n  }\n}\n"},
      {"format name in any case", "JSON", "metadata.guid", false, "\"a\\u003c1\\u003e\"\n"},
      {"json text result bare under raw output", "json", "entity.name", true, "n&m\n"},
      {"raw output leaves non-text results as JSON", "json", "entity.tags", true, "[\n  \"x\"\n]\n"},
      {"yaml: natural order, ends with an empty line", "yaml", "", false,
       "entity:\n  name: n&m\n  tags:\n  - x\nmetadata:\n  guid: a<1>\n  rev: \"9007199254740993\"\n\n"},
      {"yaml with a query", "YAML", "entity.tags", false, "- x\n\n"},
      {"table with a query on a typed result prints the typed table", "table", "entity.name", false,
       "            \nID:         a<1>\nName:       n&m\nRevision:   9007199254740993\nTags:       [x]\n"},
      {"unknown format counts as table", "xml", "", false,
       "            \nID:         a<1>\nName:       n&m\nRevision:   9007199254740993\nTags:       [x]\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    EXPECT_EQ(Print(item(), c.format, c.query, c.raw), c.output) << c.name;
  }
}

// For a generic result the query applies to tables too. The filter x > 5 drops 3 and keeps 7 and
// 9, which leaves "high" and "top".
TEST_F(OutputTest, QueriesOverGenericResults) {
  const auto doc = [] {
    return ResultValue::Json(J(R"({"resources":[{"x":3,"name":"low"},{"x":7,"name":"high"},{"x":9,"name":"top"}]})"));
  };
  // The table header "name" is what follows the last dot of the query. A query that finds nothing
  // gives the message in a table but a plain null in JSON, where a program reading the output
  // still needs a value.
  const FormatCase cases[] = {
      {"table", "table", "resources[?x > `5`].name", false, "name\nhigh\ntop\n"},
      {"json", "json", "resources[?x > `5`].name", false, "[\n  \"high\",\n  \"top\"\n]\n"},
      {"yaml", "yaml", "resources[?x > `5`].name", false, "- high\n- top\n\n"},
      {"query answering null", "table", "missing", false, "Nothing to show.\n"},
      {"query answering null in json", "json", "missing", false, "null\n"},
      {"list of maps", "table", "resources", false, "name   x\nlow    3\nhigh   7\ntop    9\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    EXPECT_EQ(Print(doc(), c.format, c.query, c.raw), c.output) << c.name;
  }
}

TEST_F(OutputTest, QueryErrorsEndTheCommand) {
  struct C {
    const char* query;
    const char* context;
  };
  // The two queries fail at different stages. The first is cut off after its bracket and never
  // compiles. The second is well formed, but abs takes a number and is handed a list, which shows
  // only when it is applied.
  const C cases[] = {{"resources[", "Error compiling the JmesPath query:"},
                     {"abs(resources)", "Error applying the JmesPath query to the result:"}};
  for (const auto& c : cases) {
    // The check below is on the beginning of err, so the message of the query before must be gone.
    err.str("");
    u->SetOutputFormat("json");
    u->SetJMESQuery(c.query);
    // The error is reported by ending the command, which Run turns into status 1.
    EXPECT_EQ(Run([&] { u->PrintOutput(ResultValue::Json(J(R"({"resources":[]})"))); }), 1) << c.query;
    // Only the frame is fixed: FAILED, the context line and a closing empty line. The detail in
    // between comes from the query library and is left open.
    EXPECT_TRUE(err.str().starts_with(std::string("FAILED\n") + c.context + "\n")) << err.str();
    EXPECT_TRUE(err.str().ends_with("\n\n")) << err.str();
  }
}

TEST_F(OutputTest, CellTexts) {
  struct C {
    const char* json;
    const char* text;
  };
  // The way a number is written matters: 42 stays whole, while 1e6 and 1690000000000.0 are treated
  // as floating point and print as 1e+06 and 1.69e+12. Numbers that a double cannot carry, such as
  // -1e400 or one with too many digits, keep their own text, also inside a list.
  const C cases[] = {{"null", ""},          {"\"t\"", "t"},          {"42", "42"},
                     {"1e6", "1e+06"},      {"0.25", "0.25"},        {"1690000000000.0", "1.69e+12"},
                     {"true", "true"},      {"[]", "[]"},            {"[\"a\",\"b\"]", "[a b]"},
                     {"[1,[2,3]]", "[1 [2 3]]"}, {"{}", "map[]"},
                     {"18446744073709551616", "18446744073709551616"}, {"-1e400", "-1e400"},
                     {"[123.4500000000000000001,1e-400]", "[123.4500000000000000001 1e-400]"}};
  for (const auto& c : cases) {
    auto v = J(c.json);
    // The view refers to v and does not own it, so v is a named value that outlives the call.
    EXPECT_EQ(ValueToString(View(&v)), c.text) << c.json;
  }
  // Fifty is the last length that fits. At 51 the cut keeps 49 characters and the ellipsis, so the
  // result is never longer than a text that was left alone.
  EXPECT_EQ(TruncateCell(std::string(50, 'x')), std::string(50, 'x'));
  EXPECT_EQ(TruncateCell(std::string(51, 'x')), std::string(49, 'x') + "\u2026");
  // Code points, not bytes, are counted and kept whole.
  std::string wide;
  // Each letter takes two bytes in UTF-8, so the text has 51 code points in 102 bytes. Counting
  // bytes would cut it at about half the length, or through the middle of a letter.
  for (int i = 0; i < 51; ++i) wide += "\u00e9";
  std::string cut;
  for (int i = 0; i < 49; ++i) cut += "\u00e9";
  EXPECT_EQ(TruncateCell(wide), cut + "\u2026");
}

// A record's long text of many lines is printed from the record: the table holds no copy of it
// and no entry for each line, whether the record is held or encoded.
TEST_F(OutputTest, ALongTextPrintsFromTheRecord) {
  // The label column is 15 wide, "Description:" and 3 spaces, which is also the blank first line
  // and the indent of each further line of text.
  std::string description, expected = std::string(15, ' ') + "\nID:            g1\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i) + (i == 7 ? "\\u001b[2J" : "");
    // description is JSON source, so its line breaks are the two characters backslash and n;
    // expected is printed text and has real ones.
    description += (i ? "\\n" : "") + line;
    expected += (i ? std::string(15, ' ') : "Description:   ") + (i == 7 ? "line 7\\x1b[2J" : line) + "\n";
  }
  expected += "Tags:          []\n";
  const auto record =
      Make<Resource>(R"({"metadata":{"guid":"g1"},"entity":{"description":")" + description + R"("}})", &UnmarshalResource);
  // The same record goes through both kinds of source, and both must pass the same limit on memory
  // and give the same bytes.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "encoded");
    // Of keeps the shared record when given a pointer and encodes it when given a reference. The
    // result is declared before the table because the table reads the text from it while printing.
    const ResultValue r = held ? ResultValue::Of(std::make_shared<Resource>(record)) : ResultValue::Of(record);
    std::ostringstream o;
    auto table = CreateResourceTable(ViewOf(r), o);
    // held_bytes belongs to the concrete table class, so the pointer is cast; a null here would
    // mean that another kind of table was made.
    auto* t = dynamic_cast<clisdk::terminal::PrintableTable*>(table.get());
    ASSERT_NE(t, nullptr);
    // The description is about 229000 bytes, so the limit is near 22900. A copy of the text would
    // exceed it, and so would a mere 8-byte entry for each of the 20000 lines, which comes to
    // 160000.
    EXPECT_LT(t->held_bytes(), description.size() / 10);
    table->Print();
    EXPECT_EQ(o.str(), expected);
    // The second printing goes through the whole printer, and shows that printing the table
    // directly did not use up the record.
    EXPECT_EQ(Print(r), expected);
    out.str("");
  }
}

// A record printed as held (its lists encoded one element at a time) prints the bytes of the
// same record encoded whole, in every format.
TEST_F(OutputTest, HeldRecordsPrintAsEncodedOnes) {
  const std::string page = R"({"items":[{"id":"a1","name":"first","description":")" + kLong60 +
                           R"(","tags":["x","y"],"size":3,"ratio":0.5},{"id":"b2","state":"<on>","size":0}],"next":"tok"})";
  const std::string resources = R"({"total":2,"resources":[{"metadata":{"guid":"g1","created_at":"2020-01-02T03:04:05Z"},
      "entity":{"name":"n","tags":["a"]}},{"entity":{"description":"d"}}],"next":{"href":"/v2/r?start=x"}})";
  // make builds the result from a decoded record, encoded or held. text and info describe the same
  // record again for the lazy reading, which needs the source and the record's description instead
  // of a decoded object.
  struct Case {
    const char* name;
    std::function<ResultValue(bool held)> make;
    std::string text;  // read lazily, its lists staying in this text
    const RecordInfo* info;
  };
  // The pointer itself gives a held result, and the reference to what it points at gives an
  // encoded one, so both forms come from the same decoded data.
  auto of = [](auto record, bool held) {
    using T = typename decltype(record)::element_type;
    return held ? ResultValue::Of(record) : ResultValue::Of(static_cast<const T&>(*record));
  };
  // Unlike Make, these helpers hand back the shared pointer, since a held result needs the record
  // to be shared and not copied out.
  auto page_of = [&](std::string_view text) {
    auto raw = J(text);
    std::shared_ptr<ItemPage> p;
    EXPECT_TRUE(core::UnmarshalModel(&raw, "", &p, &UnmarshalItemPage).has_value()) << text;
    return p;
  };
  auto list_of = [&](std::string_view text) {
    auto raw = J(text);
    std::shared_ptr<ResourceList> p;
    EXPECT_TRUE(core::UnmarshalModel(&raw, "", &p, &UnmarshalResourceList).has_value()) << text;
    return p;
  };
  auto pair_of = [&](std::string_view text) {
    auto raw = J(text);
    std::shared_ptr<Pair> p;
    EXPECT_TRUE(core::UnmarshalModel(&raw, "", &p, &UnmarshalPair).has_value()) << text;
    return p;
  };
  auto wide_of = [&](std::string_view text) {
    auto raw = J(text);
    std::shared_ptr<WidePage> p;
    EXPECT_TRUE(core::UnmarshalModel(&raw, "", &p, &UnmarshalWidePage).has_value()) << text;
    return p;
  };
  auto one_wide = [&](std::string_view text) {
    auto raw = J(text);
    std::shared_ptr<Wide> p;
    EXPECT_TRUE(core::UnmarshalModel(&raw, "", &p, &UnmarshalWide).has_value()) << text;
    return p;
  };
  // The values cover forms that encoding may rewrite: a date with a fraction and an offset, a date
  // without a time, map keys out of order, a number with an exponent, and angle brackets in a
  // text.
  const std::string wide_full =
      R"({"id":"w1","name":"<n>","created_at":"2020-01-02T03:04:05.5+02:00","description":"2021-02-03","type":true,)"
      R"("state":0.1,"rev":-7,"tags":{"b":"2","a":"1"},"size":1e21,"version":{"v":[1,"x"]},)"
      R"("code":[{"id":"m1","role":"r"},{"id":"m2"}],"message":["a","b"],"reason":{"id":"q","note":"n"}})";
  // Here members are present but zero, empty or null, which is not the same as missing: whether a
  // member is printed may depend on that difference, and the forms must agree on it.
  const std::string wide_zero = R"({"id":"","type":false,"state":0,"rev":0,"tags":{},"size":0,"version":null,)"
                                R"("code":[],"message":[],"reason":{}})";
  const std::string wide = R"({"resources":[)" + wide_full + "," + wide_zero + R"(,{"name":"bare"}],"next":"t"})";
  // The element of zero values comes first because the first element decides on the columns of the
  // list, whatever the second one holds.
  const std::string wide_sparse = R"({"resources":[)" + wide_zero + R"(,{"name":"bare","size":2.5}]})";
  const std::string two = R"({"id":"p","left":[{"id":"l1"},{"id":"l2"}],"right":[{"id":"r1"}]})";
  // Texts long enough to be moved, lent and read in place rather than copied: lines, escapes,
  // text that is no ASCII, one line alone.
  std::string lines;
  while (lines.size() < (size_t{96} << 10)) lines += "a line with \\\"quotes\\\" and \\u00e9\\t tabs\\n";
  // A text of 72 KiB without a line break covers the path where a long text cannot be handled line
  // by line.
  const std::string one_line(size_t{72} << 10, 'w');
  const std::string long_one = R"({"items":[{"id":"big","name":"n","description":")" + lines + R"(","size":1}],"next":"t"})";
  // Long texts stand in the first, second and third element, so the treatment of the first element
  // alone cannot make the case pass.
  const std::string long_three = R"({"items":[{"id":"a","description":")" + one_line + R"("},{"id":"b","description":")" +
                                 lines + R"("},{"id":"c","name":")" + one_line + R"("}]})";
  const std::string long_resource = R"({"total":1,"resources":[{"metadata":{"guid":"g"},"entity":{"name":"n",)"
                                    R"("description":")" + lines + R"("}}]})";
  const Case cases[] = {
      {"one element with a long text", [&](bool h) { return of(page_of(long_one), h); }, long_one, &ItemPage::Info()},
      {"long texts in several elements", [&](bool h) { return of(page_of(long_three), h); }, long_three,
       &ItemPage::Info()},
      {"a long text in a nested record", [&](bool h) { return of(list_of(long_resource), h); }, long_resource,
       &ResourceList::Info()},
      {"list page with next token", [&](bool h) { return of(page_of(page), h); }, page, &ItemPage::Info()},
      {"one element", [&](bool h) { return of(page_of(R"({"items":[{"id":"only"}]})"), h); },
       R"({"items":[{"id":"only"}]})", &ItemPage::Info()},
      {"empty list", [&](bool h) { return of(page_of(R"({"items":[],"next":"t"})"), h); }, R"({"items":[],"next":"t"})",
       &ItemPage::Info()},
      {"no list", [&](bool h) { return of(page_of(R"({"next":"t"})"), h); }, R"({"next":"t"})", &ItemPage::Info()},
      {"nested records and a next link", [&](bool h) { return of(list_of(resources), h); }, resources,
       &ResourceList::Info()},
      {"two lists", [&](bool h) { return of(pair_of(two), h); }, two, &Pair::Info()},
      {"every kind of member in the columns", [&](bool h) { return of(wide_of(wide), h); }, wide, &WidePage::Info()},
      {"zero values leave optional columns out", [&](bool h) { return of(wide_of(wide_sparse), h); }, wide_sparse,
       &WidePage::Info()},
      {"one record of every kind of member", [&](bool h) { return of(one_wide(wide_full), h); }, wide_full,
       &Wide::Info()},
      {"one record of zero values", [&](bool h) { return of(one_wide(wide_zero), h); }, wide_zero, &Wide::Info()},
  };
  auto lazy_of = [](const Case& c) {
    // The text is copied for each call, so each reading starts from the full text of the case,
    // whatever the reader does with the string it is given.
    std::string text = c.text;
    json::ParseOptions o;
    o.allow_trailing = true;
    std::shared_ptr<const lib::model::LazyRecord> lazy = lib::model::ReadLazyRecord(*c.info, text, o);
    EXPECT_NE(lazy, nullptr);
    return lazy ? ResultValue::Held(lazy) : ResultValue();
  };
  // The modes are tried on each case, also where a query names a member the record lacks. The
  // answer may then be null; what counts is that the forms give the same one.
  const std::pair<const char*, const char*> modes[] = {
      {"table", ""}, {"json", ""}, {"yaml", ""}, {"json", "items[].id"}, {"table", "next"}};
  // Counts the first elements that were really handed over, so that the checks on taking cannot
  // pass without one.
  int given_away = 0;
  for (const auto& c : cases) {
    for (const auto& [format, query] : modes) {
      SCOPED_TRACE(std::string(c.name) + " / " + format + " " + query);
      // The record encoded whole is the reference; the held and lazy printings are compared with
      // it.
      const std::string eager = Print(c.make(false), format, query);
      out.str("");
      const std::string held = Print(c.make(true), format, query);
      out.str("");
      EXPECT_EQ(held, eager);
      // Guards against an equality that holds only because neither printing wrote anything.
      EXPECT_FALSE(held.empty());
      const std::string lazy = Print(lazy_of(c), format, query);
      out.str("");
      EXPECT_EQ(lazy, eager) << "read lazily";
      // The printer may take elements out of a result given up to it, so this printing gets a
      // reading of its own.
      EXPECT_EQ(PrintGiven(lazy_of(c), format, query), eager) << "read lazily, given up to the printer";
      out.str("");
    }
    // One answer read lazily printed again and again: what one printing took from its
    // elements is there for the next.
    const ResultValue once = lazy_of(c);
    for (int round = 0; round < 2; ++round)
      for (const auto& [format, query] : modes) {
        SCOPED_TRACE(std::string(c.name) + " / again " + format + " " + query);
        const std::string eager = Print(c.make(false), format, query);
        out.str("");
        EXPECT_EQ(Print(once, format, query), eager);
        out.str("");
      }
    // Printed through a const value, the held first elements stay whole.
    if (once.source() != nullptr && once.source()->lazy != nullptr) {
      // Print takes its result by const reference, and OwnSource cannot be called on a const
      // value, so no first element may have been marked as given.
      for (const auto& l : once.source()->lazy->lists) EXPECT_NE(l.first, lib::model::LazyRecord::First::Given);
    }
    // The one holder takes each held first element once; a copy shares it and takes nothing.
    ResultValue given = lazy_of(c);
    ResultValue copy = given;
    // Two results share the source here, so neither owns it alone and the answer is null. Once
    // copy is replaced, given is the sole holder and gets the source.
    EXPECT_EQ(given.OwnSource(), nullptr);
    copy = ResultValue();
    RecordSource* own = given.OwnSource();
    ASSERT_NE(own, nullptr);
    // Not each source has lazily read lists to take from; the checks below need them.
    if (own->lazy == nullptr) continue;
    for (const auto& l : own->lazy->lists) {
      using First = lib::model::LazyRecord::First;
      // At reads without taking, so this is the value to compare with, and it has to be read
      // before the first Take.
      const json::Value whole = own->At(*l.field, 0);
      const First before = l.first;
      EXPECT_EQ(json::ToCompact(own->Take(*l.field, 0)), json::ToCompact(whole));
      // The state changes from Held to Given and in no other way: a first element that was not
      // held stays in the state it had.
      EXPECT_EQ(l.first, before == First::Held ? First::Given : before);
      given_away += before == First::Held;
      // A second Take finds the held element gone and has to build it again from the text, with
      // the same result.
      EXPECT_EQ(json::ToCompact(own->Take(*l.field, 0)), json::ToCompact(whole)) << "read from the text after";
    }
  }
  // If no first element had ever been held, the checks in the loop would have compared plain
  // readings only.
  EXPECT_GT(given_away, 0);
}

// A query over a list read lazily sees each element as its encoded record, whether the element
// is made whole, made from the part of its text the query reads, or from the parts kept as the
// answer was read (PrintedReads): members the record does not name, dates in other forms,
// nulls, escaped and repeated keys, and parts past their bound.
TEST_F(OutputTest, QueriesOverListsReadInPart) {
  // Each element is odd in its own way. The first has members the record does not name (extra,
  // owner, stray), a null among its tags and a date with an offset. The second has null metadata
  // and writes the key name with an escape. The third repeats that key. The fourth has a null
  // entity, and the fifth a null name and a text with U+2028.
  const std::string odd =
      R"({"total":4,"resources":[)"
      R"({"metadata":{"guid":"g1","created_at":"2020-01-02T03:04:05.5+02:00","rev":"7","extra":1},)"
      R"("entity":{"name":"first","tags":["a",null,"b"],"owner":"x"},"stray":{"name":"no"}},)"
      R"({"metadata":null,"entity":{"na\u006de":"second","description":"d\"q\\"}},)"
      R"({"entity":{"name":"dup","name":"third","tags":[]}},)"
      R"({"metadata":{"guid":"g4"},"entity":null},)"
      R"({"metadata":{"guid":"g5","created_at":"2021-06-07T08:09:10Z"},"entity":{"name":null,"description":"x\u00e9\u2028"}}]})";
  // Twelve elements with 900 characters of description each make the list large enough for the
  // bound on kept parts to matter, which the short text does not.
  std::string long_texts = R"({"total":12,"resources":[)";
  for (int i = 0; i < 12; ++i)
    long_texts += (i ? "," : "") + std::string(R"({"metadata":{"guid":"g)") + std::to_string(i) +
                  R"("},"entity":{"name":"n)" + std::to_string(i) + R"(","description":")" + std::string(900, 'a' + i) +
                  R"("}})";
  long_texts += "]}";
  // The queries range from one member of each element to whole elements, filters, slices, pipes,
  // functions over the list, and "total", which does not touch the list. Some must guard against
  // nulls to be valid at all: contains needs a text to search, and sort_by needs keys of one type,
  // so elements without a name are replaced or filtered out first.
  const char* queries[] = {
      "resources[*].entity.name",
      "resources[?contains(entity.name || '', 'i')].entity.name",
      "resources[?entity.name == 'third']",
      "resources[].metadata.created_at",
      "resources[*].metadata.extra",
      "resources[*].stray.name",
      "resources[*].entity.owner",
      "resources[*].entity.tags",
      "resources[*].entity.tags[1]",
      "resources[*].entity.description",
      "resources[*].entity",
      "resources[*].metadata.{g: guid, r: rev}",
      "resources[*].[metadata.guid, entity.name]",
      "resources[*].metadata.[`1`]",
      "resources[?`true`].metadata",
      "resources[*][0]",
      "resources[?metadata.guid].metadata.guid",
      "resources[?!entity.name].metadata",
      "sort_by(resources[?entity.name], &entity.name)[*].entity.name",
      "max_by(resources[?metadata.guid], &metadata.guid).entity.name",
      "map(&entity.name, resources)",
      "length(resources[?entity.name])",
      "length(resources[*])",
      "resources[?entity.name] | length(@)",
      "length(resources[?metadata.guid].entity)",
      "resources[*].entity | [1].name",
      "resources[*].metadata | [-1:].guid",
      "length(resources[*].entity.description)",
      "resources[1:4].entity.name",
      "resources[-1].entity.description",
      "resources[*].entity.name | sort(@)",
      "{t: total, n: resources[0].entity.name}",
      "keys(resources[0].entity)",
      "total",
  };
  for (const std::string& text : {odd, long_texts}) {
    auto tree = J(text);
    std::shared_ptr<ResourceList> typed;
    ASSERT_TRUE(core::UnmarshalModel(&tree, "", &typed, &UnmarshalResourceList).has_value());
    for (const char* query : queries) {
      SCOPED_TRACE(query);
      // The reference is the typed record encoded whole and queried as plain JSON. Members the
      // record does not name are therefore compared as the model encodes them, not as they stand
      // in the text.
      const std::string eager = Print(ResultValue::Json(lib::model::EncodeRecord(ResourceList::Info(), typed.get())),
                                      "json", query);
      out.str("");
      auto reads = lib::jmespath::Compile(query);
      ASSERT_TRUE(reads.has_value());
      // Without needs the reader keeps no parts, and the query makes them from the text; with
      // them, parts are kept during reading. The same answer must come out both ways.
      for (bool kept : {false, true}) {
        // Each reading gets a string of its own, so text stays as it was for the queries that
        // follow.
        std::string copy = text;
        // Reads gives the parts of the answer that the compiled query looks at, and these are what
        // the reader is told to keep.
        auto lazy = lib::model::ReadLazyRecord(ResourceList::Info(), copy, json::ParseOptions{},
                                               kept ? std::make_shared<const json::Needs>(reads->Reads()) : nullptr);
        ASSERT_NE(lazy, nullptr);
        EXPECT_EQ(Print(ResultValue::Held(lazy), "json", query), eager) << (kept ? "parts kept" : "parts made");
        out.str("");
      }
    }
  }
  // Parts are kept for a query that reads a part of each element, within half the text.
  auto reads = lib::jmespath::Compile("resources[*].entity.description");
  ASSERT_TRUE(reads.has_value());
  std::string copy = long_texts;
  // This query needs the description of each element, by far the largest part of the text, so the
  // kept parts soon reach their bound.
  auto lazy = lib::model::ReadLazyRecord(ResourceList::Info(), copy, json::ParseOptions{},
                                         std::make_shared<const json::Needs>(reads->Reads()));
  // These three checks stop the test in turn, because each line relies on the one before: the
  // record, its single list, and the parts kept for it.
  ASSERT_NE(lazy, nullptr);
  ASSERT_EQ(lazy->lists.size(), 1u);
  ASSERT_NE(lazy->lists[0].parts, nullptr);
  // The twelve descriptions hold 10800 of about 11600 characters, so they cannot all fit in half
  // of the text. Some must be kept, and fewer than twelve.
  const size_t kept = lazy->lists[0].parts->leaves.size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 12u) << "the parts stop at half the text";
}

// A writer that takes nothing (a reader gone).
class TakesNothing : public std::streambuf {
 protected:
  // Both ways into the buffer refuse, blocks here and single characters below. The stream notices
  // the short count or the end-of-file value and marks itself as failed.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int overflow(int) override { return traits_type::eof(); }
};

// Every printer stops at its first failed write: what is left is never formatted.
TEST_F(OutputTest, PrintersStopAtTheFirstFailedWrite) {
  // The result has to be large, because the test compares the time of a full printing with that of
  // one cut short at its start.
  json::Array items;
  for (int i = 0; i < 50000; ++i)
    items.push_back(J(R"({"metadata":{"guid":"g-)" + std::to_string(i) + R"("},"entity":{"name":"a long enough name"}})"));
  json::Object doc;
  doc.Set("resources", json::Value(std::move(items)));
  const auto result = ResultValue::Json(json::Value(std::move(doc)));
  for (const char* format : {"json", "yaml"}) {
    SCOPED_TRACE(format);
    // Each run has its own Utils on the stream to be measured, and the result is shared by the
    // runs and built before them, so its making is not timed. The value is in clock ticks, which
    // is enough as only two runs are compared.
    auto cpu = [&](std::ostream& to) {
      auto printer = std::make_unique<Utils>(clisdk::terminal::NewUI(in, to, err));
      printer->InstallDefaultPrinters();
      printer->SetOutputFormat(format);
      // std::clock counts processor time and not elapsed time, so waiting for other programs
      // weighs little in the comparison.
      const std::clock_t start = std::clock();
      (void)Run([&] { printer->PrintOutput(result); });
      return static_cast<double>(std::clock() - start);
    };
    std::ostringstream whole;
    // The full printing comes first and sets the measure for the one that is cut short.
    const double all = cpu(whole);
    TakesNothing gone;
    std::ostream cut(&gone);
    const double stopped = cpu(cut);
    // The stream must really have failed, or a short time would say nothing about stopping.
    EXPECT_FALSE(cut.good());
    // More than 2 MiB of output, at least 42 bytes for each of the 50000 elements, ensures that
    // the first block is a small share of the whole.
    EXPECT_GT(whole.str().size(), size_t{2} << 20);
    // The first block is made before the first write fails; nothing after it.
    EXPECT_LT(stopped, all * 0.5) << stopped << " of " << all;
  }
}

}  // namespace
}  // namespace tessel::utils
