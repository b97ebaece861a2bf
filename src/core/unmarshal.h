#pragma once
// Decoding of answers into declared records: a JSON object (property map) or array (raw list)
// is decoded one level at a time by the models' own decoders.
#include "lib/model/codec.h"

namespace tessel::core {

using lib::model::ModelDecoder;

template <class P>
Status UnmarshalPrimitive(const json::Value* rawInput, std::string_view propertyName, std::optional<P>* result) {
  return lib::model::UnmarshalPrimitive(rawInput, propertyName, result);
}

template <class T>
Status UnmarshalModel(const json::Value* rawInput, std::string_view propertyName, std::shared_ptr<T>* result,
                      ModelDecoder<T> decoder = &lib::model::DecodeModel<T>) {
  return lib::model::UnmarshalModelInstance(rawInput, propertyName, result, decoder);
}
template <class T>
Status UnmarshalModel(const json::Value* rawInput, std::string_view propertyName, std::optional<std::vector<T>>* result,
                      ModelDecoder<T> decoder = &lib::model::DecodeModel<T>) {
  return lib::model::UnmarshalModelSlice(rawInput, propertyName, result, decoder);
}
template <class T>
Status UnmarshalModel(const json::Value* rawInput, std::string_view propertyName,
                      std::optional<std::vector<std::vector<T>>>* result,
                      ModelDecoder<T> decoder = &lib::model::DecodeModel<T>) {
  return lib::model::UnmarshalModelSliceSlice(rawInput, propertyName, result, decoder);
}
template <class T>
Status UnmarshalModel(const json::Value* rawInput, std::string_view propertyName,
                      std::optional<std::map<std::string, T>>* result,
                      ModelDecoder<T> decoder = &lib::model::DecodeModel<T>) {
  return lib::model::UnmarshalModelMap(rawInput, propertyName, result, decoder);
}
template <class T>
Status UnmarshalModel(const json::Value* rawInput, std::string_view propertyName,
                      std::optional<std::map<std::string, std::vector<T>>>* result,
                      ModelDecoder<T> decoder = &lib::model::DecodeModel<T>) {
  return lib::model::UnmarshalModelSliceMap(rawInput, propertyName, result, decoder);
}

}  // namespace tessel::core
