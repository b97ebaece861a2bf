// Older layouts of the file brought to apiVersion "v4" in memory, one step at a time.
#include <algorithm>

#include "sdk/config/config.h"

namespace tessel::sdk::config {

// Steps stand in version order, so one pass of doMigration can carry a file from "" through v1, v2
// and v3 to v4.
const std::vector<MigrationStep>& MigrationSteps() {
  static const std::vector<MigrationStep> steps = {
      {"", "v1", {}},
      {"v1", "v2", {&migrateClustersToProfiles, &migrateCurrentContextToDefaultContext}},
      {"v2", "v3", {&deprecateContextsAndServices}},
      {"v3", "v4", {&encryptSecrets}},
  };
  return steps;
}

Status Configuration::Migrate() { return doMigration(*this, MigrationSteps()); }

// Runs steps until the version is current. The version is compared afresh at each step, so "v2"
// passes over two rows, then runs v2 to v3 and v3 to v4 in the same pass. A pass in which no step
// matches, as with "v9", fails. A step list must not lead back to an earlier version, or the loop
// would not end.
Status doMigration(Configuration& config, const std::vector<MigrationStep>& steps) {
  while (config.APIVersion != kCurrentAPIVersion) {
    bool ran = false;
    for (const MigrationStep& step : steps) {
      if (step.Source != config.APIVersion) continue;
      for (auto* action : step.Actions) action(config);
      config.APIVersion = step.Target;
      ran = true;
    }
    if (!ran)
      return Fail("incompatibility with tessel version being run. Download most recent tessel release and try again.");
  }
  return Ok();
}

void migrateClustersToProfiles(Configuration& config) {
  // Clusters become profiles only when the file has no profiles; existing profiles are kept as
  // they are, and the cluster list is cleared either way.
  if (config.Profiles.empty() && !config.Clusters.empty()) {
    for (const Cluster& c : config.Clusters) config.Profiles.push_back(Profile{c.Name, c.Cluster});
  }
  config.Clusters.clear();
  for (Service& s : config.Services) {
    if (s.Service.Profile.empty() && !s.Service.Cluster.empty()) {
      s.Service.Profile = s.Service.Cluster;
      s.Service.Cluster.clear();
    }
  }
  for (Context& c : config.Contexts) {
    if (c.Properties.Profile.empty() && !c.Properties.Cluster.empty()) {
      c.Properties.Profile = c.Properties.Cluster;
      c.Properties.Cluster.clear();
    }
  }
}

void migrateCurrentContextToDefaultContext(Configuration& config) {
  if (!config.CurrentContext.empty() && config.DefaultContext.empty()) config.DefaultContext = config.CurrentContext;
}

void deprecateContextsAndServices(Configuration& config) {
  // Without a default context, or with a default profile already set, contexts and services stay
  // as they are.
  if (config.DefaultContext.empty() || !config.DefaultProfile.empty()) return;
  // Emptied first, since the loop below appends context names and stored ones would otherwise
  // appear twice.
  for (Profile& p : config.Profiles) p.Properties.UsedInContexts.clear();
  for (const Context& c : config.Contexts) {
    Profile* p = config.FindProfile(c.Properties.Profile);
    if (p == nullptr) continue;
    p->Properties.UsedInContexts.push_back(c.Name);
    if (c.Name == config.DefaultContext) config.DefaultProfile = p->Name;
    // Of several contexts sharing a profile, the first whose user is found sets the user, while a
    // later context's service URL replaces an earlier one of the same type.
    if (p->Properties.User.empty()) {
      if (const User* u = config.FindUser(c.Properties.User)) p->Properties.User = u->Name;
    }
    const std::pair<std::string_view, const std::string*> types[] = {
        {kTypeHaldenStudio, &c.Properties.Services.HaldenStudio},
        {kTypeHaldenMachineLearning, &c.Properties.Services.HaldenMachineLearning},
        {kTypeHaldenGaugewell, &c.Properties.Services.HaldenGaugewell},
    };
    for (const auto& [type, service_name] : types) {
      if (const Service* s = config.FindService(*service_name))
        p->Properties.ServiceURLs[std::string(type)] = s->Service.URL;
    }
  }
  config.Contexts.clear();
  config.Services.clear();
  config.DefaultContext.clear();
  config.CurrentContext.clear();
}

void encryptSecrets(Configuration& config) {
  for (User& u : config.Users) {
    for (UserSecret* s : {&u.User.Password, &u.User.Apikey}) {
      if (s->Value.empty()) continue;
      s->EncryptedValue = s->Value;
      s->Value.clear();
    }
  }
}

}  // namespace tessel::sdk::config
