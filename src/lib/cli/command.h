#pragma once
// Nested commands: the tree, the flags each command sees, finding the command
// for a command line, and running it with its hooks.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/cli/flag.h"

namespace tessel::lib::cli {

class Command;
using Args = std::vector<std::string>;

// Hooks get the command that runs (not the one that declared the hook) and its
// positional arguments.
using Hook = std::function<Status(Command&, const Args&)>;
// Gets the command and the whole command line given to Execute (empty when help
// is asked for by the help command or Help()).
using HelpFunc = std::function<void(Command&, const Args&)>;
// Writes the usage text to the command's OutOrStderr().
using UsageFunc = std::function<Status(Command&)>;
using RequiredFlagsCheck = std::function<Status(Command&)>;
using ArgsCheck = std::function<Status(const Command&, const Args&)>;
using VersionFunc = std::function<std::string(const Command&)>;
using Initializer = std::function<Status()>;
// Builds the command that a deferred stand-in stands for, from the context it was given with.
// A plain function and a pointer, so that a stand-in costs no allocation beyond itself.
using CommandBuilder = std::unique_ptr<Command> (*)(const void* context);
// Makes the command that a listed row stands for, in the form its parent lists it: the whole
// command, or a deferred stand-in. Returns null to leave the row out. It must not look at its
// parent's children (they are being made).
using ListedMaker = std::unique_ptr<Command> (*)(const void* row);
// Whether a command word names a listed row (its name or one of its aliases).
using ListedMatcher = bool (*)(const void* row, std::string_view word);

// The rule on positional arguments.
struct ArgRule {
  enum class Kind : std::uint8_t { kDefault, kNone, kArbitrary, kExact, kMin, kMax, kRange, kCustom };
  Kind kind = Kind::kDefault;
  int min = 0;
  int max = 0;
};
// kDefault: any arguments, except that at the root a word that names no child
// is an unknown command.
constexpr ArgRule DefaultArgs() { return {}; }
constexpr ArgRule NoArgs() { return {ArgRule::Kind::kNone}; }
constexpr ArgRule ArbitraryArgs() { return {ArgRule::Kind::kArbitrary}; }
constexpr ArgRule ExactArgs(int n) { return {ArgRule::Kind::kExact, n, n}; }
constexpr ArgRule MinimumNArgs(int n) { return {ArgRule::Kind::kMin, n, 0}; }
constexpr ArgRule MaximumNArgs(int n) { return {ArgRule::Kind::kMax, 0, n}; }
constexpr ArgRule RangeArgs(int min, int max) { return {ArgRule::Kind::kRange, min, max}; }

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// A command described as data; hooks are set on the made command. Texts are
// copied unless static_texts says they outlive the command.
struct CommandSpec {
  std::string_view use;  // the first word is the name
  std::string_view short_desc;
  std::string_view long_desc;
  std::string_view example;
  std::span<const std::string_view> aliases;
  std::span<const KeyValue> annotations;
  std::span<const FlagSpec> flags;
  ArgRule args;
  bool hidden = false;
  std::string_view deprecated;
  bool silence_usage = false;
  bool disable_flags_in_use_line = false;
  bool static_texts = false;
};

struct FindResult {
  Command* command = nullptr;  // the deepest command named, also on error
  Args args;                   // the command line without the command words
  Status status;
};

struct ExecuteResult {
  Command* command = nullptr;
  Status status;
};

class Command {
 public:
  Command();
  explicit Command(std::string_view use);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  static Result<std::unique_ptr<Command>> Make(const CommandSpec& spec);

  // ---- description ----
  std::string_view use() const { return use_.view(); }
  void SetUse(Text use);
  const std::string& name() const { return name_; }
  const std::vector<std::string>& aliases() const;
  void SetAliases(std::vector<std::string> aliases);
  bool HasAlias(std::string_view word) const;
  std::string_view short_desc() const { return short_.view(); }
  void SetShort(Text text) { short_ = std::move(text); }
  std::string_view long_desc() const { return long_.view(); }
  void SetLong(Text text) { long_ = std::move(text); }
  std::string_view example() const { return example_.view(); }
  void SetExample(Text text) { example_ = std::move(text); }
  bool HasExample() const { return !example_.empty(); }
  // Version text; a command with one gets --version/-v.
  const std::string& version() const;
  void SetVersion(std::string text);

  std::optional<std::string_view> Annotation(std::string_view key) const;
  void SetAnnotation(Text key, Text value);
  bool HasAnnotations() const { return !annotations_.empty(); }

  bool hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  const std::string& deprecated() const;
  void SetDeprecated(std::string message);
  bool silence_usage() const { return silence_usage_; }
  void SetSilenceUsage(bool on) { silence_usage_ = on; }
  // Keeps Execute from printing "Error: ..." itself (set on the root it covers all).
  bool silence_errors() const { return silence_errors_; }
  void SetSilenceErrors(bool on) { silence_errors_ = on; }
  bool disable_flags_in_use_line() const { return disable_flags_in_use_line_; }
  void SetDisableFlagsInUseLine(bool on) { disable_flags_in_use_line_ = on; }
  // Largest edit distance at which a child name is suggested (2 by default).
  void SetSuggestionsMinimumDistance(int d) { suggestion_distance_ = static_cast<std::int8_t>(d); }

  const ArgRule& args_rule() const { return args_; }
  void SetArgs(ArgRule rule) { args_ = rule; }
  void SetArgsCheck(ArgsCheck check);

  // ---- hooks ----
  void SetRun(Hook hook) { run_ = std::move(hook); }
  void SetPreRun(Hook hook) { pre_run_ = std::move(hook); }
  void SetPostRun(Hook hook);
  void SetPersistentPreRun(Hook hook) { persistent_pre_run_ = std::move(hook); }
  void SetPersistentPostRun(Hook hook);
  const Hook& run() const { return run_; }
  const Hook& pre_run() const { return pre_run_; }
  const Hook& post_run() const;
  const Hook& persistent_pre_run() const { return persistent_pre_run_; }
  const Hook& persistent_post_run() const;
  bool Runnable() const { return static_cast<bool>(run_); }
  // The command being run, from its initializers on (none before): what it writes may depend on it.
  static const Command* Running();
  // Run once, by the root, before the argument check of a runnable command.
  void OnInitialize(Initializer init);

  // Help, usage, version text and the required-flag check are looked up from the
  // command towards the root; the first one set wins, else the default.
  void SetHelpFunc(HelpFunc f);
  void SetUsageFunc(UsageFunc f);
  void SetVersionFunc(VersionFunc f);
  void SetRequiredFlagsCheck(RequiredFlagsCheck f);
  HelpFunc GetHelpFunc() const;
  UsageFunc GetUsageFunc() const;
  VersionFunc GetVersionFunc() const;
  RequiredFlagsCheck GetRequiredFlagsCheck() const;

  // ---- tree ----
  // Children keep the order in which they were added.
  Command* AddCommand(std::unique_ptr<Command> child);
  std::unique_ptr<Command> RemoveCommand(Command* child);
  // Every child, the listed ones made first.
  const std::vector<std::unique_ptr<Command>>& children() const;
  Command* parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  bool HasSubCommands() const { return !children_.empty() || HasUnmadeListed(); }
  Command& Root();
  const Command& Root() const;
  // The child named so, or having the word as an alias; a listed child named so is made alone.
  Command* FindChild(std::string_view word) const;
  // A child listed from a table row, which makes no command until one is needed: a command
  // line naming it makes it alone, and anything that lists or walks the children makes every
  // listed one. Listed children come first, in the order listed, ahead of those added with
  // AddCommand. The row must outlive the tree.
  void ListChild(const void* row, ListedMatcher matches, ListedMaker make);
  // A deferred command stands in for a subtree that is built only when a command line names
  // it (Find) or something needs the whole tree (BuildDeferred): until then it is listed as
  // an available command with its own name, aliases and short description.
  // The context must outlive the stand-in.
  void SetBuilder(CommandBuilder builder, const void* context);
  bool deferred() const { return builder_ != nullptr; }
  // Replaces a deferred child by the command its builder makes, in the same place; returns
  // the child in that place (unchanged when not deferred).
  Command* BuildChild(Command* child);
  // Builds every deferred command below this one.
  void BuildDeferred();
  // Adds the built-in help command when there are children (kept last); returns it.
  Command* InitDefaultHelpCommand();
  Command* HelpCommand() const;

  // ---- flags ----
  // Fails for a malformed FlagSpec, a name already declared here, or a shorthand
  // already declared here.
  Result<Flag*> AddFlag(const FlagSpec& spec);
  Status AddFlags(std::span<const FlagSpec> specs);
  // A flag shown among the inherited flags of this command, ahead of a parent's
  // flag of the same name; never parsed.
  Result<Flag*> AddDisplayInheritedFlag(const FlagSpec& spec);
  // Takes a flag out of what this command parses and lists: a flag declared here
  // is retired (pointers to it stay valid), an inherited one is masked here.
  bool RemoveFlag(std::string_view name);
  Result<Flag*> ReplaceFlag(const FlagSpec& spec);

  Flag* LocalFlag(std::string_view name) const;  // declared on this command
  Flag* Lookup(std::string_view name) const;     // as parsing sees it: own, then inherited
  Flag* LookupShorthand(char c) const;
  std::vector<Flag*> LocalFlags() const;       // declared here, in declaration order
  std::vector<Flag*> PersistentFlags() const;  // declared here as persistent
  std::vector<Flag*> InheritedFlags() const;   // display flags, then ancestors' persistent ones
  std::vector<Flag*> AllFlags() const;         // own, then inherited (what parsing sees)
  void VisitAll(const std::function<void(Flag&)>& fn) const;  // AllFlags in name order
  void Visit(const std::function<void(Flag&)>& fn) const;     // changed ones, in name order
  bool Changed(std::string_view name) const;
  // Sets a flag as the command line would and marks it changed.
  Status SetFlag(std::string_view name, std::string_view value);
  Status MarkFlagRequired(std::string_view name);
  Status MarkFlagHidden(std::string_view name);
  Status MarkFlagDeprecated(std::string_view name, std::string message);

  Result<std::string> GetString(std::string_view name) const;
  Result<std::int64_t> GetInt(std::string_view name) const;
  Result<double> GetFloat(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<std::vector<std::string>> GetStrings(std::string_view name) const;
  Result<StringMap> GetStringMap(std::string_view name) const;

  bool HasAvailableFlags() const;
  bool HasAvailableLocalFlags() const;
  bool HasAvailableInheritedFlags() const;
  std::string LocalFlagUsages() const;
  std::string InheritedFlagUsages() const;

  // Reads flags and positional arguments (no command words).
  Status ParseFlags(const Args& args);
  const Args& FlagArgs() const;
  int ArgsLenAtDash() const;  // -1 without "--"
  void InitDefaultHelpFlag();
  void InitDefaultVersionFlag();

  // ---- help helpers ----
  std::string CommandPath() const;
  std::string UseLine() const;
  std::string NameAndAliases() const;
  bool IsAvailableCommand() const;
  bool IsAdditionalHelpTopicCommand() const;
  bool HasAvailableSubCommands() const;
  bool HasHelpSubCommands() const;
  std::vector<Command*> AvailableCommands() const;
  std::vector<Command*> HelpTopicCommands() const;
  std::size_t NamePadding() const;
  std::size_t CommandPathPadding() const;
  std::vector<std::string> SuggestionsFor(std::string_view word) const;
  // "\n\nDid you mean this?\n" and a "\t<name>\n" line per suggestion, or empty.
  std::string SuggestionsText(std::string_view word) const;

  // ---- streams ----
  // Unset streams are taken from the parent, else standard output and error.
  void SetOut(std::ostream* out);
  void SetErr(std::ostream* err);
  std::ostream& OutOrStdout() const;
  std::ostream& OutOrStderr() const;
  // Text for OutOrStdout(): plain stdio when no stream is set, so printing a help or the
  // version does not make the C++ standard streams.
  void WriteOut(std::string_view text) const;
  std::ostream& ErrOrStderr() const;

  void Help();
  Status Usage();
  std::string UsageString();

  // ---- running ----
  FindResult Find(const Args& args);
  // Run from the root: finds the command, reads its flags, shows help or runs it.
  ExecuteResult Execute(const Args& args);
  Status ValidateArgs(const Args& args) const;
  Status ValidateRequiredFlags();

 private:
  struct FlagIndex;
  // What few commands have, kept apart so that a tree of many commands stays small.
  struct Extras;
  Extras& extras();
  // The output (or error) stream set on this command or the nearest parent; null: none.
  std::ostream* InheritedStream(bool err) const;
  const FlagIndex& Index() const;
  bool IsMasked(std::string_view name) const;
  std::size_t FirstCommandWord(const Args& args) const;
  Status ExecuteFound(const Args& args, bool& help);
  Status SetParsed(Flag& flag, std::string_view value, std::string& notices);
  bool HasUnmadeListed() const;
  Command* MakeListed(std::size_t row) const;
  void MakeAllListed() const;

  Text use_;
  std::string name_;
  Text short_;
  Text long_;
  Text example_;
  std::vector<std::pair<Text, Text>> annotations_;
  Hook run_;
  Hook pre_run_;
  Hook persistent_pre_run_;
  // Listed children join when made, also from const lookups.
  mutable std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> flags_;
  Command* parent_ = nullptr;
  mutable std::unique_ptr<FlagIndex> index_;
  std::unique_ptr<Extras> extras_;
  CommandBuilder builder_ = nullptr;
  const void* builder_context_ = nullptr;
  ArgRule args_;
  std::int8_t suggestion_distance_ = 2;
  bool hidden_ = false;
  bool silence_usage_ = false;
  bool silence_errors_ = false;
  bool disable_flags_in_use_line_ = false;
};

// The parser's own required-flag check: every flag marked required that was not
// given, in name order.
std::vector<std::string> MissingRequiredFlags(const Command& cmd);
// required flag(s) "a", "b" not set
Error RequiredFlagsError(std::span<const std::string> names);
Status DefaultRequiredFlagsCheck(Command& cmd);

// A flag that names what a command acts on, given with an empty value (a list: no item, or an
// empty one): it would select nothing, or, read as absent, everything.
// required flag "a" is given but empty
Error EmptyFlagError(std::string_view name);
// Every runnable command's check, after the argument check and before any hook: the first
// selecting flag given empty, own flags before inherited ones, fails.
Status SelectionCheck(const Command& cmd);

void DefaultHelpFunc(Command& cmd, const Args& args);
Status DefaultUsageFunc(Command& cmd);
std::string DefaultVersionText(const Command& cmd);

// Edit distance of two texts, byte by byte, optionally without regard to case.
int EditDistance(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace tessel::lib::cli
