// Values of keys: conversion from the literal, the text callers read back, sections' accessors.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "objstore/internal/ini/ini.h"

#include "lib/text/fold.h"
#include "lib/text/trim.h"

namespace tessel::objstore::ini {
namespace {

char EscapedByte(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    default: return c;  // '"', '\'' and '\\' stand for themselves
  }
}

// Each backslash before one of " ' \ n t becomes the character it stands for; the scan goes on
// comparing the next character with the one just produced.
std::string removeEscapedCharacters(std::string s) {
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (s[i - 1] == '\\' && (c == '"' || c == '\'' || c == '\\' || c == 'n' || c == 't')) {
      s[i - 1] = EscapedByte(c);
      s.erase(i, 1);
      --i;
    }
  }
  return s;
}

ErrorRef SyntaxError(const std::string& text) {
  return sorvaneerr::Plain(fmt::format("parsing \"{}\": invalid syntax", text));
}

}  // namespace

std::expected<Value, ErrorRef> newValue(ValueType t, int base, std::string raw) {
  Value v;
  v.Type = t;
  if (t == ValueType::FLOAT) {
    errno = 0;
    char* end = nullptr;
    v.decimal_ = std::strtod(raw.c_str(), &end);
    if (end != raw.c_str() + raw.size()) return std::unexpected(SyntaxError(raw));
    if (errno == ERANGE && std::isinf(v.decimal_)) v.Type = ValueType::STRING;
  } else if (t == ValueType::INT) {
    const std::string digits = base != 10 && raw.size() >= 2 ? raw.substr(2) : raw;
    errno = 0;
    char* end = nullptr;
    v.integer_ = std::strtoll(digits.c_str(), &end, base);
    if (digits.empty() || end != digits.c_str() + digits.size()) return std::unexpected(SyntaxError(raw));
    if (errno == ERANGE) v.Type = ValueType::STRING;
  } else if (t == ValueType::BOOL) {
    v.boolean_ = lib::text::StartsWithFoldAscii(raw, "true");
  }
  v.raw_ = std::move(raw);
  return v;
}

std::string Value::StringValue() const {
  if (Type == ValueType::QUOTED_STRING) {
    std::string inner = raw_.size() >= 2 ? raw_.substr(1, raw_.size() - 2) : std::string();
    return removeEscapedCharacters(std::move(inner));
  }
  return std::string(lib::text::Trim(raw_, " \n"));
}

std::string Value::String() const {
  switch (Type) {
    case ValueType::FLOAT: return fmt::format("decimal: {:f}", decimal_);
    case ValueType::INT: return fmt::format("integer: {}", integer_);
    case ValueType::STRING: return "string: " + raw_;
    case ValueType::QUOTED_STRING: return "quoted string: " + raw_;
    case ValueType::BOOL: return boolean_ ? "bool: true" : "bool: false";
    default: return "union not set";
  }
}

std::pair<ValueType, bool> Section::ValueType(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return {ini::ValueType::NONE, false};
  return {it->second.Type, true};
}

bool Section::Bool(const std::string& key) const {
  auto it = values.find(key);
  return it != values.end() && it->second.BoolValue();
}

int64_t Section::Int(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? 0 : it->second.IntValue();
}

double Section::Float64(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? 0 : it->second.FloatValue();
}

std::string Section::String(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second.StringValue();
}

const Section* Sections::GetSection(const std::string& name) const {
  auto it = container.find(name);
  return it == container.end() ? nullptr : &it->second;
}

std::vector<std::string> Sections::List() const {
  std::vector<std::string> names;
  names.reserve(container.size());
  for (const auto& [name, section] : container) names.push_back(name);
  return names;
}

}  // namespace tessel::objstore::ini
