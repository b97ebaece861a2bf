#pragma once
// The job tool's command table: one constant row per sub-command of `veljob` (generated from
// api/veljob.yaml), the group built from it, and the argument checks every row names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace tessel::utils {
class ExtendedUtils;
}
namespace tessel::core {
class Context;
}

namespace tessel::plugin::commands::veljob {

struct AssetKind;

// The shared utilities object as the job tool sees it; every runner holds it in `utils`.
using Utilities = ::tessel::utils::ExtendedUtils;
// The request context every lookup and request of the job tool runs under: the caller's, so
// that a stopped task's request ends with it.
using ContextPtr = std::shared_ptr<core::Context>;

// One group of flags of one command of which at most one may be given (one must, when required).
struct VelFlagSet {
  std::span<const std::string_view> Flags;
  bool Required = false;
};
using VelFlagSets = std::span<const VelFlagSet>;

enum class FlagKind : std::uint8_t { kText, kBool, kInt, kTextList };
enum class ArgCheckKind : std::uint8_t { kNone, kArgCheck, kActiveRun };

// Where a flag writes: a field of the runner at this offset, or the shared output format or query.
inline constexpr std::uint16_t kOutputFormatTarget = 0xffff;
inline constexpr std::uint16_t kJmesQueryTarget = 0xfffe;

struct FlagDecl {
  std::string_view name;
  std::string_view shorthand;
  FlagKind kind = FlagKind::kText;
  std::string_view def;
  std::string_view desc_id;
  bool persistent = false;
  bool required = false;
  std::uint16_t target = 0;  // offset of the field in the runner, or one of the shared targets
  bool selects = false;  // names what the command acts on: given, it may not be empty (the parser's mark)
  bool scope = false;    // names the command's scope by name (the core's scope extraction)
};

struct KeyValue {
  std::string_view key, value;
};

// Makes, frees and runs a runner record of one type; `run` is null for a pending row. `kind` is
// the row's asset kind (null for a row without one), handed to the run function of a kind row.
struct RunnerOps {
  void* (*make)(Utilities*) = nullptr;
  void (*destroy)(void*) = nullptr;
  Status (*run)(void* runner, const AssetKind* kind, lib::cli::Command& command, const lib::cli::Args& args) = nullptr;
};

struct LeafDecl {
  std::string_view name;
  std::string_view use;
  std::string_view short_id;
  std::string_view long_id;
  std::span<const KeyValue> annotations;
  std::span<const FlagDecl> flags;
  const VelFlagSets* exclusive = nullptr;  // null: the command has no entry
  ArgCheckKind check = ArgCheckKind::kArgCheck;
  bool silence_usage = false;
  bool pending = false;  // its behaviour comes later: listed, and run it fails
  std::string_view kind;  // the asset kind it works on (kinds.h); empty: none
  RunnerOps runner;
};

// The generated rows, in the order the group lists them.
std::span<const LeafDecl> Leaves();

// The flag sets of a command, by its name; null when it has none.
const VelFlagSets* VelJobExclusiveFlags(std::string_view command);
// How many commands have flag sets.
std::size_t VelJobExclusiveFlagsSize();

// The argument check of the commands with flag sets, and of the two with sort switches only; the
// parser refuses a selecting flag given empty after it (lib::cli::SelectionCheck).
Status ArgCheck(const lib::cli::Command& command, const lib::cli::Args& args);
Status ArgCheckActiveRun(const lib::cli::Command& command, const lib::cli::Args& args);

// One sub-command from its row: flags bound to a new runner record, the row's argument check, and
// its run function (or the pending failure).
std::unique_ptr<lib::cli::Command> BuildLeaf(const LeafDecl& leaf, Utilities& u);
// Builds the sub-commands, in table order.
std::vector<std::unique_ptr<lib::cli::Command>> GetVelJobCommands(Utilities& u);
// The group command with its sub-commands; keeps the utilities for the package.
std::unique_ptr<lib::cli::Command> GetVelJobCommand(Utilities& u);

}  // namespace tessel::plugin::commands::veljob
