// Build-time tool: reads catalogue files (JSON lists of {"id", "translation"} objects) and
// writes a C++ source holding each as a table sorted by id. A malformed file, a member
// other than the two, a text that is not a string or a repeated id stops the build.
//
// Usage: tessel_catalogue_gen <output.cpp> <base dir> <catalogue.json>... [--fragments <fragment.json>...]
// Fragments (the texts of declared command packages) are merged into the en_US catalogue; an
// id that a fragment repeats stops the build like any other repeated id.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/json/json.h"

namespace {

struct Entry {
  std::string id;
  std::string translation;
};

int Die(const std::string& text) {
  std::fprintf(stderr, "tessel_catalogue_gen: %s\n", text.c_str());
  return 1;
}

// A C++ string literal; octal escapes keep the bytes exact whatever follows them.
std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '?') {
      out += "\\?";  // no trigraphs
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string Relative(const std::string& base, const std::string& path) {
  if (!base.empty() && path.rfind(base, 0) == 0) {
    std::string rest = path.substr(base.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest;
  }
  return path;
}

// Reads one catalogue file into `entries`, remembering where each came from.
int Load(const std::string& path, std::vector<Entry>& entries, std::vector<std::string>& origins) {
  std::string text;
  if (!ReadFile(path, text)) return Die("cannot read " + path);
  auto parsed = tessel::json::Parse(text);
  if (!parsed) return Die(path + ": " + parsed.error().message());
  if (!parsed->is_array()) return Die(path + ": the catalogue is not a JSON list");
  std::size_t index = 0;
  for (const auto& item : parsed->as_array()) {
    const std::string where = fmt::format("{}: entry {}", path, index++);
    if (!item.is_object()) return Die(where + " is not an object");
    const auto& obj = item.as_object();
    const auto* id = obj.Find("id");
    const auto* tr = obj.Find("translation");
    if (obj.size() != 2 || id == nullptr || tr == nullptr) {
      return Die(where + " must have exactly the members \"id\" and \"translation\"");
    }
    if (!id->is_string() || !tr->is_string()) return Die(where + ": \"id\" and \"translation\" must be texts");
    if (id->as_string().empty()) return Die(where + " has an empty id");
    entries.push_back({id->as_string(), tr->as_string()});
    origins.push_back(path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return Die("usage: tessel_catalogue_gen <output.cpp> <base dir> <catalogue.json>... [--fragments <fragment.json>...]");
  }
  const std::string output = argv[1];
  const std::string base = argv[2];
  std::vector<std::string> catalogues;
  std::vector<std::string> fragments;
  bool in_fragments = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fragments") {
      in_fragments = true;
    } else {
      (in_fragments ? fragments : catalogues).push_back(arg);
    }
  }

  std::string body;
  std::string table;
  bool merged = fragments.empty();
  for (std::size_t i = 0; i < catalogues.size(); ++i) {
    const std::string& path = catalogues[i];
    std::vector<Entry> entries;
    std::vector<std::string> origins;
    if (int rc = Load(path, entries, origins); rc != 0) return rc;
    if (path.ends_with("all.en_US.json")) {
      for (const auto& f : fragments) {
        if (int rc = Load(f, entries, origins); rc != 0) return rc;
      }
      merged = true;
    }
    std::vector<std::size_t> order(entries.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].id < entries[b].id; });
    for (std::size_t k = 1; k < order.size(); ++k) {
      const Entry& e = entries[order[k]];
      if (e.id == entries[order[k - 1]].id) {
        const std::string& first = origins[order[k - 1]];
        const std::string& second = origins[order[k]];
        return Die(first == second ? path + ": the id \"" + e.id + "\" appears twice"
                                   : "the id \"" + e.id + "\" appears in " + first + " and in " + second);
      }
    }
    // The ids in one array, in id order: a lookup's binary search reads its ids from a few
    // neighbouring pages, where the linker's merged literals would scatter them among all the
    // program's texts. A lookup reads one text, which stays a literal.
    std::string ids = fmt::format("constexpr char kIds{}[] =\n", i);
    std::string rows = fmt::format("constexpr CatalogueEntry kEntries{}[] = {{\n", i);
    std::size_t id_at = 0;
    for (std::size_t k : order) {
      const Entry& e = entries[k];
      ids += "    " + Literal(e.id) + "\n";
      rows += fmt::format("    {{{{kIds{} + {}, {}}}, {{{}, {}}}}},\n", i, id_at, e.id.size(), Literal(e.translation),
                          e.translation.size());
      id_at += e.id.size();
    }
    if (entries.empty()) rows += "    {},\n";  // keeps the array legal; the span below is empty
    body += ids + "    \"\";\n" + rows + "};\n";
    table += fmt::format("    {{{}, std::span<const CatalogueEntry>(kEntries{}, {})}},\n", Literal(Relative(base, path)),
                         i, entries.size());
  }
  if (!merged) return Die("fragments given without an en_US catalogue to merge them into");

  std::ostringstream out;
  out << "// Generated at build time from the catalogue files; do not edit.\n"
      << "#include \"i18n/catalogue.h\"\n\n"
      << "namespace tessel::i18n {\nnamespace {\n"
      << body << "}  // namespace\n\n"
      << "const EmbeddedCatalogue kEmbeddedCatalogues[] = {\n"
      << (table.empty() ? std::string("    {},\n") : table) << "};\n"
      << "const std::size_t kEmbeddedCatalogueCount = " << catalogues.size() << ";\n\n"
      << "}  // namespace tessel::i18n\n";

  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  if (!file) return Die("cannot write " + output);
  file << out.str();
  return file ? 0 : Die("cannot write " + output);
}
