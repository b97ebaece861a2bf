// Makes one fault the sanitized build must report: the executables register only some of their
// globals with AddressSanitizer (cmake/asan_globals.c), and these runs show that the program's
// own globals and literals still carry their redzones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Filled in after the link (cmake/sanitize_postlink.c): the ranges the leak check skips.
extern "C" __attribute__((weak)) const volatile std::uint64_t tessel_lsan_skip[];

namespace {
int g_table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const char* const kWord = "eight ch";
char* g_kept = nullptr;
// Initialised, so it sits in .data among the compiler's check records, which the leak check skips.
char g_anchor = 0;
char* g_kept_data = &g_anchor;
}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  // The index comes from outside, so the compiler cannot see the fault coming.
  const int at = argc > 2 ? std::atoi(argv[2]) : 0;
  // Read through pointers the compiler cannot follow, so that the bounds and object-size checks
  // of UndefinedBehaviorSanitizer leave the fault to AddressSanitizer's redzones.
  const int* volatile table = g_table;
  const char* volatile word = kWord;
  if (what == "global") {
    std::printf("%d\n", table[at]);
  } else if (what == "literal") {
    std::printf("%d\n", word[at]);
  } else if (what == "overflow") {
    int big = 2147483600;
    std::printf("%d\n", big + at);
  } else if (what == "heap") {
    char* p = static_cast<char*>(std::malloc(8));
    std::memset(p, 0, 8);
    std::printf("%d\n", p[at]);
    std::free(p);
  } else if (what == "leak") {
    [[maybe_unused]] char* volatile lost = static_cast<char*>(std::malloc(64 + at));
    lost = nullptr;
    std::printf("dropped\n");
  } else if (what == "kept") {
    // reachable from a global at exit: not a leak
    g_kept = static_cast<char*>(std::malloc(64 + at));
    std::printf("kept\n");
  } else if (what == "kept-data") {
    g_kept_data = static_cast<char*>(std::malloc(64 + at));
    std::printf("kept %p\n", static_cast<void*>(&g_kept_data));
  } else if (what == "skip") {
    std::printf("skip ranges %llu\n", tessel_lsan_skip ? static_cast<unsigned long long>(tessel_lsan_skip[0]) : 0ULL);
  } else {
    std::printf("in bounds %d %c\n", table[at % 8], word[at % 8]);
  }
  return 0;
}
