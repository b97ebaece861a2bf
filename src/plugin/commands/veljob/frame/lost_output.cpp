/*
 * Thin forwards to lib::io, which holds the state of standard output; nothing is kept here.
 */
#include "plugin/commands/veljob/frame/lost_output.h"

#include "lib/io/stdio.h"

namespace tessel::plugin::commands::veljob::utils {

Error WriteFailed() { return Error(lib::io::OutFailure()); }

bool OutputLost() { return lib::io::OutLost(); }

}  // namespace tessel::plugin::commands::veljob::utils
