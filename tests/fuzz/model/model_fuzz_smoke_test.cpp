/*
 * Feeds fixed JSON texts to the record decoder's fuzz entry. The entry returns 0 whether or not a
 * text decodes and aborts when the encoding is not stable, so the test passes by running to its
 * end.
 */
#include <gtest/gtest.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(ModelFuzzSmoke, Corpus) {
  const std::string corpus[] = {
      "{}", "[]", "null", "{\"id\":\"x\",\"tags\":[null,{}],\"grid\":[[],null,[{}]]}",
      "{\"parent\":{\"parent\":{\"parent\":{\"id\":1}}}}", "{\"by_name\":{\"a\":null,\"b\":{\"name\":\"\"}}}",
      "{\"groups\":{\"a\":[null],\"b\":null}}", "{\"count\":1e300}", "{\"count\":-9223372036854775808}",
      "{\"created_at\":\"2020-02-30T00:00:00Z\"}", "{\"extra\":[1,{\"a\":[]}],\"x\":\"\\u0000\"}",
      "{\"settings\":{\"\":null}}", "{\"labels\":[\"a\",null,1]}", "{\"owner\":{\"tag\":[]}}",
      std::string(2000, '[') + std::string(2000, ']'),
  };
  // The result is dropped because it is 0 for declined texts too.
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());
}

}  // namespace
