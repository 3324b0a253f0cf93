#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace lumelui::testing {

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
    return;
  }
  path_ = std::move(templ);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Writes text to path with the mode given, through a descriptor closed on exec: test processes
// start programs from several threads at once, and a descriptor of a file being written that a
// program started meanwhile inherited for its whole life would keep the file open for writing,
// so running it later (a shell written here) fails with "Text file busy".
void writeFile(const std::string& path, std::string_view text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
    return;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::string TempDir::Write(std::string_view name, std::string_view text) const {
  const std::string p = File(name);
  writeFile(p, text, 0644);
  return p;
}

std::string TempDir::WriteExecutable(std::string_view name, std::string_view text) const {
  const std::string p = File(name);
  writeFile(p, text, 0700);
  // The mode asked for at creation is cut by the umask, and a file that existed keeps its own.
  if (::chmod(p.c_str(), 0700) != 0) ADD_FAILURE() << "chmod " << p << ": " << std::strerror(errno);
  return p;
}

}  // namespace lumelui::testing
