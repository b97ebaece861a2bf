// Environment variables: list-env-vars, update-env-vars, delete-env-vars and create-velparams,
// and the reader of VelParams files.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/printed_answer.h"
#include "lib/io/stdio.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/veljob/workspace/environment.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/params.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tokens.h"
#include "plugin/commands/veljob/veljob_commands_workspace.h"
#include "plugin/commands/veljob/frame/writeback.h"
#include "sdk/environmentv2/environmentv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace env = sdk::environmentv2;

constexpr std::string_view kFindingEnv = "Error finding Environment";
constexpr std::string_view kGetFailed = "Failed to get environment.";
constexpr std::string_view kInputFailed = "Failed to process input.";
constexpr std::string_view kUpdateFailed = "Failed to update environment.";

using utils::SplitAll, utils::TrimField;
std::string Unquoted(std::string_view s) { return std::string(TrimField(s, "\"")); }

// A decimal whole number; one that does not fit gives the nearest limit. False when the text is
// no number or does not fit.
bool ReadNumber(std::string_view text, std::string& out) {
  int64_t n = 0;
  if (utils::ParseWhole(text, n)) {
    out = std::to_string(n);
    return true;
  }
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  out = !whole ? "0" : std::to_string(negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max());
  return false;
}

// A real number; one beyond the range of a double is an infinity.
bool ReadFloat(std::string_view text, std::string& out) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double d = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) {
    out = "0";
    return false;
  }
  out = utils::FormatNumber(d, utils::NumberForm::kShortest6);
  return !(errno == ERANGE && std::isinf(d));
}

bool ReadBool(std::string_view text, std::string& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  const bool yes = std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue);
  out = yes ? "true" : "false";
  return yes || std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse);
}

bool IsTextType(std::string_view type) {
  static constexpr std::string_view kTexts[] = {"String", "DirPath", "DirPath+", "FilePath", "FilePath+"};
  return type.starts_with("List/") || std::find(std::begin(kTexts), std::end(kTexts), type) != std::end(kTexts);
}

enum class Section { kNone, kDefinitions, kValues, kSettings };

// The environment a variable command works on: --id, else the one named among --type's.
// `write`: the variables are then changed, so the name must name one environment.
std::string EnvIDOf(Utilities& u, const Scope& scope, const std::string& id, const std::string& name,
                    std::string_view type, bool write = false) {
  if (!id.empty()) return id;
  auto found = findEnv(core::Context::Background(), scope.ProjectID, scope.SpaceID, name, type,
                       write ? "environments" : "");
  u.HandleError(found ? Ok() : Status(std::unexpected(found.error())), kFindingEnv);
  return *found;
}

EnvVars VarsOf(Utilities& u, const Scope& scope, const std::string& id) {
  auto vars = getEnvVars(scope.ProjectID, scope.SpaceID, id);
  u.HandleError(vars ? Ok() : Status(std::unexpected(vars.error())), kGetFailed);
  return std::move(*vars);
}

using EnvRead = sdk::runtime::Response<env::EnvironmentEmbedded>;
// Each variable of the answer as its text is read: name, value, and the value's place in the text.
using VarTaker = std::function<bool(std::string_view name, json::Value& value, size_t at, size_t size)>;

enum class EnvUse { kList, kWriteBack };

// The environment, its variables handed to `take` as the answer's text is read where the
// reading can (`taken`), else left in the record. Only a plain 200 holding the environment is
// read: taking any other answer as an empty set would have the writes that follow wipe every
// variable; a write-back also needs the record to be the one asked for.
Result<EnvRead> ReadEnv(std::string_view project_id, std::string_view space_id, std::string_view env_id, VarTaker take,
                        bool& taken, EnvUse use) {
  env::EnvironmentsGetOptions o;
  o.EnvironmentGuid = std::string(env_id);
  SetScope(o, project_id, space_id);
  auto taking = std::make_shared<core::TakenMembers>(
      env::EnvironmentEmbedded::Info(), lib::model::MapMembers{{"entity", "environment", "environment_variables"}, std::move(take)});
  auto got = environmentv2::GetApiClient()->EnvironmentsGetWithContext(
      core::Context::WithTakenMembers(taking, core::Context::Background()), &o);
  Status read = CheckWriteBackRead(
      {.what = "environment", .id = env_id, .object = "entity.environment"}, got,
      [](const env::EnvironmentEmbedded& e) { return e.Entity && e.Entity->Environment; },
      [&](const env::EnvironmentEmbedded& e) {
        return use == EnvUse::kWriteBack ? MetadataAssetID(e) : std::optional<std::string_view>(env_id);
      });
  if (!read) return std::unexpected(std::move(read.error()));
  taken = taking->taken();
  return got;
}

// The variables of an environment for one walk in name order, held as little as the answer
// allows: where they were taken as the text was read, each name and the place of its value in
// the text, which the answer keeps (each value decoded as its line is made); else the record's
// map.
class ListedVars {
 public:
  Status Read(std::string_view project_id, std::string_view space_id, std::string_view env_id) {
    auto got = ReadEnv(
        project_id, space_id, env_id,
        [this](std::string_view name, json::Value&, size_t at, size_t) {
          // Names past what a place can point at: the record's map instead.
          if (names_.size() + name.size() > UINT32_MAX) return false;
          places_.push_back({at, static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())});
          names_ += name;
          return true;
        },
        taken_, EnvUse::kList);
    if (!got) return std::unexpected(got.error());
    read_ = std::move(*got);
    if (!taken_) {
      places_ = {};
      names_ = {};
      return Ok();
    }
    // A repeated name keeps its last value, as the usual decoding does: the last one read.
    std::sort(places_.begin(), places_.end(), [this](const Place& a, const Place& b) {
      const auto na = Name(a), nb = Name(b);
      return na != nb ? na < nb : a.value_at < b.value_at;
    });
    size_t kept = 0;
    for (size_t i = 0; i < places_.size(); ++i)
      if (i + 1 == places_.size() || Name(places_[i]) != Name(places_[i + 1])) places_[kept++] = places_[i];
    places_.resize(kept);
    return Ok();
  }

  size_t size() const { return taken_ ? places_.size() : Map() ? Map()->size() : 0; }

  // f(name) for every variable in name order; no value is decoded.
  template <class F>
  void EachName(F&& f) const {
    if (!taken_) {
      if (const auto* map = Map())
        for (const auto& entry : *map) f(std::string_view(entry.first));
      return;
    }
    for (const Place& p : places_) f(Name(p));
  }

  // f(name, value) for every variable in name order.
  template <class F>
  void Each(F&& f) const {
    if (!taken_) {
      if (const auto* map = Map())
        for (const auto& [name, value] : *map) f(std::string_view(name), value);
      return;
    }
    const std::string_view text = read_.response->Result.data;
    json::ParseOptions opts = json::AnswerOptions();  // as the answer was read
    opts.allow_trailing = true;  // the value ends where its text does
    for (const Place& p : places_) {
      auto value = json::Parse(text.substr(p.value_at), opts);
      f(Name(p), value ? *value : json::Value());
    }
  }

 private:
  struct Place {
    size_t value_at;
    uint32_t name_at, name_size;
  };
  std::string_view Name(const Place& p) const { return std::string_view(names_).substr(p.name_at, p.name_size); }
  const EnvVars* Map() const {
    const auto& vars = read_.result->Entity->Environment->EnvironmentVariables;
    return vars ? &*vars : nullptr;
  }

  EnvRead read_;
  bool taken_ = false;
  std::string names_;
  std::vector<Place> places_;
};

}  // namespace

Result<EnvVars> getEnvVars(std::string_view project_id, std::string_view space_id, std::string_view env_id) {
  // Taken into the set as the text is read, or moved out of the record: the variables are held
  // once, and the answer's text and record go when the read does.
  EnvVars vars;
  bool taken = false;
  auto got = ReadEnv(
      project_id, space_id, env_id,
      [&vars](std::string_view name, json::Value& value, size_t, size_t) {
        vars.insert_or_assign(std::string(name), std::move(value));
        return true;
      },
      taken, EnvUse::kWriteBack);
  if (!got) return std::unexpected(got.error());
  if (taken) return vars;
  auto& environment = *got->result->Entity->Environment;
  if (!environment.EnvironmentVariables) return EnvVars{};
  return std::move(*environment.EnvironmentVariables);
}

Status updateEnvVars(std::string_view project_id, std::string_view, std::string_view env_id, const EnvVars& vars) {
  env::EnvironmentsUpdateOptions o;
  o.EnvironmentGuid = std::string(env_id);
  // No space id: an environment of a space fails the operation's check of its project id.
  if (!project_id.empty()) o.ProjectID = std::string(project_id);
  o.EntityenvironmentenvironmentVariables = vars;
  auto updated = environmentv2::GetApiClient()->EnvironmentsUpdateWithContext(core::Context::Background(), &o);
  if (updated.error) return std::unexpected(std::move(*updated.error));
  return Ok();
}

Result<std::vector<std::string>> readArray(const std::vector<std::string>& env, const std::string& file) {
  std::vector<std::string> names;
  if (!file.empty()) {
    auto text = utils::ReadFile(file);
    if (!text) return Fail(fmt::format("Error opening file: {}, error: {}", file, text.error().message()));
    auto doc = json::Parse(*text);
    const bool texts = doc && doc->is_array() &&
                       std::all_of(doc->as_array().begin(), doc->as_array().end(), [](const json::Value& v) { return v.is_string(); });
    if (texts) {
      for (const auto& v : doc->as_array()) names.push_back(v.as_string());
    } else {
      for (std::string_view line : SplitAll(*text, '\n')) {
        line = TrimField(line, utils::kWhiteSpace);
        if (!line.empty() && !line.starts_with('#')) names.emplace_back(line);
      }
    }
  }
  names.insert(names.end(), env.begin(), env.end());
  return names;
}

std::map<std::string, std::string> ReadVelParams(std::string_view text, std::string& messages) {
  std::map<std::string, std::string> vars;
  Section section = Section::kNone;
  for (std::string_view raw : SplitAll(text, '\n')) {
    if (raw.empty()) continue;
    const std::string_view line = TrimField(raw, " \n\r");
    if (line.starts_with('[') && line.ends_with(']')) {
      if (line == "[EnvVarDefns]") section = Section::kDefinitions;
      else if (line == "[EnvVarValues]") section = Section::kValues;
      else if (line == "[PROJECT]" || line == "[InternalSettings]" || line == "[AUTO-PURGE]") section = Section::kSettings;
      continue;
    }
    switch (section) {
      case Section::kNone: break;
      case Section::kDefinitions: {
        const auto f = SplitAll(line, '\\');
        const auto unable = [&] { messages += fmt::format("Unable to process {} in [EnvVarDefns]", f[0]); };
        if (f.size() < 5) {
          unable();
          break;
        }
        const std::string_view type = f[3];
        const std::string_view given = TrimField(TrimField(f[4], utils::kWhiteSpace), "\"");
        std::string value;
        bool read = true;
        if (IsTextType(type)) value = Unquoted(f[4]);
        else if (type == "Number" || type == "Numeric") read = ReadNumber(given, value);
        else if (type == "Float") read = ReadFloat(given, value);
        else if (type == "Boolean") read = ReadBool(given, value);
        else {
          unable();
          break;
        }
        if (!read) unable();
        vars[Unquoted(f[0])] = std::move(value);
        break;
      }
      case Section::kValues: {
        const auto f = SplitAll(line, '\\');
        if (f.size() == 3)
          vars[Unquoted(f[0])] = Unquoted(f[2]);
        else
          messages += fmt::format("Unable to process {} in [EnvVarValues] section", line);
        break;
      }
      case Section::kSettings: {
        const auto p = SplitAll(line, '=');
        if (p.size() == 2 && !p[1].empty())
          vars[std::string(p[0])] = std::string(p[1]);
        else if (p.size() != 2)
          messages += fmt::format("Unable to process {} in [PROJECT/InternalSettings/AUTO-PURGE] section", line);
        break;
      }
    }
  }
  return vars;
}

std::map<std::string, std::string> getVelParams(std::string_view text) {
  std::string messages;
  auto vars = ReadVelParams(text, messages);
  (void)lib::io::Print(messages);
  return vars;
}

Status RunEnvVarList(EnvVarListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = EnvIDOf(u, scope, runner.ID, runner.Name, runner.Types);
  ListedVars vars;
  u.HandleError(vars.Read(scope.ProjectID, scope.SpaceID, id), kGetFailed);
  // Texts as they are, other values in their generic text form. Line by line in blocks: a large
  // environment is not printed from one more copy of it; the table's names are measured first.
  utils::LineBlocks out;
  if (runner.Sort) {
    utils::MeasuredTable table;
    table.MeasureTitles({"Name", "Value"});
    vars.EachName([&](std::string_view name) { table.Measure({name, {}}); });
    table.TitleLines(out.block(), {"Name", "Value"});
    vars.Each([&](std::string_view name, const json::Value& value) {
      if (out.lost()) return;
      table.Line(out.block(), {name, utils::GenericText(value)});
      out.Next();
    });
  } else {
    std::string line;
    vars.Each([&](std::string_view name, const json::Value& value) {
      if (out.lost()) return;
      line.assign(name).append(" = ").append(utils::GenericText(value));
      out.block() += utils::Escaped(line);
      out.block() += '\n';
      out.Next();
    });
  }
  if (auto done = out.Finish(); !done) return done;
  utils::PrintTotal(static_cast<int64_t>(vars.size()), "Environment Variables");
  utils::PrintStatus(0);
  return Ok();
}

Status RunEnvVarUpdate(EnvVarUpdateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = EnvIDOf(u, scope, runner.ID, runner.Name, runner.Types, true);
  EnvVars vars = VarsOf(u, scope, id);
  auto given = readParams(runner.Env, runner.EnvFile);
  u.HandleError(given ? Ok() : Status(std::unexpected(given.error())), kInputFailed);
  for (auto& [name, value] : *given) vars[name] = std::move(value);
  u.HandleError(updateEnvVars(scope.ProjectID, scope.SpaceID, id, vars), kUpdateFailed);
  utils::PrintStatus(0);
  return Ok();
}

Status RunEnvVarDelete(EnvVarDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = EnvIDOf(u, scope, runner.ID, runner.Name, runner.Types, true);
  EnvVars vars = VarsOf(u, scope, id);
  auto names = readArray(runner.Env, runner.EnvFile);
  u.HandleError(names ? Ok() : Status(std::unexpected(names.error())), kInputFailed);
  std::string missing;
  for (const auto& name : *names)
    if (vars.erase(name) == 0)
      missing += utils::Escaped(fmt::format("Cannot delete key {}, key not in the environment.", name)) + "\n";
  (void)lib::io::Print(missing);
  u.HandleError(updateEnvVars(scope.ProjectID, scope.SpaceID, id, vars), "Failed to delete environment.");
  utils::PrintStatus(0);
  return Ok();
}

Status RunVelParamsCreate(VelParamsCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  std::string name = runner.Name;
  std::string id = runner.ID;
  if (id.empty() && !name.empty()) {
    id = EnvIDOf(u, scope, "", name, "velder");
  } else if (id.empty()) {
    // Neither given: the last listed velder environment whose name begins with "default".
    auto listed = getEnvs(core::Context::Background(), scope.ProjectID, scope.SpaceID, "velder");
    u.HandleError(listed.error, kFindingEnv);
    if (listed.result && listed.result->Resources)
      for (const auto& e : *listed.result->Resources) {
        const std::string n = e.Metadata && e.Metadata->Name ? *e.Metadata->Name : std::string();
        if (!n.starts_with("default")) continue;
        name = n;
        id = e.Metadata->AssetID.value_or("");
      }
  }
  utils::PrintLine(fmt::format("Using Environment {}({})", name, id));
  auto text = utils::ReadFile(runner.EnvFile);
  u.HandleError(text ? Ok() : Status(std::unexpected(text.error())), "Failed to read the VelParams from file");
  EnvVars vars;
  for (auto& [key, value] : getVelParams(*text)) vars[key] = json::Value(std::move(value));
  // The file replaces the whole set: one that defines nothing would empty it.
  if (vars.empty())
    u.Fail(Error(fmt::format("{} defines no variable in a known section; the environment's variables are left as "
                             "they are",
                             runner.EnvFile)),
           kUpdateFailed);
  u.HandleError(updateEnvVars(scope.ProjectID, scope.SpaceID, id, vars), kUpdateFailed);
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
