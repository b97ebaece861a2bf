#pragma once
// The table of files compiled into the program (generated from the resource directory).
#include <cstddef>

namespace tessel::clisdk::resources {

struct EmbeddedFile {
  const char* name;  // "i18n/resources/all.en_US.json"
  const char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace tessel::clisdk::resources
