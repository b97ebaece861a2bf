/* Times whole processes side by side: every round starts each command once, the order rotated
 * from round to round, so a change of the machine's load or of its caches falls on all of them
 * alike instead of on whichever command happened to be measured at the time.
 *
 *   interleave [-b] <rounds> <warm-up rounds> <file>
 *
 * -b runs them back to back instead: all rounds of one command, then the next (as a timer that
 * repeats one command does).
 * <file> holds one command a line, its words separated by tabs (no shell; empty words are
 * dropped). Each child gets /dev/null as stdin, stdout and stderr and the caller's environment
 * and folder. Prints a line per command, in the file's order (medians but for the peak):
 *   <wall ms> <minor faults> <peak RSS KiB> <failed runs> <CPU ms> <user ms> <system ms>
 * The wall time runs from just before posix_spawn to the return of wait4: the start, the work
 * and the exit of the child, as a caller in a script sees them. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct command {
  char **argv;
  double *wall, *user, *sys;
  long *faults;
  long peak_kb;
  int failed;
};

static int cmp_double(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static int cmp_long(const void *a, const void *b) {
  long x = *(const long *)a, y = *(const long *)b;
  return (x > y) - (x < y);
}

static double tv_ms(struct timeval tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; }

static double median(double *v, int n) {
  qsort(v, n, sizeof(double), cmp_double);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Splits a line at tabs into a NULL-terminated argv (the line's memory is kept). */
static char **split(char *line) {
  size_t n = 1;
  for (char *p = line; *p; p++) n += *p == '\t';
  char **argv = calloc(n + 1, sizeof *argv);
  size_t i = 0;
  for (char *tok = strtok(line, "\t"); tok; tok = strtok(NULL, "\t")) argv[i++] = tok;
  argv[i] = NULL;
  return i ? argv : NULL;
}

static int run(struct command *c, const posix_spawn_file_actions_t *fa, int slot) {
  pid_t pid;
  double t0 = now_ms();
  if (posix_spawnp(&pid, c->argv[0], fa, NULL, c->argv, environ) != 0) return -1;
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) return -1;
  double t1 = now_ms();
  if (slot >= 0) {
    c->wall[slot] = t1 - t0;
    c->user[slot] = tv_ms(ru.ru_utime);
    c->sys[slot] = tv_ms(ru.ru_stime);
    c->faults[slot] = ru.ru_minflt;
    if (ru.ru_maxrss > c->peak_kb) c->peak_kb = ru.ru_maxrss;
  }
  if (slot >= 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) c->failed++;
  return 0;
}

int main(int argc, char **argv) {
  int back_to_back = argc > 1 && strcmp(argv[1], "-b") == 0;
  argv += back_to_back;
  argc -= back_to_back;
  if (argc != 4) {
    fprintf(stderr, "usage: interleave [-b] <rounds> <warm-up rounds> <file>\n");
    return 2;
  }
  int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
  FILE *f = fopen(argv[3], "r");
  if (rounds <= 0 || warmup < 0 || !f) {
    fprintf(stderr, "interleave: bad rounds or unreadable file\n");
    return 2;
  }
  struct command *cmds = NULL;
  int n = 0;
  char *line = NULL;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, f)) > 0) {
    if (line[len - 1] == '\n') line[len - 1] = 0;
    char **words = split(strdup(line));
    if (!words) continue;
    cmds = realloc(cmds, (n + 1) * sizeof *cmds);
    cmds[n] = (struct command){words, calloc(rounds, sizeof(double)), calloc(rounds, sizeof(double)),
                              calloc(rounds, sizeof(double)), calloc(rounds, sizeof(long)), 0, 0};
    n++;
  }
  fclose(f);
  if (n == 0) {
    fprintf(stderr, "interleave: no command\n");
    return 2;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; fd++)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);

  /* step k of round r: command (r + k) mod n interleaved, k with all its rounds back to back */
  for (int outer = back_to_back ? 0 : -warmup; outer < (back_to_back ? n : rounds); outer++) {
    for (int inner = back_to_back ? -warmup : 0; inner < (back_to_back ? rounds : n); inner++) {
      int r = back_to_back ? inner : outer;
      struct command *c = &cmds[back_to_back ? outer : ((r < 0 ? -r : r) + inner) % n];
      if (run(c, &fa, r) != 0) {
        fprintf(stderr, "interleave: cannot run %s\n", c->argv[0]);
        return 1;
      }
    }
  }
  for (int i = 0; i < n; i++) {
    struct command *c = &cmds[i];
    double *cpu = calloc(rounds, sizeof(double));
    for (int r = 0; r < rounds; r++) cpu[r] = c->user[r] + c->sys[r];
    qsort(c->faults, rounds, sizeof(long), cmp_long);
    double wall = median(c->wall, rounds), cpu_med = median(cpu, rounds);
    double user = median(c->user, rounds), sys = median(c->sys, rounds);
    printf("%.3f %ld %ld %d %.3f %.3f %.3f\n", wall, c->faults[rounds / 2], c->peak_kb, c->failed, cpu_med, user, sys);
    free(cpu);
  }
  return 0;
}
