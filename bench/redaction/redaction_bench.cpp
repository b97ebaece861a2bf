// The redaction of large texts: a debug line carrying a large answer, many small JSON texts
// before a secret, hostile bracket shapes, and hostile texts of 1 to 100 MB through each reader
// (bench/redaction/hostile.sh). Usage: redaction_bench [--benchmark_...]
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/utils.h"
#include "lib/json/json.h"

namespace {

using tessel::core::RedactBody;
using tessel::core::RedactSecrets;

// `n` records of a listing, about 200 bytes each, one in a hundred with a password.
std::string Answer(int n) {
  std::string out = R"({"total_count":)" + std::to_string(n) + R"(,"resources":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"metadata":{{"asset_id":"a-{}","name":"connection {}","created_at":"2024-01-01T00:00:00Z"}},)"
                       R"("entity":{{"properties":{{"host":"h{}.example","port":"5432","{}":"pw-{}"}}}}}})",
                       i, i, i, i % 100 == 0 ? "password" : "database", i);
  }
  return out + "]}";
}

void BM_DebugLineOfALargeAnswer(benchmark::State& state) {
  const std::string line = "HTTP Error 400 resp " + Answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RedactSecrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DebugLineOfALargeAnswer)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_BodyOfALargeAnswer(benchmark::State& state) {
  const std::string body = Answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RedactBody(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BodyOfALargeAnswer)->Arg(50000)->Unit(benchmark::kMillisecond);

// A refusal's message holding many small JSON texts, then a pair of a secret's name.
void BM_ManySmallTexts(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += fmt::format(R"({{"a":{}}} )", i);
  text += R"({"name":"DB_PASSWORD","value":"S3KR1T"})";
  for (auto _ : state) benchmark::DoNotOptimize(RedactSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManySmallTexts)->Arg(64)->Arg(100000)->Unit(benchmark::kMillisecond);

// Hostile shapes of a 1 MiB text: open brackets that never close, and nesting that closes
// around a fault.
void BM_HostileBrackets(benchmark::State& state) {
  const size_t n = 1 << 19;
  const std::string text = state.range(0) == 0 ? std::string(2 * n, '[')
                                               : std::string(n, '[') + "\"x\" y" + std::string(n, ']');
  for (auto _ : state) benchmark::DoNotOptimize(RedactSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostileBrackets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Hostile texts of 1, 10 and 100 MB (range 1) of one unit repeated (range 0): a secret's list
// that never closes, tags that never end, brackets that never close, and a record whose one
// text is long (ordinary words with the signs the rules look for), a quoted key repeated on one
// line (a validation report's "Key: '...' Error:" is looked for), and a name of many dots once
// an encrypted parameter is known ("a.a.a...=v"; the file judge reads it as a pair's name),
// markup's void elements that never close, CSV cells with doubled quotes, and <value> elements
// waiting for the <name> that names them secret (it comes last),
// through a reader (range 2): the trace of an answer body, the failure printer, and the file
// judge of a record holding the text. The peak resident size is reported for the process (run
// one case a process).
std::string HostileText(int64_t unit, size_t bytes) {
  static const char* const kUnits[] = {R"("password":[1,)", "<a ", "[",
                                       "see https://h.example/x?a=1, key: v and x=y in {a} <b> --c \\\"d\\\"\\n",
                                       "'key: ", "a.", R"(<meta name="csrf-token" content="t">)",
                                       R"(a,"{""k"":""v""}",)", "<value>v</value>"};
  std::string out;
  out.reserve(bytes + 64);
  if (unit == 3) out += R"({"id":"r-1","description":")";
  while (out.size() < bytes) out += kUnits[unit];
  if (unit == 3) out += R"("})";
  if (unit == 5) out += "=v";
  if (unit == 8) out += "<name>password</name>";
  return out;
}

void BM_Hostile(benchmark::State& state) {
  const std::string text = HostileText(state.range(0), static_cast<size_t>(state.range(1)) << 20);
  const int64_t reader = state.range(2);
  // The file judge reads a record: the text is its string, or the record itself.
  tessel::json::Value record;
  if (state.range(0) == 5) {
    // An encrypted parameter declared earlier in the process.
    tessel::json::Value declared = *tessel::json::ParseAnswer(R"({"name":"db_password","type":"encrypted"})");
    tessel::core::RedactValue(declared);
  }
  if (reader == 2) {
    if (state.range(0) == 5) {
      tessel::json::Object o;
      o.Set("name", tessel::json::Value(text.substr(0, text.size() - 2)));
      o.Set("value", tessel::json::Value("v"));
      record = tessel::json::Value(std::move(o));
    } else if (state.range(0) == 3) {
      auto parsed = tessel::json::ParseAnswer(text);
      if (!parsed) {
        state.SkipWithError(parsed.error().message().c_str());
        return;
      }
      record = std::move(*parsed);
    } else {
      tessel::json::Object o;
      o.Set("description", tessel::json::Value(text));
      record = tessel::json::Value(std::move(o));
    }
  }
  for (auto _ : state) {
    if (reader == 0) benchmark::DoNotOptimize(RedactBody(text));
    if (reader == 1) benchmark::DoNotOptimize(tessel::core::RedactReport(text));
    if (reader == 2) benchmark::DoNotOptimize(tessel::core::HoldsSecret(record));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Hostile)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 10, 100}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
