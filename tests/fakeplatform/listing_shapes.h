#pragma once
// The shapes of listing a walk must meet, one table for every walk of the program: pages that
// end, an empty page that names a next token, a service that hands a token out again, and one
// that never ends. Each walk's fake answers the page a shape gives for the token it was asked
// with, in that walk's own wire form.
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

}  // namespace tessel::fake
