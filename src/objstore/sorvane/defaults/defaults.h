#pragma once
// The first layer of every object-storage client's settings and its default handler lists.
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/request/handlers.h"

namespace tessel::objstore::defaults {

// Anonymous credentials, the region of SORVANE_REGION (read on each call), the built-in
// endpoint table as resolver, the shared HTTP client, the service's default retries (-1), the
// default logger and logging off.
sorvane::Config Config();
// A new, independent set of lists holding the core steps.
request::Handlers Handlers();

}  // namespace tessel::objstore::defaults
