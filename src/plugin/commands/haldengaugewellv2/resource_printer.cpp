// The table columns of monitor definitions, subscriptions and listed operational spaces, in place
// of the default ones. Each column's path is looked up in the record's metadata, then its entity.
#include <string>
#include <vector>

#include "lib/json/json.h"

#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands::haldengaugewellv2 {
namespace {

// A column over a member the record keeps undeclared (its path of JSON keys); where the element
// has none, its declared field of that member name, if any.
template <class Record>
utils::TableField KeptColumn(std::string header, std::vector<std::string> keys, std::string member = "") {
  return {std::move(header), [keys = std::move(keys), member = std::move(member)](
                                 const std::vector<utils::View>&, const utils::View& element) -> utils::FieldLookup {
            const json::Value* v = element.json();
            if (const void* record = element.object(); record != nullptr && element.record_type() == &Record::Info())
              v = static_cast<const Record*>(record)->GetProperty(keys.front());
            else if (v != nullptr && v->is_object())
              v = v->Find(keys.front());
            for (size_t i = 1; i < keys.size(); ++i) v = v != nullptr && v->is_object() ? v->Find(keys[i]) : nullptr;
            if (v == nullptr && !member.empty()) return {element.Field(member)};
            return {utils::View(v)};
          }};
}

}  // namespace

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
    // A listed space's metadata is kept as the service sent it, so its id shows.
    utils::RegisterCustomTableFields<sdk::haldengaugewellv2::OperationalSpace>({
        KeptColumn<sdk::haldengaugewellv2::OperationalSpace>("ID", {"metadata", "id"}),
        KeptColumn<sdk::haldengaugewellv2::OperationalSpace>("Name", {"entity", "name"}, "Name"),
        KeptColumn<sdk::haldengaugewellv2::OperationalSpace>("Created", {"metadata", "created_at"}),
        KeptColumn<sdk::haldengaugewellv2::OperationalSpace>("Description", {"entity", "description"}, "Description"),
    });
    return true;
  }();
  (void)done;
}

}  // namespace tessel::plugin::commands::haldengaugewellv2
