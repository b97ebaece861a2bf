// The group's assembly, the flag tables of its commands, and the two small commands: resolve and
// flow commit.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "core/base_service.h"
#include "core/context.h"
#include "core/request_builder.h"
#include "plugin/commands/orchestration/copy_assets.h"
#include "plugin/commands/orchestration/orchestration.h"
#include "plugin/commands/orchestration/runners.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "sdk/projectv2/projectv2.h"
#include "template-resolver/resolver.h"

namespace tessel::plugin::commands::orchestration {
namespace {

using lib::cli::Command;
using lib::cli::FlagKind;

[[noreturn]] void Internal(Utilities& u, const Error& e) { u.Fail(e, "Internal error"); }

std::unique_ptr<Command> Make(Utilities& u, const lib::cli::CommandSpec& spec) {
  auto made = Command::Make(spec);
  if (!made) Internal(u, made.error());
  return std::move(*made);
}

template <class R>
std::shared_ptr<R> NewRunner(Utilities& u) {
  auto r = std::make_shared<R>();
  r->utils = &u;
  return r;
}

constexpr std::string_view kUploadFileUsage = "Name of the step whose artifacts should be uploaded";
constexpr std::string_view kUploadPathUsage = "Path prefix in the artifact location";
constexpr std::string_view kUploadProjectUsage = "ID of the project where to upload artifacts";
constexpr std::string_view kUploadSpaceUsage = "ID of the space where to upload artifacts";

}  // namespace

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

std::unique_ptr<Command> MakeCommand(Utilities& u, const LeafTexts& texts,
                                     std::initializer_list<lib::cli::FlagSpec> flags) {
  auto command = Make(u, {.use = texts.use,
                          .short_desc = texts.short_desc,
                          .long_desc = texts.long_desc,
                          .hidden = texts.hidden,
                          .disable_flags_in_use_line = true,
                          .static_texts = true});
  for (lib::cli::FlagSpec f : flags) {
    f.static_texts = true;
    if (auto added = command->AddFlag(f); !added) Internal(u, added.error());
  }
  return command;
}

std::unique_ptr<Command> GetOrchestrationFlowCommitCommand(Utilities& u) {
  auto r = NewRunner<OrchestrationFlowCommitCommandRunner>(u);
  return MakeLeaf<OrchestrationFlowCommitCommandRunner>(
      {"commit --project-id PROJECT_ID --flow-id FLOW_ID", "Commit orchestration flow version", "", true}, r,
      {{.name = "project-id", .usage = "The ID of the project to use.", .required = true, .target = &r->ProjectID},
       {.name = "flow-id", .usage = "The ID of the flow to use.", .required = true, .selects = true,
        .target = &r->FlowID}},
      &RunFlowCommit);
}

std::unique_ptr<Command> GetOrchestrationResolveCommand(Utilities& u) {
  auto r = NewRunner<OrchestrationResolveCommandRunner>(u);
  return MakeLeaf<OrchestrationResolveCommandRunner>(
      {"resolve --oriel-path PATH", "Resolve template"}, r,
      {{.name = "oriel-path", .shorthand = "p", .usage = "Oriel Path", .required = true, .target = &r->OrielPath}},
      &RunResolve);
}

std::unique_ptr<Command> GetOrchestrationUploadArtifactsCommand(Utilities& u) {
  auto r = NewRunner<OrchestrationUploadArtifactsCommandRunner>(u);
  return MakeLeaf<OrchestrationUploadArtifactsCommandRunner>(
      {"upload-artifact --name NAME --file FILE --path PATH [--project-id ID] [--space-id ID] [--progress]",
       "Upload pipeline artifact to the artifact location", "", true},
      r,
      {{.name = "name", .usage = "Name of the artifact", .required = true, .target = &r->Name},
       {.name = "file", .usage = kUploadFileUsage, .required = true, .target = &r->File},
       {.name = "path", .usage = kUploadPathUsage, .required = true, .target = &r->Path},
       {.name = "project-id", .usage = kUploadProjectUsage, .target = &r->ProjectID},
       {.name = "space-id", .usage = kUploadSpaceUsage, .target = &r->SpaceID},
       {.kind = FlagKind::kBool, .name = "progress", .usage = "Show upload progress", .def = "true",
        .target = &r->ShowProgress}},
      &RunUploadArtifact);
}

std::unique_ptr<Command> GetOrchestrationUploadLogCommand(Utilities& u) {
  auto r = NewRunner<OrchestrationUploadLogCommandRunner>(u);
  return MakeLeaf<OrchestrationUploadLogCommandRunner>(
      {"upload-log --file FILE [--path PATH] [--project-id ID] [--space-id ID] [--progress]",
       "Upload pipeline log to the artifact location", "", true},
      r,
      {{.name = "file", .usage = kUploadFileUsage, .required = true, .target = &r->File},
       {.name = "path", .usage = kUploadPathUsage, .target = &r->Path},
       {.name = "project-id", .usage = kUploadProjectUsage, .target = &r->ProjectID},
       {.name = "space-id", .usage = kUploadSpaceUsage, .target = &r->SpaceID}},
      &RunUploadLog);
}

std::unique_ptr<Command> GetOrchestrationCancelJobsCommand(Utilities& u) {
  auto r = NewRunner<OrchestrationCancelJobsCommandRunner>(u);
  auto command = MakeLeaf<OrchestrationCancelJobsCommandRunner>(
      {"cancel-jobs --parent-job-run-id PARENT_RUN_ID [--project-id PROJECT_ID] [--space-id SPACE_ID]", "Cancel Jobs",
       "", true},
      r,
      {{.name = "parent-job-run-id", .shorthand = "p", .usage = "Parent Run Job ID", .required = true,
        .target = &r->ParentJobRunID},
       {.name = "project-id", .usage = "The ID of the project to use. project-id or space-id is required.",
        .target = &r->ProjectID},
       {.name = "space-id", .usage = "The ID of the space to use. project-id or space-id is required.",
        .target = &r->SpaceID},
       {.kind = FlagKind::kBool, .name = "wait", .usage = "Wait for the child jobs to complete", .target = &r->Wait},
       {.kind = FlagKind::kBool, .name = "verbose", .usage = "Print status after each iteration", .target = &r->Verbose},
       {.kind = FlagKind::kInt, .name = "timeout", .usage = "Timeout for wait flag (default one hour)", .def = "3600",
        .target = &r->TimeoutSeconds}},
      &RunCancelJobs);
  // Checked with the arguments, before the pre-runs send anything.
  command->SetArgsCheck([r](const Command& cmd, const lib::cli::Args&) { return CheckParentJobRunID(*r, cmd); });
  return command;
}

std::unique_ptr<Command> GetGatherLogsCommand(Utilities& u) {
  auto r = NewRunner<GatherLogsCommandRunner>(u);
  return MakeLeaf<GatherLogsCommandRunner>(
      {"store-logs", "Store pipeline execution logs from a project",
       "Use this command to gather pipeline execution logs from a project and store to ZIP archive."},
      r,
      {{.name = "project-id", .shorthand = "p", .usage = "ID of a project with pipeline jobs", .required = true,
        .target = &r->ProjectID},
       {.name = "pipeline-id", .usage = "ID of a pipeline to which execution logs collection is limited",
        .target = &r->PipelineID},
       {.name = "archive-path", .shorthand = "a",
        .usage = "Path to the ZIP archive, where execution logs are to be stored", .required = true,
        .target = &r->OutputPath}},
      &RunGatherLogs);
}

std::unique_ptr<Command> GetOrchestrationCommandGroup(Utilities& u) {
  auto flow = Make(u, {.use = "flow [action]",
                       .short_desc = "Commands for Orchestration Flow",
                       .long_desc = "Commands for managing Orchestration Flows",
                       .disable_flags_in_use_line = true,
                       .static_texts = true});
  flow->AddCommand(GetOrchestrationFlowCommitCommand(u));

  static constexpr std::string_view kAliases[] = {"orch"};
  auto group = Make(u, {.use = "orchestration [operation]",
                        .short_desc = "Manage Orchestration Flows",
                        .long_desc = "Orchestration Flows and management tools",
                        .aliases = kAliases,
                        .static_texts = true});
  const lib::cli::FlagSpec shared[] = {
      {.name = "output", .usage = "Choose an output format - can be `json`, `yaml`, or `table`.", .def = "table",
       .persistent = true, .target = u.ExposeOutputFormatVar(), .static_texts = true},
      {.name = "jmes-query", .shorthand = "j", .usage = "Provide a JMESPath query to customize output.",
       .persistent = true, .target = u.ExposeJMESQueryVar(), .static_texts = true},
  };
  if (auto st = group->AddFlags(shared); !st) Internal(u, st.error());
  group->AddCommand(std::move(flow));
  group->AddCommand(GetOrchestrationResolveCommand(u));
  group->AddCommand(GetOrchestrationUploadArtifactsCommand(u));
  group->AddCommand(GetOrchestrationUploadLogCommand(u));
  group->AddCommand(GetOrchestrationCancelJobsCommand(u));
  group->AddCommand(GetCopyAssetsCommand(u));
  group->AddCommand(GetGatherLogsCommand(u));
  return group;
}

Status RunResolve(OrchestrationResolveCommandRunner& r, Command&) {
  Utilities& u = *r.utils;
  auto resolved = templateresolver::Resolver().ResolveStr(r.OrielPath);
  if (!resolved) u.Fail(resolved.error(), "Unable to resolve OrielPath template");
  // The resolved text prints bare, whatever --output and --raw-output say.
  *u.ExposeOutputFormatVar() = "json";
  *u.ExposeShouldOutputRawJsonVar() = true;
  u.PrintOutput(utils::ResultValue::Text(std::move(*resolved)));
  return Ok();
}

// The commit goes through the projects client's service, so it carries the projects service's
// URL and authenticator and no header of the generated operations.
Status RunFlowCommit(OrchestrationFlowCommitCommandRunner& r, Command&) {
  Utilities& u = *r.utils;
  u.ConfirmRunningCommand();
  auto client = projectv2::GetApiClient();
  core::BaseService& service = *client->Service;
  core::RequestBuilder builder("POST");
  builder.WithContext(core::Context::Background());
  if (Status st = builder.ResolveRequestURL(service.GetServiceURL(), "/apis/v1beta1/pipelines/commit"); !st) {
    u.ProcessResponse(nullptr, st.error());
    return Ok();
  }
  builder.AddQuery("pipelineid", r.FlowID);
  builder.AddHeader("Project-ID", r.ProjectID);
  builder.AddHeader("Accept", "application/json");
  builder.AddHeader("Content-Type", "application/json");
  auto request = builder.Build();
  if (!request) {
    u.ProcessResponse(nullptr, request.error());
    return Ok();
  }
  u.ProcessResponse(service.Request(std::move(*request), core::ResultTarget::Json()));
  return Ok();
}

}  // namespace tessel::plugin::commands::orchestration
