// Runs one command and reports what it cost: wall time from spawn to exit, the CPU time and the
// peak resident memory that the kernel accounted to it. The command's standard input is
// /dev/null (end of file at once) and its output goes to the given file.
//
//   vx_measure OUTPUT_FILE COMMAND [ARG...]
//   prints: wall_ns user_ns sys_ns maxrss_kib exit_status
//
// This program is small on purpose: the kernel carries the spawning process's resident size
// over to the child's peak at exec, so a large parent (a Python driver) would inflate it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

extern char** environ;

namespace {

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::int64_t ns(const timeval& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + std::int64_t{t.tv_usec} * 1'000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vx_measure OUTPUT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, argv[1], O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  const std::int64_t start = nowNs();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
    std::perror("posix_spawn");
    return 2;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    return 2;
  }
  const std::int64_t wall = nowNs() - start;
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%lld %lld %lld %ld %d\n", static_cast<long long>(wall),
              static_cast<long long>(ns(usage.ru_utime)),
              static_cast<long long>(ns(usage.ru_stime)), usage.ru_maxrss, exitStatus);
  return 0;
}
