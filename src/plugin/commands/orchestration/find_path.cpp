#include "plugin/commands/orchestration/find_path.h"

#include "core/context.h"
#include "core/logger.h"
#include "sdk/client/client.h"

namespace tessel::plugin::commands::orchestration {

namespace op = ::tessel::sdk::common::orielpath;

Result<op::OrielPath> FindAssetPath(utils::ExtendedUtils& u, const op::OrielPath& path) {
  op::OrielScope scope;
  if (path.Scope.Type == "spaces") scope.SpaceID = path.Scope.ID;
  if (path.Scope.Type == "catalogs") scope.CatalogID = path.Scope.ID;
  if (path.Scope.Type == "projects") scope.ProjectID = path.Scope.ID;
  auto facade = u.GetClient().WithScope(scope);
  op::OrielPath asked = path;
  auto found = facade->FindWithContext(core::Context::WithLogger(core::DiscardLogger()), asked);
  if (!found) return std::unexpected(found.error());
  return found->Path;
}

}  // namespace tessel::plugin::commands::orchestration
