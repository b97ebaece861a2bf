#pragma once
// The message catalogues compiled into the program. Each catalogue file under
// src/i18n/resources is turned into a sorted table at build time, so binding a locale
// and looking a message up cost nothing at start-up.
#include <cstddef>
#include <span>
#include <string_view>

namespace tessel::i18n {

struct CatalogueEntry {
  std::string_view id;
  std::string_view translation;
};

struct EmbeddedCatalogue {
  std::string_view name;                  // "resources/all.en_US.json"
  std::span<const CatalogueEntry> entries;  // sorted by id, ids unique
};

// Generated from the catalogue files.
extern const EmbeddedCatalogue kEmbeddedCatalogues[];
extern const std::size_t kEmbeddedCatalogueCount;

}  // namespace tessel::i18n
