// Runs the fuzz entry over a fixed corpus, so its checks run under the sanitizers in every build.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Defined with the fuzz entry, so the test must be linked with it. It returns 0 on its normal path
// and aborts the process when a check fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(JsonFuzzSmokeTest, Corpus) {
  // Texts holding a NUL byte need an explicit length, since building from a plain literal stops at
  // the first NUL. The 64 and 65 nested arrays sit on either side of the max_depth of 64 the entry
  // sets.
  std::vector<std::string> corpus = {
      "", " ", "{", "}", "[", "]", "[[", "]]", "{\"", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\":1,", "[1,", "[1,]",
      "{,}", "{\"a\"1}", "{\"a\":1 \"b\":2}", "[1 2]", "nul", "nulx", "tru", "falsey", "-", "-0", "01", "1.", "1.e",
      "1e", "1e+", "1e400", "-1e400", "1e-400", "123456789012345678901234567890", "18446744073709551616",
      "9223372036854775807", "-9223372036854775809", "12112221143e9", "0.1e-999999999999", "\"", "\"\\", "\"\\u", "\"\\u12",
      "\"\\uZZZZ\"", "\"\\ud800\"", "\"\\ud800\\u\"", "\"\\udc00\"", "\"\\ud83d\\ude00\"", "\"\\x\"", "\"\x01\"",
      "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\xef\xbb\xbf{}", "\xef\xbb", "\xff",
      std::string("\0", 1), std::string("[1]\0", 4), std::string("\"a\0\"", 4), "[1]x", "{}{}", "1 2",
      "/*x*/1", "// x\n1", "[NaN]", "[Infinity]", "{'a':1}", "{\"a\":1,\"a\":2}", "\"\xe2\x80\xa8<>&\"",
      "{\"b\":{\"c\":[1,2.5,-0.0,true,null,\"x\"]},\"a\":[]}", std::string(100, '['), std::string(65, '[') +
      std::string(65, ']'), std::string(64, '[') + std::string(64, ']'), std::string(5000, '{'),
  };
  // One object of 100 members over 37 distinct keys, so keys repeat: k0 comes with 0, 37 and 74,
  // k36 with 36 and 73.
  std::string keys = "{";
  for (int i = 0; i < 100; ++i) keys += "\"k" + std::to_string(i % 37) + "\":" + std::to_string(i) + ",";
  // Overwrites the last member's trailing comma, which would make the object invalid.
  keys.back() = '}';
  corpus.push_back(keys);
  for (const auto& in : corpus) {
    SCOPED_TRACE(in);
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size()), 0);
  }
}

}  // namespace
