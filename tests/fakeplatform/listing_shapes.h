#pragma once
// The shapes of listing a walk must meet, one table for every walk of the program: pages that
// end, an empty page that names a next token, a service that hands a token out again, and one
// that never ends. Each walk's fake answers the page a shape gives for the token it was asked
// with, in that walk's own wire form; a walk that counts its own skip asks by position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel::fake {

enum class ListingShape {
  kPages,           // a1-a3 naming "t2", then b1-b3 naming none
  kEmptyWithToken,  // a1-a3 naming "t2", an empty page naming "t3", then b1-b3 naming none
  kRepeats,         // a1-a3 naming "t2", then b1-b3 naming "t2" again
  kEndless,         // fresh entries under a fresh token on every page
};

struct ShapedPage {
  std::vector<std::string> ids;
  std::optional<std::string> next;
};

// The page of `shape` for `token` (empty or none: the first page).
inline ShapedPage PageOf(ListingShape shape, const std::optional<std::string>& token) {
  if (!token || token->empty()) return {{"a1", "a2", "a3"}, "t2"};
  const std::vector<std::string> last = {"b1", "b2", "b3"};
  switch (shape) {
    case ListingShape::kPages:
      return {last, std::nullopt};
    case ListingShape::kEmptyWithToken:
      if (*token == "t2") return {{}, "t3"};
      return {last, std::nullopt};
    case ListingShape::kRepeats:
      return {last, "t2"};
    case ListingShape::kEndless: {
      const int n = std::stoi(token->substr(1));
      const std::string p = "x" + std::to_string(n) + "-";
      return {{p + "1", p + "2", p + "3"}, "t" + std::to_string(n + 1)};
    }
  }
  return {};
}

// The same shapes for a listing paged by a skip the walk counts itself, in pages of `size`:
// the service lays the shape's pages out one after another and answers the page that starts at
// `skip` (an empty one too), else the rest of the page that holds it; past the last page the
// listing is empty. A page that names a next one comes full (its entries and more after the
// first, "a1.4", ...), the last one as it is, short. So a token handed out again is a service
// that answers its second page for every skip after it, and an empty page that names a token
// is an empty page amid the listing: nothing on it says that more follow.
inline ShapedPage SkipPageOf(ListingShape shape, int64_t skip, size_t size) {
  std::optional<std::string> token;
  int64_t start = 0;
  for (;;) {
    ShapedPage page = PageOf(shape, token);
    if (page.next && !page.ids.empty()) {
      const std::string first = page.ids.front();
      for (size_t i = page.ids.size(); i < size; ++i) page.ids.push_back(first + "." + std::to_string(i + 1));
    }
    const int64_t end = start + static_cast<int64_t>(page.ids.size());
    if (skip == start) return page;
    if (skip < end) {
      page.ids.erase(page.ids.begin(), page.ids.begin() + (skip - start));
      return page;
    }
    if (!page.next) return {};
    token = page.next;
    start = end;
  }
}

struct ShapeCase {
  const char* name;
  ListingShape shape;
};
inline constexpr ShapeCase kListingShapes[] = {
    {"pages", ListingShape::kPages},
    {"an empty page that names a token", ListingShape::kEmptyWithToken},
    {"a repeated token", ListingShape::kRepeats},
    {"a listing that never ends", ListingShape::kEndless},
};

// How a walk over a shape ends, the same for every walk: the pages asked for, the entries it
// lists at least (a walk that fails may list the failing page's too), and the start of its
// failure (empty: none). A walk whose own rule ends on an empty page says so; `max_pages` is the
// walk's page bound.
struct ShapeEnding {
  size_t requests;
  std::vector<std::string> ids;
  std::string error;
};
inline ShapeEnding EndingOf(ListingShape shape, bool empty_page_ends, int max_pages) {
  const std::vector<std::string> first = {"a1", "a2", "a3"};
  const std::vector<std::string> all = {"a1", "a2", "a3", "b1", "b2", "b3"};
  switch (shape) {
    case ListingShape::kPages:
      return {2, all, ""};
    case ListingShape::kEmptyWithToken:
      return empty_page_ends ? ShapeEnding{2, first, ""} : ShapeEnding{3, all, ""};
    case ListingShape::kRepeats:
      return {2, first, R"(the service repeated the page token "t2")"};
    case ListingShape::kEndless:
      return {static_cast<size_t>(max_pages), first,
              "the listing did not end within " + std::to_string(max_pages) + " pages (the bound on pages walked)"};
  }
  return {};
}

// How a skip walk over SkipPageOf ends. `short_page_ends`: a page short of the page size ends
// the walk's listing, else only an empty page does, asked for after the last. A service that
// answers the same page again shows on the third page: the walk fails with `repeated`, its own
// text for it (empty: the walk ends there without failing, as on a page seen before). An empty
// page amid the listing ends every skip walk.
inline ShapeEnding SkipEndingOf(ListingShape shape, bool short_page_ends, int max_pages, std::string repeated) {
  const std::vector<std::string> all = {"a1", "a2", "a3", "b1", "b2", "b3"};
  switch (shape) {
    case ListingShape::kPages:
      return {short_page_ends ? 2u : 3u, all, ""};
    case ListingShape::kEmptyWithToken:
      return {2, {"a1", "a2", "a3"}, ""};
    case ListingShape::kRepeats:
      return {3, all, std::move(repeated)};
    case ListingShape::kEndless:
      return EndingOf(shape, false, max_pages);
  }
  return {};
}

}  // namespace tessel::fake
