#pragma once
// The result of an answer that is printed and not read again: its parsed tree moves into the
// result, or is dropped (with the decoded records, once encoded) when the model type is known,
// so a large answer is not held in more forms than the printer needs.
#include "core/base_service.h"
#include "utils/result.h"

namespace tessel::utils {

ResultValue TakeAnswer(core::DetailedResponse& response);

}  // namespace tessel::utils
