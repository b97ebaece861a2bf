#pragma once
// The REST client of the host's token renewals: the process-wide transport, with a limit on
// the whole exchange so that a silent identity service cannot hang a command.
#include <memory>

#include "clisdk/common/rest/client.h"
#include "clisdk/common/settings/settings.h"
#include "core/http.h"

namespace tessel::clisdk::coreconfig {

inline rest::Client RefreshClient() {
  rest::Client c = rest::NewClient();
  c.HTTPClient = std::make_shared<core::HttpClient>(c.HTTPClient->transport, settings::Get().token_refresh_timeout);
  return c;
}

}  // namespace tessel::clisdk::coreconfig
