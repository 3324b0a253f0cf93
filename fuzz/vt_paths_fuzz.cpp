// libFuzzer target: the bulk paths of the parser (printable runs, whole UTF-8 characters,
// parameter loops) against feeding the state machine one byte at a time. Any difference in cells,
// cursor, pending wrap, history, title or modes is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/vt/engine.h"

using lumelui::vt::detail::Engine;
using lumelui::vt::detail::Screen;

namespace {

void same(const Screen& a, const Screen& b) {
  if (!(a.cursor() == b.cursor()) || a.wrapPending() != b.wrapPending() || a.historySize() != b.historySize() ||
      a.top() != b.top() || a.bottom() != b.bottom() || a.tabStops() != b.tabStops()) {
    std::fprintf(stderr, "screens differ in cursor, wrap, region, tabs or history\n");
    std::abort();
  }
  for (int i = 0; i < a.historySize(); i++) {
    const auto& ha = a.historyRow(i);
    const auto& hb = b.historyRow(i);
    bool equal = ha.width == hb.width;
    for (int x = 0; equal && x < ha.width; x++) equal = ha.at(x) == hb.at(x);
    if (!equal) {
      std::fprintf(stderr, "history row %d differs\n", i);
      std::abort();
    }
  }
  for (int y = 0; y < a.rows; y++) {
    for (int x = 0; x < a.cols; x++) {
      if (!(a.Row(y)[x] == b.Row(y)[x])) {
        std::fprintf(stderr, "cell %d,%d differs\n", x, y);
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int cols = 1 + data[0] % 40;
  const int rows = 1 + data[1] % 12;
  const std::string_view s(reinterpret_cast<const char*>(data + 2), size - 2);
  Engine bulk(cols, rows);
  Engine stepped(cols, rows);
  bulk.write(s);
  for (char c : s) stepped.step(static_cast<std::uint8_t>(c));
  same(bulk.main, stepped.main);
  same(bulk.alt, stepped.alt);
  if (bulk.title != stepped.title || !(bulk.modes == stepped.modes) || bulk.replies != stepped.replies ||
      bulk.bell != stepped.bell || (bulk.cur == &bulk.alt) != (stepped.cur == &stepped.alt)) {
    std::fprintf(stderr, "terminal state differs\n");
    std::abort();
  }
  return 0;
}
