#pragma once
// The archive moves of the asset export and import commands: `export download` stores an
// export's archive in a file or unpacks it into a folder; `import start` uploads a file, or a
// folder zipped while it is sent.
#include <functional>
#include <memory>
#include <string>

#include "core/io.h"
#include "lib/base/error.h"
#include "plugin/commands/pattern/pattern.h"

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

// The folder as a ZIP archive read while it is written: one Deflate entry per regular file
// below `dir`, in name order, named by its path relative to `dir` with "/". Links and
// special files are skipped with a warning through `warn`. Errors of the walk are returned
// here or, for files that change or vanish later, by the stream's Read.
Result<std::shared_ptr<core::Reader>> CreateZipFromDir(const std::string& dir,
                                                       const std::function<void(const std::string&)>& warn);

}  // namespace tessel::plugin::commands::spacev2
