#include "utils/generic_table.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "lib/text/fold.h"
#include "lib/yaml/yaml.h"

namespace tessel::utils {
namespace {

std::vector<std::string>& HeaderOrderStore() {
  static std::vector<std::string> order;
  return order;
}

bool IsURLKey(std::string_view k) {
  return lib::text::EqualFoldAscii(k, "url");
}

// Keys of all map elements, each once, in the order first met; "url" left out.
std::vector<std::string> ElementKeys(const json::Array& list) {
  std::vector<std::string> keys;
  std::unordered_set<std::string_view> seen;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    for (const auto& [k, v] : e.as_object()) {
      if (IsURLKey(k) || !seen.insert(k).second) continue;
      keys.push_back(k);
    }
  }
  return OrderHeaders(std::move(keys));
}

std::vector<std::string> ElementRow(const json::Value& e, const std::vector<std::string>& keys) {
  std::vector<std::string> row;
  row.reserve(keys.size());
  for (const auto& k : keys) {
    const json::Value* v = e.is_object() ? e.Find(k) : nullptr;
    row.push_back(v ? GetStringValue(*v) : "-");
  }
  return row;
}

bool ElementsAreMaps(const json::Array& list) { return !list.empty() && list.front().is_object(); }

TableData OneColumn(const std::string& header, const json::Array& list) {
  TableData t;
  t.Headers = {header};
  for (const auto& e : list) t.Values.push_back({GetStringValue(e)});
  return t;
}

std::optional<TableData> ListLayout(const json::Array& list, const std::string& header) {
  if (list.empty()) return std::nullopt;
  if (!ElementsAreMaps(list)) return OneColumn(header, list);
  TableData t;
  t.Headers = ElementKeys(list);
  t.Values.reserve(list.size());
  for (const auto& e : list) t.Values.push_back(ElementRow(e, t.Headers));
  return t;
}

std::optional<TableData> KeyValueLayout(const json::Object& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o)
    if (!IsURLKey(k)) keys.push_back(k);
  if (keys.empty()) return std::nullopt;
  keys = OrderHeaders(std::move(keys));
  TableData t;
  t.Headers = {"", ""};
  for (const auto& k : keys) t.Values.push_back({k, GetStringValue(*o.Find(k))});
  return t;
}

std::optional<TableData> MapWithListLayout(const json::Object& o) {
  const json::Object::Member* list_prop = nullptr;
  std::vector<std::string> plain;
  for (const auto& m : o) {
    if (IsURLKey(m.first)) continue;
    if (m.second.is_array())
      list_prop = &m;
    else
      plain.push_back(m.first);
  }
  // The only list sits under "url": nothing left to spread, so key and value rows.
  if (list_prop == nullptr) return KeyValueLayout(o);
  TableData t;
  t.Headers = OrderHeaders(std::move(plain));
  std::vector<std::string> prefix;
  for (const auto& k : t.Headers) prefix.push_back(GetStringValue(*o.Find(k)));
  const json::Array& list = list_prop->second.as_array();
  if (list.empty()) {
    t.Headers.push_back(list_prop->first);
    prefix.push_back("-");
    t.Values.push_back(std::move(prefix));
    return t;
  }
  if (ElementsAreMaps(list)) {
    std::vector<std::string> keys = ElementKeys(list);
    t.Headers.insert(t.Headers.end(), keys.begin(), keys.end());
    for (const auto& e : list) {
      std::vector<std::string> row = prefix;
      auto cells = ElementRow(e, keys);
      row.insert(row.end(), cells.begin(), cells.end());
      t.Values.push_back(std::move(row));
    }
    return t;
  }
  t.Headers.push_back(list_prop->first);
  for (const auto& e : list) {
    std::vector<std::string> row = prefix;
    row.push_back(GetStringValue(e));
    t.Values.push_back(std::move(row));
  }
  return t;
}

}  // namespace

void SetTableHeaderOrder(std::vector<std::string> names) { HeaderOrderStore() = std::move(names); }
const std::vector<std::string>& TableHeaderOrder() { return HeaderOrderStore(); }

std::vector<std::string> OrderHeaders(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  std::vector<bool> used(names.size(), false);
  for (const auto& pref : TableHeaderOrder()) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (!used[i] && names[i] == pref) {
        out.push_back(names[i]);
        used[i] = true;
      }
    }
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (!used[i]) out.push_back(std::move(names[i]));
  return out;
}

std::string GetLastQuerySegment(std::string_view query) {
  if (query.empty()) return "values";
  size_t dot = query.rfind('.');
  return std::string(dot == std::string_view::npos ? query : query.substr(dot + 1));
}

bool HasExactlyOneArrayProperty(const json::Value& value) {
  if (!value.is_object()) return false;
  int n = 0;
  for (const auto& [k, v] : value.as_object())
    if (v.is_array()) ++n;
  return n == 1;
}

std::string GetStringValue(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null: return "-";
    case json::Type::Bool: return value.as_bool() ? "true" : "false";
    case json::Type::Int: return std::to_string(value.as_int());
    case json::Type::UInt: return std::to_string(value.as_uint());
    case json::Type::Double: {
      double d = value.as_double();
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      if (std::isnan(d)) return "NaN";
      return lib::yaml::FormatFloat(d);
    }
    case json::Type::RawNumber: return value.as_raw_number();
    case json::Type::String: return value.as_string();
    case json::Type::Array: return value.as_array().empty() ? "-" : "<Array>";
    case json::Type::Object: return "<Nested Object>";
  }
  return "-";
}

std::optional<TableData> FormatTableData(const json::Value& value, std::string_view query) {
  const std::string header = GetLastQuerySegment(query);
  if (value.is_null()) return std::nullopt;
  if (value.is_array()) return ListLayout(value.as_array(), header);
  if (HasExactlyOneArrayProperty(value)) return MapWithListLayout(value.as_object());
  if (value.is_object()) return KeyValueLayout(value.as_object());
  TableData t;
  t.Headers = {header};
  // Moved in: a braced row would copy the value's text (a whole log) once more.
  t.Values.emplace_back().push_back(GetStringValue(value));
  return t;
}

std::unique_ptr<clisdk::terminal::Table> CreateTable(std::optional<TableData> data, std::ostream& writer) {
  if (!data || data->Headers.empty()) return nullptr;
  auto table = std::make_unique<clisdk::terminal::PrintableTable>(writer, data->Headers);
  for (auto& row : data->Values) table->Add(std::move(row));
  return table;
}

}  // namespace tessel::utils
