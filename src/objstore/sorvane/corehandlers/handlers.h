#pragma once
// The core steps every object-storage client starts with: endpoint and credential check,
// parameter validation, user agent, content length, signature age, the send itself, the status
// check and the retry bookkeeping.
#include <string_view>

#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::corehandlers {

inline constexpr std::string_view kValidateEndpointHandler = "core.ValidateEndpointHandler";
inline constexpr std::string_view kValidateParametersHandler = "core.ValidateParametersHandler";
inline constexpr std::string_view kSDKVersionUserAgentHandler = "core.SDKVersionUserAgentHandler";
inline constexpr std::string_view kAddHostExecEnvUserAgentHander = "core.AddHostExecEnvUserAgentHander";
inline constexpr std::string_view kBuildContentLengthHandler = "core.BuildContentLengthHandler";
inline constexpr std::string_view kValidateReqSigHandler = "core.ValidateReqSigHandler";
inline constexpr std::string_view kSendHandler = "core.SendHandler";
inline constexpr std::string_view kValidateResponseHandler = "core.ValidateResponseHandler";
inline constexpr std::string_view kAfterRetryHandler = "core.AfterRetryHandler";

inline constexpr std::string_view kSDKName = "velorin-quarnel-sdk";
inline constexpr std::string_view kSDKVersion = "1.10.0";

const request::NamedHandler& ValidateEndpointHandler();
const request::NamedHandler& ValidateParametersHandler();
const request::NamedHandler& SDKVersionUserAgentHandler();
const request::NamedHandler& AddHostExecEnvUserAgentHander();
const request::NamedHandler& BuildContentLengthHandler();
const request::NamedHandler& ValidateReqSigHandler();
const request::NamedHandler& SendHandler();
const request::NamedHandler& ValidateResponseHandler();
const request::NamedHandler& AfterRetryHandler();

// "velorin-quarnel-sdk/1.10.0 (<runtime>; <os>; <arch>)".
const std::string& UserAgentText();

}  // namespace tessel::objstore::corehandlers
