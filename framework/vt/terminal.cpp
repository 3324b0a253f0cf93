#include "framework/vt/terminal.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "framework/base/utf8.h"
#include "framework/vt/engine.h"
#include "framework/vt/keys.h"

namespace lumelui::vt {

namespace {

bool cursorShown(const detail::Engine& e) {
  return e.cur->cursor().Visible && e.modes.Has(ModeCursorVisible) && e.cur->offset == 0;
}

// A cell's character as UTF-8: a zero (or impossible negative) rune, as continuation cells hold,
// reads as the blank it shows.
void appendCell(std::string& out, std::int32_t r) {
  if (r > 0 && r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r <= 0) {
    out.push_back(' ');
  } else {
    base::AppendRune(out, static_cast<char32_t>(r));
  }
}

// One character per cell; continuation and zero-rune cells give a space; trailing spaces cut.
std::string lineText(const Cell* cells, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; i++) appendCell(out, cells[i].Rune);
  const auto last = out.find_last_not_of(' ');
  out.resize(last == std::string::npos ? 0 : last + 1);
  return out;
}

// Builds TextLines row by row.
class textBuilder {
 public:
  explicit textBuilder(TextLines* t) : t_(t) {}

  // One row of `width` cells whose first `used` are stored (the rest read as blanks).
  void add(const Cell* cells, int used, int width) {
    used = std::min(used, width);
    const bool wrapped = width > 0 && used == width && cells[width - 1].Attr.Has(Attr::Wrapped);
    const int end = wrapped && cells[width - 1].Attr.Has(Attr::WrapGap) ? width - 1 : used;
    if (!open_) {
      t_->FirstRow.push_back(static_cast<int>(t_->Rows.size()));
      t_->Lines.emplace_back();
      chars_ = 0;
      open_ = true;
    }
    std::string& line = t_->Lines.back();
    TextLines::Row row{static_cast<int>(t_->Lines.size()) - 1, chars_, 0, -1};
    bool wide = false;
    for (int x = 0; x < end; x++) wide |= cells[x].Width == 2;
    if (wide) row.Map = static_cast<int>(t_->Cols.size());
    int after = 0;  // the column just past the last character
    for (int x = 0; x < end; x++) {
      const Cell& c = cells[x];
      // A right half adds nothing when its left half is there (one left by insert or delete
      // characters without it reads as the blank it shows).
      if (c.IsContinuation() && x > 0 && cells[x - 1].Width == 2) continue;
      appendCell(line, c.Rune);
      if (wide) t_->Cols.push_back(x);
      after = std::min(x + (c.Width == 2 ? 2 : 1), width);
      row.Count++;
    }
    if (wide) t_->Cols.push_back(after);
    chars_ += row.Count;
    t_->Rows.push_back(row);
    if (!wrapped) finish();
  }

  // Ends the open line: its trailing blanks are cut, from the rows that gave them too.
  void finish() {
    if (!open_) return;
    open_ = false;
    std::string& line = t_->Lines.back();
    const auto last = line.find_last_not_of(' ');
    const std::size_t keep = last == std::string::npos ? 0 : last + 1;
    const int cut = static_cast<int>(line.size() - keep);
    if (cut == 0) return;
    line.resize(keep);
    const int length = chars_ - cut;
    for (std::size_t i = static_cast<std::size_t>(t_->FirstRow.back()); i < t_->Rows.size(); i++) {
      TextLines::Row& row = t_->Rows[i];
      row.Count = std::clamp(length - row.Start, 0, row.Count);
    }
  }

 private:
  TextLines* t_;
  bool open_ = false;
  int chars_ = 0;  // characters in the open line
};

}  // namespace

std::vector<TextLines::Span> TextLines::Cells(int line, int col, int width) const {
  std::vector<Span> out;
  AppendCells(line, col, width, &out);
  return out;
}

void TextLines::AppendCells(int line, int col, int width, std::vector<Span>* out) const {
  if (line < 0 || static_cast<std::size_t>(line) >= FirstRow.size() || width <= 0) return;
  const long long end = static_cast<long long>(col) + width;
  const auto l = static_cast<std::size_t>(line);
  const auto first = Rows.begin() + FirstRow[l];
  const auto last = l + 1 < FirstRow.size() ? Rows.begin() + FirstRow[l + 1] : Rows.end();
  // The line's rows hold its characters in order, so the row where the characters begin is found
  // by binary search and the walk stops at the first row past them: a match in a line of 5000
  // rows costs what it covers, not the rows before it (placing every match of one character in
  // such a line walked 441,580 x 5,000 rows).
  auto it = std::partition_point(first, last, [&](const Row& r) { return r.Start + r.Count <= col; });
  for (; it != last && it->Start < end; ++it) {
    const Row& r = *it;
    const int a = std::max(col, r.Start);
    const int b = static_cast<int>(std::min<long long>(end, r.Start + r.Count));
    if (a >= b) continue;
    int c0 = a - r.Start;
    int c1 = b - r.Start;
    if (r.Map >= 0) {
      c0 = Cols[static_cast<std::size_t>(r.Map + c0)];
      c1 = Cols[static_cast<std::size_t>(r.Map + c1)];
    }
    out->push_back(Span{static_cast<int>(it - Rows.begin()), c0, c1 - c0});
  }
}

TextLines TextLines::FromRows(std::vector<std::string> rows) {
  TextLines t;
  t.Rows.reserve(rows.size());
  t.FirstRow.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); i++) {
    const int n = static_cast<int>(base::RuneCount(rows[i]));
    t.Rows.push_back(Row{static_cast<int>(i), 0, n, -1});
    t.FirstRow.push_back(static_cast<int>(i));
  }
  t.Lines = std::move(rows);
  return t;
}

Cell Snapshot::At(int col, int row) const {
  const Cell blank{' ', {}, {}, {}, 0};
  if (col < 0 || row < 0 || col >= Cols || row >= Rows) return blank;
  const auto i = static_cast<std::size_t>(row) * static_cast<std::size_t>(Cols) + static_cast<std::size_t>(col);
  if (i >= Cells.size()) return blank;
  return Cells[i];
}

Terminal::Terminal(int cols, int rows)
    : e_(std::make_unique<detail::Engine>(std::max(cols, 1), std::max(rows, 1))) {}

Terminal::~Terminal() = default;

Result<std::size_t> Terminal::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  e_->write(bytes);
  // Raised after the whole chunk is parsed, under the lock, so no reader pairs new cells with
  // an old revision.
  revision_.fetch_add(1, std::memory_order_relaxed);
  return bytes.size();
}

void Terminal::Resize(int cols, int rows) {
  std::lock_guard lk(mu_);
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  e_->main.resize(cols, rows);
  e_->alt.resize(cols, rows);
  revision_.fetch_add(1, std::memory_order_relaxed);
}

vt::Status Terminal::Status() const {
  std::lock_guard lk(mu_);
  const detail::Screen& s = *e_->cur;
  vt::Status st;
  st.Revision = revision_.load(std::memory_order_relaxed);
  st.Offset = s.offset;
  st.Cursor = s.cursor();
  st.Title = e_->title;
  st.Bell = e_->bell;
  st.Visible = cursorShown(*e_);
  return st;
}

vt::Snapshot Terminal::Snapshot() const {
  std::lock_guard lk(mu_);
  const detail::Screen& s = *e_->cur;
  vt::Snapshot snap;
  snap.Cols = s.cols;
  snap.Rows = s.rows;
  snap.Cells.resize(static_cast<std::size_t>(s.cols) * static_cast<std::size_t>(s.rows));
  const int h = s.historySize();
  const int k = std::clamp(s.offset, 0, h);
  const auto cols = static_cast<std::size_t>(s.cols);
  for (int y = 0; y < s.rows; y++) {
    Cell* dst = snap.Cells.data() + static_cast<std::size_t>(y) * cols;
    const int source = h - k + y;
    if (source < h) {
      const auto& row = s.historyRow(source);
      const std::size_t n = std::min(row.size(), cols);
      std::memcpy(static_cast<void*>(dst), static_cast<const void*>(row.data()), n * sizeof(Cell));
      const std::size_t w = std::min(static_cast<std::size_t>(row.width), cols);
      for (std::size_t x = n; x < w; x++) dst[x] = Cell{' ', Colour{}, Colour{}, Attr{}, 0};
    } else {
      std::memcpy(static_cast<void*>(dst), static_cast<const void*>(s.Row(source - h)), cols * sizeof(Cell));
    }
  }
  snap.Cursor = s.cursor();
  snap.Cursor.Visible = cursorShown(*e_);
  snap.Title = e_->title;
  snap.Scrollback = h;
  snap.Offset = s.offset;
  snap.Bell = e_->bell;
  snap.Revision = revision_.load(std::memory_order_relaxed);
  snap.Dropped = s.dropped();
  return snap;
}

std::vector<std::string> Terminal::Buffer() const {
  std::lock_guard lk(mu_);
  const detail::Screen& s = *e_->cur;
  std::vector<std::string> lines;
  const int h = s.historySize();
  lines.reserve(static_cast<std::size_t>(h + s.rows));
  for (int i = 0; i < h; i++) {
    const auto& row = s.historyRow(i);
    lines.push_back(lineText(row.data(), row.size()));
  }
  for (int y = 0; y < s.rows; y++) lines.push_back(lineText(s.Row(y), static_cast<std::size_t>(s.cols)));
  return lines;
}

TextLines Terminal::Text() const {
  // Read in slices of kTextSlice rows, the lock taken for each: the reader thread parses its next
  // chunk between two slices instead of waiting for the whole history (5000 rows of text built
  // under one hold of the lock, every frame while output flows with the find strip open). Rows
  // are found by their number counted from the first row the screen ever kept, which stays with
  // a row as it scrolls into the history, so output that arrives between slices only adds rows at
  // the end. The screen's own rows, which output rewrites in place, are read in one hold with the
  // last history slice. When rows not yet read were dropped meanwhile (a burst of output, the
  // history cleared) or the screen was switched or resized, the reading starts again; after
  // kTextRestarts such starts the rest is read in one hold.
  constexpr int kTextSlice = 256;
  constexpr int kTextRestarts = 3;
  TextLines t;
  std::optional<textBuilder> b;
  const detail::Screen* screen = nullptr;
  int cols = 0;
  std::uint64_t next = 0;  // the number of the next row to read
  int restarts = 0;
  while (true) {
    std::lock_guard lk(mu_);
    const detail::Screen& s = *e_->cur;
    const std::uint64_t dropped = s.dropped();
    const int h = s.historySize();
    if (!b || screen != &s || cols != s.cols || next < dropped) {
      if (b) restarts++;
      t = TextLines{};
      const auto size = static_cast<std::size_t>(h + s.rows);
      t.Rows.reserve(size);
      t.Lines.reserve(size);
      t.FirstRow.reserve(size);
      t.Dropped = dropped;
      b.emplace(&t);
      screen = &s;
      cols = s.cols;
      next = dropped;
    }
    int i = static_cast<int>(next - dropped);  // the history row to read next
    const bool last = restarts >= kTextRestarts || h - i <= kTextSlice;
    const int stop = last ? h : i + kTextSlice;
    for (; i < stop; i++) {
      const auto& row = s.historyRow(i);
      b->add(row.data(), row.used, row.width);
    }
    next = dropped + static_cast<std::uint64_t>(stop);
    if (!last) continue;
    for (int y = 0; y < s.rows; y++) b->add(s.Row(y), s.cols, s.cols);
    b->finish();
    return t;
  }
}

std::string Terminal::Replies() {
  std::lock_guard lk(mu_);
  std::string out;
  out.swap(e_->replies);
  return out;
}

bool Terminal::ScrollBy(int lines) {
  std::lock_guard lk(mu_);
  detail::Screen& s = *e_->cur;
  const long long want = static_cast<long long>(s.offset) + lines;
  const int next = static_cast<int>(std::clamp<long long>(want, 0, s.historySize()));
  if (next == s.offset) return false;
  s.offset = next;
  return true;
}

bool Terminal::ScrollToBottom() {
  std::lock_guard lk(mu_);
  detail::Screen& s = *e_->cur;
  if (s.offset == 0) return false;
  s.offset = 0;
  return true;
}

bool Terminal::Mode(vt::Mode mode) const {
  std::lock_guard lk(mu_);
  return e_->modes.Has(mode);
}

vt::Modes Terminal::Modes() const {
  std::lock_guard lk(mu_);
  return e_->modes;
}

std::string Terminal::Encode(const KeyPress& key) const {
  // The lock is held only to read the modes; encoding runs outside it.
  const vt::Modes modes = Modes();
  return EncodeKey(key, modes);
}

std::string Terminal::Paste(std::string_view text) const {
  const bool bracketed = Mode(ModeBracketedPaste);
  return EncodePaste(text, bracketed);
}

std::string Terminal::CheckInvariants() const {
  std::lock_guard lk(mu_);
  const detail::Engine& e = *e_;
  auto screen = [](const detail::Screen& s, const char* name) -> std::string {
    const Cursor& c = s.cursor();
    if (s.cols < 1 || s.rows < 1) return fmt::format("{}: size {}x{}", name, s.cols, s.rows);
    if (c.Col < 0 || c.Col >= s.cols || c.Row < 0 || c.Row >= s.rows) {
      return fmt::format("{}: cursor {},{} outside {}x{}", name, c.Col, c.Row, s.cols, s.rows);
    }
    if (s.top() < 0 || s.top() > s.bottom() || s.bottom() >= s.rows) {
      return fmt::format("{}: region {}..{} in {} rows", name, s.top(), s.bottom(), s.rows);
    }
    if (s.tabStops().size() != static_cast<std::size_t>(s.cols)) {
      return fmt::format("{}: {} tab entries", name, s.tabStops().size());
    }
    if (s.wrapPending() && c.Col != s.cols - 1) return fmt::format("{}: pending wrap at column {}", name, c.Col);
    if (s.historySize() > detail::kHistoryLimit) return fmt::format("{}: {} history rows", name, s.historySize());
    if (!s.keepHistory && s.historySize() != 0) return fmt::format("{}: history without keepHistory", name);
    if (s.offset < 0 || s.offset > s.historySize()) return fmt::format("{}: offset {}", name, s.offset);
    if (!s.extentsHold()) return fmt::format("{}: a row holds more than its recorded extent", name);
    for (int i = 0; i < s.historySize(); i++) {
      const auto& h = s.historyRow(i);
      if (h.width < 1 || h.used < 0 || h.used > h.width || h.capacity < h.used) return fmt::format("{}: history row {}", name, i);
    }
    return "";
  };
  if (auto m = screen(e.main, "main"); !m.empty()) return m;
  if (auto m = screen(e.alt, "alt"); !m.empty()) return m;
  if (e.main.cols != e.alt.cols || e.main.rows != e.alt.rows) return "screens differ in size";
  if ((e.cur == &e.alt) != e.modes.Has(ModeAltScreen)) return "current screen disagrees with the mode";
  if (e.cur != &e.main && e.cur != &e.alt) return "current screen is neither";
  if (e.parser.cmd.count < 0 || e.parser.cmd.count > detail::kMaxParams) return "parameter count";
  for (int i = 0; i < e.parser.cmd.count; i++) {
    const int p = e.parser.cmd.params[static_cast<std::size_t>(i)];
    if (p < 0 || p > detail::kMaxParam) return fmt::format("parameter {}", p);
  }
  if (e.parser.cmd.subCount < 0 || e.parser.cmd.subCount > detail::kMaxParams) return "sub-parameter count";
  for (int i = 0; i < e.parser.cmd.subCount; i++) {
    const int p = e.parser.cmd.subs[static_cast<std::size_t>(i)];
    if (p < 0 || p > detail::kMaxParam) return fmt::format("sub-parameter {}", p);
  }
  if (e.parser.str.size() > detail::kMaxOSC) return "OSC text too long";
  if (e.parser.utf8Len < 0 || e.parser.utf8Len >= 4 || e.parser.utf8Len > e.parser.utf8Want) return "UTF-8 state";
  if (e.title.size() > detail::kMaxTitle + 4) return "title too long";
  return "";
}

std::shared_ptr<Terminal> New(int cols, int rows) { return std::make_shared<Terminal>(cols, rows); }

}  // namespace lumelui::vt
