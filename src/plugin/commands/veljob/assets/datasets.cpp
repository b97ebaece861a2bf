// Data sets and file sets: the schema and sample read from the data-browse endpoint, the sample
// printed as a table, and the asset's zip export and import. One function serves both twins
// through the kind's row.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/context.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/json/reindent.h"
#include "plugin/commands/veljob/assets/datasets.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/csv.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// The path has no leading slash here, while the requests in libraries.cpp pass theirs to
// getBuilder with one.
constexpr std::string_view kDataBrowsePath = "data_intg/v3/flows_runtime/data_browse";

// "DataSet" or "FileSet", for the texts the kind's row does not hold.
std::string_view Noun(const AssetKind& kind) { return kind.section; }

// A missing entity, a missing key and a value that is not a string all read as empty text, so
// Browse needs no test of its own and a sparse asset still leads to a request.
std::string EntityText(const sdk::velderv3::VelAsset& asset, const char* key) {
  if (!asset.Entity) return {};
  auto it = asset.Entity->find(key);
  return it != asset.Entity->end() && it->second.is_string() ? it->second.as_string() : std::string();
}

// A given DSID is used as typed, with no lookup to confirm it; otherwise DSName is sought among
// the assets of the kind's type, and a failed lookup ends the command, so a returned id comes
// either from the user or from a found asset.
template <class Runner>
std::string IDOf(Runner& runner, const AssetKind& kind, const Scope& scope) {
  if (!runner.DSID.empty()) return runner.DSID;
  auto found = findAsset(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.DSName, kind.asset_type);
  // The format text comes from the kind's row and not from a literal, hence fmt::runtime: it is
  // parsed at run time, and a row text asking for more than the one argument given would throw.
  if (!found) runner.utils->Fail(found.error(), fmt::format(fmt::runtime(kind.texts.lookup_failed), runner.DSName));
  return found->ID;
}

// The steps describe and view share, up to the data-browse answer.
template <class Runner>
std::string Browse(Runner& runner, const AssetKind& kind, std::string_view fetch, std::string_view verb) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // The service object is dropped at once and just its error matters: a configuration that cannot
  // be used ends the command here, before the asset is looked up.
  if (auto service = NewVelJobUsingExternalConfig({}); !service) u.Fail(service.error(), "Failed to init veljob");
  const std::string id = IDOf(runner, kind, scope);
  auto got = GetAsset(core::Context::Background(), scope.ProjectID, scope.SpaceID, id);
  u.HandleError(got.error, "Error getting asset");
  const sdk::velderv3::VelAsset empty;
  // This binds a reference and copies nothing, so both got and empty have to outlive asset. An
  // answer without a result reads as an asset with no entity, which makes the instance id and the
  // location empty.
  const sdk::velderv3::VelAsset& asset = got.result ? *got.result : empty;
  auto authenticator = VelJobCredentials();
  if (!authenticator) u.Fail(authenticator.error(), "Failed to init veljob");
  auto body = getDataSet(scope.ProjectID, scope.SpaceID, EntityText(asset, "instance_id"),
                         EntityText(asset, "location"), fetch, *authenticator);
  if (!body) u.Fail(body.error(), fmt::format("Error invoking {} {}", verb, Noun(kind)));
  return std::move(*body);
}

// The text is reindented in full before it is printed, so a body that cannot be reindented ends
// the command with no part of it shown.
void PrintIndented(Utilities& u, std::string_view body) {
  auto indented = json::Reindent(body);
  if (!indented) u.Fail(indented.error(), "Error marshaling response");
  (void)lib::io::Print(*indented + "\n");
}

}  // namespace

Result<std::string> getDataSet(std::string_view project_id, std::string_view space_id, std::string_view instance_id,
                               std::string_view location, std::string_view fetch,
                               const std::shared_ptr<core::Authenticator>& authenticator) {
  // One request with a fixed limit of 10000 is sent and no loop asks for a further page. The path
  // is sent even when the location is empty, unlike the instance id, which is then left out.
  TextMap query{{"offset", "1"}, {"limit", "10000"}, {"fetch", std::string(fetch)}, {"path", std::string(location)}};
  if (!instance_id.empty()) query["pxinstance_id"] = std::string(instance_id);
  // Exactly one of the two scope members is sent, the project winning: project "p1" with space
  // "s1" sends project_id=p1 alone. With both empty, space_id goes out empty.
  if (!project_id.empty())
    query["project_id"] = std::string(project_id);
  else
    query["space_id"] = std::string(space_id);
  RawRequest request = getBuilder("GET", JSONHeaders(), query, kDataBrowsePath);
  // A request that could not be built is returned as an error before its builder is touched.
  if (request.error) return std::unexpected(*request.error);
  request.builder.SetBodyContentString("{}");
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) return std::unexpected(*answer.error);
  return std::move(answer.body);
}

// Fields "a" and "b" with a row whose first text is "1,x" give the header cells "a " and "b " and
// the row cells "1 " and "x ". Elements of a row after the first are not read.
std::string SampleTable(const DataSetMetaData& data) {
  // Every cell ends with a tab stop, so each is followed by a bar; a column is as wide as its
  // widest cell over the lines that run on having it.
  utils::Aligner table({.bars = true, .trailing_cells = true, .widths_per_run = true});
  // Missing fields give a header row without cells, and a field without a name still takes its
  // column, so the later titles stay above their own values.
  std::vector<std::string> header;
  for (const auto& f : data.Fields.value_or(std::vector<DataSetField>{}))
    header.push_back(f.Name.value_or("") + " ");
  table.Row(std::move(header));
  for (const auto& row : data.Data.value_or(std::vector<std::vector<json::Value>>{})) {
    std::vector<std::string> cells;
    // A row that is empty or does not start with a string still reaches table.Row, with no cells,
    // so the table has one row for each data row.
    if (!row.empty() && row.front().is_string())
      for (std::string& part : utils::SplitCSVRecord(row.front().as_string())) cells.push_back(std::move(part) + " ");
    table.Row(std::move(cells));
  }
  return table.Text();
}

void printPretty(const DataSetMetaData& data) { (void)lib::io::Print(SampleTable(data)); }

Status RunStoredDescribe(DatasetDescribeCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                         const lib::cli::Args&) {
  const std::string body = Browse(runner, kind, "metadata", "describe");
  PrintIndented(*runner.utils, body);
  utils::PrintStatus(0);
  return Ok();
}

Status RunStoredView(DatasetViewSampleCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                     const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const std::string body = Browse(runner, kind, "interaction_data,metadata,data", "view");
  // Just the table form decodes the answer into a record. Every other format prints the service's
  // JSON, so members the record does not know are kept there.
  if (u.GetOutputFormat() == "table") {
    DataSetMetaData data;
    if (Status st = DecodeAnswer(body, data); !st) u.Fail(st.error(), fmt::format("Failed to read {}", Noun(kind)));
    printPretty(data);
  } else {
    PrintIndented(u, body);
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunStoredDownload(DataSetDownloadCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                         const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  std::string id = runner.ID;
  if (id.empty()) {
    auto found = findAsset(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.Name, kind.asset_type);
    if (!found) u.Fail(found.error(), fmt::format(fmt::runtime(kind.texts.lookup_failed), runner.Name));
    id = found->ID;
  }
  // The id is settled and the authenticator made before exportAsset is given the file name, so a
  // failure in either ends the command before the export starts.
  auto authenticator = VelJobAuthenticator(u, "Error creating Authenticator");
  u.HandleError(exportAsset(scope.ProjectID, scope.SpaceID, id, runner.Filename, authenticator), "Error downloading");
  utils::PrintStatus(0);
  return Ok();
}

Status RunStoredUpload(DataSetUploadCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                       const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // Only a notice: the service decides what a second asset of the name means.
  if (auto found = findAsset(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.Name, kind.asset_type); found)
    utils::PrintOperands({"Asset with the name already exists ", runner.Name});
  // The import goes ahead whether or not the name was found above. It is given the kind and the
  // file but not runner.Name, which serves the notice alone.
  auto imported = importAssets(core::Context::Background(), scope.ProjectID, scope.SpaceID, kind.asset_type, runner.Filename);
  u.HandleError(imported.error, "Error uploading");
  // Result, metadata and id may each be missing after a successful import; any gap prints an empty
  // line in place of the id.
  const auto* m = imported.result ? imported.result->Metadata.get() : nullptr;
  utils::PrintLine(m && m->AssetID ? *m->AssetID : std::string());
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
