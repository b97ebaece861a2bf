/*
 * Keeps the state a job-tool command shares: the activated service entry, the trace switches, one
 * client per service and two constant tables. InitServiceOrDie fills the entry, and the getters of
 * the connection and parameter-set clients and NewVelJobUsingExternalConfig later take
 * authenticator, URL or properties from it, so activation comes first. Clients are made lazily in
 * function statics, by two schemes: Get runs its maker once, while GetMade keeps a success and
 * lets a failure be tried again. Making a VelJob also re-reads both trace variables.
 */
#include "plugin/commands/veljob/frame/service.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/parametersetv2/parametersetv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kServiceType = "halden_studio";
constexpr std::string_view kServiceName = "veljob";

// Carries no lock of its own: InitServiceOrDie writes it and the other functions here only read
// it, so activation has to be finished before tasks that read it start.
std::optional<sdk::config::ActiveService>& ActiveState() {
  static std::optional<sdk::config::ActiveService> active;
  return active;
}

// One member of the client set: made once, by whichever task asks first.
template <class Client>
struct Member {
  std::once_flag once;
  std::shared_ptr<Client> client;
};

// Tasks that ask while the first is still making the client wait in call_once, then share its
// result. Whatever make returns is kept for good, a null too; only a make that throws leaves the
// flag unset for the next caller.
template <class Client, class Make>
std::shared_ptr<Client> Get(Member<Client>& m, Make make) {
  std::call_once(m.once, [&] { m.client = make(); });
  return m.client;
}

}  // namespace

// Returned by reference so that the pointer itself can be assigned; it is null until then.
Utilities*& Service() {
  static Utilities* utilities = nullptr;
  return utilities;
}

void InitServiceOrDie(sdk::config::Configuration& configuration, Utilities& u) {
  // A later call changes nothing, so pointers handed out by ActiveService stay valid.
  if (ActiveState()) return;
  auto active = configuration.ActivateServiceByTypeAndName(kServiceType, kServiceName, u);
  // Fail ends the process, which is why active is dereferenced below without another check.
  if (!active) u.Fail(active.error(), fmt::format("Error activating {} service", kServiceType));
  ActiveState() = std::move(*active);
}

const sdk::config::ActiveService* ActiveService() { return ActiveState() ? &*ActiveState() : nullptr; }

std::atomic<bool>& VelJobTrace() {
  static std::atomic<bool> on{false};
  return on;
}

std::atomic<bool>& VelJobHTTPTrace() {
  static std::atomic<bool> on{false};
  return on;
}

bool TraceValueIsOn(std::string_view v) {
  bool on = false;
  // Both halves count: the text must be a known switch word and must mean on. "yes" is not one of
  // the words, so it reads as off.
  return utils::ParseSwitch(v, on) && on;
}

void ReadTraceVariable(const char* variable, std::atomic<bool>& on) {
  if (const char* value = std::getenv(variable)) on.store(TraceValueIsOn(value));
}

// Uses only the authenticator and URL of the options; the service name matters to
// NewVelJobUsingExternalConfig. The switches are read last, so a failed construction leaves them
// as they were.
Result<std::shared_ptr<VelJob>> NewVelJob(const VelJobOptions& options) {
  auto service_options = std::make_shared<core::ServiceOptions>();
  service_options->Authenticator = options.Authenticator;
  auto base = core::NewBaseService(service_options);
  if (!base) return std::unexpected(base.error());
  if (!options.URL.empty()) {
    if (auto st = (*base)->SetServiceURL(options.URL); !st) return std::unexpected(st.error());
  }
  auto service = std::make_shared<VelJob>(VelJob{std::move(*base)});
  ReadTraceVariable("VelJobTrace", VelJobTrace());
  ReadTraceVariable("VelJobHTTPTrace", VelJobHTTPTrace());
  return service;
}

namespace {
// Without an activated entry the options carry just the name, and make decides what an empty URL
// and a null authenticator lead to.
template <class Options, class Make>
auto FromActive(std::string_view service_name, Make make) {
  Options o;
  o.ServiceName = std::string(service_name);
  if (const sdk::config::ActiveService* active = ActiveService()) {
    o.URL = active->URL;
    o.Authenticator = active->Authenticator;
  }
  return make(o);
}
}  // namespace

namespace {
// A member made from the active entry: kept once made, so every request of the command goes
// through one client and its one connection pool; a failure to make it is tried again.
template <class Client>
struct Made {
  std::mutex mu;
  std::shared_ptr<Client> client;
};

template <class Client, class Make>
Result<std::shared_ptr<Client>> GetMade(Made<Client>& m, Make make) {
  // Held while make runs, so two tasks never build the client twice. For the same reason make must
  // not ask for the same member again: it would deadlock.
  std::lock_guard lock(m.mu);
  if (m.client) return m.client;
  auto made = make();
  if (made) m.client = *made;
  return made;
}
}  // namespace

Result<std::shared_ptr<sdk::connectionv2::ConnectionV2>> getConnV2() {
  static Made<sdk::connectionv2::ConnectionV2> m;
  return GetMade(m, [] {
    return FromActive<sdk::connectionv2::ConnectionV2Options>("connection",
                                                              sdk::connectionv2::NewConnectionV2UsingExternalConfig);
  });
}

// Hands out the ParameterSetV2 client, despite the V3 in its name.
Result<std::shared_ptr<sdk::parametersetv2::ParameterSetV2>> getPSV3() {
  static Made<sdk::parametersetv2::ParameterSetV2> m;
  return GetMade(m, [] {
    return FromActive<sdk::parametersetv2::ParameterSetV2Options>(
        "parameter_set", sdk::parametersetv2::NewParameterSetV2UsingExternalConfig);
  });
}

// The client of the activated entry: its authenticator, and the service's properties as the
// command read them for the activation.
Result<std::shared_ptr<VelJob>> NewVelJobUsingExternalConfig(VelJobOptions options) {
  if (options.ServiceName.empty()) options.ServiceName = std::string(kServiceName);
  // An authenticator given by the caller makes activation unnecessary; the entry is needed only to
  // supply a missing one.
  if (!options.Authenticator) {
    if (!ActiveState()) return Fail("the job tool's service is not activated");
    options.Authenticator = ActiveState()->Authenticator;
  }
  auto service = NewVelJob(options);
  if (!service) return service;
  // The entry's properties belong to "veljob" alone; any other name, or no activation, is
  // configured by name instead.
  Status configured = ActiveState() && options.ServiceName == kServiceName
                          ? (*service)->Service->ConfigureService(ActiveState()->Properties)
                          : (*service)->Service->ConfigureService(options.ServiceName);
  if (!configured) return std::unexpected(configured.error());
  // NewVelJob has set this URL already; setting it again after ConfigureService makes the caller's
  // URL win over a configured one.
  if (!options.URL.empty()) {
    if (auto st = (*service)->Service->SetServiceURL(options.URL); !st) return std::unexpected(st.error());
  }
  return service;
}

// Only the call that creates the client applies retry. If Projects() comes first, max_retries is 0
// and a later Projects(kProjectListingRetry) gets that same client without the 5 retries.
std::shared_ptr<sdk::projectv2::ProjectV2> Projects(ProjectsRetry retry) {
  static Member<sdk::projectv2::ProjectV2> m;
  return Get(m, [&] {
    auto client = projectv2::GetApiClient();
    if (retry.max_retries > 0) client->Service->EnableRetries(retry.max_retries, retry.max_interval);
    return client;
  });
}

std::shared_ptr<sdk::jobv2::JobV2> Jobs(std::chrono::milliseconds request_limit) {
  static Member<sdk::jobv2::JobV2> m;
  return Get(m, [&] {
    auto client = jobv2::GetApiClient();
    if (request_limit.count() > 0) {
      // The time-out is set on a copy, so the HTTP client object the service held before keeps its
      // own.
      auto http = std::make_shared<core::HttpClient>(*client->Service->GetHTTPClient());
      http->timeout = request_limit;
      client->Service->SetHTTPClient(std::move(http));
    }
    return client;
  });
}

std::shared_ptr<sdk::spacev2::SpaceV2> Spaces() {
  static Member<sdk::spacev2::SpaceV2> m;
  return Get(m, [] { return spacev2::GetApiClient(); });
}

std::shared_ptr<sdk::tovrinv2::TovrinV2> Tovrin() {
  static Member<sdk::tovrinv2::TovrinV2> m;
  return Get(m, [] { return tovrinv2::GetApiClient(); });
}

std::shared_ptr<sdk::environmentv2::EnvironmentV2> Environments() {
  static Member<sdk::environmentv2::EnvironmentV2> m;
  return Get(m, [] { return environmentv2::GetApiClient(); });
}

std::shared_ptr<sdk::velderv3::VelderV3> VelderV3() {
  static Member<sdk::velderv3::VelderV3> m;
  return Get(m, [] { return velderv3::GetApiClient(); });
}

const std::array<std::string_view, 11> VelServices = {
    "/data_intg/v3/assets/version",         "/data-intg/flows/version",
    "/data_intg/v3/vel_cas_lite/version",   "/data_intg/v3/vel_codegen/version",
    "/data_intg/v3/dataservice/version",    "/data_intg/v3/flows_runtime/version",
    "/data_intg/v3/data_intg_flows/version", "/data_intg/v3/migration/version",
    "/data_intg/v3/rules/version",          "/data_intg/v3/schema_libraries/version",
    "/data_quality/v3/version",
};

const std::array<std::string_view, 11> GlobalAssetTypes = {
    "data_intg_build_stage",   "data_intg_custom_stage", "data_intg_job_routine", "vel_match_specification",
    "data_intg_wrapped_stage", "data_intg_java_library", "data_intg_parallel_function", "data_intg_data_set",
    "data_intg_file_set",      "data_intg_message_handler", "data_intg_tamblin",
};

namespace {
// Empty on purpose: its type alone is what IsEndOfIteration looks for.
struct EndOfIteration : ErrorDetail {};
}  // namespace

const Error& ErrEndOfIteration() {
  static const Error error("End Of Iteration", std::make_shared<EndOfIteration>());
  return error;
}

// The detail is the identity: another error of the same text is not the end.
bool IsEndOfIteration(const Error& e) { return e.As<EndOfIteration>() != nullptr; }

}  // namespace tessel::plugin::commands::veljob
