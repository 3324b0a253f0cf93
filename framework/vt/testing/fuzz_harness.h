// The body of the parser fuzzer, shared with the test that replays the inputs it once failed on.
// The first three bytes pick the grid size and the write size; the rest is written in pieces,
// with scrolling, resizing and snapshots mixed in, and the engine's invariants checked after every
// step. Returns an empty string when everything held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/vt/terminal.h"

namespace lumelui::vt::fuzz {

inline std::string RunInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return "";
  const int cols = 1 + data[0] % 100;
  const int rows = 1 + data[1] % 40;
  const std::size_t chunk = 1 + data[2] % 64;
  data += 3;
  size -= 3;
  Terminal t(cols, rows);
  // The invariants walk the whole history: long inputs (which fill it) are checked every 32nd
  // step and at the end, so that the fuzzer keeps its pace on them.
  const std::size_t stride = size <= 4096 ? 1 : 32;
  std::size_t n = 0;
  for (std::size_t off = 0; off < size; off += chunk, n++) {
    const std::size_t len = off + chunk <= size ? chunk : size - off;
    const auto r = t.Write(std::string_view(reinterpret_cast<const char*>(data + off), len));
    if (!r || *r != len) return "write did not take every byte";
    const bool check = n % stride == 0;
    if (auto broken = check ? t.CheckInvariants() : ""; !broken.empty()) return broken;
    switch (n % 16) {
      case 5:
        t.ScrollBy(static_cast<int>(data[off]) - 128);
        break;
      case 9:
        t.Resize(1 + data[off] % 120, 1 + (data[off] >> 3) % 50);
        break;
      case 13: {
        const auto snap = t.Snapshot();
        if (snap.Cells.size() != static_cast<std::size_t>(snap.Cols) * static_cast<std::size_t>(snap.Rows)) {
          return "snapshot size";
        }
        (void)t.Buffer();
        break;
      }
      default:
        break;
    }
    if (auto broken = check ? t.CheckInvariants() : ""; !broken.empty()) return broken;
  }
  if (auto broken = t.CheckInvariants(); !broken.empty()) return broken;
  (void)t.Replies();
  (void)t.Status();
  return "";
}

}  // namespace lumelui::vt::fuzz
