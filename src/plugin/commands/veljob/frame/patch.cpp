/*
 * Collects JSON patch operations in call order, each builder method appending to one list and
 * returning the object so that calls chain. Order matters, because a patch is applied one
 * operation after another to the result of the one before.
 */
#include "plugin/commands/veljob/frame/patch.h"

namespace tessel::plugin::commands::veljob::utils {

std::string PointerSegment(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // One pass over the original characters, so the "~" of a fresh "~1" is not escaped again:
  // "a/b~c" becomes "a~1b~0c".
  for (char c : name) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

JSONPatch& JSONPatch::ReplaceName(std::string name) {
  ops_.push_back({"replace", "/name", json::Value(std::move(name))});
  return *this;
}

JSONPatch& JSONPatch::AddFlags(std::vector<std::string> flags) {
  json::Array list;
  for (auto& f : flags) list.push_back(json::Value(std::move(f)));
  ops_.push_back({"add", "/flags", json::Value(std::move(list))});
  return *this;
}

JSONPatch& JSONPatch::Properties(const json::Value* current,
                                 std::vector<std::pair<std::string, json::Value>> values) {
  const json::Object* held = current != nullptr && current->is_object() ? &current->as_object() : nullptr;
  for (auto& [name, value] : values) {
    // "replace" needs an existing target, so it is used only for names `current` holds; without an
    // object every value is an "add".
    const bool known = held != nullptr && held->Contains(name);
    ops_.push_back({known ? "replace" : "add", "/properties/" + PointerSegment(name), std::move(value)});
  }
  return *this;
}

JSONPatch& JSONPatch::Op(std::string op, std::string path, json::Value value) {
  ops_.push_back({std::move(op), std::move(path), std::move(value)});
  return *this;
}

JSONPatch& JSONPatch::AtEntry(std::string_view list, size_t index, std::string_view key, json::Value expected,
                              std::string op, json::Value value) {
  // `list` is already a pointer and goes in unescaped, unlike `key`: "/a", 2 and "x/y" test
  // "/a/2/x~1y" and then change "/a/2".
  const std::string entry = std::string(list) + "/" + std::to_string(index);
  ops_.push_back({"test", entry + "/" + PointerSegment(key), std::move(expected)});
  ops_.push_back({std::move(op), entry, std::move(value)});
  return *this;
}

JSONPatch& JSONPatch::ReplaceParameterSet(json::Value object) {
  return Op("replace", "/entity/parameter_set", std::move(object));
}

}  // namespace tessel::plugin::commands::veljob::utils
