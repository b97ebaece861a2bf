#pragma once
// Readiness waiting of deployments, models and trainings: the checks that map the state of one
// read to ready, failed or poll on, the wait step of the three create commands, and the three
// `wait` commands. Every wait polls through utils::WaitUntilReady (its interval a setting) and
// has no overall time limit: it ends on a final state, six failed reads in a row, or an interrupt.
#include <memory>
#include <string>

#include "lib/cli/command.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "utils/utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {

namespace ml = ::tessel::sdk::haldenmachinelearningv4;

// The last status message echoed while waiting; it lives for the process.
std::string& lastMessage();

// One read each. A record without a state reads as the unknown state "" (reported, polling on).
// "failed" is done with an error whose text is the service's reason; a training "canceled" is
// done without one (the printing step fails the command after the record is shown).
utils::Poll<std::shared_ptr<ml::DeploymentResource>> isDeploymentReady(const ml::DeploymentsGetOptions& options,
                                                                       utils::Utils& u,
                                                                       utils::WaitErrorHandler& handler);
utils::Poll<std::shared_ptr<ml::TrainingResource>> isTrainingReady(const ml::TrainingsGetOptions& options,
                                                                   utils::Utils& u, utils::WaitErrorHandler& handler);
// A model without a content import state is ready at once.
utils::Poll<std::shared_ptr<ml::ModelResource>> isModelReady(const ml::ModelsGetOptions& options, utils::Utils& u,
                                                             utils::WaitErrorHandler& handler);

// The wait step of `deployment create`, `model create` and `training create` (skipped under
// --async, and for a model the service answered with 201).
void InstallCreateWaits(pattern::ServiceRuntime& runtime);

// Adds `wait` under `deployment`, `model` and `training` of the built root.
void AddWaitCommands(lib::cli::Command& root, utils::Utils& u);

}  // namespace tessel::plugin::commands::haldenmachinelearningv4
