#pragma once
// The `shapes:` input of apigen: protocol records with wire tags (see shapes.cpp).
#include <string>

namespace apigen {

// True when the description holds a `shapes:` section.
bool HasShapes(const std::string& description);
// Writes <out>/<package>/<stem>.h and .cpp for the shapes; returns the process status.
int EmitShapes(const std::string& description, const std::string& out_dir);

}  // namespace apigen
