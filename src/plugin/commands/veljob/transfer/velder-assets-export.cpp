// export-velder-assets: the service's export of all assets, downloaded into a temporary file,
// copied entry by entry into the user's archive, and completed with what the service left out,
// read from the project's own inventory (built meanwhile in a task of its own).
#include <fmt/format.h>

#include <functional>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "lib/cli/command.h"
#include "lib/files/files.h"
#include "lib/io/stdio.h"
#include "lib/zip/archive.h"
#include "plugin/commands/veljob/assets/asset-report.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/transfer/migration.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tasks.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_transfer.h"
#include "utils/archive.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {

namespace {

namespace v3 = sdk::velderv3;
using utils::ptrValue;

constexpr std::string_view kExportAllPath = "data_intg/v3/migration/export_all_assets";
constexpr std::string_view kDownloadPath = "data_intg/v3/migration/export_flows";
constexpr std::string_view kManifest = "Velder-README.json";

std::string CountQuery(bool data_assets) {
  std::string types;
  for (const AssetKind& k : Kinds())
    if (k.export_counted) types += (types.empty() ? "" : " OR ") + std::string(k.asset_type);
  if (data_assets) types += " OR data_asset";
  return "(\n\t(asset.asset_type:data_intg_flow AND NOT asset.name:.*)\n\tOR\n\tasset.asset_type:(" + types + ")\n)";
}

std::string StateOf(const ProjectStatus& s) { return s.Entity && s.Entity->Status ? *s.Entity->Status : ""; }
ProjectStatusTally StatusTally(const ProjectStatus& s) {
  return s.Entity && s.Entity->Tally ? *s.Entity->Tally : ProjectStatusTally{};
}

// A block of the download into its temporary file, failing as the command reports it.
Status WriteWhole(int fd, std::string_view block) {
  if (!lib::files::WriteAll(fd, block, "temporary data")) return Fail("Error writing temporary data");
  return Ok();
}

struct ExportResult {
  ProjectStatus status;
  std::optional<Error> error;
};

// Starts the export, polls it to its end and downloads the archive into the descriptor.
ExportResult getProjectExport(const Scope& scope, int64_t total, bool data_assets, int fd,
                              const std::shared_ptr<core::Authenticator>& auth) {
  const Settings& settings = GetSettings();
  ExportResult out;
  TextMap query = RawScope(scope.ProjectID, scope.SpaceID);
  query.emplace("include_data_assets", data_assets ? "true" : "false");
  RawRequest start = getBuilder("POST", JSONHeaders(), query, kExportAllPath);
  if (start.error) return {{}, start.error};
  RawAnswer answer = pipelineGetRestAPI(auth, start);
  printDebug("Post export_all_assets ", answer.error ? answer.error->message() : "<nil>", "\n", DebugAnswer{answer.body});
  if (!answer) return {{}, answer.error};
  if (!DecodeAnswer(answer.body, out.status)) out.status = ProjectStatus{};
  std::string state = StateOf(out.status);
  (void)lib::io::Print(fmt::format("{}: Waiting until export finishes, Status: {}\n", utils::FormatLocalNow(),
                             utils::Escaped(state)));
  const auto deadline = settings.clock->now() + settings.export_all_limit;
  int64_t percent = 0;
  int failures = 0;
  while (true) {
    if (state == "cancelled") return {out.status, Error("Canceled")};
    if (state == "failed") return {out.status, Error("Failed")};
    if (state == "completed") break;
    if (settings.clock->now() >= deadline)
      return {out.status, Error("the export did not end in time; save it later with save-export-project")};
    settings.clock->SleepFor(settings.export_all_poll, {});
    if (total == 0) total = StatusTally(out.status).Total;
    ProjectExportStatus got = getExportProjectStatus(scope.ProjectID, scope.SpaceID, auth);
    if (got.error) {
      if (failures >= settings.export_all_failures) return {out.status, got.error};
      printDebug(fmt::format("\nRetrying({}), \nError occurred {}\n", failures, got.error->message()));
      ++failures;
      continue;
    }
    failures = 0;
    out.status = std::move(got.record);
    const ProjectStatusTally t = StatusTally(out.status);
    const std::string polled = StateOf(out.status);
    // No total yet is no progress; the line's total is the one counted before the start.
    percent = utils::TransferProgress(t.Completed + t.Failed, t.Total, percent,
                                      polled == "completed" || polled == "cancelled",
                                      utils::ExportProgressLine(polled, total, t.Completed, t.Failed, t.Skipped));
    state = polled;
  }
  Download download{.headers = {{"Accept", "application/octet-stream"}, {"Content-Type", "application/octet-stream"}},
                    .query = RawScope(scope.ProjectID, scope.SpaceID),
                    .path = kDownloadPath,
                    .pause = settings.export_all_download_pause};
  // Each try writes the temporary file from its start.
  download.target = [fd]() -> Result<Download::Target> {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return Fail("Error writing temporary data");
    return Download::Target{.sink = RawSink{.block = [fd](std::string_view block) { return WriteWhole(fd, block); }}};
  };
  if (Status st = DownloadWithRetries(auth, download); !st) out.error = st.error();
  return out;
}

// Copies every entry of the service's archive, folders included; an entry that may not be
// written, or that cannot be read whole, is reported and left out. The number of such entries.
int CopyEntries(const lib::zip::Archive& in, ::tessel::utils::ArchiveFile& zip) {
  int failed = 0;
  std::vector<char> buf(64 * 1024);
  // The entry read through to its end (its check sum tested), each block handed to `write`.
  auto read = [&](uint64_t i, const std::function<Status(std::string_view)>& write) -> Status {
    auto stream = in.Open(i);
    if (!stream) return std::unexpected(stream.error());
    while (true) {
      Result<size_t> n = (*stream)->Read(buf.data(), buf.size());
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return Ok();
      if (auto st = write({buf.data(), *n}); !st) return st;
    }
  };
  auto copy = [&](uint64_t i, const lib::zip::Entry& entry) -> Status {
    if (entry.is_dir) return zip.Begin({.name = entry.name, .directory = true});
    // Read once before the entry begins, so a corrupt one leaves no cut entry behind.
    if (auto st = read(i, [](std::string_view) { return Status(Ok()); }); !st) return st;
    if (auto st = zip.Begin({.name = entry.name, .mode = kExportArchiveMode}); !st) return st;
    return read(i, [&](std::string_view block) { return zip.Write(block); });
  };
  auto left_out = [&](const lib::zip::LeftOut& out) {
    ++failed;
    if (out.name.empty()) {
      (void)lib::io::Print(fmt::format("Failed to read entry {} of the export: {}\n", out.index, out.why));
    } else if (out.refused) {
      // The one rule of entry names (lib::zip::UnsafeName), a name met twice included.
      (void)lib::io::Print(fmt::format("Skipping entry {}: {}\n", utils::Escaped(out.name), out.why));
    } else {
      (void)lib::io::Print(fmt::format("Failed to copy entry {}: {}\n", utils::Escaped(out.name), out.why));
    }
  };
  (void)lib::zip::EachEntry(in, copy, left_out, [&] { return zip.Broken(); });
  return failed;
}

// The entry's text, read up to `limit` bytes: a small archive may inflate to any size, so a
// larger entry fails once the limit is passed, whatever its header claims.
Result<std::string> ReadEntry(const lib::zip::Archive& in, std::string_view name, int64_t limit) {
  for (uint64_t i = 0; i < in.Count(); ++i) {
    Result<lib::zip::Entry> entry = in.At(i);
    if (!entry || entry->name != name) continue;
    auto stream = in.Open(i);
    if (!stream) return std::unexpected(stream.error());
    std::string text;
    char buf[16 * 1024];
    while (true) {
      Result<size_t> n = (*stream)->Read(buf, sizeof buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return text;
      if (static_cast<int64_t>(text.size() + *n) > limit)
        return Fail(fmt::format("{} is larger than {} bytes", name, limit));
      text.append(buf, *n);
    }
  }
  return Fail(fmt::format("{} not found in the archive", name));
}

// Kinds added from the inventory that no writer can put into the archive: listed apart from
// what was added.
bool NeverWritten(const AssetKind& k) {
  return k.inventory && k.inventory->added > 0 && !k.exports.read && !k.writer;
}

// The kinds whose inventory map the export adds, in their order.
std::vector<const AssetKind*> AddedKinds() {
  std::vector<const AssetKind*> kinds;
  for (const AssetKind& k : Kinds())
    if (k.inventory && k.inventory->added > 0 && k.inventory->map) kinds.push_back(&k);
  std::ranges::sort(kinds, {}, [](const AssetKind* k) { return k->inventory->added; });
  return kinds;
}

// What a writer wrote, by location and name.
std::set<std::pair<std::string, std::string>> WrittenOf(const ExportOutcome& out) {
  std::set<std::pair<std::string, std::string>> written;
  for (const ManifestAsset& w : out.written) written.emplace(w.Location, w.Name);
  return written;
}

// Keeps of the inventory's map what the writer wrote, so that the summary lists only what the
// archive holds; the number it could not write.
size_t KeepWritten(AssetMap& map, const ExportOutcome& out) {
  const auto written = WrittenOf(out);
  std::erase_if(map, [&](const auto& entry) { return !written.contains({"", entry.second.Name}); });
  return out.failed;
}

// Adds what the inventory still holds, kind by kind, and keeps in it only what was written; the
// number of assets that could not be.
size_t AddRemaining(const Scope& scope, ProjectObj& p, ::tessel::utils::ArchiveFile& zip,
                    const std::shared_ptr<core::Authenticator>& auth) {
  const ContextPtr ctx = core::Context::Background();
  size_t failed = 0;
  for (const AssetKind* kind : AddedKinds()) {
    AssetMap& map = p.*(kind->inventory->map);
    // A kind with an export of its own reads each entry through it; the others go to their writer.
    const ExportOutcome out = kind->exports.read
                                  ? WriteKindEntries(*kind, ctx, scope.ProjectID, scope.SpaceID, map, zip)
                                  : createAssets({scope.ProjectID, scope.SpaceID, kind->asset_type, map, zip, auth});
    // The kinds with no writer stay listed apart, as not added, and fail nothing.
    if (!NeverWritten(*kind)) failed += KeepWritten(map, out);
  }
  std::vector<RuleRef> rules;
  for (const auto& [folder, list] : p.CustomRules)
    for (const auto& rule : list) rules.push_back({ptrValue(rule.Location), ptrValue(rule.Label)});
  const ExportOutcome rules_out = exportCustomRules(scope.ProjectID, scope.SpaceID, rules, zip, auth);
  failed += rules_out.failed;
  const auto rules_written = WrittenOf(rules_out);
  for (auto it = p.CustomRules.begin(); it != p.CustomRules.end();) {
    std::erase_if(it->second, [&](const auto& rule) {
      const std::string label = ptrValue(rule.Label);
      return !rules_written.contains({ptrValue(rule.Location), label.empty() ? "Nil" : label});
    });
    it = it->second.empty() ? p.CustomRules.erase(it) : std::next(it);
  }
  std::vector<LibObject> libraries;
  for (const auto& [name, library] : p.XMLLibs) libraries.push_back(library);
  const ExportOutcome libraries_out = exportXMLLibraries(scope.ProjectID, scope.SpaceID, libraries, zip, auth);
  failed += libraries_out.failed;
  const auto libraries_written = WrittenOf(libraries_out);
  std::erase_if(p.XMLLibs, [&](const auto& entry) {
    return !libraries_written.contains({entry.second.Folder, entry.second.Name});
  });
  return failed;
}

void PrintSummary(const ProjectObj& p) {
  std::vector<const AssetKind*> kinds;
  size_t added = 0;
  for (const AssetKind& k : Kinds())
    if (k.inventory && k.inventory->summary_count) {
      if (!NeverWritten(k)) added += k.inventory->summary_count(p);
      if (k.inventory->summary > 0) kinds.push_back(&k);
    }
  std::ranges::sort(kinds, {}, [](const AssetKind* k) { return k->inventory->summary; });
  std::string out;
  auto section = [&](const AssetKind& k) {
    const size_t n = k.inventory->summary_count(p);
    if (n == 0) return;
    out += fmt::format("{} {}\n", k.inventory->summary_label, n);
    const char* form = k.inventory->summary_spaced ? "\t \t{}\n\n" : "\t {}\n";
    for (const std::string& line : k.inventory->summary_lines(p))
      out += fmt::format(fmt::runtime(form), utils::Escaped(line));
  };
  if (added > 0) out += "Objects Added:\n";
  for (const AssetKind* k : kinds)
    if (!NeverWritten(*k)) section(*k);
  bool not_added = false;
  for (const AssetKind* k : kinds)
    if (NeverWritten(*k) && k->inventory->summary_count(p) > 0) {
      if (!not_added) out += "Not added:\n";
      not_added = true;
      section(*k);
    }
  (void)lib::io::Print(out);
}

// The failed flows of the export; true when any is listed.
bool PrintFailedFlows(ProjectStatus& status) {
  if (!status.Entity || !status.Entity->FailedFlows || status.Entity->FailedFlows->empty()) return false;
  std::vector<v3::ImportFlow>& flows = *status.Entity->FailedFlows;
  SortImportFlows(flows);
  std::string out = "Errors:\n";
  for (const v3::ImportFlow& f : flows) {
    out += FailedFlowText(f);
  }
  (void)lib::io::Print(out);
  return true;
}

}  // namespace

Status RunExportVelderAssets(ExportVelderAssetsCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // An empty name would write ".zip" in the working folder.
  if (runner.ExportProjectFile.empty()) {
    const std::string flag = "file-name";
    u.Fail(lib::cli::RequiredFlagsError({&flag, 1}), "Error running veljob");
  }
  const Scope scope = ResolveScope(runner);
  auto auth = VelJobAuthenticator(u, "Error invoking rest api");
  const ContextPtr ctx = core::Context::Background();
  const int64_t total = getAssetTotal(ctx, scope.ProjectID, scope.SpaceID, CountQuery(runner.IncludeDataAssets), "asset");

  ProjectObj inventory;
  utils::TaskGroup group;
  // The inventory's fetches follow the task's stop, so a stopped export ends their requests.
  group.Start([&](const utils::Task& task) {
    inventory = buildProject(scope.ProjectID, scope.SpaceID, auth, task.stop);
  });

  std::string output = runner.ExportProjectFile;
  if (!output.ends_with(".zip")) output += ".zip";
  auto temp = ::tessel::utils::TempFile::Create("temp.zip");
  if (!temp) u.Fail(temp.error(), "Error writing temporary data");

  ExportResult exported = getProjectExport(scope, total, runner.IncludeDataAssets, temp->fd(), auth);
  if (exported.error) {
    group.join();
    u.Fail(*exported.error, "Failed when exporting project");
  }
  const int fd = dup(temp->fd());
  auto archive = fd < 0 ? Result<lib::zip::Archive>(Fail("cannot reopen")) : lib::zip::Archive::FromFd(fd);
  if (!archive) {
    group.join();
    u.Fail(archive.error(), "Error opening temp file " + temp->path());
  }
  Result<std::string> manifest_text = ReadEntry(*archive, kManifest, GetSettings().manifest_limit);
  if (!manifest_text) {
    group.join();
    u.Fail(manifest_text.error(), "Failed to read inventory");
  }
  exportManifest manifest;
  if (auto st = DecodeAnswer(*manifest_text, manifest); !st)
    lib::io::Cerr() << "The export's manifest does not decode (" << st.error().message()
                    << "); the assets it lists are added again\n" << std::flush;
  group.join();
  for (const AssetObj& asset : manifest.Assets.value_or(std::vector<AssetObj>{})) {
    const AssetKind* kind = KindOf(asset.Type);
    if (kind && kind->inventory && kind->inventory->take_out) kind->inventory->take_out(inventory, asset);
  }

  auto zip = CreateExportZip(output);
  if (!zip) u.Fail(zip.error(), "Error creating zip file to write");
  const int bad_entries = CopyEntries(*archive, **zip);
  const size_t unwritten = AddRemaining(scope, inventory, **zip, auth);
  if (auto st = (*zip)->Close(); !st) u.Fail(st.error(), "Error creating zip file to write");
  PrintSummary(inventory);
  const bool failed_flows = PrintFailedFlows(exported.status);
  // An inventory lookup that failed leaves assets out that the archive should hold.
  if (bad_entries > 0 || unwritten > 0 || failed_flows || inventory.LookupFailed->load()) u.NonZeroExit();
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
