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
  void InitializeServiceInstance(lib::cli::Command& flag_set) override;
  // The authenticator of the service and its regional URL (always empty for this service).
  std::pair<std::shared_ptr<core::Authenticator>, std::string> GetAuthenticatorAndURL();
  // Builds and stores the client with the program's X-Original-User-Agent header.
  void CreateServiceInstance(v4::HaldenMachineLearningOrielV4Options options);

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
// Each Run builds the client, checks RequiredFlags (left empty by the borrowing commands),
// prints "..." in table mode and, for every flag given on the command line that the runner
// knows, takes the value from its own field. Null senders default to this package's own.

struct SpacesListCustomCommandRunner {
  std::string Start;
  double Limit = 0;
  std::string Include;
  std::string TagValue;
  std::string Name;  // with a non-empty --name: the spaces of exactly that name, page by page
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesGetCommandRunner {
  std::string SpaceID;
  std::string Include;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesCreateCommandRunner {
  std::string Description;
  std::string Name;
  std::string Tags;     // a JSON list, or texts separated by commas
  std::string Custom;   // a JSON object, or @file
  std::string Storage;  // a SpaceEntityStorage as JSON, or @file
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesDeleteCommandRunner {
  std::string SpaceID;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesUpdateCommandRunner {
  std::string SpaceID;
  std::string JSONPatch;  // a list of JSONPatchOperation; without it, "add" of description then name
  std::string Description;
  std::string Name;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesListMembersCommandRunner {
  std::string SpaceID;
  std::string Start;
  double Limit = 0;
  std::string IdentityType;
  std::string Identity;
  std::string Role;
  std::string Name;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  bool GetAllPages = false;  // set by --all-pages given as true
  RequestSender allPagesSender;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesDeleteMemberCommandRunner {
  std::string SpaceID;
  std::string MemberID;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesUpdateMemberCommandRunner {
  std::string SpaceID;
  std::string MemberID;
  std::string JSONPatch;  // a list of PatchItem
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesListExportsCommandRunner {
  std::string SpaceID;
  std::string Start;
  double Limit = 0;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  bool GetAllPages = false;
  RequestSender allPagesSender;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesStartExportCommandRunner {
  std::string SpaceID;
  std::string Assets;  // a JSON object: asset type to a list of asset ids
  std::string Description;
  std::string Name;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
  // After a good start: unless --async, polls until a final state and, with an output file
  // name in the utilities, stores the finished archive there. Answers the last record and the
  // error of the wait ("failed" and "canceled" end in an error).
  std::pair<std::shared_ptr<v4::SpaceExportResource>, utils::OptError> Wait(const utils::Response& start,
                                                                           const v4::SpacesStartExportOptions* options);
};

struct SpacesCancelExportCommandRunner {
  std::string SpaceID;
  std::string ExportID;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesGetExportStatusCommandRunner {
  std::string SpaceID;
  std::string ExportID;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesDownloadExportedCommandRunner {
  std::string SpaceID;
  std::string ExportID;
  std::string OutputFilename;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesListImportsCommandRunner {
  std::string SpaceID;
  std::string Start;
  double Limit = 0;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  bool GetAllPages = false;
  RequestSender allPagesSender;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesStartImportCommandRunner {
  std::string SpaceID;
  std::string ImportFile;  // the archive to upload
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
  std::pair<std::shared_ptr<v4::SpaceImportResource>, utils::OptError> Wait(const utils::Response& start,
                                                                           const v4::SpacesStartImportOptions* options);
};

struct SpacesCancelImportCommandRunner {
  std::string SpaceID;
  std::string ImportID;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct SpacesGetImportStatusCommandRunner {
  std::string SpaceID;
  std::string ImportID;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

// ---- the content of functions and models ----
// The answers are gzip archives written to OutputFilename whole or not at all; the upload
// streams the file named by UploadContent as the request body.

struct ListModelContentCommandRunner {
  std::string ModelID;
  std::string SpaceID;
  std::string ProjectID;
  std::string Rev;
  std::string Format;  // the borrowing command's --format
  std::string OutputFilename;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct UploadFunctionContentCommandRunner {
  std::string FunctionID;
  std::string SpaceID;
  std::string ProjectID;
  std::string UploadContent;  // the path of the archive, visited as the flag upload-content
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct ListFunctionContentCommandRunner {
  std::string FunctionID;
  std::string ProjectID;
  std::string SpaceID;
  std::string Rev;
  std::string OutputFilename;
  std::vector<std::string> RequiredFlags;
  RequestSender sender;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

// The `wait` commands of the export and import groups: poll the status every interval of the
// utilities' wait settings until a final state, then print the last record.
struct AssetExportsWaitCommandRunner {
  std::string ExportID;
  std::string SpaceID;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

struct AssetImportsWaitCommandRunner {
  std::string ImportID;
  std::string SpaceID;
  Utilities* utils = nullptr;
  void Run(lib::cli::Command& command, const lib::cli::Args& args);
};

// ---- states ----
// Every state the service reports for an export or import, and the final ones.
bool IsKnownExportImportState(std::string_view state);
bool IsFinalExportImportState(std::string_view state);

// The member-delete and member-update helpers of the space commands call the client directly:
// ServiceInstance()->SpacesListMembersWithContext / SpacesCreateMemberWithContext.

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4
