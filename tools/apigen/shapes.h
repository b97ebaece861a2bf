#pragma once
// The `shapes:` input of apigen: protocol records with wire tags (see shapes.cpp).
#include <filesystem>
#include <string>
#include <vector>

namespace apigen {

// True when the description holds a `shapes:` section.
bool HasShapes(const std::string& description);
// Writes <out>/<package>/<stem>.h and .cpp (and <stem>_1.cpp ... when cut into several units)
// for the shapes; returns the process status.
int EmitShapes(const std::string& description, const std::string& out_dir, int units = 1);

// Marks where a generated source may be cut into units: every piece stands alone after the prelude.
inline constexpr char kPiece[] = "// @piece\n";
std::vector<std::string> SplitUnits(const std::string& text, int units, const std::string& closing);
// Ends the generator with its message (a description it cannot use).
[[noreturn]] void Die(const std::string& msg);
// A C++ string literal of the text.
std::string Q(const std::string& s);
// Writes only when the text changed, so a rebuild of the generator does not rebuild everything.
void WriteIfChanged(const std::filesystem::path& p, const std::string& text);

}  // namespace apigen
