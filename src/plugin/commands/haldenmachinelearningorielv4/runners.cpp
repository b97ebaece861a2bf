// The legacy commands as rows of one table, run by the shared command runner: the operation with
// its options record, the flags (in name order; each given one takes the runner field named like
// its option field), the columns, and the steps that differ (a patch built from single fields, a
// wait after the start, a body file closed once sent, a flow of its own).
#include <fmt/format.h>

#include <array>

#include "core/base_service.h"
#include "core/http.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/haldenmachinelearningorielv4/internal.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4 {
namespace {

using lib::cli::Command;
using pattern::FlagDecl;
using pattern::FlagType;

constexpr std::string_view kStorageKeys =
    R"([{"quarnel":["endpoint_url","bucket_name","bucket_region",{"credentials":[{"admin":["access_key_id","api_key","service_id","secret_access_key"]},{"viewer":["access_key_id","api_key","service_id","secret_access_key"]},{"editor":["access_key_id","api_key","service_id","secret_access_key"]}]}]}])";
constexpr std::string_view kSpacePatchKeys = R"(["from","path","value","op"])";
constexpr std::string_view kMemberPatchKeys = R"(["path","value","op"])";

constexpr std::string_view kEntityColumns[] = {"entity", "metadata"};
constexpr std::string_view kPageColumns[] = {"first", "limit", "next", "total_count", "resources"};

// ---- the checks of JSON flags beyond their option's type ----

Status IsObject(const json::Value& v) {
  if (v.is_object()) return Ok();
  return std::unexpected(Error(fmt::format("cannot decode {} into a property map", v.TypeName())));
}

Status IsMapOfTextLists(const json::Value& v) {
  auto fail = [] { return Status(std::unexpected(Error("the assets are not an object of lists of asset ids"))); };
  if (!v.is_object()) return fail();
  for (const auto& [key, value] : v.as_object()) {
    if (!value.is_array()) return fail();
    for (const auto& e : value.as_array())
      if (!e.is_string()) return fail();
  }
  return Ok();
}

struct FlagRow {
  std::string_view name;
  std::string_view member;
  FlagType type = FlagType::kText;
  std::string_view allowed = {};
  std::string_view model = {};
  Status (*check)(const json::Value&) = nullptr;
  bool patch = false;
};

constexpr FlagDecl Flag(FlagRow r) {
  FlagDecl f{};
  f.name = r.name;
  f.member = r.member;
  f.type = r.type;
  f.allowed_keys = r.allowed;
  f.model_name = r.model;
  f.check = r.check;
  f.patch = r.patch;
  return f;
}

// The runner fields by the option field they fill.
struct Field {
  std::string_view member;
  std::string RunnerValues::*text;
};
constexpr Field kFields[] = {
    {"SpaceID", &RunnerValues::SpaceID},       {"MemberID", &RunnerValues::MemberID},
    {"ExportID", &RunnerValues::ExportID},     {"ImportID", &RunnerValues::ImportID},
    {"ModelID", &RunnerValues::ModelID},       {"FunctionID", &RunnerValues::FunctionID},
    {"ProjectID", &RunnerValues::ProjectID},   {"Start", &RunnerValues::Start},
    {"Include", &RunnerValues::Include},       {"TagValue", &RunnerValues::TagValue},
    {"Name", &RunnerValues::Name},             {"Description", &RunnerValues::Description},
    {"Tags", &RunnerValues::Tags},             {"Custom", &RunnerValues::Custom},
    {"Storage", &RunnerValues::Storage},       {"JSONPatch", &RunnerValues::JSONPatch},
    {"IdentityType", &RunnerValues::IdentityType}, {"Identity", &RunnerValues::Identity},
    {"Role", &RunnerValues::Role},             {"Assets", &RunnerValues::Assets},
    {"ImportFile", &RunnerValues::ImportFile}, {"Rev", &RunnerValues::Rev},
    {"Format", &RunnerValues::Format},         {"UploadContent", &RunnerValues::UploadContent},
};

// ---- the flags of each command ----

constexpr FlagDecl kListCustomFlags[] = {
    Flag({"include", "Include"}), Flag({"limit", "Limit", FlagType::kFloat}), Flag({"start", "Start"}),
    Flag({"tag-value", "TagValue"})};
constexpr FlagDecl kGetFlags[] = {Flag({"include", "Include"}), Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kCreateFlags[] = {
    Flag({"custom", "Custom", FlagType::kJson, {}, {}, &IsObject}),
    Flag({"description", "Description"}),
    Flag({"name", "Name"}),
    Flag({"storage", "Storage", FlagType::kModel, kStorageKeys, "SpaceEntityStorage"}),
    Flag({"tags", "Tags", FlagType::kList}),
};
constexpr FlagDecl kSpaceFlags[] = {Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kUpdateFlags[] = {
    Flag({.name = "description", .member = "Description", .patch = true}),
    Flag({"json-patch", "JSONPatch", FlagType::kModel, kSpacePatchKeys, "JSONPatchOperation"}),
    Flag({.name = "name", .member = "Name", .patch = true}),
    Flag({"space-id", "SpaceID"}),
};
constexpr FlagDecl kListMembersFlags[] = {
    Flag({"identity", "Identity"}), Flag({"identity-type", "IdentityType"}), Flag({"limit", "Limit", FlagType::kFloat}),
    Flag({"name", "Name"}),         Flag({"role", "Role"}),                  Flag({"space-id", "SpaceID"}),
    Flag({"start", "Start"}),
};
constexpr FlagDecl kMemberFlags[] = {Flag({"member-id", "MemberID"}), Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kUpdateMemberFlags[] = {
    Flag({"json-patch", "JSONPatch", FlagType::kModel, kMemberPatchKeys, "PatchItem"}),
    Flag({"member-id", "MemberID"}),
    Flag({"space-id", "SpaceID"}),
};
constexpr FlagDecl kPageFlags[] = {Flag({"limit", "Limit", FlagType::kFloat}), Flag({"space-id", "SpaceID"}),
                                   Flag({"start", "Start"})};
constexpr FlagDecl kStartExportFlags[] = {
    Flag({"assets", "Assets", FlagType::kJson, {}, {}, &IsMapOfTextLists}),
    Flag({"description", "Description"}),
    Flag({"name", "Name"}),
    Flag({"space-id", "SpaceID"}),
};
constexpr FlagDecl kExportFlags[] = {Flag({"export-id", "ExportID"}), Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kImportFlags[] = {Flag({"import-id", "ImportID"}), Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kStartImportFlags[] = {Flag({"import-file", "ImportFile", FlagType::kFile}),
                                          Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kModelContentFlags[] = {
    Flag({"format", "Format"}), Flag({"model-id", "ModelID"}), Flag({"project-id", "ProjectID"}),
    Flag({"rev", "Rev"}),       Flag({"space-id", "SpaceID"}),
};
constexpr FlagDecl kFunctionContentFlags[] = {Flag({"function-id", "FunctionID"}), Flag({"project-id", "ProjectID"}),
                                              Flag({"rev", "Rev"}), Flag({"space-id", "SpaceID"})};
constexpr FlagDecl kUploadContentFlags[] = {
    Flag({"function-id", "FunctionID"}), Flag({"project-id", "ProjectID"}), Flag({"space-id", "SpaceID"}),
    Flag({"upload-content", "UploadContent", FlagType::kFile})};

// ---- the steps that differ ----

template <class Sender>
SendOutcome Send(void* options, const std::shared_ptr<core::Context>& ctx) {
  return Sender{}.Send(options, ctx);
}
template <class Sender>
SendOutcome SendAll(void* options) {
  return Sender{}.Send(options);
}

// Without a patch document: "add" of the description, then of the name, as given.
void PatchSpace(const void* request, void* o) {
  auto* options = static_cast<v4::SpacesUpdateOptions*>(o);
  if (!options->JSONPatch)
    options->JSONPatch = ServiceInstance()->NewSpacePatchRequestPatch(static_cast<const v4::SpacePatchRequest*>(request));
}

utils::OptError WaitExport(Utilities& u, const utils::Response& start, void* options) {
  auto [record, err] = internal::WaitForExport(u, start, static_cast<const v4::SpacesStartExportOptions*>(options));
  internal::SetResult(start, record);
  return err;
}

utils::OptError WaitImport(Utilities& u, const utils::Response& start, void* options) {
  auto [record, err] = internal::WaitForImport(u, start, static_cast<const v4::SpacesStartImportOptions*>(options));
  internal::SetResult(start, record);
  return err;
}

void RunListCustom(RunnerValues& values, pattern::Runner& runner, Command& command) {
  Utilities& u = runner.utils();
  u.ConfirmRunningCommand();
  internal::InitializeServiceInstance(u, command);
  auto options = std::static_pointer_cast<v4::SpacesListOptions>(runner.CollectOptions(command));
  const std::string name = command.Changed("name") ? values.Name : std::string();
  SendOutcome out = name.empty() ? runner.sender(options.get())
                                 : internal::ListSpacesFilteredByName(u, runner.sender, *options, name);
  u.ProcessResponse(out.response, out.error);
}

template <class Options, class Resource,
          std::pair<std::shared_ptr<Resource>, utils::OptError> (*Wait)(Utilities&, const Options&)>
void RunWait(RunnerValues&, pattern::Runner& runner, Command& command) {
  Utilities& u = runner.utils();
  u.ConfirmRunningCommand();
  internal::InitializeServiceInstance(u, command);
  auto options = std::static_pointer_cast<Options>(runner.CollectOptions(command));
  auto [last, err] = Wait(u, *options);
  auto response = std::make_shared<core::DetailedResponse>();
  response->StatusCode = 200;
  internal::SetResult(response, last);
  u.ProcessResponse(response, err);
}

// ---- the table ----

struct Row {
  LegacyCommand which;
  pattern::CommandDecl decl;
  // A flow of its own in place of the generic steps.
  void (*run)(RunnerValues& values, pattern::Runner& runner, Command& command) = nullptr;
  // After a good start: waits, may replace the answer's record; its error goes to the printing.
  utils::OptError (*wait)(Utilities& u, const utils::Response& start, void* options) = nullptr;
  std::string_view body_file = {};  // option field of a file sent as the body, closed once sent
};

template <class Options, class Sender>
constexpr pattern::OperationBinding Op(bool no_body = false) {
  return {&Options::Info, &Send<Sender>, nullptr, no_body};
}
template <class Options, class Sender, class AllPages>
constexpr pattern::OperationBinding Paged() {
  return {&Options::Info, &Send<Sender>, &SendAll<AllPages>, false};
}

using L = LegacyCommand;
constexpr bool kEmpty = true;

constexpr Row kRows[] = {
    {L::kSpacesListCustom,
     {.id = "space-list", .flags = kListCustomFlags, .operation = Op<v4::SpacesListOptions, SpacesListRequestSender>()},
     &RunListCustom},
    {L::kSpacesGet,
     {.id = "space-get", .flags = kGetFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesGetOptions, SpacesGetRequestSender>()}},
    {L::kSpacesCreate,
     {.id = "space-create", .flags = kCreateFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesCreateOptions, SpacesCreateRequestSender>()}},
    {L::kSpacesDelete,
     {.id = "space-delete", .flags = kSpaceFlags, .operation = Op<v4::SpacesDeleteOptions, SpacesDeleteRequestSender>(kEmpty)}},
    {L::kSpacesUpdate,
     {.id = "space-update", .flags = kUpdateFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesUpdateOptions, SpacesUpdateRequestSender>(),
      .patch = {&v4::SpacePatchRequest::Info, &PatchSpace}}},
    {L::kSpacesListMembers,
     {.id = "space-member-list", .flags = kListMembersFlags, .columns = kPageColumns,
      .operation = Paged<v4::SpacesListMembersOptions, SpacesListMembersRequestSender, SpacesListMembersAllPagesRequestSender>(),
      .all_pages = true}},
    {L::kSpacesDeleteMember,
     {.id = "space-member-delete", .flags = kMemberFlags,
      .operation = Op<v4::SpacesDeleteMemberOptions, SpacesDeleteMemberRequestSender>(kEmpty)}},
    {L::kSpacesUpdateMember,
     {.id = "space-member-update", .flags = kUpdateMemberFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesUpdateMemberOptions, SpacesUpdateMemberRequestSender>()}},
    {L::kSpacesListExports,
     {.id = "export-list", .flags = kPageFlags, .columns = kPageColumns,
      .operation = Paged<v4::SpacesListExportsOptions, SpacesListExportsRequestSender, SpacesListExportsAllPagesRequestSender>(),
      .all_pages = true}},
    {L::kSpacesStartExport,
     {.id = "export-start", .flags = kStartExportFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesStartExportOptions, SpacesStartExportRequestSender>()},
     nullptr, &WaitExport},
    {L::kSpacesCancelExport,
     {.id = "export-cancel", .flags = kExportFlags,
      .operation = Op<v4::SpacesCancelExportOptions, SpacesCancelExportRequestSender>(kEmpty)}},
    {L::kSpacesGetExportStatus,
     {.id = "export-get", .flags = kExportFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesGetExportStatusOptions, SpacesGetExportStatusRequestSender>()}},
    {L::kSpacesDownloadExported,
     {.id = "export-download", .flags = kExportFlags,
      .operation = Op<v4::SpacesDownloadExportedOptions, SpacesDownloadExportedRequestSender>(), .file_result = true}},
    {L::kSpacesListImports,
     {.id = "import-list", .flags = kPageFlags, .columns = kPageColumns,
      .operation = Paged<v4::SpacesListImportsOptions, SpacesListImportsRequestSender, SpacesListImportsAllPagesRequestSender>(),
      .all_pages = true}},
    {L::kSpacesStartImport,
     {.id = "import-start", .flags = kStartImportFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesStartImportOptions, SpacesStartImportRequestSender>()},
     nullptr, &WaitImport, "ImportFile"},
    {L::kSpacesCancelImport,
     {.id = "import-cancel", .flags = kImportFlags,
      .operation = Op<v4::SpacesCancelImportOptions, SpacesCancelImportRequestSender>(kEmpty)}},
    {L::kSpacesGetImportStatus,
     {.id = "import-get", .flags = kImportFlags, .columns = kEntityColumns,
      .operation = Op<v4::SpacesGetImportStatusOptions, SpacesGetImportStatusRequestSender>()}},
    {L::kListModelContent,
     {.id = "ml-model-download-content", .flags = kModelContentFlags,
      .operation = Op<v4::ListModelContentOptions, ListModelContentRequestSender>(), .file_result = true}},
    {L::kUploadFunctionContent,
     {.id = "ml-function-upload-code", .flags = kUploadContentFlags,
      .operation = Op<v4::UploadFunctionContentOptions, UploadFunctionContentRequestSender>(kEmpty)},
     nullptr, nullptr, "UploadContent"},
    {L::kListFunctionContent,
     {.id = "ml-function-download-code", .flags = kFunctionContentFlags,
      .operation = Op<v4::ListFunctionContentOptions, ListFunctionContentRequestSender>(), .file_result = true}},
    {L::kAssetExportsWait,
     {.id = "export-wait", .flags = kExportFlags,
      .operation = Op<v4::SpacesGetExportStatusOptions, SpacesGetExportStatusRequestSender>()},
     &RunWait<v4::SpacesGetExportStatusOptions, v4::SpaceExportResource, &internal::WaitForExportStatus>},
    {L::kAssetImportsWait,
     {.id = "import-wait", .flags = kImportFlags,
      .operation = Op<v4::SpacesGetImportStatusOptions, SpacesGetImportStatusRequestSender>()},
     &RunWait<v4::SpacesGetImportStatusOptions, v4::SpaceImportResource, &internal::WaitForImportStatus>},
};

constexpr bool InOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<size_t>(kRows[i].which) != i) return false;
  return true;
}
static_assert(InOrder(), "the rows follow LegacyCommand");

constexpr pattern::ServiceDecl kService = {.group = "space", .service_name = serviceName, .url_check = false};

// The printer reads these answers by their records, as the current release's.
void RegisterResultTypes() {
  static const bool done = [] {
    utils::RegisterResultType<v4::SpaceResource>();
    utils::RegisterResultType<v4::SpaceResources>();
    utils::RegisterResultType<v4::MemberResource>();
    utils::RegisterResultType<v4::MemberResources>();
    utils::RegisterResultType<v4::SpaceExportResource>();
    utils::RegisterResultType<v4::SpaceExportResources>();
    utils::RegisterResultType<v4::SpaceImportResource>();
    utils::RegisterResultType<v4::SpaceImportResources>();
    return true;
  }();
  (void)done;
}

}  // namespace

RequestSender SenderOf(LegacyCommand which) {
  return pattern::DeclaredSender{kRows[static_cast<size_t>(which)].decl.operation.send};
}

void RunCommand(LegacyCommand which, RunnerValues& values, Command& command) {
  const Row& row = kRows[static_cast<size_t>(which)];
  Utilities& u = internal::UtilsOf(values.utils);
  RegisterResultTypes();
  pattern::Runner runner(kService, row.decl, u);
  runner.RequiredFlags = values.RequiredFlags;
  std::string limit;
  runner.value_of = [&values, &limit](const FlagDecl& f) -> const std::string* {
    if (f.member == "Limit") return &(limit = fmt::format("{}", values.Limit));
    for (const Field& field : kFields)
      if (field.member == f.member) return &(values.*field.text);
    return nullptr;
  };
  if (values.sender) runner.sender = values.sender;
  if (row.run != nullptr) {
    row.run(values, runner, command);
    return;
  }
  internal::InitializeServiceInstance(u, command);
  internal::CheckRequiredFlags(u, runner.RequiredFlags, command);
  u.ConfirmRunningCommand();
  std::shared_ptr<void> options = runner.CollectOptions(command);
  if (row.decl.all_pages) {
    // --all-pages given as true selects the all-pages sender; given as false, the one page.
    if (const lib::cli::Flag* all = command.Lookup("all-pages"); all != nullptr && all->changed())
      values.GetAllPages = all->GetBool();
    if (values.GetAllPages)
      runner.sender = values.allPagesSender ? values.allPagesSender : pattern::Sender(row.decl.operation.send_all_pages);
  }
  if (!row.body_file.empty()) {
    const lib::model::FieldInfo* field = row.decl.operation.options().FindField(row.body_file);
    runner.sender = [inner = runner.sender, field](void* o) {
      SendOutcome out = inner(o);
      if (auto& body = *static_cast<std::shared_ptr<core::Reader>*>(field->member(o))) body->Close();
      return out;
    };
  }
  if (row.wait != nullptr)
    runner.wait = [wait = row.wait](pattern::Runner& r, const utils::Response& start, void* o) {
      return wait(r.utils(), start, o);
    };
  runner.OutputFilename = values.OutputFilename;
  runner.MakeRequest(options.get(), false);
}

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4
