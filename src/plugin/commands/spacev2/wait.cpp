/*
 * Polls a space until it settles, for the commands that create, delete or just wait. The create
 * and delete senders are wrapped: the inner sender makes the request, then the wrapper polls
 * through one shared loop, unless the asynchronous mode is on, and returns the outcome. The waits
 * differ in their check function; the one for deletes builds on the plain one and adds a time
 * bound for a space that stays active. The wait command is built by hand and borrows a helper
 * runner to set up the service client, which must exist before the first poll.
 */
#include "plugin/commands/spacev2/wait.h"

#include <algorithm>
#include <any>
#include <deque>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/cli/flag.h"
#include "lib/json/json.h"
#include "lib/text/quote.h"
#include "plugin/commands/spacev2/spacev2.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using lib::cli::Command;
using sdk::spacev2::SpaceResource;
using sdk::spacev2::SpacesGetOptions;

bool In(std::span<const std::string_view> set, std::string_view state) {
  return std::find(set.begin(), set.end(), state) != set.end();
}

std::shared_ptr<SpaceResource> SpaceOf(const utils::Response& response) {
  if (!response) return nullptr;
  // The pointer form of any_cast gives null for a model of another type, where the reference form
  // would throw.
  if (const auto* p = std::any_cast<std::shared_ptr<SpaceResource>>(&response->Result.model)) return *p;
  return nullptr;
}

// An answer without a result, keeping the status and headers of `from`.
utils::Response EmptyAnswer(const utils::Response& from) {
  auto r = std::make_shared<core::DetailedResponse>();
  if (from) {
    r->StatusCode = from->StatusCode;
    r->Headers = from->Headers;
  }
  return r;
}

std::pair<SpaceRead, utils::OptError> WaitFor(utils::Utils& u, const std::string& space_id,
                                              const utils::CheckFunc<SpacesGetOptions, SpaceRead>& check,
                                              int32_t limit_seconds = 0) {
  SpacesGetOptions options;
  options.SetSpaceID(space_id);
  return utils::WaitUntilReadyWithin<SpacesGetOptions, SpaceRead>(u, options, check, limit_seconds);
}

// The check after a delete: a space that still reads "active" has not been taken up yet, so
// polling goes on; past spaceDeleteActiveBound from the start of the wait the command fails
// instead of reporting a deletion that did not happen.
utils::CheckFunc<SpacesGetOptions, SpaceRead> isSpaceDeleted(utils::Utils& u) {
  const utils::WaitSettings& s = utils::GetWaitSettings();
  // A clock in the wait settings takes precedence over the steady clock, so the bound can be
  // checked without real waiting.
  auto now = [&s] { return s.now ? s.now() : std::chrono::steady_clock::now(); };
  // The start is taken when the check is made, not at its first call, so the first poll already
  // counts against the bound.
  return [now, start = now(), &u](const SpacesGetOptions& options, utils::Utils&,
                                  utils::WaitErrorHandler& handler) -> utils::Poll<SpaceRead> {
    utils::Poll<SpaceRead> poll = isSpaceReady(options, u, handler);
    // Unfinished polls, errors and other states pass through unchanged. A space that is gone has
    // an empty state and also leaves here as done.
    if (!poll.done || poll.error || SpaceState(poll.result.space.get()) != "active") return poll;
    // Turns a finished poll back into an unfinished one. With the bound at five minutes, an active
    // state read after four minutes polls again, and one read at exactly five fails.
    if (now() - start < spaceDeleteActiveBound) return utils::Poll<SpaceRead>{false, std::move(poll.result), {}};
    u.Fail(Error(fmt::format("the space '{}' is still active after its deletion was requested",
                             options.SpaceID.value_or(""))),
           "Error waiting for the space to be deleted");
  };
}

// Runners of `space wait`, one per built tree; they live as long as the commands that call them.
std::deque<SpacesWaitCommandRunner>& WaitRunners() {
  // The flag target and the run callback keep pointers into these runners. A deque leaves its
  // elements in place when it grows at the end, where a vector could move them.
  static std::deque<SpacesWaitCommandRunner> runners;
  return runners;
}

// Declares the helper runner that sets up the service for the wait command; the command's words
// and flags are built separately below.
const pattern::CommandDecl kWaitDecl = {
    .word = "wait",
    .id = "space-wait",
    .operation = {&SpacesGetOptions::Info, nullptr, nullptr, false},
};

}  // namespace

// A gap at any level gives an empty string, so callers can compare states without testing for
// null.
std::string SpaceState(const SpaceResource* space) {
  if (space == nullptr || !space->Entity || !space->Entity->Status || !space->Entity->Status->State) return {};
  return *space->Entity->Status->State;
}

// Returns whether polling is done, the last read and an error. A client that is not set up ends
// the wait with an error at once.
utils::Poll<SpaceRead> isSpaceReady(const SpacesGetOptions& options, utils::Utils& u, utils::WaitErrorHandler&) {
  if (!ServiceInstance()) return {true, {}, Error("the spaces client is not set up")};
  auto r = ServiceInstance()->SpacesGetWithContext(core::Context::Background(), &options);
  if (!r.result) {
    // A space that is gone has settled; any other failed read ends the wait at once.
    if (!r.error || r.error->message().find("could not be found") != std::string::npos) return {true, {}, {}};
    return {true, {}, r.error};
  }
  const std::string state = SpaceState(r.result.get());
  // An unknown state is reported but does not end the wait by itself; the ready states decide that
  // at the end.
  if (!In(spaceAllStates, state)) {
    u.Say(fmt::format("Unexpected state {} of space {}", lib::text::QuoteShown(state),
                      lib::text::QuoteShown(options.SpaceID.value_or(""))));
  }
  SpaceRead read{r.result, r.response};
  // The error text is empty and the read is kept, so the caller still has the space itself to show
  // with the failure.
  if (state == "error") return {true, std::move(read), Error("")};
  return {In(spaceReadyStates, state), std::move(read), {}};
}

// Utilities without wait support count as not asynchronous, so the commands then wait.
bool WaitIsAsync(utils::Utils& u) {
  const auto* w = dynamic_cast<const utils::WaitUtils*>(&u);
  return w != nullptr && w->GetAsync();
}

pattern::SendOutcome WaitAfterCreate(utils::Utils& u, const pattern::SendOutcome& created, int32_t limit_seconds) {
  // The request's own error is dealt with first; the asynchronous mode then returns the create
  // answer untouched.
  u.CheckResponseForError(created.response, created.error);
  if (WaitIsAsync(u)) return created;
  auto space = SpaceOf(created.response);
  // Polling needs the id from the answer. When it is absent or empty, the answer is returned with
  // an error in place of a poll for no space.
  if (!space || !space->Metadata || !space->Metadata->ID || space->Metadata->ID->empty()) {
    return {created.response, Error("the answer of the create request holds no space id to wait for")};
  }
  const std::string id = *space->Metadata->ID;
  auto [read, error] = WaitFor(u, id, &isSpaceReady, limit_seconds);
  // A create only succeeded when the space is there at the end: a space that was deleted or
  // disappeared meanwhile is a failure, not a result.
  if (!error && !read.space) {
    error = Error(fmt::format("the space '{}' could not be found while waiting for it to become active", id));
  } else if (!error && SpaceState(read.space.get()) == "deleted") {
    error = Error(fmt::format("the space '{}' was deleted while waiting for it to become active", id));
  }
  // With no space read there is no body to show, so the status and headers of the create answer
  // are kept and the error tells the cause.
  if (!read.space) return {EmptyAnswer(created.response), error};
  return {read.response, error};
}

pattern::SendOutcome WaitAfterDelete(utils::Utils& u, const pattern::SendOutcome& deleted, const std::string& space_id) {
  u.CheckResponseForError(deleted.response, deleted.error);
  if (WaitIsAsync(u)) return deleted;
  auto [read, error] = WaitFor(u, space_id, isSpaceDeleted(u));
  // A space that can still be read, for example in the state "deleted", is itself the result.
  if (read.space) return {read.response, error};
  // Gone, or a failed read: the delete's own answer stands as the result. Its headers are left
  // out, since they are printed when the read failed.
  auto answer = EmptyAnswer(nullptr);
  json::Value record = json::Value::MakeObject();
  // The status stands both in the record and on the answer. A delete answered with 204 whose space
  // is then gone gives a "status_code" of 204; without a response it is 0.
  record.as_object().Set("status_code", json::Value(deleted.response ? deleted.response->StatusCode : int64_t{0}));
  record.as_object().Set("result", json::Value());
  answer->StatusCode = deleted.response ? deleted.response->StatusCode : 0;
  answer->Result.kind = core::ResultKind::Json;
  answer->Result.json = std::move(record);
  return {answer, error};
}

void SpacesWaitCommandRunner::Run(Command& command) {
  u->ConfirmRunningCommand();
  // Has to come before the wait, since the check ends with an error when no service instance
  // exists.
  helper->InitializeServiceInstance(command);
  auto [read, error] = WaitFor(*u, SpaceID, &isSpaceReady);
  // A space that is gone ends the wait without an error, so an empty answer is processed then.
  u->ProcessResponse(read.space ? read.response : EmptyAnswer(nullptr), error);
}

// The command keeps the address of the runner for its flag and its run step, so the runner must
// outlive it.
std::unique_ptr<Command> GetSpacesWaitCommand(SpacesWaitCommandRunner& runner) {
  auto command = std::make_unique<Command>("wait --space-id SPACE_ID");
  command->SetShort(lib::cli::Text::Static("Wait until the space is ready."));
  command->SetLong(lib::cli::Text::Static("Wait until the space creation or deletion is finished."));
  command->SetDisableFlagsInUseLine(true);
  auto added = command->AddFlag({.name = "space-id",
                                 .usage = "The space identification.",
                                 .required = true,
                                 .target = &runner.SpaceID,
                                 .static_texts = true});
  if (!added) runner.u->Fail(added.error(), "Internal error");
  SpacesWaitCommandRunner* r = &runner;
  command->SetRun([r](Command& cmd, const lib::cli::Args&) -> Status {
    r->Run(cmd);
    return Ok();
  });
  return command;
}

void InstallSpaceWaits(pattern::ServiceRuntime& runtime) {
  if (pattern::Runner* create = runtime.Find("space-create")) {
    utils::Utils* u = &create->utils();
    // The old sender is copied into the callback before the assignment replaces it, so the wrapper
    // calls the real request and not itself.
    create->sender = [inner = create->sender, u](void* options) { return WaitAfterCreate(*u, inner(options)); };
  }
  if (pattern::Runner* del = runtime.Find("space-delete")) {
    utils::Utils* u = &del->utils();
    del->sender = [inner = del->sender, u](void* options) {
      // The sender of this runner is handed delete options, which is where the id to poll for
      // comes from; the delete's answer need not carry one.
      const auto& o = *static_cast<const sdk::spacev2::SpacesDeleteOptions*>(options);
      return WaitAfterDelete(*u, inner(options), o.SpaceID.value_or(""));
    };
  }
  pattern::Runner* list = runtime.Find("space-list");
  // The list command serves as the way to the group that "wait" joins. Without it, its parent or
  // the service declaration, no wait command is added, while the two wrapped senders above stay in
  // place.
  if (list == nullptr || list->command == nullptr || list->command->parent() == nullptr || runtime.decl == nullptr) {
    return;
  }
  utils::Utils& u = list->utils();
  auto helper = std::make_unique<pattern::Runner>(*runtime.decl, kWaitDecl, u);
  SpacesWaitCommandRunner& runner = WaitRunners().emplace_back();
  runner.u = &u;
  runner.helper = helper.get();
  auto command = GetSpacesWaitCommand(runner);
  helper->command = command.get();
  // Moving the owner leaves the helper at the same address, so the pointer stored in the runner
  // stays valid for as long as the runtime keeps it.
  runtime.runners.push_back(std::move(helper));
  list->command->parent()->AddCommand(std::move(command));
}

}  // namespace tessel::plugin::commands::spacev2
