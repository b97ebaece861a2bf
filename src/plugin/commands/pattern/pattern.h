#pragma once
// The generated command pattern: commands declared as static tables (one CommandDecl per
// command, one FlagDecl per flag, bound to a REST operation) and one generic runner. A
// command package's generated code holds the tables and the client binding; wrappers change
// the runtime record of a command (sender, required flags, extra flags, pre-run, run step).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/context.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "lib/model/lazy.h"
#include "lib/model/model.h"
#include "utils/utils.h"

namespace tessel::core {
class Authenticator;
class BaseService;
}  // namespace tessel::core

namespace tessel::sdk::config {
struct ActiveService;
}  // namespace tessel::sdk::config

namespace tessel::plugin::commands::pattern {

// How a flag's text becomes an option value.
enum class FlagType : std::uint8_t { kText, kInt, kFloat, kBool, kList, kJson, kModel, kDate, kDateTime, kFile };

struct FlagDecl {
  std::string_view name;       // "bss-account-id"
  std::string_view shorthand;  // "a" or empty
  std::string_view member;     // option field: "BssAccountID"
  FlagType type;
  bool required;
  std::string_view description_id;  // "<command id>-<flag>-flag-description"
  std::string_view allowed_keys;    // model flags: the allowed-keys list (nested form), or empty
  std::string_view model_name;      // model flags
  bool patch = false;               // fills the command's patch request instead of the options
  bool body_list = false;           // a list sent as JSON (items may hold commas), not comma-joined
  bool hidden = false;              // accepted, but not shown in help, the use line or the example
  // Non-empty: the flag is deprecated with this text (" (DEPRECATED: ...)" in help, the parser's
  // notice when used); left out of the use line and the example.
  std::string_view deprecated;
  // A deprecated old name of the flag named here: both share one value, and the old name given
  // sets that flag before the run (the flag then counts as given).
  std::string_view alias_of;
  bool secret = false;  // its value never appears in an error: the flag is named instead
  // JSON flags: a check of the decoded text before it fills the option; its error fails the
  // flag's parsing.
  Status (*check)(const json::Value& value) = nullptr;
  // An old name that keeps a value of its own: given with a non-empty value, it replaces the
  // flag's value (and wins over it); an empty one counts as not given.
  bool old_name_replaces = false;
  // Names or narrows what the command acts on (`selects` in the description): given, it may not
  // be empty (lib::cli::SelectionCheck).
  bool selects = false;
};

struct Annotation {
  std::string_view key;
  std::string_view value;
};

// The answer of one send: the detailed response (its Result holds the decoded body) and the error.
struct SendOutcome {
  utils::Response response;
  utils::OptError error;
};
using Sender = std::function<SendOutcome(void* options)>;
// <Op>WithContext on the package's client, with the context given.
using ContextSend = SendOutcome (*)(void* options, const std::shared_ptr<core::Context>& ctx);
// A command's declared send as a Sender: with a background context. The runner knows it by its
// type, so that it may send with a context of its own.
struct DeclaredSender {
  ContextSend send;
  SendOutcome operator()(void* options) const { return send(options, core::Context::Background()); }
};

// The all-pages answer: the pages of one walk, read lazily, joined into one page record (`page`
// its type) seen through its list member alone; `record` is an empty page whose list is
// present. It prints as one page's list prints (its records' columns, its JSON) and holds the
// pages' text, never their records or a tree besides.
SendOutcome AllPagesAnswer(const lib::model::RecordInfo& page, std::shared_ptr<void> record,
                           std::vector<std::shared_ptr<lib::model::LazyRecord>> pages);

// Send of every all-pages sender: the pager made by New<Op>Pager (or its error), walked with a
// background context; an error drops the pages read so far.
template <class PagerResult>
SendOutcome SendAllPages(PagerResult pager) {
  if (!pager) return {nullptr, pager.error()};
  auto pages = (*pager)->GetAllPrintedWithContext(core::Context::Background());
  if (!pages) return {nullptr, pages.error()};
  using PagerType = std::remove_cvref_t<decltype(**pager)>;
  using Page = typename PagerType::PageType;
  auto record = lib::model::MakeRecord<Page>();
  ((*record).*PagerType::kItems).emplace();
  return AllPagesAnswer(Page::Info(), std::move(record), std::move(*pages));
}

struct OperationBinding {
  const lib::model::RecordInfo& (*options)();  // the operation's <Op>Options record
  ContextSend send;                            // <Op>WithContext on the package's client
  SendOutcome (*send_all_pages)(void* options);  // the pager; null without one
  bool no_body;                                  // ProcessEmptyResponse instead of ProcessResponse
};

// A command whose flags may fill a patch request: when the options hold no patch list after
// the visit, `apply` builds one from the request.
struct PatchBinding {
  const lib::model::RecordInfo& (*request)() = nullptr;
  void (*apply)(const void* request, void* options) = nullptr;
};

struct CommandDecl {
  std::string_view word;        // "list"
  std::string_view id;          // "project-member-list": catalogue prefix of the texts
  std::span<const FlagDecl> flags;
  std::span<const Annotation> annotations;
  std::span<const std::string_view> columns;  // leading table columns
  OperationBinding operation;
  bool all_pages = false;
  bool file_result = false;  // a file answer: --output-file, written by ProcessBinaryResponse
  std::string_view example;
  std::string_view use;  // replaces the generated use line
  PatchBinding patch;
};

struct GroupDecl;
// One child of a group: a command or a sub-group.
struct TreeEntry {
  const CommandDecl* command = nullptr;
  const GroupDecl* group = nullptr;
};

struct GroupDecl {
  std::string_view word;  // "member"
  std::string_view id;    // "project-member"
  std::span<const TreeEntry> children;
};

// The client side of a package, implemented by its generated code.
struct ClientBinding {
  // New<Svc> with the URL and the authenticator (the service's external properties are applied
  // by the command's service record); stores the client as the package's ServiceInstance and
  // answers its base service.
  // `userfs`: the client's Userfs option (absent unless the group's --userfs was set).
  Result<std::shared_ptr<core::BaseService>> (*create_instance)(std::string url,
                                                                std::shared_ptr<core::Authenticator> auth,
                                                                std::optional<bool> userfs);
  // The region's URL from the client's regional table; an error without one.
  Result<std::string> (*service_url_for_region)(std::string_view region);
  // Clients with a required API date (`Version`): made with the date instead; null otherwise.
  Result<std::shared_ptr<core::BaseService>> (*create_dated_instance)(std::string url,
                                                                      std::shared_ptr<core::Authenticator> auth,
                                                                      std::optional<lib::model::Date> version) = nullptr;
};

struct ServiceDecl {
  std::string_view group;         // "project"
  std::string_view service_name;  // "project"
  std::string_view service_type;  // "halden_studio"
  std::string_view api_name;      // "Projects"
  bool url_check = true;
  std::string_view bad_url_message_id;  // the "badURL" hint of the failure report
  // The group's hidden persistent --userfs (forced true for git-based projects) and its text;
  // empty: the group has none.
  std::string_view userfs_flag_id;
  std::span<const TreeEntry> children;
  std::string_view id_prefix;  // prefix of the catalogue ids; empty: the group word
  ClientBinding client;
  // Makes the answer records of the commands known to the printers; null: none to make known.
  void (*register_results)() = nullptr;
  // The group's hidden persistent --version (the API date) and its text; empty: none. A step
  // before every leaf sets it to `api_date`; the command helper requires and parses it.
  std::string_view version_flag_id;
  std::string_view api_date;
  // Non-empty: X-Original-User-Agent names the program by its module path, the settings' source
  // host followed by this ("Owner/name"), instead of the plain program identifier.
  std::string_view user_agent_module;
  // A command's --start given empty (or made given empty by the core) counts as not given: the
  // required-flag check misses it and it is not sent.
  bool empty_start_unsent = false;
  // A client addressed per service instance: the group's persistent flag naming the instance
  // (required, the plug-in configuration counting as given), its text, and the instance URL
  // template filled with it. Empty: the client has its own URL.
  std::string_view instance_flag;
  std::string_view instance_flag_id;
  Result<std::string> (*instance_url)(std::string instance) = nullptr;
  // The package's record of its service, which its activation made; the command's client is
  // made from it. Null (or none made): the client reads the service's properties itself.
  const sdk::config::ActiveService* (*active)() = nullptr;
};

struct PatternSettings {
  // The host part of the module path in X-Original-User-Agent.
  std::string source_host = "code.quillfen.example";
};
PatternSettings& GetPatternSettings();

// The X-Original-User-Agent value of the service's commands for the program version.
std::string OriginalUserAgent(const ServiceDecl& service);

class Runner;
using RunStep = std::function<void(Runner& runner, lib::cli::Command& command)>;
// The waiting variant: given the good answer and the options, may replace the answer's
// result and gives the error passed on to the printing.
using WaitStep = std::function<utils::OptError(Runner& runner, const utils::Response& response, void* options)>;

// The runtime record of one command: what wrappers may change.
class Runner {
 public:
  Runner(const ServiceDecl& service, const CommandDecl& decl, utils::Utils& u);

  const CommandDecl& decl() const { return decl_; }
  const ServiceDecl& service() const { return service_; }
  utils::Utils& utils() { return u_; }

  std::vector<std::string> RequiredFlags;  // in declaration order
  Sender sender;
  RunStep run;  // null: the generic run
  WaitStep wait;  // null: the answer is printed as it came
  std::string OutputFilename;  // --output-file of a file answer
  // Flags added by a wrapper, visited after the declared ones: each writes into the options.
  struct ExtraFlag {
    std::string name;
    std::function<Status(lib::cli::Command& command, void* options)> visit;
  };
  std::vector<ExtraFlag> extra_flags;
  lib::cli::Command* command = nullptr;
  // The values shared by a flag and its old names.
  std::deque<std::string> shared_values;
  // Where a runner keeps the value of a given flag instead of the flag itself; null, or an
  // answer of null: the flag's own text. Number and switch flags read the text as one.
  std::function<const std::string*(const FlagDecl& flag)> value_of;

  // The generic run: command helper, required flags, "...", flag visit, request.
  void Run(lib::cli::Command& command);
  // Steps of the run, usable by a replaced run step.
  void InitializeServiceInstance(lib::cli::Command& command);
  // The options record of the given flags; `skip` names flags a replaced run step fills itself.
  std::shared_ptr<void> CollectOptions(lib::cli::Command& command, std::span<const std::string_view> skip = {});
  void MakeRequest(void* options, bool all_pages);
  void RemoveRequiredFlag(std::string_view name);

 private:
  const ServiceDecl& service_;
  const CommandDecl& decl_;
  utils::Utils& u_;
};

// The built trees keep their runners here; runners live as long as the process, so a tree
// built again leaves the older tree's commands valid.
struct ServiceRuntime {
  ServiceRuntime() = default;
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;
  ~ServiceRuntime();  // leaves BuiltRuntimes
  const ServiceDecl* decl = nullptr;
  std::vector<std::unique_ptr<Runner>> runners;
  // The runner of a command by its id ("project-create") in the newest tree; null when absent.
  Runner* Find(std::string_view id) const;
};

// The runtimes of every tree built so far, each once, in the order first built: a walk over
// every generated command of the process (the examples' checks).
std::span<ServiceRuntime* const> BuiltRuntimes();

// The service root with its whole tree; `wrap` may adjust runners and commands once built.
std::unique_ptr<lib::cli::Command> BuildService(const ServiceDecl& decl, utils::Utils& u, ServiceRuntime& runtime,
                                                const std::function<void(ServiceRuntime&)>& wrap);

// A group of the package built on its own (not under the service root): "<word> [action]"
// with its commands; `wrap` may adjust the runners once built.
std::unique_ptr<lib::cli::Command> BuildGroup(const ServiceDecl& service, const GroupDecl& group, utils::Utils& u,
                                              ServiceRuntime& runtime,
                                              const std::function<void(ServiceRuntime&)>& wrap);

// The command helper of the package: makes the package's client from the record of its
// service (utils/service_record.h; hand-written commands of the package use it too), or ends
// the process.
// `command`: the running command, whose --userfs (when the group has one and it was set)
// becomes the client's Userfs option.
void InitializeServiceInstance(const ServiceDecl& service, utils::Utils& u, const lib::cli::Command* command = nullptr);

// The group's --userfs as the client's option: absent unless it was set on the command line or
// by the git-based-project step.
std::optional<bool> UserfsOption(const ServiceDecl& service, const lib::cli::Command* command);

// The git-based-project step that forces --userfs to true, in front of the pre-run of every
// leaf below `command`. BuildService gives it to the tree it builds; a package calls it for
// commands it injects into the tree afterwards (once per command).
void RegisterUserfsStep(lib::cli::Command& command, utils::Utils& u);

// The API-date step of a dated group in front of the pre-run of every leaf below `command`:
// BuildService gives it to the tree it builds; a package calls it for commands it adds to the
// tree afterwards. Nothing for a group without an API date.
void ChainApiDateStep(lib::cli::Command& command, const ServiceDecl& service);

// The flag's text when it was given on the command line (or set as if given), else absent.
std::optional<std::string> GivenText(const lib::cli::Command& command, std::string_view name);

// The use line "<word> --req REQ [--opt OPT]" of a declared command.
std::string UseLine(const CommandDecl& decl);

// The key check of a JSON flag, on the value that was decoded from its text: warns with the
// dotted path of the first key that the allowed-keys list (the nested form the utilities'
// FindDisallowedKey reads) does not allow. A list that is no JSON array ends the command.
void WarnDisallowedKeys(utils::Utils& u, std::string_view flag, const json::Value& value, std::string_view allowed);

}  // namespace tessel::plugin::commands::pattern
