// Runs the fuzz target's check over the seed corpus and over a fixed, seeded set of
// mutations of it, so every build (sanitizers included) exercises what the fuzzer checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::fuzz {
std::string CheckOrielPathRoundTrip(std::string_view text);
}
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> Seeds() {
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  const std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "tests/fuzz/corpus/orielpath";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> seeds;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    seeds.push_back(text.str());
  }
  return seeds;
}

TEST(OrielPathFuzzCorpus, SeedsHoldEveryProperty) {
  const auto seeds = Seeds();
  ASSERT_GE(seeds.size(), 20u);
  for (const auto& s : seeds) {
    EXPECT_EQ(tessel::fuzz::CheckOrielPathRoundTrip(s), "");
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
  }
}

TEST(OrielPathFuzzCorpus, MutationsHoldEveryProperty) {
  const auto seeds = Seeds();
  ASSERT_FALSE(seeds.empty());
  constexpr std::string_view kAlphabet = "/?#%&=+:@[]. ,~\\\"aAz09-_\xc3\xbc\xff";
  const std::vector<std::string> words = {"projects", "spaces", "catalogs", "assets", "deployments", "jobs",
                                          "connections", "files", "mnts", "oriel://", "%2F", "%25", "name=",
                                          "tags=", "rev=", "asset_type=connection", "NA", "//", "%"};
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  size_t checked = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string s = seeds[pick(seeds.size())];
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      const size_t at = s.empty() ? 0 : pick(s.size() + 1);
      switch (pick(5)) {
        case 0: s.insert(at, 1, kAlphabet[pick(kAlphabet.size())]); break;
        case 1: if (!s.empty() && at < s.size()) s.erase(at, 1 + pick(3)); break;
        case 2: s.insert(at, words[pick(words.size())]); break;
        case 3: if (!s.empty() && at < s.size()) s[at] = kAlphabet[pick(kAlphabet.size())]; break;
        default: {
          const std::string& other = seeds[pick(seeds.size())];
          s = s.substr(0, at) + other.substr(pick(other.size() + 1));
        }
      }
    }
    const std::string failure = tessel::fuzz::CheckOrielPathRoundTrip(s);
    ASSERT_EQ(failure, "") << "round " << round;
    ++checked;
  }
  EXPECT_EQ(checked, 6000u);
}

}  // namespace
