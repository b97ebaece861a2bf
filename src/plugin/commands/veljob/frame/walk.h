#pragma once
// The walk behind every job-tool listing and lookup by name: a listing call gives pages, and
// the page-token rule of its kind says how the next page is asked for. The rules are a small
// closed set; each listing names one. The lookups by name (../lookup.h) put a row per kind on
// top: catalog type, fast-path condition, listing call, rule, name getter, not-found text.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/walk.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/deadline.h"
#include "plugin/commands/veljob/frame/settings.h"

namespace re2 {
class RE2;
}

namespace tessel::plugin::commands::veljob::utils {

enum class TokenRule {
  kCatalogBookmark,  // the answer's top-level "bookmark", else "next"."bookmark"; both empty: last page
  kNextHrefStart,    // the first "start" query value of "next"."href"; no "next", no "start": last page
  kSkipWithTotal,    // skip grows by each page's total; a pass that counted fewer distinct keys restarts
  kNextObjectJSON,   // "next" as a compact JSON text; no "next": last page
  kPageToken,        // the answer's next-page token; empty, or a page without entries: last page
  kNextStart,        // "next"."start"; empty, or a page without entries: last page
  kOffsetWithTotal,  // offset grows by the entries read; no "next", a total below the page size, or a
                     // page without entries: last page
  kNone,             // one page
};

// Where the next page starts: a text (bookmark, start, token) or a count (skip, offset).
struct PageToken {
  std::string text;
  int64_t skip = 0;
};

// A token as the program's walk tells tokens apart: its text and its count.
inline std::string TokenKey(const PageToken& t) { return t.text + '\n' + std::to_string(t.skip); }

// What a page says about the next one; each rule reads its own members.
struct PageLinks {
  std::string bookmark;                    // kCatalogBookmark: top level
  std::string next_bookmark;               // kCatalogBookmark: of "next"
  bool has_next = false;                   // kNextHrefStart, kOffsetWithTotal: a "next" object came
  std::optional<std::string> next_href;    // kNextHrefStart
  int64_t total = 0;                       // kSkipWithTotal, kOffsetWithTotal: the page's total
  int64_t page_size = 0;                   // kSkipWithTotal, kOffsetWithTotal: the size asked for
  std::optional<std::string> next_object;  // kNextObjectJSON: "next" encoded; none: no "next"
  std::string page_token;                  // kPageToken
  std::string next_start;                  // kNextStart
};

template <class Entry>
struct Page {
  std::optional<Error> error;  // the request failed
  bool usable = true;          // the answer's status was 200: its entries count
  int64_t status = 0;          // the answer's status; 0: none came
  std::vector<Entry> entries;
  PageLinks links;
};

// The next page's token; none after the last page. An error when the link does not parse.
struct NextPage {
  std::optional<PageToken> token;
  std::optional<Error> error;
};
// For the rules that read one page's links (all but kSkipWithTotal's pass ends); `read` is the
// number of entries the page held.
NextPage NextToken(TokenRule rule, const PageToken& current, const PageLinks& links, int64_t read = 0);
// The error of a walk whose service answered a page it had answered before.
Error RepeatedPage(const PageToken& token);

// How a skip walk ends a pass: on a page whose total falls short of the page size, or on a
// page whose total is 0. A page without entries ends a pass either way: a service whose total
// counts the whole listing would otherwise be asked for ever larger skips.
enum class PassEnd { kShortPage, kEmptyPage };

// What a text token equal to the one just sent means: the same page again (a failure), or the
// end of the listing (the job listing's way). A token met earlier than that always fails.
enum class Repeat { kFails, kLastEnds };

struct WalkOptions {
  PassEnd pass_end = PassEnd::kShortPage;
  int max_restarts = 10;
  Repeat repeat = Repeat::kFails;
  // Entries without a key: a page whose entries came before as one page ends the walk.
  bool whole_pages = false;
  // What the walk keeps counts against this too: the walks of one command that holds them all.
  core::WalkBudget* budget = nullptr;
};

// The job tool's bounds on a walk (core::WalkSettings with Settings::walk_pages and
// Settings::walk_runs), and on what the walks of one command keep together.
inline core::WalkSettings WalkLimits() {
  core::WalkSettings limits = core::GetWalkSettings();
  limits.max_pages = GetSettings().walk_pages;
  limits.max_entries = std::min(limits.max_entries, GetSettings().walk_runs);
  return limits;
}

// How a walk ended.
struct WalkEnd {
  std::optional<Error> error;       // a page failed, or the walk did not end (a page met before, the bound)
  bool page_failed = false;         // `error` is the failed page's own
  std::optional<Error> link_error;  // a next link did not parse (the walk ended there)
  bool stopped = false;             // the visitor ended it
  int64_t skip = 0;                 // kSkipWithTotal: the skip of the last pass
};

// What a visitor did with a page, for one that holds what it reads: the entries and bytes it
// kept count against the walk's bounds (core::WalkSettings). A visitor that only looks, or
// prints as it reads, answers a bool (stop) and keeps nothing.
struct Visited {
  bool stop = false;
  int64_t entries = 0;
  int64_t bytes = 0;
};
// The bytes a visitor holds of `entries`, as their encoding.
template <class Entry>
int64_t TextSize(const std::vector<Entry>& entries) {
  int64_t n = 0;
  for (const Entry& e : entries) n += static_cast<int64_t>(json::Write(lib::model::EncodeRecord(Entry::Info(), &e)).size());
  return n;
}

// Whether the rule's listing ends on a page without entries, whatever its token (the pipeline
// listing's page token, the quality listings' next start); every other listing goes on while a
// page names a next one.
constexpr bool EmptyPageEnds(TokenRule rule) { return rule == TokenRule::kPageToken || rule == TokenRule::kNextStart; }

// Pages of `list` (Page<Entry>(const PageToken&)) from the first token on, on the program's
// walk (core::PageWalk), which runs the loop. `visit` (bool or Visited (const Page<Entry>&))
// sees every page that came without error and stops the walk, and says what it kept. For
// kSkipWithTotal, `key` (std::string(const Entry&)) names the entries counted (usable pages
// only), kept across restarts; for the other rules it tells a page of entries seen before (an
// empty key: an entry that cannot be). The walk ends at its last page or one of entries all
// seen before, and fails on a token met before, after Settings::walk_pages pages, or past the
// entries (Settings::walk_runs) and bytes kept.
template <class Entry, class List, class Visit, class Key>
WalkEnd Walk(TokenRule rule, List&& list, Visit&& visit, Key&& key, WalkOptions options = {}) {
  WalkEnd end;
  PageToken token;
  std::set<std::string> keys;       // across restarts
  std::set<std::string> pass_keys;  // of this pass
  int restarts = 0;
  // The walk tells tokens apart by their text; a counted token by its pass and count.
  const bool counted = rule == TokenRule::kSkipWithTotal || rule == TokenRule::kOffsetWithTotal;
  auto token_key = [&](const PageToken& t) {
    return counted ? std::to_string(restarts) + ":" + std::to_string(t.skip) : t.text;
  };
  // The program's walk, with the job tool's own bounds on pages and entries kept.
  core::PageWalk walk(WalkLimits());
  walk.EmptyPageEnds(EmptyPageEnds(rule)).DrawOn(options.budget).First(token_key(token));
  auto read = [&](const std::optional<std::string>&, core::PageRead& out) -> Status {
    Page<Entry> page = list(token);
    if (page.error) {
      end.page_failed = true;
      return std::unexpected(std::move(*page.error));
    }
    std::optional<PageToken> next;
    if (rule == TokenRule::kSkipWithTotal) {
      if (page.usable && !page.entries.empty()) {
        // A service that ignores the skip hands out the same entries again and again.
        bool fresh = false;
        for (const Entry& e : page.entries) {
          std::string k = key(e);
          keys.insert(k);
          fresh = pass_keys.insert(std::move(k)).second || fresh;
        }
        if (!fresh) return std::unexpected(RepeatedPage(token));
      }
      walk.Entries(static_cast<int64_t>(page.entries.size()));
    } else {
      std::string whole;
      for (const Entry& e : page.entries) {
        walk.Entry(key(e));
        if constexpr (requires { Entry::Info(); })
          if (options.whole_pages) whole += json::Write(lib::model::EncodeRecord(Entry::Info(), &e)) + '\n';
      }
      if (!whole.empty()) walk.Page(whole);
      NextPage n = NextToken(rule, token, page.links, static_cast<int64_t>(page.entries.size()));
      if (n.error) end.link_error = std::move(n.error);
      next = std::move(n.token);
      if (next && options.repeat == Repeat::kLastEnds && next->text == token.text && next->skip == token.skip)
        next.reset();
      // A page of entries all seen before brings nothing: the walk ends before it, failing
      // when its token was asked for before (the service goes round).
      if (walk.PageSeen()) {
        if (next) out.next = token_key(*next);
        return {};
      }
    }
    Visited seen;
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const Page<Entry>&>, Visited>)
      seen = visit(std::as_const(page));
    else
      seen.stop = visit(std::as_const(page));
    out.kept_entries = seen.entries;
    out.kept_bytes = seen.bytes;
    if (seen.stop) {
      end.stopped = true;
      out.stop = true;
      return {};
    }
    if (rule == TokenRule::kSkipWithTotal) {
      // A page without entries counts nothing, whatever total it names.
      if (!page.entries.empty()) token.skip += page.links.total;
      end.skip = token.skip;
      const bool more = !page.entries.empty() && (options.pass_end == PassEnd::kShortPage
                                                      ? page.links.total == page.links.page_size
                                                      : page.links.total != 0);
      if (!more) {
        if (token.skip == static_cast<int64_t>(keys.size()) || restarts >= options.max_restarts) return {};
        ++restarts;
        token.skip = 0;
        pass_keys.clear();
      }
      next = token;
    }
    if (next) {
      out.next = token_key(*next);
      token = std::move(*next);
    }
    return {};
  };
  if (auto step = walk.Run(read); !step) end.error = std::move(step.error());
  return end;
}

// Walk for the rules that count no keys; pages are told apart as a whole, by their entries'
// encoding.
template <class Entry, class List, class Visit>
WalkEnd Walk(TokenRule rule, List&& list, Visit&& visit, WalkOptions options = {}) {
  options.whole_pages = true;
  return Walk<Entry>(rule, list, visit, [](const Entry&) { return std::string(); }, options);
}

// A generated operation's answer (result, response, error) as a page of the walk: its error
// fails the page, its entries count only on status 200. `entries` names the record's optional
// list (a member pointer or a function of the record); `links` (void(const Record&,
// PageLinks&)) reads what the record says of the next page.
template <class Entry, class Answer, class Entries, class Links>
Page<Entry> PageOf(Answer&& r, Entries&& entries, Links&& links) {
  Page<Entry> page;
  if (r.response) page.status = r.response->StatusCode;
  if (r.error) {
    page.error = std::move(r.error);
    return page;
  }
  page.usable = page.status == 200;
  if (r.result) {
    std::invoke(links, std::as_const(*r.result), page.links);
    auto& list = std::invoke(entries, *r.result);
    if (list) page.entries = std::move(*list);
  }
  return page;
}
template <class Entry, class Answer, class Entries>
Page<Entry> PageOf(Answer&& r, Entries&& entries) {
  return PageOf<Entry>(std::forward<Answer>(r), std::forward<Entries>(entries), [](const auto&, PageLinks&) {});
}
// kNextObjectJSON's token: the "next" record as compact JSON, absent members left out; none
// without a "next".
template <class Record>
std::optional<std::string> ObjectToken(const std::shared_ptr<Record>& next) {
  if (!next) return std::nullopt;
  return json::Write(lib::model::EncodeRecord(Record::Info(), next.get()));
}
// The links of a "next" object holding an "href" (kNextHrefStart).
template <class Next>
void HrefLinks(const std::shared_ptr<Next>& next, PageLinks& links) {
  links.has_next = next != nullptr;
  if (next) links.next_href = next->Href;
}

// What one lookup by name is given.
struct LookupArgs {
  std::string_view project_id, space_id, name;
  std::string_view type;               // a filter of the listing (an environment type, an asset type)
  std::string_view sort;               // the listing's order, when it takes one
  bool pattern = false;                // the name is meant as a pattern (FindAll), else as an exact name
  std::shared_ptr<core::Context> ctx;  // the caller's, for every request of the lookup; null: background
  // The lookup's own deadline, asked before each page: its end reaches the walk at the next page
  // whenever the deadline's watcher runs. Null: none but the context's.
  const ClockDeadline* deadline = nullptr;
  // Non-empty: the exact name must name one entry (a delete or replace by name), what the entries
  // are called ("build stages"); every page is read and a second entry of the name fails the
  // lookup (OnlyOneNamed). Empty: the first entry of the name is the one.
  std::string_view only;
};

// A name that names more than one entry where one must be named:
// "twin" names 2 build stages: dup-1, dup-2; give the id
// Its detail is ManyNamed, so that a caller can tell it from a name not found.
struct ManyNamed : ErrorDetail {
  std::vector<std::string> ids;
};
Error OnlyOneNamed(std::string_view name, std::string_view nouns, const std::vector<std::string>& ids);
// "the listing answered <status>"
Error ListingRefused(int64_t status);
inline bool NamesMany(const std::optional<Error>& e) { return e && e->As<ManyNamed>() != nullptr; }

// A lookup's not-found error: every page was read and none holds the name. Only this (or a
// listing answered 404) lets a command treat the name as missing; any other failure is the
// listing's own and is reported as such.
struct NameMissing : ErrorDetail {};
Error MissingName(std::string text);
inline bool IsMissing(const Error& e) { return e.As<NameMissing>() != nullptr; }
inline bool IsMissing(const std::optional<Error>& e) { return e && IsMissing(*e); }

// A name whose entry the listing gave without its id: no request can name that entry (joined
// into a path, the id would name the collection; into a query list, an empty id), so the name
// is not found, with the reason of the program's rule of joined ids (::tessel::utils::IdToJoin).
// Told apart from a listing's own failure by its detail.
struct UnjoinableEntry : ErrorDetail {};
// None for an id that may be joined.
std::optional<Error> UnjoinableID(std::string_view id, std::string_view name);
inline bool IsUnjoinable(const std::optional<Error>& e) { return e && e->As<UnjoinableEntry>() != nullptr; }

// A page of a lookup's listing as the lookup takes it: a 404 is a listing without entries (the
// name is missing), and an answer that is neither a 200 nor a failure (a 203, a 204) fails the
// page, "the listing answered 203": its entries are no proof of what is there, nor its emptiness
// that nothing is.
template <class Entry>
Page<Entry> LookupPage(Page<Entry> page) {
  if (page.status == 404) return Page<Entry>{.status = 404};
  if (!page.error && !page.usable) page.error = ListingRefused(page.status);
  return page;
}

// A lookup's page, or the deadline's error once the lookup's deadline passed.
template <class Entry, class List>
Page<Entry> PageBefore(const LookupArgs& args, List&& list) {
  if (args.deadline != nullptr && args.deadline->passed())
    return Page<Entry>{.error = Error(std::string(core::kContextDeadlineExceeded))};
  return list();
}

// The context of a lookup's requests.
inline std::shared_ptr<core::Context> ContextOf(const LookupArgs& args) {
  return args.ctx ? args.ctx : core::Context::Background();
}

// One kind of the lookups by name.
template <class Entry>
struct LookupRow {
  std::string_view catalog_type;         // empty: no catalog fast path
  bool (*fast_path)(const LookupArgs&);  // null: the catalog is always asked first
  Page<Entry> (*list)(const LookupArgs&, const PageToken&);
  TokenRule rule;
  std::optional<std::string> (*name)(const Entry&);  // none: no name or pattern matches it
  std::string (*id)(const Entry&);                   // also the key a skip walk counts by
  std::string_view not_found;
  bool not_found_names = false;     // the name follows the not-found text
  WalkOptions walk = {};
};

// The row's not-found text, with the name when the row says so.
template <class Entry>
std::string NotFound(const LookupRow<Entry>& row, std::string_view name) {
  std::string text(row.not_found);
  if (row.not_found_names) text += name;
  return text;
}

// Whether an id from the catalog fast path counts as found.
inline bool FoundID(std::string_view id) { return id.size() > 1; }

// The catalog's id for an exact name (context, project, space, name, catalog type); the
// caller's, so that the walk needs no client. An id of more than one character counts as found.
using CatalogLookup = std::string (*)(const std::shared_ptr<core::Context>&, std::string_view, std::string_view,
                                      std::string_view, std::string_view);

// The id of the first entry named exactly args.name: the catalog first when the row says so,
// then the listing page by page; the row's not-found text when none matches. A failed page
// ends it with that page's error; a next link that does not parse ends it as not found.
// With args.only the catalog, which tells of one entry only, is not asked, and the whole
// listing is read: a name of two entries fails (OnlyOneNamed).
template <class Entry>
Result<std::string> FindByName(const LookupRow<Entry>& row, const LookupArgs& args, CatalogLookup catalog) {
  const bool only = !args.only.empty();
  if (!only && !row.catalog_type.empty() && (row.fast_path == nullptr || row.fast_path(args))) {
    std::string id = catalog(ContextOf(args), args.project_id, args.space_id, args.name, row.catalog_type);
    if (FoundID(id)) return id;
  }
  std::vector<std::string> found;
  auto visit = [&](const Page<Entry>& page) {
    for (const Entry& e : page.entries) {
      std::optional<std::string> n = row.name(e);
      if (n && *n == args.name) {
        // An entry a walk reads twice (a restarted pass) is still one entry.
        if (std::string id = row.id(e); std::ranges::find(found, id) == found.end()) found.push_back(std::move(id));
        if (!only) return true;
      }
    }
    return false;
  };
  WalkEnd end = Walk<Entry>(
      row.rule, [&](const PageToken& token) {
        return PageBefore<Entry>(args, [&] { return LookupPage(row.list(args, token)); });
      },
      visit, row.id, row.walk);
  if (end.error) return std::unexpected(std::move(*end.error));
  if (found.size() > 1) return std::unexpected(OnlyOneNamed(args.name, args.only, found));
  if (!found.empty()) {
    if (auto bad = UnjoinableID(found.front(), args.name)) return std::unexpected(std::move(*bad));
    return found.front();
  }
  // A listing cut at a link that did not parse says nothing of the pages after it.
  return Fail(end.link_error ? Error(NotFound(row, args.name)) : MissingName(NotFound(row, args.name)));
}

// A name pattern in the services' regular-expression syntax, found anywhere in a name.
class NamePattern {
 public:
  // A pattern that does not compile fails with the compiler's message.
  static Result<NamePattern> Compile(std::string_view pattern);
  bool Matches(std::string_view name) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

// Letters, digits, "_" and blanks only: a pattern lookup asks the catalog for it as an exact
// name first.
bool PlainName(std::string_view name);

// One entry a pattern lookup selected; `entry` is none when the catalog's exact name found it.
template <class Entry>
struct Match {
  std::string name, id;
  std::optional<Entry> entry;
};
template <class Entry>
struct Matches {
  std::vector<Match<Entry>> list;
  std::optional<Error> error;
  std::optional<Error> link_error;  // a next link did not parse: the listing ended there
  bool not_found = false;           // `error` is the row's not-found text: every page was read
};

// With args.pattern: every entry whose name args.name (a pattern) is found in; an empty name
// selects every entry. A plain name the catalog knows exactly is that one asset. A pattern that
// does not compile fails before any listing; nothing selected by a pattern gives the row's
// not-found text.
// Without it, args.name is an exact name: the catalog first (when the row's fast path allows),
// then the listing, whose first entry of that name is the one result; every entry listed, with
// the not-found text, when none is. An empty name selects every entry. With args.only, as
// FindByName: no catalog, every page read, a name of two entries fails (OnlyOneNamed).
// Either way a failed page ends it with what came before, and a next link that does not parse
// ends the listing (link_error).
template <class Entry>
Matches<Entry> FindAll(const LookupRow<Entry>& row, const LookupArgs& args, CatalogLookup catalog) {
  Matches<Entry> out;
  const bool exact = !args.pattern;
  const bool only = exact && !args.only.empty() && !args.name.empty();
  const bool ask_catalog =
      exact ? !only && (row.fast_path == nullptr || row.fast_path(args)) : PlainName(args.name);
  if (!args.name.empty() && !row.catalog_type.empty() && ask_catalog) {
    std::string id = catalog(ContextOf(args), args.project_id, args.space_id, args.name, row.catalog_type);
    if (FoundID(id)) {
      out.list.push_back({std::string(args.name), std::move(id), std::nullopt});
      return out;
    }
  }
  std::optional<NamePattern> pattern;
  if (!exact && !args.name.empty()) {
    auto compiled = NamePattern::Compile(args.name);
    if (!compiled) {
      out.error = std::move(compiled.error());
      return out;
    }
    pattern = std::move(*compiled);
  }
  bool found = false;
  std::vector<Match<Entry>> named;  // with `only`: every entry of the name
  std::optional<Error> unjoinable;  // the entry of the exact name came without its id
  auto visit = [&](const Page<Entry>& page) {
    if (!page.usable) return false;
    for (const Entry& e : page.entries) {
      std::optional<std::string> n = row.name(e);
      if (exact && !args.name.empty() && n && *n == args.name) {
        found = true;
        if (only) {
          std::string id = row.id(e);
          if (std::ranges::none_of(named, [&](const Match<Entry>& m) { return m.id == id; }))
            named.push_back({*n, std::move(id), e});
          continue;
        }
        out.list.assign(1, {*n, row.id(e), e});
        unjoinable = UnjoinableID(out.list.front().id, *n);
        return true;
      }
      if (pattern && (!n || !pattern->Matches(*n))) continue;
      out.list.push_back({n.value_or(""), row.id(e), e});
    }
    return false;
  };
  // Without a name this is a listing, whose pages not answered 200 add nothing.
  auto list = [&](const PageToken& token) {
    return PageBefore<Entry>(args, [&] { return args.name.empty() ? row.list(args, token) : LookupPage(row.list(args, token)); });
  };
  WalkEnd end = Walk<Entry>(row.rule, list, visit, row.id, row.walk);
  out.link_error = std::move(end.link_error);
  if (only && found) {
    out.list = std::move(named);
    if (out.list.size() == 1) unjoinable = UnjoinableID(out.list.front().id, args.name);
  }
  if (end.error) {
    out.error = std::move(end.error);
  } else if (only && found && out.list.size() > 1) {
    std::vector<std::string> ids;
    for (const auto& m : out.list) ids.push_back(m.id);
    out.error = OnlyOneNamed(args.name, args.only, ids);
  } else if (unjoinable) {
    // Nothing is selected: a caller that acts on the matches never sends the empty id.
    out.list.clear();
    out.error = std::move(unjoinable);
  } else if (!args.name.empty() && (exact ? !found : out.list.empty())) {
    out.not_found = !out.link_error;
    out.error = out.not_found ? MissingName(NotFound(row, args.name)) : Error(NotFound(row, args.name));
  }
  return out;
}

}  // namespace tessel::plugin::commands::veljob::utils
