// Data-quality rules and definitions on the real program against the local platform: the
// listings over their pages, the lookups, get and export with their output forms, the import
// bodies and the deletes, each request as sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

// The project id must be the one that SetUp adds and Quality passes with -P. Being a plain char
// pointer, the base has to be joined to a std::string; two literals cannot be added.
constexpr const char* kBase = "/data_quality/v3/projects/p-1";

// Pages by their start token ("" the first); a page not scripted is a 404.
using Pages = std::map<std::string, std::string>;

// Three pages of rules, one with an empty name and one whose id holds a "/".
const Pages kRulePages = {
    {"", R"({"total_count":5,"limit":2,"next":{"href":"/n","start":"s2"},)"
         R"("rules":[{"name":"Zip check","id":"r-1"},{"name":"","id":"r-empty"}]})"},
    {"s2", R"({"total_count":5,"limit":2,"next":{"href":"/n","start":"s3"},)"
           R"("rules":[{"name":"Age range","id":"r-2"},{"name":"Email format","id":"a/b"}]})"},
    {"s3", R"({"total_count":5,"limit":2,"next":{"href":"","start":""},"rules":[{"name":"Nulls","id":"r-3"}]})"},
};
// Two pages of definitions, then a page without records that still names a next one.
const Pages kDefinitionPages = {
    {"", R"({"total_count":3,"limit":200,"next":{"start":"t2"},)"
         R"("definitions":[{"name":"Not null","id":"d-1","expression":"x is not null"},{"name":"Range","id":"d-2"}]})"},
    {"t2", R"({"next":{"start":"t3"},"definitions":[{"name":"Email","id":"d-3"}]})"},
    {"t3", R"({"next":{"start":"t4"},"definitions":[]})"},
};

// The rules listing sends no limit, and the first request has no query at all. The third page
// gives an empty start token, which ends the walk after three requests.
const std::vector<std::string> kRuleWalk = {std::string("GET ") + kBase + "/rules",
                                            std::string("GET ") + kBase + "/rules?start=s2",
                                            std::string("GET ") + kBase + "/rules?start=s3"};
// Definitions are asked for with limit=200 on every page. The page for t3 has no records, and that
// ends the walk even though it names t4; a request for t4 would get a 404 and fail the command.
const std::vector<std::string> kDefinitionWalk = {std::string("GET ") + kBase + "/definitions?limit=200",
                                                  std::string("GET ") + kBase + "/definitions?limit=200&start=t2",
                                                  std::string("GET ") + kBase + "/definitions?limit=200&start=t3"};

// The walk is taken by value, so the shared constants stay as they are and a test can append its
// own closing request to a copy.
std::vector<std::string> Then(std::vector<std::string> walk, const std::vector<std::string>& more) {
  walk.insert(walk.end(), more.begin(), more.end());
  return walk;
}

// The leading newline gives the blank line between a command's output and its status line;
// expected texts therefore end their own last line before adding this.
const std::string kStatus = "\nStatus code = 0\n";

// Each test starts with project p-1 and the scripted rule and definition pages. A test adds routes
// for single records itself, and may call Serve again to replace a listing.
class VelJobQuality : public VelJobWorkspace {
 protected:
  void SetUp() override {
    // An override hides the base version, so the workspace's own setup must be called here, and it
    // comes first because the lines below build on it.
    VelJobWorkspace::SetUp();
    AddProject("p-1", "Churn");
    Serve("/rules", kRulePages);
    Serve("/definitions", kDefinitionPages);
  }
  // The pages are moved into the handler, which keeps its own copy for as long as it is
  // registered. Serving the same listing again replaces the earlier script.
  static void Serve(const std::string& listing, Pages pages) {
    Platform().AddHandler("GET", kBase + listing, [pages = std::move(pages)](const fake::RecordedRequest& r) {
      // A request without a start parameter looks up the key "", which is the first page.
      auto page = pages.find(r.QueryParam("start").value_or(""));
      if (page == pages.end()) return Answer::Json(404, R"({"errors":[{"message":"no such page"}]})");
      return Answer::Json(200, page->second);
    });
  }
  static Outcome Quality(std::vector<std::string> args) {
    // The project flag goes in right behind the command name, so args must hold at least the
    // command; with an empty list begin() + 1 would be out of range.
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args);
  }
  // The data-quality requests, method and target.
  static std::vector<std::string> Sent(const Outcome& o) {
    // Requests under other paths are left out, so an expected list names the data-quality requests
    // alone. The target is kept as sent, with its query and percent escapes, which lets tests tell
    // a%2Fb from a/b.
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.path.starts_with("/data_quality/")) t.push_back(r.method + " " + r.target);
    return t;
  }
  // Each match overwrites the one before, so the last one wins; with no match the result is null
  // and callers must check it. The pointer leads into o.api and is good only while that Outcome
  // lives.
  static const fake::RecordedRequest* Last(const Outcome& o, const std::string& method) {
    const fake::RecordedRequest* found = nullptr;
    for (const auto& r : o.api)
      if (r.method == method && r.path.starts_with("/data_quality/")) found = &r;
    return found;
  }
  static std::string Path(const std::string& name) {
    const std::string path = Home() + "/" + name;
    // A file left by an earlier run is removed, so finding it afterwards proves that this run
    // wrote it, and its absence that nothing was written. Removing a file that does not exist is
    // no error.
    std::filesystem::remove(path);
    return path;
  }
};

// Output and requests are checked together: the flags change the order and the columns, but the
// pages read are the same for every form of a listing.
TEST_F(VelJobQuality, ListsOverEveryPage) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  // The five rules are 2 + 2 + 1 over the pages, the one with an empty name included. The
  // definitions give 2 + 1 + 0 = 3.
  const std::string rules_total = "\nTotal: 5 Pellam Rules\n" + kStatus;
  const std::string definitions_total = "\nTotal: 3 Pellam Definitions\n" + kStatus;
  // The dashes are three fewer than the heading's letters and are padded to the column:
  // "PellamRule Name" is 15 wide with 12 dashes and 3 spaces, "PellamDefinition Name" is 21 wide
  // with 18 and 3. The last column gets no padding. A rule without a name keeps its line, an empty
  // one among plain names, and sorts before all others.
  const Case cases[] = {
      {"rule names", {"list-quality-rules"}, "...\nZip check\n\nAge range\nEmail format\nNulls\n" + rules_total},
      {"rules with ids",
       {"list-quality-rules", "--with-id"},
       "...\nPellamRule Name|PellamRule ID\n"
       "------------   |----------\n"
       "Zip check      |r-1\n"
       "               |r-empty\n"
       "Age range      |r-2\n"
       "Email format   |a/b\n"
       "Nulls          |r-3\n" +
           rules_total},
      {"rules sorted",
       {"list-quality-rules", "--sort"},
       "...\nPellamRule Name\n------------\n\nAge range\nEmail format\nNulls\nZip check\n" + rules_total},
      {"rules by time keep the service's order",
       {"list-quality-rules", "--sort-by-time"},
       "...\nPellamRule Name\n------------\nZip check\n\nAge range\nEmail format\nNulls\n" + rules_total},
      {"definition names", {"list-quality-definitions"}, "...\nNot null\nRange\nEmail\n" + definitions_total},
      {"definitions sorted with ids",
       {"list-quality-definitions", "--sort", "--with-id"},
       "...\nPellamDefinition Name|PellamDefinition ID\n"
       "------------------   |----------------\n"
       "Email                |d-3\n"
       "Not null             |d-1\n"
       "Range                |d-2\n" +
           definitions_total},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Quality(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    // The command alone decides which walk is expected; sorting happens on what was read and must
    // not show in the requests.
    EXPECT_EQ(Sent(o), c.args[0] == "list-quality-rules" ? kRuleWalk : kDefinitionWalk);
  }
  Outcome o = Quality({"list-quality-rules"});
  // back() on an empty list is undefined, so the test stops here if no request was recorded.
  ASSERT_FALSE(o.api.empty());
  ExpectRequest(o.api.back(), "GET", std::string(kBase) + "/rules?start=s3");
  EXPECT_EQ(o.api.back().header("Content-Type"), std::optional<std::string>("application/json"));
}

// A project without rules, a walk cut by a failing page, and one that would not end.
TEST_F(VelJobQuality, EmptyAndFailingListings) {
  // The only page is empty but names s2 as the next one. The walk must stop at the empty page,
  // since s2 is not scripted and would turn this success into a 404 failure.
  Serve("/rules", {{"", R"({"total_count":0,"next":{"start":"s2"},"rules":[]})"}});
  Outcome empty = Quality({"list-quality-rules"});
  ASSERT_EQ(empty.run.status, 0) << empty.run.err;
  EXPECT_EQ(empty.run.out, "...\n\nTotal: 0 Pellam Rules\n" + kStatus);
  EXPECT_EQ(Sent(empty), std::vector<std::string>{std::string("GET ") + kBase + "/rules"});
  // The heading and its dashes are printed even with no records, and the blank line before the
  // total stays.
  Outcome titled = Quality({"list-quality-rules", "--with-id"});
  EXPECT_EQ(titled.run.out, "...\nPellamRule Name|PellamRule ID\n------------   |----------\n\nTotal: 0 Pellam Rules\n" + kStatus);

  // The first page is good and the second, t2, is a 404. Definition A has been read by then but is
  // not printed: names come out only after the whole walk has succeeded, so the output ends at
  // "...".
  Serve("/definitions", {{"", R"({"next":{"start":"t2"},"definitions":[{"name":"A","id":"d-1"}]})"}});
  Outcome cut = Quality({"list-quality-definitions"});
  EXPECT_EQ(cut.run.status, 1);
  EXPECT_EQ(cut.run.out, "...\n");
  EXPECT_EQ(cut.run.err, Failure("Failed to list quality definitions", "no such page"));

  // A service naming the page just read as the next one ends the walk with a failure.
  Serve("/rules", {{"", R"({"next":{"start":"s2"},"rules":[{"name":"A","id":"r-1"}]})"},
                   {"s2", R"({"next":{"start":"s2"},"rules":[{"name":"B","id":"r-2"}]})"}});
  // The name C is on neither page, so the lookup has to follow the tokens. The page for s2 names
  // s2 again, and the command gives up after two requests instead of asking a third time.
  Outcome looping = Quality({"delete-quality-rule", "--name", "C"});
  EXPECT_EQ(looping.run.status, 1);
  EXPECT_EQ(Sent(looping), (std::vector<std::string>{kRuleWalk[0], kRuleWalk[1]}));
  EXPECT_EQ(looping.run.err, Failure("Failed to find Quality Rule", "the service repeated the page token \"s2\""));
}

// Each case fixes the exact requests, which shows where a lookup stops: a get by name and a rule
// delete by id end at the page with the match, while a delete by name reads on to the last page.
TEST_F(VelJobQuality, LookupsMatchTheValueGivenOnly) {
  // The body does not matter here, as only requests and status are checked for a get. The deletes
  // below answer differently, one with an empty body and one with JSON, for the output checks at
  // the end.
  Route("GET", std::string(kBase) + "/rules/{id}", Answer::Json(200, R"({"id":"x"})"));
  Route("DELETE", std::string(kBase) + "/rules/{id}", Answer::Json(200, ""));
  Route("DELETE", std::string(kBase) + "/definitions/{id}", Answer::Json(200, R"({"deleted":true})"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> sent;
    std::string err;  // empty: status 0
  };
  // With --id given the name is empty, and the first page holds a rule whose name is empty too.
  // The r-2 case proves that this rule is not taken: the walk goes on to page two and deletes r-2.
  // When nothing matches, the message ends with the name given, so a lookup by id leaves it blank
  // after the last space.
  const Case cases[] = {
      {"a name on the second page stops the walk there",
       {"get-quality-rule", "--name", "Age range"},
       {kRuleWalk[0], kRuleWalk[1], std::string("GET ") + kBase + "/rules/r-2"}},
      {"a get by id reads no list", {"get-quality-rule", "--id", "r-3"}, {std::string("GET ") + kBase + "/rules/r-3"}},
      {"a delete by id finds it first",
       {"delete-quality-rule", "--id", "r-3"},
       Then(kRuleWalk, {std::string("DELETE ") + kBase + "/rules/r-3"})},
      {"an id held by a later rule is not taken for the rule without a name",
       {"delete-quality-rule", "--id", "r-2"},
       {kRuleWalk[0], kRuleWalk[1], std::string("DELETE ") + kBase + "/rules/r-2"}},
      {"an id not among the rules", {"delete-quality-rule", "--id", "r-9"}, kRuleWalk,
       Failure("Failed to find Quality Rule", "Failed to find the Velder Rule ")},
      {"names match exactly", {"get-quality-rule", "--name", "nulls"}, kRuleWalk,
       Failure("Failed to find Quality Rule", "Failed to find the Velder Rule nulls")},
      {"a definition by name",
       {"delete-quality-definition", "--name", "Not null"},
       Then(kDefinitionWalk, {std::string("DELETE ") + kBase + "/definitions/d-1"})},
      {"a definition id not among them", {"delete-quality-definition", "--id", "d-9"}, kDefinitionWalk,
       Failure("Failed to read find Quality Definition", "Failed to find the Velder Definition ")},
      // A delete by name reads every page: the name must be one rule's.
      {"an id holding a slash is one segment",
       {"delete-quality-rule", "--name", "Email format"},
       Then(kRuleWalk, {std::string("DELETE ") + kBase + "/rules/a%2Fb"})},
  };
  // The pages are fixed scripts and the deletes remove nothing from them, so the cases do not
  // depend on their order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Quality(c.args);
    // The expected status follows from the error text: an empty one means success.
    EXPECT_EQ(o.run.status, c.err.empty() ? 0 : 1) << o.run.err;
    EXPECT_EQ(Sent(o), c.sent);
    if (!c.err.empty()) { EXPECT_EQ(o.run.err, c.err); }
  }
  // An empty name finds no rule, not even one without a name: refused before any request.
  Outcome unnamed = Quality({"delete-quality-rule", "--name", ""});
  // The refusal comes from the command line check, so the listing is not walked at all.
  EXPECT_EQ(unnamed.run.status, 1);
  EXPECT_TRUE(Sent(unnamed).empty());
  EXPECT_TRUE(unnamed.run.err.ends_with(Failure("Error executing command", "required flag \"name\" is given but empty")))
      << unnamed.run.err;
  // What a delete prints: the answer as it came (an empty one as an empty line).
  EXPECT_EQ(Quality({"delete-quality-rule", "--name", "Nulls"}).run.out, "...\n\n" + kStatus);
  // The body is followed by a newline of the command's own, and the status text brings the blank
  // line after it. The compact JSON is not indented, unlike the output of a get.
  EXPECT_EQ(Quality({"delete-quality-definition", "--name", "Range"}).run.out, "...\n{\"deleted\":true}\n" + kStatus);
}

// Without --name and --id, get, export and delete are refused before any request.
TEST_F(VelJobQuality, NeitherNameNorIdIsRefused) {
  // The list holds plain literals; each is turned into a std::string, which starts_with and the
  // argument list below need.
  for (const std::string command : {"get-quality-rule", "export-quality-rule", "delete-quality-rule",
                                    "get-quality-definition", "export-quality-definition", "delete-quality-definition"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    // An export also gets its file name, so that the missing name and id are all that is left to
    // refuse.
    if (command.starts_with("export")) args.insert(args.end(), {"-f", Path("never.json")});
    Outcome o = Quality(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("At least one of name,id must be specified"), std::string::npos) << o.run.err;
    EXPECT_TRUE(Sent(o).empty());
  }
  // The opposite mistake, both selectors at once, has its own message.
  Outcome both = Quality({"get-quality-rule", "--name", "a", "--id", "b"});
  EXPECT_EQ(both.run.status, 1);
  EXPECT_NE(both.run.err.find("Only one of name,id must be specified"), std::string::npos) << both.run.err;
}

// A rule as the service answers it, compact; number texts and member order must survive.
const std::string kRuleAnswer = R"({"name":"Age range","id":"r-2","score":1.50,"limit":1e3,"tags":["a<b"],"empty":{}})";
// Only whitespace differs from the compact answer: four spaces a level, an empty object kept on
// one line. 1.50 and 1e3 keep their digits, which a pass through a floating-point number would
// lose, and "<" is not escaped. The text has no closing newline; printing adds one and writing to
// a file does not.
const std::string kRuleIndented =
    "{\n"
    "    \"name\": \"Age range\",\n"
    "    \"id\": \"r-2\",\n"
    "    \"score\": 1.50,\n"
    "    \"limit\": 1e3,\n"
    "    \"tags\": [\n"
    "        \"a<b\"\n"
    "    ],\n"
    "    \"empty\": {}\n"
    "}";

// The output forms differ by command: a get prints or writes indented JSON, a rule export writes
// the same indented form, and a definition export writes the answer's bytes untouched.
TEST_F(VelJobQuality, GetsAndExports) {
  Route("GET", std::string(kBase) + "/rules/{id}", Answer::Json(200, kRuleAnswer));
  Route("GET", std::string(kBase) + "/rules/{id}/export", Answer::Json(200, kRuleAnswer));
  // Uneven spaces, the number 2.0 and the closing newline are there so that any reformatting of
  // the text would show in the written file.
  const std::string definition = "{\"name\": \"Range\",  \"id\":\"d-2\" ,\"n\":2.0}\n";
  Route("GET", std::string(kBase) + "/definitions/{id}", Answer::Json(200, definition));
  Route("GET", std::string(kBase) + "/definitions/{id}/export", Answer::Json(200, definition));

  Outcome json = Quality({"get-quality-rule", "--id", "r-2"});
  ASSERT_EQ(json.run.status, 0) << json.run.err;
  // The JSON form starts straight with the body, without the "..." line that the table and file
  // forms print.
  EXPECT_EQ(json.run.out, kRuleIndented + "\n" + kStatus);

  Outcome table = Quality({"get-quality-definition", "--id", "a/b", "--output", "table"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  // For one definition the table form prints no record, only the progress line and the status.
  EXPECT_EQ(table.run.out, "...\n" + kStatus);
  EXPECT_EQ(Sent(table), std::vector<std::string>{std::string("GET ") + kBase + "/definitions/a%2Fb"});

  const std::string got = Path("rule.json");
  Outcome file = Quality({"get-quality-rule", "--name", "Age range", "--output", "file", "-f", got});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  EXPECT_EQ(file.run.out, "...\n" + kStatus) << "no body beside the file";
  // The file holds the indented text alone, without the newline that the printed form adds.
  EXPECT_EQ(ReadText(got), kRuleIndented);

  const std::string exported = Path("export.json");
  Outcome rule = Quality({"export-quality-rule", "--id", "a/b", "-f", exported});
  ASSERT_EQ(rule.run.status, 0) << rule.run.err;
  EXPECT_EQ(rule.run.out, "...\n" + kStatus);
  // A rule export by id goes straight to the record without reading the list, and the slash in the
  // id is sent as %2F so that it stays one path segment.
  EXPECT_EQ(Sent(rule), std::vector<std::string>{std::string("GET ") + kBase + "/rules/a%2Fb/export"});
  EXPECT_EQ(ReadText(exported), kRuleIndented);

  // A definition's export is looked up even with --id, and written byte for byte.
  Outcome def = Quality({"export-quality-definition", "--id", "d-2", "-f", exported});
  ASSERT_EQ(def.run.status, 0) << def.run.err;
  // d-2 is on the first page, yet all three pages are read before the export is requested.
  EXPECT_EQ(Sent(def), Then(kDefinitionWalk, {std::string("GET ") + kBase + "/definitions/d-2/export"}));
  // The same path held the longer rule export a moment ago, so equality also shows that the old
  // content was replaced and not just overwritten at its start.
  EXPECT_EQ(ReadText(exported), definition);
  // The lookup fails before any export request, so the output file must not be created. The
  // message again ends blank because no name was given.
  Outcome missing = Quality({"export-quality-definition", "--id", "d-9", "-f", Path("none.json")});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_EQ(missing.run.err, Failure("Failed to find Quality Definition", "Failed to find the Velder Definition "));
  EXPECT_FALSE(std::filesystem::exists(Home() + "/none.json"));
}

// An answer that is not JSON, and a file that cannot be written: a failure, nothing written.
TEST_F(VelJobQuality, UnreadableAnswersAndFailedWrites) {
  // These answers have status 200, so the failure has to come from reading the body. The
  // definition answer further down is valid JSON, which leaves the file as the only thing that can
  // fail in its case.
  Route("GET", std::string(kBase) + "/rules/{id}", Answer::Text(200, "<html>busy</html>"));
  Route("GET", std::string(kBase) + "/rules/{id}/export", Answer::Text(200, "{\"cut\":"));
  Route("GET", std::string(kBase) + "/definitions/{id}", Answer::Json(200, "{}"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string context;
    std::string file;  // must not exist afterwards
  };
  // The folder does not exist, and the command is expected to fail rather than create it.
  const std::string nowhere = Home() + "/no-such-folder/out.json";
  // Path runs while this array is built, so leftovers of g.json and e.json are gone before the
  // first command starts. An empty file field means that there is nothing to look for.
  const Case cases[] = {
      {"get printing", {"get-quality-rule", "--id", "r-1"}, "Failed to get rule", ""},
      {"get to a file", {"get-quality-rule", "--id", "r-1", "--output", "file", "-f", Path("g.json")}, "Failed to get rule",
       Home() + "/g.json"},
      {"export", {"export-quality-rule", "--id", "r-1", "-f", Path("e.json")}, "Failed to export rule", Home() + "/e.json"},
      {"get into no folder", {"get-quality-definition", "--id", "d-1", "--output", "file", "-f", nowhere},
       "Failed to get definition", nowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Quality(c.args);
    EXPECT_EQ(o.run.status, 1);
    // Only the context is compared, as the reason after it depends on the JSON reader or the file
    // system.
    EXPECT_TRUE(o.run.err.starts_with("FAILED\n" + c.context + ":\n")) << o.run.err;
    // The status line belongs to success, so it must be missing even where "..." has already been
    // printed.
    EXPECT_EQ(o.run.out.find("Status code"), std::string::npos) << o.run.out;
    if (!c.file.empty()) { EXPECT_FALSE(std::filesystem::exists(c.file)); }
  }
}

// An export file with members the records do not name, at several depths, and a binding
// without a column type and a source column without a data asset.
const std::string kExportFile = R"({"metadata":[{"version":2,"extra":1,"rule":{"name":"Old","id":"r-1","is_valid":true,)"
                                R"("unknown":"x","input":{"definitions":[{"definition":{"id":"d-1","stray":0},)"
                                R"("disambiguator":1,"bindings":[{"variable_name":"col","target":{"data_asset":{"id":"da-1"},)"
                                R"("column_name":"c1","type":"column","junk":1}},{"variable_name":"v2","column_type":)"
                                R"({"type":"string","max_length":10,"is_unicode_string":true,"is_nullable":false}}]}]},)"
                                R"("output":{"columns":[{"name":"out","type":"string","source_column":{"column_name":"c1"}}],)"
                                R"("links":[],"maximum_record_count":100},"velder":{"flow":{"name":"f"},)"
                                R"("propagate_all_incoming_columns":true},"href":"/x"}}]})";

// The body sent for it, with the rule's name and its first definition's id as given.
std::string ImportBody(const std::string& name, const std::string& definition) {
  // Against the file, the members extra, unknown, stray and junk are gone, and so is the empty
  // links list. The first binding gains a column_type with empty, zero and false values, and the
  // source column an empty data_asset, while the second binding's missing target stays out. Both
  // arguments are put in without JSON escaping, so they must not hold quotes or backslashes.
  return R"({
    "metadata": [
        {
            "version": 2,
            "rule": {
                "name": ")" + name + R"(",
                "id": "r-1",
                "is_valid": true,
                "input": {
                    "definitions": [
                        {
                            "definition": {
                                "id": ")" + definition + R"("
                            },
                            "disambiguator": 1,
                            "bindings": [
                                {
                                    "variable_name": "col",
                                    "target": {
                                        "data_asset": {
                                            "id": "da-1"
                                        },
                                        "column_name": "c1",
                                        "type": "column"
                                    },
                                    "column_type": {
                                        "type": "",
                                        "max_length": 0,
                                        "is_unicode_string": false,
                                        "is_nullable": false
                                    }
                                },
                                {
                                    "variable_name": "v2",
                                    "column_type": {
                                        "type": "string",
                                        "max_length": 10,
                                        "is_unicode_string": true,
                                        "is_nullable": false
                                    }
                                }
                            ]
                        }
                    ]
                },
                "output": {
                    "columns": [
                        {
                            "name": "out",
                            "type": "string",
                            "source_column": {
                                "data_asset": {},
                                "column_name": "c1"
                            }
                        }
                    ],
                    "maximum_record_count": 100
                },
                "velder": {
                    "flow": {
                        "name": "f"
                    },
                    "propagate_all_incoming_columns": true
                },
                "href": "/x"
            }
        }
    ]
})";
}

// Every case imports the same file; the flags may change just the rule's name and the id of its
// first definition, and everything else in the body must come out the same.
TEST_F(VelJobQuality, RuleImportBodies) {
  Route("POST", std::string(kBase) + "/import_rule", Answer::Json(200, R"({"id":"r-new"})"));
  const std::string file = WriteFile("rule-export.json", kExportFile);
  const std::string post = std::string("POST ") + kBase + "/import_rule";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string rule_name, definition;
    std::vector<std::string> sent;
  };
  // --def needs the id, so it reads all three definition pages and turns "Range" into d-2 before
  // the import. With -D d-5 beside it there is no lookup, and the id is sent as given although no
  // page holds it.
  const Case cases[] = {
      {"as in the file", {}, "Old", "d-1", {post}},
      {"a new name and definition id", {"--name", "Renamed", "--def-id", "d-7"}, "Renamed", "d-7", {post}},
      {"a definition by name", {"--def", "Range"}, "Old", "d-2", Then(kDefinitionWalk, {post})},
      {"--def-id wins over --def", {"--def", "Range", "-D", "d-5"}, "Old", "d-5", {post}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"import-quality-rule", "-f", file};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Quality(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n{\"id\":\"r-new\"}\n" + kStatus);
    // The list shows whether definitions were looked up first, and that the import itself was sent
    // once.
    EXPECT_EQ(Sent(o), c.sent);
    const fake::RecordedRequest* sent = Last(o, "POST");
    // Last gives null when nothing was posted, and the next lines read through the pointer.
    ASSERT_NE(sent, nullptr);
    ExpectRequest(*sent, "POST", std::string(kBase) + "/import_rule", ImportBody(c.rule_name, c.definition));
    EXPECT_EQ(sent->header("Content-Type"), std::optional<std::string>("application/json"));
  }
}

// Each file is turned down before a request is made. The import route would answer with success,
// so a request that slipped through would show both in the status and in the recorded list.
TEST_F(VelJobQuality, ImportFilesThatCannotBeSent) {
  Route("POST", std::string(kBase) + "/import_rule", Answer::Json(200, "{}"));
  struct Case {
    std::string name, text;
    std::vector<std::string> flags;
    std::string error;  // after "the file '<path>' "
  };
  // The first three files have the wrong shape, the next two the right shape but no entry. An
  // empty metadata list is reported as such even when --name asks for a change. The last two have
  // no rule or no definition for the flag to act on; their error field is empty because only the
  // context and the file's path are checked.
  const Case cases[] = {
      {"a number as text", R"({"metadata":[{"version":"two"}]})", {}, "is not a rule export: "},
      {"a list as an object", R"({"metadata":{"version":2}})", {}, "is not a rule export: "},
      {"not an object", R"([1,2])", {}, "is not a rule export: "},
      {"no metadata", R"({"rules":[]})", {}, "holds no metadata entry"},
      {"an empty metadata list", R"({"metadata":[]})", {"--name", "n"}, "holds no metadata entry"},
      {"no rule to rename", R"({"metadata":[{"version":1}]})", {"--name", "n"}, ""},
      {"no definition to set", R"({"metadata":[{"rule":{"name":"a","input":{"definitions":[]}}}]})", {"--def-id", "d-1"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One file name serves all cases and is written anew for each, so the command must run before
    // the next turn of the loop.
    const std::string file = WriteFile("bad.json", c.text);
    std::vector<std::string> args = {"import-quality-rule", "-f", file};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Quality(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(Sent(o).empty());
    EXPECT_TRUE(o.run.err.starts_with("FAILED\nFailed to import rule:\n")) << o.run.err;
    // Whatever the reason, the message has to name the file.
    EXPECT_NE(o.run.err.find(file), std::string::npos) << o.run.err;
    if (!c.error.empty()) { EXPECT_NE(o.run.err.find("'" + file + "' " + c.error), std::string::npos) << o.run.err; }
  }
  // A file that cannot be opened fails under its own context, which names the path, and not under
  // "Failed to import rule".
  Outcome absent = Quality({"import-quality-rule", "-f", Home() + "/absent.json"});
  EXPECT_EQ(absent.run.status, 1);
  EXPECT_TRUE(absent.run.err.starts_with("FAILED\nError opening file '" + Home() + "/absent.json':\n")) << absent.run.err;
  EXPECT_TRUE(Sent(absent).empty());
}

// A definition file is sent as it is, in contrast to the rule import, which rebuilds the body from
// the members it knows.
TEST_F(VelJobQuality, DefinitionImportSendsTheFileAsItIs) {
  // The first import takes the 200 and the second the 409, so the two runs below must stay in this
  // order.
  Route("POST", std::string(kBase) + "/import_definition",
        {Answer::Json(200, R"({"id":"d-new"})"), Answer::Json(409, R"({"errors":[{"message":"exists"}]})")});
  // The line break, the uneven spaces, the unknown member and 2.50 would each change if the text
  // were parsed and written again.
  const std::string text = "{\"name\": \"Range\",\n  \"junk\": [1, 2.50],\"z\":{}}\n";
  const std::string file = WriteFile("definition-export.json", text);
  // The --name flag is accepted but has no effect: the body checked below still says "Range".
  Outcome o = Quality({"import-quality-definition", "--name", "ignored", "-f", file});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n{\"id\":\"d-new\"}\n" + kStatus);
  EXPECT_EQ(Sent(o), std::vector<std::string>{std::string("POST ") + kBase + "/import_definition"});
  ExpectRequest(o.api.back(), "POST", std::string(kBase) + "/import_definition", text);

  // The same file goes in without --name, and the service's refusal is reported with its own
  // message.
  Outcome refused = Quality({"import-quality-definition", "-f", file});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_EQ(refused.run.err, Failure("Failed to import definition", "exists"));
}

}  // namespace
}  // namespace tessel::e2e
