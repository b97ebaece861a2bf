// The table columns of monitor definitions and subscriptions, in place of the default ones.
// Each column's path is looked up in the record's metadata, then its entity.
#include <vector>

#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands::haldengaugewellv2 {

void RegisterTableFields() {
  static const bool done = [] {
    utils::RegisterCustomTableFields<sdk::haldengaugewellv2::MonitorDisplayForm>({
        utils::Column("ID", {"ID"}),
        utils::Column("Name", {"Name"}),
        utils::Column("Created", {"CreatedAt"}),
        utils::Column("Description", {"Description"}),
    });
    utils::RegisterCustomTableFields<sdk::haldengaugewellv2::SubscriptionResponse>({
        utils::Column("ID", {"ID"}),
        utils::Column("Deployment Name", {"Deployment.Name"}),
        utils::Column("Created", {"CreatedAt"}),
        utils::Column("State", {"Status.State"}),
    });
    return true;
  }();
  (void)done;
}

}  // namespace tessel::plugin::commands::haldengaugewellv2
