#include "plugin/commands/groups.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "internal/user/user.h"
#include "lib/cli/used_value.h"
#include "lib/text/quote.h"
#include "plugin/commands/backup/backup.h"
#include "plugin/commands/bnv3/bnv3_commands.h"
#include "plugin/commands/codepackagev2/codepackagev2_commands.h"
#include "plugin/commands/config.h"
#include "plugin/commands/connectionv2/connectionv2.h"
#include "plugin/commands/credentialv2/credentialv2_commands.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/find.h"
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "plugin/commands/hooks.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/notebookv2/notebookv2_commands.h"
#include "plugin/commands/notificationvv1/notificationvv1_commands.h"
#include "plugin/commands/orchestration/orchestration.h"
#include "plugin/commands/parametersetv2/parametersetv2_commands.h"
#include "plugin/commands/pipelinev1/pipelinev1_commands.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/version.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/scope.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "plugin/commands/veljob/frame/commands.h"

namespace tessel::plugin::commands {
namespace {

using lib::cli::Args;
using lib::cli::Command;
using lib::cli::Flag;
using lib::cli::FlagKind;
using lib::cli::FlagSpec;

constexpr std::string_view kSkerryAliases[] = {"gxr"};
constexpr std::string_view kBrennarAliases[] = {"bn"};
constexpr std::string_view kOrchestrationAliases[] = {"orch"};

constexpr GroupKind kPlain = GroupKind::kPlain;

std::unique_ptr<Command> MakeUserGroup(const GroupSpec&, SharedUtils& u) { return internal::user::GetUserCommand(u); }
std::unique_ptr<Command> MakeProjectGroup(const GroupSpec&, SharedUtils& u) { return projectv2::GetProjectV2Command(u); }
std::unique_ptr<Command> MakeAssetGroup(const GroupSpec&, SharedUtils& u) { return tovrinv2::GetAllCommands(u); }
std::unique_ptr<Command> MakeSpaceGroup(const GroupSpec&, SharedUtils& u) { return spacev2::GetSpaceV2Command(u); }
std::unique_ptr<Command> MakeEnvironmentGroup(const GroupSpec&, SharedUtils& u) {
  return environmentv2::GetEnvironmentV2Command(u);
}
std::unique_ptr<Command> MakeJobGroup(const GroupSpec&, SharedUtils& u) { return jobv2::GetAllCommands(u); }
std::unique_ptr<Command> MakeNotebookGroup(const GroupSpec&, SharedUtils& u) { return notebookv2::GetNotebookV2Command(u); }
std::unique_ptr<Command> MakeCodePackageGroup(const GroupSpec&, SharedUtils& u) {
  return codepackagev2::GetCodePackageV2Command(u);
}
std::unique_ptr<Command> MakeParameterSetGroup(const GroupSpec&, SharedUtils& u) {
  return parametersetv2::GetParameterSetV2Command(u);
}
std::unique_ptr<Command> MakeCredentialGroup(const GroupSpec&, SharedUtils& u) {
  return credentialv2::GetCredentialV2Command(u);
}
std::unique_ptr<Command> MakeMachineLearningGroup(const GroupSpec&, SharedUtils& u) {
  return haldenmachinelearningv4::GetAllCommands(u);
}
std::unique_ptr<Command> MakeVelderGroup(const GroupSpec&, SharedUtils& u) { return velderv3::GetVelderV3Command(u); }
std::unique_ptr<Command> MakeVelJobGroup(const GroupSpec&, SharedUtils& u) { return veljob::GetVelJobCommand(u); }
std::unique_ptr<Command> MakeMonitoringGroup(const GroupSpec&, SharedUtils& u) {
  return haldengaugewellv2::GetAllCommands(u);
}
std::unique_ptr<Command> MakeBackupGroup(const GroupSpec&, SharedUtils& u) { return backup::GetBackupCommand(u); }
std::unique_ptr<Command> MakeBrennarGroup(const GroupSpec&, SharedUtils& u) { return bnv3::GetBnV3Command(u); }
std::unique_ptr<Command> MakeNotificationGroup(const GroupSpec&, SharedUtils& u) {
  return notificationvv1::GetNotificationVv1Command(u);
}
std::unique_ptr<Command> MakePipelineGroup(const GroupSpec&, SharedUtils& u) {
  return pipelinev1::GetPipelineV1Command(u);
}
std::unique_ptr<Command> MakeConnectionGroup(const GroupSpec&, SharedUtils& u) {
  return connectionv2::GetConnectionV2Command(u);
}
std::unique_ptr<Command> MakeOrchestrationGroup(const GroupSpec&, SharedUtils& u) {
  return orchestration::GetOrchestrationCommandGroup(u);
}

// The fixed order of the groups under the root.
constexpr GroupSpec kGroups[] = {
    {.name = "config", .use = "config", .short_text = "Manage Configuration", .absent_in_execution_mode = true,
     .kind = kPlain, .make = &getConfigCommand},
    {.name = "asset", .use = "asset [command] [options]", .short_id = "tovrin-short-description",
     .make = &MakeAssetGroup, .hook = &initTovrin},
    {.name = "project", .use = "project [command] [options]", .short_id = "project-short-description",
     .make = &MakeProjectGroup, .hook = &initPym},
    {.name = "space", .use = "space [command] [options]", .short_id = "space-short-description",
     .make = &MakeSpaceGroup, .hook = &initSpaces},
    {.name = "connection", .use = "connection [command] [options]", .short_id = "connection-short-description",
     .make = &MakeConnectionGroup, .hook = &initConnections},
    {.name = "environment", .use = "environment [command] [options]", .short_id = "environment-short-description",
     .make = &MakeEnvironmentGroup, .hook = &initENV},
    {.name = "notebook", .use = "notebook [command] [options]", .short_id = "notebook-short-description",
     .make = &MakeNotebookGroup, .hook = &initNotebooks},
    {.name = "code-package", .use = "code-package [command] [options]", .short_id = "code-package-short-description",
     .make = &MakeCodePackageGroup, .hook = &initCodePackages},
    {.name = "job", .use = "job [command] [options]", .short_id = "job-short-description",
     .make = &MakeJobGroup,
     .hook = &initJobs},
    {.name = "ml", .use = "ml [command] [options]", .short_id = "ml-short-description", .make = &MakeMachineLearningGroup,
     .hook = &initKestrel},
    {.name = "skerry", .use = "skerry [command] [options]", .aliases = kSkerryAliases,
     .short_id = "halden-gaugewell-short-description", .switch_var = "TESSEL_ENABLE_GAUGEWELL",
     .make = &MakeMonitoringGroup, .hook = &initSkerry},
    {.name = "brennar", .use = "brennar [command] [options]", .aliases = kBrennarAliases,
     .short_id = "bn-short-description", .switch_var = "TESSEL_ENABLE_BRENNAR", .override_use_and_aliases = true,
     .make = &MakeBrennarGroup, .hook = &initBrennar},
    {.name = "velder", .use = "velder [command] [options]", .short_id = "velder-short-description",
     .make = &MakeVelderGroup, .hook = &initVel},
    {.name = "veljob", .use = "veljob [command] [options]", .short_id = "veljob-short-description",
     .switch_var = "TESSEL_ENABLE_VELJOB",
     .make = &MakeVelJobGroup, .hook = &initVeljob},
    {.name = "notification", .use = "notification [command] [options]", .short_id = "notification-short-description",
     .switch_var = "TESSEL_ENABLE_NOTIFICATION", .make = &MakeNotificationGroup, .hook = &initNotifications},
    {.name = "orchestration", .use = "orchestration [operation]", .aliases = kOrchestrationAliases,
     .short_text = "Manage Orchestration Flows", .switch_var = "TESSEL_ENABLE_ORCHESTRATION",
     .make = &MakeOrchestrationGroup, .hook = &initOrchestration},
    {.name = "find", .use = "find --oriel-path PATH", .short_text = "Find a resource with Oriel Path",
     .make = &GetFindCommand, .hook = &initFind},
    {.name = "user", .use = "user [command] [options]", .short_id = "user-short-description",
     .switch_var = "TESSEL_ENABLE_USER", .make = &MakeUserGroup, .hook = &initUser},
    {.name = "parameter-set", .use = "parameter-set [command] [options]",
     .short_id = "parameter-set-short-description", .switch_var = "TESSEL_ENABLE_PARAMETER_SET",
     .make = &MakeParameterSetGroup, .hook = &initParameterSet},
    {.name = "backup", .use = "backup [command] [options]", .short_id = "backup-short-description",
     .switch_var = "TESSEL_ENABLE_BACKUP",
     .make = &MakeBackupGroup, .hook = &initBackup},
    {.name = "pipeline", .use = "pipeline [command] [options]", .short_id = "pipeline-short-description",
     .switch_var = "TESSEL_ENABLE_PIPELINES", .make = &MakePipelineGroup, .hook = &initPipeline},
    {.name = "credential", .use = "credential [command] [options]", .short_id = "credential-short-description",
     .switch_var = "TESSEL_ENABLE_CREDENTIAL",
     .make = &MakeCredentialGroup, .hook = &initCredential},
    {.name = "version", .use = "version", .short_text = "Display the tool version", .kind = kPlain,
     .make = &getVersionCommand},
};

constexpr std::string_view kOutputFileUsage = "If set, all output is redirected to a file of the given path";
constexpr std::string_view kAsyncUsage =
    "Run the command asynchronously. By default it waits for the processing to finish.";

std::unordered_set<const Command*>& OutputFlagCommands() {
  static std::unordered_set<const Command*> commands;
  return commands;
}

[[noreturn]] void InternalError(std::string message) { util().Fail(Error(std::move(message)), "Internal error"); }

void Check(const Status& st) {
  if (!st) InternalError(st.error().message());
}

void Check(const Result<Flag*>& added) {
  if (!added) InternalError(added.error().message());
}

void NoHook() {}

bool AnnotationIs(const Command& command, std::string_view key, std::string_view value) {
  auto a = command.Annotation(key);
  return a && *a == value;
}

void AddOutputFlags(Command& command) {
  std::string* target = util().ExposeOutputFilenameVar();
  for (std::string_view name : {"output-path", "output-file"}) {
    Check(command.AddFlag(
        {.name = name, .usage = kOutputFileUsage, .hidden = true, .target = target, .static_texts = true}));
  }
  OutputFlagCommands().insert(&command);
}

// A scope option counts when the command declares it for itself, or, for a command that
// received the output pair, as a persistent option of its own or of an ancestor in the group.
bool DeclaresScopeFlag(const Command& command, std::string_view name, bool with_output_pair) {
  if (const Flag* f = command.LocalFlag(name)) {
    if (!f->persistent() || with_output_pair) return true;
  }
  if (!with_output_pair) return false;
  for (const Command* p = command.parent(); p != nullptr; p = p->parent()) {
    if (const Flag* f = p->LocalFlag(name); f && f->persistent()) return true;
  }
  return false;
}

// The description of --oriel-scope for each set of declared scope kinds, made once.
std::string_view ScopeUsage(unsigned mask) {
  static std::array<std::string, 8> texts;
  std::string& text = texts[mask & 7];
  if (text.empty()) {
    std::string kinds;
    std::string_view first;
    unsigned bit = 0;
    for (const auto& f : OrielScopeFlags()) {
      if (mask & (1u << bit++)) {
        if (first.empty()) {
          first = f.kind;
        } else {
          kinds += " or ";
        }
        kinds += f.kind;
      }
    }
    text = fmt::format("Oriel {} scope, e.g. 'oriel://default-context/{}s/7bccdda4-9752-4f37-868e-891de6c48135'",
                       kinds, first);
  }
  return text;
}

Status ScopeStep(Command& declaring, Command& running, const Args& args) {
  auto scope = extractOrielScope(running, args);
  if (!scope) return std::unexpected(scope.error());
  runtimeConfig().orielScope = *scope;
  util().SetOrielScope(*scope);
  callPreRunInChain(declaring.parent(), args);
  return Ok();
}

void AddScopeFlag(Command& command, unsigned mask) {
  Check(command.AddFlag({.name = "oriel-scope",
                         .usage = ScopeUsage(mask),
                         .selects = true,
                         .target = &runtimeConfig().orielScopeFlag,
                         .static_texts = true}));
  // The scope step and the selection check read the path as the user meant it.
  lib::cli::Mark(*command.LocalFlag("oriel-scope"), lib::cli::kUnquotedAnnotation);
  if (command.persistent_pre_run()) {
    InternalError(fmt::format("Command {} has both PersistentPreRun and PersistentPreRunE defined.",
                              lib::text::QuoteShown(command.CommandPath())));
  }
  Command* declaring = &command;
  command.SetPersistentPreRun(
      [declaring](Command& running, const Args& args) { return ScopeStep(*declaring, running, args); });
}

void RunFixUps(Command& command) {
  discardEmptyTagsInCreateCommands(command);
  initKestrelPluginInCancelJobsCommand(command);
  disablePagination(command);
}

Status FixUpsOnly(Command& command, const Args&) {
  RunFixUps(command);
  return Ok();
}

bool HasEmptyValue(const Flag& f) {
  switch (f.kind()) {
    case FlagKind::kTextList: return f.GetStrings().empty();
    case FlagKind::kTextMap: return f.GetStringMap().empty();
    default: return f.ValueString().empty();
  }
}

}  // namespace

std::span<const GroupSpec> ServiceGroups() { return kGroups; }

std::string_view GroupShortDescription(const GroupSpec& spec) {
  return spec.short_id.empty() ? spec.short_text : i18n::StaticText(spec.short_id);
}

std::unique_ptr<Command> MakeStandInGroup(const GroupSpec& spec, SharedUtils&) {
  auto made = Command::Make({.use = spec.use,
                             .short_desc = GroupShortDescription(spec),
                             .aliases = spec.aliases,
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  if (!made) InternalError(made.error().message());
  return std::move(*made);
}

namespace {

// A command word names a group by the first word of its use text or by an alias, as it names
// the group's stand-in.
bool NamesGroup(const void* row, std::string_view word) {
  const auto& spec = *static_cast<const GroupSpec*>(row);
  if (spec.use.substr(0, spec.use.find(' ')) == word) return true;
  return std::find(spec.aliases.begin(), spec.aliases.end(), word) != spec.aliases.end();
}

// How the root lists a group: a group that is only a stand-in is built whole; any other is a
// deferred stand-in, built when named or when the whole tree is needed.
std::unique_ptr<Command> ListGroup(const void* row) {
  const auto& spec = *static_cast<const GroupSpec*>(row);
  if (spec.make == &MakeStandInGroup) return BuildGroup(spec);
  std::unique_ptr<Command> stand_in = MakeStandInGroup(spec, util());
  stand_in->SetBuilder([](const void* group) { return BuildGroup(*static_cast<const GroupSpec*>(group)); }, &spec);
  return stand_in;
}

}  // namespace

void getAllServiceCommands(Command& root, std::span<const GroupSpec> groups) {
  root.OnInitialize(&initRuntimeConfiguration);

  RuntimeConfiguration& rc = runtimeConfig();
  const FlagSpec global[] = {
      {.name = "orielconfig", .usage = "[Deprecated] Use --oriel-config instead", .persistent = true,
       .target = &rc.orielconfigFlag, .static_texts = true},
      {.name = "oriel-config", .usage = "Configuration file path", .persistent = true, .target = &rc.orielconfigFlag,
       .static_texts = true},
      {.name = "context", .usage = "Name of the configuration context to use. ", .persistent = true,
       .deprecated = "Use --profile flag instead.", .target = &rc.contextFlag, .static_texts = true},
      {.kind = FlagKind::kBool, .name = "raw-output",
       .usage = "If set to true, single values in JSON output mode are not surrounded by quotes", .persistent = true,
       .target = util().ExposeShouldOutputRawJsonVar(), .static_texts = true},
      {.name = "profile", .usage = "Name of the configuration profile to use", .persistent = true,
       .target = &rc.profileFlag, .static_texts = true},
  };
  Check(root.AddFlags(global));

  const bool execution_mode = ExecutionMode();
  for (const GroupSpec& spec : groups) {
    if (!spec.switch_var.empty()) {
      const char* value = std::getenv(std::string(spec.switch_var).c_str());
      if (value == nullptr || *value == '\0') continue;
    }
    if (spec.absent_in_execution_mode && execution_mode) continue;
    // Listed from the table: nothing is made for a group until a command line names it or
    // something lists the root's children.
    root.ListChild(&spec, &NamesGroup, &ListGroup);
  }
}

std::unique_ptr<Command> BuildGroup(const GroupSpec& spec) {
  std::unique_ptr<Command> group = spec.make(spec, util());
  if (!group) InternalError(fmt::format("the {} group could not be built", spec.name));
  if (spec.override_use_and_aliases) {
    group->SetUse(lib::cli::Text::Static(spec.use));
    group->SetAliases(std::vector<std::string>(spec.aliases.begin(), spec.aliases.end()));
  }
  if (spec.kind == GroupKind::kService) addRootCommand(*group, spec.hook ? spec.hook : &NoHook);
  return group;
}

Command& addRootCommand(Command& group, ActivationHook hook) {
  // The activation makes the command's record of its service (sdk::config::ActiveService),
  // which the command's clients are made from.
  lib::cli::Hook own = group.persistent_pre_run();
  group.SetPersistentPreRun([own = std::move(own), hook](Command& cmd, const Args& args) -> Status {
    if (own) {
      if (auto st = own(cmd, args); !st) return st;
    }
    hook();
    return Ok();
  });
  processSubCommands(group);
  return group;
}

void processSubCommands(Command& command) {
  for (const auto& owned : command.children()) {
    Command& child = *owned;
    bool output_pair = false;
    if (!child.HasSubCommands()) {
      if (child.Lookup("output-path") == nullptr && child.Lookup("output-file") == nullptr &&
          !AnnotationIs(child, "skip_output_flags", "true")) {
        AddOutputFlags(child);
        output_pair = true;
      }
      if (AnnotationIs(child, "skip_raw_output_flags", "true")) {
        Check(child.AddDisplayInheritedFlag(
            {.kind = FlagKind::kBool, .name = "raw-output", .hidden = true, .static_texts = true}));
      }
    }
    unsigned mask = 0;
    unsigned bit = 0;
    for (const auto& f : OrielScopeFlags()) {
      if (DeclaresScopeFlag(child, f.flag, output_pair)) {
        mask |= 1u << bit;
        // A scope flag given empty is an empty selection, never "not given".
        if (Flag* flag = child.Lookup(f.flag)) flag->SetSelects(true);
      }
      ++bit;
    }
    if (mask != 0) AddScopeFlag(child, mask);
    if (AnnotationIs(child, "x-cli-generate-async-handler", "true")) {
      Check(child.AddFlag({.kind = FlagKind::kBool,
                           .name = "async",
                           .usage = kAsyncUsage,
                           .target = util().ExposeAsyncVar(),
                           .static_texts = true}));
    }
    processSubCommands(child);
  }
  lib::cli::Hook before = command.pre_run();
  if (before) {
    command.SetPreRun([before = std::move(before)](Command& cmd, const Args& args) -> Status {
      RunFixUps(cmd);
      return before(cmd, args);
    });
  } else {
    command.SetPreRun(&FixUpsOnly);
  }
}

void callPreRunInChain(Command* command, const Args& args) {
  for (Command* p = command; p != nullptr; p = p->parent()) {
    if (const lib::cli::Hook& hook = p->persistent_pre_run()) (void)hook(*p, args);
  }
}

void discardEmptyTagsInCreateCommands(Command& command) {
  if (command.name() != "create") return;
  const Flag* tags = command.Lookup("tags");
  if (tags == nullptr || !tags->changed() || !HasEmptyValue(*tags)) return;
  command.RemoveFlag("tags");
}

void initKestrelPluginInCancelJobsCommand(Command& command) {
  if (command.name() != "cancel-jobs" || command.parent() == nullptr || command.parent()->name() != "orchestration") {
    return;
  }
  Status st = initKestrelNotAcceptingErrors();
  if (st || IsNotAssociatedWithKestrel(st.error())) return;
  util().ui().Verbose(fmt::format("Non fatal error occurred: {} - Attempting to continue.", st.error().message()));
}

void disablePagination(Command& command) {
  const Flag* start = command.Lookup("start");
  if (start == nullptr || start->kind() != FlagKind::kText || !start->GetString().empty()) return;
  (void)command.SetFlag("start", "");
}

void enforceProfileFlagUnderOrielCli() {
  if (ExecutionMode() && runtimeConfig().profileFlag.empty()) {
    util().Fail(Error("required flag(s) \"profile\" not set"), "Plugin init error");
  }
}

bool ReceivedOutputFlags(const Command& command) { return OutputFlagCommands().contains(&command); }

std::span<const Flag* const> OutputFlagsForHelp() {
  // One pair shared by every command; nothing reads their values.
  static const std::array<const Flag*, 2> shown = [] {
    auto make = [](const FlagSpec& spec) {
      auto made = Flag::Make(spec);
      if (!made) InternalError(made.error().message());
      return made->release();
    };
    Flag* path = make({.name = "output-path", .usage = kOutputFileUsage, .deprecated = "use --output-file instead",
                       .static_texts = true});
    path->SetHidden(false);
    Flag* file = make({.name = "output-file", .usage = kOutputFileUsage, .static_texts = true});
    return std::array<const Flag*, 2>{path, file};
  }();
  return shown;
}

}  // namespace tessel::plugin::commands
