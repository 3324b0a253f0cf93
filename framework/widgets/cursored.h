// The capability of a widget (or other source) that wants its own pointer cursor: the window asks
// its children for one at the pointer's position (the terminal view has one over its scrollbar).
#pragma once

#include <cstdint>
#include <optional>

#include "framework/backend/backend.h"

namespace lumelui::widgets {

// A widget (or other source) that wants its own pointer cursor at a surface position; nothing
// when it has no opinion there.
class Cursored {
 public:
  virtual ~Cursored() = default;
  virtual std::optional<backend::Cursor> CursorAt(std::int64_t x, std::int64_t y) = 0;
};

}  // namespace lumelui::widgets
