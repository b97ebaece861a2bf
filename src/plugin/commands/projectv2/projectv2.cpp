#include "plugin/commands/projectv2/projectv2.h"

#include <string>

#include "sdk/config/config.h"
#include "utils/result.h"

namespace tessel::plugin::commands::projectv2 {

const sdk::projectv2::TransactionalProjectStorageObject& OrielStorage() {
  static const sdk::projectv2::TransactionalProjectStorageObject storage = [] {
    sdk::projectv2::TransactionalProjectStorageObject s;
    s.Guid = "00000000-0000-0000-0000-000000000000";
    s.ResourceCrn = "crn";
    s.Type = "assetfiles";
    return s;
  }();
  return storage;
}

bool isPublicCloud() {
  const sdk::config::Profile* profile = ActiveProfile();
  return profile != nullptr && profile->IsPublicCloud();
}

pattern::SendOutcome ProjectCreateCustomSend(void* o) {
  auto* options = static_cast<sdk::projectv2::TransactionalPostProjectOptions*>(o);
  options->Generator = std::string(GENERATOR);
  if (!isPublicCloud()) {
    options->Storage = std::make_shared<sdk::projectv2::TransactionalProjectStorageObject>(OrielStorage());
  }
  auto r = ServiceInstance()->TransactionalPostProjectWithContext(core::Context::Background(), options);
  return {std::move(r.response), std::move(r.error)};
}

// The create wrapper: --generator (hidden by its declaration) is no longer required, --storage
// is optional, the sender is replaced.
void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  pattern::Runner* create = runtime.Find("project-create");
  if (create == nullptr) return;
  lib::cli::Command& command = *create->command;
  create->RemoveRequiredFlag("generator");
  create->sender = &ProjectCreateCustomSend;
  create->RemoveRequiredFlag("storage");
  if (lib::cli::Flag* f = command.LocalFlag("storage")) {
    f->SetUsage(std::string(f->usage()) + " Required on public cloud, optional on Oriel.");
  }
}

}  // namespace tessel::plugin::commands::projectv2
