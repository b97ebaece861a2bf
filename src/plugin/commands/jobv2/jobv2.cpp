#include "plugin/commands/jobv2/jobv2.h"

#include <deque>
#include <map>

#include "i18n/i18n.h"
#include "plugin/commands/pattern/utilities_view.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/result.h"

namespace tessel::plugin::commands::jobv2 {

// Hand-written commands of the package (runs.cpp, results.cpp).
std::unique_ptr<lib::cli::Command> MakeRunWaitCommand(pattern::ServiceRuntime& runtime, utils::Utils& u);
std::unique_ptr<lib::cli::Command> MakeDownloadResultsCommand(pattern::ServiceRuntime& runtime, utils::Utils& u);
void TakeOverRunCreate(pattern::Runner& runner);
void TakeOverRunLogs(pattern::Runner& runner);

namespace {

utils::ExtendedUtils& Shared(utils::Utils& u) { return pattern::RequireExtended(u, "the job group"); }

}  // namespace

void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u) {
  InitServiceOrDie(configuration, u, Shared(u));
}

bool IsPublicCloud() {
  if (ActiveService() == nullptr) return false;
  const sdk::config::Profile* profile = ActiveProfile();
  return profile == nullptr || profile->IsPublicCloud();
}

void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  if (pattern::Runner* create = runtime.Find("job-run-create")) TakeOverRunCreate(*create);
  if (pattern::Runner* logs = runtime.Find("job-run-logs")) TakeOverRunLogs(*logs);
}

std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u) {
  utils::ExtendedUtils& shared = Shared(u);
  std::unique_ptr<lib::cli::Command> root = GetJobV2Command(u);
  std::map<std::string, std::unique_ptr<lib::cli::Command>> wait;
  wait["run"] = MakeRunWaitCommand(Runtime(), u);
  lib::cli::Command* wait_command = wait["run"].get();
  shared.InjectCommands(*root, std::move(wait));
  std::map<std::string, std::unique_ptr<lib::cli::Command>> results;
  results["run"] = MakeDownloadResultsCommand(Runtime(), u);
  lib::cli::Command* results_command = results["run"].get();
  shared.InjectCommands(*root, std::move(results));
  // The injected commands get the git-based-project step the built tree has.
  pattern::RegisterUserfsStep(*wait_command, u);
  pattern::RegisterUserfsStep(*results_command, u);
  return root;
}

}  // namespace tessel::plugin::commands::jobv2
