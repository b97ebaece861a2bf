// store-logs: the run files of a project's pipelines gathered into one ZIP archive, each file
// streamed from the project's file store into its entry; progress and per-item failures go to a
// console logger on standard error.

#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <source_location>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/width.h"
#include "core/context.h"
#include "core/io.h"
#include "core/logger.h"
#include "lib/zip/archive.h"
#include "plugin/commands/orchestration/runners.h"
#include "sdk/client/client.h"
#include "sdk/client/files/files.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/archive.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::orchestration {
namespace {

using sdk::client::OrielScope;

// One console line per message: local time (ISO 8601, milliseconds, zone offset), level, caller
// and message, separated by tabs. Lines that reach it through the core's logger interface (the
// file back-ends) carry no caller of their own.
class ConsoleLogger : public core::Logger {
 public:
  // Lines go to the stream passed here, held by reference, so it must outlive the logger; messages
  // above the given level are dropped.
  ConsoleLogger(std::ostream& out, core::LogLevel level) : out_(out), level_(level) {}

  // The default argument is evaluated at the call site, so each direct call is printed with its
  // own file and line number. Wrapping this in a helper would make every line show the helper's
  // position.
  void Write(core::LogLevel level, std::string_view message,
             std::source_location where = std::source_location::current()) {
    if (!IsLogLevelEnabled(level)) return;
    std::string_view file = where.file_name();
    // The short position: the file's folder and name.
    if (size_t last = file.rfind('/'); last != std::string_view::npos && last > 0) {
      // Cuts everything before the second-last slash: "/w/src/orchestration/store_logs.cpp"
      // becomes "orchestration/store_logs.cpp", while "orchestration/store_logs.cpp" has no
      // earlier slash and stays whole. The check that the last slash is not at index 0 keeps last
      // - 1 from wrapping around.
      if (size_t prev = file.rfind('/', last - 1); prev != std::string_view::npos) file.remove_prefix(prev + 1);
    }
    Line(level, fmt::format("{}:{}", file, where.line()), message);
  }

  void Debug(std::string_view m) override { Log(core::LevelDebug, m); }
  void Error(std::string_view m) override { Log(core::LevelError, m); }
  void Info(std::string_view m) override { Log(core::LevelInfo, m); }
  void Warn(std::string_view m) override { Log(core::LevelWarn, m); }
  core::LogLevel GetLogLevel() const override { return level_; }
  bool IsLogLevelEnabled(core::LogLevel level) const override {
    // A message passes when its number is not above the threshold's. LevelNone is refused
    // explicitly, so nothing can be logged at that level whatever the threshold.
    return level != core::LevelNone && static_cast<int>(level) <= static_cast<int>(level_);
  }
  // Calls made through the base interface carry no position, so the caller column holds "-" and
  // the line keeps its four columns.
  void Log(core::LogLevel level, std::string_view m) override {
    if (IsLogLevelEnabled(level)) Line(level, "-", m);
  }
  void SetLogLevel(core::LogLevel level) override { level_ = level; }

 private:
  static std::string_view LevelName(core::LogLevel level) {
    switch (level) {
      case core::LevelError: return "ERROR";
      case core::LevelWarn: return "WARN";
      case core::LevelInfo: return "INFO";
      case core::LevelDebug: return "DEBUG";
      default: return "NONE";
    }
  }
  static std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The same millisecond count gives both the seconds and the fraction, so the two cannot
    // disagree: 1500 ms gives second 1 and ".500".
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    localtime_r(&secs, &tm);
    // Room for a numeric offset such as "+0200" with its terminating zero.
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000, zone);
  }
  void Line(core::LogLevel level, std::string_view caller, std::string_view message) {
    // Only the message goes through EscapeControls; the tabs and the newline that give the line
    // its shape are added around it. The text is built before the lock is taken, so the mutex
    // covers just the output.
    const std::string line = fmt::format("{}\t{}\t{}\t{}\n", Now(), LevelName(level), caller,
                                         clisdk::terminal::EscapeControls(message));
    // Keeps lines written from several threads from mixing within the stream.
    std::lock_guard lock(mu_);
    out_ << line << std::flush;
  }

  std::mutex mu_;
  std::ostream& out_;
  core::LogLevel level_;
};

// The files looked for in each run's folder; storeJobRun appends each name to
// "artifacts/<folder>/".
constexpr const char* kRunFiles[] = {"runlogs.json", "orchestrationflow.json", "pipelinerun.yaml"};

// Walks from pipelines to their jobs, to the runs of a job, to the files of a run, and writes each
// file into the one open archive. A step that fails returns its error to the level above, which
// logs a warning and goes on with the next item, so one broken job or run does not cost the rest.
// The clients and the archive are members set up by WithArchive, so the store methods below may
// run only inside it.
class PipelineLogCollector {
 public:
  PipelineLogCollector(std::shared_ptr<sdk::client::Client> client, OrielScope scope,
                       std::shared_ptr<ConsoleLogger> logger)
      : client_(std::move(client)), scope_(std::move(scope)), logger_(std::move(logger)) {}

  Status StoreLogs(const std::shared_ptr<core::Context>& ctx, const std::string& path) {
    return WithArchive(ctx, path, [&]() -> Status {
      sdk::tovrinv2::SearchNewAssetV2Options options;
      options.TypeName = "orchestration_flow";
      options.Query = "*:*";
      options.Limit = 200;
      options.ProjectID = scope_.ProjectID;
      // The pipelines are stored as they are read: the walk keeps nothing.
      core::PageWalk walk(WalkLimits());
      // Reads one page. The options are shared by all pages and only the bookmark changes between
      // requests; leaving page.next unset means there is no further page. A failed search is
      // returned as an error, unlike a failed pipeline, which is only logged.
      auto read = [&](const std::optional<std::string>& bookmark, core::PageRead& page) -> Status {
        if (bookmark) options.Bookmark = *bookmark;
        auto [found, response, err] = tovrin_->SearchNewAssetV2WithContext(ctx, &options);
        if (err) return Fail(*err);
        if (!found) return Ok();
        // A page without results that names a bookmark is an empty page: the walk goes on.
        if (found->Next && !found->Next->Bookmark.value_or("").empty()) page.next = *found->Next->Bookmark;
        if (!found->Results) return Ok();
        // The ids of the whole page are handed to the walk before PageSeen is asked, so a repeated
        // page is left before any of its pipelines is stored a second time.
        for (const auto& hit : *found->Results) walk.Entry(hit.Metadata ? hit.Metadata->AssetID.value_or("") : "");
        if (walk.PageSeen()) return Ok();
        // The pipelines of a page whose bookmark came before are still stored.
        for (const auto& hit : *found->Results) {
          const std::string id = hit.Metadata && hit.Metadata->AssetID ? *hit.Metadata->AssetID : std::string();
          // The failure stops here as a warning; returning it would end the walk and lose the
          // remaining pipelines.
          if (Status st = storePipelineLogs(ctx, id); !st)
            logger_->Write(core::LevelWarn, fmt::format("unable to store log for pipeline {}: {}", id, st.error().message()));
        }
        return Ok();
      };
      if (auto step = walk.Run(read); !step) return Fail(step.error());
      return Ok();
    });
  }

  // With a single pipeline there is no level above to turn its failure into a warning, so an error
  // listing its jobs becomes the result of the command.
  Status StorePipelineLogs(const std::shared_ptr<core::Context>& ctx, const std::string& pipeline_id,
                           const std::string& path) {
    return WithArchive(ctx, path, [&] { return storePipelineLogs(ctx, pipeline_id); });
  }

 private:
  // Both clients are obtained before either member is assigned, so a failure leaves the members as
  // they were.
  Status initClients(const std::shared_ptr<core::Context>& ctx) {
    auto jobs = client_->JobClient(ctx);
    if (!jobs) return Fail(jobs.error());
    auto tovrin = client_->TovrinClient(ctx);
    if (!tovrin) return Fail(tovrin.error());
    jobs_ = *jobs;
    tovrin_ = *tovrin;
    return Ok();
  }

  // The archive is finished and closed on every way out; an error of the walk comes first.
  template <class Walk>
  Status WithArchive(const std::shared_ptr<core::Context>& ctx, const std::string& path, Walk walk) {
    // Comes before the archive is created, so a client that cannot be made ends the command
    // without touching the output path.
    if (Status st = initClients(ctx); !st) return st;
    // A ZIP that takes the target's place only once finished.
    auto archive = utils::ArchiveFile::Create(path, utils::ArchiveFormat::kZip);
    if (!archive) return Fail(archive.error());
    archive_ = std::move(*archive);
    Status walked = walk();
    // Runs even when the walk failed, and its status is kept apart so that it cannot hide the
    // walk's error. The refused names are looked at last, when both the walk and the close
    // succeeded.
    Status closed = archive_->Close();
    archive_.reset();
    if (!walked) return walked;
    if (!closed) return closed;
    return lib::zip::NotWritten(refused_);
  }

  Status storePipelineLogs(const std::shared_ptr<core::Context>& ctx, const std::string& pipeline_id) {
    logger_->Write(core::LevelInfo, fmt::format("Storing pipeline {} logs...", pipeline_id));
    sdk::jobv2::JobsListOptions options;
    options.ProjectID = scope_.ProjectID;
    options.AssetRefType = "orchestration_flow";
    options.AssetRef = pipeline_id;
    options.Limit = 200;
    auto [jobs, response, err] = jobs_->JobsListWithContext(ctx, &options);
    if (err) return Fail(*err);
    // A reply without results counts as a pipeline with nothing to store, not as a failure.
    if (!jobs || !jobs->Results) return Ok();
    for (const auto& job : *jobs->Results) {
      const std::string id = job.Metadata && job.Metadata->AssetID ? *job.Metadata->AssetID : std::string();
      if (Status st = storeJob(ctx, id); !st)
        logger_->Write(core::LevelWarn, fmt::format("unable to store log for pipeline job {}: {}", id, st.error().message()));
    }
    return Ok();
  }

  Status storeJob(const std::shared_ptr<core::Context>& ctx, const std::string& job_id) {
    logger_->Write(core::LevelInfo, fmt::format("Storing pipeline job {} logs...", job_id));
    sdk::jobv2::JobRunsListOptions options;
    options.JobID = job_id;
    options.ProjectID = scope_.ProjectID;
    options.Limit = 50;
    auto [runs, response, err] = jobs_->JobRunsListWithContext(ctx, &options);
    if (err) return Fail(*err);
    if (!runs || !runs->Results) return Ok();
    for (const auto& run : *runs->Results) {
      // The id is what the run's asset is fetched by, so a run without one is passed over.
      if (!run.Metadata || !run.Metadata->AssetID) continue;
      const std::string& id = *run.Metadata->AssetID;
      if (Status st = storeJobRun(ctx, id); !st)
        logger_->Write(core::LevelWarn,
                       fmt::format("unable to store log for pipeline job run {}: {}", id, st.error().message()));
    }
    return Ok();
  }

  // Finds the run's folder from the object key of its first attachment. A key
  // "artifacts/abc/main/log.tgz" splits into "artifacts", "abc", "main" and "log.tgz", and the
  // files fetched are then "artifacts/abc/runlogs.json" and its siblings. A run with no attachment
  // or no key is a success with nothing stored.
  Status storeJobRun(const std::shared_ptr<core::Context>& ctx, const std::string& run_id) {
    sdk::tovrinv2::RetrieveNewAssetV2Options options;
    options.AssetID = run_id;
    options.ProjectID = scope_.ProjectID;
    auto [asset, response, err] = tovrin_->RetrieveNewAssetV2WithContext(ctx, &options);
    if (err) return Fail(*err);
    if (!asset || !asset->Attachments || asset->Attachments->empty()) return Ok();
    const auto& key = asset->Attachments->front().ObjectKey;
    if (!key) return Ok();
    const std::vector<std::string> parts = Split(*key);
    // The size check guards the read of parts[1]: "artifacts" alone gives one part and is skipped,
    // as is a key under another root such as "logs/abc".
    if (parts.size() < 2 || parts[0] != "artifacts") return Ok();
    // storeArtifactOrLog returns nothing and logs its own failures, so a file missing from the
    // folder does not keep the others from being tried.
    for (const char* name : kRunFiles) storeArtifactOrLog(ctx, "artifacts/" + parts[1] + "/" + name);
    return Ok();
  }

  void storeArtifactOrLog(const std::shared_ptr<core::Context>& ctx, const std::string& path) {
    // The entry is named after the service's object key: the one rule of entry names decides,
    // and a refused one is neither read nor written, and fails the command at its end.
    if (std::string why = lib::zip::UnsafeName(path); !why.empty()) {
      logger_->Write(core::LevelWarn, fmt::format("unable to store artifact {}: {}", path, why));
      // Remembered for WithArchive, which builds the final status from this list; the warning
      // alone would leave the command successful.
      refused_.push_back(path);
      return;
    }
    if (Status st = storeArtifact(ctx, path); !st)
      logger_->Write(core::LevelWarn, fmt::format("unable to store artifact {}: {}", path, st.error().message()));
  }

  Status storeArtifact(const std::shared_ptr<core::Context>& ctx, const std::string& path) {
    auto files = client_->FilesClient(ctx);
    if (!files) return Fail(files.error());
    const int64_t limit = GetSettings().log_file_limit;
    // Opened before the entry is begun, so a download that fails at this point adds no empty entry
    // to the archive.
    auto stream = (*files)->DownloadFile(ctx, path, limit);
    if (!stream) return Fail(stream.error());
    std::shared_ptr<core::Reader> in = *stream;
    if (Status st = archive_->Begin({.name = path, .mode = 0644}); !st) {
      // This early return bypasses the Close after the copy loop, so the reader is closed here.
      in->Close();
      return st;
    }
    // The copy goes through this fixed 256 KiB buffer, so memory use does not grow with the file.
    std::vector<char> buf(256 * 1024);
    int64_t copied = 0;
    Status st;
    for (;;) {
      auto n = in->Read(buf.data(), buf.size());
      if (!n) {
        st = Fail(n.error());
        break;
      }
      // A read of zero bytes marks the end of the stream; st is still a success then.
      if (*n == 0) break;
      copied += static_cast<int64_t>(*n);
      if (st = archive_->Write(std::string_view(buf.data(), *n)); !st) break;
    }
    in->Close();
    // The entry has already been begun, so a read or write error cannot undo it; the message tells
    // the user that part of it stays.
    if (!st) {
      return Fail(fmt::format("{} (the archive keeps a partial entry of {} bytes)", st.error().message(), copied));
    }
    // Equality counts too: with the default limit, a file of exactly 67108864 bytes looks the same
    // as a longer one cut there. It is a warning only, and the entry stays.
    if (copied >= limit)
      logger_->Write(core::LevelWarn,
                     fmt::format("artifact {} reached the limit of {} bytes and may be cut short", path, limit));
    return Ok();
  }

  // Keeps empty parts and yields at least one: "a//b" gives "a", "" and "b", and an empty key
  // gives one empty part.
  static std::vector<std::string> Split(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = key.find('/', start)) != std::string::npos; start = slash + 1)
      parts.push_back(key.substr(start, slash - start));
    parts.push_back(key.substr(start));
    return parts;
  }

  std::shared_ptr<sdk::client::Client> client_;
  OrielScope scope_;
  std::shared_ptr<ConsoleLogger> logger_;
  std::shared_ptr<sdk::jobv2::Client> jobs_;
  std::shared_ptr<sdk::tovrinv2::Client> tovrin_;
  // Set only while WithArchive runs its walk, and null before and after.
  std::unique_ptr<utils::ArchiveFile> archive_;
  std::vector<std::string> refused_;  // entry names the entry rule refused
};

}  // namespace

Status RunGatherLogs(GatherLogsCommandRunner& r, lib::cli::Command&) {
  Utilities& u = *r.utils;
  u.ConfirmRunningCommand();
  OrielScope scope;
  scope.ProjectID = r.ProjectID;
  auto client = u.GetClient().WithScope(scope);
  // One logger serves both the collector, which calls Write with a position, and the context,
  // whose users reach it through the plain interface. At info level debug lines are dropped.
  auto logger = std::make_shared<ConsoleLogger>(u.ErrWriter(), core::LevelInfo);
  auto ctx = core::Context::WithLogger(logger);
  PipelineLogCollector collector(std::move(client), scope, logger);
  // An empty pipeline id selects every pipeline the project search returns.
  Status st = r.PipelineID.empty() ? collector.StoreLogs(ctx, r.OutputPath)
                                   : collector.StorePipelineLogs(ctx, r.PipelineID, r.OutputPath);
  u.HandleError(st, "Unable to store Halden Pipelines logs");
  return Ok();
}

}  // namespace tessel::plugin::commands::orchestration
