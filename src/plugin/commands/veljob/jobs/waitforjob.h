#pragma once
// Waiting for a job's run: the reference time of --after and --since, and the wait for a run
// created after it. RunWaitForJob is declared with the command table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob {

// The number of a --since text: a 16-bit integer, decimal or with a 0x, 0o, 0b or 0 prefix;
// one that does not read is 0, one out of range the nearest limit.
int64_t ParseSinceNumber(std::string_view text);

// The reference time: --after ("2023-01-01:12:12:12", local) when given, else --since ("5m",
// "30s") back from the clock's wall time, else none. A bad --after fails with
// a reading failure; a --since of another unit with "Invalid format".
Result<std::optional<utils::Clock::wall_time>> SinceReference(std::string_view after, std::string_view since);

// The first listed run created strictly after `reference`: its runtime_job_id, else its asset
// id. Listed again every run_appearance until `wait` seconds have passed ("Timedout waiting
// for job to start"); "Waiting for a job run..." is printed before the first pause.
Result<std::string> waitForJobRun(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                  std::string_view job_id, utils::Clock::wall_time reference, int64_t wait);

}  // namespace tessel::plugin::commands::veljob
