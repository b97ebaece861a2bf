// One streamed raw download through the job tool's raw layer (pipelineGetRestAPI with a file
// sink), driven by bench/veljob/stream.sh: the URL's body written whole to the output file.
//   veljob_stream <base-url> <path> <output-file>
#include <fmt/format.h>

#include <string>

#include "core/authenticators.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "utils/utils.h"

namespace veljob = tessel::plugin::commands::veljob;

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: veljob_stream <base-url> <path> <output-file>\n");
    return 2;
  }
  auto service = veljob::NewVelJob({.URL = argv[1], .Authenticator = tessel::core::NewNoAuthAuthenticator()});
  if (!service) return 1;
  auto file = tessel::utils::AtomicFile::Create(argv[3], tessel::utils::Holds::kBytes);
  if (!file) {
    fmt::print(stderr, "{}\n", file.error().message());
    return 1;
  }
  veljob::RawRequest request = veljob::getBuilder(**service, "GET", {}, {}, argv[2]);
  veljob::StreamedAnswer a =
      veljob::pipelineGetRestAPI(tessel::core::NewNoAuthAuthenticator(), request, {.file = file->get()});
  if (a.error) {
    fmt::print(stderr, "{}\n", a.error->message());
    return 1;
  }
  fmt::print("{}\n", a.bytes);
  return 0;
}
