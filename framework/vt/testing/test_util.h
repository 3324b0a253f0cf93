// Helpers shared by the vt package's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/vt/terminal.h"

namespace lumelui::vt::testutil {

// The screen rows of the current screen as text (trailing blanks removed).
inline std::vector<std::string> ScreenLines(const Terminal& t) {
  auto lines = t.Buffer();
  const auto rows = static_cast<std::size_t>(t.Snapshot().Rows);
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(rows), lines.end());
}

inline std::string Line(const Terminal& t, int row) { return ScreenLines(t).at(static_cast<std::size_t>(row)); }

inline void Feed(Terminal& t, std::string_view bytes) { (void)t.Write(bytes); }

inline Cell CellAt(const Terminal& t, int col, int row) { return t.Snapshot().At(col, row); }

}  // namespace lumelui::vt::testutil
