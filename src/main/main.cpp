// The entry point: builds the command tree, then hands the arguments to the plug-in frame.
// Failure reports end the process by throwing ProcessExit, caught here alone, so that every
// destructor runs; the exit status is 0 or 1.
#include <cerrno>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/io/stdio.h"
#include "plugin/commands/root.h"
#include "plugin/frame.h"
#include "plugin/host_login.h"
#include "plugin/plugin.h"
#include "utils/utils.h"

namespace {

// Flushes standard output; output that was lost (a closed descriptor, a full disk, a reader
// gone) fails the run, however the command itself ended, and is told on standard error once:
// after a failure's report, unless that report told it already.
bool EndOutput() {
  errno = 0;
  if (tessel::lib::io::FlushOut()) return true;
  if (!tessel::lib::io::OutFailureTold()) tessel::lib::io::Cerr() << tessel::lib::io::OutFailure() << "\n" << std::flush;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tessel::lib::files::PrepareProcess();
  try {
    // The host stores of the start (the locale's, the plug-in context's, the host login's) read
    // each host file once between them.
    auto loads = std::make_shared<tessel::clisdk::configuration::StartLoads>();
    tessel::plugin::BindHostLocale(loads.get());
    tessel::plugin::InstallHostLoginReader(loads);
    tessel::plugin::commands::Init();
    tessel::plugin::Plugin plugin;
    tessel::plugin::frame::StartWithArgs(plugin, std::vector<std::string>(argv + 1, argv + argc), loads.get());
  } catch (const tessel::utils::ProcessExit& exit) {
    // A failure was reported already.
    return EndOutput() && exit.code == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    (void)tessel::lib::io::FlushOut();
    const std::string report = std::string("FAILED\n") + e.what() + "\n";
    tessel::lib::io::NoteReport(report);
    tessel::lib::io::Cerr() << report << std::flush;
    (void)EndOutput();
    return 1;
  }
  return EndOutput() ? 0 : 1;
}
