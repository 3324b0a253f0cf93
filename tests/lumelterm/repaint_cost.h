// What a running program costs while windows of the desktop repaint, as other clients repaint
// theirs: the windows change colour from a connection of their own, on a fixed beat, while a
// CostWatch counts the program's frames and processor time. Include it after the other headers:
// it holds Xlib's, whose macros clash with them.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lumelterm/cost.h"
#include "tests/lumelterm/program.h"

#include <X11/Xlib.h>

namespace lumelterm::testing {

// Repaints the windows `beats` times, `period` apart, window i of n at i/n of each period, in
// colours[0] on even beats and colours[1] on odd ones, from a connection of their own (so that
// nothing waits behind the test's connection), and returns the program's cost over that stretch,
// counted in the statistics lines of its whole seconds. Nothing, with the test failed, when the
// display cannot be opened; nothing when the lines do not come.
inline std::optional<Cost> CostWhileRepainting(const Program& run, const std::string& display,
                                               const std::vector<Window>& windows,
                                               const std::array<unsigned long, 2>& colours, int beats,
                                               std::chrono::milliseconds period) {
  Display* other = XOpenDisplay(display.c_str());
  if (other == nullptr) {
    ADD_FAILURE() << "cannot open display " << display;
    return std::nullopt;
  }
  CostWatch watch(run);
  const auto t0 = std::chrono::steady_clock::now();
  const auto n = static_cast<long>(windows.size());
  for (int beat = 0; beat < beats; beat++) {
    for (long i = 0; i < n; i++) {
      std::this_thread::sleep_until(t0 + beat * period + period * i / n);
      const Window w = windows[static_cast<size_t>(i)];
      XSetWindowBackground(other, w, colours[static_cast<size_t>(beat % 2)]);
      XClearWindow(other, w);
      XSync(other, False);
    }
  }
  std::this_thread::sleep_until(t0 + beats * period);
  watch.Stop();
  XCloseDisplay(other);
  return watch.Take(static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(beats * period).count()));
}

}  // namespace lumelterm::testing
