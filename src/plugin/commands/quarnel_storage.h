#pragma once
// The storage readers of the object-storage transfer client (internal/quarnel): a project's or
// space's storage record read through the projects and spaces command packages, their clients
// set up from the running command's flags. A group whose commands transfer objects installs
// them in its activation hook.
namespace tessel::plugin::commands {

void UseScopeStorageForQuarnel();

}  // namespace tessel::plugin::commands
