// `veljob version`: the job tool's own version, then each data-integration component's and the
// pipelines service's, asked one after another; a component that does not answer is left out.
#include <fmt/format.h>

#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_workspace.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kVelJobVersion = "4.7.0";

// "\t<name padded to 22 characters>: <version>\n"; service texts with their control characters shown.
std::string VersionLine(std::string_view name, std::string_view version) {
  std::string shown = utils::Escaped(name);
  const size_t width = utils::CharWidth(shown);
  if (width < 22) shown.append(22 - width, ' ');
  return fmt::format("\t{}: {}\n", shown, utils::Escaped(version));
}

// The second-to-last segment of a version path.
std::string_view DefaultName(std::string_view path) {
  const size_t last = path.rfind('/');
  const size_t before = path.rfind('/', last - 1);
  return path.substr(before + 1, last - before - 1);
}

}  // namespace

Result<std::string> getPipelineVersion(const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request = getBuilder("GET", {}, {}, "/apis/v1beta1/healthz");
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) {
    utils::PrintLine(fmt::format("Error calling get pipeline version  {}", answer.error->message()));
    return std::unexpected(*answer.error);
  }
  PipelineVersion version;
  if (auto decoded = DecodeAnswer(answer.body, version); !decoded) {
    utils::PrintLine(fmt::format("Error marshalling pipeline version  {}", decoded.error().message()));
    return std::unexpected(decoded.error());
  }
  return version.Version;
}

Status RunVersion(VersionCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  (void)lib::io::Print(fmt::format("VelJob Plugin Version: {}\n\n", kVelJobVersion));
  auto authenticator = VelJobCredentials();
  if (!authenticator) u.HandleError(std::optional<Error>(authenticator.error()), i18n::T("credentials-error"));
  (void)lib::io::Print("Velder Components:\n");
  for (std::string_view path : VelServices) {
    RawRequest request = getBuilder("GET", JSONReadHeaders(), {}, path);
    if (request.error) u.HandleError(request.error, "Failed to build the request");
    RawAnswer answer = pipelineGetRestAPI(*authenticator, request);
    if (!answer) continue;
    VelVersion version;
    version.ServiceName = std::string(DefaultName(path));
    if (!DecodeAnswer(answer.body, version)) continue;
    std::string_view name = version.ServiceName;
    if (name == "VelAssets") name = "vel-assets";
    if (name == "SchemaLibraries") name = "schema_libraries";
    (void)lib::io::Print(VersionLine(name, version.Version));
  }
  if (auto pipeline = getPipelineVersion(*authenticator)) (void)lib::io::Print(VersionLine("pipeline", *pipeline));
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
