#pragma once
// Flag values to typed option values: one JSON value, lists (a JSON array or comma-separated
// values), JSON texts or files named after an at sign, opened files, and records of a
// service's model. Each parser fills its target and answers an error with the context message
// for the failure report; the caller hands both to HandleError.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/io.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/model/codec.h"

namespace tessel::utils::deserialize {

struct ParseResult {
  std::optional<Error> error;
  std::string message;  // the context of the failure report; empty without an error
  bool ok() const { return !error.has_value(); }
};

// The element kind of a target, looked up through lists, maps, optionals and references.
enum class ElementKind { Bool, Int, Float, Text };

template <class T>
struct ElementOf {
  using type = T;
};
template <class T>
struct ElementOf<std::optional<T>> : ElementOf<T> {};
template <class T>
struct ElementOf<std::vector<T>> : ElementOf<T> {};
template <class T>
struct ElementOf<std::shared_ptr<T>> : ElementOf<T> {};
template <class K, class V>
struct ElementOf<std::map<K, V>> : ElementOf<V> {};

template <class T>
constexpr ElementKind GetKind() {
  using E = typename ElementOf<T>::type;
  if constexpr (std::is_same_v<E, bool>) return ElementKind::Bool;
  else if constexpr (std::is_integral_v<E>) return ElementKind::Int;
  else if constexpr (std::is_floating_point_v<E>) return ElementKind::Float;
  else return ElementKind::Text;
}

// "Error parsing flag '<flag>' as '<type>'".
std::string ParsingError(std::string_view flag, std::string_view type);
ParseResult Failed(Error error, std::string message);

// The value or, after an at sign, the content of the named file ("Error reading file" on failure).
Result<std::string> GetJsonStringAsBytes(std::string_view value, std::string* message);

// The list text as a JSON array for a target of that element kind. Text items that hold a
// comma are refused where the list goes out comma-joined (a query value); in a JSON body they
// are kept (`commas_kept`).
Result<std::string> ToJsonArray(std::string_view value, ElementKind kind, bool commas_kept = false);

// True when the text is one JSON value.
bool IsValidJson(std::string_view text);
// The text as a JSON string (escaped, quoted).
std::string QuoteJson(std::string_view text);

namespace detail {

template <class T>
Status Decode(const json::Value& v, T& target) {
  return lib::model::FromJson(v, target);
}
template <class T>
Status Decode(const json::Value& v, std::optional<T>& target) {
  T inner{};
  if (auto s = lib::model::FromJson(v, inner); !s) return s;
  target = std::move(inner);
  return {};
}

}  // namespace detail

// Decodes JSON bytes into the target; "parsing-error" with the flag and type word on failure.
template <class T>
ParseResult DeserializeJson(std::string_view bytes, std::string_view flag, std::string_view type, T* target) {
  auto v = json::Parse(bytes);
  if (!v) return Failed(v.error(), ParsingError(flag, type));
  if (auto s = detail::Decode(*v, *target); !s) return Failed(s.error(), ParsingError(flag, type));
  return {};
}

// One JSON value; a value that is not valid JSON is taken as a JSON string.
template <class T>
ParseResult SingleValue(std::string_view value, std::string_view flag, std::string_view type, T* target) {
  if (IsValidJson(value)) return DeserializeJson(value, flag, type, target);
  return DeserializeJson(QuoteJson(value), flag, type, target);
}

// A JSON array (first character "["), or comma-separated values.
template <class T>
ParseResult List(std::string_view value, std::string_view flag, std::string_view type, T* target) {
  auto array = ToJsonArray(value, GetKind<T>());
  if (!array) return Failed(array.error(), ParsingError(flag, type));
  return DeserializeJson(*array, flag, type, target);
}

// A JSON text, or an at sign and the name of a file holding it.
template <class T>
ParseResult JSON(std::string_view value, std::string_view flag, std::string_view type, T* target) {
  std::string message;
  auto bytes = GetJsonStringAsBytes(value, &message);
  if (!bytes) return Failed(bytes.error(), std::move(message));
  return DeserializeJson(*bytes, flag, type, target);
}

// Opens the named file for reading; "Error opening file" on failure.
ParseResult File(std::string_view name, std::shared_ptr<core::Reader>* target);

// A JSON object (or, for a list target, an array of objects), inline or after an at sign.
template <class M>
ParseResult DeserializeModel(std::string_view value, std::string_view flag, std::string_view model_name,
                             lib::model::ModelDecoder<M> decoder, std::shared_ptr<M>* target) {
  std::string message;
  auto bytes = GetJsonStringAsBytes(value, &message);
  if (!bytes) return Failed(bytes.error(), std::move(message));
  auto raw = json::Parse(*bytes);
  if (!raw || !raw->is_object())
    return Failed(raw ? Error(fmt::format("cannot decode {} into a property map", raw->TypeName())) : raw.error(),
                  ParsingError(flag, "JSON"));
  if (auto s = lib::model::UnmarshalModelInstance(&*raw, "", target, decoder); !s)
    return Failed(s.error(), ParsingError(flag, fmt::format("model {}", model_name)));
  return {};
}

template <class M>
ParseResult DeserializeModel(std::string_view value, std::string_view flag, std::string_view model_name,
                             lib::model::ModelDecoder<M> decoder, std::optional<std::vector<M>>* target) {
  std::string message;
  auto bytes = GetJsonStringAsBytes(value, &message);
  if (!bytes) return Failed(bytes.error(), std::move(message));
  auto raw = json::Parse(*bytes);
  if (!raw || !raw->is_array())
    return Failed(raw ? Error(fmt::format("cannot decode {} into a raw list", raw->TypeName())) : raw.error(),
                  ParsingError(flag, "JSON"));
  if (auto s = lib::model::UnmarshalModelSlice(&*raw, "", target, decoder); !s)
    return Failed(s.error(), ParsingError(flag, fmt::format("model {}", model_name)));
  return {};
}

}  // namespace tessel::utils::deserialize
