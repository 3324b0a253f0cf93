// One thread writes a large stream while another reads, scrolls and resizes the terminal. Built
// with ThreadSanitizer: any unguarded access fails the run. Every row the writer prints is one
// letter repeated across the whole width, so a snapshot that shows a mixed row caught the writer
// half-way through a chunk.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/vt/terminal.h"

namespace lumelui::vt {
namespace {

TEST(TerminalRaceTest, WriterAgainstReaders) {
  constexpr int kCols = 40;
  constexpr int kRows = 12;
  Terminal term(kCols, kRows);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};

  std::thread writer([&] {
    for (int i = 0; i < 3000; i++) {
      std::string chunk;
      for (int r = 0; r < 8; r++) {
        const char letter = static_cast<char>('a' + (i * 8 + r) % 26);
        // Home the row first so a resize between chunks never splits a row across lines.
        chunk += "\r\x1b[2K";
        chunk.append(kCols, letter);
        chunk += "\r\n";
      }
      if (i % 50 == 0) chunk += "\x1b[c\x1b]0;title\x07";
      (void)term.Write(chunk);
      (void)term.Replies();
    }
    done = true;
  });

  int loops = 0;
  while (!done || loops < 10) {
    const auto st = term.Status();
    (void)st;
    const auto snap = term.Snapshot();
    for (int y = 0; y < snap.Rows; y++) {
      const std::int32_t first = snap.At(0, y).Rune;
      if (first == ' ') continue;
      for (int x = 1; x < snap.Cols; x++) {
        const std::int32_t r = snap.At(x, y).Rune;
        // A narrowed-then-widened page pads with blanks: those are fine, letters must agree.
        if (r != ' ' && r != 0 && r != first) {
          mixed++;
          break;
        }
      }
    }
    (void)term.Buffer();
    term.ScrollBy(loops % 7 - 3);
    if (loops % 5 == 0) term.ScrollToBottom();
    if (loops % 40 == 0) term.Resize(kCols + loops % 3, kRows - loops % 2);
    (void)term.Mode(ModeAutowrap);
    loops++;
  }
  writer.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace lumelui::vt
