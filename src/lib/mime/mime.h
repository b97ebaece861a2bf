#pragma once
// The media type of a file, read from its content.
#include <string>

#include "lib/base/error.h"

namespace tessel::lib::mime {

// The type's text form ("text/csv", "image/png", ...) as the system's magic database names it
// from the file's content; the file name plays no part. A file that cannot be opened, or a
// database that cannot be loaded, is the error.
Result<std::string> DetectFileType(const std::string& path);

}  // namespace tessel::lib::mime
