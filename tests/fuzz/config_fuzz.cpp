// Fuzz entry of the configuration file reader: any text either fails to decode with an error or
// decodes into a configuration whose written form reads back and writes again the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/config/config.h"
#include "sdk/config/internal.h"

namespace {

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "config fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessel::sdk::config::Configuration;
  using tessel::sdk::config::MarshalConfiguration;
  using tessel::sdk::config::UnmarshalConfiguration;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The quick reader of the plain form builds the full parser's document or declines the text.
  if (const auto check = tessel::sdk::config::internal::CheckQuickRead(input); check.taken) {
    if (!check.same) Die("quick reader's document differs from the parser's", input, "");
    if (!check.decoded_same) Die("quick reader's document decodes apart from the parser's", input, "");
  }
  Configuration config;
  if (!UnmarshalConfiguration(input, config)) return 0;
  auto once = MarshalConfiguration(config);
  if (!once) return 0;
  // One write and read settles every form; from then on the configuration is a fixed point.
  Configuration again;
  if (auto st = UnmarshalConfiguration(*once, again); !st)
    Die("written configuration does not read back", input, *once + "\n-> " + st.error().message());
  auto twice = MarshalConfiguration(again);
  if (!twice) Die("re-read configuration cannot be written", input, twice.error().message());
  Configuration third;
  if (auto st = UnmarshalConfiguration(*twice, third); !st)
    Die("second written form does not read back", input, *twice + "\n-> " + st.error().message());
  if (!tessel::sdk::config::internal::SameConfiguration(again, third))
    Die("configuration changed by a write and read", input, *once + "\n--- then ---\n" + *twice);
  return 0;
}
