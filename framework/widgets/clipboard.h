// Clipboard text for the toolkit: the interface an edit field reads and writes, and the
// process-wide clipboard that a host installs at start-up (an adapter over the display backend)
// and that every edit field without a clipboard of its own falls back to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/base/error.h"

namespace lumelui::widgets {

// Plain UTF-8 text on a clipboard. Read may block its caller for the clipboard's own bounded time.
class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  virtual Result<std::string> Read() = 0;
  virtual Error Write(std::string_view text) = 0;
};

// Installs the process-wide clipboard, replacing any earlier one; null uninstalls it. Safe to call
// from any thread: the value is guarded by a read-write lock, and a Read or Write already running
// on the old value finishes on it (the caller holds its own reference).
void UseClipboard(std::shared_ptr<TextClipboard> clipboard);

// The process-wide clipboard, or null when none is installed. The lock is held only to copy the
// pointer; call Read and Write on the result outside it.
std::shared_ptr<TextClipboard> InstalledClipboard();

}  // namespace lumelui::widgets
