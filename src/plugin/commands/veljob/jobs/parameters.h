#pragma once
// A job's parameters, environment and parameter sets: the values read by params.h merged into a
// job definition, and the parameter-sets client the paramsets are read through (a new client per
// call, from the job tool's activated service). The project id names the scope when it is not
// empty, else the space id; job ids are passed along only.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/params.h"
#include "sdk/runtime/operation.h"

namespace tessel::sdk::jobv2 {
struct JobEntityJob;
struct ParameterSets;
}  // namespace tessel::sdk::jobv2
namespace tessel::sdk::parametersetv2 {
class ParameterSetV2;
struct ParameterSet;
struct ParameterSetPagedCollection;
}  // namespace tessel::sdk::parametersetv2

namespace tessel::plugin::commands::veljob {

// The text a value takes as an environment variable: texts as they are, true/false, numbers
// with six decimals (a JSON 5 is "5.000000"). A list, an object or null has none: an error
// naming the parameter.
Result<std::string> marshalJobProperties(std::string_view name, const json::Value& value);

// Every entry as NAME=VALUE (marshalJobProperties), in name order.
Result<std::vector<std::string>> flattenParams(const ParamMap& params);

// "$NAME" and "PREFIX.$NAME" name environment variables.
bool addToEnv(std::string_view name);

// The job's own parameters: the configuration's "job_parameters" texts (NAME=VALUE, split at
// the last "="), then its job_parameters over them.
ParamMap readJobParams(const sdk::jobv2::JobEntityJob& job);

// Sets the values on the job's parameters and moves the environment-variable ones to its
// environment (processEnvParams); job_parameters becomes the job's parameters followed by the
// environment entries.
Status processJobParams(const ContextPtr& ctx, const ParamMap& params, std::string_view project_id,
                        std::string_view space_id, std::string_view job_id, sdk::jobv2::JobEntityJob& job);

// Applies environment entries: "env" names a "velder" environment whose id becomes env_id
// (else "env_id" is the id); the configuration's own variables are added where no entry has
// their name; the entries are appended to job_parameters and become env_variables.
Status processEnvParams(const ContextPtr& ctx, ParamMap& env, std::string_view project_id, std::string_view space_id,
                        std::string_view job_id, sdk::jobv2::JobEntityJob& job);

// What a run or an update of a job is given by name: parameter items and a parameter file, the
// paramsets whose values fill the names not given, and environment entries.
struct GivenParams {
  std::vector<std::string> params;
  std::string param_file;
  std::vector<std::string> paramsets;
  std::vector<std::string> env;
};
// Why applying them stopped: the step's context ("Error reading params", "Error processing env"...)
// and its error.
struct ParamsFailure {
  std::string context;
  Error error;
};
// Applies what was given to the job: when parameters, a file or paramsets are given, the
// parameters read with the paramsets' values merged in (mergeParamSet) go through
// processJobParams; then the environment entries through processEnvParams. The parameters as
// merged (empty when none were given).
std::expected<ParamMap, ParamsFailure> ApplyGivenParams(const ContextPtr& ctx, std::string_view project_id,
                                                        std::string_view space_id, std::string_view job_id,
                                                        const GivenParams& given, sdk::jobv2::JobEntityJob& job);

// The values a paramset (NAME, NAME.VALUESET, with "=SOURCE" or not) stands for, each under
// "NAME.<parameter>" as text.
Result<ParamMap> getParamSetValues(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                   std::string_view paramset);
// Adds each paramset's values under names not yet present. A paramset that fails is reported (its
// lines on standard output, the error on standard error) and skipped.
void mergeParamSet(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id, ParamMap& params,
                   const std::vector<std::string>& paramsets);
// The job's parameter-set references with the given paramsets first: one per paramset found (its value
// set when given), in paramset order, then the job's other references in their order.
std::vector<sdk::jobv2::ParameterSets> setJobParameterSets(const ContextPtr& ctx, std::string_view project_id,
                                                           std::string_view space_id,
                                                           const std::vector<sdk::jobv2::ParameterSets>& refs,
                                                           const std::vector<std::string>& paramsets);

}  // namespace tessel::plugin::commands::veljob
