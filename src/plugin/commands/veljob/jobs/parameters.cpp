// A job's parameters, environment and parameter sets.
#include "plugin/commands/veljob/jobs/parameters.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>
#include <ostream>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/parametersetv2/parametersetv2.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;
namespace ps = sdk::parametersetv2;

// Creates the configuration on first use and returns it by reference, so callers write straight
// into the job. An existing configuration is changed in place, and a copied job holding the same
// shared pointer sees the change too.
jb::JobRuntimeConfiguration& ConfigurationOf(jb::JobEntityJob& job) {
  if (!job.Configuration) job.Configuration = std::make_shared<jb::JobRuntimeConfiguration>();
  return *job.Configuration;
}

// The text of a parameter-set value: numbers in their shortest form, null "<nil>".
std::string SetValueText(const std::optional<json::Value>& v) {
  return v ? utils::GenericText(*v, utils::NumberForm::kShortest21) : std::string("<nil>");
}

jb::JobParameter Parameter(const std::string& name, const json::Value& value) {
  jb::JobParameter p;
  p.Name = name;
  p.Value = value;
  return p;
}

// A spec's set name selects one set: an empty one (".vs1", "=x") selects none, where the lookup
// would list them all.
constexpr std::string_view kNoSetName = "an empty name selects no parameter set";

// The first match of a lookup of parameter sets, read whole.
Result<std::shared_ptr<ps::ParameterSet>> ReadSet(const ContextPtr& ctx, std::string_view project_id,
                                                  std::string_view space_id, std::string_view name) {
  if (name.empty()) return Fail(fmt::format("Failed to find parameter set {}, {}", name, kNoSetName));
  OrielList found = findParamset(ctx, project_id, space_id, name);
  if (found.error) return Fail(fmt::format("Failed to find parameter set {}, {}", name, found.error->message()));
  if (found.items.empty()) return Fail(fmt::format("Failed to find parameter set {}, no parameter set", name));
  // The lookup is used only for its id; the parameters and value sets come from this second read.
  // When several sets match, the first one listed is taken.
  auto set = GetParameterSet(ctx, project_id, space_id, found.items.front().ID);
  if (set.error) return std::unexpected(std::move(*set.error));
  if (!set.result) return Fail(fmt::format("Failed to find parameter set {}, no parameter set", name));
  return set.result;
}

// Null when the answer carries no entity or no parameter-set body. The pointer belongs to `set`,
// so it must not outlive it.
const ps::ParameterSetObject* SetObject(const ps::ParameterSet& set) {
  return set.Entity && set.Entity->ParameterSet ? set.Entity->ParameterSet.get() : nullptr;
}

// Accepts the null that SetObject may return, so callers need no check of their own. A value set
// without a name matches only an empty `name`. The result points into the set's own list.
const ps::ValueSet* FindValueSet(const ps::ParameterSetObject* set, std::string_view name) {
  if (set == nullptr || !set->ValueSets) return nullptr;
  for (const ps::ValueSet& v : *set->ValueSets)
    if (v.Name.value_or("") == name) return &v;
  return nullptr;
}

}  // namespace

Result<std::string> marshalJobProperties(std::string_view name, const json::Value& value) {
  switch (value.type()) {
    case json::Type::Bool:
    case json::Type::String:
    case json::Type::Int:
    case json::Type::UInt:
    case json::Type::Double:
    case json::Type::RawNumber:
      return utils::GenericText(value, utils::NumberForm::kFixed6);
    default:
      // A list, an object or null has no text an environment variable could hold.
      return Fail(fmt::format("the value of {} is {}, which has no text form", name, json::ToCompact(value)));
  }
}

// The first value without a text form fails the whole list, so callers never get a partial
// environment.
Result<std::vector<std::string>> flattenParams(const ParamMap& params) {
  std::vector<std::string> out;
  out.reserve(params.size());
  for (const auto& [name, value] : params) {
    auto text = marshalJobProperties(name, value);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(name + "=" + *text);
  }
  return out;
}

// Only the text after the first dot is tested: "$A" and "db.$A" are environment names, while
// "a.b.$C" is not, because what follows its first dot is "b.$C".
bool addToEnv(std::string_view name) {
  if (name.starts_with('$')) return true;
  const size_t dot = name.find('.');
  return dot != std::string_view::npos && name.substr(dot + 1).starts_with('$');
}

// The greedy first group is what splits at the last "=": "a=b=c" gives the name "a=b" and the
// value "c". Leading blanks are dropped from the name, and a text without "=" is skipped. The
// pattern is compiled once, on the first call.
ParamMap readJobParams(const jb::JobEntityJob& job) {
  static const re2::RE2 kLine(R"(^\s*(.*)=(.*))");
  ParamMap params;
  if (job.Configuration)
    if (const json::Value* list = job.Configuration->GetProperty("job_parameters"); list && list->is_array())
      for (const json::Value& e : list->as_array()) {
        std::string name, value;
        if (re2::RE2::PartialMatch(utils::GenericText(e), kLine, &name, &value)) params[name] = json::Value(value);
      }
  // Written after the configuration's texts so that these entries replace those of the same name.
  // An entry without a value is kept, with a default JSON value.
  if (job.JobParameters)
    for (const jb::JobParameter& p : *job.JobParameters)
      params[p.Name.value_or("")] = p.Value.value_or(json::Value());
  return params;
}

// Starts from the job's own parameters and lays the given ones over them, so parameters that are
// not mentioned keep their values. Names are sorted by addToEnv, which means a parameter called
// plain "env" stays an ordinary parameter here and does not choose an environment.
Status processJobParams(const ContextPtr& ctx, const ParamMap& params, std::string_view project_id,
                        std::string_view space_id, std::string_view job_id, jb::JobEntityJob& job) {
  ParamMap existing = readJobParams(job);
  ParamMap env;
  for (const auto& [name, value] : params) {
    if (addToEnv(name)) {
      // Without this the name would be listed twice. With "$A"=1 on the job and "$A"=2 given, the
      // old entry goes and only the 2 from `env` is written.
      existing.erase(name);
      env[name] = value;
    } else {
      existing[name] = value;
    }
  }
  // The call also adds the configuration's variables to `env`, so the lists below must be built
  // after it.
  if (!env.empty())
    if (auto st = processEnvParams(ctx, env, project_id, space_id, job_id, job); !st) return st;
  std::vector<jb::JobParameter> list;
  list.reserve(existing.size() + env.size());
  for (const auto& [name, value] : existing) list.push_back(Parameter(name, value));
  for (const auto& [name, value] : env) list.push_back(Parameter(name, value));
  // Replaces the list whole, including the entries processEnvParams has just appended to it; they
  // are already in `list`, so each is written once.
  job.JobParameters = std::move(list);
  return Ok();
}

// Changes `env` as well as the job: the entry that selects the environment is taken out and the
// configuration's variables are put in. Callers that read the map afterwards see the merged
// result.
Status processEnvParams(const ContextPtr& ctx, ParamMap& env, std::string_view project_id, std::string_view space_id,
                        std::string_view, jb::JobEntityJob& job) {
  jb::JobRuntimeConfiguration& config = ConfigurationOf(job);
  // "env" is looked at first and decides the id when both names are given. The entry used is
  // erased, since it selects an environment and would otherwise be exported as a variable itself.
  if (auto named = env.find("env"); named != env.end()) {
    auto id = findEnv(ctx, project_id, space_id, utils::GenericText(named->second), "velder");
    if (!id) return std::unexpected(std::move(id.error()));
    config.EnvID = *id;
    env.erase(named);
  } else if (auto id = env.find("env_id"); id != env.end()) {
    config.EnvID = utils::GenericText(id->second);
    env.erase(id);
  }
  if (config.EnvVariables)
    for (const std::string& v : *config.EnvVariables) {
      // Splits at the first "=", so "A=b=c" is the variable A with the value "b=c"; readJobParams
      // splits its texts at the last one.
      const size_t eq = v.find('=');
      if (eq == std::string::npos) continue;
      // try_emplace leaves a given entry alone, so the caller's value wins over the
      // configuration's. The old value goes in as a string and comes out of flattenParams
      // unchanged: "N=5" stays "N=5", while a given JSON number 5 is written "5.000000".
      env.try_emplace(v.substr(0, eq), json::Value(v.substr(eq + 1)));
    }
  // Flattened before either list is touched: a value without a text form returns here with
  // job_parameters and env_variables as they were, though env_id may already be set.
  auto flat = flattenParams(env);
  if (!flat) return std::unexpected(std::move(flat.error()));
  if (!job.JobParameters) job.JobParameters.emplace();
  for (const auto& [name, value] : env) job.JobParameters->push_back(Parameter(name, value));
  config.EnvVariables = std::move(*flat);
  return Ok();
}

// Works in two steps on the same job. The environment step runs second and meets the variables the
// first step left in the configuration, so for one name the value from `given.env` is the one that
// ends up in env_variables.
std::expected<ParamMap, ParamsFailure> ApplyGivenParams(const ContextPtr& ctx, std::string_view project_id,
                                                        std::string_view space_id, std::string_view job_id,
                                                        const GivenParams& given, jb::JobEntityJob& job) {
  auto failed = [](std::string context, Error e) { return std::unexpected(ParamsFailure{std::move(context), std::move(e)}); };
  ParamMap params;
  if (!given.params.empty() || !given.param_file.empty() || !given.paramsets.empty()) {
    auto read = readParams(given.params, given.param_file);
    if (!read) return failed("Error reading params", std::move(read.error()));
    params = std::move(*read);
    // Must follow the reading of the given parameters: the merge only fills names that are absent,
    // which is how a value given by name beats one from a paramset.
    mergeParamSet(ctx, project_id, space_id, params, given.paramsets);
    if (Status st = processJobParams(ctx, params, project_id, space_id, job_id, job); !st)
      return failed("Error processing params", std::move(st.error()));
  }
  if (!given.env.empty()) {
    auto env = readParams(given.env, "");
    if (!env) return failed("Error reading env", std::move(env.error()));
    if (Status st = processEnvParams(ctx, *env, project_id, space_id, job_id, job); !st)
      return failed("Error processing env", std::move(st.error()));
  }
  return params;
}

// For "db.prod=src" the set is "db", the value set "prod" and the source "src". If "prod" holds
// host="h0" and "src" has a parameter host="h1", the result is "db.host"="h1"; without "=src" it
// is "h0".
Result<ParamMap> getParamSetValues(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                   std::string_view paramset) {
  const size_t eq = paramset.find('=');
  // The source is cut off before dots are looked for, so only the left part has to follow NAME or
  // NAME.VALUESET. Without "=", substr with npos takes the whole text.
  const std::string_view left = paramset.substr(0, eq);
  const std::string_view source = eq == std::string_view::npos ? std::string_view() : paramset.substr(eq + 1);
  std::string_view set_name = left, value_set;
  if (const size_t dot = left.find('.'); dot != std::string_view::npos) {
    set_name = left.substr(0, dot);
    value_set = left.substr(dot + 1);
    if (value_set.find('.') != std::string_view::npos)
      return Fail(fmt::format("paramset name incorrectly formatted: {}", left));
  }
  // Kept apart from `value_set` being empty: "db." asks for a value set with an empty name,
  // whereas "db" asks for the set's own parameters.
  const bool with_value_set = left.find('.') != std::string_view::npos;
  if (set_name.empty()) return Fail(fmt::format("Failed to find parameter set {}, {}", set_name, kNoSetName));
  std::map<std::string, std::string, std::less<>> from_source;
  if (!source.empty()) {
    auto set = ReadSet(ctx, project_id, space_id, source);
    if (!set) return std::unexpected(std::move(set.error()));
    // Only non-empty string values of the source count; a parameter holding anything else leaves
    // the target set's own value in force.
    if (const ps::ParameterSetObject* o = SetObject(**set); o && o->Parameters)
      for (const ps::Parameter& p : *o->Parameters)
        if (p.Value && p.Value->is_string() && !p.Value->as_string().empty())
          from_source[p.Name.value_or("")] = p.Value->as_string();
  }
  auto set = ReadSet(ctx, project_id, space_id, set_name);
  if (!set) return std::unexpected(std::move(set.error()));
  const ps::ParameterSetObject* object = SetObject(**set);
  ParamMap values;
  // The source is searched by the bare parameter name, but the result is stored under the set's
  // name. Names found only in the source add nothing. Values are stored as text, so a number from
  // a set is not given six decimals if it later becomes an environment variable.
  auto put = [&](const std::string& name, const std::optional<json::Value>& value) {
    auto s = from_source.find(name);
    values[fmt::format("{}.{}", set_name, name)] = json::Value(s != from_source.end() ? s->second : SetValueText(value));
  };
  // With a value set, only the entries it lists are returned; parameters it leaves out are not
  // filled from the set's defaults.
  if (with_value_set) {
    const ps::ValueSet* vs = FindValueSet(object, value_set);
    if (vs == nullptr) return Fail(fmt::format("Failed to find the valueset with name {}", value_set));
    if (vs->Values)
      for (const ps::ValueSetEntry& v : *vs->Values) put(v.Name.value_or(""), v.Value);
  } else if (object != nullptr && object->Parameters) {
    // A set without parameters gives an empty map and no error.
    for (const ps::Parameter& p : *object->Parameters) put(p.Name.value_or(""), p.Value);
  }
  return values;
}

void mergeParamSet(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id, ParamMap& params,
                   const std::vector<std::string>& paramsets) {
  for (const std::string& paramset : paramsets) {
    auto values = getParamSetValues(ctx, project_id, space_id, paramset);
    if (!values) {
      (void)lib::io::Print("\n");
      utils::PrintOperands({"Failed while getting parameter set values, defaults will be used.", paramset});
      (void)lib::io::Print("\n");
      // Why the defaults are used goes to standard error.
      lib::io::Cerr() << utils::Escaped(values.error().message()) << std::endl;
      continue;
    }
    // Earlier paramsets win: after "db.prod", a following "db.test" adds only the parameters that
    // "prod" did not list.
    for (auto& [name, value] : *values) params.try_emplace(name, std::move(value));
  }
}

std::vector<jb::ParameterSets> setJobParameterSets(const ContextPtr& ctx, std::string_view project_id,
                                                   std::string_view space_id, const std::vector<jb::ParameterSets>& refs,
                                                   const std::vector<std::string>& paramsets) {
  // The job's references left, in their order.
  std::vector<const jb::ParameterSets*> left;
  // Holds pointers into `refs`, which stays unchanged for the whole call; the entries are copied
  // only at the end.
  for (const jb::ParameterSets& r : refs) left.push_back(&r);
  std::vector<jb::ParameterSets> out;
  for (const std::string& paramset : paramsets) {
    // A reference carries just the set and its value set. The "=SOURCE" part affects the values
    // alone, through getParamSetValues, and is dropped here.
    const std::string_view whole = std::string_view(paramset).substr(0, paramset.find('='));
    const size_t dot = whole.find('.');
    const std::string name(whole.substr(0, dot));
    const std::optional<std::string> value_set =
        dot == std::string_view::npos ? std::nullopt : std::optional<std::string>(whole.substr(dot + 1));
    OrielList found = name.empty() ? OrielList{.error = Error(std::string(kNoSetName))}
                                   : findParamset(ctx, project_id, space_id, name);
    if (found.error || found.items.empty()) {
      utils::PrintOperands({"Error finding paramset ", name});
      continue;
    }
    // Only a named value set needs the full read, to check that it exists.
    if (value_set) {
      auto set = GetParameterSet(ctx, project_id, space_id, found.items.front().ID);
      if (set.error || !set.result) continue;
      if (FindValueSet(SetObject(*set.result), *value_set) == nullptr) {
        utils::PrintOperands({"Failed to find the valueset with name ", *value_set});
        continue;
      }
    }
    // Done after the checks, so a paramset that was skipped above leaves the job's own reference
    // to that set in place.
    std::erase_if(left, [&](const jb::ParameterSets* r) { return r->Name.value_or("") == name; });
    jb::ParameterSets ref;
    ref.Name = name;
    ref.Ref = found.items.front().ID;
    ref.ValueSet = value_set;
    out.push_back(std::move(ref));
  }
  for (const jb::ParameterSets* r : left) out.push_back(*r);
  return out;
}

}  // namespace tessel::plugin::commands::veljob
