// Queries over held list answers give what they give over the whole document: the rows that
// once differed, and generated queries over generated answers of the listings' record tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "held_query.h"

namespace tessel::held_query {
namespace {

// Projects whose members lists hold the given counts; every other one public. Project i's
// members are "admin" where i * j is odd, else "viewer", and its compute list holds i % 3
// entries of `i % 5` cores each.
std::string ProjectsAnswer(const std::vector<int>& members) {
  std::string out = R"({"total_results":)" + std::to_string(members.size()) + R"(,"resources":[)";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"metadata":{"guid":"g)" + std::to_string(i) + R"(","url":"/v2/projects/p)" + std::to_string(i) +
           R"("},"entity":{"name":"p)" + std::to_string(i) + R"(","public":)" + (i % 2 == 0 ? "true" : "false") +
           R"(,"members":[)";
    for (int j = 0; j < members[i]; ++j)
      out += std::string(j ? "," : "") + R"({"role":")" + ((i * j) % 2 ? "admin" : "viewer") + R"(","user_name":"u)" +
             std::to_string(j) + R"("})";
    out += R"(],"compute":[)";
    for (size_t k = 0; k < i % 3; ++k)
      out += std::string(k ? "," : "") + R"({"guid":"c","name":"n","type":"t","credentials":{"cores":)" +
             std::to_string(i % 5) + "}}";
    out += "]}}";
  }
  return out + "]}";
}

std::vector<int> Counts(size_t n) {
  std::vector<int> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<int>((i * 7) % 5));
  return out;
}

// The queries that printed another value over a held `project list` than over the whole
// answer, and what the whole answer gives.
TEST(HeldQueries, GiveTheWholeDocumentsValues) {
  const std::string five = ProjectsAnswer({2, 0, 3, 4, 1});
  const std::string many = ProjectsAnswer(Counts(30));
  const std::string one = ProjectsAnswer({2});
  struct Case {
    const std::string& answer;
    const char* query;
    const char* want;  // over the whole answer, compact; empty: only compared
  };
  const Case cases[] = {
      {five, "length(resources[].entity.members[])", "10"},
      {five, "resources[?entity.public].entity.members[].role",
       R"(["viewer","viewer","viewer","viewer","viewer","viewer"])"},
      {five, "resources[].entity.members[] | length(@)", "10"},
      {five, "length(resources[*].entity.members[])", "10"},
      {many, "contains(resources[].entity.members[].role, 'admin')", "true"},
      {many, "sum(resources[].entity.compute[].credentials.cores)", "60"},
      {many, "(resources | @)[*].entity.members[].role", ""},
      {many, "(resources[?entity.public])[*].entity.compute[].credentials.cores", ""},
      {many, "[resources, resources][0][::3][*].metadata.url", ""},
      {many, "[resources, resources][0][::3].metadata.url", ""},
      {many, "reverse([resources, resources][0])[::3][*].metadata.url", ""},
      {many, "sort_by([resources, resources][0], &metadata.guid)[::3][*].metadata.url", ""},
      {many, "not_null([resources][0], `1`)[::3][*].metadata.url", ""},
      {many, "to_array(resources)[::3][*].metadata.url", ""},
      {many, "resources[].entity.members[][].role", ""},
      {many, "resources[*].entity.members[*].role[]", ""},
      {many, "resources[].entity.compute[0].credentials", ""},
      {many, "max_by(resources[].entity.members[], &user_name).role", ""},
      {many, "resources[][].metadata.guid | [:4]", ""},
      {many, "resources[*].entity.members | [][?role == 'admin'].user_name", ""},
      {many, "avg(resources[].entity.compute[].credentials.cores)", ""},
      // Multi-selects and functions over the held list, and multi-selects built to take one operand.
      {five, "{n: length(resources), p: length(resources[?entity.public])}", R"({"n":5,"p":3})"},
      {five, "{n: length(resources)}", R"({"n":5})"},
      {five, "[length(resources)]", "[5]"},
      {five, "to_array(resources)[0].entity.name", R"("p0")"},
      {five, "{r: resources}.r[0].entity.name", R"("p0")"},
      {five, "[resources][0][0].metadata.guid", R"("g0")"},
      {five, "[resources, resources][0][-1].entity.name", R"("p4")"},
      {five, "length(resources[].entity.tags[])", "0"},
      {five, "length(resources[].entity.members[])", "10"},
      {many, "[resources][0][0]", ""},
      {many, "[resources, resources][0]", ""},
      {many, "{n: length(resources), f: resources[?entity.public].entity.members[].role}", ""},
      {many, "[resources][1]", "null"},
      {many, "{e: sum(resources), r: resources}.r[0]", ""},
      {many, "[abs(resources), resources][1]", ""},
      // Functions over the held list, and multi-selects taken apart across a pipe.
      {five, "max_by(resources, &metadata.guid).entity.name", R"("p4")"},
      {five, "min_by(reverse(resources), &entity.name).metadata.url", R"("/v2/projects/p0")"},
      {five, "[resources, reverse(resources)][1][::2].metadata.url",
       R"(["/v2/projects/p4","/v2/projects/p2","/v2/projects/p0"])"},
      {five, "not_null(resources, `[]`)[?entity.public] | length(@)", "3"},
      {five, "[resources[?entity.public], resources[?!entity.public]] | [0][1].entity.name", R"("p2")"},
      {five, "{a: resources, b: total_results} | a[-1].entity.name", R"("p4")"},
      {many, "[resources, resources] | [0]", ""},
      {many, "[resources, reverse(resources)][0][::7].metadata.url", ""},
      {many, "max_by(resources, &entity.name)", ""},
      {many, "max_by(resources, &entity.members)", ""},
      {many, "not_null(missing, resources, abs(total_results))[?entity.public].entity.members[].role", ""},
      {many, "[resources, abs(resources)] | [0]", ""},
      {many, "[resources, resources] | [*][0].entity.name", ""},
      {five, "[resources, length(total_results)][0][0].entity.name", ""},
      {five, "[resources, abs(total_results)] | [0][0].entity.name", R"("p0")"},
      // Extremes and sorts of views that come out empty: no element, as over an empty list.
      {five, "max_by(resources[0:0], &metadata.guid).entity.name", "null"},
      {five, "min_by(resources[5:2], &entity.name).entity.name", "null"},
      {five, "max_by(reverse(resources)[:0], &entity.name)", "null"},
      {five, "max_by(not_null(resources[5:2]), &entity.name)", "null"},
      {five, "max_by({k: resources[:0]} | k, &entity.name)", "null"},
      {five, "max_by(resources[10:], &metadata.guid)", "null"},
      {five, "max_by(sort_by(resources[:0], &metadata.guid), &entity.name)", "null"},
      {many, "max_by(sort_by(resources[:0], &metadata.guid), &entity.name)", "null"},
      {one, "max_by(sort_by(resources[1:], &metadata.guid), &entity.name)", "null"},
      {one, "min_by(to_array(sort_by(resources, &entity.name)[3:0:-1]), &metadata.guid)", "null"},
      {five, "min_by(reverse(sort_by(resources, &entity.name))[::-2], &metadata.guid).entity.name", R"("p0")"},
      {five, "sort_by(resources[-1:-4:-1], &metadata.guid)[0].entity.name", R"("p2")"},
      {five, "sort_by(resources[:0], &metadata.guid)", "[]"},
      {five, "[resources[:0], resources] | [0]", "[]"},
      {five, "length(reverse(resources)[5:2])", "0"},
      {five, "resources[?entity.name == 'none'][0]", "[]"},
      {five, "resources[?entity.name == 'none'] | [0]", "null"},
      {five, "max_by(resources[?entity.name == 'none'], &entity.name)", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    size_t held = 0;
    EXPECT_EQ(Difference(sdk::projectv2::Projects::Info(), c.answer, c.query, &held), "");
    EXPECT_EQ(held, 1u) << "the answer was not held";
    if (*c.want != '\0') {
      auto got = jmespath::Search(c.query, json::Parse(c.answer).value());
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(json::ToCompact(*got), c.want);
    }
  }
  // The slices of the lists in a built value give their elements' values.
  auto urls = jmespath::Search("[resources, resources][0][::3].metadata.url", json::Parse(many).value());
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(urls->as_array().size(), 10u);
}

// A filter whose condition fails on a later element than the one an index takes gives the whole
// document's error, whichever road takes the index (a multi-select taken apart to the filter
// among them); where the condition cannot fail, the index still reads only as far as it.
TEST(HeldQueries, FiltersFailingOnALaterElementGiveTheError) {
  const std::string two =
      R"({"total_results":2,"resources":[{"metadata":{"guid":"p-1"},"entity":{"name":"a","storage":{"type":"bmcos"}}},)"
      R"({"metadata":{"guid":"p-2"},"entity":{"name":"b","public":true}}]})";
  const char* const failing[] = {
      "(resources[?length(entity.storage.type) > `1`])[0].metadata.guid",
      "resources[?length(entity.storage.type) > `1`] | [0].metadata.guid",
      "(resources[?length(entity.storage.type) > `1`])[-1]",
      "length((resources[?length(entity.storage.type) > `1`])[0:1])",
      "[resources[?length(entity.storage.type) > `1`]][0][0]",
      "{k: resources[?length(entity.storage.type) > `1`]}.k[0]",
      "({k: resources[?length(entity.storage.type) > `1`]} | k)[0]",
      "[resources[?length(entity.storage.type) > `1`]] | [0][0]",
      "(resources[?starts_with(entity.storage.type, 'b')])[0]",
      "(resources[?entity.name == 'a' || abs(entity.storage.type) > `1`])[0]",
      "(reverse(resources)[?length(entity.public) > `0`])[-1].metadata.guid",
      "resources[*] | (@[?length(entity.storage.type) > `1`])[0]",
  };
  for (const char* query : failing) {
    SCOPED_TRACE(query);
    size_t held = 0;
    EXPECT_EQ(Difference(sdk::projectv2::Projects::Info(), two, query, &held), "");
    EXPECT_EQ(held, 1u) << "the answer was not held";
    auto got = jmespath::Search(query, json::Parse(two).value());
    ASSERT_FALSE(got.has_value()) << json::ToCompact(*got);
    EXPECT_EQ(jmespath::KindOf(got.error()), jmespath::ErrorKind::InvalidType);
  }
  // A mixed comparison is null, no failure.
  for (const char* query : {"(resources[?entity.storage.type > `1` || entity.name == 'a'])[0].metadata.guid",
                            "(resources[?entity.name == 'a'])[0].metadata.guid"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(Difference(sdk::projectv2::Projects::Info(), two, query), "");
    auto got = jmespath::Search(query, json::Parse(two).value());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(json::ToCompact(*got), R"("p-1")");
  }
}

// A map read only for whether it is null (counted, or a multi-select over it) is a map where it
// has entries; an empty map is none.
TEST(HeldQueries, MapsReadForNullGiveTheWholeDocumentsValues) {
  const std::string answer =
      R"({"resources":[{"entity":{"source_system":{"n":15}},"metadata":{"source_system":{}}},)"
      R"({"entity":{"source_system":{"n":1,"m":{"p":[2]}}},"metadata":{"source_system":{"q":null}}},)"
      R"({"entity":{"source_system":{}}},{"entity":{"name":"x"}},{"entity":{"source_system":{"l":[{},null]}}}]})";
  struct Case {
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"length(resources[*].entity.source_system)", "3"},
      {"resources[*].entity.source_system | length(@)", "3"},
      {"length(resources[].metadata.source_system)", "1"},
      {"resources[*].entity.source_system.{a: n}", R"([{"a":15},{"a":1},{"a":null}])"},
      {"resources[?entity.source_system].entity.name", "[]"},
      {"length(resources[*].entity.source_system.m)", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    size_t held = 0;
    EXPECT_EQ(Difference(sdk::connectionv2::ConnectionCollection::Info(), answer, c.query, &held), "");
    EXPECT_EQ(held, 1u) << "the answer was not held";
    std::string text = answer;
    auto got = jmespath::Search(c.query, model::ReadLazyRecord(sdk::connectionv2::ConnectionCollection::Info(), text, {})->EncodeWhole());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(json::ToCompact(*got), c.want);
  }
}

// Generated queries over generated answers of each table: `Maker` makes them from the whole
// answer. Fails with the first differences and how many of the queries differed.
// Answer a of a table holds 2 + a * grow elements or fewer in each list.
template <class Maker>
void ExpectNoDifference(size_t answers, size_t grow, size_t queries_each, uint64_t seed, size_t at_least) {
  size_t checked = 0, held = 0, differ = 0;
  std::string by_table;  // the tables whose queries differ, with their counts
  for (const auto* table : kTables) {
    const size_t before = differ;
    Rng rng(seed + checked);
    for (size_t a = 0; a < answers; ++a) {
      const std::string answer = HeldAnswer(*table, rng, 2 + a * grow);
      ASSERT_FALSE(answer.empty()) << table->name;
      std::string text = answer;
      json::ParseOptions opts;
      opts.allow_trailing = true;
      const std::shared_ptr<const model::LazyRecord> made = model::ReadLazyRecord(*table, text, opts);
      ASSERT_NE(made, nullptr) << table->name;
      const json::Value whole = made->EncodeWhole();
      Maker queries(whole, rng);
      const size_t count = queries.Share(queries_each);
      for (size_t q = 0; q < count; ++q) {
        const std::string query = queries.Make();
        if (!jmespath::Compile(query)) continue;  // a few made queries are no queries
        const std::string diff = Difference(*table, answer, query, &held, &whole, made);
        ++checked;
        if (diff.empty()) continue;
        if (++differ <= 10) ADD_FAILURE() << table->name << ": " << diff << "\nanswer: " << answer;
      }
    }
    if (differ > before) by_table += std::string(" ") + table->name + " " + std::to_string(differ - before);
  }
  EXPECT_EQ(differ, 0u) << differ << " of " << checked << " queries differ:" << by_table;
  EXPECT_GE(checked, at_least);
  EXPECT_EQ(held, checked) << "every answer is held";
}

// Views of the lists that come out empty, run past the lists' ends, reversed or with negative
// steps, sorted, passed on, and filters that keep nothing, read by the forms that take a view
// apart (extremes, sorts, counts, indexes of filters, multi-selects across pipes).
TEST(HeldQueries, QueriesOverViewsGiveTheWholeDocumentsValues) {
  ExpectNoDifference<ViewQueries>(4, 2, 24, 0x71e3, 500);
}

// Paths of projections, slices, flattenings, filters and multi-selects chosen step by step
// from what the answer holds, functions over them, pipes, parenthesised and multi-selected
// lists with steps after them.
TEST(HeldQueries, GeneratedQueriesGiveTheWholeDocumentsValues) {
  ExpectNoDifference<Queries>(4, 2, 36, 0x5eed, 1000);
}

// Queries along the answers' nested lists of records (members of projects, credentials of
// their compute entries), flattened and projected through two lists or more, filtered on what
// the elements hold, and read by functions, multi-selects, pipes and parenthesised sides.
TEST(HeldQueries, QueriesThroughNestedListsGiveTheWholeDocumentsValues) {
  ExpectNoDifference<ShapedQueries>(5, 1, 36, 0x7a11, 1000);
}

}  // namespace
}  // namespace tessel::held_query
