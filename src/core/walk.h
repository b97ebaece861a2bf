#pragma once
// The one page walk of the program: every listing that follows pages (the generated pagers, the
// job tool's walk, the object store, backup, find, the orchestration walks) asks it before each
// page and tells it what each page held, and it says when the walk ends. A walk ends at the last
// page, on an empty page, on a page whose entries all came before, and fails on a token met
// before or at a bound (pages asked for, entries or bytes kept), each bound a setting.
#include <cstdint>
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
  // Entries and bytes one walk may keep (a listing printed as it is read keeps none).
  int64_t max_entries = 10'000'000;
  int64_t max_bytes = int64_t{4} << 30;
  // Entry keys remembered to tell a page already seen; past it the oldest stay, the newest are
  // still checked against them.
  int64_t max_seen = 2'000'000;
};

WalkSettings GetWalkSettings();
void SetWalkSettings(WalkSettings settings);

// How a walk goes on after a page.
enum class WalkStep {
  kNext,       // ask for the next page
  kLastPage,   // the page gave no next token
  kEmptyPage,  // the page held no entries
  kSeenPage,   // every entry of the page came before
};

class PageWalk {
 public:
  explicit PageWalk(WalkSettings settings = GetWalkSettings()) : settings_(settings) {}

  // The token the first page is asked for with, where it has one: handed out again, it fails.
  void First(const std::string& token) { tokens_.insert(token); }
  // Whether `token` was asked for (or handed out) before.
  bool Asked(const std::string& token) const { return tokens_.contains(token); }
  // Before each page is asked for: fails once the page bound is reached.
  Status Ask();
  // One entry of the page just read, by what tells it apart (an id, or its text); an empty key
  // is an entry that cannot be told apart, counted as new.
  void Entry(std::string_view key);
  // Entries of the page that cannot be told apart: they count as new.
  void Entries(int64_t n);
  // The page's entries as a whole (their text, or encoding), for a walk whose entries carry
  // no id: a page whose entries came before as one page ends the walk.
  void Page(std::string_view entries);
  // Whether the page read so far held entries and every one came before (the walk ends there).
  bool PageSeen() const { return page_entries_ > 0 && (!page_fresh_ || page_again_); }
  // What the walk keeps grew by `entries` and `bytes`; fails past either bound.
  Status Keep(int64_t entries, int64_t bytes = 0);
  // The page read ends with the next page's token (none: the last page). A token asked for
  // before fails: the walk would go round for ever. `token` is service text, quoted when shown.
  Result<WalkStep> Next(const std::optional<std::string>& token);
  // The same for a walk whose pages are counted (an offset): `offset` must grow.
  Result<WalkStep> NextOffset(std::optional<int64_t> offset);

  int64_t pages() const { return pages_; }
  int64_t kept_entries() const { return kept_entries_; }
  int64_t kept_bytes() const { return kept_bytes_; }
  const WalkSettings& settings() const { return settings_; }

  // The failures of the walk, for callers whose own walk meets the same ending.
  static Error RepeatedToken(std::string_view token);
  static Error PageBound(int64_t pages);
  static Error EntryBound(int64_t entries);
  static Error ByteBound(int64_t bytes);

 private:
  // The step of the page just read, before its token is looked at; resets the page's counts.
  std::optional<WalkStep> PageEnd();

  WalkSettings settings_;
  int64_t pages_ = 0;
  int64_t kept_entries_ = 0;
  int64_t kept_bytes_ = 0;
  int64_t page_entries_ = 0;  // of the page just read
  bool page_fresh_ = false;   // an entry of it came for the first time
  bool page_again_ = false;   // its entries came before as one page
  std::unordered_set<uint64_t> seen_;    // hashes of entry keys
  std::unordered_set<std::string> tokens_;  // asked for so far
};

}  // namespace tessel::core
