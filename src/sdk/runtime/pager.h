#pragma once
// Pagers over list operations whose answers carry a "next" link; the patch builders are in patch.h.
#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/printed_answer.h"
#include "core/utils.h"
#include "lib/base/error.h"
#include "lib/model/lazy.h"
#include "lib/model/model.h"
#include "sdk/runtime/operation.h"
#include "sdk/runtime/patch.h"
#include "core/walk.h"
#include "lib/json/json.h"
#include "sdk/runtime/settings.h"

namespace tessel::sdk::runtime {

// The page token named by `param` in a next link; absent for no link or an empty value.
Result<std::optional<std::string>> NextToken(const std::optional<std::string>& href, std::string_view param);

// The page an answer was read into lazily (core::PrintedAnswer in its context), taken from it;
// null when it was not read so.
std::shared_ptr<lib::model::LazyRecord> TakeLazyPage(core::DetailedResponse* response);
// A page decoded as usual (its lazy reading declined) read again lazily from its own encoding.
Result<std::shared_ptr<lib::model::LazyRecord>> ReadPageAgain(const lib::model::RecordInfo& info, const void* page);

// One pager type per paged list operation. Options: the list's options record; Page: its answer;
// Item: an element of the page's list. Token is the options member that carries the page token
// (text or integer); Items and Next are the page's list member and its next-link record, whose
// `Href` member holds the link.
template <class ClientT, class Options, class Page, class Item, auto Op, auto Token, auto Items, auto Next,
          const char* TokenName, const char* Param>
class Pager {
 public:
  using PageType = Page;
  // The page's list member: the all-pages answer is a page holding every page's items.
  static constexpr auto kItems = Items;

  // The pager keeps its own copy of the options (the Headers map is shared).
  Status Init(ClientT* client, const Options* options) {
    if (options == nullptr) return Fail("the 'options' parameter cannot be nil");
    if (TokenSet(options->*Token)) return Fail(fmt::format("the 'options.{}' field should not be set", TokenName));
    client_ = client;
    options_ = *options;
    walk_ = core::PageWalk();  // the settings of the walk's start
    return {};
  }

  bool HasNext() const { return has_next_; }
  // The walk's bounds, for a caller whose group bounds its walks itself; before the first page.
  void SetWalkSettings(const core::WalkSettings& settings) { walk_ = core::PageWalk(settings); }

  Result<std::vector<Item>> GetNextWithContext(std::shared_ptr<core::Context> ctx) {
    return ItemsOf(Fetch(std::move(ctx), false));
  }
  Result<std::vector<Item>> GetNext() { return GetNextWithContext(core::Context::Background()); }

  Result<std::vector<Item>> GetAllWithContext(std::shared_ptr<core::Context> ctx, std::vector<Item>* partial = nullptr) {
    std::vector<Item> all;
    while (HasNext()) {
      auto items = ItemsOf(Fetch(ctx, false, true));
      if (!items) {
        if (partial) *partial = std::move(all);
        return Fail(items.error());
      }
      for (auto& i : *items) all.push_back(std::move(i));
    }
    return all;
  }
  Result<std::vector<Item>> GetAll(std::vector<Item>* partial = nullptr) {
    return GetAllWithContext(core::Context::Background(), partial);
  }

  // Every page of a walk whose items are only printed: each answer is read lazily (its text
  // kept, its elements decoded again when printed), so the walk holds the pages' text and no
  // records of their items. A page without a list gives none; an error drops what was read.
  Result<std::vector<std::shared_ptr<lib::model::LazyRecord>>> GetAllPrintedWithContext(
      std::shared_ptr<core::Context> ctx) {
    std::vector<std::shared_ptr<lib::model::LazyRecord>> pages;
    while (HasNext()) {
      auto page = Fetch(ctx, true, true);
      if (!page) return Fail(page.error());
      if (page->lazy) {
        pages.push_back(std::move(page->lazy));
      } else if (page->typed) {
        auto again = ReadPageAgain(Page::Info(), page->typed.get());
        if (!again) return Fail(again.error());
        pages.push_back(std::move(*again));
      }
    }
    return pages;
  }

 private:
  struct Fetched {
    std::shared_ptr<Page> typed;
    std::shared_ptr<lib::model::LazyRecord> lazy;  // read so when printed and it could be
    int64_t entries = 0;                           // of the page's list
    int64_t bytes = 0;                             // of the page's text, or its entries' encoding
  };

  static Result<std::vector<Item>> ItemsOf(Result<Fetched> page) {
    if (!page) return Fail(page.error());
    // The page is ours alone: its items move out, the rest of it goes.
    if (page->typed && ((*page->typed).*Items)) return std::move(*((*page->typed).*Items));
    return std::vector<Item>{};
  }

  // One page on the walk: its request (read lazily when `printed`), then the token of the next
  // one. What the page holds counts as kept when `keep` (GetAll and the printed walk hold every
  // page; GetNext hands the page to its caller).
  Result<Fetched> Fetch(std::shared_ptr<core::Context> ctx, bool printed, bool keep = false) {
    if (!has_next_) return Fail("no more results available");
    Fetched got;
    auto read = [&](const std::optional<std::string>& token, core::PageRead& out) -> Status {
      SetToken(options_.*Token, token);
      {
        auto [page, response, err] = (client_->*Op)(core::PrintedAnswer::In(ctx, printed), &options_);
        if (err) return Fail(*err);
        got.typed = std::move(page);
        if (!got.typed) got.lazy = TakeLazyPage(response.get());
      }
      const Page* page = got.typed ? got.typed.get()
                         : got.lazy ? static_cast<const Page*>(got.lazy->record.get())
                                    : nullptr;
      Note(got, page);
      std::optional<std::string> href;
      if (page) {
        const auto& link = (*page).*Next;
        if (link && link->Href) href = *link->Href;
      }
      if (href) {
        auto t = NextToken(href, Param);
        if (!t)
          return Fail(fmt::format("error retrieving '{}' query parameter from URL '{}': {}", Param, *href, t.error().message()));
        out.next = std::move(*t);
        if (out.next)
          if (auto readable = TokenReadable(options_.*Token, *href); !readable)
            return Fail(fmt::format("error retrieving '{}' query parameter from URL '{}': {}", Param, *href,
                                    readable.error().message()));
      }
      if (keep && !walk_.PageSeen()) {
        out.kept_entries = got.entries;
        out.kept_bytes = got.bytes;
      }
      return {};
    };
    auto step = walk_.Step(read);
    // A failed page leaves the pager as it was: the next call asks for the same page.
    SetToken(options_.*Token, walk_.token());
    if (!step) return Fail(step.error());
    has_next_ = *step == core::WalkStep::kNext;
    // A page of entries all seen before brings nothing.
    if (*step == core::WalkStep::kSeenPage) return Fetched{};
    return got;
  }

  // The page's entries told to the walk as one page (generated records carry no id the
  // pager knows): a lazy page's by their text, a decoded one's by their encoding.
  void Note(Fetched& got, const Page* page) {
    std::string all;
    if (got.lazy) {
      got.bytes = static_cast<int64_t>(got.lazy->text.size());
      if (!got.lazy->lists.empty()) {
        for (const auto& list : got.lazy->lists)
          for (const auto& [at, size] : list.spans) {
            all.append(got.lazy->text, at, size).push_back('\n');
            ++got.entries;
          }
        walk_.Entries(got.entries);
        if (got.entries > 0) walk_.Page(all);
        return;
      }
    }
    if (!page || !((*page).*Items)) return;
    for (const Item& item : *((*page).*Items)) {
      ++got.entries;
      if constexpr (requires { Item::Info(); })
        all += json::Write(lib::model::EncodeRecord(Item::Info(), &item));
      else if constexpr (std::is_convertible_v<const Item&, std::string_view>)
        all += std::string_view(item);
      all.push_back('\n');
    }
    got.bytes = static_cast<int64_t>(all.size());
    walk_.Entries(got.entries);
    if (got.entries > 0) walk_.Page(all);
  }

  static bool TokenSet(const std::optional<std::string>& t) { return t && !t->empty(); }
  // An offset of 0 is where every walk starts, so it counts as not set.
  static bool TokenSet(const std::optional<int64_t>& t) { return t.has_value() && *t != 0; }
  static Status TokenReadable(const std::optional<std::string>&, const std::string&) { return {}; }
  // An integer token is read as the link's integer query value, with that reader's error.
  static Status TokenReadable(const std::optional<int64_t>&, const std::string& href) {
    auto n = core::GetQueryParamAsInt(std::string_view(href), Param);
    if (!n) return Fail(n.error());
    return {};
  }
  static void SetToken(std::optional<std::string>& t, const std::optional<std::string>& v) { t = v; }
  static void SetToken(std::optional<int64_t>& t, const std::optional<std::string>& v) {
    if (!v) {
      t.reset();
      return;
    }
    std::string_view digits = *v;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);  // checked when the token was read
    t = n;
  }

  ClientT* client_ = nullptr;
  Options options_;
  bool has_next_ = true;
  core::PageWalk walk_;  // the walk's endings and bounds
};

// The next token of a paged result (GetNextStart, GetNextOffset).
template <class Page, auto Next>
Result<std::optional<std::string>> GetNextToken(const Page& page, std::string_view param) {
  const auto& link = page.*Next;
  if (!link || !link->Href) return std::optional<std::string>{};
  return NextToken(link->Href, param);
}

// The integer token of a paged result (GetNextOffset): absent for no link or an empty value.
template <class Page, auto Next>
Result<std::optional<int64_t>> GetNextIntToken(const Page& page, std::string_view param) {
  const auto& link = page.*Next;
  if (!link || !link->Href) return std::optional<int64_t>{};
  return core::GetQueryParamAsInt(&*link->Href, param);
}

}  // namespace tessel::sdk::runtime
