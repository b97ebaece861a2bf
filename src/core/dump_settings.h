#pragma once
// How much of a body a debug dump shows (DumpBody): its first max_body_bytes, then a line
// "… N more bytes", so a large body costs the trace no more than that. A setting so tests can
// make it small.
#include <cstddef>

namespace tessel::core {

struct DumpSettings {
  size_t max_body_bytes = size_t{1} << 20;
};
DumpSettings GetDumpSettings();
void SetDumpSettings(DumpSettings settings);

}  // namespace tessel::core
