/*
 * Builds the user command group and serves its two subcommands from one process-wide State.
 * GetUserCommand stores the utilities there, and InitServiceOrDie adds the activated service and
 * the current profile; both have to run before a command body does. Each body first builds an
 * authenticated GET request. On the public cloud the user is then read from the token's claims,
 * elsewhere the request is sent and its answer read, and get-token prints the token itself. Errors
 * leave through the utilities' Fail or HandleError, so the returned Status is Ok.
 */
#include "internal/user/user.h"

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/http.h"
#include "core/request_builder.h"
#include "lib/json/json.h"
#include "lib/jwt/jwt.h"
#include "lib/text/fold.h"
#include "sdk/common/retryable_authenticator.h"
#include "utils/messages.h"
#include "utils/table_fields.h"

namespace tessel::internal::user {
namespace {

using lib::cli::Args;
using lib::cli::Command;
using lib::cli::FlagKind;
using lib::cli::FlagSpec;

// Neither pointer is owned, so the utilities and the configuration have to outlive the commands.
// `active` stays empty until InitServiceOrDie succeeds.
struct State {
  std::optional<sdk::config::ActiveService> active;
  const sdk::config::Profile* profile = nullptr;
  utils::ExtendedUtils* u = nullptr;
};

State& Package() {
  static State state;
  return state;
}

// Dereferences without a check: GetUserCommand or InitServiceOrDie must have stored the utilities
// first.
utils::ExtendedUtils& U() { return *Package().u; }

// Translated on the first call and kept, so the message catalogue has to be ready by then.
std::string FailureMessage() {
  static const std::string text = utils::T("user-get-info-failure-message");
  return text;
}

// No current profile counts as the public cloud.
bool IsPublicCloud() {
  const sdk::config::Profile* p = Package().profile;
  return p == nullptr || p->IsPublicCloud();
}

// The dereference on the last line relies on Fail not returning.
const sdk::config::ActiveService& Active() {
  if (!Package().active) U().Fail(Error("service not initialized"), FailureMessage());
  return *Package().active;
}

// Builds and authenticates the request but does not send it. On the public cloud no path is added
// to the service URL, since there the request serves to make the authenticator fetch its token.
core::HttpRequest getAuthenticatedRequest() {
  const sdk::config::ActiveService& active = Active();
  core::RequestBuilder builder("GET");
  const std::vector<std::string> segments =
      IsPublicCloud() ? std::vector<std::string>{} : std::vector<std::string>{"oriel-api", "v1", "me"};
  U().HandleError(builder.ConstructHTTPURL(active.URL, segments), FailureMessage());
  auto request = builder.Build();
  if (!request) U().Fail(request.error(), FailureMessage());
  if (!active.Authenticator) U().Fail(Error("Authentication information was not properly configured."), FailureMessage());
  U().HandleError(active.Authenticator->Authenticate(*request), FailureMessage());
  return std::move(*request);
}

// Works only with authenticators that also implement AuthenticatorWithTokenInfo; another kind ends
// the command. Call it after getAuthenticatedRequest, so that there is a token to extract.
std::string getToken() {
  constexpr std::string_view kContext = "Unable to get user information";
  auto* with_token = dynamic_cast<sdk::common::AuthenticatorWithTokenInfo*>(Active().Authenticator.get());
  if (with_token == nullptr) U().Fail(Error("Invalid authenticator type"), kContext);
  auto token = with_token->ExtractTokenFromAuthenticator();
  if (!token) U().Fail(token.error(), kContext);
  return *token;
}

// A claim of another type is treated like a missing one: {"id": 7} gives an empty text.
std::string ClaimText(const json::Value& claims, std::string_view name) {
  const json::Value* v = claims.Find(name);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The member whose key reads "userinfo" in any letter case.
const json::Value* FindUserInfo(const json::Value& body) {
  // as_object needs an object, so an array or a scalar answer is turned away here and reads as
  // having no user information.
  if (!body.is_object()) return nullptr;
  for (const auto& [key, value] : body.as_object()) {
    if (lib::text::EqualFoldAscii(key, "userinfo")) return &value;
  }
  return nullptr;
}

// These shadow the group's persistent flags of the same names. Both sets write to the same
// variables of the utilities, so the output code need not know which one was parsed.
void AddOutputFlags(Command& command, utils::ExtendedUtils& u) {
  const FlagSpec flags[] = {
      {.name = "output", .usage = "Choose an output format - can be `json`, `yaml`, or `table`.", .def = "table",
       .target = u.ExposeOutputFormatVar(), .static_texts = true},
      {.name = "jmes-query", .shorthand = "j", .usage = "Provide a JMESPath query to customize output.",
       .target = u.ExposeJMESQueryVar(), .static_texts = true},
  };
  if (auto st = command.AddFlags(flags); !st) u.Fail(st.error(), "Internal error");
}

std::unique_ptr<Command> MakeCommand(const lib::cli::CommandSpec& spec, utils::ExtendedUtils& u) {
  auto made = Command::Make(spec);
  if (!made) u.Fail(made.error(), "Internal error");
  return std::move(*made);
}

// GetInfoResult is the record the table columns are registered for, hence the copy out of
// UserInfo.
Status RunGetInfo(Command&, const Args&) {
  U().ConfirmRunningCommand();
  UserInfo info = GetCurrentUserInfo();
  GetInfoResult result;
  result.Id = info.Id;
  result.Name = info.Name;
  result.Email = info.Email;
  U().PrintOutput(utils::ResultValue::Of(result));
  return Ok();
}

Status RunGetToken(Command&, const Args&) {
  U().ConfirmRunningCommand();
  // Authenticating a request makes the authenticator obtain its token.
  (void)getAuthenticatedRequest();
  GetTokenResult result;
  result.Token = getToken();
  U().PrintOutput(utils::ResultValue::Of(result));
  return Ok();
}

// The static initializer makes the registration happen once, however often the command group is
// built.
void RegisterColumns() {
  static const bool done = [] {
    (void)utils::TryRegisterCustomTableFieldsGetter(
        GetInfoResult::Info(), [](const std::vector<utils::TableField>&) {
          return std::vector<utils::TableField>{utils::Column("Name", {"Name"}), utils::Column("ID", {"Id"}),
                                                utils::Column("Email", {"Email"})};
        });
    return true;
  }();
  (void)done;
}

}  // namespace

// Handed out for writing; the timeout is read each time a request is about to be sent, so a change
// applies to the next call.
UserSettings& GetUserSettings() {
  static UserSettings settings;
  return settings;
}

const sdk::config::ActiveService* ActiveService() {
  return Package().active ? &*Package().active : nullptr;
}

// The utilities are replaced on every call, even when the service is already active and the rest
// is skipped. A failed activation leaves `active` empty.
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::ExtendedUtils& u) {
  State& state = Package();
  state.u = &u;
  if (state.active) return;
  auto active = configuration.ActivateServiceByTypeAndName(sdk::config::kTypeHaldenStudio, "user", u);
  if (!active) u.Fail(active.error(), fmt::format("Error activating {} service", sdk::config::kTypeHaldenStudio));
  state.active = std::move(*active);
  state.profile = configuration.FindCurrentProfile();
}

UserInfo GetCurrentUserInfo() {
  core::HttpRequest request = getAuthenticatedRequest();
  if (IsPublicCloud()) {
    // The request built above is not sent on this path; building it made the authenticator obtain
    // the token that is decoded here.
    const std::string token = getToken();
    auto payload = lib::jwt::ReadSegment(token, lib::jwt::Segment::kClaims);
    if (!payload) U().Fail(payload.error(), FailureMessage());
    auto claims = json::Parse(*payload);
    if (!claims) U().Fail(claims.error(), FailureMessage());
    if (!claims->is_object()) U().Fail(Error("the token's claims are not a JSON object"), FailureMessage());
    // A claim that is missing or not a text prints empty.
    return {ClaimText(*claims, "id"), ClaimText(*claims, "name"), ClaimText(*claims, "email")};
  }

  core::HttpClient client(std::make_shared<core::CurlTransport>(), GetUserSettings().timeout);
  // Kept for the error message about the HTTP status below.
  const std::string url = request.url.String();
  auto answer = client.Do(request);
  if (!answer) U().Fail(answer.error(), FailureMessage());
  auto body = core::ReadAll(*answer->body);
  // Closed before the read result is judged, so a failed read closes the body too.
  answer->body->Close();
  if (!body) U().Fail(body.error(), FailureMessage());
  if (answer->status < 200 || answer->status > 299) {
    // Status 404 with the reason "Not Found" prints as "404 Not Found"; without a reason the
    // number stands alone.
    std::string status = std::to_string(answer->status);
    if (!answer->reason.empty()) status += " " + answer->reason;
    U().Fail(Error(fmt::format("GET {}: the service answered with HTTP status {}", url, status)), FailureMessage());
  }
  auto parsed = json::ParseAnswer(*body);
  if (!parsed) U().Fail(parsed.error(), FailureMessage());
  UserInfo info;
  // A missing or null member is no failure: all three fields stay empty. Any other value that is
  // not an object ends the command.
  if (const json::Value* user = FindUserInfo(*parsed); user != nullptr) {
    if (!user->is_object() && !user->is_null()) {
      U().Fail(Error("json: cannot unmarshal the user information: not an object"), FailureMessage());
    }
    if (user->is_object()) {
      info.Id = ClaimText(*user, "uid");
      info.Name = ClaimText(*user, "displayName");
      info.Email = ClaimText(*user, "email");
    }
  }
  // Drops one trailing pair of dashes: "a@b--" becomes "a@b", and "a@b----" keeps two. ends_with
  // guarantees the size is at least 2, so the subtraction cannot wrap.
  if (info.Email.ends_with("--")) info.Email.resize(info.Email.size() - 2);
  return info;
}

std::unique_ptr<Command> GetUserCommand(utils::ExtendedUtils& u) {
  RegisterColumns();
  Package().u = &u;
  // Function statics are translated once and outlive the returned command, as static_texts in the
  // specs below requires of texts that are not literals.
  static const std::string short_text = utils::T("user-short-description");
  static const std::string long_text = utils::T("user-long-description");
  static const std::string info_text = utils::T("user-get-info-short-description");
  static const std::string token_text = utils::T("user-get-token-short-description");
  static const std::string output_text = utils::T("output-global-flag-description");
  static const std::string jmes_text = utils::T("jmes-query-global-flag-description");
  static const std::string quiet_text = utils::T("quiet-global-flag-description");

  // Persistent flags are visible to the subcommands. They redeclare output and jmes-query but not
  // quiet, which they inherit from here.
  const FlagSpec group_flags[] = {
      {.name = "output", .usage = output_text, .def = "table", .persistent = true,
       .target = u.ExposeOutputFormatVar(), .static_texts = true},
      {.name = "jmes-query", .shorthand = "j", .usage = jmes_text, .persistent = true,
       .target = u.ExposeJMESQueryVar(), .static_texts = true},
      {.kind = FlagKind::kBool, .name = "quiet", .shorthand = "q", .usage = quiet_text, .persistent = true,
       .static_texts = true},
  };
  auto group = MakeCommand({.use = "user [command] [options]",
                            .short_desc = short_text,
                            .long_desc = long_text,
                            .flags = group_flags,
                            .disable_flags_in_use_line = true,
                            .static_texts = true},
                           u);
  // `command` is the subcommand being run, and GetBool finds quiet through its parent. As only the
  // nearest persistent pre-run hook is called, this one takes the place of any set further up the
  // tree.
  group->SetPersistentPreRun([](Command& command, const Args&) -> Status {
    U().InitializeLogger(command.GetBool("quiet").value_or(false));
    return Ok();
  });

  auto info = MakeCommand({.use = "get-info", .short_desc = info_text, .static_texts = true}, u);
  AddOutputFlags(*info, u);
  info->SetRun(&RunGetInfo);
  group->AddCommand(std::move(info));

  auto token = MakeCommand({.use = "get-token", .short_desc = token_text, .static_texts = true}, u);
  AddOutputFlags(*token, u);
  token->SetRun(&RunGetToken);
  group->AddCommand(std::move(token));
  return group;
}

}  // namespace tessel::internal::user
