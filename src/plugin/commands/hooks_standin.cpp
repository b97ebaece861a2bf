// Stand-ins for the activation hooks until the services they activate are built: each keeps
// only the execution-mode profile check that every hook but those of find, pipeline and
// credential makes first.
#include "plugin/commands/groups.h"
#include "plugin/commands/hooks.h"

namespace tessel::plugin::commands {

void initTovrin() { enforceProfileFlagUnderOrielCli(); }
void initPym() { enforceProfileFlagUnderOrielCli(); }
void initSpaces() { enforceProfileFlagUnderOrielCli(); }
void initConnections() { enforceProfileFlagUnderOrielCli(); }
void initENV() { enforceProfileFlagUnderOrielCli(); }
void initNotebooks() { enforceProfileFlagUnderOrielCli(); }
void initCodePackages() { enforceProfileFlagUnderOrielCli(); }
void initJobs() { enforceProfileFlagUnderOrielCli(); }
void initKestrel() { enforceProfileFlagUnderOrielCli(); }
void initSkerry() { enforceProfileFlagUnderOrielCli(); }
void initBrennar() { enforceProfileFlagUnderOrielCli(); }
void initVel() { enforceProfileFlagUnderOrielCli(); }
void initVeljob() { enforceProfileFlagUnderOrielCli(); }
void initNotifications() { enforceProfileFlagUnderOrielCli(); }
void initOrchestration() { enforceProfileFlagUnderOrielCli(); }
void initFind() {}
void initUser() { enforceProfileFlagUnderOrielCli(); }
void initParameterSet() { enforceProfileFlagUnderOrielCli(); }
void initBackup() { enforceProfileFlagUnderOrielCli(); }
void initPipeline() {}
void initCredential() {}

Status initKestrelNotAcceptingErrors() {
  enforceProfileFlagUnderOrielCli();
  return Ok();
}

bool IsNotAssociatedWithKestrel(const Error&) { return false; }

}  // namespace tessel::plugin::commands
