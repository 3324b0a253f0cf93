/*
 * Notify adds one to the eventfd counter and Drain reads it back to zero; both skip a missing
 * descriptor and ignore failed calls.
 */
#include "framework/base/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace lumelui::base {

Wakeup::Wakeup() : event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void Wakeup::Notify() const {
  if (!event_.Valid()) return;
  const std::uint64_t one = 1;
  (void)!::write(event_.Get(), &one, sizeof one);
}

void Wakeup::Drain() const {
  if (!event_.Valid()) return;
  std::uint64_t count = 0;
  (void)!::read(event_.Get(), &count, sizeof count);
}

}  // namespace lumelui::base
