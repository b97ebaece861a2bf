// `run download-results`: named results of a run copied to local files.
#include <deque>

#include <fmt/format.h>

#include "internal/quarnel/quarnel.h"
#include "lib/json/json.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "utils/deserialize/deserialize.h"

namespace tessel::plugin::commands::jobv2 {
namespace {

using lib::cli::Command;

struct OutputResult {
  std::string Name;
  std::string Path;
};

struct ResultsRunner {
  std::string ProjectID, SpaceID, Outputs, RunID;
  bool ShowProgress = true;
  utils::Utils* u = nullptr;
  pattern::Runner* helper = nullptr;
};
std::deque<ResultsRunner>& Runners() {
  static std::deque<ResultsRunner> runners;
  return runners;
}

const pattern::CommandDecl kResultsDecl = {
    .word = "download-results",
    .id = "job-run-download-results",
    .operation = {&sdk::jobv2::JobRunsGetOptions::Info, nullptr, nullptr, false},
};

// A JSON array of objects; "name" and "path" matched without regard to case, others ignored.
Result<std::vector<OutputResult>> ParseOutputs(std::string_view bytes) {
  auto parsed = json::Parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return Fail(fmt::format("cannot decode {} into a list of results", parsed->TypeName()));
  std::vector<OutputResult> out;
  for (const json::Value& e : parsed->as_array()) {
    if (!e.is_object()) return Fail(fmt::format("cannot decode {} into a result", e.TypeName()));
    OutputResult r;
    for (const auto& [key, value] : e.as_object()) {
      std::string* target = lib::text::EqualFoldAscii(key, "name") ? &r.Name : lib::text::EqualFoldAscii(key, "path") ? &r.Path : nullptr;
      if (target == nullptr) continue;
      if (!value.is_string()) return Fail(fmt::format("the member '{}' of a result is not a text", key));
      *target = value.as_string();
    }
    out.push_back(std::move(r));
  }
  return out;
}

void RunDownload(ResultsRunner& w, Command& cmd) {
  utils::Utils& u = *w.u;
  u.ConfirmRunningCommand();
  std::string context;
  auto bytes = utils::deserialize::GetJsonStringAsBytes(w.Outputs, &context);
  if (!bytes) u.Fail(bytes.error(), context);
  auto outputs = ParseOutputs(*bytes);
  if (!outputs) u.Fail(outputs.error(), "Error parsing outputs JSON");
  internal::quarnel::Client transfer{.ProjectID = w.ProjectID, .SpaceID = w.SpaceID, .ShowProgress = w.ShowProgress,
                                     .utils = &u};
  const bool public_cloud = IsPublicCloud();
  // Every key part is checked before the first download, so a bad name leaves nothing behind.
  u.HandleError(CheckResultKeyPart("run id", w.RunID), "Invalid result");
  for (const OutputResult& r : *outputs) u.HandleError(CheckResultKeyPart("result name", r.Name), "Invalid result");
  // A result without a local path could only fail once its whole content was fetched.
  for (const OutputResult& r : *outputs) {
    if (!r.Path.empty()) continue;
    u.Fail(Error(fmt::format("the result {} has no \"path\": give each result a local path, or '-' for standard "
                             "output",
                             lib::text::QuoteShown(r.Name))),
           "Error writing downloaded file");
  }
  std::optional<internal::quarnel::Credentials> credentials;
  if (public_cloud) credentials = transfer.GetQuarnelCredentials(cmd);
  for (const OutputResult& r : *outputs) {
    const std::string key = ResultSourceKey(w.RunID, r.Name);
    u.Say(fmt::format("Downloading result {} from {}...", lib::text::QuoteShown(r.Name), lib::text::QuotePath(key)));
    if (public_cloud)
      transfer.DownloadFile(r.Path, key, *credentials);
    else
      DownloadResultThroughAssetFiles()(u, cmd, r.Name, r.Path, key);
    u.Say(fmt::format("Result {} written to {}", lib::text::QuoteShown(r.Name), r.Path));
  }
  u.Say("All results downloaded successfully.");
}

}  // namespace

std::string ResultSourceKey(std::string_view run_id, std::string_view name) {
  return fmt::format("job_run/{}/outputs/{}", run_id, name);
}

Status CheckResultKeyPart(std::string_view what, std::string_view part) {
  for (std::string_view bad : {"/", "\\", "..", "?", "#", "%"}) {
    if (part.find(bad) != std::string_view::npos) {
      return Fail(fmt::format("the {} {} holds {}, which a result key cannot hold", what, lib::text::QuoteShown(part),
                              lib::text::QuoteShown(bad)));
    }
  }
  return Ok();
}

ResultDownload& DownloadResultThroughAssetFiles() {
  // The attachment download's asset-files road, in the scope given on the command line; the
  // key goes as the file's path, never read as a URL.
  static ResultDownload download = [](utils::Utils& u, Command& command, const std::string&, const std::string& path,
                                      const std::string& key) {
    auto text = [&command](std::string_view name) {
      const lib::cli::Flag* flag = command.Lookup(name);
      return flag != nullptr ? flag->GetString() : std::string();
    };
    const lib::cli::Flag* progress = command.Lookup("progress");
    tovrinv2::AssetAttachmentDownloadCommandRunner runner;
    runner.utils = &u;
    runner.ProjectID = text("project-id");
    runner.SpaceID = text("space-id");
    runner.ShowProgress = progress == nullptr || progress->GetBool();
    runner.OutputFile = path;
    runner.DownloadAssetFilePath(key, "", command);
  };
  return download;
}

std::unique_ptr<Command> MakeDownloadResultsCommand(pattern::ServiceRuntime& runtime, utils::Utils& u) {
  auto helper = std::make_unique<pattern::Runner>(*runtime.decl, kResultsDecl, u);
  ResultsRunner& w = Runners().emplace_back();
  w.u = &u;
  w.helper = helper.get();
  auto command = std::make_unique<Command>(
      "download-results --outputs OUTPUTS --run-id RUN_ID [--project-id PROJECT_ID] [--space-id SPACE_ID]");
  command->SetShort(lib::cli::Text::Static("Downloads the results of the complete job run."));
  command->SetLong(lib::cli::Text::Static(
      "Downloads the results of the complete job run to the locations pointed in `outputs`, which defines a output "
      "map (e.g. 'VAR1=/tml/outputs/var1\nVAR2=/tml/outputs/var2')."));
  const lib::cli::FlagSpec flags[] = {
      {.name = "project-id", .usage = "The ID of the project to use. project-id or space-id is required.",
       .target = &w.ProjectID, .static_texts = true},
      {.name = "space-id", .usage = "The ID of the space to use. project-id or space-id is required.",
       .target = &w.SpaceID, .static_texts = true},
      {.name = "run-id", .usage = "The ID of the job run.", .required = true, .target = &w.RunID,
       .static_texts = true},
      {.name = "outputs",
       .usage = "The list of results to be downloaded (JSON array with objects: '{\"name\": \"<variable-name>\", "
                "\"path\": \"<output-path>\"}').",
       .required = true, .target = &w.Outputs, .static_texts = true},
      {.kind = lib::cli::FlagKind::kBool, .name = "progress", .usage = "Show download progress.", .def = "true",
       .target = &w.ShowProgress, .static_texts = true},
  };
  if (auto st = command->AddFlags(flags); !st) u.Fail(st.error(), "Internal error");
  ResultsRunner* wp = &w;
  command->SetRun([wp](Command& cmd, const lib::cli::Args&) -> Status {
    RunDownload(*wp, cmd);
    return Ok();
  });
  helper->command = command.get();
  runtime.runners.push_back(std::move(helper));
  return command;
}

}  // namespace tessel::plugin::commands::jobv2
