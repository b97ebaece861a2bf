// The config group: users and profiles, and the deprecated contexts and services. The commands
// act on the configuration loaded at start and write it back to the path chosen there.
#include "plugin/commands/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/io/stdio.h"
#include "lib/text/quote.h"
#include "plugin/commands/configview/config_records.h"
#include "plugin/commands/root.h"
#include "plugin/commands/runtime.h"
#include "utils/extended_utils.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands {
namespace {

using lib::cli::Args;
using lib::cli::ArgRule;
using lib::cli::Command;
using lib::cli::CommandSpec;
using lib::cli::FlagKind;
using lib::cli::FlagSpec;
namespace cfg = sdk::config;
namespace view = configview;

using cfg::kRedacted;
constexpr std::string_view kOutputUsage = "Choose an output format - can be `json`, `yaml`, or `table`.";
constexpr std::string_view kJmesUsage = "Provide a JMESPath query to customize output.";
constexpr std::string_view kNoOptHint = "[=\"#NoOptDefVal#\"]";

// The records the set and unset commands of each kind share; options write into them.
struct Records {
  cfg::User user;
  cfg::Profile profile;
  cfg::Context context;
  cfg::Service service;
  std::string export_file;  // -o of the export commands
};

Records& Shared() {
  static Records records;
  return records;
}

// The choice of the current profile and context at start, before any change.
struct StartChoice {
  std::string current_profile;
  std::string default_profile;
  std::string current_context;
};

StartChoice& Start() {
  static StartChoice start;
  return start;
}

cfg::Configuration& Config() {
  RuntimeConfiguration& rc = runtimeConfig();
  if (!rc.configuration) rc.configuration = std::make_shared<cfg::Configuration>();
  static const bool seen = [&] {
    Start() = {rc.configuration->CurrentProfile, rc.configuration->DefaultProfile, rc.configuration->CurrentContext};
    return true;
  }();
  (void)seen;
  return *rc.configuration;
}

// Writes a command's change. The change was made in memory already (its checks and messages
// come from there); here it is made again on the file as it is now, under the file's lock, so
// that commands running at the same time lose none of each other's changes.
Status Commit(const std::function<Status(cfg::Configuration&)>& change) {
  if (Config().IsZeroConfiguration) return Ok();  // a made-up configuration is never written
  auto written = cfg::UpdateConfiguration(runtimeConfig().orielconfigFlag, [&](cfg::Configuration& fresh) {
    // A current profile chosen by flag or environment holds here too.
    const StartChoice& start = Start();
    if (start.current_profile != start.default_profile) fresh.CurrentProfile = start.current_profile;
    if (!start.current_context.empty()) fresh.CurrentContext = start.current_context;
    return change(fresh);
  });
  if (!written) return Fail(written.error());
  return Ok();
}

// Copies what the probe of the in-memory profile found into the same profile of `fresh`.
void KeepProbe(cfg::Configuration& fresh, const std::string& name) {
  const cfg::Profile* probed = Config().FindProfile(name);
  cfg::Profile* stored = fresh.FindProfile(name);
  if (probed != nullptr && stored != nullptr) cfg::CopyPlatformInfo(*probed, *stored);
}

[[noreturn]] void InternalError(const Error& e) { util().Fail(e, "Internal error"); }

// ---- printed forms: secrets masked ----

std::shared_ptr<view::UserSecret> Mask(const cfg::UserSecret& s) {
  auto v = std::make_shared<view::UserSecret>();
  v->Value = s.Value.empty() ? "" : std::string(kRedacted);
  v->EncryptedValue = s.EncryptedValue.empty() ? "" : std::string(kRedacted);
  v->File = s.File;
  v->Env = s.Env;
  return v;
}

std::shared_ptr<view::User> ViewOf(const cfg::User& u) {
  auto v = std::make_shared<view::User>();
  v->Name = u.Name;
  v->Properties = std::make_shared<view::UserProperties>();
  v->Properties->Password = Mask(u.User.Password);
  v->Properties->Username = u.User.Username;
  v->Properties->Apikey = Mask(u.User.Apikey);
  v->Properties->Token = Mask(u.User.Token);
  v->Properties->Basic = Mask(u.User.Basic);
  return v;
}

// Inline credentials are never part of a loaded profile; they are not printed.
std::shared_ptr<view::ProfileProperties> ViewOf(const cfg::ProfileProperties& p) {
  auto v = std::make_shared<view::ProfileProperties>();
  v->Type = p.Type;
  v->Version = p.Version;
  v->URL = p.URL;
  v->CommonServicesURL = p.CommonServicesURL;
  if (!p.ServiceURLs.empty()) v->ServiceURLs = p.ServiceURLs;
  v->IamIntegration = p.IamIntegration;
  v->AutoUpdatedAt = p.AutoUpdatedAt;
  if (!p.UsedInContexts.empty()) v->UsedInContexts = p.UsedInContexts;
  v->User = p.User;
  v->DovarodozeziHome = p.DovarodozeziHome;
  v->DovarodozeziRegion = p.DovarodozeziRegion;
  return v;
}

std::shared_ptr<view::Profile> ViewOf(const cfg::Profile& p) {
  auto v = std::make_shared<view::Profile>();
  v->Name = p.Name;
  v->Properties = ViewOf(p.Properties);
  return v;
}

std::shared_ptr<view::ContextProperties> ViewOf(const cfg::ContextProperties& p) {
  auto v = std::make_shared<view::ContextProperties>();
  v->Profile = p.Profile;
  v->Cluster = p.Cluster;
  v->User = p.User;
  v->Url = p.Url;
  v->Services = std::make_shared<view::ContextPropertiesServices>();
  v->Services->HaldenMachineLearning = p.Services.HaldenMachineLearning;
  v->Services->HaldenGaugewell = p.Services.HaldenGaugewell;
  v->Services->HaldenStudio = p.Services.HaldenStudio;
  v->Services->Brennar = p.Services.Brennar;
  return v;
}

view::Service ViewOf(const cfg::Service& s) {
  view::Service v;
  v.Name = s.Name;
  v.Type = s.Type;
  v.Properties = std::make_shared<view::ServiceProperties>();
  v.Properties->URL = s.Service.URL;
  v.Properties->Profile = s.Service.Profile;
  v.Properties->Cluster = s.Service.Cluster;
  v.Properties->Instance = s.Service.Instance;
  v.Properties->User = s.Service.User;
  if (!s.Service.Credentials.empty()) {
    v.Properties->Credentials = cfg::RedactLeaves(json::Value(s.Service.Credentials));
  }
  return v;
}

view::ResolvedContext ViewOf(const cfg::ResolvedContext& r) {
  view::ResolvedContext v;
  v.Name = r.Context.Name;
  v.Properties = ViewOf(r.Context.Properties);
  if (r.Profile != nullptr) v.Profile = ViewOf(*r.Profile);
  if (r.User != nullptr) v.User = ViewOf(*r.User);
  v.IsCurrent = r.IsCurrent;
  return v;
}

view::ResolvedProfile ViewOf(const cfg::ResolvedProfile& r) {
  view::ResolvedProfile v;
  v.Name = r.Profile.Name;
  v.Properties = ViewOf(r.Profile.Properties);
  if (r.User != nullptr) v.User = ViewOf(*r.User);
  v.IsCurrent = r.IsCurrent;
  return v;
}

void Print(const utils::ResultValue& value) { util().PrintOutput(value); }

// ---- tree building ----

std::unique_ptr<Command> Make(const CommandSpec& spec) {
  auto made = Command::Make(spec);
  if (!made) InternalError(made.error());
  return std::move(*made);
}

void AddFlags(Command& command, std::span<const FlagSpec> flags) {
  if (auto st = command.AddFlags(flags); !st) InternalError(st.error());
}

std::string Deprecation(std::string_view text) { return fmt::format("{}{}", text, kConfigDocumentationURL); }

// ---- option checks of set ----

constexpr std::string_view kInlineUserOptions[] = {"username", "password", "apikey", "token-file"};

Status CheckUserConflict(const Command& command) {
  if (utils::AnyFlagIsSet(command, {"user"}) && utils::AnyFlagIsSet(command, kInlineUserOptions)) {
    return Fail(
        "The option '--user' cannot be used together with '--username', '--password', '--apikey', or '--token-file'.");
  }
  return Ok();
}

Status CheckProfileSet(Command& command, const Args& args) {
  if (auto st = CheckUserConflict(command); !st) return st;
  if (!utils::AnyFlagIsSet(command, {"dovarodozezi"})) return Ok();
  if (utils::AnyFlagIsSet(command, {"user", "username", "password", "apikey", "token-file", "url", "region"})) {
    return Fail(
        "The option '--dovarodozezi' cannot be used together with '--user', '--username', '--password', '--apikey', "
        "'--token-file', '--url', or '--region'.");
  }
  std::string& home = Shared().profile.Properties.DovarodozeziHome;
  // "--dovarodozezi <dir>": the directory arrives as the second positional argument.
  if (home == cfg::kNoOptDefVal && args.size() > 1) home = args[1];
  return Ok();
}

Status CheckContextSet(Command& command, const Args&) {
  if (utils::AnyFlagIsSet(command, {"profile"}) && utils::AnyFlagIsSet(command, {"url"})) {
    return Fail("The option '--profile' cannot be used together with '--url'.");
  }
  return CheckUserConflict(command);
}

// Refreshes the platform information of the profile when it is missing or outdated; a
// failure ends the command.
void RefreshProfile(cfg::Profile* profile) {
  if (profile == nullptr) return;
  auto updated = profile->UpdateInfo();
  if (!updated) util().Fail(updated.error(), "Configuration error");
}

// ---- the commands of each kind ----

template <class Record>
Status RunSet(Record& record, const Args& args) {
  record.SetId(args.at(0));
  return Config().Set(record);
}

// Whether the file holds an entry of the record's kind by its name.
bool Holds(const cfg::Configuration& c, const cfg::User& r) { return c.FindUser(r.Name) != nullptr; }
bool Holds(const cfg::Configuration& c, const cfg::Profile& r) { return c.FindProfile(r.Name) != nullptr; }
bool Holds(const cfg::Configuration& c, const cfg::Context& r) { return c.FindContext(r.Name) != nullptr; }
bool Holds(const cfg::Configuration& c, const cfg::Service& r) { return c.FindService(r.Name) != nullptr; }

template <class Record>
Status RunUnset(Record& record, const Args& args) {
  record.SetId(args.at(0));
  // A name no entry has (a blank one too) removes nothing and is no error: a clean-up run twice
  // succeeds, and the file is left as it was.
  if (!Holds(std::as_const(Config()), record)) return Ok();
  if (auto st = Config().Unset(record); !st) return st;
  return Commit([&record](cfg::Configuration& c) { return c.Unset(record); });
}

std::unique_ptr<Command> GetCommand(std::function<utils::ResultValue(const std::string&)> get) {
  auto command = Make({.use = "get name", .args = lib::cli::MinimumNArgs(1), .static_texts = true});
  command->SetRun([get = std::move(get)](Command&, const Args& args) -> Status {
    Print(get(args.at(0)));
    return Ok();
  });
  return command;
}

template <class T>
T GotOrDie(Result<T> got) {
  if (!got) util().Fail(got.error(), "Error getting configuration");
  return std::move(*got);
}

// ---- users ----

std::unique_ptr<Command> UserGroup() {
  auto group = Make({.use = "user", .short_desc = "Manage users", .static_texts = true});
  cfg::User& rec = Shared().user;

  auto list = Make({.use = "list", .short_desc = "List users", .args = lib::cli::ArbitraryArgs(), .static_texts = true});
  list->SetRun([](Command&, const Args&) -> Status {
    std::vector<view::User> users;
    for (const auto& u : Config().Users) users.push_back(*ViewOf(u));
    Print(utils::ResultValue::Of(users));
    return Ok();
  });
  group->AddCommand(std::move(list));

  group->AddCommand(GetCommand([](const std::string& name) {
    return utils::ResultValue::Of(ViewOf(GotOrDie(Config().Get(cfg::User{}, name))));
  }));

  auto set = Make({.use = "set name", .args = lib::cli::MinimumNArgs(1), .static_texts = true});
  const FlagSpec set_flags[] = {
      {.name = "apikey", .usage = "Set user apikey", .target = &rec.User.Apikey.EncryptedValue, .static_texts = true},
      {.name = "username", .usage = "Set user name", .target = &rec.User.Username, .static_texts = true},
      {.name = "password", .usage = "Set user password", .target = &rec.User.Password.EncryptedValue,
       .static_texts = true},
      {.name = "token-file", .usage = "Set location of a file that contains user token", .target = &rec.User.Token.File,
       .static_texts = true},
      {.name = "basic", .usage = "Basic auth credentials as <username>:<password>", .hidden = true,
       .target = &rec.User.Basic.EncryptedValue, .static_texts = true},
  };
  AddFlags(*set, set_flags);
  set->SetRun([&rec](Command&, const Args& args) { return RunSet(rec, args); });
  set->SetPostRun([&rec](Command&, const Args&) { return Commit([&rec](cfg::Configuration& c) { return c.Set(rec); }); });
  group->AddCommand(std::move(set));

  auto unset = Make({.use = "unset name", .args = lib::cli::MinimumNArgs(1), .static_texts = true});
  unset->SetRun([&rec](Command&, const Args& args) { return RunUnset(rec, args); });
  group->AddCommand(std::move(unset));
  return group;
}

// ---- profiles ----

// The help and usage of profile set without the no-value hint of --dovarodozezi; the blanks
// keep the option list aligned.
std::string WithoutNoOptHint(std::string text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (size_t at = line.find(kNoOptHint); at != std::string::npos) {
      line.replace(at, kNoOptHint.size(), std::string(kNoOptHint.size(), ' '));
    }
    out += line;
    out += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::unique_ptr<Command> ProfileGroup() {
  auto group = Make({.use = "profile", .short_desc = "Manage profiles", .static_texts = true});
  cfg::Profile& rec = Shared().profile;

  auto list =
      Make({.use = "list", .short_desc = "List profiles", .args = lib::cli::ArbitraryArgs(), .static_texts = true});
  list->SetRun([](Command&, const Args&) -> Status {
    std::vector<view::ProfileWithCurrent> rows;
    for (const auto& p : Config().GetProfilesWithCurrent()) {
      view::ProfileWithCurrent row;
      row.Name = p.Profile.Name;
      row.Properties = ViewOf(p.Profile.Properties);
      row.CurrentMarker = p.CurrentMarker;
      rows.push_back(std::move(row));
    }
    Print(utils::ResultValue::Of(rows));
    return Ok();
  });
  group->AddCommand(std::move(list));

  group->AddCommand(GetCommand([](const std::string& name) {
    return utils::ResultValue::Of(ViewOf(GotOrDie(Config().Get(cfg::Profile{}, name))));
  }));

  auto set = Make({.use = "set name",
                   .short_desc = "Create or update profile",
                   .long_desc = "Create or update profile.\nProfile associates the location of Oriel instance (flag "
                                "--url) with user (flag --user).",
                   .args = lib::cli::MinimumNArgs(1),
                   .static_texts = true});
  cfg::ProfileProperties& p = rec.Properties;
  const FlagSpec set_flags[] = {
      {.name = "url", .usage = "Set URL for the profile", .target = &p.URL, .static_texts = true},
      {.name = "common-services-url", .usage = "Set Common Services URL for the profile", .hidden = true,
       .target = &p.CommonServicesURL, .static_texts = true},
      {.kind = FlagKind::kBool, .name = "iam-integration-enabled", .usage = "Set if IAM integration is enabled on Oriel",
       .hidden = true, .target = &p.IamIntegration, .static_texts = true},
      {.name = "user", .usage = "Set user for the profile", .target = &p.User, .static_texts = true},
      {.name = "username", .usage = "Create a user having this name and associate it with the profile.",
       .target = &p.UserProperties.Username, .static_texts = true},
      {.name = "password", .usage = "Create a user having this password and associate it with the profile.",
       .target = &p.UserProperties.Password.EncryptedValue, .static_texts = true},
      {.name = "apikey", .usage = "Create a user having this API key and associate it with the profile.",
       .target = &p.UserProperties.Apikey.EncryptedValue, .static_texts = true},
      {.name = "token-file", .usage = "Create a user having this token location and associate it with the profile.",
       .target = &p.UserProperties.Token.File, .static_texts = true},
      {.name = "halden-studio-url", .usage = "URL of the Halden Studio service.", .target = &p.HaldenStudioUrl,
       .static_texts = true},
      {.name = "region", .usage = "Velorin cloud region.", .target = &p.DovarodozeziRegion, .static_texts = true},
      {.name = "dovarodozezi",
       .usage = "Connect the profile to Velorin Cloud CLI session metadata. Flag value specifies Velorin Cloud CLI "
                "configuration directory. If no value is given, default Velorin Cloud CLI configuration directory is "
                "assumed.",
       .no_opt_def_val = cfg::kNoOptDefVal,
       .target = &p.DovarodozeziHome,
       .static_texts = true},
  };
  AddFlags(*set, set_flags);
  set->SetPreRun(&CheckProfileSet);
  set->SetRun([&rec](Command&, const Args& args) { return RunSet(rec, args); });
  set->SetPostRun([&rec](Command&, const Args& args) -> Status {
    RefreshProfile(Config().FindProfile(args.at(0)));
    return Commit([&](cfg::Configuration& c) -> Status {
      if (auto st = c.Set(rec); !st) return st;
      KeepProbe(c, rec.Name);
      return Ok();
    });
  });
  set->SetHelpFunc([](Command& command, const Args&) { command.WriteOut(WithoutNoOptHint(HelpText(command))); });
  set->SetUsageFunc([](Command& command) -> Status {
    command.OutOrStderr() << WithoutNoOptHint(UsageText(command));
    return Ok();
  });
  group->AddCommand(std::move(set));

  auto unset = Make({.use = "unset name", .args = lib::cli::MinimumNArgs(1), .static_texts = true});
  unset->SetRun([&rec](Command&, const Args& args) { return RunUnset(rec, args); });
  group->AddCommand(std::move(unset));

  auto current = Make({.use = "current",
                       .short_desc = "Display the current profile",
                       .args = lib::cli::ArbitraryArgs(),
                       .static_texts = true});
  current->SetRun([](Command&, const Args&) -> Status {
    cfg::Configuration& config = Config();
    const cfg::Profile* profile = config.FindCurrentProfile();
    if (profile == nullptr) util().Fail(Error("no current profile"), "Error finding current profile");
    auto resolved = profile->Resolve(config);
    if (!resolved) util().Fail(resolved.error(), "Error resolving current configuration");
    Print(utils::ResultValue::Of(ViewOf(*resolved)));
    return Ok();
  });
  group->AddCommand(std::move(current));

  auto use = Make({.use = "use profile-name",
                   .short_desc = "Sets the current profile",
                   .args = lib::cli::MinimumNArgs(1),
                   .static_texts = true});
  use->SetRun([](Command&, const Args& args) -> Status {
    cfg::Configuration& config = Config();
    const std::string& name = args.at(0);
    if (config.FindProfile(name) == nullptr) {
      util().Fail(Error(fmt::format("no profile exists with the name: \"{}\"", name)),
                  "Error setting current configuration");
    }
    config.CurrentProfile = name;
    config.DefaultProfile = name;
    util().Say(fmt::format("Switched to profile \"{}\".", name));
    return Commit([&name](cfg::Configuration& c) -> Status {
      if (c.FindProfile(name) == nullptr) return Fail(fmt::format("no profile exists with the name: \"{}\"", name));
      c.CurrentProfile = name;
      c.DefaultProfile = name;
      return Ok();
    });
  });
  group->AddCommand(std::move(use));
  return group;
}

// ---- legacy: services and contexts ----

// The JSON text to the -o file (mode 0600: it names credentials) or, with a line break, to
// standard output.
Status Export(const std::string& text) {
  const std::string& file = Shared().export_file;
  if (file.empty()) {
    lib::io::Cout() << text << "\n" << std::flush;
    return Ok();
  }
  auto out = utils::AtomicFile::Create(file, utils::Holds::kText, 0600);
  if (!out) util().Fail(out.error(), fmt::format("Error writing export file '{}'", file));
  if (auto st = (*out)->Write(text); !st) util().Fail(st.error(), fmt::format("Error writing export file '{}'", file));
  if (auto st = (*out)->Commit(); !st) util().Fail(st.error(), fmt::format("Error writing export file '{}'", file));
  return Ok();
}

void AddExportFlag(Command& command) {
  const FlagSpec flags[] = {
      {.name = "output", .shorthand = "o", .usage = "output file", .target = &Shared().export_file,
       .static_texts = true},
  };
  AddFlags(command, flags);
}

std::unique_ptr<Command> ServiceGroup() {
  static const std::string deprecated = Deprecation(kServicesDeprecation);
  auto group = Make({.use = "service", .short_desc = "Manage services", .deprecated = deprecated,
                     .static_texts = true});
  cfg::Service& rec = Shared().service;

  auto list = Make({.use = "list", .short_desc = "List services", .args = lib::cli::ArbitraryArgs(),
                    .deprecated = deprecated, .static_texts = true});
  list->SetRun([](Command&, const Args&) -> Status {
    std::vector<view::Service> services;
    for (const auto& s : Config().Services) services.push_back(ViewOf(s));
    Print(utils::ResultValue::Of(services));
    return Ok();
  });
  group->AddCommand(std::move(list));

  auto exp = Make({.use = "export service-name", .short_desc = "Export Configuration", .args = lib::cli::ExactArgs(1),
                   .deprecated = deprecated, .static_texts = true});
  AddExportFlag(*exp);
  exp->SetRun([](Command&, const Args& args) { return Export(Config().ExportServicesAsJSON(args.at(0))); });
  group->AddCommand(std::move(exp));

  auto get = GetCommand([](const std::string& name) {
    return utils::ResultValue::Of(ViewOf(GotOrDie(Config().Get(cfg::Service{}, name))));
  });
  get->SetDeprecated(deprecated);
  group->AddCommand(std::move(get));

  auto set = Make({.use = "set name", .args = lib::cli::MinimumNArgs(1), .deprecated = deprecated,
                   .static_texts = true});
  const FlagSpec set_flags[] = {
      {.name = "type", .usage = "Set type for the service", .target = &rec.Type, .static_texts = true},
      {.name = "url", .usage = "Set url for the service", .target = &rec.Service.URL, .static_texts = true},
      {.name = "profile", .usage = "Set profile for the service", .target = &rec.Service.Profile, .static_texts = true},
      {.name = "user", .usage = "Set user for the service", .target = &rec.Service.User, .static_texts = true},
      {.name = "instance", .usage = "Set instance for the service", .target = &rec.Service.Instance,
       .static_texts = true},
  };
  AddFlags(*set, set_flags);
  set->SetRun([&rec](Command&, const Args& args) { return RunSet(rec, args); });
  set->SetPostRun([&rec](Command&, const Args&) { return Commit([&rec](cfg::Configuration& c) { return c.Set(rec); }); });
  group->AddCommand(std::move(set));

  auto unset = Make({.use = "unset name", .args = lib::cli::MinimumNArgs(1), .deprecated = deprecated,
                     .static_texts = true});
  unset->SetRun([&rec](Command&, const Args& args) { return RunUnset(rec, args); });
  group->AddCommand(std::move(unset));
  return group;
}

std::unique_ptr<Command> ContextGroup() {
  static const std::string deprecated = Deprecation(kContextsDeprecation);
  auto group = Make({.use = "context", .short_desc = "Manage contexts", .deprecated = deprecated,
                     .static_texts = true});
  cfg::Context& rec = Shared().context;

  auto list = Make({.use = "list", .short_desc = "List contexts", .args = lib::cli::ArbitraryArgs(),
                    .deprecated = deprecated, .static_texts = true});
  list->SetRun([](Command&, const Args&) -> Status {
    std::vector<view::ContextWithCurrent> rows;
    for (const auto& c : Config().GetContextsWithCurrent()) {
      view::ContextWithCurrent row;
      row.Name = c.Context.Name;
      row.Properties = ViewOf(c.Context.Properties);
      row.CurrentMarker = c.CurrentMarker;
      rows.push_back(std::move(row));
    }
    Print(utils::ResultValue::Of(rows));
    return Ok();
  });
  group->AddCommand(std::move(list));

  auto exp = Make({.use = "export context-name", .short_desc = "Export Configuration", .args = lib::cli::ExactArgs(1),
                   .deprecated = deprecated, .static_texts = true});
  AddExportFlag(*exp);
  exp->SetRun([](Command&, const Args& args) { return Export(Config().ExportContextsAsJSON(args.at(0))); });
  group->AddCommand(std::move(exp));

  auto get = GetCommand([](const std::string& name) {
    return utils::ResultValue::Of(ViewOf(GotOrDie(Config().Get(cfg::Context{}, name))));
  });
  get->SetDeprecated(deprecated);
  group->AddCommand(std::move(get));

  auto set = Make({.use = "set name", .args = lib::cli::MinimumNArgs(1), .deprecated = deprecated,
                   .static_texts = true});
  cfg::ContextProperties& p = rec.Properties;
  const FlagSpec set_flags[] = {
      {.name = "profile",
       .usage = "Associate existing profile with the context. This option cannot be used together with --url.",
       .target = &p.Profile, .static_texts = true},
      {.name = "user",
       .usage = "Associate existing user with the context. This option cannot be used together with --username, "
                "--password, --apikey, and --token-file.",
       .target = &p.User, .static_texts = true},
      {.name = "url", .usage = "Create a profile having this URL and associate it with the context.", .target = &p.Url,
       .static_texts = true},
      {.name = "username", .usage = "Create a user having this name and associate it with the context.",
       .target = &p.UserProperties.Username, .static_texts = true},
      {.name = "password", .usage = "Create a user having this password and associate it with the context.",
       .target = &p.UserProperties.Password.EncryptedValue, .static_texts = true},
      {.name = "apikey", .usage = "Create a user having this API key and associate it with the context.",
       .target = &p.UserProperties.Apikey.EncryptedValue, .static_texts = true},
      {.name = "token-file", .usage = "Create a user having this token location and associate it with the context.",
       .target = &p.UserProperties.Token.File, .static_texts = true},
      {.name = "halden-machine-learning",
       .usage = "Associate existing Halden Machine Learning service instance with the context.",
       .target = &p.Services.HaldenMachineLearning, .static_texts = true},
      {.name = "halden-gaugewell", .usage = "Associate existing Halden Gaugewell service instance with the context.",
       .target = &p.Services.HaldenGaugewell, .static_texts = true},
      {.name = "halden-studio", .usage = "Associate existing Halden Studio service instance with the context.",
       .target = &p.Services.HaldenStudio, .static_texts = true},
  };
  AddFlags(*set, set_flags);
  set->SetPreRun(&CheckContextSet);
  set->SetRun([&rec](Command&, const Args& args) { return RunSet(rec, args); });
  set->SetPostRun([&rec](Command&, const Args& args) -> Status {
    cfg::Configuration& config = Config();
    std::string name = args.at(0);
    if (name.empty()) name = config.CurrentContext;
    std::string probed;
    if (!name.empty()) {
      for (const auto& c : config.Contexts) {
        if (c.Name != name) continue;
        RefreshProfile(config.FindProfile(c.Properties.Profile));
        probed = c.Properties.Profile;
        break;
      }
    }
    return Commit([&](cfg::Configuration& c) -> Status {
      if (auto st = c.Set(rec); !st) return st;
      if (!probed.empty()) KeepProbe(c, probed);
      return Ok();
    });
  });
  group->AddCommand(std::move(set));

  auto unset = Make({.use = "unset name", .args = lib::cli::MinimumNArgs(1), .deprecated = deprecated,
                     .static_texts = true});
  unset->SetRun([&rec](Command&, const Args& args) { return RunUnset(rec, args); });
  group->AddCommand(std::move(unset));

  auto current = Make({.use = "current", .short_desc = "Display the current context", .args = lib::cli::ArbitraryArgs(),
                       .deprecated = deprecated, .static_texts = true});
  current->SetRun([](Command&, const Args&) -> Status {
    util().Fail(Error("no current context"), "Error finding current context");
  });
  group->AddCommand(std::move(current));

  auto use = Make({.use = "use context-name", .short_desc = "Sets the current context",
                   .args = lib::cli::MinimumNArgs(1), .deprecated = deprecated, .static_texts = true});
  use->SetRun([](Command&, const Args& args) -> Status {
    cfg::Configuration& config = Config();
    const std::string& name = args.at(0);
    cfg::Profile* profile = config.FindProfileByContextName(name);
    if (profile == nullptr) {
      util().Fail(Error(fmt::format("no context exists with the name: {}", lib::text::QuoteShown(name))),
                  "Error setting current configuration");
    }
    config.CurrentProfile = profile->Name;
    config.DefaultProfile = profile->Name;
    util().Say(fmt::format("Switched to profile {}.", lib::text::QuoteShown(profile->Name)));
    return Commit([&name](cfg::Configuration& c) -> Status {
      cfg::Profile* p = c.FindProfileByContextName(name);
      if (p == nullptr) return Fail(fmt::format("no context exists with the name: {}", lib::text::QuoteShown(name)));
      c.CurrentProfile = p->Name;
      c.DefaultProfile = p->Name;
      return Ok();
    });
  });
  group->AddCommand(std::move(use));
  return group;
}

}  // namespace

void RegisterConfigTableFields() {
  static const bool done = [] {
    using utils::Column;
    using utils::TableField;
    const std::vector<TableField> profile = {
        Column("Name", {"Name"}),
        Column("Type", {"Properties.Type"}),
        Column("User", {"Properties.User"}),
        Column("URL", {"Properties.URL"}),
        Column("Velorin Cloud CLI config", {"Properties.DovarodozeziHome"}),
        Column("Region", {"Properties.DovarodozeziRegion"}),
    };
    std::vector<TableField> profile_current = profile;
    profile_current.push_back(Column("Current", {"CurrentMarker"}));
    const std::vector<TableField> context = {
        Column("Name", {"Name"}),
        Column("Profile", {"Properties.Profile"}),
        Column("User", {"Properties.User"}),
    };
    std::vector<TableField> context_current = context;
    context_current.push_back(Column("Current", {"CurrentMarker"}));
    const std::vector<std::pair<const lib::model::RecordInfo*, std::vector<TableField>>> tables = {
        {&view::User::Info(), {Column("Name", {"Name"}), Column("Username", {"Properties.Username"})}},
        {&view::Profile::Info(), profile},
        {&view::ProfileWithCurrent::Info(), profile_current},
        {&view::Context::Info(), context},
        {&view::ContextWithCurrent::Info(), context_current},
        {&view::ResolvedContext::Info(),
         {Column("Name", {"Name"}), Column("Profile", {"Profile"}), Column("User", {"User"}),
          Column("Is Current?", {"IsCurrent"})}},
        {&view::Service::Info(),
         {Column("Name", {"Name"}), Column("Type", {"Type"}), Column("Profile", {"Properties.Profile"}),
          Column("User", {"Properties.User"})}},
    };
    for (const auto& [info, columns] : tables) {
      (void)utils::TryRegisterCustomTableFieldsGetter(
          *info, [columns](const std::vector<TableField>&) { return columns; });
    }
    return true;
  }();
  (void)done;
}

std::unique_ptr<Command> getConfigCommand(const GroupSpec& spec, SharedUtils& u) {
  RegisterConfigTableFields();
  const FlagSpec flags[] = {
      {.name = "output", .usage = kOutputUsage, .def = "table", .persistent = true,
       .target = u.ExposeOutputFormatVar(), .static_texts = true},
      {.name = "jmes-query", .shorthand = "j", .usage = kJmesUsage, .persistent = true,
       .target = u.ExposeJMESQueryVar(), .static_texts = true},
  };
  auto group = Make({.use = spec.use, .short_desc = "Manage Configuration", .flags = flags, .static_texts = true});
  group->AddCommand(UserGroup());
  group->AddCommand(ProfileGroup());
  group->AddCommand(ServiceGroup());
  group->AddCommand(ContextGroup());
  return group;
}

}  // namespace tessel::plugin::commands
