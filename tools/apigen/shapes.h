#pragma once
// The `shapes:` input of apigen: protocol records with wire tags (see shapes.cpp).
#include <filesystem>
#include <string>

namespace apigen {

// True when the description holds a `shapes:` section.
bool HasShapes(const std::string& description);
// Writes <out>/<package>/<stem>.h and the source, cut into `units` units (<stem>.cpp,
// <stem>_1.cpp, ...), for the shapes and the operations; returns the process status.
int EmitShapes(const std::string& description, const std::string& out_dir, int units = 1);
// Writes only when the text changed, so a rebuild of the generator does not rebuild everything.
void WriteIfChanged(const std::filesystem::path& p, const std::string& text);

}  // namespace apigen
