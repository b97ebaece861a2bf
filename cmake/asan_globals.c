/* Linked into every executable of a build with AddressSanitizer and UndefinedBehaviorSanitizer
 * (cmake/build_speed.cmake, TESSEL_ASAN_OWN_GLOBALS), through the linker's --wrap of the two
 * calls below (GCC) and of dl_iterate_phdr (GCC and clang, cmake/sanitize.cmake).
 *
 * GCC 12 gives AddressSanitizer redzones to the static records of UndefinedBehaviorSanitizer's
 * own checks too (a source location and a type per check, named "*.Lubsan_data<n>" and
 * "*.Lubsan_type<n>"): about 20,000 per unit, 600,000 in the program. Every start registered
 * each of them (a list node and its poisoned redzone): most of a sanitized start's page faults
 * and a third of its CPU. Only the UBSan runtime reads those records, so they are left out of
 * the registration; every global of the program itself is registered as before. */
#define _GNU_SOURCE
#include <link.h>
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

/* Set by cmake/sanitize_postlink.c on the first check record of an array it has reordered (own
 * globals first): every descriptor from there on is a check record. */
#define SORTED_MARK 0x7e55e1500c0ffeeULL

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
  /* An array reordered after the link (cmake/sanitize_postlink.c) holds the own globals first and
   * marks its first check record: nothing after it is read. */
  uintptr_t kept = 0, i = 0;
  while (i < n && !SanitizerRecord(&globals[i])) ++i;
  kept = i;
  if (i < n && globals[i].has_dynamic_init == SORTED_MARK) i = n;
  for (; i < n; ++i) {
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

/* Address ranges of the executable's writable segments that hold no heap pointers: the check
 * records and their descriptors (nearly all of .data) and a few tables of the sanitizer runtimes.
 * Written into the file after the link by cmake/sanitize_postlink.c: a count, then [begin, end)
 * pairs in address order. Empty (count 0) when the tool did not run. */
enum { kSkipMax = 4096 };
__attribute__((used, section(".rodata.tessel_lsan_skip"))) const uint64_t tessel_lsan_skip[1 + 2 * kSkipMax] = {0};

/* Read through a pointer the compiler cannot see through: the file's contents differ from the
 * zeros it compiled. */
static uint64_t Skip(size_t i) {
  const volatile uint64_t *table = tessel_lsan_skip;
  __asm__("" : "+r"(table));
  return table[i];
}

/* The leak check at exit scans every writable segment of every loaded module for pointers to heap
 * blocks (it finds the segments through dl_iterate_phdr). Called through the linker's
 * --wrap=dl_iterate_phdr by the statically linked runtimes, this presents the executable's writable
 * segments without those ranges, as several smaller segments; the rest of each segment and every
 * other module is scanned as before. Leaving out a range that holds no heap pointer changes
 * nothing the check finds: a block reachable only through memory left out would be reported, not
 * hidden. */
typedef int (*tessel_phdr_callback)(struct dl_phdr_info *, size_t, void *);
__attribute__((weak)) int __real_dl_iterate_phdr(tessel_phdr_callback callback, void *data);

enum { kMaxPieces = 2 * kSkipMax + 64 };
static ElfW(Phdr) pieces[kMaxPieces];
static ElfW(Half) piece_count;
/* 0: not built, 1: being built, 2: built */
static int pieces_state;

struct tessel_phdr_pass {
  tessel_phdr_callback callback;
  void *data;
};

static void AddPiece(const ElfW(Phdr) *segment, uintptr_t beg, uintptr_t end) {
  ElfW(Phdr) p = *segment;
  uintptr_t into = beg - segment->p_vaddr;
  p.p_vaddr = beg;
  p.p_paddr = segment->p_paddr + into;
  p.p_offset = segment->p_offset + into;
  p.p_filesz = segment->p_filesz > into ? segment->p_filesz - into : 0;
  if (p.p_filesz > end - beg) p.p_filesz = end - beg;
  p.p_memsz = end - beg;
  pieces[piece_count++] = p;
}

/* The skip ranges in address order: the table, plus this file's own two tables (pointers to
 * descriptors and segment pieces only). */
static void NextSkip(size_t *table_at, int *own_at, uintptr_t *beg, uintptr_t *end) {
  uintptr_t own[2][2] = {{(uintptr_t)arrays, (uintptr_t)arrays + sizeof arrays},
                         {(uintptr_t)pieces, (uintptr_t)pieces + sizeof pieces}};
  if (own[0][0] > own[1][0]) {
    uintptr_t t0 = own[0][0], t1 = own[0][1];
    own[0][0] = own[1][0], own[0][1] = own[1][1];
    own[1][0] = t0, own[1][1] = t1;
  }
  size_t count = (size_t)Skip(0);
  uintptr_t table_beg = *table_at < count ? (uintptr_t)Skip(1 + 2 * *table_at) : UINTPTR_MAX;
  uintptr_t own_beg = *own_at < 2 ? own[*own_at][0] : UINTPTR_MAX;
  if (table_beg <= own_beg) {
    *beg = table_beg;
    *end = table_beg == UINTPTR_MAX ? UINTPTR_MAX : (uintptr_t)Skip(2 + 2 * *table_at);
    ++*table_at;
  } else {
    *beg = own_beg;
    *end = own[*own_at][1];
    ++*own_at;
  }
}

static void BuildPieces(const struct dl_phdr_info *info) {
  piece_count = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *s = &info->dlpi_phdr[i];
    if (s->p_type != PT_LOAD || !(s->p_flags & PF_W) || piece_count + 2 > kMaxPieces) {
      if (piece_count < kMaxPieces) pieces[piece_count++] = *s;
      continue;
    }
    uintptr_t seg_beg = info->dlpi_addr + s->p_vaddr, seg_end = seg_beg + s->p_memsz, at = seg_beg;
    size_t table_at = 0;
    int own_at = 0;
    for (;;) {
      uintptr_t beg, end;
      NextSkip(&table_at, &own_at, &beg, &end);
      if (beg == UINTPTR_MAX || beg >= seg_end) break;
      if (end <= at) continue;
      if (beg > at) {
        if (piece_count + 2 > kMaxPieces) break;
        AddPiece(s, at - info->dlpi_addr, beg - info->dlpi_addr);
      }
      at = end;
      if (at >= seg_end) break;
    }
    if (at < seg_end) AddPiece(s, at - info->dlpi_addr, seg_end - info->dlpi_addr);
  }
}

static int OwnModule(const struct dl_phdr_info *info) {
  uintptr_t table = (uintptr_t)tessel_lsan_skip;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *s = &info->dlpi_phdr[i];
    uintptr_t beg = info->dlpi_addr + s->p_vaddr;
    if (s->p_type == PT_LOAD && table >= beg && table < beg + s->p_memsz) return 1;
  }
  return 0;
}

static int SplitOwnSegments(struct dl_phdr_info *info, size_t size, void *data) {
  struct tessel_phdr_pass *pass = data;
  if (size > sizeof(struct dl_phdr_info) ||
      !OwnModule(info))
    return pass->callback(info, size, pass->data);
  int state = 0;
  if (__atomic_compare_exchange_n(&pieces_state, &state, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    BuildPieces(info);
    state = 2;
    __atomic_store_n(&pieces_state, 2, __ATOMIC_RELEASE);
  }
  /* while another thread builds them, the unsplit segments are still right */
  if (state != 2) return pass->callback(info, size, pass->data);
  struct dl_phdr_info split = *info;
  split.dlpi_phdr = pieces;
  split.dlpi_phnum = piece_count;
  return pass->callback(&split, size, pass->data);
}

int __wrap_dl_iterate_phdr(tessel_phdr_callback callback, void *data) {
  if (Skip(0) == 0) return __real_dl_iterate_phdr(callback, data);
  struct tessel_phdr_pass pass = {callback, data};
  return __real_dl_iterate_phdr(SplitOwnSegments, &pass);
}
