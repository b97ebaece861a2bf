// Fuzz entry of queries over held list answers: the first line names the record table (another
// first line picks one by its first byte). Where the rest starts with `{`, its first line is the
// answer; else an answer is made from the table. What follows drives the choices of the answer
// made and of the queries made from the answer, one byte a choice. Each query gives over the
// answer held what it gives over the whole answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "held_query.h"

namespace {

namespace hq = tessel::held_query;
namespace model = tessel::lib::model;
namespace json = tessel::json;

[[noreturn]] void Die(std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "held query fuzz check failed: %s\ninput (%zu bytes): %.*s\n", detail.c_str(), input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data());
  std::abort();
}

const model::RecordInfo& TableOf(std::string_view line) {
  for (const auto* t : hq::kTables)
    if (line == t->name) return *t;
  return *hq::kTables[line.empty() ? 0 : static_cast<unsigned char>(line[0]) % std::size(hq::kTables)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const model::RecordInfo& info = TableOf(input.substr(0, nl));
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  std::string answer;
  if (!rest.empty() && rest.front() == '{') {
    const size_t end = rest.find('\n');
    answer = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  hq::Rng rng(rest, size);
  if (answer.empty()) answer = hq::HeldAnswer(info, rng, 1 + hq::Below(rng, 8));
  json::ParseOptions opts;
  opts.allow_trailing = true;
  std::string text = answer;
  auto lazy = model::ReadLazyRecord(info, text, opts);
  if (lazy == nullptr) return 0;  // not held: read whole
  const json::Value whole = lazy->EncodeWhole();
  hq::ShapedQueries shaped(whole, rng);
  hq::Queries plain(whole, rng);
  // Views of the lists (empty ones among them) are drawn as often as all other shapes together:
  // the forms that take a view apart are where the held road is most its own.
  for (int q = 0; q < 8; ++q) {
    const size_t pick = hq::Below(rng, 100);
    const std::string query = pick < 45 ? shaped.View() : pick < 85 ? shaped.Make() : plain.Make();
    const std::string diff = hq::Difference(info, answer, query, nullptr, &whole, lazy);
    if (!diff.empty()) Die(input, std::string(info.name) + ": " + diff);
  }
  return 0;
}
