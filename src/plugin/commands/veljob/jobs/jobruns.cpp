// The runs of one job: the lookups the run, stop, log and clean-up commands use, and list-jobruns.
#include "plugin/commands/veljob/jobs/jobruns.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <set>
#include <streambuf>

#include "core/printed_answer.h"
#include "core/walk.h"
#include "lib/io/stdio.h"
#include "lib/json/stream.h"
#include "lib/model/lazy.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_jobs.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/runtime/pager.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
using utils::ptrValue;

// Shared by the two lookups below, so both fail with the same text.
constexpr std::string_view kNoRuns = "No Job Runs found at this time";

// This reader and the three after it give no value both when the enclosing record is missing and
// when the field is, so callers have a single case to test.
std::optional<std::string> RunAssetID(const jb::JobRun& r) { return r.Metadata ? r.Metadata->AssetID : std::nullopt; }
std::optional<std::string> RuntimeID(const jb::JobRun& r) {
  return r.Entity && r.Entity->JobRun ? r.Entity->JobRun->RuntimeJobID : std::nullopt;
}
std::optional<std::string> RunState(const jb::JobRun& r) {
  return r.Entity && r.Entity->JobRun ? r.Entity->JobRun->State : std::nullopt;
}
std::optional<std::string> RunCreatedAt(const jb::JobRun& r) {
  return r.Metadata ? r.Metadata->CreatedAt : std::nullopt;
}
// An absent time counts as 0 and so falls behind later times in a newest-first order.
int64_t Seconds(const std::optional<std::string>& time) { return time ? utils::timeInSecs(*time) : 0; }

// Both walks over a job's runs build their requests here, so they ask for the same page size and
// pass the token on in the same way.
jb::JobRunsListOptions RunsPageOptions(std::string_view project_id, std::string_view space_id, std::string_view job_id,
                                       const utils::PageToken& token) {
  jb::JobRunsListOptions o;
  o.JobID = std::string(job_id);
  SetScope(o, project_id, space_id);
  o.Limit = utils::PageLimit(utils::PageSize::kJob);
  o.Next = token.text;
  return o;
}

// A service that hands out a fresh next for ever either repeats runs, which ends the walk at
// the first page of runs all seen before, or brings new ones, which the bound on the runs
// kept ends with the walk's failure. A run named by no id is not known to repeat.
std::string RunKey(const jb::JobRun& r) {
  if (!RunAssetID(r) && !RuntimeID(r)) return std::string();
  // The line break keeps the two ids apart: asset "a" with runtime "bc" and asset "ab" with
  // runtime "c" would otherwise give the same key, and a new run would pass for a repeated one.
  return RunAssetID(r).value_or("") + '\n' + RuntimeID(r).value_or("");
}

}  // namespace

// The runtime id goes first, then the asset id, then an empty text that callers must test for. A
// runtime id that is present but empty still wins over the asset id.
std::string RunIDOf(const jb::JobRun& run) { return RuntimeID(run).value_or(RunAssetID(run).value_or("")); }

// Collects the runs in the order the service lists them. page_of fetches a page and notes the
// total, visit appends its runs and returns true to end the walk. With a total of 250 and pages of
// 100, the third visit holds 250 runs and stops without asking for a fourth page.
Result<JobRunListArray> getJobRunList(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                      std::string_view job_id) {
  JobRunListArray runs;
  // The largest value stands for an unknown total, which the count of runs does not reach.
  int64_t total = std::numeric_limits<int64_t>::max();
  auto page_of = [&](const utils::PageToken& token) {
    jb::JobRunsListOptions o = RunsPageOptions(project_id, space_id, job_id, token);
    return utils::PageOf<jb::JobRun>(
        Jobs()->JobRunsListWithContext(ctx, &o), &jb::ListJobRunResponse::Results,
        [&](const jb::ListJobRunResponse& l, utils::PageLinks& links) {
          links.next_object = utils::ObjectToken(l.Next);
          // Without a total only the next object says whether more come.
          total = l.TotalRows.value_or(std::numeric_limits<int64_t>::max());
        });
  };
  // visit can say that the walk ends but not why, so the failure is kept here and looked at after
  // the walk.
  std::optional<Error> bound;
  auto visit = [&](const utils::Page<jb::JobRun>& page) {
    runs.insert(runs.end(), page.entries.begin(), page.entries.end());
    // The bound itself is still allowed: with 1000 set, 1000 runs pass and 1001 fail. It is tested
    // before the total, so a listing that is complete but too long fails as well.
    if (const int64_t most = GetSettings().walk_runs; static_cast<int64_t>(runs.size()) > most) {
      bound = core::PageWalk::EntryBound(most);
      return true;
    }
    return static_cast<int64_t>(runs.size()) >= total;
  };
  utils::WalkEnd end = utils::Walk<jb::JobRun>(utils::TokenRule::kNextObjectJSON, page_of, visit, RunKey);
  // The runs gathered before a failure are dropped; the caller gets a whole list or an error.
  if (end.error) return std::unexpected(std::move(*end.error));
  if (bound) return std::unexpected(std::move(*bound));
  return runs;
}

// Works in two steps: a catalog search for job_run assets owned by the job, then a read of the
// found run from the jobs service, which gives the full record. No match is a success with an
// empty optional, so callers can tell a job without runs from a failed lookup.
Result<std::optional<jb::JobRun>> getLastRun(const ContextPtr& ctx, std::string_view project_id,
                                             std::string_view space_id, std::string_view job_id) {
  auto found = searchAndGetOne(ctx, project_id, space_id, fmt::format("asset.owner_id={}", job_id), "job_run",
                               "-asset.created_at<string>");
  if (found.error) return std::unexpected(std::move(*found.error));
  if (found.list.empty()) return std::optional<jb::JobRun>();
  const auto& last = found.list.back();
  const std::string run_id = ptrValue(last.Metadata ? last.Metadata->AssetID : std::nullopt);
  jb::JobRunsGetOptions o;
  o.JobID = std::string(job_id);
  o.RunID = run_id;
  SetScope(o, project_id, space_id);
  auto run = Jobs()->JobRunsGetWithContext(ctx, &o);
  if (run.error) return std::unexpected(std::move(*run.error));
  // An answer with neither error nor record is also taken as no run.
  if (!run.result) return std::optional<jb::JobRun>();
  return std::optional<jb::JobRun>(std::move(*run.result));
}

// Turns the empty optional of getLastRun into an error. The id returned is the asset id, not the
// runtime id, and it is an empty text when the run's metadata has none.
Result<std::string> getLastRunID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view job_id) {
  auto run = getLastRun(ctx, project_id, space_id, job_id);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!*run) return Fail(std::string(kNoRuns));
  return RunAssetID(**run).value_or("");
}

// Chooses the latest created run whose state is not Completed, from the full list and not from the
// catalog search. When no such run is left, the failure is the same as for a job without runs.
Result<std::string> getStopRunID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view job_id) {
  auto runs = getJobRunList(ctx, project_id, space_id, job_id);
  if (!runs) return std::unexpected(std::move(runs.error()));
  // Points into the list above, which therefore has to stay unchanged until the id is copied out.
  const jb::JobRun* kept = nullptr;
  int64_t kept_seconds = 0;
  for (const jb::JobRun& r : *runs) {
    // A run named by no id ends the walk: what follows it is not looked at.
    if (!RuntimeID(r) && !RunAssetID(r)) break;
    // The comparison is between optionals: a run without a state is not equal to Completed and
    // stays a candidate.
    if (RunState(r) == std::optional<std::string>("Completed")) continue;
    const int64_t seconds = Seconds(RunCreatedAt(r));
    // The null test lets the first candidate in even when its time counts as 0. The strict
    // comparison keeps the earlier listed run on a tie: of 100, 300 and 300 the second is taken.
    if (kept == nullptr || seconds > kept_seconds) {
      kept = &r;
      kept_seconds = seconds;
    }
  }
  if (kept == nullptr) return Fail(std::string(kNoRuns));
  if (auto runtime = RuntimeID(*kept)) return *runtime;
  // The loop stops at a run with neither id, so a kept run without a runtime id has an asset id.
  return *RunAssetID(*kept);
}

// Newest first, with runs lacking a creation time counted as 0. The sort is not stable, so runs
// created in the same second may change places.
void SortByCreation(JobRunListArray& runs) {
  std::sort(runs.begin(), runs.end(),
            [](const jb::JobRun& a, const jb::JobRun& b) { return Seconds(RunCreatedAt(a)) > Seconds(RunCreatedAt(b)); });
}

namespace {

// The fields of a run a list of runs prints or sorts by.
enum Field : uint8_t { kAsset, kRuntime, kState, kCreated, kUpdated, kName, kFieldCount };
// Marks a field the run does not have, as opposed to size 0, which is a present but empty text.
// Keep refuses runs large enough for a real size to equal it.
constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
// One MiB, used both for the blocks of kept field texts and for the blocks of table output.
constexpr size_t kBlock = size_t{1} << 20;

// Gives null when the record around the field is missing and a pointer to an empty optional when
// just the field is; Keep folds the two into one. The pointer borrows from the run.
const std::optional<std::string>* FieldOf(const jb::JobRun& r, Field f) {
  const auto* m = r.Metadata.get();
  const auto* j = r.Entity && r.Entity->JobRun ? r.Entity->JobRun.get() : nullptr;
  switch (f) {
    case kAsset: return m ? &m->AssetID : nullptr;
    case kRuntime: return j ? &j->RuntimeJobID : nullptr;
    case kState: return j ? &j->State : nullptr;
    case kCreated: return m ? &m->CreatedAt : nullptr;
    case kUpdated: return m && m->Usage ? &m->Usage->LastUpdatedAt : nullptr;
    case kName: return m ? &m->Name : nullptr;
    case kFieldCount: break;
  }
  return nullptr;
}

// Output written as the JSON writer hands it on, to standard output or a file; the first
// failed write is kept and nothing more is written.
class SinkBuf : public std::streambuf {
 public:
  // No buffer area is set up, so a text handed to the stream goes to the sink at once and a single
  // character arrives through overflow.
  explicit SinkBuf(std::function<Status(std::string_view)> sink) : sink_(std::move(sink)) {}
  bool failed() const { return error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }

 protected:
  // Returning 0 tells the stream that the write failed. The sink's own error stays here, because
  // the stream's state carries no reason.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error_) return 0;
    if (auto st = sink_(std::string_view(s, static_cast<size_t>(n))); !st) {
      error_ = std::move(st.error());
      return 0;
    }
    return n;
  }
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character to write; it is answered with a value that
    // means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::function<Status(std::string_view)> sink_;
  std::optional<Error> error_;
};

// A run of a page just read: its record (of the page, or decoded from the page's text into
// one of its own) and its place in the page's list.
struct PageRun {
  // With a lazily read page, own keeps the decoded record alive that run points to. With a typed
  // page own is null and the record belongs to the page's answer, which must be held elsewhere.
  const jb::JobRun* run = nullptr;
  std::shared_ptr<const void> own;
  uint32_t index = 0;
};

}  // namespace

// Keeps a listing in little memory: of each run just the texts needed for printing or sorting,
// packed into large blocks. For JSON it also holds the pages, from which a run is encoded when its
// turn comes. Runs come either from Add, which sets records, or from Read, which fills pages.
struct ListedRuns::State {
  // A page whose runs are written as JSON: its text with each run's place (read lazily), or its
  // records where the lazy reading declined.
  struct Held {
    std::shared_ptr<const lib::model::LazyRecord> lazy;
    std::shared_ptr<const jb::ListJobRunResponse> typed;
  };
  // One run: its kept fields, one after another in a block of `blocks`.
  struct Run {
    // Where the run's packed texts begin; each field's place follows from the sizes, as Get works
    // out.
    uint32_t block = 0, at = 0;
    uint32_t size[kFieldCount];
  };
  struct Place {
    // Index into pages and index within that page's list. For runs given to Add the page is 0 and
    // goes unused.
    uint32_t page, index;
  };

  RunsPrint print;
  utils::OutputKind kind = utils::OutputKind::kTable;
  // Field f has the bit 1 << f: the update time and the name together give 16 + 32 = 48.
  unsigned fields = 0;  // bit per Field kept
  std::vector<std::string> blocks;
  size_t count = 0;
  std::vector<Run> runs;  // none when no field is kept
  std::vector<Place> places;  // JSON: each run's page and place in it
  std::vector<Held> pages;
  // Borrowed from the caller of Add, who must keep the array alive and unchanged until printing is
  // over.
  const JobRunListArray* records = nullptr;

  // Decides from the print options which fields are worth keeping. JSON output encodes whole
  // records later and needs just the sort keys; a sorted or detailed table needs every field; a
  // plain list needs the asset id alone.
  explicit State(const RunsPrint& p) : print(p), kind(utils::OutputKindOf(p.format)) {
    print.format = {};  // the caller's text; `kind` says it
    auto keep = [&](Field f) { fields |= 1u << f; };
    if (kind != utils::OutputKind::kTable) {
      if (p.sort_by_time) keep(kUpdated);
      if (p.sort_by_name) keep(kName);
    } else if (p.sort_by_time || p.detail || p.sort_by_name) {
      for (int f = 0; f < kFieldCount; ++f) keep(static_cast<Field>(f));
    } else {
      keep(kAsset);
    }
  }
  bool json() const { return kind != utils::OutputKind::kTable; }

  // Adds a run in two passes: the first finds the present fields and their total size, the second
  // appends them. Knowing the total beforehand lets the texts of one run stand together in one
  // block, which Get depends on.
  Status Keep(const jb::JobRun& r, Place place) {
    Run run;
    size_t total = 0;
    bool any = false;  // an empty text is kept too
    const std::optional<std::string>* values[kFieldCount];
    for (int f = 0; f < kFieldCount; ++f) {
      values[f] = (fields >> f & 1u) != 0 ? FieldOf(r, static_cast<Field>(f)) : nullptr;
      if (values[f] != nullptr && !values[f]->has_value()) values[f] = nullptr;
      if (values[f] != nullptr) total += (*values[f])->size();
      any = any || values[f] != nullptr;
    }
    // Sizes are stored in 32 bits with the top value reserved, so a larger run is refused before
    // anything of it is stored.
    if (total >= kAbsent) return std::unexpected(core::PageWalk::ByteBound(kAbsent - 1));
    // A block is not grown past its capacity. With a capacity of 1048576, 1048500 bytes used and
    // 100 to come, a new block is opened and the rest of the old one stays unused.
    if (any && (blocks.empty() || blocks.back().size() + total > blocks.back().capacity())) {
      // A run larger than a normal block gets a block of its own size.
      blocks.emplace_back().reserve(std::max(kBlock, total));
    }
    // Without a block yet, no field of this run was present; the zeros are then not followed, as
    // Get returns on the absent size first.
    run.block = blocks.empty() ? 0 : static_cast<uint32_t>(blocks.size() - 1);
    run.at = blocks.empty() ? 0 : static_cast<uint32_t>(blocks.back().size());
    for (int f = 0; f < kFieldCount; ++f) {
      run.size[f] = values[f] != nullptr ? static_cast<uint32_t>((*values[f])->size()) : kAbsent;
      if (values[f] != nullptr) blocks.back() += **values[f];
    }
    // Counted apart from the vector of runs, which stays empty when no field is kept, as in JSON
    // output without sorting.
    ++count;
    if (fields != 0) runs.push_back(run);
    if (json()) places.push_back(place);
    return Ok();
  }

  // Finds a field by adding the sizes of the present fields before it. With an asset id of 3
  // bytes, no runtime id and a state of 9, the creation time starts 12 bytes after the run's
  // start. A field that was not kept reads as absent. At least one field must be kept, or there is
  // no entry to index.
  std::optional<std::string_view> Get(size_t i, Field f) const {
    const Run& run = runs[i];
    if (run.size[f] == kAbsent) return std::nullopt;
    size_t at = run.at;
    for (int g = 0; g < f; ++g)
      if (run.size[g] != kAbsent) at += run.size[g];
    return std::string_view(blocks[run.block]).substr(at, run.size[f]);
  }
  std::string_view Text(size_t i, Field f) const {
    const auto v = Get(i, f);
    return v ? *v : std::string_view("Nil");
  }

  // The runs' order: the same sorts as of the records themselves, on their keys alone.
  std::vector<uint32_t> Order() const {
    // Starts as the order of arrival, which is also the result when no sort was asked for.
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    if (print.sort_by_time) {
      // The times are parsed once per run ahead of the sort, not at each comparison.
      std::vector<int64_t> seconds(count);
      for (size_t i = 0; i < count; ++i) {
        const auto t = Get(i, kUpdated);
        seconds[i] = t ? utils::timeInSecs(*t) : 0;
      }
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return seconds[a] > seconds[b]; });
    }
    // With both sorts asked for, this one runs second and decides: names ascending, a missing name
    // as an empty text and so in front. Equal names keep no certain order.
    if (print.sort_by_name)
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return Get(a, kName).value_or("") < Get(b, kName).value_or("");
      });
    return order;
  }

  // Makes the JSON of a run from whichever source holds it: the caller's array, the kept text of a
  // lazy page, or a typed page. The last two need the run's place, which is recorded for JSON
  // output alone.
  json::Value Encode(size_t i) const {
    if (records != nullptr) return lib::model::EncodeRecord(jb::JobRun::Info(), &(*records)[i]);
    const Place p = places[i];
    const Held& h = pages[p.page];
    // The first list is the one Read took its indexes from; the two have to agree.
    if (h.lazy) return h.lazy->Encode(h.lazy->lists.front(), p.index);
    return lib::model::EncodeRecord(jb::JobRun::Info(), &(*h.typed->Results)[p.index]);
  }
};

// State is complete only in this source file, so the members that create, move or destroy the
// pointer to it are defined here.
ListedRuns::ListedRuns(const RunsPrint& print) : s_(std::make_unique<State>(print)) {}
ListedRuns::~ListedRuns() = default;
ListedRuns::ListedRuns(ListedRuns&&) noexcept = default;
ListedRuns& ListedRuns::operator=(ListedRuns&&) noexcept = default;

size_t ListedRuns::size() const { return s_->count; }

// Remembers the address of the array and copies no records, just the kept fields.
Status ListedRuns::Add(const JobRunListArray& runs) {
  State& st = *s_;
  st.records = &runs;
  for (size_t i = 0; i < runs.size(); ++i)
    if (auto kept = st.Keep(runs[i], {0, static_cast<uint32_t>(i)}); !kept) return kept;
  return Ok();
}

// Walks the job's pages as getJobRunList does, with the same total, bound and repeat key, but
// keeps the packed fields in place of the records. After a failure the object may hold some of the
// runs, so it is not meant to be printed then.
Status ListedRuns::Read(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view job_id) {
  State& st = *s_;
  int64_t total = std::numeric_limits<int64_t>::max();
  // Carries the page's owner from page_of to visit, since the page type has no room for it. It
  // matches the visited page as long as a page is visited before the next is fetched.
  State::Held current;
  auto page_of = [&](const utils::PageToken& token) {
    jb::JobRunsListOptions o = RunsPageOptions(project_id, space_id, job_id, token);
    utils::Page<PageRun> page;
    // Cleared first, so that a page that fails or has no runs does not leave the previous owner in
    // place.
    current = {};
    sdk::runtime::Response<jb::ListJobRunResponse> r;
    // Read lazily: the page's text is kept and each run decoded when it is looked at.
    r = Jobs()->JobRunsListWithContext(core::PrintedAnswer::In(ctx, true), &o);
    if (r.error) {
      page.error = std::move(r.error);
      return page;
    }
    page.usable = r.response && r.response->StatusCode == 200;
    std::shared_ptr<lib::model::LazyRecord> lazy;
    // A decoded answer takes precedence; the lazy page is taken from the response when there is
    // none.
    if (!r.result) lazy = sdk::runtime::TakeLazyPage(r.response.get());
    const jb::ListJobRunResponse* answer =
        r.result ? r.result.get() : lazy ? static_cast<const jb::ListJobRunResponse*>(lazy->record.get()) : nullptr;
    if (answer == nullptr) return page;
    page.links.next_object = utils::ObjectToken(answer->Next);
    // Without a total only the next object says whether more come.
    total = answer->TotalRows.value_or(std::numeric_limits<int64_t>::max());
    if (lazy) {
      if (!lazy->lists.empty()) {
        const auto& list = lazy->lists.front();
        for (size_t i = 0; i < list.spans.size(); ++i) {
          auto own = lazy->Element(list, i);
          // Each run decoded once already as the page was read: it decodes again.
          if (own == nullptr) {
            page.error = Error("a run of the listing no longer decodes");
            return page;
          }
          // The plain pointer is taken before ownership moves into the entry, and stays good
          // because the entry then keeps the record alive.
          const auto* run = static_cast<const jb::JobRun*>(own.get());
          page.entries.push_back({run, std::move(own), static_cast<uint32_t>(i)});
        }
      }
      current.lazy = std::move(lazy);
    } else if (answer->Results) {
      for (size_t i = 0; i < answer->Results->size(); ++i)
        page.entries.push_back({&(*answer->Results)[i], nullptr, static_cast<uint32_t>(i)});
      // The entries point into this answer, and the response goes away when page_of returns; the
      // shared pointer kept here is what lets visit still read them.
      current.typed = r.result;
    }
    return page;
  };
  std::optional<Error> failed;
  auto visit = [&](const utils::Page<PageRun>& page) {
    // The number this page will have once it is pushed below. Pages without runs are not pushed,
    // so the numbers stay in step.
    const auto at = static_cast<uint32_t>(st.pages.size());
    for (const PageRun& e : page.entries) {
      if (auto kept = st.Keep(*e.run, {at, e.index}); !kept) {
        failed = std::move(kept.error());
        return true;
      }
    }
    // Just JSON output goes back to the pages. For tables the packed fields are enough, and the
    // page can be freed once the walk moves on.
    if (st.json() && !page.entries.empty()) st.pages.push_back(current);
    if (const int64_t most = GetSettings().walk_runs; static_cast<int64_t>(st.count) > most) {
      failed = core::PageWalk::EntryBound(most);
      return true;
    }
    return static_cast<int64_t>(st.count) >= total;
  };
  utils::WalkEnd end = utils::Walk<PageRun>(utils::TokenRule::kNextObjectJSON, page_of, visit,
                                            [](const PageRun& e) { return RunKey(*e.run); });
  if (end.error) return std::unexpected(std::move(*end.error));
  if (failed) return std::unexpected(std::move(*failed));
  return Ok();
}

// Writes the runs in sorted order, either as a JSON array to standard output or a file, or as text
// lines. The file name may hold an error, which matters only when a file is to be written.
Status ListedRuns::Print(const Result<std::string>& file_name) const {
  const State& st = *s_;
  const std::vector<uint32_t> order = st.Order();
  if (st.json()) {
    std::unique_ptr<::tessel::utils::AtomicFile> file;
    if (st.kind == utils::OutputKind::kFile) {
      if (!file_name) return std::unexpected(file_name.error());
      auto opened = utils::OpenFileWriter(*file_name);
      if (!opened) return std::unexpected(opened.error());
      file = std::move(*opened);
    }
    SinkBuf buf([&](std::string_view text) -> Status {
      if (file) return file->Write(text);
      if (!lib::io::Print(text)) return std::unexpected(utils::WriteFailed());
      return Ok();
    });
    // The list written a run at a time, each made from its page when the writer reaches it.
    const json::Value root{json::Array{}};
    // Supplies the array's elements to the JSON writer on request, so the encoded runs need not
    // all be in memory at once. It keeps references to locals of Print and must not outlive the
    // call.
    class Runs : public json::LazyArrays {
     public:
      Runs(const State& st, const std::vector<uint32_t>& order, const json::Value& root, const SinkBuf& buf)
          : st_(st), order_(order), root_(root), buf_(buf) {}
      // The root is recognised by its address, not its content, as it is itself an empty array.
      // Another array, such as one within a run, gets 0.
      size_t Size(const json::Value& array) const override { return &array == &root_ ? order_.size() : 0; }
      json::Value At(const json::Value&, size_t i) const override {
        // Past a failed write nothing more reaches the reader: no run is made for it.
        return buf_.failed() ? json::Value() : st_.Encode(order_[i]);
      }

     private:
      const State& st_;
      const std::vector<uint32_t>& order_;
      const json::Value& root_;
      const SinkBuf& buf_;
    } runs(st, order, root, buf);
    std::ostream out(&buf);
    json::WriteOptions o;
    o.indent = 4;
    o.escape_html = true;
    json::WriteTo(out, root, o, runs);
    // The closing line break is for standard output; a file ends with the JSON itself.
    if (!file) out.put('\n');
    out.flush();
    // Looks at the buffer, where the sink's first error is kept. A file is discarded then and
    // committed only after a full write, so a partial list does not take its place.
    if (buf.error()) {
      if (file) file->Discard();
      return std::unexpected(*buf.error());
    }
    if (file) return file->Commit();
    return Ok();
  }
  utils::LineBlocks out(kBlock);
  if (st.print.sort_by_time || st.print.detail || st.print.sort_by_name) {
    // A run named by no id has no row.
    auto id = [&](uint32_t i) { return st.Get(i, kAsset) ? st.Get(i, kAsset) : st.Get(i, kRuntime); };
    const std::initializer_list<std::string_view> titles = {"Job Run ID", "State", "Created At", "Updated At",
                                                            "Run Name"};
    const std::string_view dash = "----------";
    // The rows are gone through twice, as the column widths have to be known before the first line
    // is written. Both passes must take the same rows and cells.
    utils::MeasuredTable table;
    // Headings belong to the detailed form; a list that is merely sorted prints the same columns
    // without them.
    if (st.print.detail) {
      table.Measure(titles);
      table.Measure({dash, dash, dash, dash, dash});
    }
    for (uint32_t i : order)
      if (auto run_id = id(i))
        table.Measure({*run_id, st.Text(i, kState), st.Text(i, kCreated), st.Text(i, kUpdated), st.Text(i, kName)});
    if (st.print.detail) {
      table.Line(out.block(), titles);
      table.Line(out.block(), {dash, dash, dash, dash, dash});
    }
    for (uint32_t i : order) {
      // Once the output is lost, the remaining rows are not formatted.
      if (out.lost()) break;
      const auto run_id = id(i);
      if (!run_id) continue;
      table.Line(out.block(), {*run_id, st.Text(i, kState), st.Text(i, kCreated), st.Text(i, kUpdated), st.Text(i, kName)});
      out.Next();
    }
  } else {
    for (uint32_t i : order) {
      if (out.lost()) break;
      // The plain list shows the asset id alone: a run without one prints Nil here and does not
      // fall back to its runtime id as the table does.
      out.block() += utils::Escaped(st.Text(i, kAsset));
      out.block() += '\n';
      out.Next();
    }
  }
  return out.Finish();
}

// Prints runs the caller already has. The listing borrows the array, which holds because it is
// printed and dropped within this call.
Status printJobRuns(const JobRunListArray& runs, std::string_view format, const Result<std::string>& file_name,
                    bool sort_by_time, bool detail, bool sort_by_name) {
  ListedRuns listed({format, sort_by_time, detail, sort_by_name});
  if (auto added = listed.Add(runs); !added) return added;
  return listed.Print(file_name);
}
Status RunJobRunList(JobRunListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const utils::OutputKind output = utils::OutputKindOf(u.GetOutputFormat());
  // Refused before the job is looked up or its runs are read.
  if (runner.WithDetail && output != utils::OutputKind::kTable)
    u.Fail(Error("Cannot specify option --detail with --output format"), "Error running veljob command, Invalid Input");
  const ContextPtr ctx = core::Context::Background();
  const std::string id = JobIDOf(ctx, scope, runner.Name, runner.ID, u);
  // An error in the name is not raised here: Print reports it if the output is a file, and other
  // kinds ignore it.
  const Result<std::string> file_name = utils::OutputFileName(runner.Filename, "", id);
  ListedRuns runs({u.GetOutputFormat(), runner.SortByTime, runner.WithDetail, runner.SortByName});
  // The walk is finished before the first line goes out, so a failed read leaves no partial list
  // on the output.
  if (auto read = runs.Read(ctx, scope.ProjectID, scope.SpaceID, id); !read) u.Fail(read.error(), "Failed to read Job run");
  u.HandleError(runs.Print(file_name), "Failed to write Job runs");
  utils::PrintTotal(static_cast<int64_t>(runs.size()), "Job Runs");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
