// The page walk over pages held in memory: the token rules of the listings still to come, what
// a repeated token means per row, the page bound, skip passes against a total that counts the
// whole listing, and the pattern lookup's selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fakeplatform/listing_shapes.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/walk.h"

namespace tessel::plugin::commands::veljob::utils {
namespace {

Page<std::string> WithLinks(PageLinks l, std::vector<std::string> entries = {"k"}) {
  Page<std::string> p;
  p.links = std::move(l);
  p.entries = std::move(entries);
  return p;
}

struct Walked {
  std::vector<std::string> asked;  // the text (or skip) of each request
  WalkEnd end;
};

// The n-th request gets the n-th page; past the list, the last page again. Outside skip
// passes (which count entries by key) each request's entries are its own, so that only the
// tokens end these walks.
Walked WalkPages(TokenRule rule, const std::vector<Page<std::string>>& pages, WalkOptions options = {}) {
  Walked w;
  auto list = [&](const PageToken& t) {
    const bool counted = rule == TokenRule::kSkipWithTotal || rule == TokenRule::kOffsetWithTotal;
    w.asked.push_back(counted ? std::to_string(t.skip) : t.text);
    Page<std::string> p = pages[std::min(w.asked.size(), pages.size()) - 1];
    if (rule != TokenRule::kSkipWithTotal)
      for (auto& e : p.entries) e += "#" + std::to_string(w.asked.size());
    return p;
  };
  w.end = Walk<std::string>(
      rule, list, [](const Page<std::string>&) { return false; }, [](const std::string& k) { return k; }, options);
  return w;
}

std::string ErrorText(const WalkEnd& end) { return end.error ? end.error->message() : std::string(); }

TEST(PageWalk, TokenRulesOverThreePages) {
  struct Case {
    const char* name;
    TokenRule rule;
    std::vector<Page<std::string>> pages;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"next object as JSON; no next: last page", TokenRule::kNextObjectJSON,
       {WithLinks({.next_object = R"({"bookmark":"b1"})"}), WithLinks({.next_object = R"({"bookmark":"b2"})"}),
        WithLinks({})},
       {"", R"({"bookmark":"b1"})", R"({"bookmark":"b2"})"}},
      {"page token; empty: last page", TokenRule::kPageToken,
       {WithLinks({.page_token = "p1"}), WithLinks({.page_token = "p2"}), WithLinks({})}, {"", "p1", "p2"}},
      {"next start; empty: last page", TokenRule::kNextStart,
       {WithLinks({.next_start = "s1"}), WithLinks({.next_start = "s2"}), WithLinks({})}, {"", "s1", "s2"}},
      // A page without entries ends the listings whose rule says so, whatever token it carries;
      // every other listing goes on while a page names a next one.
      {"page token: a page without entries is the last", TokenRule::kPageToken,
       {WithLinks({.page_token = "p1"}), WithLinks({.page_token = "p2"}, {}), WithLinks({.page_token = "p3"})},
       {"", "p1"}},
      {"next start: a page without entries is the last", TokenRule::kNextStart,
       {WithLinks({.next_start = "s1"}), WithLinks({.next_start = "s2"}, {}), WithLinks({.next_start = "s3"})},
       {"", "s1"}},
      {"next object: a page without entries goes on", TokenRule::kNextObjectJSON,
       {WithLinks({.next_object = "{}"}, {}), WithLinks({.next_object = "[]"}), WithLinks({})}, {"", "{}", "[]"}},
      {"bookmark: a page without entries goes on", TokenRule::kCatalogBookmark,
       {WithLinks({.bookmark = "b1"}), WithLinks({.bookmark = "b2"}, {}), WithLinks({})}, {"", "b1", "b2"}},
      {"next href: a page without entries goes on", TokenRule::kNextHrefStart,
       {WithLinks({.has_next = true, .next_href = "/x?start=h1"}, {}), WithLinks({})}, {"", "h1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w = WalkPages(c.rule, c.pages);
    EXPECT_EQ(w.asked, c.asked);
    EXPECT_EQ(ErrorText(w.end), "");
    EXPECT_FALSE(w.end.link_error);
  }
}

// The offset grows by the entries a page held; a page without a next link, one whose total falls
// below the page size, or one without entries is the last. Pages of two.
TEST(PageWalk, OffsetRule) {
  auto page = [](bool next, int64_t total, std::vector<std::string> entries) {
    return WithLinks({.has_next = next, .total = total, .page_size = 2}, std::move(entries));
  };
  struct Case {
    const char* name;
    std::vector<Page<std::string>> pages;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"entries read, whatever the page size", {page(true, 5, {"a", "b"}), page(true, 5, {"c"}), page(false, 5, {"d"})},
       {"0", "2", "3"}},
      {"a total of the page size goes on", {page(true, 2, {"a", "b"}), page(false, 2, {"c"})}, {"0", "2"}},
      {"a total below the page size ends", {page(true, 1, {"a"}), page(false, 1, {"b"})}, {"0"}},
      {"a page without entries ends", {page(true, 5, {"a", "b"}), page(true, 5, {}), page(false, 5, {"c"})},
       {"0", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w = WalkPages(TokenRule::kOffsetWithTotal, c.pages);
    EXPECT_EQ(w.asked, c.asked);
    EXPECT_EQ(ErrorText(w.end), "");
    EXPECT_FALSE(w.end.link_error);
  }
  // A service that always has more is walked to the bound of the settings.
  const int64_t saved = GetSettings().walk_pages;
  GetSettings().walk_pages = 5;
  Walked endless = WalkPages(TokenRule::kOffsetWithTotal, {page(true, 9, {"a", "b"})});
  EXPECT_EQ(endless.asked, (std::vector<std::string>{"0", "2", "4", "6", "8"}));
  EXPECT_EQ(ErrorText(endless.end), "the listing did not end within 5 pages (the bound on pages walked)");
  GetSettings().walk_pages = saved;
}

// The job listing ends when a page names the token just sent; every other listing, and a token
// met earlier in the job listing too, fails rather than walking the same pages for ever.
TEST(PageWalk, RepeatedTokens) {
  const std::string again_a = R"(the service repeated the page token "a")";
  struct Case {
    const char* name;
    TokenRule rule;
    Repeat repeat;
    std::vector<Page<std::string>> pages;
    std::vector<std::string> asked;
    std::string error;
  };
  const Case cases[] = {
      {"job listing: the token just sent ends it", TokenRule::kNextObjectJSON, Repeat::kLastEnds,
       {WithLinks({.next_object = "a"}), WithLinks({.next_object = "b"}), WithLinks({.next_object = "b"})},
       {"", "a", "b"}, ""},
      {"job listing: an earlier token fails", TokenRule::kNextObjectJSON, Repeat::kLastEnds,
       {WithLinks({.next_object = "a"}), WithLinks({.next_object = "b"}), WithLinks({.next_object = "a"})},
       {"", "a", "b"}, again_a},
      {"next object elsewhere: the token just sent fails", TokenRule::kNextObjectJSON, Repeat::kFails,
       {WithLinks({.next_object = "a"})}, {"", "a"}, again_a},
      {"page token: the token just sent fails", TokenRule::kPageToken, Repeat::kFails,
       {WithLinks({.page_token = "a"})}, {"", "a"}, again_a},
      {"next start: the token just sent fails", TokenRule::kNextStart, Repeat::kFails,
       {WithLinks({.next_start = "a"})}, {"", "a"}, again_a},
      {"a token quoted as every message quotes", TokenRule::kNextObjectJSON, Repeat::kFails,
       {WithLinks({.next_object = "{\"s\":\"\x1b[2J\"}"})}, {"", "{\"s\":\"\x1b[2J\"}"},
       R"(the service repeated the page token "{\"s\":\"\x1b[2J\"}")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w = WalkPages(c.rule, c.pages, {.repeat = c.repeat});
    EXPECT_EQ(w.asked, c.asked);
    EXPECT_EQ(ErrorText(w.end), c.error);
  }
}

// The listing shapes every walk meets, over the token rules that name a next page; the rules
// whose listing ends on an empty page end there.
TEST(PageWalk, ListingShapes) {
  const int64_t saved = GetSettings().walk_pages;
  GetSettings().walk_pages = 5;
  struct Rule {
    TokenRule rule;
    PageLinks (*links)(const std::string& next);
  };
  const Rule rules[] = {
      {TokenRule::kCatalogBookmark, [](const std::string& t) { return PageLinks{.next_bookmark = t}; }},
      {TokenRule::kNextHrefStart, [](const std::string& t) { return PageLinks{.has_next = true, .next_href = "/x?start=" + t}; }},
      {TokenRule::kNextObjectJSON, [](const std::string& t) { return PageLinks{.next_object = t}; }},
      {TokenRule::kPageToken, [](const std::string& t) { return PageLinks{.page_token = t}; }},
      {TokenRule::kNextStart, [](const std::string& t) { return PageLinks{.next_start = t}; }},
  };
  for (const Rule& r : rules) {
    for (const auto& shape : fake::kListingShapes) {
      SCOPED_TRACE(std::string(shape.name) + ", rule " + std::to_string(static_cast<int>(r.rule)));
      size_t requests = 0;
      auto list = [&](const PageToken& t) {
        ++requests;
        fake::ShapedPage page = fake::PageOf(shape.shape, t.text);
        Page<std::string> p;
        p.entries = page.ids;
        if (page.next) p.links = r.links(*page.next);
        return p;
      };
      std::vector<std::string> listed;
      auto visit = [&](const Page<std::string>& p) {
        listed.insert(listed.end(), p.entries.begin(), p.entries.end());
        return Visited{.entries = static_cast<int64_t>(p.entries.size())};
      };
      WalkEnd end = Walk<std::string>(r.rule, list, visit, [](const std::string& k) { return k; });
      const fake::ShapeEnding want = fake::EndingOf(shape.shape, EmptyPageEnds(r.rule), 5);
      EXPECT_EQ(ErrorText(end), want.error);
      EXPECT_EQ(requests, want.requests);
      for (const auto& id : want.ids) EXPECT_NE(std::ranges::find(listed, id), listed.end()) << id;
    }
  }
  GetSettings().walk_pages = saved;
}

// A service that hands out a new token, or new entries, with every page is walked to the bound
// of the settings and no further.
TEST(PageWalk, EveryWalkEndsAtThePageBound) {
  const int64_t saved = GetSettings().walk_pages;
  GetSettings().walk_pages = 7;
  int n = 0;
  auto endless_tokens = [&](const PageToken&) { return WithLinks({.page_token = "p" + std::to_string(++n)}); };
  WalkEnd tokens = Walk<std::string>(TokenRule::kPageToken, endless_tokens, [](const Page<std::string>&) { return false; });
  EXPECT_EQ(n, 7);
  EXPECT_EQ(ErrorText(tokens), "the listing did not end within 7 pages (the bound on pages walked)");

  int m = 0;
  auto endless_entries = [&](const PageToken&) {
    ++m;
    return WithLinks({.total = 2, .page_size = 2}, {"a" + std::to_string(m), "b" + std::to_string(m)});
  };
  WalkEnd skips = Walk<std::string>(
      TokenRule::kSkipWithTotal, endless_entries, [](const Page<std::string>&) { return false; },
      [](const std::string& k) { return k; });
  EXPECT_EQ(m, 7);
  EXPECT_EQ(ErrorText(skips), "the listing did not end within 7 pages (the bound on pages walked)");
  GetSettings().walk_pages = saved;
}

// A service whose total counts every project, not the page's: the page past the end is empty
// and ends the pass (it used to grow the skip for ever). Pages of two.
TEST(PageWalk, SkipPassEndsOnAnEmptyPage) {
  struct Case {
    const char* name;
    PassEnd pass_end;
    int64_t projects;
    size_t requests;
    int64_t skip;
  };
  const Case cases[] = {
      // Five projects: each pass meets two and counts five, so it restarts ten times.
      {"list: total above the page size", PassEnd::kEmptyPage, 5, 22, 5},
      {"lookup: total above the page size", PassEnd::kShortPage, 5, 11, 5},
      // Two projects, a total equal to the page size: one pass of two requests.
      {"list: total equal to the page size", PassEnd::kEmptyPage, 2, 2, 2},
      {"lookup: total equal to the page size", PassEnd::kShortPage, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t requests = 0;
    auto whole_total = [&](const PageToken& t) {
      ++requests;
      std::vector<std::string> page;
      for (int64_t i = t.skip; i < t.skip + 2 && i < c.projects; ++i) page.push_back("p" + std::to_string(i));
      return WithLinks({.total = c.projects, .page_size = 2}, page);
    };
    WalkEnd end = Walk<std::string>(
        TokenRule::kSkipWithTotal, whole_total, [](const Page<std::string>&) { return false; },
        [](const std::string& k) { return k; }, {.pass_end = c.pass_end});
    EXPECT_EQ(ErrorText(end), "");
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(end.skip, c.skip);
  }
}

// Pattern lookups over one row: three pages of names, the catalog knowing "flow1" exactly.
struct Named {
  std::optional<std::string> name;
  std::string id;
};
std::vector<std::string> g_asked;
Page<Named> ListNamed(const LookupArgs&, const PageToken& token) {
  g_asked.push_back(token.text);
  Page<Named> page;
  if (token.text.empty()) {
    page.entries = {{"flow1", "f1"}, {std::nullopt, "nameless"}};
    page.links.page_token = "p2";
  } else if (token.text == "p2") {
    page.entries = {{"flow10", "f10"}};
    page.links.page_token = "p3";
  } else {
    page.entries = {{"other", "o"}};
  }
  return page;
}
std::string Catalog(const std::shared_ptr<core::Context>&, std::string_view, std::string_view, std::string_view name, std::string_view) {
  return name == "flow1" ? "catalog-f1" : "";
}
const LookupRow<Named> kNamedRow{
    .catalog_type = "data_intg_flow",
    .fast_path = nullptr,
    .list = ListNamed,
    .rule = TokenRule::kPageToken,
    .name = [](const Named& n) { return n.name; },
    .id = [](const Named& n) { return n.id; },
    .not_found = "Failed to find the Flow ",
    .not_found_names = true,
};

TEST(FindAll, SelectsEveryMatch) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::string> ids;  // of the matches, in listing order
    size_t pages;                  // listing requests
    std::string error;
  };
  const Case cases[] = {
      {"an empty name selects every entry", "", {"f1", "nameless", "f10", "o"}, 3, ""},
      {"a plain name the catalog knows", "flow1", {"catalog-f1"}, 0, ""},
      {"a plain name the catalog does not know is a pattern too", "flow", {"f1", "f10"}, 3, ""},
      {"found anywhere in the name", "low1", {"f1", "f10"}, 3, ""},
      {"a pattern", "^flow.{2}$", {"f10"}, 3, ""},
      {"nothing matches", "zzz.*", {}, 3, "Failed to find the Flow zzz.*"},
      {"a pattern that does not compile fails before any listing", "a(b", {}, 0,
       "error parsing regexp: missing ): a(b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_asked.clear();
    Matches<Named> found = FindAll(kNamedRow, {.name = c.pattern, .pattern = true}, Catalog);
    std::vector<std::string> ids;
    for (const auto& m : found.list) ids.push_back(m.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(g_asked.size(), c.pages);
    EXPECT_EQ(found.error ? found.error->message() : std::string(), c.error);
  }
  // The catalog's answer carries no entry; a listed one carries itself.
  Matches<Named> exact = FindAll(kNamedRow, {.name = "flow1"}, Catalog);
  ASSERT_EQ(exact.list.size(), 1u);
  EXPECT_EQ(exact.list[0].name, "flow1");
  EXPECT_FALSE(exact.list[0].entry);
  Matches<Named> listed = FindAll(kNamedRow, {.name = "flow10"}, Catalog);
  ASSERT_EQ(listed.list.size(), 1u);
  ASSERT_TRUE(listed.list[0].entry);
  EXPECT_EQ(listed.list[0].entry->id, "f10");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob::utils
