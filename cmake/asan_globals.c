/* Linked into every executable of a GCC build with AddressSanitizer and UndefinedBehaviorSanitizer
 * (cmake/build_speed.cmake, TESSEL_ASAN_OWN_GLOBALS), through the linker's --wrap of the two
 * calls below.
 *
 * GCC 12 gives AddressSanitizer redzones to the static records of UndefinedBehaviorSanitizer's
 * own checks too (a source location and a type per check, named "*.Lubsan_data<n>" and
 * "*.Lubsan_type<n>"): about 20,000 per unit, 600,000 in the program. Every start registered
 * each of them (a list node and its poisoned redzone): most of a sanitized start's page faults
 * and a third of its CPU. Only the UBSan runtime reads those records, so they are left out of
 * the registration; every global of the program itself is registered as before. */
#include <stddef.h>
#include <stdint.h>

/* The descriptor the compiler emits per global (the runtime's interface, version 8). */
struct tessel_asan_global {
  uintptr_t beg;
  uintptr_t size;
  uintptr_t size_with_redzone;
  const char *name;
  const char *module_name;
  uintptr_t has_dynamic_init;
  void *location;
  uintptr_t odr_indicator;
};

/* Weak: executables linked without the sanitizers (the build's own tools) never call these. */
__attribute__((weak)) void __real___asan_register_globals(struct tessel_asan_global *globals, uintptr_t n);
__attribute__((weak)) void __real___asan_unregister_globals(struct tessel_asan_global *globals, uintptr_t n);

/* One entry per registered array (one per unit): how many of its descriptors were kept at its
 * front, so that the exit-time unregistration names the same ones. */
enum { kMaxArrays = 16384 };
static struct {
  struct tessel_asan_global *globals;
  uintptr_t kept;
} arrays[kMaxArrays];
static size_t array_count;

static int SanitizerRecord(const struct tessel_asan_global *g) {
  /* The compiler's own records carry no source location. */
  static const char prefix[] = "*.Lubsan_";
  if (g->location != NULL || g->name == NULL) return 0;
  for (size_t i = 0; i + 1 < sizeof prefix; ++i) {
    if (g->name[i] != prefix[i]) return 0;
  }
  return 1;
}

void __wrap___asan_register_globals(struct tessel_asan_global *globals, uintptr_t n) {
  if (array_count == kMaxArrays) {
    __real___asan_register_globals(globals, n);
    return;
  }
  /* Module constructors run before main, one after another: no lock needed. */
  uintptr_t kept = 0;
  for (uintptr_t i = 0; i < n; ++i) {
    if (SanitizerRecord(&globals[i])) continue;
    if (kept != i) globals[kept] = globals[i];
    ++kept;
  }
  arrays[array_count].globals = globals;
  arrays[array_count].kept = kept;
  ++array_count;
  if (kept > 0) __real___asan_register_globals(globals, kept);
}

void __wrap___asan_unregister_globals(struct tessel_asan_global *globals, uintptr_t n) {
  /* Destructors run in the reverse order, so the entry is nearly always the last one. */
  for (size_t i = array_count; i-- > 0;) {
    if (arrays[i].globals != globals) continue;
    uintptr_t kept = arrays[i].kept;
    arrays[i] = arrays[array_count - 1];
    --array_count;
    if (kept > 0) __real___asan_unregister_globals(globals, kept);
    return;
  }
  __real___asan_unregister_globals(globals, n);
}
