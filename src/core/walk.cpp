/*
 * Walks a listing page by page through a callback and decides when to end. Run repeats Step until
 * it gives anything but kNext. Step reads one page, charges what it kept against the limits, then
 * looks for a repeated token, a page seen before, an empty page and a missing next token, in that
 * order. Entry and Page remember what was met in one shared set of hashes.
 */
#include "core/walk.h"

#include <fmt/format.h>

#include <functional>

#include "lib/base/shared_settings.h"
#include "lib/io/stdio.h"
#include "lib/text/quote.h"

namespace tessel::core {

namespace {
SharedSettings<WalkSettings>& Store() {
  static SharedSettings<WalkSettings> store;
  return store;
}
}  // namespace

WalkSettings GetWalkSettings() { return *Store().Get(); }
void SetWalkSettings(WalkSettings settings) { Store().Set(settings); }

Error PageWalk::RepeatedToken(std::string_view token) {
  return Error(fmt::format("the service repeated the page token {}", lib::text::QuoteShown(token)));
}
Error PageWalk::PageBound(int64_t pages) {
  return Error(fmt::format("the listing did not end within {} pages (the bound on pages walked)", pages));
}
Error PageWalk::EntryBound(int64_t entries) {
  return Error(fmt::format("the listing holds more than {} entries (the bound on entries kept)", entries));
}
Error PageWalk::ByteBound(int64_t bytes) {
  return Error(fmt::format("the listing holds more than {} bytes (the bound on bytes kept)", bytes));
}

void PageWalk::Entry(std::string_view key) {
  ++page_entries_;
  // An entry without a key cannot be recognised again, so it counts as new.
  if (key.empty()) {
    page_fresh_ = true;
    return;
  }
  const uint64_t h = std::hash<std::string_view>{}(key);
  if (seen_.contains(h)) return;
  page_fresh_ = true;
  // Once max_seen hashes are held, new keys still count as new but are not remembered, which
  // bounds the memory.
  if (static_cast<int64_t>(seen_.size()) < settings_.max_seen) seen_.insert(h);
}

void PageWalk::Entries(int64_t n) {
  if (n <= 0) return;
  page_entries_ += n;
  page_fresh_ = true;
}

void PageWalk::Page(std::string_view entries) {
  // The xor keeps a page's hash apart from that of an entry with the same text, as both go into
  // seen_.
  const uint64_t h = std::hash<std::string_view>{}(entries) ^ 0x9e3779b97f4a7c15ull;
  if (seen_.contains(h)) {
    page_again_ = true;
    return;
  }
  if (static_cast<int64_t>(seen_.size()) < settings_.max_seen) seen_.insert(h);
}

Status WalkBudget::Keep(int64_t entries, int64_t bytes) {
  // A walk that keeps nothing more is not the one to stop.
  if (entries <= 0 && bytes <= 0) return {};
  // fetch_add returns the total before the addition: at 95 of 100, adding 10 gives 105 and fails.
  // The 10 stay counted, so later calls that keep entries fail too.
  const int64_t all_entries = entries_.fetch_add(entries, std::memory_order_relaxed) + entries;
  const int64_t all_bytes = bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (all_entries > max_entries_) return std::unexpected(PageWalk::EntryBound(max_entries_));
  if (all_bytes > max_bytes_) return std::unexpected(PageWalk::ByteBound(max_bytes_));
  return {};
}

Status PageWalk::Keep(int64_t entries, int64_t bytes) {
  kept_entries_ += entries;
  kept_bytes_ += bytes;
  // The walk's own limits come first, so a page they refuse is not charged to the budget. Reaching
  // a limit exactly still passes.
  if (kept_entries_ > settings_.max_entries) return std::unexpected(EntryBound(settings_.max_entries));
  if (kept_bytes_ > settings_.max_bytes) return std::unexpected(ByteBound(settings_.max_bytes));
  if (budget_ != nullptr) return budget_->Keep(entries, bytes);
  return {};
}

Error PageWalk::OutputLost() { return lib::io::LostOutputError(); }

Result<WalkStep> PageWalk::Step(const ReadPage& read) {
  // Once standard output takes no more, what the walk is for reaches no reader: no page more
  // is asked for.
  if (lib::io::OutLost()) return std::unexpected(OutputLost());
  // With max_pages 3, three reads run and a fourth call fails.
  if (pages_ >= settings_.max_pages) return std::unexpected(PageBound(settings_.max_pages));
  ++pages_;
  // Cleared before the read, so that what is recorded during it counts for this page alone.
  page_entries_ = 0;
  page_fresh_ = false;
  page_again_ = false;
  PageRead page;
  if (auto st = read(token_, page); !st) return std::unexpected(std::move(st.error()));
  if (auto kept = Keep(page.kept_entries, page.kept_bytes); !kept) return std::unexpected(std::move(kept.error()));
  if (page.stop) return WalkStep::kStopped;
  // A page of entries all met before brings nothing; one whose token came before fails
  // whatever it held: the service goes round.
  if (page.next && !tokens_.insert(*page.next).second) return std::unexpected(RepeatedToken(*page.next));
  if (PageSeen()) return WalkStep::kSeenPage;
  if (page_entries_ == 0 && empty_page_ends_) return WalkStep::kEmptyPage;
  if (!page.next) return WalkStep::kLastPage;
  // Moved on only here, so after a failed read token_ still names the same page.
  token_ = std::move(page.next);
  return WalkStep::kNext;
}

Result<WalkStep> PageWalk::Run(const ReadPage& read) {
  for (;;) {
    auto step = Step(read);
    if (!step || *step != WalkStep::kNext) return step;
  }
}

}  // namespace tessel::core
