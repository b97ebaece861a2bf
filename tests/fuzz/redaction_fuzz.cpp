// Fuzz entry of the redaction. The bytes are taken as a text as they are, and with a secret
// planted in them on a line of its own (its form, its name and its place chosen by the first
// bytes). Whatever they hold: the failure printer's redaction of a text it made is that text
// again, a planted secret shows in no reader, and the file judge finds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../core/redaction_table.h"
#include "core/utils.h"
#include "lib/json/json.h"

namespace {

using namespace tessel;

constexpr std::string_view kMark = "Q9x7PLANTED";

// Bytes as a C string writes them, so that a failure's input can be read and made again.
std::string Visible(std::string_view bytes) {
  std::string out;
  for (const char c : bytes.substr(0, 4000)) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\\' || u == '"') {
      out += '\\';
      out += c;
    } else if (u == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "redaction fuzz check failed: %s\ninput (%zu bytes): \"%s\"\ndetail: \"%s\"\n", what, input.size(),
               Visible(input).c_str(), Visible(detail).c_str());
  std::abort();
}

// Forms every reader hides on a line of their own, whatever stands around it: "{n}" the name,
// "{v}" the secret.
constexpr std::string_view kForms[] = {
    "{n}: {v}",
    "{n}:{v}",
    "  - {n}: {v}",
    "{n}: |\n  {v}",
    "{n}: -----BEGIN RSA PRIVATE KEY-----\n{v}\n-----END RSA PRIVATE KEY-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----\n{v}\n-----END PGP PRIVATE KEY BLOCK-----",
    "{n}={v}",
    "Authorization: Bearer {v}",
    "https://u:{v}@h/x",
    "<setting name=\"{n}\" serializeAs=\"String\"><value>{v}</value></setting>",
    "<property name=\"{n}\" value=\"{v}\"/>",
};
constexpr std::string_view kNames[] = {"password", "x-api-key", "apiKey", "client_secret", "DB_PWD", "ssl.keyStorePassword",
                                       "token", "private_key"};

std::string Fill(std::string_view form, std::string_view name) {
  return testing_tables::FillForm(form, name, kMark);
}

void Twice(std::string_view input) {
  const std::string report = core::RedactReport(input);
  if (const std::string again = core::RedactReport(report); again != report)
    Die("a report redacted again changed", input, report + "\n-- became --\n" + again);
}

void Planted(std::string_view input) {
  if (input.size() < 3) return;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(input[i]); };
  const std::string_view form = kForms[byte(0) % std::size(kForms)];
  const std::string_view name = kNames[byte(1) % std::size(kNames)];
  const std::string_view rest = input.substr(3);
  if (rest.find(kMark) != std::string_view::npos) return;  // the mark outside a secret's form
  const size_t at = rest.empty() ? 0 : byte(2) * rest.size() / 256;
  const std::string text = std::string(rest.substr(0, at)) + "\n" + Fill(form, name) + "\n" + std::string(rest.substr(at));
  const std::string record = json::ToCompact(json::Value(text));
  const std::pair<const char*, std::string> shown[] = {
      {"report", core::RedactReport(text)},
      {"trace line", core::RedactSecrets(text)},
      {"body", core::RedactBody(text)},
      {"record", core::RedactBody("{\"m\":" + record + "}")},
  };
  for (const auto& [reader, out] : shown)
    if (out.find(kMark) != std::string::npos) Die("a planted secret shows", text, std::string(reader) + ": " + out);
  if (!core::HoldsSecret(std::string_view(text))) Die("the file judge missed a planted secret", text, "");
  if (!core::HoldsSecret(json::Value(text))) Die("the file judge missed a planted secret in a record", text, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Twice(input);
  Planted(input);
  return 0;
}
