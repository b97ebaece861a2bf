#pragma once
// The activation hooks of the command groups, run at the end of each group pre-run, and the
// machine-learning activation that the orchestration cancel-jobs fix-up tolerates failing.
#include "lib/base/error.h"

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

Status initKestrelNotAcceptingErrors();
// A machine-learning service that is neither configured nor discoverable because the scope
// is not associated with one: cancel-jobs goes on silently.
bool IsNotAssociatedWithKestrel(const Error& error);

}  // namespace tessel::plugin::commands
