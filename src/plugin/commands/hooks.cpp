// The activation hooks of the command groups and the discovery of the machine-learning service
// on the public cloud from the space or project of the command's scope.
#include "plugin/commands/hooks.h"

#include <ctime>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "internal/user/user.h"
#include "plugin/commands/assetfilesv2/assetfilesv2.h"
#include "plugin/commands/backup/backup.h"
#include "plugin/commands/bnv3/bnv3_commands.h"
#include "plugin/commands/codepackagev2/codepackagev2_commands.h"
#include "plugin/commands/connectionv2/connectionv2.h"
#include "plugin/commands/credentialv2/credentialv2_commands.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/notebookv2/notebookv2_commands.h"
#include "plugin/commands/notificationvv1/notificationvv1_commands.h"
#include "plugin/commands/parametersetv2/parametersetv2_commands.h"
#include "plugin/commands/pipelinev1/pipelinev1_commands.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/quarnel_storage.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/shared_utils.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/service.h"
#include "sdk/common/crn.h"
#include "sdk/config/settings.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/spacev2/spacev2.h"

namespace tessel::plugin::commands {
namespace {

using sdk::config::Configuration;
using sdk::config::kTypeHaldenMachineLearning;

Configuration& HooksConfig() {
  RuntimeConfiguration& rc = runtimeConfig();
  if (!rc.configuration) rc.configuration = std::make_shared<Configuration>();
  return *rc.configuration;
}


void ActivateProjects() { projectv2::InitServiceOrDie(HooksConfig(), util(), util()); }
void ActivateSpaces() { spacev2::InitServiceOrDie(HooksConfig(), util(), util()); }
void ActivateCatalog() { tovrinv2::InitServiceOrDie(HooksConfig(), util()); }
void ActivateAssetFiles() { assetfilesv2::InitServiceOrDie(HooksConfig(), util()); }
void ActivateJobs() { jobv2::InitServiceOrDie(HooksConfig(), util()); }
void ActivateLegacySpaces() { haldenmachinelearningorielv4::InitServiceOrDie(HooksConfig(), util(), util()); }
void ActivateEnvironments() { environmentv2::InitServiceOrDie(HooksConfig(), util(), util()); }
void ActivateNotebooks() { notebookv2::InitServiceOrDie(HooksConfig(), util(), util()); }
void ActivateParameterSets() { parametersetv2::InitServiceOrDie(HooksConfig(), util(), util()); }
void ActivateMachineLearning() { haldenmachinelearningv4::InitServiceOrDie(HooksConfig(), util(), util()); }
Status InitMachineLearning(Configuration& config) { return haldenmachinelearningv4::InitService(config, util(), util()); }
void ActivateConnections() { connectionv2::InitServiceOrDie(HooksConfig(), util(), util()); }
// Once per process, whichever of the velder and veljob hooks runs first.
void ActivateVelder() { velderv3::InitServiceOrDie(HooksConfig(), util(), util()); }

sdk::config::Profile& CurrentProfileOrDie() {
  sdk::config::Profile* profile = HooksConfig().FindCurrentProfile();
  if (profile == nullptr) util().Fail(Error("no current profile"), "Error finding current profile");
  return *profile;
}

// A profile with a URL outside the public cloud's domain.
bool IsPrivateInstallation(const sdk::config::Profile& profile) { return !profile.IsPublicCloud(); }

sdk::config::Service DiscoveredKestrel(std::string url) {
  sdk::config::Service s;
  s.Name = fmt::format("{}_{}", kTypeHaldenMachineLearning, static_cast<int64_t>(sdk::config::NowSeconds()));
  s.Type = std::string(kTypeHaldenMachineLearning);
  s.Service.URL = std::move(url);
  return s;
}

// The Kestrel service of the first "machine_learning" entry of a space's or project's compute
// list; `scope_type` ("Space") and `scope_word` ("space") name the scope in errors.
template <class Record>
Result<sdk::config::Service> KestrelOfCompute(const std::shared_ptr<Record>& record, const std::string& service_url,
                                              std::string_view scope_type, std::string_view scope_word,
                                              const std::string& id) {
  if (record && record->Entity && record->Entity->Compute) {
    for (const auto& compute : *record->Entity->Compute) {
      if (compute.Type.value_or("") != "machine_learning") continue;
      const std::string crn = compute.Crn.value_or("");
      auto url = sdk::common::GetKestrelUrlFromInstanceCrn(service_url, crn);
      if (!url) {
        return Fail(Error(fmt::format("{} [for {} '{}' associated with Kestrel '{}']", url.error().message(),
                                      scope_word, id, crn),
                          url.error().detail()));
      }
      return DiscoveredKestrel(*url);
    }
  }
  return Fail(sdk::config::NewNotAssociatedWithKestrelError(std::string(scope_type), id));
}

}  // namespace

std::shared_ptr<sdk::projectv2::ProjectV2> getProjectsClient() {
  initPym();
  return projectv2::GetApiClient();
}

std::shared_ptr<sdk::spacev2::SpaceV2> getSpacesClient() {
  initSpaces();
  return spacev2::GetApiClient();
}

Result<sdk::config::Service> getDefaultKestrelServiceHavingSpace(const std::string& space_id) {
  if (space_id.empty()) return Fail("Space not provided ");
  auto client = getSpacesClient();
  auto options = client->NewSpacesGetOptions(space_id);
  auto [space, response, err] = client->SpacesGetWithContext(core::Context::Background(), options.get());
  if (err) return Fail(*err);
  return KestrelOfCompute(space, client->GetServiceURL(), "Space", "space", space_id);
}

Result<sdk::config::Service> getDefaultKestrelServiceHavingProject(const std::string& project_id) {
  if (project_id.empty()) return Fail("Project not provided ");
  auto client = getProjectsClient();
  auto options = client->NewProjectGetOptions(project_id);
  auto [project, response, err] = client->ProjectGetWithContext(core::Context::Background(), options.get());
  if (err) {
    const json::Object* body = response ? response->GetResultAsMap() : nullptr;
    if (body != nullptr) {
      const json::Value* reason = body->Find("reason");
      std::string text = reason == nullptr ? "<nil>" : reason->is_string() ? reason->as_string() : json::Write(*reason);
      return Fail(Error(fmt::format("[{}] {}", err->message(), text), err->detail()));
    }
    return Fail(*err);
  }
  return KestrelOfCompute(project, client->GetServiceURL(), "Project", "project", project_id);
}

Status initKestrelNotAcceptingErrors() {
  enforceProfileFlagUnderOrielCli();
  sdk::config::Profile& profile = CurrentProfileOrDie();
  if (IsPrivateInstallation(profile)) {
    ActivateLegacySpaces();
    ActivateMachineLearning();
    return Ok();
  }
  Configuration& config = HooksConfig();
  if (config.FindServiceByType(kTypeHaldenMachineLearning)) return InitMachineLearning(config);

  // The discovered service lives only in this copy; it is never written to the file.
  auto copy = std::make_shared<Configuration>(config);
  const auto& scope = runtimeConfig().orielScope;
  if (!scope || scope->IsEmpty()) return Ok();
  std::optional<Result<sdk::config::Service>> discovered;
  if (!scope->SpaceID.empty()) {
    discovered = getDefaultKestrelServiceHavingSpace(scope->SpaceID);
  } else if (!scope->ProjectID.empty()) {
    discovered = getDefaultKestrelServiceHavingProject(scope->ProjectID);
  }
  if (discovered && *discovered) {
    (void)copy->Set(**discovered);
    if (sdk::config::Profile* current = copy->FindCurrentProfile()) {
      current->Properties.ServiceURLs[std::string(kTypeHaldenMachineLearning)] = (*discovered)->Service.URL;
    }
  }
  Status st = InitMachineLearning(*copy);
  if (st) return Ok();
  const auto* not_found = st.error().As<sdk::config::DefaultServiceNotFoundError>();
  if (not_found != nullptr && not_found->ServiceType == kTypeHaldenMachineLearning && !not_found->Cause) {
    std::optional<Error> cause;
    if (discovered && !*discovered) cause = discovered->error();
    return Fail(sdk::config::NewDefaultServiceNotFoundError(std::string(kTypeHaldenMachineLearning), cause));
  }
  return st;
}

bool IsNotAssociatedWithKestrel(const Error& error) {
  const auto* not_found = error.As<sdk::config::DefaultServiceNotFoundError>();
  return not_found != nullptr && not_found->IsNotAssociatedKestrelError();
}

void initTovrin() {
  enforceProfileFlagUnderOrielCli();
  ActivateCatalog();
  ActivateAssetFiles();
  sdk::config::Profile& profile = CurrentProfileOrDie();
  if (IsPrivateInstallation(profile)) ActivateLegacySpaces();
  ActivateSpaces();
  ActivateProjects();
  ActivateEnvironments();
  ActivateConnections();
}

void initPym() {
  enforceProfileFlagUnderOrielCli();
  ActivateProjects();
}

void initSpaces() {
  enforceProfileFlagUnderOrielCli();
  utils::ActiveProfile active(HooksConfig().FindCurrentProfile(), util());
  if (active.IsOriel301()) {
    // The space commands switch to the legacy interface in their own pre-run; they still
    // read the release through the spaces package's active profile.
    ActivateLegacySpaces();
    spacev2::SetActiveProfile(active.profile());
    return;
  }
  ActivateSpaces();
}

void initConnections() {
  enforceProfileFlagUnderOrielCli();
  ActivateConnections();
}

void initENV() {
  enforceProfileFlagUnderOrielCli();
  ActivateEnvironments();
}

void initNotebooks() {
  enforceProfileFlagUnderOrielCli();
  ActivateNotebooks();
}

void initCodePackages() {
  enforceProfileFlagUnderOrielCli();
  codepackagev2::InitServiceOrDie(HooksConfig(), util(), util());
}

void initJobs() {
  enforceProfileFlagUnderOrielCli();
  ActivateJobs();
  ActivateCatalog();
  const sdk::config::Profile* profile = HooksConfig().FindCurrentProfile();
  if (profile != nullptr && IsPrivateInstallation(*profile)) {
    ActivateAssetFiles();
    return;
  }
  ActivateProjects();
  ActivateSpaces();
  UseScopeStorageForQuarnel();
}

void initKestrel() {
  util().HandleError(initKestrelNotAcceptingErrors(),
                     fmt::format("Error activating {} service", kTypeHaldenMachineLearning));
}

void initSkerry() {
  enforceProfileFlagUnderOrielCli();
  haldengaugewellv2::InitServiceOrDie(HooksConfig(), util(), util());
}

void initBrennar() {
  enforceProfileFlagUnderOrielCli();
  bnv3::InitServiceOrDie(HooksConfig(), util(), util());
}

void initVel() {
  enforceProfileFlagUnderOrielCli();
  ActivateVelder();
  ActivateParameterSets();
}

void initVeljob() {
  enforceProfileFlagUnderOrielCli();
  veljob::InitServiceOrDie(HooksConfig(), util());
  ActivateVelder();
  ActivateProjects();
  ActivateJobs();
  ActivateCatalog();
  ActivateEnvironments();
  ActivateSpaces();
}

void initNotifications() {
  enforceProfileFlagUnderOrielCli();
  notificationvv1::InitServiceOrDie(HooksConfig(), util(), util());
}

void initOrchestration() {
  enforceProfileFlagUnderOrielCli();
  ActivateJobs();
  ActivateCatalog();
  ActivateSpaces();
  ActivateProjects();
  ActivateNotebooks();
  UseScopeStorageForQuarnel();
}

void initFind() {}

void initUser() {
  enforceProfileFlagUnderOrielCli();
  internal::user::InitServiceOrDie(HooksConfig(), util());
}

void initParameterSet() {
  enforceProfileFlagUnderOrielCli();
  ActivateParameterSets();
}

void initBackup() {
  enforceProfileFlagUnderOrielCli();
  backup::InitServiceOrDie(HooksConfig(), util());
  ActivateCatalog();
  ActivateProjects();
  ActivateSpaces();
  ActivateMachineLearning();
  internal::user::InitServiceOrDie(HooksConfig(), util());
}

// Unlike the other groups, execution mode does not demand --profile here.
void initPipeline() { pipelinev1::InitServiceOrDie(HooksConfig(), util(), util()); }

// Like every other group, execution mode names its profile: secrets are never read or written
// through whatever profile happens to be current.
void initCredential() {
  enforceProfileFlagUnderOrielCli();
  credentialv2::InitServiceOrDie(HooksConfig(), util(), util());
}

}  // namespace tessel::plugin::commands
