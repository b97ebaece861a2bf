/*
 * Keeps a tree of commands with their flags, finds the one a command line names and runs it.
 * Execute starts at the root, Find walks the words down the tree and makes listed or deferred
 * commands as it meets them, and ExecuteFound parses flags, checks them and calls the hooks;
 * errors and help requests return to Execute for printing. A flag is searched in the command
 * first, then among the persistent flags of its parents, nearest first. One global epoch number
 * marks the cached flag indexes as stale. It and the running command are plain globals without a
 * lock.
 */
#include "lib/cli/command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "lib/cli/used_value.h"
#include "lib/io/stdio.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "lib/text/trim.h"

namespace tessel::lib::cli {
namespace {

// Bumped by every change that alters which flags a command sees, so that the
// lazily built per-command indexes know they are stale.
std::uint64_t g_flag_epoch = 1;

// Restores a command's streams when the usage text has been captured.
class StreamSwap {
 public:
  // Holds references to the stream pointers themselves, so they must outlive this object. Both go
  // to one target, so a usage function may write to either and be captured; the destructor puts
  // them back even when that function throws.
  StreamSwap(std::ostream*& out, std::ostream*& err, std::ostream* to)
      : out_(out), err_(err), old_out_(out), old_err_(err) {
    out_ = to;
    err_ = to;
  }
  ~StreamSwap() {
    out_ = old_out_;
    err_ = old_err_;
  }
  StreamSwap(const StreamSwap&) = delete;
  StreamSwap& operator=(const StreamSwap&) = delete;

 private:
  std::ostream*& out_;
  std::ostream*& err_;
  std::ostream* old_out_;
  std::ostream* old_err_;
};

// {"a", "b"} becomes [`a` `b`] and an empty list []. A word that contains a backtick cannot stand
// between backticks and is quoted by QuoteShown instead.
std::string QuoteList(const Args& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += " ";
    if (args[i].find('`') == std::string::npos) {
      out += "`" + args[i] + "`";
    } else {
      out += text::QuoteShown(args[i]);
    }
  }
  return out + "]";
}

}  // namespace

// A snapshot of the flags one command sees. It holds raw pointers to flags and views of their
// names, so it may be used only while its epoch equals g_flag_epoch.
struct Command::FlagIndex {
  std::uint64_t epoch = 0;
  std::vector<Flag*> merged;
  std::unordered_map<std::string_view, Flag*> by_name;
  std::array<Flag*, 128> by_short{};

  Flag* Find(std::string_view name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
  Flag* Short(char c) const {
    // A plain char may be negative; converted first, bytes of 128 and above fall outside the table
    // and answer null instead of indexing before it.
    auto u = static_cast<unsigned char>(c);
    return u < by_short.size() ? by_short[u] : nullptr;
  }
};

// Held apart and made on the first write, so a command that sets none of this carries just an
// empty pointer. Getters must cope with its absence.
struct Command::Extras {
  std::string version;
  std::string deprecated;
  std::vector<std::string> aliases;
  Hook post_run;
  Hook persistent_post_run;
  ArgsCheck args_check;
  HelpFunc help_func;
  UsageFunc usage_func;
  VersionFunc version_func;
  RequiredFlagsCheck required_check;
  std::vector<Initializer> initializers;
  Command* help_command = nullptr;
  // Shown among the global flags in the help but left out of AllFlags, so the parser does not
  // accept them.
  std::vector<std::unique_ptr<Flag>> display_inherited;
  // Removed and replaced flags are kept alive here, because pointers from AddFlag or Lookup may
  // still be held elsewhere.
  std::vector<std::unique_ptr<Flag>> retired;
  // Names of inherited flags this command hides from itself; the parent and its other children
  // still see them.
  std::vector<std::string> masked;
  Args flag_args;
  // How many positional arguments came before "--", or -1 without one: "a -- b" gives 1.
  int args_len_at_dash = -1;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Rows listed and not all made yet; the made ones sit at the front of the children, after
  // the listed_base children made from rows listed before.
  struct Listed {
    // Handed back unread to both callbacks, so it has to stay valid until the row is made.
    const void* row;
    ListedMatcher matches;
    ListedMaker make;
    // kLeftOut means the maker answered null; such a row is settled and is not tried again.
    enum class State : std::uint8_t { kUnmade, kMade, kLeftOut } state;
  };
  std::vector<Listed> listed;
  std::size_t listed_unmade = 0;
  std::size_t listed_base = 0;
};

namespace {
// Shared empty values let the getters return references for a command that has no Extras.
const std::string kNoText;
const std::vector<std::string> kNoAliases;
const Hook kNoHook;
const Args kNoArgs;
}  // namespace

Command::Command() = default;
Command::Command(std::string_view use) { SetUse(use); }
Command::~Command() = default;

// Allocates when needed, which is why the const getters test extras_ instead of calling this.
Command::Extras& Command::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

const std::vector<std::string>& Command::aliases() const { return extras_ ? extras_->aliases : kNoAliases; }
void Command::SetAliases(std::vector<std::string> aliases) {
  // Clearing aliases that were never set should not cost an allocation.
  if (aliases.empty() && !extras_) return;
  extras().aliases = std::move(aliases);
}
const std::string& Command::version() const { return extras_ ? extras_->version : kNoText; }
void Command::SetVersion(std::string text) { extras().version = std::move(text); }
const std::string& Command::deprecated() const { return extras_ ? extras_->deprecated : kNoText; }
void Command::SetDeprecated(std::string message) { extras().deprecated = std::move(message); }
void Command::SetPostRun(Hook hook) { extras().post_run = std::move(hook); }
void Command::SetPersistentPostRun(Hook hook) { extras().persistent_post_run = std::move(hook); }
const Hook& Command::post_run() const { return extras_ ? extras_->post_run : kNoHook; }
const Hook& Command::persistent_post_run() const { return extras_ ? extras_->persistent_post_run : kNoHook; }
void Command::OnInitialize(Initializer init) { extras().initializers.push_back(std::move(init)); }
void Command::SetHelpFunc(HelpFunc f) { extras().help_func = std::move(f); }
void Command::SetUsageFunc(UsageFunc f) { extras().usage_func = std::move(f); }
void Command::SetVersionFunc(VersionFunc f) { extras().version_func = std::move(f); }
void Command::SetRequiredFlagsCheck(RequiredFlagsCheck f) { extras().required_check = std::move(f); }
Command* Command::HelpCommand() const { return extras_ ? extras_->help_command : nullptr; }
const Args& Command::FlagArgs() const { return extras_ ? extras_->flag_args : kNoArgs; }
int Command::ArgsLenAtDash() const { return extras_ ? extras_->args_len_at_dash : -1; }
void Command::SetOut(std::ostream* out) { extras().out = out; }
void Command::SetErr(std::ostream* err) { extras().err = err; }

Result<std::unique_ptr<Command>> Command::Make(const CommandSpec& spec) {
  auto text = [&](std::string_view t) { return spec.static_texts ? Text::Static(t) : Text(t); };
  auto cmd = std::make_unique<Command>();
  cmd->SetUse(text(spec.use));
  cmd->short_ = text(spec.short_desc);
  cmd->long_ = text(spec.long_desc);
  cmd->example_ = text(spec.example);
  if (!spec.aliases.empty()) cmd->extras().aliases.assign(spec.aliases.begin(), spec.aliases.end());
  cmd->annotations_.reserve(spec.annotations.size());
  for (const auto& kv : spec.annotations) cmd->SetAnnotation(text(kv.key), text(kv.value));
  cmd->args_ = spec.args;
  cmd->hidden_ = spec.hidden;
  if (!spec.deprecated.empty()) cmd->extras().deprecated = spec.deprecated;
  cmd->silence_usage_ = spec.silence_usage;
  cmd->disable_flags_in_use_line_ = spec.disable_flags_in_use_line;
  // One rejected flag gives up the whole command.
  if (auto st = cmd->AddFlags(spec.flags); !st) return std::unexpected(st.error());
  return cmd;
}

// The name is the first word of the use text: "help [command]" is named "help". Leading blanks are
// skipped, and a blank text leaves the name empty. The view is taken after the move, so it refers
// to the stored text.
void Command::SetUse(Text text) {
  use_ = std::move(text);
  std::string_view use = use_.view();
  auto begin = use.find_first_not_of(" \t\n");
  if (begin == std::string_view::npos) {
    name_.clear();
    return;
  }
  auto end = use.find_first_of(" \t\n", begin);
  name_ = use.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

bool Command::HasAlias(std::string_view word) const {
  const auto& a = aliases();
  return std::find(a.begin(), a.end(), word) != a.end();
}

// The view points into the stored value, so it should not be kept across a SetAnnotation of the
// same key.
std::optional<std::string_view> Command::Annotation(std::string_view key) const {
  for (const auto& [k, v] : annotations_) {
    if (k.view() == key) return v.view();
  }
  return std::nullopt;
}

// An existing key keeps its place and gets the new value, so keys stay unique.
void Command::SetAnnotation(Text key, Text value) {
  for (auto& [k, v] : annotations_) {
    if (k.view() == key.view()) {
      v = std::move(value);
      return;
    }
  }
  annotations_.emplace_back(std::move(key), std::move(value));
}

void Command::SetArgsCheck(ArgsCheck check) {
  extras().args_check = std::move(check);
  // ValidateArgs calls the check only under this kind; storing the function alone would have no
  // effect.
  args_ = {ArgRule::Kind::kCustom};
}

// The nearest command with a function of its own wins, so one set on the root serves the whole
// tree. The usage, version and required-flags functions below are searched the same way.
HelpFunc Command::GetHelpFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->extras_ && c->extras_->help_func) return c->extras_->help_func;
  }
  return DefaultHelpFunc;
}

UsageFunc Command::GetUsageFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->extras_ && c->extras_->usage_func) return c->extras_->usage_func;
  }
  return DefaultUsageFunc;
}

VersionFunc Command::GetVersionFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->extras_ && c->extras_->version_func) return c->extras_->version_func;
  }
  return DefaultVersionText;
}

RequiredFlagsCheck Command::GetRequiredFlagsCheck() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->extras_ && c->extras_->required_check) return c->extras_->required_check;
  }
  return DefaultRequiredFlagsCheck;
}

// ---- tree ----

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  if (!child || child.get() == this) return nullptr;
  // The parent owns the child from here on; the pointer returned is for further setup and stays
  // valid until the child is removed or replaced by its builder.
  child->parent_ = this;
  Command* added = child.get();
  // The help command stays last.
  auto at = children_.end();
  Command* help = HelpCommand();
  if (help != nullptr && !children_.empty() && children_.back().get() == help) --at;
  children_.insert(at, std::move(child));
  // The child and everything below it now see this command's persistent flags, so indexes built
  // earlier are out of date.
  ++g_flag_epoch;
  return added;
}

std::unique_ptr<Command> Command::RemoveCommand(Command* child) {
  // Makes every listed row first, so that positions are final and no row bookkeeping is left
  // except listed_base.
  MakeAllListed();
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Command> out = std::move(*it);
  // The removed child was one of the listed ones at the front. Without this, children listed later
  // would be inserted one place too far back.
  if (extras_ && static_cast<std::size_t>(it - children_.begin()) < extras_->listed_base) --extras_->listed_base;
  children_.erase(it);
  out->parent_ = nullptr;
  // The help pointer would otherwise refer to a command this one no longer owns.
  if (out.get() == HelpCommand()) extras_->help_command = nullptr;
  ++g_flag_epoch;
  return out;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// Existing children are tried before unmade rows, and a matching row is the only one made, so
// finding one command does not build its siblings. If its maker answers null so does this call,
// without trying later rows.
Command* Command::FindChild(std::string_view word) const {
  for (const auto& c : children_) {
    if (c->name_ == word || c->HasAlias(word)) return c.get();
  }
  if (!HasUnmadeListed()) return nullptr;
  const auto& rows = extras_->listed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].state == Extras::Listed::State::kUnmade && rows[i].matches(rows[i].row, word)) return MakeListed(i);
  }
  return nullptr;
}

// Making all rows here means callers see the complete list; code that has to stay lazy uses
// children_ directly.
const std::vector<std::unique_ptr<Command>>& Command::children() const {
  MakeAllListed();
  return children_;
}

// Only records the row. The flag epoch stays as it is, because no command exists until MakeListed
// runs.
void Command::ListChild(const void* row, ListedMatcher matches, ListedMaker make) {
  Extras& e = extras();
  e.listed.push_back({row, matches, make, Extras::Listed::State::kUnmade});
  ++e.listed_unmade;
}

bool Command::HasUnmadeListed() const { return extras_ && extras_->listed_unmade != 0; }

Command* Command::MakeListed(std::size_t row) const {
  Extras& e = *extras_;
  std::size_t at = e.listed_base;
  // Counts the made rows ahead of this one, so children follow the order of the rows whatever
  // order they are made in. With listed_base 2, row 0 made, row 1 unmade and row 2 wanted, the new
  // child goes to index 3.
  for (std::size_t i = 0; i < row; ++i) at += e.listed[i].state == Extras::Listed::State::kMade ? 1 : 0;
  Extras::Listed& listed = e.listed[row];
  // The reference to the row is used again after this call, so a maker must not list further rows
  // on the same command: growing the vector could move it.
  std::unique_ptr<Command> made = listed.make(listed.row);
  // Counted as settled even when the maker answers null; otherwise HasUnmadeListed would stay true
  // for good.
  --e.listed_unmade;
  listed.state = made ? Extras::Listed::State::kMade : Extras::Listed::State::kLeftOut;
  if (!made) return nullptr;
  made->parent_ = const_cast<Command*>(this);
  Command* out = made.get();
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), std::move(made));
  ++g_flag_epoch;
  return out;
}

void Command::MakeAllListed() const {
  if (!HasUnmadeListed()) return;
  Extras& e = *extras_;
  for (std::size_t i = 0; i < e.listed.size(); ++i) {
    if (e.listed[i].state == Extras::Listed::State::kUnmade) MakeListed(i);
  }
  // Added up only after the loop, since MakeListed counts from the old base. Once the rows are
  // cleared, the base alone keeps rows listed later behind these children.
  for (const auto& listed : e.listed) e.listed_base += listed.state == Extras::Listed::State::kMade ? 1 : 0;
  e.listed.clear();
}

// The context is handed to the builder when the child is first needed, so it has to stay valid
// until then.
void Command::SetBuilder(CommandBuilder builder, const void* context) {
  builder_ = builder;
  builder_context_ = context;
}

// Replaces a deferred child by the command its builder makes, in the same position. The old object
// is destroyed by that, so callers must go on with the returned pointer. A null child, one without
// a builder or one that is not ours comes back unchanged.
Command* Command::BuildChild(Command* child) {
  if (child == nullptr || !child->deferred()) return child;
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return child;
  // Cleared before the call, so a builder runs at most once; when it answers null, the placeholder
  // stays and is no longer deferred.
  CommandBuilder builder = std::exchange(child->builder_, nullptr);
  std::unique_ptr<Command> built = builder(child->builder_context_);
  if (!built) return child;
  built->parent_ = this;
  Command* out = built.get();
  *it = std::move(built);
  ++g_flag_epoch;
  return out;
}

void Command::BuildDeferred() {
  MakeAllListed();
  // Goes by index and recurses into what BuildChild returns, because the pointer passed in may be
  // gone by then.
  for (std::size_t i = 0; i < children_.size(); ++i) BuildChild(children_[i].get())->BuildDeferred();
}

// Safe to repeat: the first call makes the help command, later ones only move it back to the end.
// A command without subcommands gets none.
Command* Command::InitDefaultHelpCommand() {
  if (!HasSubCommands()) return nullptr;
  Command* existing = HelpCommand();
  if (existing == nullptr) {
    auto help = std::make_unique<Command>("help [command]");
    help->SetShort("Help about any command");
    help->SetLong(fmt::format("Help prints the help of any command.\nType \"{} help [path to command]\" for details.",
                              name_));
    help->SetRun([](Command& c, const Args& args) -> Status {
      // Searches from the root, so the topic is written as a full path below it, as in "help user
      // get-info".
      FindResult found = c.Root().Find(args);
      if (found.command == nullptr || !found.status) {
        // The usage shows what there is; the topic asked for is still a failure.
        (void)c.Root().Usage();
        return Fail(fmt::format("Unknown help topic {}", QuoteList(args)));
      }
      // The topic is shown without being executed, so the flags ExecuteFound would have added are
      // added here for its usage text.
      found.command->InitDefaultHelpFlag();
      found.command->InitDefaultVersionFlag();
      found.command->Help();
      return Ok();
    });
    // An unknown topic has printed the root's usage already.
    help->SetSilenceUsage(true);
    help->parent_ = this;
    existing = help.get();
    extras().help_command = existing;
    children_.push_back(std::move(help));
    ++g_flag_epoch;
    return existing;
  }
  // Keep it last.
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == existing; });
  if (it != children_.end() && it + 1 != children_.end()) {
    // The order of children does not change which flags a command sees, so the epoch is left
    // alone.
    std::unique_ptr<Command> help = std::move(*it);
    children_.erase(it);
    children_.push_back(std::move(help));
  }
  return existing;
}

// ---- flags ----

Result<Flag*> Command::AddFlag(const FlagSpec& spec) {
  // Only this command's own flags can clash. A parent's flag of the same name is no error: it is
  // shadowed from here down.
  for (const auto& f : flags_) {
    if (f->name() == spec.name) return Fail(fmt::format("{} flag redefined: {}", name_, spec.name));
    if (!spec.shorthand.empty() && f->shorthand() == spec.shorthand[0]) {
      return Fail(fmt::format("unable to redefine {} shorthand in {} flagset: it's already used for {} flag",
                              QuoteChar(spec.shorthand[0]), text::QuoteShown(name_), text::QuoteShown(f->name())));
    }
  }
  auto made = Flag::Make(spec);
  if (!made) return std::unexpected(made.error());
  flags_.push_back(std::move(*made));
  ++g_flag_epoch;
  // Flags are held by unique_ptr, so this pointer stays valid when the vector grows.
  return flags_.back().get();
}

// Stops at the first failure, and the flags added before it remain.
Status Command::AddFlags(std::span<const FlagSpec> specs) {
  flags_.reserve(flags_.size() + specs.size());
  for (const auto& spec : specs) {
    if (auto r = AddFlag(spec); !r) return std::unexpected(r.error());
  }
  return Ok();
}

// The parser and the index ignore these flags, so the epoch needs no change.
Result<Flag*> Command::AddDisplayInheritedFlag(const FlagSpec& spec) {
  auto& shown = extras().display_inherited;
  for (const auto& f : shown) {
    if (f->name() == spec.name) return Fail(fmt::format("{} flag redefined: {}", name_, spec.name));
  }
  auto made = Flag::Make(spec);
  if (!made) return std::unexpected(made.error());
  shown.push_back(std::move(*made));
  return shown.back().get();
}

// A flag of our own is retired, which may bring a parent's flag of that name back into view. An
// inherited one is masked for this command alone. An unknown name answers false.
bool Command::RemoveFlag(std::string_view name) {
  auto it = std::find_if(flags_.begin(), flags_.end(), [&](const auto& f) { return f->name() == name; });
  if (it != flags_.end()) {
    extras().retired.push_back(std::move(*it));
    flags_.erase(it);
    ++g_flag_epoch;
    return true;
  }
  if (Lookup(name) == nullptr) return false;
  extras().masked.emplace_back(name);
  ++g_flag_epoch;
  return true;
}

Result<Flag*> Command::ReplaceFlag(const FlagSpec& spec) {
  auto it = std::find_if(flags_.begin(), flags_.end(), [&](const auto& f) { return f->name() == spec.name; });
  std::unique_ptr<Flag> old;
  std::size_t pos = flags_.size();
  if (it != flags_.end()) {
    pos = static_cast<std::size_t>(it - flags_.begin());
    // The old flag has to leave first, or AddFlag would refuse the name as redefined.
    old = std::move(*it);
    flags_.erase(it);
  }
  auto added = AddFlag(spec);
  if (!added) {
    // Back at its old position, the same object makes any existing index right again, so no epoch
    // change is needed here. On success the new flag stands last instead.
    if (old) flags_.insert(flags_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(old));
    return added;
  }
  if (old) extras().retired.push_back(std::move(old));
  return added;
}

bool Command::IsMasked(std::string_view name) const {
  if (!extras_) return false;
  const auto& m = extras_->masked;
  return std::find(m.begin(), m.end(), name) != m.end();
}

Flag* Command::LocalFlag(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

// Uses a fresh index if there is one but does not build one, so lookups during setup stay cheap
// while flags are still being added. The slow path gives the same answer: own flag, then mask,
// then the nearest parent.
Flag* Command::Lookup(std::string_view name) const {
  if (index_ && index_->epoch == g_flag_epoch) return index_->Find(name);
  if (Flag* f = LocalFlag(name)) return f;
  if (IsMasked(name)) return nullptr;
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->flags_) {
      if (f->persistent() && f->name() == name) return f.get();
    }
  }
  return nullptr;
}

Flag* Command::LookupShorthand(char c) const {
  // Zero is how a flag says it has no letter; without this test it would match the first such
  // flag.
  if (c == 0) return nullptr;
  if (index_ && index_->epoch == g_flag_epoch) return index_->Short(c);
  for (const auto& f : flags_) {
    if (f->shorthand() == c) return f.get();
  }
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->flags_) {
      // An inherited letter counts only if its flag is also the one its name leads to. When a
      // parent has -o for output and the child declares output without a letter, -o is unknown in
      // the child.
      if (f->persistent() && f->shorthand() == c && Lookup(f->name()) == f.get()) return f.get();
    }
  }
  return nullptr;
}

// Rebuilt at most once per epoch. The reference is good until the next rebuild, so no flags or
// commands should be added while it is in use.
const Command::FlagIndex& Command::Index() const {
  if (index_ && index_->epoch == g_flag_epoch) return *index_;
  auto idx = std::make_unique<FlagIndex>();
  idx->merged = AllFlags();
  idx->by_name.reserve(idx->merged.size());
  for (Flag* f : idx->merged) {
    idx->by_name.emplace(f->name(), f);
    auto u = static_cast<unsigned char>(f->shorthand());
    // A nearer declaration keeps the letter.
    if (u != 0 && u < idx->by_short.size() && idx->by_short[u] == nullptr) idx->by_short[u] = f;
  }
  idx->epoch = g_flag_epoch;
  index_ = std::move(idx);
  return *index_;
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

std::vector<Flag*> Command::PersistentFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) {
    if (f->persistent()) out.push_back(f.get());
  }
  return out;
}

// Serves the help text, not the parser. Display flags go in first and therefore win over a
// parent's real flag of the same name.
std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  auto seen = [&](std::string_view name) {
    if (LocalFlag(name) || IsMasked(name)) return true;
    return std::any_of(out.begin(), out.end(), [&](const Flag* f) { return f->name() == name; });
  };
  if (extras_) {
    for (const auto& f : extras_->display_inherited) {
      if (!seen(f->name())) out.push_back(f.get());
    }
  }
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->flags_) {
      if (f->persistent() && !seen(f->name())) out.push_back(f.get());
    }
  }
  return out;
}

// Own flags come first, then those of each parent moving outwards, and the first of a name is
// kept. Index relies on this order to give a shorthand letter to the nearest flag.
std::vector<Flag*> Command::AllFlags() const {
  std::vector<Flag*> out = LocalFlags();
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->flags_) {
      if (!f->persistent() || IsMasked(f->name())) continue;
      bool shadowed = std::any_of(out.begin(), out.end(), [&](const Flag* g) { return g->name() == f->name(); });
      if (!shadowed) out.push_back(f.get());
    }
  }
  return out;
}

void Command::VisitAll(const std::function<void(Flag&)>& fn) const {
  // Works on a copied list, so the callback may add flags without upsetting the walk. Sorting by
  // name gives messages built from it a stable order.
  std::vector<Flag*> all = AllFlags();
  std::stable_sort(all.begin(), all.end(), [](const Flag* a, const Flag* b) { return a->name() < b->name(); });
  for (Flag* f : all) fn(*f);
}

void Command::Visit(const std::function<void(Flag&)>& fn) const {
  VisitAll([&](Flag& f) {
    if (f.changed()) fn(f);
  });
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed();
}

// Sets a value as the parser would, with the same error text, but a deprecation notice is
// collected and dropped.
Status Command::SetFlag(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) return Fail(fmt::format("no such flag -{}", name));
  std::string notices;
  return SetParsed(*f, value, notices);
}

Status Command::MarkFlagRequired(std::string_view name) {
  // Lookup also reaches inherited flags, and then the parent's own Flag is changed, for every
  // command that shares it. The same holds for the hidden and deprecated marks below.
  Flag* f = Lookup(name);
  if (f == nullptr) return Fail(fmt::format("no such flag -{}", name));
  f->SetRequired(true);
  return Ok();
}

Status Command::MarkFlagHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return Fail(fmt::format("flag {} does not exist", text::QuoteShown(name)));
  f->SetHidden(true);
  return Ok();
}

Status Command::MarkFlagDeprecated(std::string_view name, std::string message) {
  Flag* f = Lookup(name);
  if (f == nullptr) return Fail(fmt::format("flag {} does not exist", text::QuoteShown(name)));
  // An empty message is how a flag says it is not deprecated, so accepting one would do nothing.
  if (message.empty()) return Fail(fmt::format("deprecated message for flag {} must be set", text::QuoteShown(name)));
  f->SetDeprecated(std::move(message));
  return Ok();
}

namespace {

// The kind has to match exactly, with no conversion: asking for text from an integer flag is an
// error, not its printed value.
template <class T, class Get>
Result<T> TypedGet(const Command& c, std::string_view name, FlagKind kind, Get get) {
  const Flag* f = c.Lookup(name);
  if (f == nullptr) return Fail(fmt::format("flag accessed but not defined: {}", name));
  if (f->kind() != kind) {
    return Fail(fmt::format("trying to get {} value of flag of type {}", TypeName(kind), f->TypeName()));
  }
  return get(*f);
}

}  // namespace

Result<std::string> Command::GetString(std::string_view name) const {
  return TypedGet<std::string>(*this, name, FlagKind::kText, [](const Flag& f) { return f.GetString(); });
}
Result<std::int64_t> Command::GetInt(std::string_view name) const {
  return TypedGet<std::int64_t>(*this, name, FlagKind::kInt, [](const Flag& f) { return f.GetInt(); });
}
Result<double> Command::GetFloat(std::string_view name) const {
  return TypedGet<double>(*this, name, FlagKind::kFloat, [](const Flag& f) { return f.GetFloat(); });
}
Result<bool> Command::GetBool(std::string_view name) const {
  return TypedGet<bool>(*this, name, FlagKind::kBool, [](const Flag& f) { return f.GetBool(); });
}
// Accepts kTextList alone; a kTextArray flag gets the type error.
Result<std::vector<std::string>> Command::GetStrings(std::string_view name) const {
  return TypedGet<std::vector<std::string>>(*this, name, FlagKind::kTextList,
                                            [](const Flag& f) { return f.GetStrings(); });
}
Result<StringMap> Command::GetStringMap(std::string_view name) const {
  return TypedGet<StringMap>(*this, name, FlagKind::kTextMap, [](const Flag& f) { return f.GetStringMap(); });
}

bool Command::HasAvailableFlags() const {
  auto all = AllFlags();
  return std::any_of(all.begin(), all.end(), [](const Flag* f) { return !f->hidden(); });
}

bool Command::HasAvailableLocalFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden(); });
}

bool Command::HasAvailableInheritedFlags() const {
  auto inherited = InheritedFlags();
  return std::any_of(inherited.begin(), inherited.end(), [](const Flag* f) { return !f->hidden(); });
}

std::string Command::LocalFlagUsages() const {
  auto flags = LocalFlags();
  std::vector<const Flag*> view(flags.begin(), flags.end());
  return FlagUsages(view);
}

std::string Command::InheritedFlagUsages() const {
  auto flags = InheritedFlags();
  std::vector<const Flag*> view(flags.begin(), flags.end());
  return FlagUsages(view);
}

void Command::InitDefaultHelpFlag() {
  // A help flag of the command's own or an inherited one is kept. The letter h is given only when
  // no visible flag uses it, so "-h" can already mean something else.
  if (Lookup("help") != nullptr) return;
  std::string usage = "help for " + (name_.empty() ? std::string("this command") : name_);
  (void)AddFlag({.kind = FlagKind::kBool,
                 .name = "help",
                 .shorthand = LookupShorthand('h') == nullptr ? "h" : "",
                 .usage = usage});
}

void Command::InitDefaultVersionFlag() {
  // The version text is not inherited: a subcommand gets this flag only if it has a version
  // itself.
  if (version().empty() || Lookup("version") != nullptr) return;
  std::string usage = "version for " + (name_.empty() ? std::string("this command") : name_);
  (void)AddFlag({.kind = FlagKind::kBool,
                 .name = "version",
                 .shorthand = LookupShorthand('v') == nullptr ? "v" : "",
                 .usage = usage});
}

Status Command::SetParsed(Flag& flag, std::string_view value, std::string& notices) {
  if (auto st = flag.Set(value); !st) {
    // Names the flag as the help does, for example "-o, --output"; a deprecated letter is left
    // out.
    std::string shown = flag.shorthand() != 0 && flag.ShorthandDeprecated().empty()
                            ? fmt::format("-{}, --{}", flag.shorthand(), flag.name())
                            : "--" + flag.name();
    return Fail(fmt::format("invalid argument {} for {} flag: {}", text::QuoteShown(value), text::QuoteShown(shown), st.error().message()));
  }
  // Reached only when the value was accepted, so a rejected one reports its error alone.
  if (!flag.Deprecated().empty()) {
    notices += fmt::format("Flag --{} has been deprecated, {}\n", flag.name(), flag.Deprecated());
  }
  return Ok();
}

// Splits the words into flag values and positional arguments, which may be mixed freely. It stops
// at the first error, leaving flags before it set. Positional arguments are reset on each call,
// flag values are not.
Status Command::ParseFlags(const Args& args) {
  const FlagIndex& idx = Index();
  Args& positional = extras().flag_args;
  positional.clear();
  extras_->args_len_at_dash = -1;
  std::string notices;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // A lone "-" and an empty word are positional too.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        // For "a -- -b" this is 1 and the arguments become {a, -b}: what follows is copied without
        // a look at its dashes.
        extras_->args_len_at_dash = static_cast<int>(positional.size());
        positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      std::string_view body = std::string_view(s).substr(2);
      // Catches "---x" and "--=v"; body is not empty here, since a bare "--" was handled above, so
      // front() is valid.
      if (body.front() == '-' || body.front() == '=') return Fail("bad flag syntax: " + s);
      // Splits at the first "=", so "--query=a=b" gives query the value "a=b". Without one, find
      // answers npos and the name is the whole body.
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = idx.Find(name);
      if (f == nullptr) return Fail(fmt::format("unknown flag: --{}", name));
      std::string value;
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (!f->NoOptDefVal().empty()) {
        // A flag with such a default does not take the next word: in "--quiet false" the word
        // false becomes a positional argument.
        value = f->NoOptDefVal();
      } else if (i < args.size()) {
        // The next word is taken whatever it looks like, even when it starts with a dash.
        value = args[i++];
      } else {
        return Fail("flag needs an argument: " + s);
      }
      if (auto st = SetParsed(*f, value, notices); !st) return st;
      continue;
    }
    const std::string_view group = std::string_view(s).substr(1);
    std::string_view rest = group;
    // Takes one letter per turn. In "-qofile" q uses its default and one letter is removed, then o
    // takes the remaining "file" and ends the group.
    while (!rest.empty()) {
      const char c = rest.front();
      Flag* f = idx.Short(c);
      if (f == nullptr) return Fail(fmt::format("unknown shorthand flag: {} in -{}", QuoteChar(c), group));
      std::string value;
      if (rest.size() >= 2 && rest[1] == '=') {  // -o=value
        value = rest.substr(2);
        rest = {};
      } else if (!f->NoOptDefVal().empty()) {  // -q, also inside -qz
        value = f->NoOptDefVal();
        rest.remove_prefix(1);
      } else if (rest.size() > 1) {  // -ofile
        value = rest.substr(1);
        rest = {};
      } else if (i < args.size()) {  // -o file
        value = args[i++];
        rest = {};
      } else {
        return Fail(fmt::format("flag needs an argument: {} in -{}", QuoteChar(c), group));
      }
      if (!f->ShorthandDeprecated().empty()) {
        notices += fmt::format("Flag shorthand -{} has been deprecated, {}\n", c, f->ShorthandDeprecated());
      }
      if (auto st = SetParsed(*f, value, notices); !st) return st;
    }
  }
  // Held back to the end, so a command line that fails to parse prints its error without notices.
  if (!notices.empty()) OutOrStderr() << notices;
  return Ok();
}

// ---- help helpers ----

std::string Command::CommandPath() const {
  // Recurses to the root and joins the names with blanks, as in "tool user get-info".
  if (parent_ == nullptr) return name_;
  return parent_->CommandPath() + " " + name_;
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use_.str() : use_.str();
  if (disable_flags_in_use_line_) return line;
  // A use text that already mentions "[flags]" does not get it twice.
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::NameAndAliases() const {
  std::string out = name_;
  for (const auto& a : aliases()) out += ", " + a;
  return out;
}

bool Command::IsAvailableCommand() const {
  if (!deprecated().empty() || hidden_) return false;
  // The help command works but is left out of the listing.
  if (parent_ != nullptr && parent_->HelpCommand() == this) return false;
  // A deferred command counts without being built, so printing a group's help does not build its
  // children. A group without a run function counts if something below it is available.
  return Runnable() || deferred() || HasAvailableSubCommands();
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || deferred() || !deprecated().empty() || hidden_) return false;
  const auto& kids = children();
  // all_of is true for no children, so a command with neither a run function nor subcommands is a
  // help topic.
  return std::all_of(kids.begin(), kids.end(), [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

bool Command::HasAvailableSubCommands() const {
  const auto& kids = children();
  return std::any_of(kids.begin(), kids.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::HasHelpSubCommands() const {
  const auto& kids = children();
  return std::any_of(kids.begin(), kids.end(), [](const auto& c) { return c->IsAdditionalHelpTopicCommand(); });
}

std::vector<Command*> Command::AvailableCommands() const {
  std::vector<Command*> out;
  for (const auto& c : children()) {
    if (c->IsAvailableCommand()) out.push_back(c.get());
  }
  return out;
}

std::vector<Command*> Command::HelpTopicCommands() const {
  std::vector<Command*> out;
  for (const auto& c : children()) {
    if (c->IsAdditionalHelpTopicCommand()) out.push_back(c.get());
  }
  return out;
}

std::size_t Command::NamePadding() const {
  // The column is at least 11 wide and grows to the longest sibling name, hidden ones included:
  // "get-user-token" makes it 14.
  std::size_t width = 11;
  if (parent_ != nullptr) {
    for (const auto& c : parent_->children()) width = std::max(width, c->name_.size());
  }
  return width;
}

std::size_t Command::CommandPathPadding() const {
  std::size_t width = 11;
  if (parent_ != nullptr) {
    for (const auto& c : parent_->children()) width = std::max(width, c->CommandPath().size());
  }
  return width;
}

// Counts the fewest insertions, deletions and replacements that turn one word into the other:
// "usr" to "user" is 1. Two rows suffice, since each depends only on the one before.
int EditDistance(std::string_view a, std::string_view b, bool ignore_case) {
  std::string x = ignore_case ? lib::text::LowerAscii(a) : std::string(a);
  std::string y = ignore_case ? lib::text::LowerAscii(b) : std::string(b);
  std::vector<int> prev(y.size() + 1), cur(y.size() + 1);
  // Row 0: reaching the first j characters from an empty word takes j insertions.
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= y.size(); ++j) {
      int cost = x[i - 1] == y[j - 1] ? 0 : 1;
      // The three choices are dropping a character of x, inserting one of y, and replacing, which
      // is free when the two are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap moved the finished row into prev. With x empty the loop does not run and row 0
  // is already the answer.
  return prev[y.size()];
}

// Suggests available subcommands that are close in spelling or begin with the typed word, ignoring
// case: "get" finds "get-info" although the distance is 5.
std::vector<std::string> Command::SuggestionsFor(std::string_view word) const {
  std::vector<std::string> out;
  const std::string lower = lib::text::LowerAscii(word);
  for (const auto& c : children()) {
    if (!c->IsAvailableCommand()) continue;
    bool near = EditDistance(word, c->name_, true) <= suggestion_distance_;
    bool prefix = lib::text::LowerAscii(c->name_).starts_with(lower);
    if (near || prefix) out.push_back(c->name_);
  }
  return out;
}

std::string Command::SuggestionsText(std::string_view word) const {
  auto names = SuggestionsFor(word);
  if (names.empty()) return {};
  // Starts with two line breaks because the text is appended directly to an error message.
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

// ---- streams ----

std::ostream* Command::InheritedStream(bool err) const {
  // The nearest command with a stream set decides. Output and error are searched separately, so
  // setting one leaves the other at its default.
  for (const Command* c = this; c; c = c->parent_) {
    if (c->extras_ == nullptr) continue;
    if (std::ostream* s = err ? c->extras_->err : c->extras_->out) return s;
  }
  return nullptr;
}

std::ostream& Command::OutOrStdout() const {
  std::ostream* out = InheritedStream(false);
  return out ? *out : lib::io::Cout();
}

void Command::WriteOut(std::string_view text) const {
  if (std::ostream* out = InheritedStream(false))
    *out << text;
  else
    (void)lib::io::Print(text);
}

// Follows the output stream despite its fallback: SetOut therefore redirects usage text and
// notices as well, while SetErr does not affect them.
std::ostream& Command::OutOrStderr() const {
  std::ostream* out = InheritedStream(false);
  return out ? *out : lib::io::Cerr();
}

std::ostream& Command::ErrOrStderr() const {
  std::ostream* err = InheritedStream(true);
  return err ? *err : lib::io::Cerr();
}

void Command::Help() { GetHelpFunc()(*this, {}); }

Status Command::Usage() { return GetUsageFunc()(*this); }

std::string Command::UsageString() {
  std::ostringstream buf;
  {
    // Swapping this command's own pointers is enough, as they are the first InheritedStream looks
    // at. The inner block restores them before the buffer is returned.
    Extras& x = extras();
    StreamSwap swap(x.out, x.err, &buf);
    (void)Usage();
  }
  return buf.str();
}

// ---- running ----

std::size_t Command::FirstCommandWord(const Args& args) const {
  // Answers the index of the first word that is neither a flag nor a flag's value, or args.size()
  // if there is none. For {"--output", "json", "get-info"} with an output flag that needs a value,
  // it is 2.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return args.size();
    if (s.empty()) continue;
    if (s[0] != '-') return i;
    if (s.find('=') != std::string::npos) continue;
    // A flag that takes a value given as the next word hides that word.
    if (s.size() > 2 && s[1] == '-') {
      const Flag* f = Lookup(std::string_view(s).substr(2));
      // An unknown flag is assumed to take a value, so the word after it is not mistaken for a
      // command.
      if (f == nullptr || f->NoOptDefVal().empty()) ++i;
    } else if (s.size() == 2 && s[1] != '-') {
      const Flag* f = LookupShorthand(s[1]);
      if (f == nullptr || f->NoOptDefVal().empty()) ++i;
    }
  }
  return args.size();
}

// Descends one command per turn and removes only the word that named it, leaving flags in place
// for ParseFlags. {"user", "--output=json", "get-info"} ends at get-info with {"--output=json"}.
FindResult Command::Find(const Args& args) {
  FindResult r;
  Command* c = this;
  r.args = args;
  while (true) {
    std::size_t pos = c->FirstCommandWord(r.args);
    if (pos >= r.args.size()) break;
    Command* next = c->BuildChild(c->FindChild(r.args[pos]));
    if (next == nullptr) break;
    r.args.erase(r.args.begin() + static_cast<std::ptrdiff_t>(pos));
    c = next;
  }
  r.command = c;
  r.status = Ok();
  // Only the root under the default rule treats a leftover word as an unknown command; deeper
  // commands leave it to ValidateArgs. The command is set even then, so Execute can name it in its
  // hint.
  if (c->args_.kind == ArgRule::Kind::kDefault && c->HasSubCommands() && c->parent_ == nullptr) {
    std::size_t pos = c->FirstCommandWord(r.args);
    if (pos < r.args.size()) {
      r.status = Fail(fmt::format("unknown command {} for {}{}", text::QuoteShown(r.args[pos]), text::QuoteShown(c->CommandPath()),
                                  c->SuggestionsText(r.args[pos])));
    }
  }
  return r;
}

// The default rule accepts everything here, because Find has already dealt with stray words at the
// root. A custom rule without a function accepts everything too.
Status Command::ValidateArgs(const Args& args) const {
  const int n = static_cast<int>(args.size());
  switch (args_.kind) {
    case ArgRule::Kind::kDefault:
    case ArgRule::Kind::kArbitrary:
      return Ok();
    case ArgRule::Kind::kNone:
      if (n > 0) return Fail(fmt::format("unknown command {} for {}", text::QuoteShown(args[0]), text::QuoteShown(CommandPath())));
      return Ok();
    case ArgRule::Kind::kExact:
      if (n != args_.min) return Fail(fmt::format("accepts {} arg(s), received {}", args_.min, n));
      return Ok();
    case ArgRule::Kind::kMin:
      if (n < args_.min) return Fail(fmt::format("requires at least {} arg(s), only received {}", args_.min, n));
      return Ok();
    case ArgRule::Kind::kMax:
      if (n > args_.max) return Fail(fmt::format("accepts at most {} arg(s), received {}", args_.max, n));
      return Ok();
    case ArgRule::Kind::kRange:
      if (n < args_.min || n > args_.max) {
        return Fail(fmt::format("accepts between {} and {} arg(s), received {}", args_.min, args_.max, n));
      }
      return Ok();
    case ArgRule::Kind::kCustom:
      return extras_ && extras_->args_check ? extras_->args_check(*this, args) : Ok();
  }
  return Ok();
}

Status Command::ValidateRequiredFlags() { return GetRequiredFlagsCheck()(*this); }

namespace {
// Set when a command is about to run and left in place afterwards.
const Command* g_running = nullptr;
}  // namespace

const Command* Command::Running() { return g_running; }

// Sets `help` and answers Ok when help should be shown instead of a run; printing it is up to
// Execute. Otherwise the first failing step ends the run and its error is returned.
Status Command::ExecuteFound(const Args& args, bool& help) {
  help = false;
  if (!deprecated().empty()) {
    OutOrStderr() << fmt::format("Command {} is deprecated, {}\n", text::QuoteShown(name_), deprecated());
  }
  // Both have to exist before parsing, or "--help" would be an unknown flag.
  InitDefaultHelpFlag();
  InitDefaultVersionFlag();
  if (auto st = ParseFlags(args); !st) return st;

  // Asked before arguments and required flags are checked, so help works on an incomplete command
  // line.
  if (const Flag* h = Lookup("help"); h != nullptr && h->GetBool()) {
    help = true;
    return Ok();
  }
  if (!version().empty()) {
    if (const Flag* v = Lookup("version"); v != nullptr && v->GetBool()) {
      WriteOut(GetVersionFunc()(*this));
      return Ok();
    }
  }
  // A group named without a subcommand has nothing to run and shows its help.
  if (!Runnable()) {
    help = true;
    return Ok();
  }

  // Set ahead of the initializers and hooks, so that they can already ask Running().
  g_running = this;
  // Initializers are read from the root alone; one registered on a subcommand is not called here.
  if (Command& root = Root(); root.extras_) {
    for (const auto& init : root.extras_->initializers) {
      if (init) {
        if (auto st = init(); !st) return st;
      }
    }
  }
  // Hooks may reparse; keep the arguments they are given stable.
  const Args positional = FlagArgs();
  if (auto st = ValidateArgs(positional); !st) return st;
  if (auto st = SelectionCheck(*this); !st) return st;

  // Only the nearest persistent hook runs, so a command's own one hides its parents'. It receives
  // the command being executed, not the one it was set on.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_pre_run_) {
      if (auto st = p->persistent_pre_run_(*this, positional); !st) return st;
      break;
    }
  }
  if (pre_run_) {
    if (auto st = pre_run_(*this, positional); !st) return st;
  }
  // Comes after the pre-run hooks, so these run even when a required flag is missing; run_ does
  // not.
  if (auto st = ValidateRequiredFlags(); !st) return st;
  if (auto st = run_(*this, positional); !st) return st;
  // Post-run hooks are reached only after a successful run, so they are no place for cleanup that
  // must happen on failure.
  if (const Hook& post = post_run()) {
    if (auto st = post(*this, positional); !st) return st;
  }
  for (Command* p = this; p; p = p->parent_) {
    if (const Hook& post = p->persistent_post_run()) {
      if (auto st = post(*this, positional); !st) return st;
      break;
    }
  }
  return Ok();
}

ExecuteResult Command::Execute(const Args& args) {
  // Arguments are counted from the root, whichever command this is called on.
  if (parent_ != nullptr) return Root().Execute(args);
  // Has to precede Find, or the word "help" would not be found as a command.
  InitDefaultHelpCommand();
  FindResult found = Find(args);
  Command* cmd = found.command;
  if (!found.status) {
    // A word that names no command gets a short hint instead of the full usage.
    if (!silence_errors_) {
      ErrOrStderr() << "Error: " << found.status.error().message() << "\n";
      ErrOrStderr() << "Run '" << cmd->CommandPath() << " --help' for usage.\n";
    }
    return {cmd, found.status};
  }
  bool help = false;
  Status st = cmd->ExecuteFound(found.args, help);
  if (help) {
    // Help counts as success and receives the full argument list, not what Find left over.
    cmd->GetHelpFunc()(*cmd, args);
    return {cmd, Ok()};
  }
  if (!st) {
    // Silence set on either the command or the root is enough; `this` is the root here.
    if (!cmd->silence_errors_ && !silence_errors_) {
      cmd->ErrOrStderr() << "Error: " << st.error().message() << "\n";
    }
    // A run whose output was lost failed for that alone: its usage would tell nothing.
    if (!cmd->silence_usage_ && !silence_usage_ && lib::io::OutError() == 0) {
      std::string usage = cmd->UsageString();
      cmd->OutOrStderr() << usage << "\n";
    }
  }
  return {cmd, std::move(st)};
}

// ---- defaults ----

std::vector<std::string> MissingRequiredFlags(const Command& cmd) {
  // Goes by whether a flag was given, not by its value, and lists the names in alphabetical order.
  std::vector<std::string> missing;
  cmd.VisitAll([&](Flag& f) {
    if (f.IsRequired() && !f.changed()) missing.push_back(f.name());
  });
  return missing;
}

Error RequiredFlagsError(std::span<const std::string> names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The format below supplies the outer quotes, so this closes one name and opens the next: {a,
    // b} gives "a", "b".
    if (i) joined += "\", \"";
    joined += names[i];
  }
  return Error(fmt::format("required flag(s) \"{}\" not set", joined));
}

Status DefaultRequiredFlagsCheck(Command& cmd) {
  auto missing = MissingRequiredFlags(cmd);
  if (missing.empty()) return Ok();
  return Fail(RequiredFlagsError(missing));
}

Error EmptyFlagError(std::string_view name) {
  return Error(fmt::format("required flag \"{}\" is given but empty", name));
}

// Refuses a selecting flag that was given without content, as in --name "". One that was not given
// passes; whether it is needed is the required check's business.
Status SelectionCheck(const Command& cmd) {
  // Blanks name nothing either: judged as the command will use the value.
  auto blank = [](std::string_view s) { return lib::text::Trim(s).empty(); };
  for (const Flag* f : cmd.AllFlags()) {
    if (!f->selects() || !f->changed()) continue;
    bool empty = false;
    switch (f->kind()) {
      case FlagKind::kText: empty = blank(UsedString(*f)); break;
      case FlagKind::kTextList:
      // One blank entry spoils the list: {"a", " "} is refused like an empty one.
      case FlagKind::kTextArray: empty = f->GetStrings().empty() || std::ranges::any_of(f->GetStrings(), blank); break;
      case FlagKind::kTextMap: empty = f->GetStringMap().empty(); break;
      default: break;
    }
    if (empty) return Fail(EmptyFlagError(f->name()));
  }
  return Ok();
}

void DefaultHelpFunc(Command& cmd, const Args&) {
  std::ostream& out = cmd.OutOrStdout();
  std::string text = std::string(lib::text::TrimRight(cmd.long_desc().empty() ? cmd.short_desc() : cmd.long_desc()));
  if (!text.empty()) out << text << "\n\n";
  // UsageString captures the text, so requested help goes to standard output, although the usage
  // function by itself would write to the error fallback.
  if (cmd.Runnable() || cmd.HasSubCommands()) out << cmd.UsageString();
}

// Each section brings its own leading line breaks, so a missing one leaves no gap. The text is
// written in one piece at the end.
Status DefaultUsageFunc(Command& cmd) {
  std::string out = "Usage:";
  if (cmd.Runnable()) out += "\n  " + cmd.UseLine();
  if (cmd.HasAvailableSubCommands()) out += "\n  " + cmd.CommandPath() + " [command]";
  if (!cmd.aliases().empty()) out += "\n\nAliases:\n  " + cmd.NameAndAliases();
  if (cmd.HasExample()) out += "\n\nExamples:\n" + std::string(cmd.example());
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    for (Command* c : cmd.AvailableCommands()) {
      out += fmt::format("\n  {:<{}} {}", c->name(), c->NamePadding(), c->short_desc());
    }
  }
  // The trailing line break is cut, because the next section starts with two of its own and would
  // otherwise be set off by an extra blank line.
  if (cmd.HasAvailableLocalFlags()) out += "\n\nFlags:\n" + std::string(lib::text::TrimRight(cmd.LocalFlagUsages()));
  if (cmd.HasAvailableInheritedFlags()) out += "\n\nGlobal Flags:\n" + std::string(lib::text::TrimRight(cmd.InheritedFlagUsages()));
  if (cmd.HasHelpSubCommands()) {
    out += "\n\nAdditional help topics:";
    for (Command* c : cmd.HelpTopicCommands()) {
      out += fmt::format("\n  {:<{}} {}", c->CommandPath(), c->CommandPathPadding(), c->short_desc());
    }
  }
  if (cmd.HasAvailableSubCommands()) {
    out += "\n\nUse \"" + cmd.CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  cmd.OutOrStderr() << out;
  return Ok();
}

// Gives "tool version 1.0" for a command named tool, and "version 1.0" for one without a name.
std::string DefaultVersionText(const Command& cmd) {
  std::string out;
  if (!cmd.name().empty()) out = cmd.name() + " ";
  return out + "version " + cmd.version() + "\n";
}

}  // namespace tessel::lib::cli
