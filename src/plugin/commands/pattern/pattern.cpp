/*
 * Turns static tables of commands and flags into a tree of cli commands, and runs each leaf
 * through one generic path unless a wrapper has replaced its run step. BuildService and BuildGroup
 * walk the tables, and every leaf gets a Runner that the ServiceRuntime owns and the leaf's
 * closures hold by bare pointer, so the runtime must outlive the tree. The generic run makes the
 * client, checks the required flags, decodes the given flags into an options record, sends it and
 * prints the answer. Pre-run steps are stacked by capturing the one already in place, so the step
 * added last runs first; the order in which the build functions add them is therefore part of the
 * behaviour.
 */
#include "plugin/commands/pattern/pattern.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/io.h"
#include "core/printed_answer.h"
#include "core/utils.h"
#include "i18n/i18n.h"
#include "lib/datetime/datetime.h"
#include "lib/json/json.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"
#include "plugin/commands/pattern/utilities_view.h"
#include "plugin/version/version.h"
#include "utils/deserialize/deserialize.h"
#include "utils/extended_utils.h"
#include "utils/service_record.h"

namespace tessel::plugin::commands::pattern {
namespace {

namespace des = utils::deserialize;
using lib::cli::Command;
using lib::cli::FlagKind;
using lib::cli::Text;
using lib::model::Base;
using lib::model::Shape;

lib::cli::Text Catalogue(std::string_view id) { return Text::Static(i18n::StaticText(id)); }

// Lists, JSON, dates and files are plain text to the parser; their real decoding waits until
// VisitFlag runs, so a malformed one is reported at run time and not while the command line is
// parsed.
FlagKind KindOf(FlagType type) {
  switch (type) {
    case FlagType::kInt: return FlagKind::kInt;
    case FlagType::kFloat: return FlagKind::kFloat;
    case FlagType::kBool: return FlagKind::kBool;
    default: return FlagKind::kText;
  }
}

// The items of a list flag take their kind from the option field's base type, not from the flag's
// declaration. Both floating-point widths become Float, and a base without a case of its own is
// handled as text.
des::ElementKind ElementOf(Base base) {
  switch (base) {
    case Base::Bool: return des::ElementKind::Bool;
    case Base::Int: return des::ElementKind::Int;
    case Base::Double:
    case Base::Float32: return des::ElementKind::Float;
    default: return des::ElementKind::Text;
  }
}

void Check(utils::Utils& u, const Status& st) {
  if (!st) u.Fail(st.error(), "Internal error");
}

// Callers dereference the added flag right after this check, so it depends on Fail ending the
// command.
void Check(utils::Utils& u, const Result<lib::cli::Flag*>& added) {
  if (!added) u.Fail(added.error(), "Internal error");
}

// The option value of one given flag as JSON, decoded into the member through the options'
// field table so that every member type is set the one way the client decodes it.
// `held`: the value a runner keeps for the flag, in place of its text.
void VisitFlag(utils::Utils& u, const FlagDecl& f, const lib::cli::Flag& flag, const lib::model::RecordInfo& info,
               void* options, const std::string* held = nullptr) {
  // The member is found by its name in `info`, and its address is then computed inside `options`;
  // the two must therefore describe the same record type, either the options or the patch request.
  const lib::model::FieldInfo* field = info.FindField(f.member);
  if (field == nullptr) u.Fail(Error(fmt::format("option field {} not found", f.member)), "Internal error");
  void* member = field->member(options);
  const std::string& text = held != nullptr ? *held : flag.GetString();
  // The code after a call of this goes on to use the result that has just failed, such as `*array`
  // or `*parsed`, so the call must not return to it. NonZeroExit follows the report for that
  // reason.
  auto fail = [&](const Error& e, std::string message) {
    // A decoding or syntax error may quote the text; a secret's never reaches the report.
    u.HandleError(utils::OptError(f.secret ? Error(fmt::format("the value of flag '{}' is not valid", f.name)) : e),
                  message);
    u.NonZeroExit();
  };
  json::Value value;
  std::optional<json::Value> given;  // a model flag's decoded text, for the key check
  switch (f.type) {
    case FlagType::kText: value = json::Value(text); break;
    // Without a held text the number the parser already made is used. A held text is read here in
    // base 10, so "42" gives 42; strtoll reports no syntax error, so whoever supplies the text has
    // to supply a number.
    case FlagType::kInt: value = json::Value(held ? std::strtoll(held->c_str(), nullptr, 10) : flag.GetInt()); break;
    case FlagType::kFloat: value = json::Value(held ? std::strtod(held->c_str(), nullptr) : flag.GetFloat()); break;
    case FlagType::kBool: value = json::Value(held ? *held == "true" : flag.GetBool()); break;
    // A reader has no JSON form, so this case writes the member directly and returns before the
    // common decoding at the end. The option field must really be a shared pointer to
    // core::Reader, as the cast does not check it.
    case FlagType::kFile: {
      std::shared_ptr<core::Reader> reader;
      if (auto r = des::File(text, &reader); !r.ok()) fail(*r.error, r.message);
      *static_cast<std::shared_ptr<core::Reader>*>(member) = std::move(reader);
      return;
    }
    case FlagType::kList: {
      // Two separate steps can fail: turning the flag's text into the text of a JSON array, and
      // parsing that array. Both are reported under the flag's name as JSON errors.
      auto array = des::ToJsonArray(text, ElementOf(field->base), f.body_list);
      if (!array) fail(array.error(), des::ParsingError(f.name, "JSON"));
      auto parsed = json::Parse(*array);
      if (!parsed) fail(parsed.error(), des::ParsingError(f.name, "JSON"));
      // A selecting list given as text is refused by the parser when empty; read, it selects
      // nothing when it holds no item or an empty one: the same refusal.
      if (f.selects && parsed->is_array() &&
          (parsed->as_array().empty() ||
           std::ranges::any_of(parsed->as_array(), [](const json::Value& v) { return v.is_string() && lib::text::Trim(v.as_string()).empty(); }))) {
        // Items are trimmed before the test, so for a selecting flag the list ["a", " "] is
        // refused just as [] is. Lists of flags that do not select pass with empty items.
        u.Fail(lib::cli::EmptyFlagError(f.name), i18n::T("root-command-error"));
      }
      value = std::move(*parsed);
      break;
    }
    case FlagType::kDate:
    case FlagType::kDateTime: {
      std::string_view word = f.type == FlagType::kDate ? "Date" : "DateTime";
      // A bare 2024-01-31 is not valid JSON and is quoted into a string first, while the same date
      // typed with its double quotes is parsed as it stands. A bare 2024 is valid JSON, so it
      // stays a number and the field's decoder has to judge it.
      auto parsed = json::Parse(des::IsValidJson(text) ? text : des::QuoteJson(text));
      if (!parsed) fail(parsed.error(), des::ParsingError(f.name, word));
      value = std::move(*parsed);
      break;
    }
    case FlagType::kJson:
    case FlagType::kModel: {
      // Read once: an @file may be a pipe, and the key check must see what was decoded.
      std::string message;
      auto bytes = des::GetJsonStringAsBytes(text, &message);
      if (!bytes) fail(bytes.error(), message);
      auto parsed = json::Parse(*bytes);
      if (!parsed) fail(parsed.error(), des::ParsingError(f.name, "JSON"));
      if (f.type == FlagType::kModel) {
        bool list = field->shape == Shape::List;
        // JSON null reads as no object at all: the record's decoder has nothing to decode.
        if (!list && parsed->is_null())
          fail(Error("null is no object to decode"), des::ParsingError(f.name, fmt::format("model {}", f.model_name)));
        // The field's shape decides what is accepted: an array for a list field, an object for any
        // other. A null given for a list field ends up here as well, since it is no array; a null
        // for a single record has already failed above.
        if (list ? !parsed->is_array() : !parsed->is_object()) {
          fail(Error(fmt::format("cannot decode {} into a {}", parsed->TypeName(), list ? "raw list" : "property map")),
               des::ParsingError(f.name, "JSON"));
        }
      }
      // The declared check sees the whole decoded tree, so it must run before the tree is moved
      // into `value`.
      if (f.check != nullptr) {
        if (auto st = f.check(*parsed); !st) fail(st.error(), des::ParsingError(f.name, "JSON"));
      }
      // The copy is needed because the next line moves the tree away. The key check itself waits
      // until the field has been decoded, so a value that cannot be decoded gives its error
      // without a warning about keys first.
      if (f.type == FlagType::kModel && !f.allowed_keys.empty()) given = *parsed;
      value = std::move(*parsed);
      break;
    }
  }
  // Field decoders read a member out of an object by its key, so the single value is wrapped in
  // one. For a field with the key "limit" and the value 10, the decoder sees {"limit": 10} and
  // writes the 10 into the member.
  json::Value props = json::Value::MakeObject();
  props.as_object().Set(field->key, std::move(value));
  if (auto s = field->decode(&props, field->key, member); !s) {
    // Picks the word for the message only. Numbers, switches, lists and raw JSON keep "JSON"; a
    // model names its type, and text and the two date types have words of their own.
    std::string word = f.type == FlagType::kModel ? fmt::format("model {}", f.model_name) : std::string("JSON");
    if (f.type == FlagType::kText || f.type == FlagType::kDate) word = f.type == FlagType::kDate ? "Date" : "string";
    if (f.type == FlagType::kDateTime) word = "DateTime";
    fail(s.error(), des::ParsingError(f.name, word));
  }
  if (given) WarnDisallowedKeys(u, f.name, *given, f.allowed_keys);
}

// Makes a command and its Runner as a pair. The runner's address is taken before ownership moves
// to the runtime, and it stays valid while the runtime's vector grows because each runner sits
// behind its own unique_ptr. The closures set here keep that address and the address of `decl`, so
// both must live as long as the command.
std::unique_ptr<Command> BuildLeaf(const ServiceDecl& service, const CommandDecl& decl, utils::Utils& u,
                                   ServiceRuntime& runtime) {
  auto runner = std::make_unique<Runner>(service, decl, u);
  auto command = std::make_unique<Command>(decl.use.empty() ? UseLine(decl) : std::string(decl.use));
  command->SetShort(Catalogue(fmt::format("{}-command-short-description", decl.id)));
  command->SetLong(Catalogue(fmt::format("{}-command-long-description", decl.id)));
  command->SetDisableFlagsInUseLine(true);
  if (!decl.example.empty()) command->SetExample(Text::Static(decl.example));
  for (const Annotation& a : decl.annotations) command->SetAnnotation(Text::Static(a.key), Text::Static(a.value));
  Runner* r = runner.get();
  // A flag with old names keeps its value where they write theirs too.
  auto shared = [&](std::string_view name) -> lib::cli::FlagTarget {
    // Gives the flag and its old name the same storage. With "id" at index 3 and "ident" declared
    // as its alias, asking for either name settles on the primary "id" and returns slot 3. Old
    // names that replace are passed over here, as they need a text of their own to compare with.
    for (const FlagDecl& g : decl.flags) {
      if (g.alias_of.empty() || g.old_name_replaces || (g.name != name && g.alias_of != name)) continue;
      const std::string_view primary = g.name == name ? g.alias_of : name;
      // The slot number is the primary flag's index in the declaration, so slots are added up to
      // it and some stay unused. Flags keep pointers to these strings, which is why the container
      // is a deque: adding at its end does not move the elements already there.
      for (size_t i = 0; i < decl.flags.size(); ++i) {
        if (decl.flags[i].name != primary) continue;
        while (r->shared_values.size() <= i) r->shared_values.emplace_back();
        return &r->shared_values[i];
      }
    }
    return std::monostate{};
  };
  bool has_alias = false;
  for (const FlagDecl& f : decl.flags) {
    auto added = command->AddFlag({.kind = KindOf(f.type),
                                   .name = f.name,
                                   .shorthand = f.shorthand,
                                   .usage = i18n::StaticText(f.description_id),
                                   .selects = f.selects,
                                   .target = shared(f.name),
                                   .static_texts = true});
    if (!added) u.Fail(added.error(), "Internal error");
    if (!f.deprecated.empty()) (*added)->SetDeprecated(std::string(f.deprecated));
    (*added)->SetHidden(f.hidden);
    has_alias = has_alias || !f.alias_of.empty();
  }
  if (has_alias) {
    // An old name given counts as the flag itself given, for the visit of the given flags.
    command->SetPreRun([d = &decl](Command& cmd, const lib::cli::Args&) -> Status {
      for (const FlagDecl& f : d->flags) {
        const lib::cli::Flag* old = f.alias_of.empty() ? nullptr : cmd.LocalFlag(f.name);
        if (old == nullptr || !old->changed()) continue;
        lib::cli::Flag* primary = cmd.LocalFlag(f.alias_of);
        if (primary == nullptr) continue;
        // Taken as a copy, because an alias may share its storage with the very flag that is set
        // from it below.
        const std::string value = old->GetString();
        // An empty text is ignored only for an old name that replaces. A plain alias given empty
        // is still passed on, so the primary flag then counts as given with an empty value.
        if (f.old_name_replaces && value.empty()) continue;
        // Old names are handled in declaration order, so if two replacing names of one flag are
        // given, the one declared later is set last and wins.
        if (auto st = primary->Set(value); !st) return st;
      }
      return Ok();
    });
  }
  if (service.empty_start_unsent && command->LocalFlag("start") != nullptr) {
    // After the core's fix-ups, which mark an empty --start as given: here it counts as not
    // given, for the required-flag check and the flag visit alike.
    command->SetPreRun([old = command->pre_run()](Command& cmd, const lib::cli::Args& args) -> Status {
      // The pointer is used without a test because this step is installed only on a leaf that has
      // --start. Clearing the mark comes before the older pre-run, so an alias step further down
      // already sees the flag as not given.
      if (lib::cli::Flag* start = cmd.LocalFlag("start"); start->changed() && start->GetString().empty())
        start->SetChanged(false);
      return old ? old(cmd, args) : Ok();
    });
  }
  if (decl.all_pages) {
    std::string id = fmt::format("{}-all-pages-flag-description", decl.id);
    auto added = command->AddFlag(
        {.kind = FlagKind::kBool, .name = "all-pages", .usage = i18n::StaticText(id), .static_texts = true});
    if (!added) u.Fail(added.error(), "Internal error");
  }
  if (decl.file_result) {
    // The flag writes straight into the runner's OutputFilename, which MakeRequest later hands to
    // ProcessBinaryResponse. The Runner constructor has listed the flag as required under the same
    // condition.
    auto added = command->AddFlag({.name = "output-file",
                                   .usage = i18n::StaticText("output-file-flag-description"),
                                   .target = &r->OutputFilename,
                                   .static_texts = true});
    if (!added) u.Fail(added.error(), "Internal error");
  }
  r->command = command.get();
  command->SetRun([r](Command& cmd, const lib::cli::Args&) -> Status {
    // Looked up when the command runs and not when it is built, so a wrapper can still replace the
    // run step after the leaf exists.
    if (r->run) {
      r->run(*r, cmd);
    } else {
      r->Run(cmd);
    }
    return Ok();
  });
  runtime.runners.push_back(std::move(runner));
  return command;
}

// Declared ahead because groups nest: AddChildren calls MakeGroup for a sub-group, and MakeGroup
// calls AddChildren for that group's own entries.
std::unique_ptr<Command> MakeGroup(const ServiceDecl& service, const GroupDecl& decl, utils::Utils& u,
                                   ServiceRuntime& runtime);

void AddChildren(const ServiceDecl& service, Command& parent, std::span<const TreeEntry> children, utils::Utils& u,
                 ServiceRuntime& runtime) {
  for (const TreeEntry& e : children) {
    // An entry holds either a command or a group. The command is looked at first, and without one
    // the group is dereferenced untested, so an entry with neither is not allowed.
    if (e.command != nullptr) {
      parent.AddCommand(BuildLeaf(service, *e.command, u, runtime));
    } else {
      parent.AddCommand(MakeGroup(service, *e.group, u, runtime));
    }
  }
}

std::unique_ptr<Command> MakeGroup(const ServiceDecl& service, const GroupDecl& decl, utils::Utils& u,
                                   ServiceRuntime& runtime) {
  auto group = std::make_unique<Command>(fmt::format("{} [action]", decl.word));
  group->SetShort(Catalogue(fmt::format("{}-group-short-description", decl.id)));
  group->SetLong(Catalogue(fmt::format("{}-group-long-description", decl.id)));
  group->SetDisableFlagsInUseLine(true);
  // The whole subtree is built before the group is hung on its parent, so nothing done in here can
  // reach flags of the service root.
  AddChildren(service, *group, decl.children, u, runtime);
  return group;
}

// The hidden persistent --userfs of a group, and the step that sets it for every command whose
// --project-id names a project kept in git (as if the user had given --userfs).
void AddUserfsFlag(Command& root, const ServiceDecl& decl, utils::Utils& u) {
  // The flag sits on the root and is persistent, so commands below find it with Lookup; LocalFlag
  // on a leaf would not do.
  auto added = root.AddFlag({.kind = FlagKind::kBool,
                             .name = "userfs",
                             .usage = i18n::StaticText(decl.userfs_flag_id),
                             .persistent = true,
                             .static_texts = true});
  Check(u, added);
  (*added)->SetHidden(true);
}

// The group's API date: its own flag on the service root, not one a command declares itself.
lib::cli::Flag* RootVersionFlag(const Command& command) {
  // The search begins at the parent, so a --version that the command declares for itself is never
  // mistaken for the API date. The test for persistent also passes over an ordinary flag of that
  // name on a group in between. A command not yet mounted under a dated root gets null.
  for (const Command* c = command.parent(); c != nullptr; c = c->parent()) {
    if (lib::cli::Flag* f = c->LocalFlag("version"); f != nullptr && f->persistent()) return f;
  }
  return nullptr;
}

// The step before every leaf below `command` that sets the API date on the group's flag, as
// if given; the leaf's own pre-run stays behind it. The flag is found when the leaf runs, so a
// group built apart gets the date once mounted under the root.
void ChainVersionStep(Command& command, std::string_view date) {
  // A command without children counts as a leaf, whatever table it came from.
  if (command.children().empty()) {
    // The pre-run found at this moment is captured and called afterwards. A pre-run set later has
    // to capture this one in the same way, or the date step is lost. The date is kept as a view,
    // so its text must outlive the command.
    command.SetPreRun([date, old = command.pre_run()](Command& c, const lib::cli::Args& args) -> Status {
      if (lib::cli::Flag* version = RootVersionFlag(c)) {
        // With the mark cleared first, it tells afterwards whether this setting worked, whatever
        // was typed. Otherwise a typed --version would still count as given after a failed
        // setting.
        version->SetChanged(false);
        (void)version->Set(date);  // a failed setting is left to the command helper's check
      }
      return old ? old(c, args) : Ok();
    });
    return;
  }
  for (const auto& child : command.children()) ChainVersionStep(*child, date);
}

std::vector<ServiceRuntime*>& Built() {
  // Never destroyed: a runtime that ends at exit still takes itself out.
  static auto* built = new std::vector<ServiceRuntime*>();
  return *built;
}

void NoteBuilt(ServiceRuntime& runtime) {
  auto& built = Built();
  // One runtime may serve several builds, such as a service and then a group built on its own; the
  // search keeps it listed once, at its first place.
  if (std::find(built.begin(), built.end(), &runtime) == built.end()) built.push_back(&runtime);
}

// A page record seen through its list member alone. The member is always written, so an empty
// walk prints an empty list as an empty page does.
struct ListView {
  // `info` is made to point at this copy of the field and at `order` below, so a ListView must not
  // be copied or moved once ListViewOf has filled it in.
  lib::model::FieldInfo field;
  uint16_t order[1] = {0};
  lib::model::RecordInfo info;
};

// Views are made once per list field and kept under the field's address, so the field must belong
// to a record description that lasts as long as the process. The returned reference stays valid
// because views are never removed.
const lib::model::RecordInfo& ListViewOf(const lib::model::RecordInfo& page, const lib::model::FieldInfo& list) {
  static std::mutex mu;
  static auto* views = new std::map<const lib::model::FieldInfo*, std::unique_ptr<ListView>>;  // never freed
  std::lock_guard lock(mu);
  auto& view = (*views)[&list];
  if (!view) {
    // Starts from a copy of the page's description and then narrows it to the one field. The inner
    // pointers are set only now that the view is at its final place on the heap; set on the
    // temporary, they would dangle.
    view = std::make_unique<ListView>(ListView{.field = list, .info = page});
    view->field.req = lib::model::Req::Always;
    view->info.fields = std::span<const lib::model::FieldInfo>(&view->field, 1);
    view->info.additional = nullptr;
    view->info.sorted_keys = false;
    // With a single field the key order is just index 0, and no key can occur twice.
    view->info.key_order = view->order;
    view->info.unique_keys = true;
  }
  return view->info;
}

}  // namespace

std::span<ServiceRuntime* const> BuiltRuntimes() { return Built(); }

// The walk has many responses and no single one to print, so an answer with status 200 is made up
// around the joined record. Each failure comes back as an error with a null response, in the same
// form as a failed send.
SendOutcome AllPagesAnswer(const lib::model::RecordInfo& page, std::shared_ptr<void> record,
                           std::vector<std::shared_ptr<lib::model::LazyRecord>> pages) {
  // The one list of records the pager reads, present in `record`.
  const lib::model::FieldInfo* list = nullptr;
  // SendAllPages makes a fresh page record and fills in just the pager's list, so being present is
  // what sets that list apart from other countable members of the page type. Should several match,
  // the last is kept.
  for (const auto& f : page.fields)
    if (f.count != nullptr && f.present(f.Member(record.get()))) list = &f;
  if (list == nullptr) return {nullptr, Error(fmt::format("the page record {} has no list to show", page.name))};
  const lib::model::RecordInfo& shown = ListViewOf(page, *list);
  auto joined = lib::model::JoinLazyRecords(std::move(pages), shown, std::move(record));
  if (joined == nullptr) return {nullptr, Error("the pages could not be joined")};
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = 200;
  r->Result.kind = core::ResultKind::Model;
  r->Result.model = utils::ResultValue::Held(std::shared_ptr<const lib::model::LazyRecord>(std::move(joined)));
  return {std::move(r), std::nullopt};
}

void ChainApiDateStep(Command& command, const ServiceDecl& service) {
  // Call this after the command's own pre-run has been set, as the step wraps whatever it finds in
  // place.
  if (!service.version_flag_id.empty()) ChainVersionStep(command, service.api_date);
}

void RegisterUserfsStep(Command& command, utils::Utils& u) {
  // The callback belongs to ExtendedUtils; with any other Utils no step is registered and --userfs
  // depends on the command line alone.
  auto* extended = dynamic_cast<utils::ExtendedUtils*>(&u);
  if (extended == nullptr) return;
  extended->RegisterGitBasedProjectCallback(command, [](Command& running) -> Status {
    lib::cli::Flag* flag = running.Lookup("userfs");
    if (flag == nullptr) return Ok();
    // Clearing and then setting makes the mark reflect this setting, and UserfsOption reads that
    // mark. A typed --userfs=false is overwritten with true.
    flag->SetChanged(false);
    return flag->Set("true");
  });
}

Runner::Runner(const ServiceDecl& service, const CommandDecl& decl, utils::Utils& u)
    : service_(service), decl_(decl), u_(u) {
  // The names are copied out of the static table, so wrappers can change one command's list
  // without touching the declaration.
  for (const FlagDecl& f : decl.flags) {
    if (f.required) RequiredFlags.emplace_back(f.name);
  }
  if (decl.file_result) RequiredFlags.emplace_back("output-file");
  // Stored as a DeclaredSender so that MakeRequest can recognise it by type. When the table names
  // no send, the sender stays empty and a wrapper must set one before a single-page request is
  // made.
  if (decl.operation.send != nullptr) sender = DeclaredSender{decl.operation.send};
}

void Runner::RemoveRequiredFlag(std::string_view name) {
  // This changes the check at run time only. A use line generated from the declaration still shows
  // the flag without brackets.
  std::erase_if(RequiredFlags, [&](const std::string& n) { return n == name; });
}

void Runner::InitializeServiceInstance(Command& command) {
  // The namespace must be spelled out, since the unqualified name would find this member function
  // and not the free one.
  pattern::InitializeServiceInstance(service_, u_, &command);
}

std::optional<bool> UserfsOption(const ServiceDecl& service, const Command* command) {
  if (service.userfs_flag_id.empty() || command == nullptr) return std::nullopt;
  const lib::cli::Flag* flag = command->Lookup("userfs");
  // An untouched flag gives an absent option and not false, which keeps "not set" apart from
  // --userfs=false.
  if (flag == nullptr || !flag->changed()) return std::nullopt;
  return flag->GetBool();
}

namespace {

// What the record of the running command is made from: the declared service, its flags, and
// the package's makers of the client.
utils::ServiceSpec SpecOf(const ServiceDecl& service, utils::Utils& u, const Command* command) {
  // A client is dated only when the group has a version flag and the package has a maker that
  // takes a date. If either is missing, the plain maker is used and no date is required.
  const bool dated = !service.version_flag_id.empty() && service.client.create_dated_instance != nullptr;
  utils::ServiceSpec spec{.name = service.service_name,
                          .user_agent = OriginalUserAgent(service),
                          .url_for_region = service.client.service_url_for_region,
                          .instance_flag = service.instance_flag,
                          .instance_url = service.instance_url,
                          .url_check = service.url_check,
                          .active = service.active != nullptr ? service.active() : nullptr};
  // A command's own --version, when it has one, is what the check sees.
  if (dated) spec.required.emplace_back("version");
  if (!service.instance_flag.empty()) spec.required.emplace_back(service.instance_flag);
  // The closure refers to the service and the Utils and keeps the bare command pointer, so it may
  // be called only while all three are alive, as they are during InitializeServiceInstance.
  spec.make = [&service, &u, command, dated](const std::string& url,
                                             const std::shared_ptr<core::Authenticator>& authenticator) {
    std::optional<lib::model::Date> date;
    // Without a flag that was set, the date stays absent and no error arises here; the "version"
    // entry in the required list covers that case. The parse result is dereferenced after
    // HandleError, which must therefore not return on a bad date.
    if (const lib::cli::Flag* flag = dated && command != nullptr ? RootVersionFlag(*command) : nullptr;
        flag != nullptr && flag->changed()) {
      auto parsed = lib::datetime::ParseDate(flag->GetString());
      if (!parsed) {
        u.HandleError(utils::OptError(parsed.error()), des::ParsingError("version", "Date"));
      }
      date = *parsed;
    }
    return dated ? service.client.create_dated_instance(url, authenticator, date)
                 : service.client.create_instance(url, authenticator, UserfsOption(service, command));
  };
  return spec;
}

}  // namespace

void InitializeServiceInstance(const ServiceDecl& service, utils::Utils& u, const Command* command) {
  const utils::ServiceSpec spec = SpecOf(service, u, command);
  utils::ResolveService(u, spec, command);
}

// One object for the whole process, made on first use. OriginalUserAgent reads it anew each time,
// so a changed host shows up in clients made after the change.
PatternSettings& GetPatternSettings() {
  static PatternSettings settings;
  return settings;
}

std::string OriginalUserAgent(const ServiceDecl& service) {
  auto v = version::GetPluginVersion();
  const std::string who = service.user_agent_module.empty()
                              ? std::string(kProgramIdentifier)
                              : fmt::format("{}/{}", GetPatternSettings().source_host, service.user_agent_module);
  // For the module "Owner/name" and version 1.2.3 the value is the source host followed by
  // "/Owner/name/1.2.3"; without a module it is the program identifier followed by "/1.2.3".
  return fmt::format("{}/{}.{}.{}", who, v.major, v.minor, v.build);
}

std::shared_ptr<void> Runner::CollectOptions(Command& cmd, std::span<const std::string_view> skip) {
  const lib::model::RecordInfo& info = decl_.operation.options();
  std::shared_ptr<void> options = info.make();
  // Flags marked `patch` fill this second record in place of the options, so a command with such
  // flags needs a patch request bound in its declaration.
  std::shared_ptr<void> request = decl_.patch.request ? decl_.patch.request().make() : nullptr;
  // The given flags are visited by name: the order decides which malformed flag is reported and
  // which warnings come first.
  std::vector<std::pair<const FlagDecl*, const lib::cli::Flag*>> given;
  for (const FlagDecl& f : decl_.flags) {
    if (std::find(skip.begin(), skip.end(), f.name) != skip.end()) continue;
    if (!f.alias_of.empty()) continue;  // its flag carries the value
    const lib::cli::Flag* flag = cmd.LocalFlag(f.name);
    if (flag == nullptr || !flag->changed()) continue;
    given.emplace_back(&f, flag);
  }
  // With --zone and --limit both malformed, --limit is the one reported, whichever was typed or
  // declared first.
  std::sort(given.begin(), given.end(), [](const auto& a, const auto& b) { return a.first->name < b.first->name; });
  for (const auto& [f, flag] : given) {
    const std::string* held = value_of ? value_of(*f) : nullptr;
    if (f->patch) {
      VisitFlag(u_, *f, *flag, decl_.patch.request(), request.get(), held);
    } else {
      VisitFlag(u_, *f, *flag, info, options.get(), held);
    }
  }
  // Without a patch list of its own the command sends the patch of its single-field flags.
  if (request) decl_.patch.apply(request.get(), options.get());
  // Flags added by wrappers build on what the declared ones set.
  for (const ExtraFlag& extra : extra_flags) {
    const lib::cli::Flag* flag = cmd.LocalFlag(extra.name);
    if (flag != nullptr && flag->changed()) Check(u_, extra.visit(cmd, options.get()));
  }
  return options;
}

void Runner::MakeRequest(void* options, bool all_pages) {
  // The declared sender's answer is only printed: its lists may stay in the answer's text.
  const auto* declared = sender.target<DeclaredSender>();
  // Each clause rules out a case in which something other than the printer needs the answer: a
  // sender bound to a different operation, a waiting step, a file to write, or a walk over all
  // pages. Reading an answer lazily in those cases could leave them without the records they
  // expect.
  const bool only_printed = declared && declared->send == decl_.operation.send && !wait && !decl_.file_result &&
                            !(all_pages && decl_.operation.send_all_pages);
  SendOutcome out =
      all_pages && decl_.operation.send_all_pages ? decl_.operation.send_all_pages(options)
      : only_printed ? declared->send(options, core::PrintedAnswer::In(core::Context::Background(), true, u_.PrintedReads()))
                     : sender(options);
  if (wait) {
    // A failed start ends the command here; no waiting begins.
    (void)u_.CheckResponseForError(out.response, out.error);
    // Overwriting the error loses nothing, since an error of the send has already ended the
    // command above.
    out.error = wait(*this, out.response, options);
  }
  if (decl_.file_result) {
    u_.ProcessBinaryResponse(out.response, out.error, OutputFilename);
    return;
  }
  if (decl_.operation.no_body) {
    u_.ProcessEmptyResponse(out.response, out.error);
    return;
  }
  // The column order has to be in place before ProcessResponse, which does the printing.
  u_.SetTableHeaderOrder(std::vector<std::string>(decl_.columns.begin(), decl_.columns.end()));
  u_.ProcessResponse(out.response, out.error);
}

void Runner::Run(Command& cmd) {
  InitializeServiceInstance(cmd);
  // The client is made before this check, so a failure to resolve the service is reported ahead of
  // a missing flag.
  if (auto st = utils::ValidateRequiredFlags(u_, RequiredFlags, cmd, service_.service_name); !st) {
    u_.HandleError(st, i18n::T("root-command-error"));
  }
  u_.ConfirmRunningCommand();
  // The sender and the waiting step receive only a bare pointer to the options, so this shared
  // pointer has to hold the record until MakeRequest is done.
  std::shared_ptr<void> options = CollectOptions(cmd);
  // Only a true --all-pages walks the pages; --all-pages=false asks for one page.
  const lib::cli::Flag* all = decl_.all_pages ? cmd.LocalFlag("all-pages") : nullptr;
  MakeRequest(options.get(), all != nullptr && all->changed() && all->GetBool());
}

// Without this, BuiltRuntimes would go on handing out a pointer to a destroyed runtime.
ServiceRuntime::~ServiceRuntime() { std::erase(Built(), this); }

Runner* ServiceRuntime::Find(std::string_view id) const {
  // The newest first: a tree built again (tests) must not reach the runners of an older one.
  for (auto it = runners.rbegin(); it != runners.rend(); ++it) {
    if ((*it)->decl().id == id) return it->get();
  }
  return nullptr;
}

std::optional<std::string> GivenText(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  // A flag given as --name= yields an empty string and not an absent one, so callers can tell the
  // two apart.
  if (flag == nullptr || !flag->changed()) return std::nullopt;
  return flag->GetString();
}

// Required flags come first, then the optional ones in brackets: the word "list" with a required
// "project-id" and an optional "limit" gives "list --project-id PROJECT-ID [--limit LIMIT]". Flags
// that BuildLeaf adds itself, such as --all-pages, do not appear because they are not in the
// table.
std::string UseLine(const CommandDecl& decl) {
  std::string use(decl.word);
  for (const FlagDecl& f : decl.flags) {
    if (f.required && !f.hidden && f.deprecated.empty()) use += fmt::format(" --{} {}", f.name, lib::text::UpperAscii(f.name));
  }
  for (const FlagDecl& f : decl.flags) {
    if (!f.required && !f.hidden && f.deprecated.empty()) use += fmt::format(" [--{} {}]", f.name, lib::text::UpperAscii(f.name));
  }
  return use;
}

void WarnDisallowedKeys(utils::Utils& u, std::string_view flag, const json::Value& value, std::string_view allowed) {
  auto keys = json::Parse(allowed);
  // A list of the wrong type is turned into the same kind of failure as one that does not parse,
  // so a single branch reports both. That branch must end the command, as the list is dereferenced
  // below.
  if (keys && !keys->is_array()) keys = std::unexpected(Error("the allowed keys are not a JSON array"));
  if (!keys) {
    u.HandleError(utils::OptError(keys.error()), i18n::T("json-parsing-error", {{"FLAG_NAME", std::string(flag)}}));
  }
  std::string path = utils::FindDisallowedKey(value, *keys);
  if (!path.empty()) u.Warn(i18n::T("extraneous-json-field", {{"FLAG_NAME", std::string(flag)}, {"FIELD_PATH", path}}));
}

std::unique_ptr<Command> BuildGroup(const ServiceDecl& service, const GroupDecl& group, utils::Utils& u,
                                    ServiceRuntime& runtime, const std::function<void(ServiceRuntime&)>& wrap) {
  runtime.decl = &service;
  NoteBuilt(runtime);
  if (service.register_results) service.register_results();
  auto built = MakeGroup(service, group, u, runtime);
  // The wrapper gets the runtime and not the tree: it finds a runner by id and reaches the command
  // through the runner. An empty function is skipped.
  if (wrap) wrap(runtime);
  // Comes after the wrapper, so the date is already set when pre-runs chained by the wrapper
  // start.
  if (!service.version_flag_id.empty()) ChainVersionStep(*built, service.api_date);
  return built;
}

std::unique_ptr<Command> BuildService(const ServiceDecl& decl, utils::Utils& u, ServiceRuntime& runtime,
                                      const std::function<void(ServiceRuntime&)>& wrap) {
  runtime.decl = &decl;
  NoteBuilt(runtime);
  if (decl.register_results) decl.register_results();
  auto root = std::make_unique<Command>(fmt::format("{} [command] [options]", decl.group));
  const std::string_view prefix = decl.id_prefix.empty() ? decl.group : decl.id_prefix;
  root->SetShort(Catalogue(fmt::format("{}-short-description", prefix)));
  root->SetLong(Catalogue(fmt::format("{}-long-description", prefix)));
  root->SetDisableFlagsInUseLine(true);
  AddChildren(decl, *root, decl.children, u, runtime);
  lib::cli::Flag* version = nullptr;
  if (!decl.version_flag_id.empty()) {
    auto added = root->AddFlag({.name = "version",
                                .usage = i18n::StaticText(decl.version_flag_id),
                                .persistent = true,
                                .static_texts = true});
    Check(u, added);
    version = *added;
    version->SetHidden(true);
  }
  // These flags write directly into variables of the Utils, so `u` must live as long as the
  // returned tree.
  Check(u, root->AddFlag({.name = "output",
                          .usage = i18n::StaticText("output-global-flag-description"),
                          .def = "table",
                          .persistent = true,
                          .target = u.ExposeOutputFormatVar(),
                          .static_texts = true}));
  Check(u, root->AddFlag({.name = "jmes-query",
                          .shorthand = "j",
                          .usage = i18n::StaticText("jmes-query-global-flag-description"),
                          .persistent = true,
                          .target = u.ExposeJMESQueryVar(),
                          .static_texts = true}));
  if (!decl.instance_flag.empty()) {
    Check(u, root->AddFlag({.name = decl.instance_flag,
                            .usage = i18n::StaticText(decl.instance_flag_id),
                            .persistent = true,
                            .static_texts = true}));
  }
  Check(u, root->AddFlag({.kind = FlagKind::kBool,
                          .name = "quiet",
                          .shorthand = "q",
                          .usage = i18n::StaticText("quiet-global-flag-description"),
                          .persistent = true,
                          .static_texts = true}));
  // The step below outlives this call, so it holds pointers to the declaration and the Utils, and
  // both must last as long as the tree.
  const ServiceDecl* d = &decl;
  utils::Utils* up = &u;
  root->SetPersistentPreRun([d, up](Command& running, const lib::cli::Args&) -> Status {
    auto quiet = running.GetBool("quiet");
    // If the switch cannot be read, the logger is set up as not quiet.
    InitializeLogger(*up, quiet.value_or(false));
    std::map<std::string, std::string> errors;
    if (!d->bad_url_message_id.empty()) errors["badURL"] = i18n::T(d->bad_url_message_id);
    up->SetServiceErrorMessages(std::move(errors));
    return Ok();
  });
  if (wrap) wrap(runtime);
  // Last, so that it runs before the pre-runs the wrappers chained.
  if (version != nullptr) ChainVersionStep(*root, decl.api_date);
  // Done once the tree and the wrapper's changes stand, since the step reaches only leaves that
  // exist by now. Commands injected later need a RegisterUserfsStep call of their own.
  if (!decl.userfs_flag_id.empty()) {
    AddUserfsFlag(*root, decl, u);
    RegisterUserfsStep(*root, u);
  }
  return root;
}

}  // namespace tessel::plugin::commands::pattern
