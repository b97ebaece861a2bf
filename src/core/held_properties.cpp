#include "core/held_properties.h"

#include <map>
#include <mutex>
#include <string>

#include "lib/props/props.h"

namespace tessel::core {
namespace {

struct Held {
  unsigned long generation = 0;  // the store's count when the reading began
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
  const unsigned long generation = lib::props::Generation();
  {
    std::lock_guard lock(h.mu);
    if (h.open) {
      auto it = h.readings.find(service_name);
      if (it != h.readings.end() && it->second.generation == generation) return it->second.properties;
    }
    ++h.count;
  }
  auto read = GetServiceProperties(service_name);
  if (!read) return read;
  std::lock_guard lock(h.mu);
  if (h.open) h.readings.insert_or_assign(std::string(service_name), Held{generation, *read});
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
