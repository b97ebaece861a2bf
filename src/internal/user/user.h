#pragma once
// The user commands: who the current profile's credentials belong to (user get-info) and the
// access token they yield (user get-token).
#include <memory>
#include <string>

#include "internal/user/records.h"
#include "lib/cli/command.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"

namespace tessel::internal::user {

// The settings of the user endpoint request; tests shorten the time limit.
struct UserSettings {
  std::chrono::milliseconds timeout{30000};
};
UserSettings& GetUserSettings();

// The user group with get-info and get-token.
std::unique_ptr<lib::cli::Command> GetUserCommand(utils::ExtendedUtils& u);

// Activates the studio service under the name "user" once per process; a failure ends the
// process ("Error activating halden_studio service").
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::ExtendedUtils& u);
// The activated service, or null.
const sdk::config::ActiveService* ActiveService();

struct UserInfo {
  std::string Id;
  std::string Name;
  std::string Email;
};
// The signed-in user: from the token's claims on the public cloud, else from the platform's
// user endpoint. Failures end the process ("Failed to get user information").
UserInfo GetCurrentUserInfo();

}  // namespace tessel::internal::user
