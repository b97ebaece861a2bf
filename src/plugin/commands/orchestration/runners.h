#pragma once
// The runner records of the group's commands (their flag values and the utilities), and the one
// builder that makes a command from its texts and its flag table over a runner.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/orchestration/orchestration.h"

namespace tessel::plugin::commands::orchestration {

struct OrchestrationFlowCommitCommandRunner {
  std::string ProjectID, FlowID;
  Utilities* utils = nullptr;
};

struct OrchestrationResolveCommandRunner {
  std::string OrielPath;
  Utilities* utils = nullptr;
};

struct OrchestrationUploadArtifactsCommandRunner {
  std::string Name, File, Path, ProjectID, SpaceID;
  bool ShowProgress = true;
  Utilities* utils = nullptr;
};

struct OrchestrationUploadLogCommandRunner {
  std::string File, Path, ProjectID, SpaceID;
  Utilities* utils = nullptr;
};

struct OrchestrationCancelJobsCommandRunner {
  std::string ProjectID, SpaceID, ParentJobRunID;
  bool Wait = false;
  int64_t TimeoutSeconds = 3600;  // read as a signed 32-bit number
  bool Verbose = false;
  Utilities* utils = nullptr;
};

struct GatherLogsCommandRunner {
  std::string ProjectID, PipelineID, OutputPath;
  Utilities* utils = nullptr;
};

// The texts of one command.
struct LeafTexts {
  std::string_view use, short_desc, long_desc;
  bool hidden = false;
};

// A command from its texts and its flags, whose targets are fields of `runner`; running it runs
// `run` over the runner, which lives as long as the command.
template <class R>
std::unique_ptr<lib::cli::Command> MakeLeaf(const LeafTexts& texts, std::shared_ptr<R> runner,
                                            std::initializer_list<lib::cli::FlagSpec> flags,
                                            Status (*run)(R&, lib::cli::Command&));

// The non-template part: the command with its flags.
std::unique_ptr<lib::cli::Command> MakeCommand(Utilities& u, const LeafTexts& texts,
                                               std::initializer_list<lib::cli::FlagSpec> flags);

template <class R>
std::unique_ptr<lib::cli::Command> MakeLeaf(const LeafTexts& texts, std::shared_ptr<R> runner,
                                            std::initializer_list<lib::cli::FlagSpec> flags,
                                            Status (*run)(R&, lib::cli::Command&)) {
  auto command = MakeCommand(*runner->utils, texts, flags);
  command->SetRun([runner = std::move(runner), run](lib::cli::Command& cmd, const lib::cli::Args&) {
    return run(*runner, cmd);
  });
  return command;
}

// Runs of the commands (one file each).
Status RunFlowCommit(OrchestrationFlowCommitCommandRunner& r, lib::cli::Command& command);
Status RunResolve(OrchestrationResolveCommandRunner& r, lib::cli::Command& command);
Status RunUploadArtifact(OrchestrationUploadArtifactsCommandRunner& r, lib::cli::Command& command);
Status RunUploadLog(OrchestrationUploadLogCommandRunner& r, lib::cli::Command& command);
Status RunCancelJobs(OrchestrationCancelJobsCommandRunner& r, lib::cli::Command& command);
Status RunGatherLogs(GatherLogsCommandRunner& r, lib::cli::Command& command);

// cancel-jobs refuses a parent run id that could change the catalog query it goes into.
Status CheckParentJobRunID(const OrchestrationCancelJobsCommandRunner& r, const lib::cli::Command& command);

}  // namespace tessel::plugin::commands::orchestration
