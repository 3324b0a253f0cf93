// Preloaded into the built program (LD_PRELOAD) to make a save of the settings take a known time,
// as on a slow disk: fsync of a regular file whose path begins with $LUMELTERM_SLOW_SYNC_DIR
// creates the file $LUMELTERM_SLOW_SYNC_MARK (a test then knows a save is under way) and waits
// $LUMELTERM_SLOW_SYNC_MS milliseconds, signals or not; fsync of anything else there (the folder)
// returns at once. Neither reaches the disk: the test reads the file back through the page cache,
// and a busy disk would add its own unknown time to the save's. Every other fsync goes straight
// to the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool underSlowFolder(int fd) {
  const char* dir = std::getenv("LUMELTERM_SLOW_SYNC_DIR");
  if (dir == nullptr || *dir == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::strncmp(path, dir, std::strlen(dir)) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  const int saved = errno;
  if (!underSlowFolder(fd)) {
    errno = saved;
    return real(fd);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (const char* mark = std::getenv("LUMELTERM_SLOW_SYNC_MARK"); mark != nullptr) {
      const int m = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (m >= 0) ::close(m);
    }
    const char* ms = std::getenv("LUMELTERM_SLOW_SYNC_MS");
    const long wait = ms != nullptr ? std::strtol(ms, nullptr, 10) : 0;
    timespec left{wait / 1000, (wait % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  errno = saved;
  return 0;
}
