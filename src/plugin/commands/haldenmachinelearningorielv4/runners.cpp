// The runners of the legacy spaces interface: one binding table per runner (the flags it
// knows, the field holding each value, the option field it goes into) and one run sequence.
#include <fmt/format.h>

#include <array>

#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/haldenmachinelearningorielv4/internal.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4 {
namespace {

using internal::Binding;
using internal::ValueKind;
using lib::cli::Command;

constexpr std::string_view kStorageKeys =
    R"([{"quarnel":["endpoint_url","bucket_name","bucket_region",{"credentials":[{"admin":["access_key_id","api_key","service_id","secret_access_key"]},{"viewer":["access_key_id","api_key","service_id","secret_access_key"]},{"editor":["access_key_id","api_key","service_id","secret_access_key"]}]}]}])";
constexpr std::string_view kSpacePatchKeys = R"(["from","path","value","op"])";
constexpr std::string_view kMemberPatchKeys = R"(["path","value","op"])";

// Made when first used, not at every start.
const std::vector<std::string>& EntityColumns() {
  static const std::vector<std::string> columns = {"entity", "metadata"};
  return columns;
}
const std::vector<std::string>& PageColumns() {
  static const std::vector<std::string> columns = {"first", "limit", "next", "total_count", "resources"};
  return columns;
}

enum class Output { kResponse, kEmpty };

// Steps 1 to 4 of every runner: client, required flags, "...", the given flags.
template <class Options, class R>
std::shared_ptr<Options> Prepare(R& r, Command& command, std::type_identity_t<std::span<const Binding<R>>> bindings) {
  Utilities& u = internal::UtilsOf(r.utils);
  internal::InitializeServiceInstance(u, command);
  internal::CheckRequiredFlags(u, r.RequiredFlags, command);
  u.ConfirmRunningCommand();
  return internal::VisitFlags<Options>(r, u, command, bindings);
}

void Finish(Utilities& u, const SendOutcome& out, Output output, const std::vector<std::string>& columns) {
  if (output == Output::kEmpty) {
    u.ProcessEmptyResponse(out.response, out.error);
    return;
  }
  if (!columns.empty()) u.SetTableHeaderOrder(columns);
  u.ProcessResponse(out.response, out.error);
}

template <class Options, class R>
void RunSimple(R& r, Command& command, std::type_identity_t<std::span<const Binding<R>>> bindings, const RequestSender& own, Output output,
               const std::vector<std::string>& columns = {}) {
  auto options = Prepare<Options>(r, command, bindings);
  const RequestSender& sender = r.sender ? r.sender : own;
  Finish(*r.utils, sender(options.get()), output, columns);
}

// A file answer, written through a temporary file: an interrupted download leaves nothing
// that looks whole.
template <class Options, class R>
void RunFile(R& r, Command& command, std::type_identity_t<std::span<const Binding<R>>> bindings, const RequestSender& own) {
  auto options = Prepare<Options>(r, command, bindings);
  const RequestSender& sender = r.sender ? r.sender : own;
  SendOutcome out = sender(options.get());
  r.utils->ProcessBinaryResponse(out.response, out.error, r.OutputFilename);
}

// The paged lists: --all-pages given as true selects the all-pages sender; given as false it
// asks for the one page, as without the flag.
template <class Options, class R>
void RunPaged(R& r, Command& command, std::type_identity_t<std::span<const Binding<R>>> bindings, const RequestSender& own,
              const RequestSender& own_all) {
  auto options = Prepare<Options>(r, command, bindings);
  if (const lib::cli::Flag* all = command.Lookup("all-pages"); all != nullptr && all->changed()) {
    r.GetAllPages = all->GetBool();
  }
  const RequestSender& sender =
      r.GetAllPages ? (r.allPagesSender ? r.allPagesSender : own_all) : (r.sender ? r.sender : own);
  Finish(*r.utils, sender(options.get()), Output::kResponse, PageColumns());
}

template <class R>
Binding<R> Text(std::string_view flag, std::string_view option, std::string R::* field,
                ValueKind kind = ValueKind::kText, std::string_view allowed = {}, std::string_view model = {}) {
  return {{flag, option, kind, allowed, model}, field, nullptr};
}
template <class R>
Binding<R> Number(std::string_view flag, std::string_view option, double R::* field) {
  return {{flag, option, ValueKind::kNumber}, nullptr, field};
}

}  // namespace

// ---- spaces ----

void SpacesGetCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesGetCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("include", "Include", &R::Include),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesGetOptions>(*this, command, std::span(kBindings), SpacesGetRequestSender{}, Output::kResponse,
                                  EntityColumns());
}

void SpacesCreateCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesCreateCommandRunner;
  static const std::array<Binding<R>, 5> kBindings = {
      Text<R>("custom", "Custom", &R::Custom, ValueKind::kObject),
      Text<R>("description", "Description", &R::Description),
      Text<R>("name", "Name", &R::Name),
      Text<R>("storage", "Storage", &R::Storage, ValueKind::kModel, kStorageKeys, "SpaceEntityStorage"),
      Text<R>("tags", "Tags", &R::Tags, ValueKind::kList),
  };
  RunSimple<v4::SpacesCreateOptions>(*this, command, std::span(kBindings), SpacesCreateRequestSender{},
                                     Output::kResponse, EntityColumns());
}

void SpacesDeleteCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesDeleteCommandRunner;
  static const std::array<Binding<R>, 1> kBindings = {Text<R>("space-id", "SpaceID", &R::SpaceID)};
  RunSimple<v4::SpacesDeleteOptions>(*this, command, std::span(kBindings), SpacesDeleteRequestSender{}, Output::kEmpty);
}

void SpacesUpdateCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesUpdateCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("json-patch", "JSONPatch", &R::JSONPatch, ValueKind::kModelList, kSpacePatchKeys, "JSONPatchOperation"),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  auto options = Prepare<v4::SpacesUpdateOptions>(*this, command, std::span(kBindings));
  if (!options->JSONPatch) {
    // Without a patch document: "add" of the description, then of the name, as given.
    v4::SpacePatchRequest request;
    if (command.Changed("description")) request.Description = Description;
    if (command.Changed("name")) request.Name = Name;
    options->JSONPatch = ServiceInstance()->NewSpacePatchRequestPatch(&request);
  }
  const RequestSender& send = sender ? sender : RequestSender(SpacesUpdateRequestSender{});
  Finish(*utils, send(options.get()), Output::kResponse, EntityColumns());
}

// ---- members ----

void SpacesListMembersCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesListMembersCommandRunner;
  static const std::array<Binding<R>, 7> kBindings = {
      Text<R>("identity", "Identity", &R::Identity),
      Text<R>("identity-type", "IdentityType", &R::IdentityType),
      Number<R>("limit", "Limit", &R::Limit),
      Text<R>("name", "Name", &R::Name),
      Text<R>("role", "Role", &R::Role),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
      Text<R>("start", "Start", &R::Start),
  };
  RunPaged<v4::SpacesListMembersOptions>(*this, command, std::span(kBindings), SpacesListMembersRequestSender{},
                                         SpacesListMembersAllPagesRequestSender{});
}

void SpacesDeleteMemberCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesDeleteMemberCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("member-id", "MemberID", &R::MemberID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesDeleteMemberOptions>(*this, command, std::span(kBindings), SpacesDeleteMemberRequestSender{},
                                           Output::kEmpty);
}

void SpacesUpdateMemberCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesUpdateMemberCommandRunner;
  static const std::array<Binding<R>, 3> kBindings = {
      Text<R>("json-patch", "JSONPatch", &R::JSONPatch, ValueKind::kModelList, kMemberPatchKeys, "PatchItem"),
      Text<R>("member-id", "MemberID", &R::MemberID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesUpdateMemberOptions>(*this, command, std::span(kBindings), SpacesUpdateMemberRequestSender{},
                                           Output::kResponse, EntityColumns());
}

// ---- exports ----

void SpacesListExportsCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesListExportsCommandRunner;
  static const std::array<Binding<R>, 3> kBindings = {
      Number<R>("limit", "Limit", &R::Limit),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
      Text<R>("start", "Start", &R::Start),
  };
  RunPaged<v4::SpacesListExportsOptions>(*this, command, std::span(kBindings), SpacesListExportsRequestSender{},
                                         SpacesListExportsAllPagesRequestSender{});
}

void SpacesStartExportCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesStartExportCommandRunner;
  static const std::array<Binding<R>, 4> kBindings = {
      Text<R>("assets", "Assets", &R::Assets, ValueKind::kAssets),
      Text<R>("description", "Description", &R::Description),
      Text<R>("name", "Name", &R::Name),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  auto options = Prepare<v4::SpacesStartExportOptions>(*this, command, std::span(kBindings));
  const RequestSender& send = sender ? sender : RequestSender(SpacesStartExportRequestSender{});
  SendOutcome out = send(options.get());
  utils->CheckResponseForError(out.response, out.error);
  auto [record, err] = Wait(out.response, options.get());
  internal::SetResult(out.response, record);
  Finish(*utils, SendOutcome{out.response, err}, Output::kResponse, EntityColumns());
}

void SpacesCancelExportCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesCancelExportCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("export-id", "ExportID", &R::ExportID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesCancelExportOptions>(*this, command, std::span(kBindings), SpacesCancelExportRequestSender{},
                                           Output::kEmpty);
}

void SpacesGetExportStatusCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesGetExportStatusCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("export-id", "ExportID", &R::ExportID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesGetExportStatusOptions>(*this, command, std::span(kBindings),
                                              SpacesGetExportStatusRequestSender{}, Output::kResponse, EntityColumns());
}

void SpacesDownloadExportedCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesDownloadExportedCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("export-id", "ExportID", &R::ExportID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunFile<v4::SpacesDownloadExportedOptions>(*this, command, std::span(kBindings), SpacesDownloadExportedRequestSender{});
}

// ---- imports ----

void SpacesListImportsCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesListImportsCommandRunner;
  static const std::array<Binding<R>, 3> kBindings = {
      Number<R>("limit", "Limit", &R::Limit),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
      Text<R>("start", "Start", &R::Start),
  };
  RunPaged<v4::SpacesListImportsOptions>(*this, command, std::span(kBindings), SpacesListImportsRequestSender{},
                                         SpacesListImportsAllPagesRequestSender{});
}

void SpacesStartImportCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesStartImportCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("import-file", "ImportFile", &R::ImportFile, ValueKind::kFile),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  auto options = Prepare<v4::SpacesStartImportOptions>(*this, command, std::span(kBindings));
  const RequestSender& send = sender ? sender : RequestSender(SpacesStartImportRequestSender{});
  SendOutcome out = send(options.get());
  if (options->ImportFile) options->ImportFile->Close();
  utils->CheckResponseForError(out.response, out.error);
  auto [record, err] = Wait(out.response, options.get());
  internal::SetResult(out.response, record);
  Finish(*utils, SendOutcome{out.response, err}, Output::kResponse, EntityColumns());
}

void SpacesCancelImportCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesCancelImportCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("import-id", "ImportID", &R::ImportID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesCancelImportOptions>(*this, command, std::span(kBindings), SpacesCancelImportRequestSender{},
                                           Output::kEmpty);
}

void SpacesGetImportStatusCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = SpacesGetImportStatusCommandRunner;
  static const std::array<Binding<R>, 2> kBindings = {
      Text<R>("import-id", "ImportID", &R::ImportID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunSimple<v4::SpacesGetImportStatusOptions>(*this, command, std::span(kBindings),
                                              SpacesGetImportStatusRequestSender{}, Output::kResponse, EntityColumns());
}

// ---- content of functions and models ----

void ListModelContentCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = ListModelContentCommandRunner;
  static const std::array<Binding<R>, 5> kBindings = {
      Text<R>("format", "Format", &R::Format),
      Text<R>("model-id", "ModelID", &R::ModelID),
      Text<R>("project-id", "ProjectID", &R::ProjectID),
      Text<R>("rev", "Rev", &R::Rev),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunFile<v4::ListModelContentOptions>(*this, command, std::span(kBindings), ListModelContentRequestSender{});
}

void ListFunctionContentCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = ListFunctionContentCommandRunner;
  static const std::array<Binding<R>, 4> kBindings = {
      Text<R>("function-id", "FunctionID", &R::FunctionID),
      Text<R>("project-id", "ProjectID", &R::ProjectID),
      Text<R>("rev", "Rev", &R::Rev),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
  };
  RunFile<v4::ListFunctionContentOptions>(*this, command, std::span(kBindings), ListFunctionContentRequestSender{});
}

void UploadFunctionContentCommandRunner::Run(Command& command, const lib::cli::Args&) {
  using R = UploadFunctionContentCommandRunner;
  static const std::array<Binding<R>, 4> kBindings = {
      Text<R>("function-id", "FunctionID", &R::FunctionID),
      Text<R>("project-id", "ProjectID", &R::ProjectID),
      Text<R>("space-id", "SpaceID", &R::SpaceID),
      Text<R>("upload-content", "UploadContent", &R::UploadContent, ValueKind::kFile),
  };
  auto options = Prepare<v4::UploadFunctionContentOptions>(*this, command, std::span(kBindings));
  const RequestSender& send = sender ? sender : RequestSender(UploadFunctionContentRequestSender{});
  SendOutcome out = send(options.get());
  if (options->UploadContent) options->UploadContent->Close();
  Finish(*utils, out, Output::kEmpty, {});
}

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4
