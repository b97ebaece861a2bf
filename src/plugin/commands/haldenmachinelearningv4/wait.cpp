#include "plugin/commands/haldenmachinelearningv4/wait.h"

#include <algorithm>
#include <any>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/cli/flag.h"
#include "lib/text/quote.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {
namespace {

using lib::cli::Command;

// The states each resource may report, and those that end a wait ("failed" among them).
struct Watch {
  std::string_view word;
  std::span<const std::string_view> known;
  std::span<const std::string_view> final;
  bool echo;  // the status message is echoed in table mode
};
constexpr std::string_view kDeploymentStates[] = {"failed", "initializing", "ready", "updating"};
constexpr std::string_view kDeploymentFinal[] = {"ready", "failed"};
constexpr std::string_view kTrainingStates[] = {"canceled", "completed", "failed", "pending",
                                                "queued",   "running",   "storing"};
constexpr std::string_view kTrainingFinal[] = {"canceled", "completed", "failed"};
constexpr std::string_view kModelStates[] = {"completed", "failed", "running"};
constexpr std::string_view kModelFinal[] = {"completed", "failed"};
constexpr Watch kDeployment{"deployment", kDeploymentStates, kDeploymentFinal, true};
constexpr Watch kTraining{"training", kTrainingStates, kTrainingFinal, true};
constexpr Watch kModel{"model", kModelStates, kModelFinal, false};

bool In(std::span<const std::string_view> set, std::string_view state) {
  return std::find(set.begin(), set.end(), state) != set.end();
}

template <class R>
std::shared_ptr<R> RecordOf(const utils::Response& response) {
  if (!response) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<R>>(&response->Result.model)) return *p;
  return nullptr;
}

// The answer's result becomes the record last read (nothing for none).
template <class R>
void SetResult(const utils::Response& response, const std::shared_ptr<R>& record) {
  if (!response) return;
  response->Result = {};
  if (!record) return;
  response->Result.kind = core::ResultKind::Model;
  response->Result.model = record;
}

// What one read says, taken out of the resource's own parts.
struct Reading {
  std::optional<std::string> state;  // absent: the record holds none
  std::string message;               // the status message's text
  std::string reason;                // the failure entries' messages, one a line
};

template <class Status>
Reading ReadStatus(const Status* status) {
  Reading r;
  if (status == nullptr) return r;
  r.state = status->State;
  if (status->Message && status->Message->Text) r.message = *status->Message->Text;
  if (status->Failure && status->Failure->Errors) {
    for (const auto& entry : *status->Failure->Errors) {
      if (!entry.Message || entry.Message->empty()) continue;
      if (!r.reason.empty()) r.reason += '\n';
      r.reason += *entry.Message;
    }
  }
  return r;
}

// A new message is shown once, in table mode only.
void Echo(utils::Utils& u, const std::string& text) {
  if (text.empty() || text == lastMessage()) return;
  if (u.OutputIsNotMachineReadable()) u.Say(text);
  lastMessage() = text;
}

template <class R>
utils::Poll<std::shared_ptr<R>> Judge(utils::Utils& u, const Watch& w, const std::string& id,
                                      std::shared_ptr<R> record, const Reading& r, std::string failed) {
  if (w.echo) Echo(u, r.message);
  const std::string state = r.state.value_or("");
  if (!In(w.known, state)) {
    u.Say(fmt::format("Unexpected state {} of {} {}", lib::text::QuoteShown(state), w.word, lib::text::QuoteShown(id)));
  }
  // The service's own reason, where it gives one, is what the report says.
  if (state == "failed") {
    const std::string& why = !r.reason.empty() ? r.reason : !r.message.empty() ? r.message : failed;
    return {true, std::move(record), Error(why)};
  }
  return {In(w.final, state), std::move(record), {}};
}

template <class R, class Options, class Read>
utils::Poll<std::shared_ptr<R>> Check(utils::Utils& u, utils::WaitErrorHandler& handler, const Watch& w,
                                      const std::string& id, const Options& options, Read read) {
  if (!ServiceInstance()) return {true, nullptr, Error("the machine-learning client is not set up")};
  auto got = read(*ServiceInstance(), options);
  if (got.error) {
    return handler.HandleWaitError<std::shared_ptr<R>>(u, *got.error, fmt::format("Unable to get {} {}", w.word, id));
  }
  return {false, got.result, {}};
}

bool IsAsync(utils::Utils& u) {
  const auto* w = dynamic_cast<const utils::WaitUtils*>(&u);
  return w != nullptr && w->GetAsync();
}

std::string TrainingState(const ml::TrainingResource* t) {
  if (t == nullptr || !t->Entity || !t->Entity->Status) return {};
  return t->Entity->Status->State.value_or("");
}

// A canceled training did not do what was asked: after its record is shown, the command fails.
void FailWhenCanceled(utils::Utils& u, const std::shared_ptr<ml::TrainingResource>& t) {
  if (TrainingState(t.get()) != "canceled") return;
  std::string id = t->Metadata ? t->Metadata->ID.value_or("") : std::string();
  std::string text = fmt::format("the training '{}' was canceled", id);
  if (t->Entity->Status->Message && t->Entity->Status->Message->Text && !t->Entity->Status->Message->Text->empty()) {
    text += ": " + *t->Entity->Status->Message->Text;
  }
  u.Fail(Error(text), "Training not completed");
}

// The wait after a good create: the read options from the created record's metadata; the
// answer's result becomes the record last read.
template <class Options, class R, class Fill>
utils::OptError WaitForCreated(utils::Utils& u, const utils::Response& response, const Watch& w,
                               utils::Poll<std::shared_ptr<R>> (*check)(const Options&, utils::Utils&,
                                                                        utils::WaitErrorHandler&),
                               Fill fill) {
  auto created = RecordOf<R>(response);
  if (!created || !created->Metadata || !created->Metadata->ID || created->Metadata->ID->empty()) {
    // Polling an empty id would only fail its validation six times.
    return Error(fmt::format("the answer of the create request holds no {} id to wait for", w.word));
  }
  Options get;
  fill(get, *created->Metadata);
  auto [last, error] = utils::WaitUntilReady<Options, std::shared_ptr<R>>(u, get, check);
  SetResult(response, last);
  return error;
}

// ---- the wait commands ----

struct WaitFlag {
  std::string_view name;
  std::string_view usage;
  bool required = false;
  bool selects = false;  // names what is waited for
};

struct WaitCommand {
  std::string_view group;
  std::string_view use;
  std::string_view short_text;
  std::string_view long_text;
  std::array<WaitFlag, 4> flags;
  // Reads the given ids, waits and prints.
  void (*run)(utils::Utils& u, Command& command);
};

constexpr std::string_view kVersionUsage = "The version date for the API of the form `YYYY-MM-DD`.";
constexpr std::string_view kSpaceUsage = "The ID of the space to use.";
constexpr std::string_view kProjectUsage = "The ID of the project to use.";

std::optional<std::string> Given(Command& command, std::string_view name) { return pattern::GivenText(command, name); }

// Every wait command: "..." first, then the client for the group's API date (the group holds
// the --version every leaf inherits; the command's own one is read by nothing).
void Prepare(utils::Utils& u, Command& command) {
  u.ConfirmRunningCommand();
  pattern::InitializeServiceInstance(Declarations(), u, command.parent());
}

template <class R>
void PrintWaited(utils::Utils& u, const std::shared_ptr<R>& last, const utils::OptError& error) {
  auto response = std::make_shared<core::DetailedResponse>();
  SetResult(response, last);
  u.ProcessResponse(response, error);
}

void RunDeploymentWait(utils::Utils& u, Command& command) {
  Prepare(u, command);
  ml::DeploymentsGetOptions options;
  options.DeploymentID = Given(command, "deployment-id").value_or("");
  options.SpaceID = Given(command, "space-id");
  auto [last, error] = utils::WaitUntilReady<ml::DeploymentsGetOptions, std::shared_ptr<ml::DeploymentResource>>(
      u, options, &isDeploymentReady);
  PrintWaited(u, last, error);
}

void RunTrainingWait(utils::Utils& u, Command& command) {
  Prepare(u, command);
  ml::TrainingsGetOptions options;
  options.TrainingID = Given(command, "training-id").value_or("");
  options.SpaceID = Given(command, "space-id");
  options.ProjectID = Given(command, "project-id");
  auto [last, error] = utils::WaitUntilReady<ml::TrainingsGetOptions, std::shared_ptr<ml::TrainingResource>>(
      u, options, &isTrainingReady);
  PrintWaited(u, last, error);
  if (!error) FailWhenCanceled(u, last);
}

void RunModelWait(utils::Utils& u, Command& command) {
  Prepare(u, command);
  ml::ModelsGetOptions options;
  options.ModelID = Given(command, "model-id").value_or("");
  options.SpaceID = Given(command, "space-id");
  options.ProjectID = Given(command, "project-id");
  auto [last, error] =
      utils::WaitUntilReady<ml::ModelsGetOptions, std::shared_ptr<ml::ModelResource>>(u, options, &isModelReady);
  PrintWaited(u, last, error);
}

const WaitCommand kWaitCommands[] = {
    {"deployment",
     "wait --deployment-id DEPLOYMENT_ID --space-id SPACE_ID",
     "Wait until the deployment is ready.",
     "Wait until the deployment becomes ready or failed.",
     {WaitFlag{"deployment-id", "The deployment ID.", true, true}, WaitFlag{"space-id", kSpaceUsage, true},
      WaitFlag{"version", kVersionUsage}},
     &RunDeploymentWait},
    {"training",
     "wait --training-id TRAINING_ID [--space-id SPACE-ID] [--project-id PROJECT-ID]",
     "Wait until the training is ready.",
     "Wait until the training becomes completed, failed, or canceled.",
     {WaitFlag{"training-id", "The training ID.", true, true}, WaitFlag{"space-id", kSpaceUsage},
      WaitFlag{"project-id", kProjectUsage}, WaitFlag{"version", kVersionUsage}},
     &RunTrainingWait},
    {"model",
     "wait --model-id MODEL_ID [--space-id SPACE_ID] [--project-id PROJECT_ID]",
     "Wait until the model is ready.",
     "Wait until the model upload becomes completed or failed.",
     {WaitFlag{"model-id", "The model ID.", true, true}, WaitFlag{"space-id", kSpaceUsage},
      WaitFlag{"project-id", kProjectUsage}, WaitFlag{"version", kVersionUsage}},
     &RunModelWait},
};

std::unique_ptr<Command> MakeWaitCommand(const WaitCommand& decl, utils::Utils& u) {
  auto command = std::make_unique<Command>(std::string(decl.use));
  command->SetShort(lib::cli::Text::Static(decl.short_text));
  command->SetLong(lib::cli::Text::Static(decl.long_text));
  command->SetDisableFlagsInUseLine(true);
  for (const WaitFlag& f : decl.flags) {
    if (f.name.empty()) continue;
    auto added = command->AddFlag(
        {.name = f.name, .usage = f.usage, .required = f.required, .selects = f.selects, .static_texts = true});
    if (!added) u.Fail(added.error(), "Internal error");
  }
  command->SetRun([run = decl.run, &u](Command& cmd, const lib::cli::Args&) -> Status {
    run(u, cmd);
    return Ok();
  });
  return command;
}

}  // namespace

std::string& lastMessage() {
  static std::string last;
  return last;
}

utils::Poll<std::shared_ptr<ml::DeploymentResource>> isDeploymentReady(const ml::DeploymentsGetOptions& options,
                                                                       utils::Utils& u,
                                                                       utils::WaitErrorHandler& handler) {
  const std::string id = options.DeploymentID.value_or("");
  auto read = Check<ml::DeploymentResource>(u, handler, kDeployment, id, options, [](auto& client, const auto& o) {
    return client.DeploymentsGetWithContext(core::Context::Background(), &o);
  });
  if (read.error) return read;
  const auto* entity = read.result ? read.result->Entity.get() : nullptr;
  return Judge(u, kDeployment, id, std::move(read.result), ReadStatus(entity ? entity->Status.get() : nullptr),
               fmt::format("the deployment '{}' failed", id));
}

utils::Poll<std::shared_ptr<ml::TrainingResource>> isTrainingReady(const ml::TrainingsGetOptions& options,
                                                                   utils::Utils& u, utils::WaitErrorHandler& handler) {
  const std::string id = options.TrainingID.value_or("");
  auto read = Check<ml::TrainingResource>(u, handler, kTraining, id, options, [](auto& client, const auto& o) {
    return client.TrainingsGetWithContext(core::Context::Background(), &o);
  });
  if (read.error) return read;
  const auto* entity = read.result ? read.result->Entity.get() : nullptr;
  Reading r = ReadStatus(entity ? entity->Status.get() : nullptr);
  return Judge(u, kTraining, id, std::move(read.result), r, fmt::format("the training '{}' failed", id));
}

utils::Poll<std::shared_ptr<ml::ModelResource>> isModelReady(const ml::ModelsGetOptions& options, utils::Utils& u,
                                                             utils::WaitErrorHandler& handler) {
  const std::string id = options.ModelID.value_or("");
  auto read = Check<ml::ModelResource>(u, handler, kModel, id, options, [](auto& client, const auto& o) {
    return client.ModelsGetWithContext(core::Context::Background(), &o);
  });
  if (read.error) return read;
  const auto* entity = read.result ? read.result->Entity.get() : nullptr;
  // Nothing being imported: the model is complete.
  if (entity == nullptr || !entity->ContentImportState) return {true, std::move(read.result), {}};
  Reading r;
  r.state = entity->ContentImportState;
  return Judge(u, kModel, id, std::move(read.result), r, fmt::format("the content import of model '{}' failed", id));
}

void InstallCreateWaits(pattern::ServiceRuntime& runtime) {
  if (pattern::Runner* create = runtime.Find("ml-deployment-create")) {
    create->wait = [](pattern::Runner& r, const utils::Response& response, void* o) -> utils::OptError {
      if (IsAsync(r.utils())) return std::nullopt;
      return WaitForCreated<ml::DeploymentsGetOptions, ml::DeploymentResource>(
          r.utils(), response, kDeployment, &isDeploymentReady, [o](auto& get, const auto& meta) {
            get.DeploymentID = meta.ID;
            // The space the deployment was created in, when the answer does not name it.
            get.SpaceID = meta.SpaceID ? meta.SpaceID : static_cast<const ml::DeploymentsCreateOptions*>(o)->SpaceID;
          });
    };
  }
  if (pattern::Runner* create = runtime.Find("ml-model-create")) {
    create->wait = [](pattern::Runner& r, const utils::Response& response, void*) -> utils::OptError {
      // 201: the model is complete; there is no content import to wait for.
      if ((response && response->StatusCode == 201) || IsAsync(r.utils())) return std::nullopt;
      return WaitForCreated<ml::ModelsGetOptions, ml::ModelResource>(
          r.utils(), response, kModel, &isModelReady, [](auto& get, const auto& meta) {
            get.ModelID = meta.ID;
            get.SpaceID = meta.SpaceID;
            get.ProjectID = meta.ProjectID;
          });
    };
  }
  if (pattern::Runner* create = runtime.Find("ml-training-create")) {
    create->wait = [](pattern::Runner& r, const utils::Response& response, void*) -> utils::OptError {
      utils::Utils& u = r.utils();
      if (IsAsync(u)) return std::nullopt;
      utils::OptError error = WaitForCreated<ml::TrainingsGetOptions, ml::TrainingResource>(
          u, response, kTraining, &isTrainingReady, [](auto& get, const auto& meta) {
            get.TrainingID = meta.ID;
            get.SpaceID = meta.SpaceID;
            get.ProjectID = meta.ProjectID;
          });
      auto last = RecordOf<ml::TrainingResource>(response);
      if (!error && TrainingState(last.get()) == "canceled") {
        // Shown as a finished training would be, then reported.
        u.SetTableHeaderOrder(std::vector<std::string>(r.decl().columns.begin(), r.decl().columns.end()));
        u.ProcessResponse(response, std::nullopt);
        FailWhenCanceled(u, last);
      }
      return error;
    };
  }
}

void AddWaitCommands(Command& root, utils::Utils& u) {
  for (const WaitCommand& decl : kWaitCommands) {
    Command* group = nullptr;
    for (const auto& child : root.children())
      if (child->name() == decl.group) group = child.get();
    if (group == nullptr) u.Fail(Error(fmt::format("Failed to add \"wait\" to command \"ml {}\".", decl.group)), "Init error");
    auto command = MakeWaitCommand(decl, u);
    // Like every leaf of the group, it carries the API date on the group's --version.
    pattern::ChainApiDateStep(*command, Declarations());
    group->AddCommand(std::move(command));
  }
}

}  // namespace tessel::plugin::commands::haldenmachinelearningv4
