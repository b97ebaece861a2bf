#pragma once
// The job tool's name for the program's one write-back check (utils/writeback.h).
#include "utils/writeback.h"

namespace tessel::plugin::commands::veljob {

using ::tessel::utils::CheckWriteBackRead;
using ::tessel::utils::MetadataAssetID;
using ::tessel::utils::WriteBackRead;

}  // namespace tessel::plugin::commands::veljob
