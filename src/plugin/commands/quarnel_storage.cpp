#include "plugin/commands/quarnel_storage.h"

#include "core/context.h"
#include "internal/quarnel/quarnel.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/projectv2/projectv2_commands.h"
#include "plugin/commands/shared_utils.h"
#include "plugin/commands/spacev2/spacev2_commands.h"

namespace tessel::plugin::commands {
namespace {

using internal::quarnel::StorageRead;

// The entity's storage "properties" as JSON text; an answer without a storage record is
// refused here rather than read as null, so its failure names the storage.
template <class Record>
StorageRead Storage(const std::shared_ptr<Record>& got, std::optional<Error> err) {
  StorageRead r;
  if (err) {
    r.details = std::move(err);
    return r;
  }
  const auto* storage = got && got->Entity && got->Entity->Storage ? got->Entity->Storage.get() : nullptr;
  if (storage == nullptr || !storage->Properties) {
    r.storage = std::unexpected(internal::quarnel::NoStorageRecord());
    return r;
  }
  using Properties = std::remove_cvref_t<decltype(*storage->Properties)>;
  r.storage = json::ToCompact(lib::model::EncodeRecord(Properties::Info(), storage->Properties.get()));
  return r;
}

StorageRead ProjectStorage(lib::cli::Command* command, const std::string& id) {
  pattern::InitializeServiceInstance(projectv2::Declarations(), util(), command);
  sdk::projectv2::ProjectGetOptions options;
  options.ProjectID = id;
  auto [project, response, err] = projectv2::ServiceInstance()->ProjectGetWithContext(core::Context::Background(), &options);
  return Storage(project, err);
}

StorageRead SpaceStorage(lib::cli::Command* command, const std::string& id) {
  pattern::InitializeServiceInstance(spacev2::Declarations(), util(), command);
  sdk::spacev2::SpacesGetOptions options;
  options.SpaceID = id;
  auto [space, response, err] = spacev2::ServiceInstance()->SpacesGetWithContext(core::Context::Background(), &options);
  return Storage(space, err);
}

}  // namespace

void UseScopeStorageForQuarnel() {
  auto& readers = internal::quarnel::GetScopeStorageReaders();
  readers.project = &ProjectStorage;
  readers.space = &SpaceStorage;
}

}  // namespace tessel::plugin::commands
