#pragma once
// A lost write to standard output, apart from printing.h so that the pools and polls of this
// library need none of the job tool's generated records.
#include "lib/base/error.h"

namespace tessel::plugin::commands::veljob::utils {

// The failure of a command whose write to standard output failed: a long printer stops at
// the first one, since nothing more reaches the reader.
Error WriteFailed();
// Whether a write to standard output failed: a loop that prints, or a pool whose lines are
// printed, reads and starts nothing more once it did.
bool OutputLost();

}  // namespace tessel::plugin::commands::veljob::utils
