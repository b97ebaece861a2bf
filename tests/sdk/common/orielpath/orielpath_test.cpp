/*
 * Pins how ORIEL Path text turns into a value and back into text. Table rows go through
 * ParseOrielPath and are checked field by field, or against the exact error text; later tests call
 * Resolve on the parsed value and then look at the canonical paths, String, the comparison, the
 * flags and the JSON form. The order of calls matters: parsing leaves Scope.Path and Resource.Path
 * empty, Resolve fills them, and String can print different text before and after it. The quoting
 * and list formats that the error texts use are pinned on their own at the end.
 */
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/common/orielpath/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::sdk::common::orielpath {
namespace {

// One row for both suites. A field left out keeps its empty default and is still compared, so a
// successful row also states which parts must stay empty. Rows that set an error ignore the fields
// after it. Designated initializers must follow declaration order, so moving a field here means
// reordering the rows.
struct ParseCase {
  std::string text;
  // Also the switch between the two outcomes: empty means the parse must succeed.
  std::string error;  // whole error text when the parse fails
  std::string context;
  std::string scope_type;
  std::string scope_id;
  // May be empty while the id is set: the text "a1" gives an id whose type is not known yet.
  std::string resource_type;
  std::string resource_id;
  // Comes from the asset_type query parameter or from a special segment: "jobs/j1" gives type
  // "assets" with asset type "job".
  std::string asset_type;
  // The "files" segment itself is dropped, so "files/x/y" gives "x/y", but a mounted path keeps
  // its whole text, as in "/mnts/vol/a.csv".
  std::string file;
  bool mounted = false;
  std::string name;
  // Compared as a vector, so order and repeats count here, although Equal ignores the order of
  // tags.
  std::vector<std::string> tags;
};

// The text goes between the parentheses raw, while causes carry it quoted. For "assets/a" followed
// by a newline, the message holds a real newline in the first place and a backslash and "n" in the
// second.
std::string Invalid(const std::string& text, const std::string& cause) {
  return "invalid ORIEL Path (" + text + ") format: " + cause;
}

// Both suites below run the same body on this fixture; the row alone decides whether success or
// failure is expected.
class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Reads) {
  const ParseCase& c = GetParam();
  auto p = ParseOrielPath(c.text);
  if (!c.error.empty()) {
    // Must be an ASSERT: the next lines read the error, which exists only when the parse failed.
    ASSERT_FALSE(p) << "parsed " << c.text;
    EXPECT_EQ(p.error().message(), c.error);
    // The error is also checked by type, so callers can rely on As and need not match text. As
    // gives a null pointer for another error type, hence the check before the pointer is used.
    const auto* detail = p.error().As<InvalidOrielPathError>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Path, c.text);
    // Leaves before the success checks, which dereference a value that a failed parse does not
    // have.
    return;
  }
  // Stops the test on failure because everything below dereferences p. The streamed message is
  // evaluated only when the assertion fails, so error() is not called on a successful result.
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Query.Context, c.context);
  EXPECT_EQ(p->Scope.Type, c.scope_type);
  EXPECT_EQ(p->Scope.ID, c.scope_id);
  EXPECT_EQ(p->Resource.Type, c.resource_type);
  EXPECT_EQ(p->Resource.ID, c.resource_id);
  EXPECT_EQ(p->Query.AssetType, c.asset_type);
  EXPECT_EQ(p->File.Path, c.file);
  EXPECT_EQ(p->File.Mounted, c.mounted);
  EXPECT_EQ(p->Query.Name, c.name);
  EXPECT_EQ(p->Query.Tags, c.tags);
  // Parsing alone does not fill the canonical paths, even for a complete path; that is left to
  // Resolve.
  EXPECT_TRUE(p->Scope.Path.empty() && p->Resource.Path.empty());
  // Holds for the empty text too, which parses to an empty path that still has a URL.
  EXPECT_TRUE(p->Query.URL.has_value());
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParseTest, testing::Values(
    ParseCase{.text = ""},
    ParseCase{.text = "oriel://ctx/projects/p1", .context = "ctx", .scope_type = "projects", .scope_id = "p1"},
    ParseCase{.text = "oriel://ctx/projects", .context = "ctx", .scope_type = "projects"},
    ParseCase{.text = "oriel://ctx/projects/p1/assets/a1", .context = "ctx", .scope_type = "projects",
              .scope_id = "p1", .resource_type = "assets", .resource_id = "a1"},
    ParseCase{.text = "oriel://ctx/spaces/s1/jobs/j1", .context = "ctx", .scope_type = "spaces", .scope_id = "s1",
              .resource_type = "assets", .resource_id = "j1", .asset_type = "job"},
    ParseCase{.text = "oriel://ctx/projects/p1/connections/c1/files/dir/f.csv", .context = "ctx",
              .scope_type = "projects", .scope_id = "p1", .resource_type = "assets", .resource_id = "c1",
              .asset_type = "connection", .file = "dir/f.csv"},
    ParseCase{.text = "oriel://ctx/projects/p1/assets?name=foo", .context = "ctx", .scope_type = "projects",
              .scope_id = "p1", .resource_type = "assets", .name = "foo"},
    ParseCase{.text = "oriel://ctx/projects/p1/a1", .context = "ctx", .scope_type = "projects", .scope_id = "p1",
              .resource_id = "a1"},
    ParseCase{.text = "oriel://ctx/projects/p1/files/a/b.txt", .context = "ctx", .scope_type = "projects",
              .scope_id = "p1", .file = "a/b.txt"},
    ParseCase{.text = "oriel://ctx/files/a/b", .context = "ctx", .file = "a/b"},
    ParseCase{.text = "oriel://ctx/mnts/vol/a.csv", .context = "ctx", .file = "/mnts/vol/a.csv", .mounted = true},
    ParseCase{.text = "/catalogs/c1/deployments/d1", .scope_type = "catalogs", .scope_id = "c1",
              .resource_type = "deployments", .resource_id = "d1"},
    ParseCase{.text = "oriel:///spaces/s1", .scope_type = "spaces", .scope_id = "s1"},
    ParseCase{.text = "ORIEL://ctx/projects/p1", .context = "ctx", .scope_type = "projects", .scope_id = "p1"},
    // Relative forms.
    ParseCase{.text = "assets/a1", .resource_type = "assets", .resource_id = "a1"},
    ParseCase{.text = "notebooks/n1", .resource_type = "assets", .resource_id = "n1", .asset_type = "notebook"},
    ParseCase{.text = "a1", .resource_id = "a1"},
    ParseCase{.text = "files/x/y", .file = "x/y"},
    ParseCase{.text = "deployments?name=dep", .resource_type = "deployments", .name = "dep"},
    ParseCase{.text = "assets/a1?asset_type=data_asset", .resource_type = "assets", .resource_id = "a1",
              .asset_type = "data_asset"},
    // A special segment wins over the query's asset type; deployments keep it.
    ParseCase{.text = "jobs/j1?asset_type=x", .resource_type = "assets", .resource_id = "j1", .asset_type = "job"},
    ParseCase{.text = "deployments/d1?asset_type=job", .resource_type = "deployments", .resource_id = "d1",
              .asset_type = "job"},
    // A resource without a scope in the absolute form: the id is the resource's.
    ParseCase{.text = "oriel://ctx/assets/a1", .context = "ctx", .resource_type = "assets", .resource_id = "a1"},
    ParseCase{.text = "oriel://ctx/connections/c1/files/f", .context = "ctx", .resource_type = "assets",
              .resource_id = "c1", .asset_type = "connection", .file = "f"},
    ParseCase{.text = "oriel://ctx/jobs", .context = "ctx", .resource_type = "assets", .asset_type = "job"},
    // Tags: split, trimmed, kept once, in order of first appearance, from both keys.
    ParseCase{.text = "assets/a?tags=b,%20a ,b&tag=c,a", .resource_type = "assets", .resource_id = "a",
              .tags = {"b", "a", "c"}},
    ParseCase{.text = "assets/a?tags=,x,", .resource_type = "assets", .resource_id = "a", .tags = {"", "x"}},
    ParseCase{.text = "assets/a?name=a+b%26c", .resource_type = "assets", .resource_id = "a", .name = "a b&c"},
    // Empty segments and trailing slashes follow the segment rules.
    ParseCase{.text = "oriel://ctx/projects/p1/", .context = "ctx", .scope_type = "projects", .scope_id = "p1"},
    ParseCase{.text = "oriel://ctx/projects//assets/a1", .context = "ctx", .scope_type = "projects",
              .resource_type = "assets", .resource_id = "a1"},
    ParseCase{.text = "files//x", .file = "/x"},
    // Unicode, written as it is or escaped.
    ParseCase{.text = "oriel://kontekst-\xc3\xbc/projects/\xe6\x97\xa5\xe6\x9c\xac", .context = "kontekst-\xc3\xbc",
              .scope_type = "projects", .scope_id = "\xe6\x97\xa5\xe6\x9c\xac"},
    ParseCase{.text = "oriel://ctx/projects/%E6%97%A5%E6%9C%AC", .context = "ctx", .scope_type = "projects",
              .scope_id = "\xe6\x97\xa5\xe6\x9c\xac"},
    // An escaped slash stays inside its segment.
    ParseCase{.text = "/projects/a%2Fb/assets/c%3Fd", .scope_type = "projects", .scope_id = "a/b",
              .resource_type = "assets", .resource_id = "c?d"}));

INSTANTIATE_TEST_SUITE_P(Errors, ParseTest, testing::Values(
    ParseCase{.text = "http://ctx/projects/p", .error = Invalid("http://ctx/projects/p", "unexpected schema: \"http\"")},
    ParseCase{.text = "oriel://ctx", .error = Invalid("oriel://ctx", "at least one path segment expected: \"oriel://ctx\"")},
    ParseCase{.text = "oriel://ctx?name=x",
              .error = Invalid("oriel://ctx?name=x", "at least one path segment expected: \"oriel://ctx?name=x\"")},
    ParseCase{.text = "oriel://ctx/things/x", .error = Invalid("oriel://ctx/things/x", "invalid ORIEL scope type: \"things\"")},
    ParseCase{.text = "oriel://ctx/", .error = Invalid("oriel://ctx/", "invalid ORIEL scope type: \"\"")},
    ParseCase{.text = "oriel://ctx//projects/p", .error = Invalid("oriel://ctx//projects/p", "invalid ORIEL scope type: \"\"")},
    ParseCase{.text = "oriel://ctx/\xff", .error = Invalid("oriel://ctx/\xff", "invalid ORIEL scope type: \"\\xff\"")},
    ParseCase{.text = "assets/a1/files/x",
              .error = Invalid("assets/a1/files/x", "file path allowed only for connection asset: \"\"")},
    ParseCase{.text = "oriel://c/projects/p/jobs/j/files/x",
              .error = Invalid("oriel://c/projects/p/jobs/j/files/x", "file path allowed only for connection asset: \"job\"")},
    ParseCase{.text = "assets/a1/extra/more",
              .error = Invalid("assets/a1/extra/more", "unexpected path segments: [\"extra\" \"more\"]")},
    ParseCase{.text = "oriel://ctx/projects/p1/assets/a1/",
              .error = Invalid("oriel://ctx/projects/p1/assets/a1/", "unexpected path segments: [\"\"]")},
    ParseCase{.text = "assets//x", .error = Invalid("assets//x", "unexpected path segments: [\"x\"]")},
    ParseCase{.text = "projects/p1", .error = Invalid("projects/p1", "invalid ORIEL resource type: \"projects\"")},
    ParseCase{.text = "p1?name=x", .error = Invalid("p1?name=x", "invalid ORIEL resource type: \"p1\"")},
    ParseCase{.text = "assets?name=a&name=b", .error = Invalid("assets?name=a&name=b", "invalid `name` parameter: [\"a\" \"b\"]")},
    ParseCase{.text = "assets?rev=1&rev=", .error = Invalid("assets?rev=1&rev=", "invalid `rev` parameter: [\"1\" \"\"]")},
    ParseCase{.text = "assets/a?foo=1&bar&foo=2",
              .error = Invalid("assets/a?foo=1&bar&foo=2", "unexpected query parameters: [\"foo\" \"bar\"]")},
    // A repeated known key is reported before unknown keys.
    ParseCase{.text = "assets?zz=1&asset_type=a&asset_type=b",
              .error = Invalid("assets?zz=1&asset_type=a&asset_type=b", "invalid `asset_type` parameter: [\"a\" \"b\"]")},
    // Malformed URL text.
    ParseCase{.text = "oriel://ctx/projects/p%zz",
              .error = Invalid("oriel://ctx/projects/p%zz",
                               "parse \"oriel://ctx/projects/p%zz\": invalid URL escape \"%zz\"")},
    ParseCase{.text = "assets?name=%4", .error = Invalid("assets?name=%4", "parse \"assets?name=%4\": invalid URL escape \"%4\"")},
    ParseCase{.text = "oriel://c%g1/projects/p",
              .error = Invalid("oriel://c%g1/projects/p", "parse \"oriel://c%g1/projects/p\": invalid URL escape \"%g1\"")},
    ParseCase{.text = "oriel://my ctx/projects/p",
              .error = Invalid("oriel://my ctx/projects/p",
                               "parse \"oriel://my ctx/projects/p\": invalid character \" \" in host name")},
    ParseCase{.text = "oriel://ctx:x/projects/p",
              .error = Invalid("oriel://ctx:x/projects/p", "parse \"oriel://ctx:x/projects/p\": invalid port \":x\" after host")},
    ParseCase{.text = "assets/a\n", .error = Invalid("assets/a\n", "parse \"assets/a\\n\": invalid control character in URL")},
    ParseCase{.text = ":x", .error = Invalid(":x", "parse \":x\": missing protocol scheme")},
    ParseCase{.text = "a b:c/d", .error = Invalid("a b:c/d", "parse \"a b:c/d\": first path segment in URL cannot contain colon")},
    ParseCase{.text = "oriel:projects/p", .error = Invalid("oriel:projects/p", "at least one path segment expected: \"oriel:projects/p\"")}));

// Resolves each path, then parses the printed text and resolves it again. The second pass must
// print the same text, so the canonical form is stable.
TEST(ResolveTest, FillsCanonicalPaths) {
  struct Case {
    std::string text;
    // Scope part alone, without resource, file or revision.
    std::string scope_path;
    // Stays empty when the path names no resource, even if it has a file. The file part is left
    // out here and shows up only in the printed text.
    std::string resource_path;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"oriel://ctx/spaces/s1", "oriel://ctx/spaces/s1", "", "oriel://ctx/spaces/s1"},
      {"oriel://ctx/projects/p1/assets/a1?name=x", "oriel://ctx/projects/p1", "oriel://ctx/projects/p1/assets/a1",
       "oriel://ctx/projects/p1/assets/a1"},
      // The asset kind's own segment comes back, also for a deployment that names one.
      {"oriel://ctx/projects/p1/jobs/j1?rev=3", "oriel://ctx/projects/p1", "oriel://ctx/projects/p1/jobs/j1?rev=3",
       "oriel://ctx/projects/p1/jobs/j1?rev=3"},
      {"/projects/p1/deployments/d1?asset_type=job", "oriel:///projects/p1", "oriel:///projects/p1/jobs/d1",
       "oriel:///projects/p1/jobs/d1"},
      {"oriel://ctx/projects/p1/files/a/b", "oriel://ctx/projects/p1", "", "oriel://ctx/projects/p1/files/a/b"},
      // The file part stays in the path, before the revision.
      {"oriel://c/projects/p/connections/k/files/x?rev=2", "oriel://c/projects/p",
       "oriel://c/projects/p/connections/k?rev=2", "oriel://c/projects/p/connections/k/files/x?rev=2"},
      // Values that would read back differently are escaped.
      {"/projects/a%2Fb/assets/c%3Fd?rev=1%262", "oriel:///projects/a%2Fb", "oriel:///projects/a%2Fb/assets/c%3Fd?rev=1%262",
       "oriel:///projects/a%2Fb/assets/c%3Fd?rev=1%262"},
      {"oriel://a%40b/projects/p q", "oriel://a%40b/projects/p q", "", "oriel://a%40b/projects/p q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParseOrielPath(c.text);
    ASSERT_TRUE(p) << p.error().message();
    // Has to come before the checks below: without it both canonical paths are empty, and a path
    // with a file would print its file part alone.
    ASSERT_TRUE(p->Resolve()) << c.text;
    EXPECT_EQ(p->Scope.Path, c.scope_path);
    EXPECT_EQ(p->Resource.Path, c.resource_path);
    EXPECT_EQ(p->String(), c.printed);
    // Feeds the canonical text back in, to show that nothing needed for resolution was lost in
    // printing.
    auto again = ParseOrielPath(p->String());
    ASSERT_TRUE(again) << again.error().message();
    ASSERT_TRUE(again->Resolve());
    EXPECT_EQ(again->String(), c.printed);
    // Ids and revision are compared, but not the types: "deployments/d1?asset_type=job" prints as
    // "jobs/d1", and a "jobs" segment reads back with the type "assets".
    EXPECT_EQ(again->Scope.ID, p->Scope.ID);
    EXPECT_EQ(again->Resource.ID, p->Resource.ID);
    EXPECT_EQ(again->Query.Revision, p->Query.Revision);
  }
}

// Resolve needs a scope type and id and, when a resource is named, its type and id as well. A
// refused path must be left as it was, so callers can still print it or fill in the rest and try
// again.
TEST(ResolveTest, RefusesIncompletePathsAndChangesNothing) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"NA", "Provided ORIEL Path is empty and represents not available resource"},
      {"oriel://ctx/projects/p/NA", "Provided ORIEL Path is empty and represents not available resource"},
      {"assets/a1", "Expected resolved ORIEL Path, got: \"assets/a1\""},
      {"oriel://ctx/projects", "Expected resolved ORIEL Path, got: \"oriel://ctx/projects\""},
      {"oriel://ctx/projects/p/assets?name=x", "Expected resolved ORIEL Path, got: \"oriel://ctx/projects/p/assets?name=x\""},
      {"/projects/p/a1", "Expected resolved ORIEL Path, got: \"/projects/p/a1\""},
      {"", "Expected resolved ORIEL Path, got: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParseOrielPath(c.text);
    ASSERT_TRUE(p);
    // Taken before the call, to compare with the text after the failure.
    const std::string before = p->String();
    auto st = p->Resolve();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_TRUE(p->Scope.Path.empty());
    EXPECT_TRUE(p->Resource.Path.empty());
    EXPECT_EQ(p->String(), before);
  }
  // Built by hand: the id alone is enough for this error type, with no URL or scope present.
  OrielPath na;
  na.Resource.ID = "NA";
  EXPECT_NE(na.Resolve().error().As<NotApplicableResourceError>(), nullptr);

  // Without a URL there is no text to quote, so the message shows <nil> without quotation marks.
  OrielPath no_url;
  no_url.Resource.ID = "a";
  auto st = no_url.Resolve();
  EXPECT_EQ(st.error().message(), "Expected resolved ORIEL Path, got: <nil>");
  EXPECT_NE(st.error().As<NotResolvedOrielPathError>(), nullptr);
}

TEST(ResolveTest, SetsMissingUrlFromCanonicalPath) {
  OrielPath p;
  p.Scope = {.ID = "p/1", .Type = "projects"};
  p.Resource = {.ID = "a", .Type = "assets"};
  ASSERT_TRUE(p.Resolve());
  ASSERT_TRUE(p.Query.URL.has_value());
  EXPECT_EQ(p.Query.URL->String(), "oriel:///projects/p%2F1/assets/a");
}

// Prints without calling Resolve, so the parsed text mostly comes back. The scheme is lowered but
// the case of the host is kept, and the query and fragment survive. A mounted path prints without
// scheme or context. "100%25" is held as "100%" and must be escaped again on the way out, or it
// would not parse.
TEST(StringTest, PrintsByWhatIsKnown) {
  struct Case {
    std::string text;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"ORIEL://Ctx/projects/p1/assets?name=a%20b#top", "oriel://Ctx/projects/p1/assets?name=a%20b#top"},
      {"oriel://ctx/mnts/vol/a.csv", "/mnts/vol/a.csv"},
      {"oriel://ctx/mnts/vol/100%25", "/mnts/vol/100%25"},
      {"files/a", "files/a"},
      {"oriel://ctx/projects/p/files/a%3Fb", "files/a%3Fb"},  // unresolved: the file part alone
  };
  for (const auto& c : cases) {
    auto p = ParseOrielPath(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->String(), c.printed) << c.text;
  }
}

TEST(EqualTest, ComparesOptionalParts) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"oriel://ctx/projects/p/assets/a", "/projects/p/assets/a", true},
      {"oriel://ctx/projects/p/assets/a", "oriel://other/projects/p/assets/a", false},
      {"assets?name=a", "assets?name=b", false},
      {"assets?name=a", "assets", false},
      {"a1", "oriel://c/projects/a1", true},
      {"oriel://c/projects/a1", "a1", true},
      {"a1", "oriel://c/projects/a2", false},
      {"/projects/p", "/spaces/p", false},
      {"/projects/p/assets/a", "assets/a", true},
      {"/projects/p/assets/a", "deployments/a", false},
      {"assets/a?tags=x,y", "assets/a?tags=y,x", true},
      {"assets/a?tags=x,y", "assets/a?tags=x", false},
      {"assets/a?tags=x,y", "assets/a", true},
      {"files/a", "files/b", false},
      {"files/a", "a", false},
      {"assets/a?rev=1", "assets/a?rev=2", false},
      {"assets/a?rev=1", "assets/a", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    auto a = ParseOrielPath(c.a);
    auto b = ParseOrielPath(c.b);
    // Both must hold values before either is dereferenced below.
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(a->Equal(*b), c.equal) << c.a << " / " << c.b;
  }
}

// Unresolved means that a scope or resource type is given without its id. False does not promise
// that Resolve succeeds: the empty path is not unresolved, yet Resolve refuses it.
TEST(FlagsTest, EmptyAndUnresolved) {
  struct Case {
    std::string text;
    bool empty;
    bool unresolved;
  };
  const std::vector<Case> cases = {
      {"", true, false},
      {"oriel://ctx/projects", false, true},
      {"oriel://ctx/projects/p/assets?name=x", false, true},
      {"oriel://ctx/projects/p/assets/a", false, false},
      {"files/x", false, false},
      {"a", false, false},
  };
  for (const auto& c : cases) {
    auto p = ParseOrielPath(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->IsEmpty(), c.empty) << c.text;
    EXPECT_EQ(p->IsUnresolved(), c.unresolved) << c.text;
  }
}

// Fields left empty are omitted, and the text has no leading question mark. A space becomes "+",
// and "&" and "/" are percent-escaped. Each tag is escaped by itself and then joined with plain
// commas, so "x y", "z&", "~ok." gives "x+y,z%26,~ok.".
TEST(QueryTest, StringEscapesEachValue) {
  Query q;
  EXPECT_EQ(q.String(), "");
  q.Name = "a b";
  q.AssetType = "data_asset";
  q.Tags = {"x y", "z&", "~ok."};
  q.Revision = "1";
  q.DatasourceType = "db/2";
  EXPECT_EQ(q.String(), "name=a+b&asset_type=data_asset&tags=x+y,z%26,~ok.&rev=1&datasource_type=db%2F2");
  // A single value gets no separator around it. Text outside ASCII is escaped byte by byte, so the
  // two bytes of one letter become "%C3%BC".
  Query only;
  only.DeploymentType = "\xc3\xbc";
  EXPECT_EQ(only.String(), "deployment_type=%C3%BC");
}

// Context and the id and type of scope and resource are written even when empty, as the mounted
// path shows; the other fields appear only when set. TypeHints is null until hints are given.
TEST(JsonTest, WritesEveryPartWithItsKeys) {
  auto p = ParseOrielPath("oriel://ctx/projects/p/jobs/j?tags=a&rev=2");
  ASSERT_TRUE(p);
  EXPECT_EQ(json::ToCompact(ToJson(*p)),
            R"({"query":{"context":"ctx","asset_type":"job","rev":"2","tags":["a"]},)"
            R"("scope":{"id":"p","type":"projects"},"resource":{"id":"j","type":"assets"},"file":{},"TypeHints":null})");
  // Done only after the first comparison, which expects no "path" key in the scope.
  ASSERT_TRUE(p->Resolve());
  auto mounted = ParseOrielPath("/mnts/v/f");
  ASSERT_TRUE(mounted);
  EXPECT_EQ(json::ToCompact(ToJson(*mounted)),
            R"({"query":{"context":""},"scope":{"id":"","type":""},"resource":{"id":"","type":""},)"
            R"("file":{"path":"/mnts/v/f","mounted":true},"TypeHints":null})");
  // Same path as at the start, now resolved, so its scope carries the canonical path as well.
  auto resolved = json::ToCompact(ToJson(*p));
  EXPECT_NE(resolved.find(R"("scope":{"id":"p","type":"projects","path":"oriel://ctx/projects/p"})"), std::string::npos)
      << resolved;
}

TEST(QuoteTest, EscapesWhatDoesNotPrint) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x7f", "\"\\n\\t\\x01\\x7f\""},
      {"\xc3\xbc \xf0\x9f\x98\x80", "\"\xc3\xbc \xf0\x9f\x98\x80\""},  // printable Unicode stays
      {"\xc2\xa0\xee\x80\x80", "\"\\u00a0\\ue000\""},                  // no-break space, private use
      {"\xff\xc3", "\"\\xff\\xc3\""},                                    // not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QuoteShown(in), out);
  // Items are separated by a space, not a comma, and an empty item still shows as a pair of
  // quotation marks, so it can be told apart from an empty list.
  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(QuoteList({"a", ""}), "[\"a\" \"\"]");
}

}  // namespace
}  // namespace tessel::sdk::common::orielpath
