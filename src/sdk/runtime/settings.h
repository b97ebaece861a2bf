#pragma once
// Bounds of the generated pagers, as settings so tests can make them small.
#include <cstdint>

namespace tessel::sdk::runtime {

struct PagerSettings {
  // Pages one walk may fetch. Far above any real listing: only a service that hands out a fresh
  // token with every page reaches it, and the walk then fails instead of running for ever.
  int64_t max_pages = 100000;
};

PagerSettings GetPagerSettings();
void SetPagerSettings(PagerSettings settings);

}  // namespace tessel::sdk::runtime
