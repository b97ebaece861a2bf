// The wait commands: one row per resource that goes through states, one run function and one
// readiness check for all of them. A row names its get operation, the flags that fill the get's
// options and the resource's states.
#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "lib/json/json.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"
#include "plugin/commands/pattern/pattern.h"
#include "sdk/haldengaugewellv2/haldengaugewellv2.h"
#include "utils/result.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::haldengaugewellv2 {
namespace {

namespace gw = ::tessel::sdk::haldengaugewellv2;
using lib::cli::Command;

// One flag of a wait command. The row drives the flag's help text, the use line and the option
// member that Run fills from it.
struct Parameter {
  std::string_view flag;    // "data-mart-id"
  std::string_view name;    // "data mart": whose id it is
  // Looked up with FindField in the options record, so it must be spelled as that record spells
  // it; an unknown name ends in "option field ... not found" when the flag is given.
  std::string_view member;  // the get options' member: "DataMartID"
  bool required;
};

// Names are compared exactly, case included. A failure state sets ready as well as error, because
// ready alone decides whether the state is listed in the help text.
struct ResourceState {
  std::string_view name;
  bool ready;  // final: the wait ends
  bool error;  // final, as a failure
};

// One read of the resource: the answer holding only the resource, its JSON, or the error.
struct Fetched {
  // Null when the get failed or answered without a result.
  utils::Response resource;
  // The JSON form of the same record, which StateOf and FailureText read, so that one readiness
  // check serves each record type.
  json::Value encoded;
  utils::OptError error;
};

// A row is what Run, IsResourceReady and GetWaitCommand work from; a new resource needs a row here
// and no code of its own.
struct AsyncResource {
  std::string_view path;  // the group the command goes under
  std::string_view name;
  // The order matters: Run takes the value of the first flag as the id shown in error messages.
  std::span<const Parameter> parameters;  // the resource's own id first
  // Describes the type that get casts its argument to. Both must name the same Options type, since
  // the options travel as an untyped pointer and the compiler can't check the match.
  const lib::model::RecordInfo& (*options)();
  Fetched (*get)(const void* options);
  // Must list waiting states too: a state without a row ends the wait with "Unexpected state".
  std::span<const ResourceState> states;
};

// The get operation of a row, its answer as the resource alone. Its record prints as the get
// command's does: the group registered it with the get command's result.
template <class Options, auto Get>
Fetched Fetch(const void* options) {
  // The service instance is dereferenced here, so Run has to initialize it before the first poll.
  auto r = ((*ServiceInstance()).*Get)(core::Context::Background(), static_cast<const Options*>(options));
  using R = typename decltype(r.result)::element_type;
  Fetched f{nullptr, json::Value(), std::move(r.error)};
  // An answer with neither error nor result leaves resource null; IsResourceReady then sees an
  // empty state, which matches no row.
  if (f.error || !r.result) return f;
  f.encoded = lib::model::EncodeRecord(R::Info(), r.result.get());
  auto resource = std::make_shared<core::DetailedResponse>();
  resource->Result.kind = core::ResultKind::Model;
  resource->Result.model = r.result;
  resource->Result.json = f.encoded;
  f.resource = std::move(resource);
  return f;
}

// Data marts, service providers, subscriptions and data sets. "deleting" goes on waiting beside
// the service's older spelling.
constexpr ResourceState kCommonStates[] = {
    {"active", true, false},          {"deleteing", false, false}, {"deleting", false, false},
    {"disabled", true, false},        {"error", true, true},       {"pending_delete", false, false},
    {"preparing", false, false},
};
// Reading a row: "running" is {false, false} and keeps the wait going, "completed" ends it well,
// and "failed" ends it with an error.
constexpr ResourceState kDistributionStates[] = {
    {"completed", true, false}, {"failed", true, true}, {"initializing", false, false}, {"running", false, false}};
constexpr ResourceState kInstanceStates[] = {{"active", true, false},        {"deleteing", false, false},
                                             {"deleting", false, false},     {"failed", true, true},
                                             {"pending_delete", false, false}, {"preparing", false, false}};
constexpr ResourceState kRunStates[] = {
    {"error", true, true}, {"finished", true, false}, {"queued", false, false}, {"running", false, false}};
constexpr ResourceState kExplanationStates[] = {{"finished", true, false}, {"in_progress", false, false}};

constexpr Parameter kDataMart[] = {{"data-mart-id", "data mart", "DataMartID", true}};
constexpr Parameter kServiceProvider[] = {{"service-provider-id", "service provider", "ServiceProviderID", true}};
constexpr Parameter kSubscription[] = {{"subscription-id", "subscription", "SubscriptionID", true}};
constexpr Parameter kDataSet[] = {{"data-set-id", "data set", "DataSetID", true}};
// The distribution's id comes first although its data set contains it, because messages name the
// resource being waited for.
constexpr Parameter kDistribution[] = {{"data-distribution-id", "data distribution", "DataDistributionID", true},
                                       {"data-set-id", "data set", "DataSetID", true}};
constexpr Parameter kInstance[] = {{"monitor-instance-id", "monitor instance", "MonitorInstanceID", true}};
constexpr Parameter kRun[] = {{"monitoring-run-id", "monitoring run", "MonitoringRunID", true},
                              {"monitor-instance-id", "monitor instance", "MonitorInstanceID", true}};
// The subscription is optional: when its flag is not given, Run leaves that option as the new
// options object had it.
constexpr Parameter kExplanation[] = {{"explanation-task-id", "explanation task", "ExplanationTaskID", true},
                                      {"subscription-id", "subscription", "SubscriptionID", false}};

// In each row the Info function and the Fetch instance name the same options type. Rows have
// static storage, so the run functions can keep references to them.
const AsyncResource kResources[] = {
    {"data-mart", "data mart", kDataMart, &gw::DataMartsGetOptions::Info,
     &Fetch<gw::DataMartsGetOptions, &gw::HaldenGaugewellV2::DataMartsGetWithContext>, kCommonStates},
    {"service-provider", "service provider", kServiceProvider, &gw::ServiceProvidersGetOptions::Info,
     &Fetch<gw::ServiceProvidersGetOptions, &gw::HaldenGaugewellV2::ServiceProvidersGetWithContext>, kCommonStates},
    {"subscription", "subscription", kSubscription, &gw::SubscriptionsGetOptions::Info,
     &Fetch<gw::SubscriptionsGetOptions, &gw::HaldenGaugewellV2::SubscriptionsGetWithContext>, kCommonStates},
    {"data-set", "data set", kDataSet, &gw::DataSetsGetOptions::Info,
     &Fetch<gw::DataSetsGetOptions, &gw::HaldenGaugewellV2::DataSetsGetWithContext>, kCommonStates},
    {"data-set distribution", "data distribution", kDistribution, &gw::DistributionsGetOptions::Info,
     &Fetch<gw::DistributionsGetOptions, &gw::HaldenGaugewellV2::DistributionsGetWithContext>, kDistributionStates},
    {"monitor instance", "monitor instance", kInstance, &gw::InstancesGetOptions::Info,
     &Fetch<gw::InstancesGetOptions, &gw::HaldenGaugewellV2::InstancesGetWithContext>, kInstanceStates},
    {"monitor run", "monitoring run", kRun, &gw::RunsGetOptions::Info,
     &Fetch<gw::RunsGetOptions, &gw::HaldenGaugewellV2::RunsGetWithContext>, kRunStates},
    {"explanation-task", "explanation task", kExplanation, &gw::ExplanationTasksGetOptions::Info,
     &Fetch<gw::ExplanationTasksGetOptions, &gw::HaldenGaugewellV2::ExplanationTasksGetWithContext>,
     kExplanationStates},
};

// What the readiness check is given: the row, the get's options and the id it waits for.
struct Subject {
  const AsyncResource* resource;
  // Made by the row's options record and owned here for the whole wait; each poll passes the same
  // object to get.
  std::shared_ptr<void> options;
  std::string id;
};

// Accepts null and non-objects and gives null for them, so calls can be nested along a path
// without a check at each step.
const json::Value* Member(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->Find(key) : nullptr;
}

// Reads entity.status.state. A missing or non-string state becomes the empty string, which the
// caller treats like an unknown state.
std::string StateOf(const json::Value& encoded) {
  const json::Value* state = Member(Member(Member(&encoded, "entity"), "status"), "state");
  return state != nullptr && state->is_string() ? state->as_string() : std::string();
}

// The service's reasons of a failed resource, one line each; else the state it reached.
std::string FailureText(const Subject& s, const json::Value& encoded, std::string_view state) {
  // The path is entity.status.failure.errors; if a step is absent the pointer is null and the
  // fallback text below is used.
  const json::Value* errors =
      Member(Member(Member(Member(&encoded, "entity"), "status"), "failure"), "errors");
  std::string text;
  if (errors != nullptr && errors->is_array()) {
    for (const json::Value& e : errors->as_array()) {
      const json::Value* message = Member(&e, "message");
      // Entries without a usable message are skipped before the separator is added, so they leave
      // no blank lines: "a", "" and "b" give "a", a line break, then "b".
      if (message == nullptr || !message->is_string() || message->as_string().empty()) continue;
      if (!text.empty()) text += '\n';
      text += message->as_string();
    }
  }
  if (!text.empty()) return text;
  return fmt::format("the {} '{}' reached the state {}", s.resource->name, s.id, lib::text::QuoteShown(state));
}

// One poll: fetch the resource, find its state in the row's table and report whether to stop, with
// the resource and an error if there is one.
utils::Poll<utils::Response> IsResourceReady(const Subject& s, utils::Utils& u, utils::WaitErrorHandler& handler) {
  Fetched f = s.resource->get(s.options.get());
  if (f.error) {
    // A failed get is passed to the handler, whose answer becomes the result of this poll; the
    // state table is not consulted.
    return handler.HandleWaitError<utils::Response>(u, *f.error,
                                                    fmt::format("Unable to get {} of ID {}", s.resource->name, s.id));
  }
  const std::string state = f.resource ? StateOf(f.encoded) : std::string();
  const ResourceState* row = nullptr;
  for (const ResourceState& r : s.resource->states) {
    if (r.name == state) {
      row = &r;
      break;
    }
  }
  // The code after this block dereferences row, so it depends on Fail not returning.
  if (row == nullptr) {
    u.Fail(Error(fmt::format("Unexpected state: {}", lib::text::QuoteShown(state))),
           fmt::format("Error waiting for {} to become ready", s.resource->name));
  }
  // Tested before ready, since failure states have both set and would otherwise pass as success.
  // The resource is returned along with the error.
  if (row->error) return {true, f.resource, Error(FailureText(s, f.encoded, state))};
  return {row->ready, f.resource, std::nullopt};
}

// Joins the final states for the help text, failures included: the common table gives "active,
// disabled, error", the distribution table "completed, failed".
std::string ReadyStates(const AsyncResource& r) {
  std::string out;
  for (const ResourceState& s : r.states) {
    if (!s.ready) continue;
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

void Run(const AsyncResource& r, utils::Utils& u, Command& cmd) {
  u.ConfirmRunningCommand();
  pattern::InitializeServiceInstance(Declarations(), u, &cmd);
  const lib::model::RecordInfo& info = r.options();
  // The id is kept as text only for messages; the get reads its ids from the options filled below.
  Subject subject{&r, info.make(), pattern::GivenText(cmd, r.parameters.front().flag).value_or("")};
  for (const Parameter& p : r.parameters) {
    std::optional<std::string> text = pattern::GivenText(cmd, p.flag);
    if (!text) continue;
    // The flag maps to a member name, and the field found by it supplies the JSON key and the
    // decoder.
    const lib::model::FieldInfo* field = info.FindField(p.member);
    if (field == nullptr) u.Fail(Error(fmt::format("option field {} not found", p.member)), "Internal error");
    // The text is wrapped in a one-key object so that the field's own decoder converts it and
    // writes it into the untyped options at the member's address.
    json::Value props = json::Value::MakeObject();
    props.as_object().Set(field->key, json::Value(*text));
    if (auto st = field->decode(&props, field->key, field->member(subject.options.get())); !st)
      u.Fail(st.error(), "Internal error");
  }
  auto [resource, error] = utils::WaitUntilReady<Subject, utils::Response>(u, subject, &IsResourceReady);
  // When the wait gives no resource, an empty response takes its place, so ProcessResponse gets a
  // non-null pointer together with the error.
  u.ProcessResponse(resource ? resource : std::make_shared<core::DetailedResponse>(), error);
}

std::unique_ptr<Command> GetWaitCommand(const AsyncResource& r, utils::Utils& u) {
  std::string use = "wait";
  // The placeholder is the flag name in capitals, as in "wait --data-mart-id DATA-MART-ID".
  for (const Parameter& p : r.parameters) {
    use += fmt::format(" --{} {}", p.flag, lib::text::UpperAscii(p.flag));
  }
  const std::string short_text = fmt::format("Wait until the {} is ready.", r.name);
  const std::string long_text = fmt::format("Wait until the {} enters one of these states: {}.", r.name, ReadyStates(r));
  // The usage texts are all stored before the flag specs are built from them, so the vector no
  // longer grows while specs are made from its strings.
  std::vector<std::string> usages;
  for (const Parameter& p : r.parameters) usages.push_back(fmt::format("ID of the {}.", p.name));
  std::vector<lib::cli::FlagSpec> flags;
  for (size_t i = 0; i < r.parameters.size(); ++i)
    flags.push_back({.name = r.parameters[i].flag, .usage = usages[i], .required = r.parameters[i].required});
  auto made = Command::Make({.use = use,
                             .short_desc = short_text,
                             .long_desc = long_text,
                             .flags = flags,
                             .disable_flags_in_use_line = true});
  if (!made) u.Fail(made.error(), "Internal error");
  // The run function keeps this pointer and the reference to the row, so u must outlive the
  // command.
  utils::Utils* up = &u;
  (*made)->SetRun([&r, up](Command& cmd, const lib::cli::Args&) -> Status {
    Run(r, *up, cmd);
    return Ok();
  });
  return std::move(*made);
}

}  // namespace

std::map<std::string, std::unique_ptr<Command>> GetWaitCommands(utils::Utils& u) {
  std::map<std::string, std::unique_ptr<Command>> commands;
  // The path is the key, so two rows with one path would leave only the later command. A path with
  // a space, such as "monitor run", names a nested group.
  for (const AsyncResource& r : kResources) commands[std::string(r.path)] = GetWaitCommand(r, u);
  return commands;
}

}  // namespace tessel::plugin::commands::haldengaugewellv2
