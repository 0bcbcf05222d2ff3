// File routines shared by every module that opens files: unique names, opening
// without taking descriptors 0 to 2 (which would capture what the program or
// its children write to standard output or error), and close-on-exec.
#include "support/file_ops.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

uint64_t tempname_next_value(uint64_t kept, const struct timespec& now, pid_t pid) {
  uint64_t usec = static_cast<uint64_t>(now.tv_nsec / 1000);
  kept += (usec << 16) ^ static_cast<uint64_t>(now.tv_sec) ^ static_cast<uint64_t>(pid);
  // Time and process id alone let anyone on the machine guess every name
  // and create them first, so that each attempt fails; the kernel's random
  // bits make the names unguessable.  Without them (no getrandom, or its
  // pool not ready) the names are only predictable, still created safely.
  uint64_t noise = 0;
  if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) == sizeof noise) kept ^= noise;
  return kept;
}

int __gen_tempname(char* tmpl, tempname_kind kind) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t value;
  constexpr int attempts = 62 * 62 * 62;

  size_t len = strlen(tmpl);
  if (len < 6 || strcmp(tmpl + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  char* xs = tmpl + len - 6;
  int saved = errno;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  value = tempname_next_value(value, now, getpid());

  for (int count = 0; count < attempts; ++count, value += 7777) {
    uint64_t v = value;
    for (int i = 0; i < 6; ++i) {
      xs[i] = letters[v % 62];
      v /= 62;
    }
    int fd = kind == tempname_kind::file ? open(tmpl, O_RDWR | O_CREAT | O_EXCL, 0600)
                                         : mkdir(tmpl, 0700);
    if (fd >= 0) {
      errno = saved;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

FILE* open_stream_safe(const char* path, const char* mode) {
  FILE* stream = fopen(path, mode);
  if (!stream) return nullptr;
  int fd = fileno(stream);
  if (fd > 2) return stream;
  int dup = fcntl(fd, F_DUPFD, 3);
  if (dup < 0) {
    int saved = errno;
    fclose(stream);
    errno = saved;
    return nullptr;
  }
  // The copy keeps the file open while the old stream gives up its low descriptor.
  bool closed = fclose(stream) == 0;
  FILE* moved = closed ? fdopen(dup, mode) : nullptr;
  if (!moved) {
    int saved = errno;
    close(dup);
    errno = saved;
  }
  return moved;
}

int move_descriptor_up(int fd) {
  // Negative values pass through, so a failed open's result can be handed in directly.
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD, 3);
  int saved = errno;
  // Closed even when duplication failed, so the caller never still owns fd.
  close(fd);
  errno = saved;
  return moved;
}

int set_close_on_exec(int fd, bool on) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  int wanted = on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC;
  if (wanted == flags) return 0;
  return fcntl(fd, F_SETFD, wanted) < 0 ? -1 : 0;
}
