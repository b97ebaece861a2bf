#pragma once
// The one page walk of the program: every listing that follows pages (the generated pagers, the
// job tool's walk, the object store, backup, find, the orchestration walks) runs on it. It runs
// the loop itself: it asks for a page through the caller's read, notes the page's entries and
// what the caller kept of it, and steps. A walk goes on while a page carries a token it has not
// met (an empty page too); it ends on a page without a token or one whose entries all came
// before, and fails on a token met before or at a bound (pages asked for, entries or bytes
// kept), each bound a setting, and once a write to standard output failed (its printer's reader
// is gone: no page more is asked for). A listing whose own rule ends on an empty page says so. Walks run
// by one command can draw on one budget (WalkBudget), so that what they keep together stays
// within the bounds on entries and bytes kept.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/base/error.h"

namespace tessel::core {

struct WalkSettings {
  // Pages one walk may ask for. Far above any real listing: only a service that hands out a
  // fresh token with every page reaches it.
  int64_t max_pages = 100000;
  // Entries and bytes one walk may keep (a listing printed as it is read keeps none). A
  // listing of a million records of a kilobyte stays well inside.
  int64_t max_entries = 10'000'000;
  int64_t max_bytes = int64_t{1} << 30;
  // Entry keys remembered to tell a page already seen; past it the oldest stay, the newest are
  // still checked against them.
  int64_t max_seen = 2'000'000;
};

WalkSettings GetWalkSettings();
void SetWalkSettings(WalkSettings settings);

// What the walks of one command keep together, where one command runs several whose results it
// holds at once (a listing gathered across projects): each walk drawing on it counts what it
// keeps here too, and fails once the walks together pass a bound. Walks on several tasks may
// share it; it must outlive them. What a failed walk kept stays counted: its caller may hold it.
class WalkBudget {
 public:
  explicit WalkBudget(const WalkSettings& settings = GetWalkSettings())
      : max_entries_(settings.max_entries), max_bytes_(settings.max_bytes) {}
  WalkBudget(const WalkBudget&) = delete;
  WalkBudget& operator=(const WalkBudget&) = delete;

  // Counts what a walk keeps more of; fails past a bound, in the walk's texts.
  Status Keep(int64_t entries, int64_t bytes);
  int64_t kept_entries() const { return entries_.load(std::memory_order_relaxed); }
  int64_t kept_bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  const int64_t max_entries_;
  const int64_t max_bytes_;
  std::atomic<int64_t> entries_{0};
  std::atomic<int64_t> bytes_{0};
};

// How a walk goes on after a page.
enum class WalkStep {
  kNext,       // ask for the next page
  kLastPage,   // the page gave no next token
  kEmptyPage,  // the page held no entries, and the listing's rule ends there
  kSeenPage,   // every entry of the page came before
  kStopped,    // the caller has what it read the walk for
};

// What the read of one page tells the walk besides its entries.
struct PageRead {
  std::optional<std::string> next;  // the next page's token; none: the last page
  int64_t kept_entries = 0;         // what the caller holds more of after this page
  int64_t kept_bytes = 0;
  bool stop = false;  // the caller is done: no further page is asked for
};

class PageWalk {
 public:
  // Reads the page of `token` (none: the first page, asked without one): tells the walk the
  // page's entries (Entry, Entries, Page), fills `read`, and uses the page unless PageSeen().
  // A failure ends the walk with it; the token stays, so a later Step asks for the same page.
  using ReadPage = std::function<Status(const std::optional<std::string>& token, PageRead& read)>;

  explicit PageWalk(WalkSettings settings = GetWalkSettings()) : settings_(settings) {}

  // A listing whose own rule ends the walk on a page without entries, whatever its token.
  PageWalk& EmptyPageEnds(bool ends = true) {
    empty_page_ends_ = ends;
    return *this;
  }
  // What the walk keeps counts against `budget` too (none: the walk's own bounds only).
  PageWalk& DrawOn(WalkBudget* budget) {
    budget_ = budget;
    return *this;
  }
  // The token the first page is asked with, where it has one: handed out again, it fails.
  PageWalk& First(std::string token) {
    tokens_.insert(token);
    token_ = std::move(token);
    return *this;
  }

  // One page: fails once standard output was lost, at the page bound, with the read's failure,
  // past a bound on what is kept, or on a token met before; otherwise how the walk goes on.
  // After kNext, token() is the next.
  Result<WalkStep> Step(const ReadPage& read);
  // Every page until an ending; the ending's step.
  Result<WalkStep> Run(const ReadPage& read);

  // The token the next page is asked with.
  const std::optional<std::string>& token() const { return token_; }
  // Whether `token` was asked for (or handed out) before.
  bool Asked(const std::string& token) const { return tokens_.contains(token); }

  // One entry of the page being read, by what tells it apart (an id, or its text); an empty
  // key is an entry that cannot be told apart, counted as new.
  void Entry(std::string_view key);
  // Entries of the page that cannot be told apart: they count as new.
  void Entries(int64_t n);
  // The page's entries as a whole (their text, or encoding), for a walk whose entries carry
  // no id: a page whose entries came before as one page ends the walk.
  void Page(std::string_view entries);
  // Whether the page read so far held entries and every one came before (the walk ends there
  // and the page brings nothing).
  bool PageSeen() const { return page_entries_ > 0 && (!page_fresh_ || page_again_); }

  int64_t pages() const { return pages_; }
  int64_t kept_entries() const { return kept_entries_; }
  int64_t kept_bytes() const { return kept_bytes_; }
  const WalkSettings& settings() const { return settings_; }

  // The failures of the walk, each in one text.
  static Error RepeatedToken(std::string_view token);
  static Error PageBound(int64_t pages);
  static Error EntryBound(int64_t entries);
  static Error ByteBound(int64_t bytes);
  // "write /dev/stdout: <reason>", the one text of lost standard output (lib::io::LostOutput).
  static Error OutputLost();

 private:
  Status Keep(int64_t entries, int64_t bytes);

  WalkSettings settings_;
  WalkBudget* budget_ = nullptr;
  bool empty_page_ends_ = false;
  std::optional<std::string> token_;
  int64_t pages_ = 0;
  int64_t kept_entries_ = 0;
  int64_t kept_bytes_ = 0;
  int64_t page_entries_ = 0;  // of the page being read
  bool page_fresh_ = false;   // an entry of it came for the first time
  bool page_again_ = false;   // its entries came before as one page
  std::unordered_set<uint64_t> seen_;       // hashes of entry keys
  std::unordered_set<std::string> tokens_;  // asked for so far
};

}  // namespace tessel::core
