// Confirmation, required flags, JSON key checks and flag tests of the shared utilities.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/io.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/cli/command.h"
#include "utils/extended_utils.h"
#include "utils/flag_texts.h"
#include "utils/messages.h"

namespace tessel::utils {
namespace {

bool IsEmptyObject(const json::Value& v) { return v.is_object() && v.as_object().empty(); }

}  // namespace

// Only text that starts with '@' touches a file: `@body.json` reads body.json, while any other
// value comes back as a copy. On a failed read `context` gets the translated message with the file
// name and the reader's own error is returned; in every other case `context` is left as it was.
Result<std::string> GetJsonStringAsBytes(std::string_view value, std::string* context) {
  if (!value.starts_with('@')) return std::string(value);
  const std::string name(value.substr(1));
  // The one bounded reader of the files a user names: a folder fails as a read error instead of
  // yielding no bytes that the JSON reader then calls an unexpected end, and a device or an
  // endless pipe ends in the bound's error, not in exhausted memory.
  auto content = lib::files::ReadBoundedFile(name, GetExtendedSettings().max_file_value_bytes);
  if (!content && context) *context = T("file-reading-error", {{"FILENAME", name}});
  return content;
}

// Returns the dotted path of the first key that the list does not admit, or an empty text when
// there is none. With {"a":{"b":1}} and the list [{"a":["c"]}], "a" is known and carries the
// nested list ["c"]; the inner call returns "b", so the result is "a.b".
std::string FindDisallowedKey(const json::Value& value, const json::Value& allowed) {
  static const json::Array kNone;
  // A rule that is no array counts as an empty list, so the first key of an object checked against
  // it is refused.
  const json::Array& list = allowed.is_array() ? allowed.as_array() : kNone;
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    // Elements are checked against the same list as the array itself, with only the index added to
    // the path: [{"x":1}] against ["y"] gives "0.x".
    for (size_t i = 0; i < items.size(); ++i) {
      std::string path = FindDisallowedKey(items[i], allowed);
      if (!path.empty()) return fmt::format("{}.{}", i, path);
    }
    return {};
  }
  if (!value.is_object()) return {};
  bool any = false;
  // An empty object anywhere in the list admits every key of this level. A nested list given for a
  // key still applies below it, which is why the search for `nested` runs even then.
  for (const auto& entry : list) any = any || IsEmptyObject(entry);
  for (const auto& [key, member] : value.as_object()) {
    bool known = any;
    const json::Value* nested = nullptr;
    for (const auto& entry : list) {
      if (entry.is_string() && entry.as_string() == key) known = true;
      if (entry.is_object()) {
        if (const json::Value* sub = entry.as_object().Find(key)) {
          known = true;
          nested = sub;  // the last entry that holds the key
        }
      }
    }
    if (!known) return key;
    // A key named only by a string entry is not descended into: whatever lies below it is
    // accepted.
    if (nested != nullptr) {
      std::string path = FindDisallowedKey(member, *nested);
      if (!path.empty()) return key + "." + path;
    }
  }
  return {};
}

// Goes by the flag's current text, not by whether the user gave it: a non-empty default counts as
// set and an explicit empty value does not. Names the command does not know are passed over.
bool AnyFlagIsSet(const lib::cli::Command& command, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const lib::cli::Flag* f = command.Lookup(name);
    if (f != nullptr && !f->ValueString().empty()) return true;
  }
  return false;
}

bool AnyFlagIsSet(const lib::cli::Command& command, std::initializer_list<std::string_view> names) {
  return AnyFlagIsSet(command, std::span<const std::string_view>(names.begin(), names.size()));
}

bool ExtendedUtils::ConfirmDelete(bool force) {
  // With `force` no question is put. Otherwise `answer` starts as false, so deletion needs a yes
  // written by the prompt.
  if (force) return true;
  clisdk::terminal::PromptOptions options;
  options.Required = true;
  bool answer = false;
  auto prompt = Prompt(T("confirm-delete"), options);
  HandleError(prompt.Resolve(&answer), T("confirmation-error"));
  return answer;
}

clisdk::terminal::Prompt ExtendedUtils::Prompt(std::string_view message,
                                               std::optional<clisdk::terminal::PromptOptions> options) {
  return ui().Prompt(message, std::move(options));
}

// Gathers every missing name before failing, so the user sees them all in one message. A flag
// given on the command line wins; the configuration is asked only for the others, under the key
// "service-flag", such as "svc-region" for the flag "region" of "svc".
Status ExtendedUtils::ValidateRequiredFlags(std::span<const std::string> names, lib::cli::Command& flag_set,
                                            std::string_view service_name) {
  const PluginConfig* config = GetPluginConfig();
  std::string missing;
  for (const std::string& name : names) {
    if (flag_set.Changed(name)) continue;
    const std::string key = fmt::format("{}-{}", service_name, name);
    if (config != nullptr && config->Exists(key)) {
      // The stored value stands in for the option, so the request carries it.
      if (auto value = config->GetString(key); value && flag_set.Lookup(name) != nullptr) {
        // A stored value the flag cannot take ends the check at once, ahead of any report of
        // missing flags, and the message names the key it came from.
        if (auto st = flag_set.SetFlag(name, *value); !st) {
          return tessel::Fail(fmt::format("invalid argument \"{}\" for \"--{}\" flag (from the plug-in configuration "
                                          "key \"{}\"): {}",
                                          *value, name, key, st.error().message()));
        }
      }
      continue;
    }
    if (!missing.empty()) missing += ", ";
    missing += fmt::format("\"{}\"", name);
  }
  if (missing.empty()) return tessel::Ok();
  return tessel::Fail(T("missing-required-flags-error", {{"FLAGS", missing}}));
}

std::string EmptyFlagText(std::string_view flag) { return lib::cli::EmptyFlagError(flag).message(); }

Status ExtendedUtils::ValidateRequiredFlags(std::initializer_list<std::string_view> names, lib::cli::Command& flag_set,
                                            std::string_view service_name) {
  std::vector<std::string> list(names.begin(), names.end());
  return ValidateRequiredFlags(std::span<const std::string>(list), flag_set, service_name);
}

OptError ExtendedUtils::CreateErrorWithMessage(const OptError& error, std::string_view message) {
  // Passing through "no error" lets a caller wrap a result without testing it first.
  if (!error) return std::nullopt;
  return CreateErrorWithMessage(*error, message);
}

Error ExtendedUtils::CreateErrorWithMessage(const Error& error, std::string_view message) {
  // Puts the message on its own line above the old text and hands the detail on, so code that
  // inspects it still can.
  return Error(fmt::format("{}:\n{}", message, error.message()), error.detail());
}

// Success does not mean that the keys are fine: the returned text is the path of a refused key,
// and only an empty one says that none was found.
Result<std::string> ExtendedUtils::ValidateJSON(std::string_view json_text, std::string_view allowed_keys) {
  std::string context;
  auto bytes = GetJsonStringAsBytes(json_text, &context);
  if (!bytes) Fail(bytes.error(), context);
  auto value = json::Parse(*bytes);
  if (!value) return std::unexpected(value.error());
  auto allowed = json::Parse(allowed_keys);
  if (!allowed) return std::unexpected(allowed.error());
  // Refused here because FindDisallowedKey would take a non-array for an empty list and blame the
  // user's keys for it.
  if (!allowed->is_array()) return tessel::Fail("the allowed keys are not a JSON array");
  return FindDisallowedKey(*value, *allowed);
}

}  // namespace tessel::utils
