#pragma once
// How a run record is read from the service: the sizes its reading takes, which the plain form
// in pipeline-follow.h takes at their defaults.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/commands/veljob/pipelines/pipeline-follow.h"

namespace tessel::plugin::commands::veljob {

// The manifest's literal is read in segments of about `segment` bytes; an answer of
// `give_back_from` bytes or more is read into memory of the reader's own, whose pages go back as
// the manifest is read.
struct RecordReading {
  size_t segment = kManifestSegment;
  size_t give_back_from = kGiveBackFrom;
};

// ReadRunFlow with the reading's sizes.
RunFlow ReadRunFlow(const ContextPtr& ctx, PipelineCall call, std::string_view project_id, std::string_view space_id,
                    const std::string& run_id, const std::shared_ptr<core::Authenticator>& authenticator,
                    const RecordReading& reading);

}  // namespace tessel::plugin::commands::veljob
