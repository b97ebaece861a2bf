// Export archives: the archive, its entries and manifest, and the one-kind export commands.
#include "plugin/commands/veljob/frame/export-archive.h"

#include <fmt/format.h>

#include <utility>

#include "core/context.h"
#include "lib/zip/archive.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_frame.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kEnvironment = "oriel4d";

// The selection of a one-kind export: a pattern over the kind's whole listing, else the one
// asset of that exact name. Nothing is created before it is known.
ExportSelection SelectForExport(Utilities& u, const AssetKind& kind, const Scope& scope, const std::string& name) {
  const ExportColumns& x = kind.exports;
  const ContextPtr ctx = core::Context::Background();
  ExportSelection selection;
  if (utils::IsRegex(name)) {
    const std::string context = fmt::format("Failed to match with {}", name);
    auto pattern = utils::NamePattern::Compile(name);
    if (!pattern) u.Fail(pattern.error(), context);
    OrielList all = kind.lookup(ctx, scope.ProjectID, scope.SpaceID, "", {});
    u.HandleError(all.error, fmt::format(fmt::runtime(x.list_failed), name));
    for (OrielObject& a : all.items)
      if (pattern->Matches(a.Name)) selection.emplace(a.ID, std::move(a));
    if (selection.empty()) u.Fail(Error("Nothing to export"), context);
    return selection;
  }
  // An empty name would give every asset of the scope to the lookup.
  OrielList found = name.empty() ? OrielList{{}, Error("no name given"), true}
                                 : kind.lookup(ctx, scope.ProjectID, scope.SpaceID, name, {});
  if (!found.error && found.items.empty()) found.error = Error(fmt::format("no asset named {}", name));
  u.HandleError(found.error, fmt::format(fmt::runtime(x.not_found), name));
  OrielObject& first = found.items.front();
  selection.emplace(first.ID, std::move(first));
  return selection;
}

}  // namespace

Result<std::unique_ptr<::tessel::utils::ArchiveFile>> CreateExportZip(const std::string& path) {
  // An existing file keeps its mode less the bits of group and others (AtomicFile).
  return ::tessel::utils::ArchiveFile::Create(path, ::tessel::utils::ArchiveFormat::kZip);
}

Status writeFileToZip(std::string_view name, std::string_view bytes, ::tessel::utils::ArchiveFile& zip) {
  return zip.Add({.name = std::string(name), .mode = kExportArchiveMode, .mtime = std::nullopt}, bytes);
}

ExportOutcome WriteKindEntries(const AssetKind& kind, const ContextPtr& ctx, std::string_view project_id,
                               std::string_view space_id, const ExportSelection& selection,
                               ::tessel::utils::ArchiveFile& zip) {
  const ExportColumns& x = kind.exports;
  ExportOutcome out;
  for (const auto& [id, asset] : selection) {
    if (zip.Broken()) break;  // the archive is lost: the rest is not read
    const std::string below = asset.Name + ".json";
    if (std::string why = lib::zip::UnsafeName(below); !why.empty()) {
      utils::PrintLine(fmt::format("{} {}: {}", x.write_failed, asset.Name, why));
      ++out.failed;
      continue;
    }
    const EntryRead got = x.read(ctx, project_id, space_id, asset.ID);
    if (!::tessel::utils::CheckWriteBackRead({.what = x.manifest_type, .id = asset.ID, .object = got.object},
                                             got.status, got.error, got.holds, got.named)) {
      utils::PrintLine(fmt::format("{} {}", x.read_failed, asset.Name));
      ++out.failed;
      continue;
    }
    if (Status st = writeFileToZip(fmt::format("{}/{}", x.folder, below), got.bytes, zip); !st) {
      utils::PrintLine(fmt::format("{} {}: {}", x.write_failed, asset.Name, st.error().message()));
      ++out.failed;
      continue;
    }
    out.written.push_back({.Name = asset.Name, .Type = std::string(x.manifest_type)});
  }
  return out;
}

EntryRead SubflowEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view id) {
  sdk::velderv3::GetVelderSubflowsOptions o;
  o.DataIntgSubflowID = std::string(id);
  SetScope(o, project_id, space_id);
  return EntryOf(
      VelderV3()->GetVelderSubflowsWithContext(ctx, &o), "attachments",
      [](const sdk::velderv3::DataIntgFlowJSON& r) { return r.Attachments != nullptr; },
      [](const sdk::velderv3::DataIntgFlowJSON& r) { return utils::IndentedJSON(*r.Attachments); });
}

EntryRead TabledefEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id) {
  sdk::velderv3::GetTableDefinitionOptions o;
  o.TableID = std::string(id);
  SetScope(o, project_id, space_id);
  return EntryOf(
      VelderV3()->GetTableDefinitionWithContext(ctx, &o), "entity",
      [](const sdk::velderv3::TableDefinition& r) { return r.Entity != nullptr; },
      [](const sdk::velderv3::TableDefinition& r) {
        // An absent metadata text reads "Nil".
        const auto* m = r.Metadata.get();
        const std::optional<std::string> none;
        TableDefExport out;
        out.Metadata = std::make_shared<MetadataExport>();
        out.Metadata->Name = utils::ptrValue(m ? m->Name : none);
        out.Metadata->AssetType = utils::ptrValue(m ? m->AssetType : none);
        out.Metadata->Description = utils::ptrValue(m ? m->Description : none);
        out.Entity = r.Entity;
        return utils::IndentedJSON(out);
      });
}

std::string ManifestJSON(std::string_view scope_name, std::string_view scope_id, std::vector<ManifestAsset> assets) {
  ZipManifest m;
  m.ProjectName = std::string(scope_name);
  m.ProjectID = std::string(scope_id);
  m.Environment = std::string(kEnvironment);
  m.Assets = std::move(assets);
  return utils::IndentedJSON(m);
}

Status RunDesignExport(ConnExportCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                       const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // The file first: a target that cannot be written costs no read. It takes its name only once
  // whole, so a failed selection leaves nothing.
  auto zip = CreateExportZip(runner.FileName);
  if (!zip) u.Fail(zip.error(), "Error creating zip file to write");
  const ExportSelection selection = SelectForExport(u, kind, scope, runner.Name);
  ExportOutcome outcome =
      WriteKindEntries(kind, core::Context::Background(), scope.ProjectID, scope.SpaceID, selection, **zip);
  FinishExport(u, runner.Project, scope.ProjectID, runner.Space, scope.SpaceID, std::move(outcome), selection.size(),
               **zip);
  utils::PrintStatus(0);
  return Ok();
}

void FinishExport(Utilities& u, std::string_view project, std::string_view project_id, std::string_view space,
                  std::string_view space_id, ExportOutcome outcome, size_t selected,
                  ::tessel::utils::ArchiveFile& zip) {
  const bool in_project = !project_id.empty();
  ExportClose end = CloseExport(in_project ? project : space, in_project ? project_id : space_id, std::move(outcome),
                                selected, zip);
  u.HandleError(end.archive, "Error writing zip file");
  u.HandleError(end.assets, "Error exporting");
}

ExportClose CloseExport(std::string_view scope_name, std::string_view scope_id, ExportOutcome outcome, size_t selected,
                        ::tessel::utils::ArchiveFile& zip) {
  ExportClose end;
  // An archive of the manifest alone would take the place of what the target held.
  if (outcome.written.empty()) {
    end.assets = Fail(fmt::format("{} of {} selected assets could not be exported", selected, selected));
    return end;
  }
  end.archive = writeFileToZip(kManifestName, ManifestJSON(scope_name, scope_id, std::move(outcome.written)), zip);
  if (end.archive) end.archive = zip.Close();
  if (end.archive && outcome.failed > 0)
    end.assets = Fail(fmt::format("{} of {} selected assets could not be exported", outcome.failed, selected));
  return end;
}

}  // namespace tessel::plugin::commands::veljob
