#include "core/held_properties.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/props/props.h"

namespace tessel::core {
namespace {

// The store's entries a reading of the service depends on: its own names, and those that pick
// the credentials file. A reading is held while they stand as they stood when it began.
constexpr std::string_view kSourceNames[] = {"VELORIN_CREDENTIALS_FILE", "HOME", "VCAP_SERVICES"};

lib::props::Entries StoreFor(std::string_view service_name) {
  lib::props::Entries entries = lib::props::Snapshot(ServicePrefix(service_name));
  for (std::string_view name : kSourceNames)
    if (auto v = lib::props::Get(name)) entries.emplace_back(std::string(name), std::move(*v));
  return entries;
}

struct Held {
  lib::props::Entries store;
  std::optional<ServiceProperties> properties;
};

struct Hold {
  std::mutex mu;
  bool open = false;
  std::map<std::string, Held, std::less<>> readings;
  std::size_t count = 0;
};

Hold& TheHold() {
  static Hold* hold = new Hold();  // never destroyed: a task may read during exit
  return *hold;
}

}  // namespace

Result<std::optional<ServiceProperties>> ReadServiceProperties(std::string_view service_name) {
  Hold& h = TheHold();
  // Taken before the reading: a write during it makes the reading stale, and so read again.
  lib::props::Entries store = StoreFor(service_name);
  {
    std::lock_guard lock(h.mu);
    if (h.open) {
      auto it = h.readings.find(service_name);
      if (it != h.readings.end() && it->second.store == store) return it->second.properties;
    }
    ++h.count;
  }
  auto read = GetServiceProperties(service_name);
  if (!read) return read;
  std::lock_guard lock(h.mu);
  if (h.open) h.readings.insert_or_assign(std::string(service_name), Held{std::move(store), *read});
  return read;
}

void OpenPropertyHold() {
  Hold& h = TheHold();
  std::lock_guard lock(h.mu);
  h.readings.clear();
  h.open = true;
}

void ClosePropertyHold() {
  Hold& h = TheHold();
  std::lock_guard lock(h.mu);
  h.readings.clear();
  h.open = false;
}

std::size_t ServicePropertyReadings() {
  Hold& h = TheHold();
  std::lock_guard lock(h.mu);
  return h.count;
}

}  // namespace tessel::core
