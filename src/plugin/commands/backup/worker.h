#pragma once
// One run of `backup create` or `backup restore`: the worker that carries it, and what both
// commands share (the --continue rule, paging by a next link, the original-id attribute of
// models and functions, the checks of file names taken from service data).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/walk.h"
#include "internal/user/user.h"
#include "lib/base/error.h"
#include "lib/files/files.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/backup/records.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "sdk/spacev2/spacev2.h"
#include "utils/extended_utils.h"


namespace tessel::plugin::commands::backup {

using Utilities = utils::ExtendedUtils;
using utils::OptError;
using ContextPtr = std::shared_ptr<core::Context>;

// The settings' wait limit, in the seconds the waits take.
int32_t WaitLimitSeconds();

// The custom attribute that ties an exported model or function to its saved deployments.
inline constexpr std::string_view kOriginalIdKey = "tessel_backup_original_id";

// What became of one item of a run, for the closing summary.
struct Outcome {
  std::string what;    // "project p-1 \"name\"", "spaces.json", ...
  std::string result;  // printed after the item
  bool failed = false;
};

struct backupRestoreWorker {
  std::string path;
  std::string storage;
  std::string mlInstance;
  bool continueRequested = false;
  Utilities* utils = nullptr;
  internal::user::UserInfo currentUserInfo;
  std::shared_ptr<sdk::spacev2::SpaceV2> spaceClient;
  std::shared_ptr<sdk::haldenmachinelearningv4::HaldenMachineLearningV4> kestrelClient;

  std::vector<Outcome> outcomes;
  // Failures let pass under --continue since the last recorded item: they belong to the item
  // recorded next, so that every one shows in the summary and fails its item.
  std::vector<std::string> passed_over;

  void setupApiClients();
  // A file of the backup folder.
  std::string File(std::string_view name) const { return path + "/" + std::string(name); }
  // False without an error. With --continue: prints the error's text and the context, keeps
  // the context for the summary and answers true. Otherwise the failure report ends the process.
  bool isErrorOccurredAndContinueRequested(const OptError& error, std::string_view context);
  bool isErrorOccurredAndContinueRequested(const Status& status, std::string_view context);

  std::optional<std::map<std::string, json::Value>> getCustomAttribute(std::string_view type, const std::string& id,
                                                                       const std::string& space_id, bool& ok);
  // Replaces the asset's custom map with `custom`, tested against the map `read`.
  bool setCustomAttribute(std::string_view type, const std::string& id, const std::string& space_id,
                          const std::optional<std::map<std::string, json::Value>>& read,
                          const std::map<std::string, json::Value>& custom);
  bool storeOriginalIdInAsset(std::string_view type, const std::string& id, const std::string& space_id);
  bool removeOriginalIdFromAsset(std::string_view type, const std::string& id, const std::string& space_id);
  // The read and the write of the custom map under `ctx`, each failure returned (no error rule).
  Status readCustom(std::string_view type, const std::string& id, const std::string& space_id,
                    std::optional<std::map<std::string, json::Value>>& custom,
                    const ContextPtr& ctx = core::Context::Background());
  Status writeCustom(std::string_view type, const std::string& id, const std::string& space_id,
                     const std::optional<std::map<std::string, json::Value>>& read,
                     const std::map<std::string, json::Value>& custom,
                     const ContextPtr& ctx = core::Context::Background());
  // The mark off the asset: the map read, then written back without it. The failure returned,
  // never thrown, with the context the error rule shows it under (`context`, when given: "Failed
  // to read asset <id>" or "Failed to update asset <id>"). `always`: the map is written also when
  // it holds no mark (the removal after the export); otherwise such an asset is left alone.
  Status takeOffMark(std::string_view type, const std::string& id, const std::string& space_id,
                     const ContextPtr& ctx, bool always, std::string* context = nullptr);

  // Pages through a list read by `start` on the program's walk (core::PageWalk, which runs the
  // loop): `fetch` reads the page of one start value (empty at first), tells the walk its items
  // (NotePage), says in `kept` what it holds of them, and answers its next link (none: the last
  // page) or the request's error, which goes through the error rule under `list_context`. A
  // next link that does not parse goes through it under "Failed to parse Next URL: <href>"; a
  // link without a start or a page of items all seen before ends the paging (an empty page with
  // a start goes on); a start value met before or a bound of the walk ends it as a failure too.
  using PageFetch = std::function<Result<std::optional<std::string>>(const std::string& start, core::PageWalk& walk,
                                                                     core::PageRead& kept)>;
  enum class Paged { kDone, kRequestFailed, kStopped };
  Paged pageByStart(const PageFetch& fetch, std::string_view list_context);

  void CreateBackup();
  void RestoreBackup();

  // The closing lines: every outcome, then a count; status 1 exactly when an item failed.
  void finish(std::string_view done_word);
  // A failure let pass under --continue, as the summary names it.
  void passOver(std::string note) { passed_over.push_back(std::move(note)); }
  // The outcome of an item, with the failures passed over since the last one.
  void record(std::string what, std::string result, bool failed);

  // create.cpp / restore.cpp
  void backupProjects();
  void backupSpaces();
  std::vector<ScopeMember> getSpaceMembers(const std::string& space_id);
  std::vector<sdk::haldenmachinelearningv4::DeploymentResource> getDeployments(const std::string& space_id);
  struct Export {
    std::string archive_name;
    bool is_empty = false;
    std::string failure;  // why no whole archive was kept; empty when it was
  };
  Export executeExport(const std::string& scope_id, std::string_view kind);
  bool isScopeEmpty(std::string_view kind, const std::string& scope_id, bool& failed);
  bool saveScopeData(const std::vector<ScopeData>& records, std::string_view file_name);

  // The records of one file, each archive name checked; `kind`: "project" or "space".
  std::vector<ScopeData> readScopeData(std::string_view file_name, std::string_view kind);
  void restoreProjects(const std::vector<ScopeData>& records);
  std::string restoreProjectMembers(const std::string& project_id, const std::vector<ScopeMember>& members);
  void restoreSpaces(const std::vector<ScopeData>& records);
  std::string restoreSpaceMembers(const std::string& space_id, const std::vector<ScopeMember>& members);
  std::string restoreDeployments(const std::string& space_id, const std::vector<json::Value>& deployments);
  std::string executeImport(std::string_view kind, const std::string& scope_id, const ScopeData& record);
  Result<std::string> findKestrelAssetByTypeAndOriginalId(std::string_view type, const std::string& original_id,
                                                         const std::string& space_id);
};

// The original-id marks put on a space's models and functions for its export. The mark exists
// only during the backup: RemoveAll takes them off after the export through the error rule; on
// any other way out (a failed export or write that ends the run) the destructor takes off those
// left, its requests ended by lib::files' interrupt_undo_wait; an interrupt while marks stand
// takes them off before the process ends, waiting also for a removal another way out has under
// way (lib::files::InterruptUndo: bounded, a second signal names what is left and ends). A mark
// not taken off is named on the error stream on every way out, once: "Failed to remove
// tessel_backup_original_id from <type> <id>: <why>".
class MarkedAssets {
 public:
  MarkedAssets(backupRestoreWorker& worker, std::string space_id);
  ~MarkedAssets();
  MarkedAssets(const MarkedAssets&) = delete;
  MarkedAssets& operator=(const MarkedAssets&) = delete;

  // A mark about to be written on the asset; Placed once it was, Drop when it was not (the run
  // goes on without it). One not yet placed is taken off on a way out only if the asset has
  // it, and its failures are not named.
  void Add(std::string type, std::string id);
  void Placed();
  void Drop();
  // After the export: every mark off through the error rule of the run.
  void RemoveAll();

 private:
  struct Mark {
    Mark(std::string t, std::string i) : type(std::move(t)), id(std::move(i)) {}
    std::string type, id;
    std::atomic<bool> placed{false};
    std::atomic<bool> off{false};    // claimed by the thread taking it off
    std::atomic<bool> done{false};   // its removal ended, well or not
    std::atomic<bool> named{false};  // its line was printed
  };
  std::vector<std::shared_ptr<Mark>> Marks() const;
  // Takes the mark off unless another thread claimed it; named when that fails.
  void TakeOff(Mark& m, const ContextPtr& ctx);
  // The removal of the mark ended with `st`: named when it failed, then done.
  void Ended(Mark& m, const Status& st);
  // An interrupt's undo: every mark off, those other threads are taking off awaited.
  void Undo();
  void Named(Mark& m, std::string_view why);

  backupRestoreWorker& worker_;
  const std::string space_id_;
  mutable std::mutex mu_;
  std::condition_variable ended_;  // a mark is done
  std::vector<std::shared_ptr<Mark>> marks_;
  std::optional<lib::files::InterruptUndo> undo_;
};

// A service id or a saved archive name used as a file name in the backup folder: one plain
// path element (not empty, no "/", no NUL, not "." or ".."); an archive name also ends ".zip".
Status CheckPlainName(std::string_view name, std::string_view what);
Status CheckArchiveName(std::string_view name);

// A list answer without a body is no page and no error: no items and no next link.
template <class Page>
auto ItemsOf(const std::shared_ptr<Page>& page) {
  using Items = typename decltype(Page::Resources)::value_type;
  return page && page->Resources ? *page->Resources : Items{};
}
// Tells the walk a page's items, each by its encoding; true when every one came before (the
// page brings nothing and the walk ends there). Otherwise `kept`, when given, counts the page's
// items and their encoding as held.
template <class Page>
bool NotePage(core::PageWalk& walk, const std::shared_ptr<Page>& page, core::PageRead* kept = nullptr) {
  int64_t n = 0, bytes = 0;
  if (page && page->Resources) {
    using Item = typename decltype(Page::Resources)::value_type::value_type;
    for (const Item& item : *page->Resources) {
      std::string text = json::Write(lib::model::EncodeRecord(Item::Info(), &item));
      ++n;
      bytes += static_cast<int64_t>(text.size());
      walk.Entry(text);
    }
  }
  if (walk.PageSeen()) return true;
  if (kept) {
    kept->kept_entries += n;
    kept->kept_bytes += bytes;
  }
  return false;
}
template <class Page>
std::optional<std::string> NextHrefOf(const std::shared_ptr<Page>& page) {
  if (!page || !page->Next || !page->Next->Href) return std::nullopt;
  return *page->Next->Href;
}

// The members kept for a restore: those with an id that is not the signed-in user's.
std::vector<ScopeMember> MembersToRestore(const std::vector<ScopeMember>& members, const std::string& user_id);

// The new scope id of a project creation: the last "/"-separated segment of `location`.
std::string LastSegment(std::string_view location);

}  // namespace tessel::plugin::commands::backup
