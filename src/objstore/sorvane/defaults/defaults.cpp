/*
 * Builds the client's base settings and its core handler lists as new values on each call. The
 * settings go through one chain of setters on a local config, and the lists are filled phase by
 * phase, where push order is list order.
 */
#include "objstore/sorvane/defaults/defaults.h"

#include "lib/props/props.h"
#include "objstore/sorvane/corehandlers/handlers.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/endpoints/endpoints.h"

namespace tessel::objstore::defaults {

sorvane::Config Config() {
  sorvane::Config c;
  // When the lookup of SORVANE_REGION has no value, the region becomes an empty string and no
  // error is raised here.
  c.WithCredentials(credentials::AnonymousCredentials())
      .WithRegion(lib::props::Lookup("SORVANE_REGION").value_or(""))
      .WithEndpointResolver(endpoints::DefaultResolver())
      .WithHTTPClient(sorvane::DefaultHTTPClient())
      .WithMaxRetries(-1)
      .WithLogger(sorvane::NewDefaultLogger())
      .WithLogLevel(sorvane::LogLevelOff);
  return c;
}

request::Handlers Handlers() {
  request::Handlers h;
  h.Validate.PushBackNamed(corehandlers::ValidateEndpointHandler());
  // Only Validate and Build are given this hook; the other lists keep the AfterEachFn they were
  // constructed with.
  h.Validate.AfterEachFn = request::HandlerListStopOnError;
  h.Build.PushBackNamed(corehandlers::SDKVersionUserAgentHandler());
  h.Build.PushBackNamed(corehandlers::AddHostExecEnvUserAgentHander());
  h.Build.AfterEachFn = request::HandlerListStopOnError;
  h.Sign.PushBackNamed(corehandlers::BuildContentLengthHandler());
  // Entered ahead of SendHandler so that the signature check comes before the send in the list.
  h.Send.PushBackNamed(corehandlers::ValidateReqSigHandler());
  h.Send.PushBackNamed(corehandlers::SendHandler());
  h.AfterRetry.PushBackNamed(corehandlers::AfterRetryHandler());
  h.ValidateResponse.PushBackNamed(corehandlers::ValidateResponseHandler());
  return h;
}

}  // namespace tessel::objstore::defaults
