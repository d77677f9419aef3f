/* Times the starts of two programs against each other:
     alternate_starts ROUNDS COUNT PROGRAM [ARGUMENT...] -- FLOOR [ARGUMENT...]
   Each round starts the program COUNT times in a row, then the floor COUNT times (the other way
   round in every second round), and prints the mean wall time and CPU time (user and system,
   of the runs) per start of each, and their ratios; at the end, the median ratios. One start
   takes about a millisecond, below what a single timing resolves; a few hundred in a row can be
   timed. Alternating in rounds keeps a change in the machine's load from passing for a ratio.
   Every run must exit with 0; the runs' output goes to /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

struct Timing {
  double wall;
  double cpu;
};

static double Seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static double ChildrenCpu(void) {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* COUNT starts of argv[0], one after the other; the time per start. Exits on a failed run. */
static struct Timing TimeStarts(long count, char** argv, const posix_spawn_file_actions_t* out) {
  const double wall = Now(), cpu = ChildrenCpu();
  for (long i = 0; i < count; ++i) {
    pid_t child;
    int status;
    if (posix_spawn(&child, argv[0], out, NULL, argv, environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "alternate_starts: a run of %s failed\n", argv[0]);
      exit(1);
    }
  }
  const struct Timing timing = {(Now() - wall) / (double)count,
                                (ChildrenCpu() - cpu) / (double)count};
  return timing;
}

static int Ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, long n) {
  qsort(values, (size_t)n, sizeof *values, Ascending);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char** argv) {
  int separator = 3;
  while (separator < argc && strcmp(argv[separator], "--") != 0) ++separator;
  const long rounds = argc > 2 ? strtol(argv[1], NULL, 10) : 0;
  const long count = argc > 2 ? strtol(argv[2], NULL, 10) : 0;
  if (rounds < 1 || count < 1 || separator == 3 || separator + 1 >= argc) {
    fprintf(stderr,
            "usage: alternate_starts ROUNDS COUNT PROGRAM [ARGUMENT...] -- FLOOR [ARGUMENT...]\n");
    return 2;
  }
  argv[separator] = NULL;
  char** program = argv + 3;
  char** floor = argv + separator + 1;
  posix_spawn_file_actions_t out;
  posix_spawn_file_actions_init(&out);
  posix_spawn_file_actions_addopen(&out, 1, "/dev/null", O_WRONLY, 0);

  double* wallRatios = calloc((size_t)rounds, sizeof(double));
  double* cpuRatios = calloc((size_t)rounds, sizeof(double));
  if (wallRatios == NULL || cpuRatios == NULL) return 1;
  for (long round = 0; round < rounds; ++round) {
    struct Timing tool, base;
    if (round % 2 == 0) {
      tool = TimeStarts(count, program, &out);
      base = TimeStarts(count, floor, &out);
    } else {
      base = TimeStarts(count, floor, &out);
      tool = TimeStarts(count, program, &out);
    }
    wallRatios[round] = tool.wall / base.wall;
    cpuRatios[round] = tool.cpu / base.cpu;
    printf(
        "round %ld: wall %7.1f us vs %7.1f us, ratio %.3f; cpu %7.1f us vs %7.1f us, ratio %.3f\n",
        round + 1, tool.wall * 1e6, base.wall * 1e6, wallRatios[round], tool.cpu * 1e6,
        base.cpu * 1e6, cpuRatios[round]);
  }
  printf("median ratio: wall %.3f, cpu %.3f\n", Median(wallRatios, rounds),
         Median(cpuRatios, rounds));
  free(wallRatios);
  free(cpuRatios);
  posix_spawn_file_actions_destroy(&out);
  return 0;
}
