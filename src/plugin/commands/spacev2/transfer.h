#pragma once
// The archive moves of the asset export and import commands: `export download` stores an
// export's archive in a file or unpacks it into a folder; `import start` uploads a file, or a
// folder zipped while it is sent.
#include <memory>
#include <string>

#include "core/io.h"
#include "lib/base/error.h"
#include "plugin/commands/pattern/pattern.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::spacev2 {

// Given the generated `export download` runner (its --output-file, --export-id and scope
// flags already on the command): adds --output-dir and, when the utilities offer progress,
// --progress; drops "output-file" from the required flags; replaces the run step. The
// runner's sender is used as it is (the caller puts the no-time-limit sender in first).
void WrapExportsDownload(pattern::Runner& runner);

// Given the generated `import start` runner (its --import-file flag already on the
// command): adds --import-dir; drops "import-file" from the required flags; replaces the
// run step, which uploads and then waits for the import's final state.
void WrapImportsStart(pattern::Runner& runner);

// The folder as a ZIP archive produced while it is read: one Deflate entry per regular file
// below `dir`, in walk order (each folder's names sorted, a folder's contents right after
// it), named by the path relative to `dir` with "/". Links and special files are skipped
// with a warning. A failure of the walk ends the command ("Error importing from '<path>'");
// a file that changes or vanishes after the walk fails the stream's Read.
std::shared_ptr<core::Reader> CreateZipFromDir(utils::Utils& u, const std::string& dir);

}  // namespace tessel::plugin::commands::spacev2
