// A lost write to standard output, for the pools and polls of this library and for every
// printer of the job tool (declared in printing.h).
#include "lib/base/error.h"
#include "lib/io/stdio.h"

namespace tessel::plugin::commands::veljob::utils {

Error WriteFailed() { return Error(lib::io::OutFailure()); }

bool OutputLost() { return lib::io::OutError() != 0; }

}  // namespace tessel::plugin::commands::veljob::utils
