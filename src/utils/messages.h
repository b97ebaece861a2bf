#pragma once
// The message function the utilities print their texts through: a catalogue id and named
// values to text. Until the program's catalogue installs itself (SetMessageFunction), a
// built-in table holding only the ids used here answers; it also answers the ids the installed
// catalogue does not carry.
#include <string>
#include <string_view>

#include "clisdk/i18n/i18n.h"

namespace tessel::utils {

using TemplateValues = clisdk::i18n::TemplateData;
using MessageFunction = std::string (*)(std::string_view id, const TemplateValues& values);

std::string T(std::string_view id, const TemplateValues& values = {});

// Replaces the built-in table; null puts it back.
void SetMessageFunction(MessageFunction fn);

}  // namespace tessel::utils
