#pragma once
// The plug-in's own key/value store: one JSON object in "config.json" of the plug-in
// directory, loaded on the first operation, rewritten whole after every change. Typed reads
// convert leniently and report a value of the wrong kind with PluginConfigInvalidTypeError
// beside the default result. A key whose value is null counts as absent everywhere.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::clisdk::configuration {
class Persistor;
}

namespace tessel::clisdk::plugin {

// A typed read: the value (the default when absent or not convertible) and the conversion
// failure, if any.
template <class T>
using Typed = std::pair<T, Status>;

// "plugin config: invalid type of value for key '%s', expected type %s, but got %T"
struct PluginConfigInvalidTypeError : ErrorDetail {
  std::string Key;
  std::string ExpectedType;
  json::Value Value;
};
Error NewPluginConfigInvalidTypeError(std::string key, std::string expected_type, json::Value value);

// The type name a value is reported with: "string", "float64", "bool", "[]interface {}",
// "map[string]interface {}" ("<nil>" for null).
std::string_view ValueTypeName(const json::Value& value);

class PluginConfig {
 public:
  virtual ~PluginConfig() = default;

  // Removes the key (nothing happens when absent) and saves.
  virtual Status Erase(std::string_view key) = 0;
  virtual bool Exists(std::string_view key) const = 0;
  // Null when absent.
  virtual json::Value Get(std::string_view key) const = 0;
  virtual Typed<bool> GetBool(std::string_view key) const = 0;
  virtual Typed<bool> GetBoolWithDefault(std::string_view key, bool def) const = 0;
  virtual Typed<double> GetFloat(std::string_view key) const = 0;
  virtual Typed<std::vector<double>> GetFloatSlice(std::string_view key) const = 0;
  virtual Typed<double> GetFloatWithDefault(std::string_view key, double def) const = 0;
  virtual Typed<int64_t> GetInt(std::string_view key) const = 0;
  virtual Typed<std::vector<int64_t>> GetIntSlice(std::string_view key) const = 0;
  virtual Typed<int64_t> GetIntWithDefault(std::string_view key, int64_t def) const = 0;
  virtual Typed<std::string> GetString(std::string_view key) const = 0;
  virtual Typed<json::Object> GetStringMap(std::string_view key) const = 0;
  virtual Typed<std::map<std::string, std::string>> GetStringMapString(std::string_view key) const = 0;
  virtual Typed<std::vector<std::string>> GetStringSlice(std::string_view key) const = 0;
  virtual Typed<std::string> GetStringWithDefault(std::string_view key, std::string def) const = 0;
  virtual json::Value GetWithDefault(std::string_view key, json::Value def) const = 0;
  // Stores the value and saves; a failed save keeps the change in memory and answers
  // "Unable to save plugin config: <error>".
  virtual Status Set(std::string_view key, json::Value value) = 0;
};

// The store over one file. A load that fails (the directory cannot be made, the file cannot be
// read or decoded, the new empty file cannot be written) ends the process with the error's
// text on standard error and status 1.
class pluginConfig final : public PluginConfig {
 public:
  explicit pluginConfig(std::shared_ptr<configuration::Persistor> persistor);
  ~pluginConfig() override;

  Status Erase(std::string_view key) override;
  bool Exists(std::string_view key) const override;
  json::Value Get(std::string_view key) const override;
  Typed<bool> GetBool(std::string_view key) const override;
  Typed<bool> GetBoolWithDefault(std::string_view key, bool def) const override;
  Typed<double> GetFloat(std::string_view key) const override;
  Typed<std::vector<double>> GetFloatSlice(std::string_view key) const override;
  Typed<double> GetFloatWithDefault(std::string_view key, double def) const override;
  Typed<int64_t> GetInt(std::string_view key) const override;
  Typed<std::vector<int64_t>> GetIntSlice(std::string_view key) const override;
  Typed<int64_t> GetIntWithDefault(std::string_view key, int64_t def) const override;
  Typed<std::string> GetString(std::string_view key) const override;
  Typed<json::Object> GetStringMap(std::string_view key) const override;
  Typed<std::map<std::string, std::string>> GetStringMapString(std::string_view key) const override;
  Typed<std::vector<std::string>> GetStringSlice(std::string_view key) const override;
  Typed<std::string> GetStringWithDefault(std::string_view key, std::string def) const override;
  json::Value GetWithDefault(std::string_view key, json::Value def) const override;
  Status Set(std::string_view key, json::Value value) override;
  // A list, unchanged.
  Typed<json::Array> GetSlice(std::string_view key) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The store over "config.json" in the directory; nothing is read yet.
std::unique_ptr<PluginConfig> NewPluginConfig(const std::string& plugin_directory);

}  // namespace tessel::clisdk::plugin
