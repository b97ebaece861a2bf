// The program with a synthetic tree of 50 more groups, 1,000 commands and 6,000 flags declared
// after its own groups: start-up must not grow with them, since a group is built only when the
// command line names it (`synthetic_tree version` builds none of them, `synthetic_tree
// SendMetadata` builds them all).
#include <array>
#include <deque>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/io/stdio.h"
#include "plugin/commands/groups.h"
#include "plugin/commands/root.h"
#include "plugin/frame.h"
#include "plugin/host_login.h"
#include "plugin/plugin.h"
#include "utils/utils.h"

namespace {

using tessel::lib::cli::Command;
using tessel::lib::cli::FlagKind;
using tessel::lib::cli::FlagSpec;
using tessel::plugin::commands::GroupSpec;

constexpr int kGroups = 50;
constexpr int kCommandsPerGroup = 20;
constexpr int kFlagsPerCommand = 6;

std::deque<std::string>& Texts() {
  static std::deque<std::string> texts;
  return texts;
}

std::string_view Keep(std::string text) { return Texts().emplace_back(std::move(text)); }

// One declaration of the flags every synthetic command carries: texts, numbers, a list, a switch.
const std::array<FlagSpec, kFlagsPerCommand>& Flags() {
  static const std::array<FlagSpec, kFlagsPerCommand> flags = {{
      {.name = "name", .usage = "Name of the resource", .required = true, .static_texts = true},
      {.name = "description", .usage = "Description of the resource", .static_texts = true},
      {.kind = FlagKind::kInt, .name = "limit", .usage = "Largest number of results", .static_texts = true},
      {.kind = FlagKind::kTextList, .name = "tags", .usage = "Tags of the resource", .static_texts = true},
      {.kind = FlagKind::kBool, .name = "force", .usage = "Skip the confirmation", .static_texts = true},
      {.name = "start", .usage = "Token of the page to start at", .static_texts = true},
  }};
  return flags;
}

std::unique_ptr<Command> MakeSyntheticGroup(const GroupSpec& spec, tessel::plugin::commands::SharedUtils&) {
  auto group = Command::Make({.use = spec.use, .short_desc = spec.short_text, .static_texts = true});
  if (!group) return nullptr;
  for (int c = 0; c < kCommandsPerGroup; ++c) {
    auto command = Command::Make({.use = Keep(fmt::format("command-{:02}", c)),
                                  .short_desc = "A synthetic command",
                                  .long_desc = "A synthetic command of the start-up benchmark.",
                                  .flags = Flags(),
                                  .static_texts = true});
    if (!command) return nullptr;
    (*command)->SetRun([](Command&, const tessel::lib::cli::Args&) { return tessel::Ok(); });
    (*group)->AddCommand(std::move(*command));
  }
  return std::move(*group);
}

// The group names and use lines are constant data, as the program's own group table is: a start
// that builds no synthetic group formats nothing for them.
constexpr std::string_view kUseTail = " [command] [options]";
constexpr size_t kNameSize = sizeof("synthetic-00") - 1;

struct GroupTexts {
  std::array<char, kNameSize + 1> name{};
  std::array<char, kNameSize + kUseTail.size() + 1> use{};
};

constexpr std::array<GroupTexts, kGroups> MakeTexts() {
  std::array<GroupTexts, kGroups> all{};
  for (int g = 0; g < kGroups; ++g) {
    constexpr std::string_view kPrefix = "synthetic-";
    GroupTexts& t = all[g];
    for (size_t i = 0; i < kPrefix.size(); ++i) t.name[i] = kPrefix[i];
    t.name[kPrefix.size()] = static_cast<char>('0' + g / 10);
    t.name[kPrefix.size() + 1] = static_cast<char>('0' + g % 10);
    for (size_t i = 0; i < kNameSize; ++i) t.use[i] = t.name[i];
    for (size_t i = 0; i < kUseTail.size(); ++i) t.use[kNameSize + i] = kUseTail[i];
  }
  return all;
}
constexpr std::array<GroupTexts, kGroups> kTexts = MakeTexts();

std::vector<GroupSpec> AllGroups() {
  auto own = tessel::plugin::commands::ServiceGroups();
  std::vector<GroupSpec> groups;
  groups.reserve(own.size() + kGroups);
  groups.assign(own.begin(), own.end() - 1);  // version stays last
  for (const GroupTexts& t : kTexts) {
    groups.push_back({.name = std::string_view(t.name.data(), kNameSize),
                      .use = std::string_view(t.use.data(), t.use.size() - 1),
                      .short_text = "A synthetic group",
                      .make = &MakeSyntheticGroup});
  }
  groups.push_back(own.back());
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    static const std::vector<GroupSpec> groups = AllGroups();
    tessel::plugin::BindHostLocale();
    tessel::plugin::InstallHostLoginReader();
    tessel::plugin::commands::Init(groups);
    tessel::plugin::Plugin plugin;
    tessel::plugin::frame::StartWithArgs(plugin, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tessel::utils::ProcessExit& exit) {
    return tessel::lib::io::FlushOut() && exit.code == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    (void)tessel::lib::io::FlushOut();
    tessel::lib::io::Cerr() << "FAILED\n" << e.what() << "\n";
    return 1;
  }
  return tessel::lib::io::FlushOut() ? 0 : 1;
}
