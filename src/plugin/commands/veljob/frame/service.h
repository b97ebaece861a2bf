#pragma once
// The job tool's frame: its own service entry and REST service object, the clients every
// command shares (each made once, on first use), the trace switches and the constant tables.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "sdk/config/config.h"

namespace tessel::sdk {
namespace connectionv2 { class ConnectionV2; }
namespace environmentv2 { class EnvironmentV2; }
namespace jobv2 { class JobV2; }
namespace parametersetv2 { class ParameterSetV2; }
namespace projectv2 { class ProjectV2; }
namespace spacev2 { class SpaceV2; }
namespace tovrinv2 { class TovrinV2; }
namespace velderv3 { class VelderV3; }
}  // namespace tessel::sdk

namespace tessel::plugin::commands::veljob {

// The utilities the tree was built with.
Utilities*& Service();

// Activates the job tool's own entry ("halden_studio" under "veljob") once per process; a
// failure ends the process.
void InitServiceOrDie(sdk::config::Configuration& configuration, Utilities& u);
// The activated entry; null before activation.
const sdk::config::ActiveService* ActiveService();

// The connections and parameter-sets clients of the client set, made from the active entry's
// URL and authenticator (services "connection" and "parameter_set") on first use and kept, so a
// command's requests share one connection pool.
Result<std::shared_ptr<sdk::connectionv2::ConnectionV2>> getConnV2();
Result<std::shared_ptr<sdk::parametersetv2::ParameterSetV2>> getPSV3();

// The job tool's REST service object.
struct VelJob {
  std::shared_ptr<core::BaseService> Service;
};

struct VelJobOptions {
  std::string ServiceName;  // empty: "veljob"
  std::string URL;          // empty: from external configuration
  std::shared_ptr<core::Authenticator> Authenticator;  // absent: the activated entry's
};

Result<std::shared_ptr<VelJob>> NewVelJob(const VelJobOptions& options);
Result<std::shared_ptr<VelJob>> NewVelJobUsingExternalConfig(VelJobOptions options);

// The trace switches, set from VelJobTrace and VelJobHTTPTrace each time a VelJob is made; read
// by any task.
std::atomic<bool>& VelJobTrace();
std::atomic<bool>& VelJobHTTPTrace();
// "1", "t", "T", "TRUE", "true", "True" are on; any other text is off.
bool TraceValueIsOn(std::string_view value);
// Sets a switch from its variable by that rule; an unset variable leaves it as it was.
void ReadTraceVariable(const char* variable, std::atomic<bool>& on);

// The client set: each member made by its package's GetApiClient on first use and shared by
// every task of the command. The first caller's option configures the member it creates.
struct ProjectsRetry {
  int max_retries = 0;
  std::chrono::seconds max_interval{0};
};
std::shared_ptr<sdk::projectv2::ProjectV2> Projects(ProjectsRetry retry = {});
std::shared_ptr<sdk::jobv2::JobV2> Jobs(std::chrono::milliseconds request_limit = {});
std::shared_ptr<sdk::spacev2::SpaceV2> Spaces();
std::shared_ptr<sdk::tovrinv2::TovrinV2> Tovrin();
std::shared_ptr<sdk::environmentv2::EnvironmentV2> Environments();
// The data-integration client, of the service the activation hook activates as the velder
// group's does.
std::shared_ptr<sdk::velderv3::VelderV3> VelderV3();

// What the project listing asks for when it creates its member; the run follower asks for the
// settings' jobs_client_timeout.
inline constexpr ProjectsRetry kProjectListingRetry{5, std::chrono::seconds(2)};

// The version paths of the data-integration components, in probe order.
extern const std::array<std::string_view, 11> VelServices;
// The asset types of the generic asset commands.
extern const std::array<std::string_view, 11> GlobalAssetTypes;
// The end of a pipeline-log iteration, told apart by its detail, not its text.
const Error& ErrEndOfIteration();
bool IsEndOfIteration(const Error& e);

}  // namespace tessel::plugin::commands::veljob
