// models_page FILE: reads a page of machine-learning models, decodes it into the client's
// `ModelResources` record and writes the record back as compact JSON (discarding the text);
// prints the times in milliseconds: read+parse, decode into records, encode, write.
// models_page --generate N FILE: writes a page of N models to FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/unmarshal.h"
#include "lib/json/json.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"

namespace {

using namespace tessel;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One model as the service lists it: metadata with tags, an entity with its specification,
// schemas, a metric and free custom properties.
std::string Model(int i) {
  const std::string n = std::to_string(i);
  return R"({"metadata":{"id":"m-)" + n + R"(","rev":"2","owner":"user-1","created_at":"2024-03-01T10:00:00.000Z",)"
         R"("modified_at":"2024-03-02T11:30:00.000Z","name":"model )" + n + R"(","description":"a classifier",)"
         R"("tags":["prod","v)" + n + R"("],"commit_info":{"committed_at":"2024-03-02T11:30:00.000Z"},)"
         R"("space_id":"s-1"},"entity":{"type":"scikit-learn_1.1","software_spec":{"id":"ss-1","name":"runtime-23.1-py3.10"},)"
         R"("pipeline":{"id":"p-1","rev":"1"},"label_column":"label","schemas":{"input":[{"id":"in","type":"struct",)"
         R"("fields":[{"name":"age","type":"int64"},{"name":"income","type":"double"}]}]},)"
         R"("size":{"in_memory":1024.5,"content":2048},"metrics":[{"timestamp":"2024-03-01T10:00:00.000Z",)"
         R"("iteration":)" + n + R"(,"ml_metrics":{"accuracy":0.93,"roc_auc":0.88}}],)"
         R"("custom":{"team":"risk","build":)" + n + R"(,"flags":[true,false]},"training_id":"t-)" + n + R"("}})";
}

}  // namespace

int main(int argc, char** argv) {
  namespace ml = sdk::haldenmachinelearningv4;
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    const int n = std::atoi(argv[2]);
    std::ofstream f(argv[3], std::ios::binary);
    f << R"({"total_count":)" << n << R"(,"limit":)" << n
      << R"(,"first":{"href":"/v4/models?limit=100"},"next":{"href":"/v4/models?limit=100&start=g2"},"resources":[)";
    for (int i = 0; i < n; ++i) f << (i ? "," : "") << Model(i);
    f << R"(],"system":{"warnings":[{"message":"a warning"}]}})";
    return f.good() ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: models_page FILE | --generate N FILE\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  std::ifstream f(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto v = json::Parse(text);
  if (!v) {
    std::fprintf(stderr, "%s\n", v.error().message().c_str());
    return 1;
  }
  auto t1 = std::chrono::steady_clock::now();
  std::shared_ptr<ml::ModelResources> page;
  if (auto s = core::UnmarshalModel(&*v, "", &page); !s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  auto t2 = std::chrono::steady_clock::now();
  json::Value back = lib::model::EncodeRecord(ml::ModelResources::Info(), page.get());
  auto t3 = std::chrono::steady_clock::now();
  std::string out = json::ToCompact(back);
  auto t4 = std::chrono::steady_clock::now();
  std::printf("parse_ms=%.1f decode_ms=%.1f encode_ms=%.1f write_ms=%.1f models=%zu bytes=%zu\n", Ms(t1 - t0),
              Ms(t2 - t1), Ms(t3 - t2), Ms(t4 - t3), page->Resources ? page->Resources->size() : 0, out.size());
  return 0;
}
