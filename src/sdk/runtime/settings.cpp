#include "sdk/runtime/settings.h"

#include <atomic>

namespace tessel::sdk::runtime {
namespace {
// Read by every page of every walk, from any thread.
std::atomic<int64_t> g_max_pages{PagerSettings{}.max_pages};
}  // namespace

PagerSettings GetPagerSettings() { return {.max_pages = g_max_pages.load(std::memory_order_relaxed)}; }

void SetPagerSettings(PagerSettings settings) { g_max_pages.store(settings.max_pages, std::memory_order_relaxed); }

}  // namespace tessel::sdk::runtime
