/*
 * Turns the `waiters:` section of an S3 description into C++ text and splices it into the header
 * and source that EmitShapes has built in memory. Load checks the waiters against the
 * `operations:` and `shapes:` sections, Header and Source render them, and EmitS3Waiters inserts
 * the results before the closing namespace line. It has to run after both texts are complete and
 * before SplitUnits cuts the source.
 */
#include "waiters.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "shapes.h"

namespace apigen {
namespace {

const std::map<std::string, std::string> kStates = {
    {"success", "SuccessWaiterState"}, {"failure", "FailureWaiterState"}, {"retry", "RetryWaiterState"}};
// ParseAcceptor takes the prefix `path` as the sign of a path argument, so a new key starting that
// way is read as a line of four words, any other as three.
const std::map<std::string, std::string> kMatchers = {
    {"pathAll", "PathAllWaiterMatch"}, {"path", "PathWaiterMatch"},     {"pathAny", "PathAnyWaiterMatch"},
    {"pathList", "PathListWaiterMatch"}, {"status", "StatusWaiterMatch"}, {"error", "ErrorWaiterMatch"}};

struct Acceptor {
  std::string state, matcher, argument, expected;  // expected: JSON text
};

struct WaiterDecl {
  std::string name, input, request;
  long attempts = 0;
  long delay_ms = 0;
  std::vector<Acceptor> acceptors;
};

// Needs at least one digit: empty text, a lone `-` and `+5` are refused.
bool IsInteger(const std::string& s) {
  size_t i = s.starts_with('-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A JSON scalar as a description writes it: true, false, null, an integer or a quoted text.
bool IsJSONScalar(const std::string& s) {
  if (s == "true" || s == "false" || s == "null" || IsInteger(s)) return true;
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  // The bounds leave out the outer quotes. Refusing backslashes and inner quotes means the text
  // between them holds no escapes.
  for (size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] == '\\' || s[i] == '"' || static_cast<unsigned char>(s[i]) < 0x20) return false;
  return true;
}

// Words are split at whitespace, so neither a path nor an expected text can contain a blank.
// `success pathAll Foo.State "ok"` gives the argument Foo.State and the expected text `"ok"` with
// its quotes; `retry status 404` gives 404 and an empty argument.
Acceptor ParseAcceptor(const std::string& where, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.size() < 3) Die(where + ": an acceptor is \"state matcher [path] expected\": " + line);
  Acceptor a{w[0], w[1], "", ""};
  if (!kStates.contains(a.state)) Die(where + ": unknown state " + a.state + " (success, failure, retry)");
  if (!kMatchers.contains(a.matcher)) Die(where + ": unknown matcher " + a.matcher);
  const bool path = a.matcher.starts_with("path");
  if (w.size() != (path ? 4u : 3u)) Die(where + ": an acceptor is \"state matcher [path] expected\": " + line);
  if (path) {
    a.argument = w[2];
    a.expected = w[3];
    if (!IsJSONScalar(a.expected)) Die(where + ": the expected value is JSON text: " + a.expected);
  } else if (a.matcher == "status") {
    if (!IsInteger(w[2])) Die(where + ": a status is an integer: " + w[2]);
    a.expected = w[2];
  } else {
    a.expected = Q(w[2]);  // an error code
  }
  return a;
}

long ParseDelay(const std::string& where, const std::string& text) {
  const bool ms = text.ends_with("ms");
  // `ms` is tested first because it also ends in `s`: `500ms` drops two characters and gives 500,
  // `5s` drops one and gives 5 * 1000 = 5000. A bare `5` drops none, so the equal sizes reject it.
  const std::string n = text.substr(0, text.size() - (ms ? 2 : text.ends_with("s") ? 1 : 0));
  if (n.empty() || n.size() == text.size() || !IsInteger(n) || n.starts_with('-'))
    Die(where + ": delay is a count of s or ms: " + text);
  return std::stol(n) * (ms ? 1 : 1000);
}

std::vector<WaiterDecl> Load(const YAML::Node& root) {
  std::vector<WaiterDecl> out;
  const YAML::Node section = root["waiters"];
  if (!section || section.IsNull()) return out;
  if (!section.IsMap()) Die("waiters: a map of waiter names");
  const YAML::Node ops = root["operations"], shapes = root["shapes"];
  for (const auto& entry : section) {
    WaiterDecl d;
    d.name = entry.first.as<std::string>();
    const std::string where = "waiters." + d.name;
    const YAML::Node b = entry.second;
    for (const auto& k : b) {
      const std::string key = k.first.as<std::string>();
      if (key != "input" && key != "request" && key != "delay" && key != "attempts" && key != "acceptors")
        Die(where + ": unknown key " + key);
    }
    for (const char* key : {"input", "request", "delay", "attempts", "acceptors"})
      if (!b[key]) Die(where + ": " + key + " is required");
    d.input = b["input"].as<std::string>();
    d.request = b["request"].as<std::string>();
    d.delay_ms = ParseDelay(where, b["delay"].as<std::string>());
    const std::string attempts = b["attempts"].as<std::string>();
    if (!IsInteger(attempts)) Die(where + ": attempts is an integer");
    d.attempts = std::stol(attempts);
    const YAML::Node op = ops ? ops[d.request] : YAML::Node();
    if (!op) Die(where + ": no operation " + d.request);
    // An operation without `input` takes its own name plus Input, as HeadBucket takes
    // HeadBucketInput. The names must match because the generated code casts an untyped pointer to
    // this type, with no check at run time.
    const std::string op_input = op["input"] ? op["input"].as<std::string>() : d.request + "Input";
    if (op_input != d.input) Die(where + ": " + d.request + " takes " + op_input + ", not " + d.input);
    if (!shapes || !shapes[d.input]) Die(where + ": no shape " + d.input);
    // An empty list would generate a zero-length array, which standard C++ does not allow.
    if (!b["acceptors"].IsSequence() || b["acceptors"].size() == 0) Die(where + ": acceptors is a list");
    for (const auto& a : b["acceptors"]) d.acceptors.push_back(ParseAcceptor(where, a.as<std::string>()));
    out.push_back(std::move(d));
  }
  return out;
}

const std::string kError = "::tessel::objstore::sorvaneerr::ErrorRef";

// The base class lets the waiter methods call the request methods by plain name, so it must be
// declared earlier in the header.
std::string Header(const std::vector<WaiterDecl>& ws) {
  std::ostringstream h;
  h << "// The waiters of the description as methods; `S3` derives from this.\n"
    << "class S3Waiters : public S3Operations {\n public:\n"
    << "  using WaiterOptions = std::vector<::tessel::objstore::request::WaiterOption>;\n\n";
  for (const auto& w : ws) {
    const std::string in = "std::shared_ptr<" + w.input + ">";
    h << "  " << kError << " " << w.name << "(" << in << " input) const;\n"
      << "  " << kError << " " << w.name << "WithContext(::tessel::core::Context& ctx, " << in
      << " input, const WaiterOptions& opts = {}) const;\n";
  }
  h << "};\n\n";
  return h.str();
}

// The tables sit in an unnamed namespace, visible only in their own unit, so they and the methods
// that read them must stay in one piece.
std::string Source(const std::vector<WaiterDecl>& ws) {
  const std::string rt = "::tessel::objstore::service::s3::waiter::";
  const std::string rq = "::tessel::objstore::request::";
  std::ostringstream c;
  c << "namespace {\n";
  for (const auto& w : ws) {
    c << "constexpr " << rt << "AcceptorRow k" << w.name << "Acceptors[] = {\n";
    // An error code is quoted twice: ParseAcceptor makes NotFound the JSON text `"NotFound"`, and
    // Q here makes that a C++ literal with escaped quotes.
    for (const auto& a : w.acceptors)
      c << "    {" << rq << "WaiterState::" << kStates.at(a.state) << ", " << rq << "WaiterMatchMode::"
        << kMatchers.at(a.matcher) << ", " << Q(a.argument) << ", " << Q(a.expected) << "},\n";
    c << "};\n";
  }
  c << "constexpr " << rt << "WaiterRow kWaiterRows[] = {\n";
  for (const auto& w : ws)
    c << "    {" << Q(w.name) << ", " << w.attempts << ", " << w.delay_ms << ", k" << w.name << "Acceptors, "
      << w.acceptors.size() << "},\n";
  c << "};\n}  // namespace\n\n";
  // The position i picks the row in kWaiterRows, so this loop must follow the order that filled
  // the table.
  for (size_t i = 0; i < ws.size(); ++i) {
    const WaiterDecl& w = ws[i];
    const std::string in = "std::shared_ptr<" + w.input + ">";
    c << kError << " S3Waiters::" << w.name << "(" << in << " input) const {\n"
      << "  return " << w.name << "WithContext(*::tessel::core::Context::Background(), std::move(input));\n}\n"
      << kError << " S3Waiters::" << w.name << "WithContext(::tessel::core::Context& ctx, " << in
      << " input, const WaiterOptions& opts) const {\n"
      << "  return " << rt << "Wait(kWaiterRows[" << i << "], ctx, " << rq << "Record(std::move(input)),\n"
      << "      [this](std::shared_ptr<void> in) { return " << w.request << "Request(std::static_pointer_cast<"
      << w.input << ">(std::move(in))).first; }, opts);\n}\n";
  }
  return c.str();
}

// Puts the text in front of the closing line the stream ends with.
void InsertBeforeClosing(std::ostringstream& s, const std::string& closing, const std::string& text) {
  std::string all = s.str();
  if (!all.ends_with(closing)) Die("generated text without its closing line");
  all.insert(all.size() - closing.size(), text);
  s.str(all);
  // Setting the text puts the write position at the start; without the seek, later output would
  // overwrite it.
  s.seekp(0, std::ios::end);
}

}  // namespace

void EmitS3Waiters(const std::string& description, const std::string& ns, std::ostringstream& h,
                   std::ostringstream& c) {
  std::vector<WaiterDecl> ws;
  try {
    ws = Load(YAML::LoadFile(description));
  } catch (const YAML::Exception& e) {
    Die(description + ": " + e.what());
  }
  if (ws.empty()) return;
  const std::string closing = "}  // namespace " + ns + "\n";
  std::string head = h.str();
  // The match begins at the newline of the blank line before the namespace, so the new include
  // lands right after the existing ones and the blank line remains.
  const size_t at = head.find("\nnamespace " + ns + " {");
  if (at == std::string::npos) Die("generated header without its namespace");
  head.insert(at, "#include \"objstore/service/s3/waiters.h\"\n");
  h.str(head);
  h.seekp(0, std::ios::end);
  InsertBeforeClosing(h, closing, Header(ws));
  // The mark makes the waiters a piece of their own; without it they would join the piece before
  // them.
  InsertBeforeClosing(c, closing, std::string(kPiece) + Source(ws));
}

}  // namespace apigen
