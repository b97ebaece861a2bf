// Fuzz entry of the reading of ZIP answers: any bytes either fail to open or give entries that
// are either refused with a reason or placed strictly below the target directory; every
// entry's bytes can be read to the end or fail with an error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/zip/archive.h"

namespace {

[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "zip fuzz check failed: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessel::lib::zip::Archive;
  auto archive = Archive::FromBuffer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!archive) return 0;
  const uint64_t count = archive->Count();
  size_t budget = 1 << 20;  // bytes read in all, so that a small bomb ends the run quickly
  for (uint64_t i = 0; i < count && i < 256; ++i) {
    auto entry = archive->At(i);
    if (!entry) continue;
    if (!entry->unsafe.empty()) continue;
    const auto& rel = entry->relative;
    if (rel.is_absolute() || rel.empty()) Die("unsafe target accepted", entry->name + " -> " + rel.string());
    for (const auto& part : rel)
      if (part == "..") Die("target leaves the directory", entry->name + " -> " + rel.string());
    if (entry->is_dir) continue;
    if (rel == ".") Die("file entry names the directory itself", entry->name);
    auto stream = archive->Open(i);
    if (!stream) continue;
    char buf[4096];
    while (budget > 0) {
      auto n = (*stream)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      if (*n > sizeof buf) Die("read past the buffer", entry->name);
      budget -= std::min(budget, *n);
    }
  }
  return 0;
}
