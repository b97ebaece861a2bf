#pragma once
// An asset path given by query (a name and an asset type) made into one with the found id,
// through the client facade bound to the path's own scope.
#include "lib/base/error.h"
#include "sdk/common/orielpath/orielpath.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::orchestration {

Result<sdk::common::orielpath::OrielPath> FindAssetPath(utils::ExtendedUtils& u,
                                                        const sdk::common::orielpath::OrielPath& path);

}  // namespace tessel::plugin::commands::orchestration
