#include "framework/base/stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace lumelui::base {
namespace {

std::atomic<bool> g_silenced{false};

void pointAtNull() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

}  // namespace

void SilenceStderr() {
  g_silenced = true;
  pointAtNull();
}

bool StderrSilenced() { return g_silenced.load(); }

void RestoreStderr(int saved) {
  if (saved < 0) return;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // A silence asked for while descriptor 2 was borrowed, or just now, outlasts the borrowing.
  if (g_silenced.load()) pointAtNull();
}

}  // namespace lumelui::base
