#pragma once
// One run of a job in detail: get-jobrun and jobrunstat (declared with the command table), and
// the run tables jobrunstat prints.
#include "plugin/commands/veljob/jobrun_records.h"

namespace tessel::sdk::jobv2 {
struct AssetMetadata;
}

namespace tessel::plugin::commands::veljob {

// The run's tables on standard output: the run, its stages and links (each when it has any)
// and its user status (when not empty), between empty lines; nothing without an entity.
void printJobRun(const JobRunEntity* entity, const sdk::jobv2::AssetMetadata* metadata);
std::string JobRunText(const JobRunEntity* entity, const sdk::jobv2::AssetMetadata* metadata);

}  // namespace tessel::plugin::commands::veljob
