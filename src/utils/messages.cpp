/*
 * Turns a message id and named values into text, asking an installed function first and a fixed
 * table second. The function pointer is the one piece of state that changes; it is atomic, so
 * SetMessageFunction may run while other threads are inside T. An id known to neither source gives
 * the TRANSLATION_NOT_FOUND text, not an error.
 */
#include "utils/messages.h"

#include <atomic>
#include <string_view>
#include <unordered_map>

namespace tessel::utils {
namespace {

// The texts of the ids the utilities use, until the program's catalogue installs itself, and
// for the ids it does not carry.
const std::unordered_map<std::string_view, std::string_view>& BuiltIn() {
  // Built on the first call, so T also works from the static initialisers of other source files.
  // The keys and texts are views of string literals, which live as long as the program; a view of
  // a temporary string would dangle here.
  static const std::unordered_map<std::string_view, std::string_view> m = {
      {"no-service-response-error", "No information was returned from the service."},
      {"response-processing-error", "Error processing the response received, most likely an error response"},
      {"error-response-body-title", "Error response body"},
      {"json-conversion-error", "Error converting response object to JSON"},
      {"file-conversion-error", "The file argument is not a readable stream"},
      {"jmespath-compile-error", "Error compiling the JmesPath query"},
      {"jmespath-application-error", "Error applying the JmesPath query to the result"},
      {"yaml-conversion-error", "Error converting the result to YAML"},
      {"no-data-for-table", "Nothing to show."},
      {"output-written-message", "Output written to {{.FILENAME}}"},
      {"file-writing-error", "Error writing response to file '{{.FILENAME}}'"},
      {"parsing-error", "Error parsing flag '{{.FLAG_NAME}}' as '{{.TYPE}}'"},
      {"file-opening-error", "Error opening file '{{.FILENAME}}'"},
      {"file-reading-error", "Error reading file '{{.FILENAME}}'"},
      {"confirm-delete", "Are you sure you want to delete?"},
      {"confirmation-error", "Could not resolve confirmation."},
      {"missing-required-flags-error", "required flag(s) {{.FLAGS}} not set"},
      {"log-file-creation-error", "An error occurred when creating log file '{{.PATH}}':\n{{.ERROR}}\n\n"},
      {"no-credentials", "No credentials provided."},
      {"user-get-info-failure-message", "Failed to get user information"},
      {"user-get-info-short-description", "Retrieve user ID, name, and email address."},
      {"user-get-token-short-description", "Retrieve authentication token."},
      {"user-short-description", "Current user information"},
      {"user-long-description", "Retrieve information regarding current user."},
      {"output-global-flag-description", "Choose an output format - can be 'json', 'yaml', or 'table'."},
      {"jmes-query-global-flag-description", "Provide a JMESPath query to customize output."},
      {"quiet-global-flag-description", "Suppresses verbose messages."},
  };
  return m;
}

std::atomic<MessageFunction> g_function{nullptr};

}  // namespace

void SetMessageFunction(MessageFunction fn) { g_function.store(fn); }

std::string T(std::string_view id, const TemplateValues& values) {
  // Loaded once into `fn`, so that a concurrent SetMessageFunction(nullptr) cannot turn the
  // pointer null between the test and the call.
  if (auto fn = g_function.load()) {
    // An id the installed catalogue does not carry yet keeps its built-in text.
    std::string text = fn(id, values);
    // The installed function's answer is dropped in one case: it is the not-found text and the
    // built-in table has the id. When both lack the id, the function's not-found text is returned
    // from here.
    if (text != clisdk::i18n::TRANSLATION_NOT_FOUND || !BuiltIn().contains(id)) return text;
  }
  auto it = BuiltIn().find(id);
  if (it == BuiltIn().end()) return std::string(clisdk::i18n::TRANSLATION_NOT_FOUND);
  // Just the built-in texts are rendered here, with placeholders such as {{.FILENAME}} looked up
  // in `values`. An installed function gets `values` itself, and its text is returned unchanged.
  return clisdk::i18n::RenderTemplate(it->second, values);
}

}  // namespace tessel::utils
