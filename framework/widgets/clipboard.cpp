#include "framework/widgets/clipboard.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace lumelui::widgets {
namespace {

// The only toolkit state shared between threads.
struct processClipboard {
  std::shared_mutex mu;
  std::shared_ptr<TextClipboard> value;
};

processClipboard& process() {
  static processClipboard p;
  return p;
}

}  // namespace

void UseClipboard(std::shared_ptr<TextClipboard> clipboard) {
  auto& p = process();
  std::shared_ptr<TextClipboard> old;
  {
    std::unique_lock lock(p.mu);
    old = std::exchange(p.value, std::move(clipboard));
  }
  // The old adapter, when this was its last reference, is destroyed here, outside the lock.
}

std::shared_ptr<TextClipboard> InstalledClipboard() {
  auto& p = process();
  std::shared_lock lock(p.mu);
  return p.value;
}

}  // namespace lumelui::widgets
