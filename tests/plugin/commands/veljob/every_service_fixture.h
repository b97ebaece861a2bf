#pragma once
// The job tool in process with every service its commands reach started, for the suites whose
// rows run commands of every family.
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/inprocess_fixture.h"

namespace tessel::plugin::commands::veljob {

class InProcessEveryService : public InProcessVelJob {
 protected:
  static void StartEveryService() {
    Start([](sdk::config::Configuration& c, ::tessel::utils::ExtendedUtils& u) {
      projectv2::InitServiceOrDie(c, u, u);
      spacev2::InitServiceOrDie(c, u, u);
      jobv2::InitServiceOrDie(c, u);
      tovrinv2::InitServiceOrDie(c, u);
      environmentv2::InitServiceOrDie(c, u, u);
      velderv3::InitServiceOrDie(c, u, u);
    });
  }
};

}  // namespace tessel::plugin::commands::veljob
