/*
 * Checks how an OrielScope becomes an ORIEL Path, how it is put onto other paths, and how type
 * hints steer resolution. SetScope and SetScopeIfEmpty change the scope's type and id in the
 * target; its canonical paths follow only at the next Resolve. Hints are read from JSON, handed to
 * ResolveWithTypeHints through a shared pointer and kept on the path, from which ToJson writes
 * them out again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/common/orielpath/orielpath.h"

namespace tessel::sdk::common::orielpath {
namespace {

// With several ids set, the project decides both text and path; the space id is ignored, not
// rejected.
TEST(ScopeTest, ProjectComesFirst) {
  OrielScope both{.SpaceID = "S", .ProjectID = "P"};
  EXPECT_EQ(both.String(), "project P");
  EXPECT_TRUE(both.IsProjectOrSpace());
  // The path comes back already resolved: its canonical scope path and URL are filled without a
  // call to Resolve.
  const OrielPath p = both.OrielPath();
  EXPECT_EQ(p.Scope.Type, "projects");
  EXPECT_EQ(p.Scope.ID, "P");
  EXPECT_EQ(p.Scope.Path, "oriel:///projects/P");
  ASSERT_TRUE(p.Query.URL.has_value());
  EXPECT_EQ(p.Query.URL->String(), "oriel:///projects/P");
  EXPECT_EQ(p.String(), "oriel:///projects/P");

  // A relative path has no scope, so SetScopeIfEmpty takes effect and supplies what Resolve needs.
  auto target = ParseOrielPath("assets/a");
  ASSERT_TRUE(target);
  target->SetScopeIfEmpty(&both);
  EXPECT_EQ(target->Scope.Type, "projects");
  EXPECT_EQ(target->Scope.ID, "P");
  ASSERT_TRUE(target->Resolve());
  EXPECT_EQ(target->String(), "oriel:///projects/P/assets/a");
}

TEST(ScopeTest, TextAndPathByKind) {
  struct Case {
    OrielScope scope;
    std::string text;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{.ProjectID = "p"}, "project p", "oriel:///projects/p"},
      {{.SpaceID = "s"}, "space s", "oriel:///spaces/s"},
      {{.CatalogID = "c"}, "catalog c", "oriel:///catalogs/c"},
      {{.SpaceID = "s", .CatalogID = "c"}, "space s", "oriel:///spaces/s"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.scope.String(), c.text);
    EXPECT_EQ(c.scope.OrielPath().String(), c.path) << c.text;
  }
  // An empty scope gives a path with no URL at all, unlike parsing an empty text, which sets one.
  const OrielPath empty = OrielScope{}.OrielPath();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.Query.URL.has_value());
}

// Unknown keys are ignored without an error. That includes "project_id", the spelling used in
// JSON.
TEST(ScopeTest, SetTakesDashedKeysOnly) {
  OrielScope s;
  s.Set("project_id", "x");
  EXPECT_TRUE(s.IsEmpty());
  s.Set("project-id", "p");
  s.Set("space-id", "s");
  s.Set("catalog-id", "c");
  s.Set("other", "o");
  EXPECT_EQ(s.ProjectID, "p");
  EXPECT_EQ(s.SpaceID, "s");
  EXPECT_EQ(s.CatalogID, "c");
  // The getters return a null pointer for an id that is not set, so the result must be checked
  // before it is read.
  ASSERT_NE(s.GetProjectID(), nullptr);
  EXPECT_EQ(*s.GetProjectID(), "p");
  EXPECT_EQ(OrielScope{}.GetSpaceID(), nullptr);
  EXPECT_EQ(OrielScope{}.GetCatalogID(), nullptr);
}

// The free functions accept a null scope and treat it as empty. A catalog scope is not empty, yet
// it is neither project nor space.
TEST(ScopeTest, EmptinessAndEquality) {
  EXPECT_TRUE(IsEmpty(nullptr));
  EXPECT_FALSE(IsProjectOrSpace(nullptr));
  const OrielScope catalog{.CatalogID = "c"};
  EXPECT_FALSE(IsEmpty(&catalog));
  EXPECT_FALSE(IsProjectOrSpace(&catalog));
  EXPECT_TRUE(OrielScope{}.Equal(OrielScope{}));
  // All ids count, even one that would not affect the path: the project is the same here, but the
  // catalogs differ. The extra parentheses keep the comma inside the braces from splitting the
  // macro's argument.
  EXPECT_FALSE((OrielScope{.ProjectID = "p", .CatalogID = "a"}).Equal(OrielScope{.ProjectID = "p", .CatalogID = "b"}));
  EXPECT_TRUE((OrielScope{.SpaceID = "s"}).Equal(OrielScope{.SpaceID = "s"}));
}

// A scope type without an id already counts as a scope, so SetScopeIfEmpty leaves "projects"
// alone, while SetScope replaces both type and id.
TEST(ScopeTest, SetScopeOnPaths) {
  const OrielScope space{.SpaceID = "s1"};
  auto typed = ParseOrielPath("oriel://ctx/projects");
  ASSERT_TRUE(typed);
  typed->SetScopeIfEmpty(&space);
  EXPECT_EQ(typed->Scope.Type, "projects");
  EXPECT_EQ(typed->Scope.ID, "");
  typed->SetScope(&space);
  EXPECT_EQ(typed->Scope.Type, "spaces");
  EXPECT_EQ(typed->Scope.ID, "s1");

  auto p = ParseOrielPath("oriel://ctx/projects/p/assets/a");
  ASSERT_TRUE(p);
  const OrielScope empty;
  // A null or empty scope is ignored; it does not clear the scope that is there.
  p->SetScope(nullptr);
  p->SetScope(&empty);
  EXPECT_EQ(p->Scope.Type, "projects");
  EXPECT_EQ(p->Scope.ID, "p");
  // The canonical paths wait for the next Resolve.
  ASSERT_TRUE(p->Resolve());
  // After this call the scope's type and id are new, but Scope.Path still holds the old text. The
  // next Resolve rebuilds it and keeps the context "ctx".
  p->SetScope(&space);
  EXPECT_EQ(p->Scope.Path, "oriel://ctx/projects/p");
  ASSERT_TRUE(p->Resolve());
  EXPECT_EQ(p->String(), "oriel://ctx/spaces/s1/assets/a");
}

// Keys are written with underscores, and ids that are not set are left out. An id that is not a
// string fails the read instead of being converted.
TEST(ScopeTest, JsonKeys) {
  EXPECT_EQ(json::ToCompact(ToJson(OrielScope{.SpaceID = "s", .ProjectID = "p"})), R"({"space_id":"s","project_id":"p"})");
  EXPECT_EQ(json::ToCompact(ToJson(OrielScope{})), "{}");
  auto v = json::Parse(R"({"catalog_id":"c","project_id":"p"})");
  ASSERT_TRUE(v);
  auto s = OrielScopeFromJson(*v);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Equal(OrielScope{.ProjectID = "p", .CatalogID = "c"}));
  auto bad = json::Parse(R"({"space_id":1})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(OrielScopeFromJson(*bad));
}

// Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
// returns one. If the read fails, the test is marked as failed but still gets an object.
std::shared_ptr<const OrielPipelineParamTypeHints> Hints(std::string_view text) {
  auto h = std::make_shared<OrielPipelineParamTypeHints>();
  auto st = h->UnmarshalJSON(text);
  EXPECT_TRUE(st) << text << ": " << (st ? "" : st.error().message());
  return h;
}

// Hints can supply a missing type before the path is resolved. "/projects/p/a1" has an id without
// a type; the asset hint with "notebook" makes it "notebooks/a1".
TEST(TypeHintsTest, ResolveApplies) {
  struct Case {
    std::string text;
    std::string hints;
    std::string printed;  // empty when resolution fails
    // The value "invalid" is a marker, not a message: it says that the text itself does not parse.
    std::string error;
  };
  // "p1" is first read as a resource id. The scope hint moves it to the scope and turns "project"
  // into the segment "projects". An unknown word such as "galaxy" gives no error of its own; the
  // cleared type makes resolution fail. A deployment type does not show in the printed path.
  const std::vector<Case> cases = {
      // A list item's scope hint turns a bare id into the scope's id.
      {"p1", R"({"List":{"items":{"OrielPath":{"path_type":"scope","scope_type":"project"}}}})",
       "oriel:///projects/p1", ""},
      {"oriel://ctx/s1", R"({"OrielPath":{"path_type":"scope","scope_type":"space"}})", "", "invalid"},
      {"/projects/p/a1", R"({"OrielPath":{"path_type":"resource","resource_type":"asset","asset_type":"notebook"}})",
       "oriel:///projects/p/notebooks/a1", ""},
      {"/projects/p/d1", R"({"OrielPath":{"path_type":"resource","resource_type":"deployment","deployment_type":"online"}})",
       "oriel:///projects/p/deployments/d1", ""},
      // A word the table lacks clears the type.
      {"/projects/p/assets/a1", R"({"OrielPath":{"path_type":"resource","resource_type":"galaxy"}})", "",
       "Expected resolved ORIEL Path, got: \"/projects/p/assets/a1\""},
      {"s1", R"({"OrielPath":{"path_type":"scope","scope_type":"galaxy"}})", "",
       "Expected resolved ORIEL Path, got: \"s1\""},
      // Other path types and a basic hint change nothing.
      {"/projects/p/assets/a1", R"({"OrielPath":{"path_type":"other","resource_type":"deployment"}})",
       "oriel:///projects/p/assets/a1", ""},
      {"/projects/p/assets/a1", R"("string")", "oriel:///projects/p/assets/a1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.hints);
    if (c.error == "invalid") {
      EXPECT_FALSE(ParseOrielPath(c.text));
      continue;
    }
    auto p = ParseOrielPath(c.text);
    ASSERT_TRUE(p) << p.error().message();
    auto hints = Hints(c.hints);
    auto st = p->ResolveWithTypeHints(hints);
    // Compares the pointers, so the path must hold the same object. This is required even when
    // resolution then fails.
    EXPECT_EQ(p->TypeHints, hints);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(p->String(), c.printed);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // Missing hints are an argument error, not a plain Resolve.
  OrielPath p;
  auto st = p.ResolveWithTypeHints(nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "argument error: hints expected to not be nil");
}

// Reads into one object again and again. A string sets only BasicType; an object replaces
// OrielPath, List and Union together and leaves BasicType alone. So after reading "string" the
// earlier path hint is still there, and reading the list clears the path and union hints but keeps
// the string.
TEST(TypeHintsTest, ReadingKeepsTheOtherForm) {
  OrielPipelineParamTypeHints h;
  ASSERT_TRUE(h.UnmarshalJSON(R"({"OrielPath":{"path_type":"scope","scope_type":"project"},"Union":{}})"));
  EXPECT_TRUE(h.IsOrielPath());
  EXPECT_TRUE(h.IsUnion());
  EXPECT_FALSE(h.IsList());
  EXPECT_FALSE(h.IsBasic());
  ASSERT_TRUE(h.UnmarshalJSON(R"("string")"));
  EXPECT_TRUE(h.IsBasic());
  EXPECT_EQ(*h.BasicType, "string");
  ASSERT_TRUE(h.IsOrielPath());
  EXPECT_EQ(h.OrielPath->ScopeType, "project");
  // Written as the string alone.
  EXPECT_EQ(h.MarshalJSON(), R"("string")");

  ASSERT_TRUE(h.UnmarshalJSON(R"({"List":{"items":"integer"}})"));
  EXPECT_TRUE(h.IsBasic());
  EXPECT_FALSE(h.IsOrielPath());
  EXPECT_FALSE(h.IsUnion());
  ASSERT_TRUE(h.IsList());
  EXPECT_EQ(*h.List->Items.BasicType, "integer");

  // Null acts like an object without keys: it clears the three object forms and keeps BasicType.
  ASSERT_TRUE(h.UnmarshalJSON("null"));
  EXPECT_FALSE(h.IsList());
  EXPECT_TRUE(h.IsBasic());
}

// Output is normalised: a list without items gets an empty hint, an empty list of union types is
// dropped, and keys come out in a fixed order, with path_type before scope_type whatever the input
// order.
TEST(TypeHintsTest, WritesNestedHints) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"{}", "{}"},
      {R"({"List":{}})", R"({"List":{"items":{}}})"},
      {R"({"Union":{"types":[]}})", R"({"Union":{}})"},
      {R"({"Union":{"types":["string",{"OrielPath":{"path_type":"resource","datasource_type":"db"}}]}})",
       R"({"Union":{"types":["string",{"OrielPath":{"path_type":"resource","datasource_type":"db"}}]}})"},
      {R"({"OrielPath":{"scope_type":"space","path_type":"scope"},"List":{"items":{"List":{"items":"x"}}}})",
       R"({"OrielPath":{"path_type":"scope","scope_type":"space"},"List":{"items":{"List":{"items":"x"}}}})"},
  };
  for (const auto& c : cases) {
    OrielPipelineParamTypeHints h;
    ASSERT_TRUE(h.UnmarshalJSON(c.in)) << c.in;
    EXPECT_EQ(h.MarshalJSON(), c.out) << c.in;
  }
}

// An error deep inside, such as a list's items given as an array, fails the whole read. The
// earlier hint must survive each attempt, so nothing may be stored until all of the input has been
// read.
TEST(TypeHintsTest, MalformedValuesFailAndChangeNothing) {
  OrielPipelineParamTypeHints h;
  ASSERT_TRUE(h.UnmarshalJSON(R"({"OrielPath":{"path_type":"scope"}})"));
  for (const char* bad : {"{", "5", "[]", R"({"OrielPath":{"path_type":1}})", R"({"List":{"items":[]}})",
                          R"({"Union":{"types":{}}})"}) {
    EXPECT_FALSE(h.UnmarshalJSON(bad)) << bad;
    ASSERT_TRUE(h.IsOrielPath()) << bad;
    EXPECT_EQ(h.OrielPath->PathType, "scope");
  }
}

// The hints keep the same JSON shape inside the path's own JSON, under "TypeHints".
TEST(TypeHintsTest, PathJsonCarriesTheHints) {
  auto p = ParseOrielPath("p1");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->ResolveWithTypeHints(Hints(R"({"OrielPath":{"path_type":"scope","scope_type":"project"}})")));
  const std::string text = json::ToCompact(ToJson(*p));
  EXPECT_NE(text.find(R"("TypeHints":{"OrielPath":{"path_type":"scope","scope_type":"project"}})"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tessel::sdk::common::orielpath
