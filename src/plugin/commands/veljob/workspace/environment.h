#pragma once
// Environments, hardware specifications and environment variables: the seven environment and
// hardware-specification commands, the four variable commands, and what they share.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/commands.h"

namespace tessel::sdk::environmentv2 {
struct HardwareSpecificationEntityDefinition;
struct HardwareSpecificationVelderDefinition;
}  // namespace tessel::sdk::environmentv2

namespace tessel::plugin::commands::veljob {

// An environment's variables, name to value; values read from the service keep their JSON kind.
using EnvVars = std::map<std::string, json::Value>;

// The id of the hardware specification named `name` in the scope, or of one made with that
// name, description and Velder sizes (none: an empty Velder part). `spec_id` is not sent.
Result<std::string> createHWSpec(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 const std::string& name, const std::string& description, const std::string& spec_id,
                                 std::shared_ptr<sdk::environmentv2::HardwareSpecificationVelderDefinition> velder);

// The node, Spark and Velder parts of a definition (absent: none), from "Hardware Spec:" on,
// with no line break at the end; service text escaped.
std::string printHwSpec(const sdk::environmentv2::HardwareSpecificationEntityDefinition* definition);

// The variables of the environment (empty when the answer holds none), read to be written back:
// only a checked read counts (writeback.h). Each call takes a new environments client.
Result<EnvVars> getEnvVars(std::string_view project_id, std::string_view space_id, std::string_view env_id);
// Sets the environment's whole variable set to `vars`. The operation is addressed by project
// alone: with no project id it fails at its validation and sends nothing.
Status updateEnvVars(std::string_view project_id, std::string_view space_id, std::string_view env_id,
                     const EnvVars& vars);

// The names of a file (a JSON array of texts, or one name a line, "#" lines and empty ones
// skipped), then the --env values.
Result<std::vector<std::string>> readArray(const std::vector<std::string>& env, const std::string& file);

// The variables a VelParams file defines, every value a text; `messages` gets the
// "Unable to process ..." texts of the lines that define nothing (or a zero).
std::map<std::string, std::string> ReadVelParams(std::string_view text, std::string& messages);
// ReadVelParams with its messages printed on standard output.
std::map<std::string, std::string> getVelParams(std::string_view text);

}  // namespace tessel::plugin::commands::veljob
