#include "framework/vt/terminal.h"

#include <algorithm>

namespace lumelui::vt {

namespace detail {
class Engine {
 public:
  Engine(int c, int r) : cols(c), rows(r), cells(static_cast<std::size_t>(c) * r, Cell{' ', {}, {}, {}, 0}) {}
  int cols, rows;
  std::vector<Cell> cells;
  vt::Modes modes = vt::Modes::Default();
};
}  // namespace detail

Cell Snapshot::At(int col, int row) const {
  if (col < 0 || row < 0 || col >= Cols || row >= Rows) return Cell{' ', {}, {}, {}, 0};
  const auto i = static_cast<std::size_t>(row) * Cols + col;
  if (i >= Cells.size()) return Cell{' ', {}, {}, {}, 0};
  return Cells[i];
}

Terminal::Terminal(int cols, int rows)
    : e_(std::make_unique<detail::Engine>(std::max(cols, 1), std::max(rows, 1))) {}
Terminal::~Terminal() = default;

Result<std::size_t> Terminal::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  revision_.fetch_add(1);
  return bytes.size();
}
void Terminal::Resize(int, int) { revision_.fetch_add(1); }
vt::Status Terminal::Status() const { return {}; }
vt::Snapshot Terminal::Snapshot() const { return {}; }
std::vector<std::string> Terminal::Buffer() const { return {}; }
std::string Terminal::Replies() { return {}; }
bool Terminal::ScrollBy(int) { return false; }
bool Terminal::ScrollToBottom() { return false; }
bool Terminal::Mode(vt::Mode mode) const {
  std::lock_guard lk(mu_);
  return e_->modes.Has(mode);
}
vt::Modes Terminal::Modes() const {
  std::lock_guard lk(mu_);
  return e_->modes;
}

std::shared_ptr<Terminal> New(int cols, int rows) { return std::make_shared<Terminal>(cols, rows); }

int RuneWidth(std::int32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return 0;
  return 1;
}

}  // namespace lumelui::vt
