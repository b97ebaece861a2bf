/*
 * Moves whole archives for two commands by replacing the run step of their generated runners. The
 * wrap functions add a folder flag and take the file flag off the required list; the new run step
 * then checks that exactly one of the two is given. A download is requested first and then stored
 * or unpacked, while an upload lists the folder first and streams it as a ZIP during the send.
 * Since the list is fixed before the request, the ZIP reader keeps its own failure for a file that
 * changes later, and that is reported ahead of the send error.
 */
#include "plugin/commands/spacev2/transfer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base_service.h"
#include "i18n/i18n.h"
#include "lib/base/os_error.h"
#include "lib/cli/command.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "utils/extended_utils.h"
#include "utils/service_record.h"
#include "utils/zipstream.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

namespace fs = std::filesystem;
using lib::cli::Command;

constexpr std::string_view kOutputDirUsage =
    "Directory/path to write the resulting output to. This flag is mutually exclusive with --output-file.";
constexpr std::string_view kProgressUsage = "Show progress";
constexpr std::string_view kImportDirUsage =
    "Directory/path to be imported. This flag is mutually exclusive with --import-file.";

// The flag's text, empty when the command has no such flag.
std::string FlagText(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.LocalFlag(name);
  return flag != nullptr ? flag->GetString() : std::string();
}

void AddFlag(pattern::Runner& runner, const lib::cli::FlagSpec& spec) {
  if (auto added = runner.command->AddFlag(spec); !added) runner.utils().Fail(added.error(), "Internal error");
}

[[noreturn]] void UsageError(utils::Utils& u, std::string_view text) { u.Fail(Error(std::string(text)), "Usage error"); }

// Works on the runner's own list, which the wrap functions have shortened, so the choice between
// file and folder is left to the run step.
void CheckRequiredFlags(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  if (auto st = utils::ValidateRequiredFlags(u, runner.RequiredFlags, command, runner.service().service_name); !st) {
    u.HandleError(st, i18n::T("root-command-error"));
  }
}

void RunExportsDownload(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  u.ConfirmRunningCommand();
  runner.InitializeServiceInstance(command);
  CheckRequiredFlags(runner, command);

  const std::string file = FlagText(command, "output-file");
  const std::string dir = FlagText(command, "output-dir");
  // Both flag checks come before the request, so a wrong call costs no download.
  if (file.empty() && dir.empty()) UsageError(u, "One of the flags --output-file or --output-dir must be specified.");
  if (!file.empty() && !dir.empty()) UsageError(u, "The flags --output-file and --output-dir are mutually exclusive.");

  // The sender gets a bare pointer, so this owner has to stay alive until the send returns.
  std::shared_ptr<void> options = runner.CollectOptions(command);
  pattern::SendOutcome out = runner.sender(options.get());
  auto* extended = dynamic_cast<utils::ExtendedUtils*>(&u);
  // Unpacking is offered by the extended utilities, hence the cast. The send error is not tested
  // here but handed on together with the response, on both paths.
  if (!dir.empty()) {
    if (extended == nullptr) u.Fail(Error("the utilities cannot unpack archives"), "Internal error");
    extended->UnzipResponse(out.response, out.error, dir);
    return;
  }
  u.ProcessBinaryResponse(out.response, out.error, file);
}

// One step of the walk: a folder whose sorted names are taken one by one.
struct WalkFrame {
  std::string path;      // absolute
  std::string relative;  // "" for the root, else "a/b"
  std::vector<std::string> names;
  size_t next = 0;
};

Result<std::vector<std::string>> SortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(fmt::format("open {}: {}", dir, OsErrorText(errno)));
  std::vector<std::string> names;
  // readdir returns null both at the end of the folder and on failure; clearing errno first is
  // what lets the test after the loop tell the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may set errno itself.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(fmt::format("readdir {}: {}", dir, OsErrorText(err)));
  // readdir promises no order, so sorting makes the archive's entry order repeatable. The
  // comparison is by bytes, which puts "B" before "a".
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a mode of 0100644
// is stored as 0644.
utils::ZipSource SourceOf(std::string name, std::string path, const struct stat& st) {
  return utils::ZipSource{std::move(name), std::move(path), static_cast<int64_t>(st.st_size), st.st_mtime,
                          static_cast<uint32_t>(st.st_mode & 07777)};
}

// The regular files below `root`, in walk order. Nothing is followed: a link or special file
// met below the root is reported through `warn` and left out.
Result<std::vector<utils::ZipSource>> ListFiles(const std::string& root, const struct stat& root_stat,
                                                const std::function<void(const std::string&)>& warn) {
  std::vector<utils::ZipSource> sources;
  if (S_ISREG(root_stat.st_mode)) {
    // A plain file stands for itself; its path relative to itself would be ".".
    sources.push_back(SourceOf(fs::path(root).filename().string(), root, root_stat));
    return sources;
  }
  if (!S_ISDIR(root_stat.st_mode)) return Fail(fmt::format("{}: not a directory or regular file", root));
  auto names = SortedNames(root);
  if (!names) return std::unexpected(names.error());
  // An explicit stack replaces recursion, so the depth of the tree does not use up the call stack.
  // For a root with a folder "a" holding "x", and a file "b", the result is "a/x", then "b".
  std::vector<WalkFrame> stack;
  stack.push_back({root, "", std::move(*names), 0});
  while (!stack.empty()) {
    WalkFrame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before a child is pushed, so the frame resumes at the following name when
    // the child is done.
    const std::string& name = top.names[top.next++];
    std::string path = top.path + "/" + name;
    std::string relative = top.relative.empty() ? name : top.relative + "/" + name;
    struct stat st{};
    // lstat looks at the link itself. With stat a link to a folder would be walked, and a link to
    // a parent folder could lead round in a circle.
    if (::lstat(path.c_str(), &st) != 0) return Fail(fmt::format("lstat {}: {}", path, OsErrorText(errno)));
    // A folder adds no source of its own, so an empty one leaves no trace in the archive.
    if (S_ISDIR(st.st_mode)) {
      auto children = SortedNames(path);
      if (!children) return std::unexpected(children.error());
      stack.push_back({std::move(path), std::move(relative), std::move(*children), 0});  // `top` is stale now
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      sources.push_back(SourceOf(std::move(relative), std::move(path), st));
    } else if (S_ISLNK(st.st_mode)) {
      warn(fmt::format("Skipped '{}': symbolic links are not imported", path));
    } else {
      warn(fmt::format("Skipped '{}': only regular files are imported", path));
    }
  }
  return sources;
}

// The archive of the folder and, in `context`, the failure context of its later errors.
std::shared_ptr<utils::ZipStreamReader> MakeZip(utils::Utils& u, const std::string& dir, std::string* context) {
  struct stat st{};
  // stat follows links here, unlike the walk below the root: the folder the user names may itself
  // be a link.
  if (::stat(dir.c_str(), &st) != 0) {
    u.Fail(Error(fmt::format("stat {}: {}", dir, OsErrorText(errno))), fmt::format("Error importing from '{}'", dir));
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  *context = fmt::format("Error importing from '{}'", ec ? dir : absolute.string());
  if (ec) u.Fail(Error(OsErrorText(ec.value())), *context);
  // Trailing slashes go, so "/data/in/" becomes "/data/in". This keeps the joined paths tidy and
  // gives a plain file a file name, which would be empty after a final slash. A lone "/" stays.
  std::string root = absolute.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  auto sources = ListFiles(root, st, [&u](const std::string& text) { u.Warn(text); });
  if (!sources) u.Fail(sources.error(), *context);
  return std::make_shared<utils::ZipStreamReader>(std::move(*sources));
}

void RunImportsStart(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  u.ConfirmRunningCommand();
  runner.InitializeServiceInstance(command);

  // The archive is opened or built here: a plain path, or a folder zipped on the fly.
  static constexpr std::string_view kOwnFlags[] = {"import-file"};
  std::shared_ptr<void> collected = runner.CollectOptions(command, kOwnFlags);
  // The options come back untyped; the cast holds because this run step is installed on the import
  // start runner, whose options have this type.
  auto& options = *static_cast<sdk::spacev2::ImportsStartOptions*>(collected.get());

  const std::string file = FlagText(command, "import-file");
  const std::string dir = FlagText(command, "import-dir");
  std::shared_ptr<utils::ZipStreamReader> zip;
  std::string zip_context;
  if (!file.empty()) {
    if (!dir.empty()) UsageError(u, "The flags --import-file and --import-dir are mutually exclusive.");
    // A plain path: an at sign is part of the name here.
    auto reader = core::FileReader::Open(file);
    if (!reader) u.Fail(reader.error(), fmt::format("Error opening file '{}'", file));
    options.File = *reader;
  } else {
    if (dir.empty()) UsageError(u, "One of the flags --import-file or --import-dir must be specified.");
    zip = MakeZip(u, dir, &zip_context);
    // The options and the local pointer share one reader, so its failure can still be asked for
    // after the send.
    options.File = zip;
  }

  pattern::SendOutcome out = runner.sender(collected.get());
  // A file that changed or vanished after the walk stops the upload; that is the cause to show.
  if (zip && out.error) {
    // When the reader holds no failure, the fault lies with the request, and the send error goes
    // on to the common finish below.
    if (const auto& failure = zip->failure()) u.Fail(*failure, zip_context);
  }
  FinishImportStart(u, out.response, out.error);
}

}  // namespace

// The context text is dropped on return. It serves failures of the walk, which end the command in
// here; a caller meets later ones when it reads the stream.
std::shared_ptr<core::Reader> CreateZipFromDir(utils::Utils& u, const std::string& dir) {
  std::string context;
  return MakeZip(u, dir, &context);
}

void WrapExportsDownload(pattern::Runner& runner) {
  utils::Utils& u = runner.utils();
  // The flag writes straight into the variable that the utilities expose, so the run step has no
  // need to read it.
  if (auto* progress = dynamic_cast<utils::ProgressUtils*>(&u)) {
    AddFlag(runner, {.kind = lib::cli::FlagKind::kBool,
                     .name = "progress",
                     .usage = kProgressUsage,
                     .target = progress->ExposeShowProgressVar(),
                     .static_texts = true});
  }
  AddFlag(runner, {.name = "output-dir", .usage = kOutputDirUsage, .static_texts = true});
  // If the flag stayed required, a call with just --output-dir would fail the check of required
  // flags before the run step could compare the two.
  runner.RemoveRequiredFlag("output-file");
  runner.run = RunExportsDownload;
}

void WrapImportsStart(pattern::Runner& runner) {
  AddFlag(runner, {.name = "import-dir", .usage = kImportDirUsage, .static_texts = true});
  runner.RemoveRequiredFlag("import-file");
  runner.run = RunImportsStart;
}

}  // namespace tessel::plugin::commands::spacev2
