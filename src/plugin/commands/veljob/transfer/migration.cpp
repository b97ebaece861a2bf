// Import status reports. Service values go into the lines with their control characters
// escaped; the JSON blocks are the record's own encoding.
#include "plugin/commands/veljob/transfer/migration.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>

#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;
using utils::Escaped;
using utils::ptrValue;

// An optional text as printed: its value or "Nil", escaped.
std::string Shown(const std::optional<std::string>& v) { return Escaped(ptrValue(v)); }

// The display name of an asset type; a type without one is shown as it is.
std::string DisplayName(const std::optional<std::string>& type) {
  // Kept in a local because the view chosen below may point into it; it has to live until Escaped
  // has made its own copy of the text. An absent type shows as "Nil".
  const std::string t = ptrValue(type);
  std::string_view name = VelComponentName(t);
  return Escaped(name.empty() ? std::string_view(t) : name);
}

// Item must offer a static Info() that describes its fields, as the SDK records do. An empty list
// gives an empty JSON array.
template <class Item>
std::string ListJSON(const std::vector<Item>& items) {
  json::Array list;
  list.reserve(items.size());
  for (const Item& item : items) list.push_back(lib::model::EncodeRecord(Item::Info(), &item));
  return utils::IndentedJSON(json::Value(std::move(list)));
}

// Null stands for no entity, no list or an empty list, so callers need a single test. The pointer
// leads into the record itself, which is why sorting through it reorders the caller's data.
std::vector<v3::ImportFlow>* FlowsOf(v3::ImportResponse& status) {
  if (!status.Entity || !status.Entity->ImportDataFlows || status.Entity->ImportDataFlows->empty()) return nullptr;
  return &*status.Entity->ImportDataFlows;
}

// A value of a cleaned description: a JSON text as it is, anything else in its plain form.
std::string ValueText(const json::Value& v) { return v.is_string() ? v.as_string() : utils::GenericText(v); }
// One output line: two spaces, the value with its control characters escaped, and a line end. The
// text "bad link" becomes "  bad link" on its own line.
std::string Line(const json::Value& v) { return "  " + Escaped(ValueText(v)) + "\n"; }

// Looks for the message in three places and stops at the first that is present: error_message,
// then the errors array, then the exceptions under message. Details of
// {"errors":[{"message":"a"},{"message":"b"}]} give two lines, "  a" and "  b".
std::string DetailsText(const json::Value& doc) {
  const json::Value* details = doc.Find("details");
  if (details == nullptr || !details->is_object()) return {};
  if (const json::Value* message = details->Find("error_message")) return Line(*message);
  // Once an errors array is found its result is final, even when no entry has a message and the
  // text is empty; the exceptions below are not tried.
  if (const json::Value* errors = details->Find("errors"); errors != nullptr && errors->is_array()) {
    std::string out;
    for (const json::Value& e : errors->as_array())
      if (const json::Value* m = e.Find("message")) out += Line(*m);
    return out;
  }
  if (const json::Value* message = details->Find("message"); message != nullptr && message->is_object()) {
    const json::Value* exceptions = message->Find("exceptions");
    if (exceptions != nullptr && exceptions->is_array() && !exceptions->as_array().empty()) {
      std::string out;
      for (const json::Value& e : exceptions->as_array()) {
        // The reason is preferred, and the exception's error_message is used only without one. An
        // exception with neither adds no line.
        if (const json::Value* reason = e.Find("error_property_reason"))
          out += Line(*reason);
        else if (const json::Value* m = e.Find("error_message"))
          out += Line(*m);
      }
      return out;
    }
  }
  return {};
}

// The three warning types that name an unsupported item, and the group that names it.
struct UnsupportedPattern {
  // The type is compared whole with the warning's type. The group counts from 1, as capture groups
  // do.
  std::string_view type;
  const char* pattern;
  int group;
};
constexpr UnsupportedPattern kUnsupported[] = {
    {"unsupported_function", R"(Sequence job function '(\w+)' is currently unsupported)", 1},
    {"unsupported_routine_activity",
     R"(Unsupported routine activity: Routine activity '(\w+)', referencing '(\w+)', is not supported. )", 2},
    {"unsupported_stored_procedure_transform", R"(Stored Procedure type '(\w+)' is not supported in stage '(\w+)')",
     1},
};

// The item a warning's description names under its pattern; empty when it does not match.
std::string UnsupportedName(const UnsupportedPattern& p, std::string description) {
  // Compiled once, on the first call, in the order of the table. A row added to kUnsupported needs
  // its expression added here too, or its place would hold a null pointer.
  static const re2::RE2* kCompiled[std::size(kUnsupported)] = {
      new re2::RE2(kUnsupported[0].pattern), new re2::RE2(kUnsupported[1].pattern),
      new re2::RE2(kUnsupported[2].pattern)};
  // The patterns are written with single quotes only, so names set in backquotes are brought to
  // that form before matching.
  std::replace(description.begin(), description.end(), '`', '\'');
  // The index comes from the address of p, so p has to be a reference to a row of kUnsupported
  // itself; a copy of a row would give a meaningless index.
  const re2::RE2& re = *kCompiled[&p - kUnsupported];
  // As many places as the pattern has groups: RE2 refuses a match given more.
  std::vector<std::string> groups(re.NumberOfCapturingGroups());
  // The three vectors have their full size from the start, so the addresses taken in the loop stay
  // valid during the match.
  std::vector<re2::RE2::Arg> args(groups.size());
  std::vector<const re2::RE2::Arg*> arg_ptrs(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    args[i] = &groups[i];
    arg_ptrs[i] = &args[i];
  }
  if (!re2::RE2::PartialMatchN(description, re, arg_ptrs.data(), static_cast<int>(arg_ptrs.size()))) return {};
  // Groups count from 1 and the vector from 0. For a routine activity 'act1' referencing 'rtnA',
  // group 2 reads groups[1], which is rtnA.
  return groups[p.group - 1];
}

}  // namespace

// Objects with the same type and name keep the order in which they came, so repeated sorting of
// one record changes nothing.
void SortImportFlows(std::vector<v3::ImportFlow>& flows) {
  std::stable_sort(flows.begin(), flows.end(), [](const v3::ImportFlow& a, const v3::ImportFlow& b) {
    const std::string at = ptrValue(a.Type), bt = ptrValue(b.Type);
    if (at != bt) return at < bt;
    return ptrValue(a.Name) < ptrValue(b.Name);
  });
}

// A flow without an error list gives its heading line alone.
std::string FailedFlowText(const v3::ImportFlow& f) {
  const std::string type = ptrValue(f.Type);
  const std::string_view shown = VelComponentName(type);
  std::string out = fmt::format("\t{}: {}\n", Escaped(shown.empty() ? std::string_view(type) : shown), Escaped(ptrValue(f.Name)));
  if (f.Errors)
    for (const v3::DataImportError& e : *f.Errors) out += "\t\t" + Escaped(ptrValue(e.Description)) + "\n";
  return out;
}

// Objects appear in the record's own order, since the record is const and is not sorted here.
// Missing metadata shows the id as "Nil" and leaves out the creation line; the Summary heading is
// printed even without a tally.
std::string ImportResponseText(const v3::ImportResponse& status) {
  const v3::ImportResponseMetadata* meta = status.Metadata.get();
  std::string out = "\nID:       " + Shown(meta ? meta->ID : std::nullopt);
  if (meta && meta->CreatedAt) out += "\nCreated   " + ptrValue(meta->CreatedAt);
  if (status.Entity && status.Entity->ImportDataFlows)
    for (const v3::ImportFlow& f : *status.Entity->ImportDataFlows) {
      out += fmt::format("\n{}:     {} {}", Shown(f.Type), Shown(f.Name), Shown(f.Status));
      out += f.JobName ? "\nJob:      " + Escaped(*f.JobName) + "\n" : std::string("\n");
      if (f.Errors) out += ListJSON(*f.Errors) + "\n";
    }
  out += "\nSummary\n";
  if (status.Entity && status.Entity->Tally) out += utils::IndentedJSON(*status.Entity->Tally) + "\n";
  return out;
}

// An object is listed when it has an error list, even an empty one, which then gives only its
// heading. Objects without a list are skipped.
std::string ImportErrorsText(v3::ImportResponse& status) {
  std::vector<v3::ImportFlow>* flows = FlowsOf(status);
  if (flows == nullptr) return {};
  SortImportFlows(*flows);
  std::string out;
  for (const v3::ImportFlow& f : *flows) {
    if (!f.Errors) continue;
    out += fmt::format("\n{}: {} {}\n", DisplayName(f.Type), Shown(f.Name), Shown(f.Status));
    for (const v3::DataImportError& e : *f.Errors) out += "Error:\n" + processError(ptrValue(e.Description));
  }
  return out;
}

std::string UnsupportedText(const v3::ImportResponse& status) {
  // The map and set put types and names in byte order and keep each name once, however many flows
  // warn about it.
  std::map<std::string, std::set<std::string>> found;
  if (status.Entity && status.Entity->ImportDataFlows)
    for (const v3::ImportFlow& f : *status.Entity->ImportDataFlows) {
      if (!f.Warnings) continue;
      for (const v3::ImportFlowWarning& w : *f.Warnings) {
        const std::string type = ptrValue(w.Type);
        // Warnings of other types are passed over here. A description that does not fit its
        // pattern adds an empty name, so its type is still listed.
        for (const UnsupportedPattern& p : kUnsupported)
          if (p.type == type) found[type].insert(UnsupportedName(p, ptrValue(w.Description)));
      }
    }
  if (found.empty()) return {};
  std::string out = "\nUnsupported:\n";
  for (const auto& [type, names] : found) {
    out += "  " + type + "\n";
    for (const std::string& name : names) out += "    " + Escaped(name) + "\n";
  }
  return out;
}

std::string WarningsText(v3::ImportResponse& status) {
  std::vector<v3::ImportFlow>* flows = FlowsOf(status);
  if (flows == nullptr) return {};
  SortImportFlows(*flows);
  std::string out;
  // Puts the heading before the first object that has a warning list, so a record without any
  // gives an empty text and not a bare heading.
  bool first = true;
  for (const v3::ImportFlow& f : *flows) {
    if (!f.Warnings) continue;
    if (first) out += "\nWarnings:\n";
    first = false;
    out += fmt::format("\n{}: {}\n", DisplayName(f.Type), Shown(f.Name));
    for (const v3::ImportFlowWarning& w : *f.Warnings) out += "  " + Shown(w.Description) + "\n";
  }
  return out;
}

void printImportResponse(const v3::ImportResponse& status) { (void)lib::io::Print(ImportResponseText(status)); }
void printImportErrors(v3::ImportResponse& status) { (void)lib::io::Print(ImportErrorsText(status)); }
void printUnsupported(const v3::ImportResponse& status) { (void)lib::io::Print(UnsupportedText(status)); }
void printWarnings(v3::ImportResponse& status) { (void)lib::io::Print(WarningsText(status)); }

// Handles four shapes in turn: a gateway timeout, cut down to one fixed line; plain text without a
// brace, kept whole; text followed by JSON; and text that is JSON from its first character. Both
// JSON forms are reduced by DetailsText.
std::string processError(std::string_view description) {
  constexpr std::string_view kGatewayTimeout = "Exception : Error 504 - Gateway Timeout";
  if (description.find(kGatewayTimeout) != std::string_view::npos) return fmt::format("  {}\n", kGatewayTimeout);
  const size_t brace = description.find('{');
  if (brace == std::string_view::npos) return "  " + Escaped(description) + "\n";
  // For "Exc: {'a':1}." the length is 13 and the brace is at 5, so 8 characters are taken from
  // position 4: the space and {'a':1}, without the final full stop.
  if (brace > 0) {
    // From the character before the brace to one short of the end, as the service's texts
    // are cut; single quotes read as double ones.
    std::string part(description.substr(brace - 1, description.size() - brace));
    // JSON takes only double quotes around names and texts, so a single-quoted object would not
    // parse without this.
    std::replace(part.begin(), part.end(), '\'', '"');
    auto doc = ParseAnswer(part);
    if (!doc || !doc->is_object()) {
      // When the part is not a JSON object, the detail of a failed pipeline translation is tried
      // next; failing that, the part itself is shown.
      std::string detail = pipelineTranslationError(part);
      return "  " + Escaped(detail.empty() ? part : detail) + "\n";
    }
    return DetailsText(*doc);
  }
  // Here the JSON starts the description, so nothing is cut and no quotes are changed. A text that
  // does not parse to an object gives an empty result.
  auto doc = ParseAnswer(description);
  if (!doc || !doc->is_object()) return {};
  return DetailsText(*doc);
}

// Works on the text after processError has changed its quotes, so the expression looks for a
// double quote behind error_details. From "error_details":"no link"}} it takes "no link" with its
// quotes.
std::string pipelineTranslationError(std::string_view text) {
  static const re2::RE2* kDetails = new re2::RE2(R"(.*error_details\":(.*)}})");
  if (text.find("error translating pipeline to Tekton") == std::string_view::npos) return {};
  std::string detail;
  if (!re2::RE2::PartialMatch(text, *kDetails, &detail)) return {};
  return detail;
}

}  // namespace tessel::plugin::commands::veljob
