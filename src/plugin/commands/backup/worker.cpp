#include "plugin/commands/backup/worker.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/context.h"
#include "core/utils.h"
#include "lib/cli/flag.h"
#include "lib/text/quote.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "sdk/config/config.h"
#include "sdk/runtime/patch.h"
#include "utils/writeback.h"

namespace tessel::plugin::commands::backup {
namespace {

namespace ml = sdk::haldenmachinelearningv4;

using Custom = std::map<std::string, json::Value>;

bool IsFunction(std::string_view type) { return type == "function"; }
bool IsSupported(std::string_view type) { return type == "function" || type == "model"; }

// The asset's custom map from a read the write-back check took: a 200 holding the entity and
// naming the asset asked. Any other answer would have the replace wipe the map, or write
// another asset's onto this one.
template <class Resource>
Status CustomOf(std::string_view type, const std::string& id, const sdk::runtime::Response<Resource>& got,
                std::optional<Custom>& custom) {
  Status st = utils::CheckWriteBackRead(
      {.what = type, .id = id, .object = "entity"}, got, [](const Resource& r) { return r.Entity != nullptr; },
      [](const Resource& r) -> std::optional<std::string_view> {
        if (!r.Metadata || !r.Metadata->ID) return std::nullopt;
        return std::string_view(*r.Metadata->ID);
      });
  if (st) custom = got.result->Entity->Custom;
  return st;
}

}  // namespace

void backupRestoreWorker::setupApiClients() {
  spaceClient = spacev2::GetApiClient();
  static const lib::datetime::Date version = *lib::datetime::ParseDate(sdk::config::kKestrelVersionText);
  kestrelClient = haldenmachinelearningv4::GetApiClient(version);
  // The waits of the spaces package poll through the package's own client.
  pattern::InitializeServiceInstance(spacev2::Declarations(), *utils);
}

bool backupRestoreWorker::isErrorOccurredAndContinueRequested(const OptError& error, std::string_view context) {
  if (!error) return false;
  if (!continueRequested) utils->Fail(*error, context);
  utils->Say(fmt::format("{}\n{}", error->message(), context));
  passOver(std::string(context));
  return true;
}

bool backupRestoreWorker::isErrorOccurredAndContinueRequested(const Status& status, std::string_view context) {
  return isErrorOccurredAndContinueRequested(status ? OptError() : OptError(status.error()), context);
}

Status backupRestoreWorker::readCustom(std::string_view type, const std::string& id, const std::string& space_id,
                                       std::optional<Custom>& custom, const ContextPtr& ctx) {
  if (IsFunction(type)) {
    ml::FunctionsGetOptions options;
    options.SetFunctionID(id)->SetSpaceID(space_id);
    return CustomOf(type, id, kestrelClient->FunctionsGetWithContext(ctx, &options), custom);
  }
  ml::ModelsGetOptions options;
  options.SetModelID(id)->SetSpaceID(space_id);
  return CustomOf(type, id, kestrelClient->ModelsGetWithContext(ctx, &options), custom);
}

Status backupRestoreWorker::writeCustom(std::string_view type, const std::string& id, const std::string& space_id,
                                        const std::optional<Custom>& read, const Custom& custom,
                                        const ContextPtr& ctx) {
  auto object = [](const Custom& map) {
    json::Value value = json::Value::MakeObject();
    for (const auto& [key, v] : map) value.as_object().Set(key, v);
    return value;
  };
  // The map is replaced whole: the test of the map read makes the service refuse the replace when
  // another writer changed it since, instead of its keys being wiped. An absent map has no value
  // to test.
  std::vector<sdk::runtime::PatchOp> ops;
  if (read) ops.push_back({"test", "/custom", object(*read)});
  ops.push_back({"replace", "/custom", object(custom)});
  const auto patch = sdk::runtime::PatchOperations<ml::JSONPatchOperation>(std::move(ops));
  OptError error;
  if (IsFunction(type)) {
    ml::FunctionsUpdateOptions options;
    options.FunctionID = id;
    options.JSONPatch = patch;
    options.SpaceID = space_id;
    error = kestrelClient->FunctionsUpdateWithContext(ctx, &options).error;
  } else {
    ml::ModelsUpdateOptions options;
    options.ModelID = id;
    options.JSONPatch = patch;
    options.SpaceID = space_id;
    error = kestrelClient->ModelsUpdateWithContext(ctx, &options).error;
  }
  if (error) return std::unexpected(*error);
  return Ok();
}

std::optional<Custom> backupRestoreWorker::getCustomAttribute(std::string_view type, const std::string& id,
                                                              const std::string& space_id, bool& ok) {
  ok = false;
  if (!IsSupported(type)) {
    const std::string unsupported = fmt::format("Unsupported asset type: {}, must be {} or {}.", lib::text::QuoteShown(type),
                                                lib::text::QuoteShown("function"), lib::text::QuoteShown("model"));
    utils->Say(unsupported);
    if (!continueRequested) utils->NonZeroExit();
    passOver(unsupported);
    return std::nullopt;
  }
  std::optional<Custom> custom;
  if (isErrorOccurredAndContinueRequested(readCustom(type, id, space_id, custom), "Failed to read asset " + id))
    return std::nullopt;
  ok = true;
  return custom;
}

bool backupRestoreWorker::setCustomAttribute(std::string_view type, const std::string& id, const std::string& space_id,
                                             const std::optional<Custom>& read, const Custom& custom) {
  return !isErrorOccurredAndContinueRequested(writeCustom(type, id, space_id, read, custom), "Failed to update asset " + id);
}

bool backupRestoreWorker::storeOriginalIdInAsset(std::string_view type, const std::string& id,
                                                 const std::string& space_id) {
  bool ok = false;
  std::optional<Custom> custom = getCustomAttribute(type, id, space_id, ok);
  if (!ok) return false;
  Custom changed = custom.value_or(Custom{});
  changed[std::string(kOriginalIdKey)] = json::Value(id);
  return setCustomAttribute(type, id, space_id, custom, changed);
}

bool backupRestoreWorker::removeOriginalIdFromAsset(std::string_view type, const std::string& id,
                                                    const std::string& space_id) {
  bool ok = false;
  std::optional<Custom> custom = getCustomAttribute(type, id, space_id, ok);
  if (!ok) return false;
  Custom changed = custom.value_or(Custom{});
  changed.erase(std::string(kOriginalIdKey));
  return setCustomAttribute(type, id, space_id, custom, changed);
}

Status backupRestoreWorker::takeOffMark(std::string_view type, const std::string& id, const std::string& space_id,
                                        const ContextPtr& ctx, bool always, std::string* context) {
  if (!IsSupported(type)) return Ok();  // no asset of another type was ever marked
  std::optional<Custom> custom;
  if (context) *context = "Failed to read asset " + id;
  if (Status read = readCustom(type, id, space_id, custom, ctx); !read) return read;
  if (!always && (!custom || !custom->contains(std::string(kOriginalIdKey)))) return Ok();
  Custom changed = custom.value_or(Custom{});
  changed.erase(std::string(kOriginalIdKey));
  if (context) *context = "Failed to update asset " + id;
  return writeCustom(type, id, space_id, custom, changed, ctx);
}

// ---- the marks of a space's export ----

MarkedAssets::MarkedAssets(backupRestoreWorker& worker, std::string space_id)
    : worker_(worker), space_id_(std::move(space_id)) {}

MarkedAssets::~MarkedAssets() {
  // A way out before the marks came off (a failure that ends the run): taken off now, each
  // failure named, nothing thrown. The requests end by the interrupt's wait, so a service that
  // does not answer holds the end no longer than an interrupt would.
  const ContextPtr bounded = core::Context::WithTimeout(lib::files::GetSettings().interrupt_undo_wait);
  for (const auto& m : Marks()) TakeOff(*m, bounded);
  undo_.reset();
}

void MarkedAssets::Add(std::string type, std::string id) {
  {
    std::lock_guard lock(mu_);
    marks_.push_back(std::make_shared<Mark>(std::move(type), std::move(id)));
  }
  if (!undo_)
    undo_.emplace([this] { Undo(); },
                  [this](std::string_view why) {
                    for (const auto& m : Marks())
                      if (m->placed.load() && !m->done.load()) Named(*m, why);
                  });
}

void MarkedAssets::Placed() {
  std::lock_guard lock(mu_);
  if (!marks_.empty()) marks_.back()->placed.store(true);
}

void MarkedAssets::Drop() {
  std::lock_guard lock(mu_);
  if (!marks_.empty()) marks_.pop_back();
}

void MarkedAssets::RemoveAll() {
  for (const auto& m : Marks()) {
    if (m->off.exchange(true)) continue;
    std::string context;
    Status st = worker_.takeOffMark(m->type, m->id, space_id_, core::Context::Background(), true, &context);
    // Named before the error rule, which may end the run.
    Ended(*m, st);
    (void)worker_.isErrorOccurredAndContinueRequested(st, context);
  }
  // Each mark is off, or its failure was reported: an interrupt has nothing left to undo.
  undo_.reset();
}

std::vector<std::shared_ptr<MarkedAssets::Mark>> MarkedAssets::Marks() const {
  std::lock_guard lock(mu_);
  return marks_;
}

void MarkedAssets::TakeOff(Mark& m, const ContextPtr& ctx) {
  if (m.off.exchange(true)) return;
  Ended(m, worker_.takeOffMark(m.type, m.id, space_id_, ctx, false));
}

void MarkedAssets::Ended(Mark& m, const Status& st) {
  if (!st && m.placed.load()) Named(m, st.error().message());
  {
    std::lock_guard lock(mu_);
    m.done.store(true);
  }
  ended_.notify_all();
}

void MarkedAssets::Undo() {
  // The interrupt's wait bounds the undo thread's requests: at its end the process ends and
  // what is left is named for the wait. A timer of their own of the same length would race that
  // wait, and the mark be named for whichever thread ran first.
  for (const auto& m : Marks()) TakeOff(*m, core::Context::Background());
  // A mark another way out is taking off (the destructor, RemoveAll) ends there: the interrupt
  // waits for it, so that only what is left at the wait's end is named.
  std::unique_lock lock(mu_);
  ended_.wait(lock, [&] {
    return std::ranges::all_of(marks_, [](const auto& m) { return m->done.load() || !m->off.load(); });
  });
}

void MarkedAssets::Named(Mark& m, std::string_view why) {
  if (m.named.exchange(true)) return;  // one line a mark, whichever road names it first
  worker_.utils->ErrWriter() << fmt::format("Failed to remove {} from {} {}: {}\n", kOriginalIdKey, m.type, m.id, why)
                             << std::flush;
}

backupRestoreWorker::Paged backupRestoreWorker::pageByStart(const PageFetch& fetch, std::string_view list_context) {
  core::PageWalk walk;
  walk.First("");
  std::string context(list_context);
  bool request_failed = false;
  auto read = [&](const std::optional<std::string>& start, core::PageRead& page) -> Status {
    auto next = fetch(start.value_or(""), walk, page);
    if (!next) {
      request_failed = true;
      return std::unexpected(std::move(next.error()));
    }
    if (!*next) return {};
    auto value = core::GetQueryParam(std::string_view(**next), "start");
    if (!value) {
      context = "Failed to parse Next URL: " + **next;
      return std::unexpected(std::move(value.error()));
    }
    if (*value && !(*value)->empty()) page.next = std::move(**value);
    return {};
  };
  auto step = walk.Run(read);
  if (step) return Paged::kDone;
  isErrorOccurredAndContinueRequested(OptError(step.error()), context);
  return request_failed ? Paged::kRequestFailed : Paged::kStopped;
}

void backupRestoreWorker::record(std::string what, std::string result, bool failed) {
  if (!passed_over.empty()) {
    result += fmt::format("; passed over: {}", fmt::join(passed_over, "; "));
    passed_over.clear();
    failed = true;
  }
  outcomes.push_back({std::move(what), std::move(result), failed});
}

void backupRestoreWorker::finish(std::string_view done_word) {
  if (!passed_over.empty()) record("other", "failed", true);
  size_t failed = 0;
  for (const Outcome& o : outcomes) failed += o.failed ? 1 : 0;
  utils->Say("Summary:");
  for (const Outcome& o : outcomes) utils->Say(fmt::format("{}: {}", o.what, o.result));
  utils->Say(fmt::format("{} {}, {} failed.", outcomes.size() - failed, done_word, failed));
  if (failed > 0) utils->NonZeroExit();
}

Status CheckPlainName(std::string_view name, std::string_view what) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return Fail(fmt::format("the {} {} is no plain file name", what, lib::text::QuotePath(name)));
  }
  return Ok();
}

Status CheckArchiveName(std::string_view name) {
  if (auto st = CheckPlainName(name, "archive name"); !st) return st;
  if (!name.ends_with(".zip")) return Fail(fmt::format("the archive name {} does not end in \".zip\"", lib::text::QuotePath(name)));
  if (name == ".zip") return Fail(fmt::format("the archive name {} has no name before \".zip\"", lib::text::QuotePath(name)));
  return Ok();
}

std::vector<ScopeMember> MembersToRestore(const std::vector<ScopeMember>& members, const std::string& user_id) {
  std::vector<ScopeMember> kept;
  for (const ScopeMember& m : members) {
    if (m.ID && *m.ID != user_id) kept.push_back(m);
  }
  return kept;
}

std::string LastSegment(std::string_view location) {
  const size_t slash = location.rfind('/');
  return std::string(slash == std::string_view::npos ? location : location.substr(slash + 1));
}

}  // namespace tessel::plugin::commands::backup
