#pragma once
// The activation hooks of the command groups, run at the end of each group pre-run, and the
// machine-learning activation that the orchestration cancel-jobs fix-up tolerates failing.
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "sdk/config/config.h"

namespace tessel::sdk::projectv2 {
class ProjectV2;
}
namespace tessel::sdk::spacev2 {
class SpaceV2;
}

namespace tessel::plugin::commands {

void initTovrin();
void initPym();
void initSpaces();
void initConnections();
void initENV();
void initNotebooks();
void initCodePackages();
void initJobs();
void initKestrel();
void initSkerry();
void initBrennar();
void initVel();
void initVeljob();
void initNotifications();
void initOrchestration();
void initFind();
void initUser();
void initParameterSet();
void initBackup();
void initPipeline();
void initCredential();

// Activates the machine-learning service; on the public cloud without a configured one, finds
// it from the space or project of the command's scope.
Status initKestrelNotAcceptingErrors();
// A machine-learning service that is neither configured nor discoverable because the scope
// is not associated with one: cancel-jobs goes on silently.
bool IsNotAssociatedWithKestrel(const Error& error);

// The clients of the activated projects and spaces services (the hook runs first).
std::shared_ptr<sdk::projectv2::ProjectV2> getProjectsClient();
std::shared_ptr<sdk::spacev2::SpaceV2> getSpacesClient();
// A machine-learning service named "halden_machine_learning_<unix time>" with the URL worked
// out from the first "machine_learning" compute entry of the space or project.
Result<sdk::config::Service> getDefaultKestrelServiceHavingSpace(const std::string& space_id);
Result<sdk::config::Service> getDefaultKestrelServiceHavingProject(const std::string& project_id);

}  // namespace tessel::plugin::commands
