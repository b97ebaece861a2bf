#pragma once
// Waiting for a space to settle: after `space create` and `space delete` (unless --async) and
// in `space wait`. Each poll reads the space once; the first failed read ends the wait.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "lib/cli/command.h"
#include "plugin/commands/pattern/pattern.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "utils/utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::spacev2 {

// The states a read may report without a warning, and those that end a wait.
inline constexpr std::array<std::string_view, 5> spaceAllStates = {"deleted", "deleting", "active", "error",
                                                                   "preparing"};
inline constexpr std::array<std::string_view, 3> spaceReadyStates = {"deleted", "active", "error"};

// One read of the space: the record and the answer that holds it (null when there is no space).
struct SpaceRead {
  std::shared_ptr<sdk::spacev2::SpaceResource> space;
  utils::Response response;
};

// The state in the space's entity status; empty when the read holds none.
std::string SpaceState(const sdk::spacev2::SpaceResource* space);

// One poll: done with no space when it is gone (no answer, or an error whose text holds
// "could not be found"); done with the error of any other failed read; done in a ready state
// (the state "error" with an error of empty text); else poll again. A state outside
// spaceAllStates prints a verbose line first.
utils::Poll<SpaceRead> isSpaceReady(const sdk::spacev2::SpacesGetOptions& options, utils::Utils& u,
                                    utils::WaitErrorHandler& handler);

// The --async switch of the shared utilities; off when they do not offer waiting.
bool WaitIsAsync(utils::Utils& u);

// The answer of a create or delete, checked (a failed one ends the command), followed by the
// wait unless --async; the outcome carries the answer to process in place of the request's.
// A create whose space ends "deleted" or gone comes back as a failure; a delete whose space
// still reads "active" after spaceDeleteActiveBound ends the command.
// limit_seconds > 0: a create wait past it comes back with the timeout error.
pattern::SendOutcome WaitAfterCreate(utils::Utils& u, const pattern::SendOutcome& created, int32_t limit_seconds = 0);
pattern::SendOutcome WaitAfterDelete(utils::Utils& u, const pattern::SendOutcome& deleted, const std::string& space_id);

// `space wait`: waits for an existing space; settles on any ready state or a gone space.
struct SpacesWaitCommandRunner {
  std::string SpaceID;
  utils::Utils* u = nullptr;
  // Builds the client for the running command (the group's command helper).
  pattern::Runner* helper = nullptr;

  void Run(lib::cli::Command& command);
};

// The `space wait` command over its runner (which must outlive the command).
std::unique_ptr<lib::cli::Command> GetSpacesWaitCommand(SpacesWaitCommandRunner& runner);

// Puts the waits behind the create and delete senders and adds `space wait` to the root that
// holds the built commands. Called once from ApplyWrappers.
void InstallSpaceWaits(pattern::ServiceRuntime& runtime);

}  // namespace tessel::plugin::commands::spacev2
