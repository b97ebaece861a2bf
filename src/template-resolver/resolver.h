#pragma once
// Text templates for pipeline steps and resource lookups: a body, a separator line ("---",
// "-----", "---name---"), then name=value parameters. Each {{ helper name }} placeholder of
// the body becomes the named parameter's value passed through the helper ("escape" when
// none is given); a placeholder of an unknown parameter becomes nothing.
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::templateresolver {

using HelperFunc = std::function<std::string(std::string_view)>;

// Helper name to function: "escape", "encode", "encodePath", "raw".
const std::map<std::string, HelperFunc, std::less<>>& Helpers();

// A parse failure and the line it concerns; the error's message is Text().
struct TemplateError : ErrorDetail {
  std::string Message;
  std::string Context;
  std::string Text() const { return Message + ": " + Context; }
};

struct Template {
  std::string Source;
  std::map<std::string, std::string> Context;  // parameter name to value

  Result<std::string> Resolve() const;
};

// Lines end at "\n" (a "\r" before it is dropped) and may hold up to 65,535 bytes; a longer
// line or a read failure ends the reading without an error.
Result<Template> ParseTemplate(std::istream& in);

class Resolver {
 public:
  Result<std::string> ResolveStr(std::string_view text) const;
  Result<std::string> Resolve(std::istream& in) const;
};

}  // namespace tessel::templateresolver
