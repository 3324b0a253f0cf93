// libFuzzer target: arbitrary bytes into Terminal::Write, with the engine's invariants checked
// after every write. The first bytes of the input pick the grid size and how the rest is cut into
// writes; resizes, scrolling and snapshots are mixed in so that they meet every parser state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/vt/terminal.h"

namespace {

void check(const lumelui::vt::Terminal& t) {
  const std::string broken = t.CheckInvariants();
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int cols = 1 + data[0] % 100;
  const int rows = 1 + data[1] % 40;
  const std::size_t chunk = 1 + data[2] % 64;
  data += 3;
  size -= 3;
  lumelui::vt::Terminal t(cols, rows);
  std::size_t n = 0;
  for (std::size_t off = 0; off < size; off += chunk, n++) {
    const std::size_t len = off + chunk <= size ? chunk : size - off;
    const auto r = t.Write(std::string_view(reinterpret_cast<const char*>(data + off), len));
    if (!r || *r != len) std::abort();
    check(t);
    switch (n % 16) {
      case 5:
        t.ScrollBy(static_cast<int>(data[off]) - 128);
        break;
      case 9:
        t.Resize(1 + data[off] % 120, 1 + (data[off] >> 3) % 50);
        break;
      case 13: {
        const auto snap = t.Snapshot();
        if (snap.Cells.size() != static_cast<std::size_t>(snap.Cols) * static_cast<std::size_t>(snap.Rows)) std::abort();
        (void)t.Buffer();
        break;
      }
      default:
        break;
    }
    check(t);
  }
  (void)t.Replies();
  (void)t.Status();
  return 0;
}
