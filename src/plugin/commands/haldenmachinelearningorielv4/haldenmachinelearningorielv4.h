#pragma once
// The legacy machine-learning spaces interface of platform releases up to 3.0.1: the command
// helper that builds the v4 client for the running command, one request sender per operation
// and the runner records that the space, export and import commands fill and run in place
// of their own run step (and, for the content of functions and models, the machine-learning
// content commands). The package builds no commands of its own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cli/command.h"
#include "plugin/commands/pattern/pattern.h"
#include "sdk/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "utils/utils.h"

namespace tessel::sdk::config {
struct Configuration;
struct Profile;
class AuthenticatorProviderUtils;
}  // namespace tessel::sdk::config

namespace tessel::plugin::commands::haldenmachinelearningorielv4 {

namespace v4 = ::tessel::sdk::haldenmachinelearningorielv4;

inline constexpr std::string_view serviceName = "halden_machine_learning_oriel";

// The package's view of the shared utilities; the extended parts (async, output file, JSON
// checks, file writing) are reached through the object when it is the extended kind.
using Utilities = utils::Utils;

// The same shape as the spaces package's sender, so its time-limit wrapper wraps these too:
// given the operation's own options record, the answer (its Result holds the decoded record or
// the open stream) and the error.
using RequestSender = pattern::Sender;
using SendOutcome = pattern::SendOutcome;

// ---- activation and the command helper ----

class ServiceCommandHelper {
 public:
  virtual ~ServiceCommandHelper() = default;
  // Builds ServiceInstance for one run; ends the process on failure.
  virtual void InitializeServiceInstance(lib::cli::Command& flag_set) = 0;
};

class HaldenMachineLearningOrielV4CommandHelper : public ServiceCommandHelper {
 public:
  explicit HaldenMachineLearningOrielV4CommandHelper(Utilities& u) : utils(&u) {}
  // The command's service record (utils/service_record.h), the client stored with the
  // program's X-Original-User-Agent header.
  void InitializeServiceInstance(lib::cli::Command& flag_set) override;

  std::optional<std::string> Version;  // the running command's --version, as "YYYY-MM-DD"
  std::vector<std::string> RequiredFlags;
  Utilities* utils;
};

// Once per process: activates type "halden_machine_learning" under the name
// "halden_machine_learning_oriel", installs the command helper, records the current profile.
// A failure ends the process ("Error activating halden_machine_learning service").
void InitServiceOrDie(sdk::config::Configuration& config, Utilities& u,
                      sdk::config::AuthenticatorProviderUtils& provider);
// Present once InitServiceOrDie has run with a current profile.
const sdk::config::Profile* ActiveProfile();
// The helper installed by InitServiceOrDie; null before.
ServiceCommandHelper* Service();
// The client built by the last InitializeServiceInstance; every sender calls it. Its base
// service's HTTP client is the one a time-limit wrapper switches.
std::shared_ptr<v4::HaldenMachineLearningOrielV4>& ServiceInstance();
// The date version every sender puts into its options (from the helper's Version).
const std::optional<std::string>& ServiceVersion();
// Forgets the activation and the client (tests).
void ResetPackageState();

// ---- request senders: each calls the client operation of its name on ServiceInstance ----

#define TESSEL_LEGACY_SENDER(Name)                                      \
  struct Name##RequestSender {                                          \
    SendOutcome Send(void* options) const;                              \
    SendOutcome Send(void* options, const std::shared_ptr<core::Context>& ctx) const; \
    SendOutcome operator()(void* options) const { return Send(options); } \
  };
TESSEL_LEGACY_SENDER(SpacesList)
TESSEL_LEGACY_SENDER(SpacesGet)
TESSEL_LEGACY_SENDER(SpacesCreate)
TESSEL_LEGACY_SENDER(SpacesDelete)
TESSEL_LEGACY_SENDER(SpacesUpdate)
TESSEL_LEGACY_SENDER(SpacesListMembers)
TESSEL_LEGACY_SENDER(SpacesListMembersAllPages)
TESSEL_LEGACY_SENDER(SpacesDeleteMember)
TESSEL_LEGACY_SENDER(SpacesUpdateMember)
TESSEL_LEGACY_SENDER(SpacesListExports)
TESSEL_LEGACY_SENDER(SpacesListExportsAllPages)
TESSEL_LEGACY_SENDER(SpacesStartExport)
TESSEL_LEGACY_SENDER(SpacesCancelExport)
TESSEL_LEGACY_SENDER(SpacesGetExportStatus)
TESSEL_LEGACY_SENDER(SpacesDownloadExported)
TESSEL_LEGACY_SENDER(SpacesListImports)
TESSEL_LEGACY_SENDER(SpacesListImportsAllPages)
TESSEL_LEGACY_SENDER(SpacesStartImport)
TESSEL_LEGACY_SENDER(SpacesCancelImport)
TESSEL_LEGACY_SENDER(SpacesGetImportStatus)
TESSEL_LEGACY_SENDER(ListFunctionContent)
TESSEL_LEGACY_SENDER(UploadFunctionContent)
TESSEL_LEGACY_SENDER(ListModelContent)
#undef TESSEL_LEGACY_SENDER

// ---- runners ----
// A runner is one row of the package's command table (runners.cpp), run by the shared command
// runner: the client is built, RequiredFlags checked (left empty by the borrowing commands),
// "..." printed in table mode, and every flag of the row given on the command line takes its
// value from the field below named like the flag's option field. Null senders default to this
// package's own.

enum class LegacyCommand {
  kSpacesListCustom,
  kSpacesGet,
  kSpacesCreate,
  kSpacesDelete,
  kSpacesUpdate,
  kSpacesListMembers,
  kSpacesDeleteMember,
  kSpacesUpdateMember,
  kSpacesListExports,
  kSpacesStartExport,
  kSpacesCancelExport,
  kSpacesGetExportStatus,
  kSpacesDownloadExported,
  kSpacesListImports,
  kSpacesStartImport,
  kSpacesCancelImport,
  kSpacesGetImportStatus,
  kListModelContent,
  kUploadFunctionContent,
  kListFunctionContent,
  kAssetExportsWait,
  kAssetImportsWait,
};

// The values a borrowing command fills; a runner reads those of its own flags only.
struct RunnerValues {
  std::string SpaceID, MemberID, ExportID, ImportID, ModelID, FunctionID, ProjectID;
  std::string Start;
  double Limit = 0;
  std::string Include;
  std::string TagValue;
  std::string Name;  // space list: with a non-empty --name, the spaces of exactly that name, page by page
  std::string Description;
  std::string Tags;       // a JSON list, or texts separated by commas
  std::string Custom;     // a JSON object, or @file
  std::string Storage;    // a SpaceEntityStorage as JSON, or @file
  std::string JSONPatch;  // space update: without it, "add" of description then name
  std::string IdentityType, Identity, Role;
  std::string Assets;      // a JSON object: asset type to a list of asset ids
  std::string ImportFile;  // the archive to upload
  std::string Rev;
  std::string Format;         // the borrowing command's --format
  std::string UploadContent;  // the path of the archive, visited as the flag upload-content
  std::string OutputFilename;  // file answers: written whole or not at all
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  RequestSender allPagesSender;  // the paged lists
  bool GetAllPages = false;      // set by --all-pages given as true
  Utilities* utils = nullptr;
};

// Runs the row of `which` with the values.
void RunCommand(LegacyCommand which, RunnerValues& values, lib::cli::Command& command);
// The package's own sender of the command's operation.
RequestSender SenderOf(LegacyCommand which);

template <LegacyCommand C>
struct CommandRunner : RunnerValues {
  void Run(lib::cli::Command& command, const lib::cli::Args&) { RunCommand(C, *this, command); }
};

using SpacesListCustomCommandRunner = CommandRunner<LegacyCommand::kSpacesListCustom>;
using SpacesGetCommandRunner = CommandRunner<LegacyCommand::kSpacesGet>;
using SpacesCreateCommandRunner = CommandRunner<LegacyCommand::kSpacesCreate>;
using SpacesDeleteCommandRunner = CommandRunner<LegacyCommand::kSpacesDelete>;
using SpacesUpdateCommandRunner = CommandRunner<LegacyCommand::kSpacesUpdate>;
using SpacesListMembersCommandRunner = CommandRunner<LegacyCommand::kSpacesListMembers>;
using SpacesDeleteMemberCommandRunner = CommandRunner<LegacyCommand::kSpacesDeleteMember>;
using SpacesUpdateMemberCommandRunner = CommandRunner<LegacyCommand::kSpacesUpdateMember>;
using SpacesListExportsCommandRunner = CommandRunner<LegacyCommand::kSpacesListExports>;
// After a good start, unless --async: polls until a final state and, with an output file name in
// the utilities, stores the finished archive there ("failed" and "canceled" end in an error).
using SpacesStartExportCommandRunner = CommandRunner<LegacyCommand::kSpacesStartExport>;
using SpacesCancelExportCommandRunner = CommandRunner<LegacyCommand::kSpacesCancelExport>;
using SpacesGetExportStatusCommandRunner = CommandRunner<LegacyCommand::kSpacesGetExportStatus>;
using SpacesDownloadExportedCommandRunner = CommandRunner<LegacyCommand::kSpacesDownloadExported>;
using SpacesListImportsCommandRunner = CommandRunner<LegacyCommand::kSpacesListImports>;
using SpacesStartImportCommandRunner = CommandRunner<LegacyCommand::kSpacesStartImport>;
using SpacesCancelImportCommandRunner = CommandRunner<LegacyCommand::kSpacesCancelImport>;
using SpacesGetImportStatusCommandRunner = CommandRunner<LegacyCommand::kSpacesGetImportStatus>;
// The content of functions and models: gzip archives written to OutputFilename; the upload
// streams the file named by UploadContent as the request body.
using ListModelContentCommandRunner = CommandRunner<LegacyCommand::kListModelContent>;
using UploadFunctionContentCommandRunner = CommandRunner<LegacyCommand::kUploadFunctionContent>;
using ListFunctionContentCommandRunner = CommandRunner<LegacyCommand::kListFunctionContent>;
// The `wait` commands of the export and import groups: poll the status every interval of the
// utilities' wait settings until a final state, then print the last record.
using AssetExportsWaitCommandRunner = CommandRunner<LegacyCommand::kAssetExportsWait>;
using AssetImportsWaitCommandRunner = CommandRunner<LegacyCommand::kAssetImportsWait>;

// ---- states ----
// Every state the service reports for an export or import, and the final ones.
bool IsKnownExportImportState(std::string_view state);
bool IsFinalExportImportState(std::string_view state);

// The member-delete and member-update helpers of the space commands call the client directly:
// ServiceInstance()->SpacesListMembersWithContext / SpacesCreateMemberWithContext.

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4
