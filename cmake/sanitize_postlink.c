/* Run on every sanitized executable right after its link (cmake/sanitize.cmake); the executable is
 * changed in place. Built without sanitizers.
 *
 * 1. Each unit's array of AddressSanitizer global descriptors is reordered so that the program's own
 *    globals come first and UndefinedBehaviorSanitizer's check records (which cmake/asan_globals.c
 *    leaves out of the registration) after them; the first of those is marked. The registration then
 *    reads only the descriptors it registers instead of all ~600,000 (38 MB) at every start, and
 *    writes none of them.
 * 2. The address ranges of those records and of their descriptors (nearly all of .data), and the
 *    stretches of .data no symbol names (clang's check records), are written into the table
 *    `tessel_lsan_skip`, with a few tables of the sanitizer runtimes themselves. The leak check at
 *    exit does not scan them for pointers (cmake/asan_globals.c): they are static data that never
 *    holds a heap pointer. A range left out of the scan can only make the leak check report more,
 *    never less.
 *
 * Anything the tool does not recognise it leaves as it is; the executable then works as before. */
#include <elf.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Must match cmake/asan_globals.c. */
#define SORTED_MARK 0x7e55e1500c0ffeeULL

struct global {
  uint64_t beg, size, size_with_redzone, name, module_name, has_dynamic_init, location, odr_indicator;
};

struct range {
  uint64_t beg, end;
};

static unsigned char *image;
static size_t image_size;
static Elf64_Ehdr *eh;
static Elf64_Shdr *sh;

/* The file offset of [addr, addr+len) when it lies in one section with contents, else 0. */
static uint64_t FileOffset(uint64_t addr, uint64_t len) {
  for (int i = 0; i < eh->e_shnum; ++i) {
    const Elf64_Shdr *s = &sh[i];
    if (s->sh_type == SHT_NOBITS || !(s->sh_flags & SHF_ALLOC)) continue;
    if (addr >= s->sh_addr && addr + len <= s->sh_addr + s->sh_size && addr + len >= addr) {
      uint64_t off = s->sh_offset + (addr - s->sh_addr);
      if (off + len <= image_size) return off;
    }
  }
  return 0;
}

static int InWritableLoad(uint64_t beg, uint64_t end) {
  const Elf64_Phdr *ph = (const Elf64_Phdr *)(image + eh->e_phoff);
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type == PT_LOAD && (ph[i].p_flags & PF_W) && beg >= ph[i].p_vaddr &&
        end <= ph[i].p_vaddr + ph[i].p_memsz)
      return 1;
  }
  return 0;
}

static const Elf64_Sym *symbols;
static size_t symbol_count;
static const char *symbol_names;

static const Elf64_Sym *FindSymbol(const char *name) {
  for (size_t i = 0; i < symbol_count; ++i) {
    if (symbols[i].st_name && strcmp(symbol_names + symbols[i].st_name, name) == 0) return &symbols[i];
  }
  return NULL;
}

static int SanitizerRecord(const struct global *g) {
  static const char prefix[] = "*.Lubsan_";
  if (g->location != 0 || g->name == 0) return 0;
  uint64_t off = FileOffset(g->name, sizeof prefix - 1);
  return off && memcmp(image + off, prefix, sizeof prefix - 1) == 0;
}

static struct range *ranges;
static size_t range_count, range_cap;

static void AddRange(uint64_t beg, uint64_t end) {
  if (end <= beg || !InWritableLoad(beg, end)) return;
  if (range_count == range_cap) {
    range_cap = range_cap ? 2 * range_cap : 4096;
    ranges = realloc(ranges, range_cap * sizeof *ranges);
    if (!ranges) exit(2);
  }
  ranges[range_count].beg = beg;
  ranges[range_count].end = end;
  ++range_count;
}

static int ByBegin(const void *a, const void *b) {
  const struct range *x = a, *y = b;
  return x->beg < y->beg ? -1 : x->beg > y->beg;
}

static int BySizeDown(const void *a, const void *b) {
  const struct range *x = a, *y = b;
  uint64_t sx = x->end - x->beg, sy = y->end - y->beg;
  return sx > sy ? -1 : sx < sy;
}

/* The stretches of .data that no sized object symbol covers: the compilers' own records, which
 * the symbol table does not name (UBSan's check records: a source location and a type each, most
 * of .data under clang, 14 of its 15 MB), and padding. Every global of the program, a static
 * local or one of the runtimes is named, so anything that can hold a heap pointer is scanned as
 * before. Short stretches are left to the scan. */
static void AddUnnamedData(const Elf64_Shdr *data) {
  uint64_t beg = data->sh_addr, end = data->sh_addr + data->sh_size;
  struct range *named = malloc((symbol_count + 1) * sizeof *named);
  if (!named) exit(2);
  size_t n = 0;
  for (size_t i = 0; i < symbol_count; ++i) {
    const Elf64_Sym *s = &symbols[i];
    int type = ELF64_ST_TYPE(s->st_info);
    if (s->st_size == 0 || (type != STT_OBJECT && type != STT_NOTYPE && type != STT_COMMON)) continue;
    if (s->st_value + s->st_size <= beg || s->st_value >= end) continue;
    named[n].beg = s->st_value;
    named[n].end = s->st_value + s->st_size;
    ++n;
  }
  qsort(named, n, sizeof *named, ByBegin);
  uint64_t at = beg;
  for (size_t i = 0; i <= n; ++i) {
    uint64_t next = i < n ? named[i].beg : end;
    if (next > at && next - at >= 256) AddRange(at, next);
    if (i < n && named[i].end > at) at = named[i].end;
  }
  free(named);
}

/* Reorders one descriptor array: own globals first, check records after them, the first of
 * those marked. Records the ranges nothing needs to scan. */
static void SortArray(uint64_t addr, uint64_t n, const Elf64_Rela *rela, size_t rela_count) {
  if (n == 0 || n > (1u << 24)) return;
  uint64_t off = FileOffset(addr, n * sizeof(struct global));
  if (!off || !InWritableLoad(addr, addr + n * sizeof(struct global))) return;
  for (size_t i = 0; i < rela_count; ++i) {
    /* nothing the loader writes may move */
    if (rela[i].r_offset >= addr && rela[i].r_offset < addr + n * sizeof(struct global)) return;
  }
  struct global *g = (struct global *)(image + off);
  struct global *sorted = malloc(n * sizeof *sorted);
  if (!sorted) exit(2);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!SanitizerRecord(&g[i])) sorted[kept++] = g[i];
  }
  uint64_t at = kept;
  for (uint64_t i = 0; i < n; ++i) {
    if (SanitizerRecord(&g[i])) {
      sorted[at] = g[i];
      sorted[at].has_dynamic_init = at == kept ? SORTED_MARK : 0;
      AddRange(g[i].beg, g[i].beg + g[i].size_with_redzone);
      ++at;
    }
  }
  if (memcmp(g, sorted, n * sizeof *sorted) != 0) memcpy(g, sorted, n * sizeof *sorted);
  free(sorted);
  AddRange(addr + kept * sizeof(struct global), addr + n * sizeof(struct global));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <executable>\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDWR);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  image_size = (size_t)st.st_size;
  if (image_size < sizeof(Elf64_Ehdr)) return 0;
  image = mmap(NULL, image_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (image == MAP_FAILED) {
    perror(argv[1]);
    return 1;
  }
  eh = (Elf64_Ehdr *)image;
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
      eh->e_machine != EM_X86_64 || eh->e_shoff == 0 ||
      eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) > image_size ||
      eh->e_phoff + (uint64_t)eh->e_phnum * sizeof(Elf64_Phdr) > image_size)
    return 0;
  sh = (Elf64_Shdr *)(image + eh->e_shoff);
  const Elf64_Shdr *text = NULL, *data = NULL;
  const Elf64_Rela *rela = NULL;
  size_t rela_count = 0;
  const char *shstr = (const char *)image + sh[eh->e_shstrndx].sh_offset;
  for (int i = 0; i < eh->e_shnum; ++i) {
    const char *name = shstr + sh[i].sh_name;
    if (sh[i].sh_type == SHT_SYMTAB && sh[i].sh_link < eh->e_shnum) {
      symbols = (const Elf64_Sym *)(image + sh[i].sh_offset);
      symbol_count = sh[i].sh_size / sizeof(Elf64_Sym);
      symbol_names = (const char *)image + sh[sh[i].sh_link].sh_offset;
    } else if (strcmp(name, ".text") == 0) {
      text = &sh[i];
    } else if (strcmp(name, ".data") == 0) {
      data = &sh[i];
    } else if (sh[i].sh_type == SHT_RELA && (sh[i].sh_flags & SHF_ALLOC) && strcmp(name, ".rela.dyn") == 0) {
      rela = (const Elf64_Rela *)(image + sh[i].sh_offset);
      rela_count = sh[i].sh_size / sizeof(Elf64_Rela);
    }
  }
  if (!symbols || !text) return 0;
  const Elf64_Sym *wrap = FindSymbol("__wrap___asan_register_globals");
  const Elf64_Sym *table = FindSymbol("tessel_lsan_skip");
  if (!wrap || !table || table->st_size < 3 * sizeof(uint64_t)) return 0;
  uint64_t table_off = FileOffset(table->st_value, table->st_size);
  if (!table_off) return 0;

  /* The units' registration calls, as GCC emits them in the module constructor:
   *   mov $n,%esi; lea arr(%rip),%rdi;             call/jmp __asan_register_globals
   *   mov $n,%esi; lea arr(%rip),%rax; mov %rax,%rdi; call/jmp ...                  (at -O0) */
  const unsigned char *t = image + text->sh_offset;
  uint64_t tsize = text->sh_size, base = text->sh_addr;
  size_t arrays = 0;
  for (uint64_t i = 0; i + 17 <= tsize; ++i) {
    if (t[i] != 0xbe || t[i + 5] != 0x48 || t[i + 6] != 0x8d) continue;
    uint64_t call;
    if (t[i + 7] == 0x3d) call = i + 12;
    else if (t[i + 7] == 0x05 && i + 20 <= tsize && t[i + 12] == 0x48 && t[i + 13] == 0x89 && t[i + 14] == 0xc7) call = i + 15;
    else continue;
    if (t[call] != 0xe8 && t[call] != 0xe9) continue;
    int32_t rel_call, rel_lea;
    uint32_t n;
    memcpy(&rel_call, t + call + 1, 4);
    memcpy(&rel_lea, t + i + 8, 4);
    memcpy(&n, t + i + 1, 4);
    if (base + call + 5 + (int64_t)rel_call != wrap->st_value) continue;
    SortArray(base + i + 12 + (int64_t)rel_lea, n, rela, rela_count);
    ++arrays;
  }

  /* Tables of the sanitizer runtimes (linked in statically) that hold no heap pointers: the stack
   * trace store and its maps, the origin store (clang's runtime; only other sanitizers use it),
   * and UBSan's cache of checked dynamic types. Each is its own mapping's or holds none. */
  static const char *const runtime_tables[] = {
      "_ZN11__sanitizerL8theDepotE",
      "_ZN11__sanitizerL9tracePtrsE",
      "_ZN11__sanitizerL9useCountsE",
      "_ZN11__sanitizerL10stackStoreE",
      "_ZN11__sanitizerL5depotE",
      "_ZZL27getTypeCacheHashTableBucketmE21__ubsan_vptr_hash_set",
  };
  for (size_t i = 0; i < sizeof runtime_tables / sizeof *runtime_tables; ++i) {
    const Elf64_Sym *s = FindSymbol(runtime_tables[i]);
    if (s && ELF64_ST_TYPE(s->st_info) == STT_OBJECT) AddRange(s->st_value, s->st_value + s->st_size);
  }

  if (data) AddUnnamedData(data);

  /* Sorted and merged; if the table cannot hold them all, the largest are kept. */
  qsort(ranges, range_count, sizeof *ranges, ByBegin);
  size_t merged = 0;
  for (size_t i = 0; i < range_count; ++i) {
    if (merged && ranges[i].beg <= ranges[merged - 1].end) {
      if (ranges[i].end > ranges[merged - 1].end) ranges[merged - 1].end = ranges[i].end;
    } else {
      ranges[merged++] = ranges[i];
    }
  }
  uint64_t cap = (table->st_size / sizeof(uint64_t) - 1) / 2;
  if (merged > cap) {
    qsort(ranges, merged, sizeof *ranges, BySizeDown);
    merged = cap;
    qsort(ranges, merged, sizeof *ranges, ByBegin);
  }
  uint64_t *out = (uint64_t *)(image + table_off);
  uint64_t skipped = 0;
  for (size_t i = 0; i < merged; ++i) {
    out[1 + 2 * i] = ranges[i].beg;
    out[2 + 2 * i] = ranges[i].end;
    skipped += ranges[i].end - ranges[i].beg;
  }
  memset(out + 1 + 2 * merged, 0, table->st_size - (1 + 2 * merged) * sizeof(uint64_t));
  out[0] = merged;
  if (getenv("TESSEL_POSTLINK_VERBOSE"))
    fprintf(stderr, "%s: %zu descriptor arrays, %zu ranges (%llu bytes) left out of the leak scan\n", argv[1],
            arrays, merged, (unsigned long long)skipped);
  free(ranges);
  /* the shared mapping's pages are the file's: nothing to flush for the build to read them */
  munmap(image, image_size);
  close(fd);
  return 0;
}
