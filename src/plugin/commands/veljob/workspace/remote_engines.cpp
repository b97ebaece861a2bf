// Remote engines registered with the data-integration service: list-remote-engines and
// remove-remote-engine, over the raw layer.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "lib/io/stdio.h"
#include "lib/json/reindent.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_workspace.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kRegisterPath = "/data_intg/v3/flows_runtime/remote_engine/register";

// The registration endpoint's answer: a build failure under one context, a failed request under
// the other.
std::string CallRegister(Utilities& u, const std::shared_ptr<core::Authenticator>& authenticator,
                         std::string_view method, const TextMap& query, std::string_view build_context,
                         std::string_view call_context) {
  RawRequest request = getBuilder(method, {}, query, kRegisterPath);
  if (request.error) u.Fail(*request.error, build_context);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) u.Fail(*answer.error, call_context);
  return std::move(answer.body);
}

Result<std::vector<RemoteEngine>> DecodeEngines(std::string_view body) {
  auto tree = ParseAnswer(body);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_array()) return Fail("the answer is not a JSON array");
  std::vector<RemoteEngine> engines;
  for (const json::Value& v : tree->as_array()) {
    if (!v.is_object()) return Fail("an engine of the answer is not a JSON object");
    RemoteEngine e;
    if (auto st = lib::model::DecodeFields(RemoteEngine::Info(), &v, &e); !st) return std::unexpected(st.error());
    engines.push_back(std::move(e));
  }
  return engines;
}

// The engine whose display name is `name` exactly; a name of two fails.
Status getRemoteEngine(RemoveRemoteEngineCommandRunner& runner, std::string& id,
                       const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request = getBuilder("GET", {}, {}, kRegisterPath);
  if (request.error) return std::unexpected(*request.error);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) return std::unexpected(*answer.error);
  auto engines = DecodeEngines(answer.body);
  if (!engines) return std::unexpected(engines.error());
  // The engine is removed: the name must name one.
  std::vector<std::string> ids;
  for (const RemoteEngine& e : *engines)
    if (e.Name == runner.Name && std::find(ids.begin(), ids.end(), e.ID) == ids.end()) ids.push_back(e.ID);
  if (ids.size() > 1) return std::unexpected(utils::OnlyOneNamed(runner.Name, "remote engines", ids));
  if (!ids.empty()) {
    id = ids.front();
    return Ok();
  }
  return Fail(fmt::format("Unable to find the engine with name {}", runner.Name));
}

}  // namespace

Status RunListRemoteEngine(ListRemoteEngineCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  auto authenticator = VelJobAuthenticator(u, "Error creating authenticator");
  const std::string body = CallRegister(u, authenticator, "GET", {}, "Failed to build request to list remote engines",
                                        "Failed to call to list remote engines");
  if (u.GetOutputFormat() == "json") {
    // Re-indented as it came, never decoded into engines.
    auto text = json::Reindent(body);
    if (!text) u.Fail(text.error(), "Error marshaling response");
    (void)lib::io::Print(*text + "\n");
  } else {
    auto engines = DecodeEngines(body);
    if (!engines) u.Fail(engines.error(), "Error marshaling the file content");
    utils::Aligner table;
    // Each cell keeps the blanks around its tab, as the rows are laid out.
    auto row = [&](std::string_view name, std::string_view id, std::string_view version, std::string_view host,
                   std::string_view time) {
      table.Row({fmt::format("{} ", name), fmt::format(" {} ", id), fmt::format(" {} ", version),
                 fmt::format(" {} ", host), fmt::format(" {}", time)});
    };
    row("Name", "ID", "Version", "Host Name", "Update Time");
    for (const RemoteEngine& e : *engines)
      row(e.Name, e.ID, e.Version, e.HostName,
          utils::FormatLocal(utils::WallFromUnixSeconds(e.UpdatedAt / 1000), utils::LocalForm::kDateTimeZone));
    table.Print();
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunRemoveRemoteEngine(RemoveRemoteEngineCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  auto authenticator = VelJobAuthenticator(u, "Error creating authenticator");
  if (!runner.Name.empty())
    u.HandleError(getRemoteEngine(runner, runner.ID, authenticator),
                  fmt::format("Failed to resolve remote engine name {}", runner.Name));
  const std::string body =
      CallRegister(u, authenticator, "DELETE", {{"engine_id", runner.ID}}, "Failed to build request to remove remote engine",
                   "Failed to call to remove remote engine");
  utils::PrintBlock(body);
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
