#pragma once
// Bounds of the generated pagers: the program's one walk (core/walk.h), as settings so tests
// can make them small.
#include "core/walk.h"

namespace tessel::sdk::runtime {

using PagerSettings = core::WalkSettings;

inline PagerSettings GetPagerSettings() { return core::GetWalkSettings(); }
inline void SetPagerSettings(PagerSettings settings) { core::SetWalkSettings(settings); }

}  // namespace tessel::sdk::runtime
