#pragma once
// The `run:` leaf kind of apigen's command mode: command tables whose leaves run hand-written
// functions over runner records instead of operations (see runleaves.cpp).
#include <string>

namespace apigen {

// True when the description's `commands:` section declares `leaf_kind: run`.
bool HasRunLeaves(const std::string& description);
// `--commands`: writes <out>/<package>/<stem>_commands.{h,cpp}; `--catalogue`: the texts as a
// catalogue fragment at <out>. Returns the process status.
int EmitRunLeaves(const std::string& mode, const std::string& description, const std::string& out);

}  // namespace apigen
