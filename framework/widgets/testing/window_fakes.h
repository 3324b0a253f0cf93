// Test doubles for the window widget's tests: a mover that records every call and keeps the
// rectangle it was moved and sized to, its compositor-driven variant, and small child widgets.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/widgets/window.h"

namespace lumelui::widgets::testfakes {

class RecordingMover : public SurfaceMover {
 public:
  std::vector<std::string> log;  // every call except Position, Screen and WorkArea
  backend::Rect position{100, 100, 820, 520};
  backend::Rect screen{0, 0, 1280, 800};
  backend::Rect workArea{0, 24, 1280, 776};

  Error Minimise() override { return note("minimise"); }
  Error Move(std::int64_t x, std::int64_t y) override {
    position.X = x;
    position.Y = y;
    return note(fmt::format("move {} {}", x, y));
  }
  backend::Rect Position() override { return position; }
  Error Resize(std::int64_t w, std::int64_t h) override {
    position.W = w;
    position.H = h;
    return note(fmt::format("resize {} {}", w, h));
  }
  backend::Rect Screen() override { return screen; }
  Error SetCursor(const backend::Cursor& cursor) override { return note("cursor " + cursor); }
  Error SetVisible(bool shown) override { return note(fmt::format("visible {}", shown)); }
  backend::Rect WorkArea() override { return workArea; }

  // The calls other than cursor changes.
  std::vector<std::string> Moves() const {
    std::vector<std::string> out;
    for (const std::string& s : log)
      if (!s.starts_with("cursor ")) out.push_back(s);
    return out;
  }
  // The last cursor set, or "" when none was.
  std::string LastCursor() const {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->starts_with("cursor ")) return it->substr(7);
    return "";
  }

 protected:
  Error note(std::string s) {
    log.push_back(std::move(s));
    return Error();
  }
};

class RecordingCompositorMover : public RecordingMover, public CompositorMover {
 public:
  Error BeginMove() override { return note("begin-move"); }
  Error BeginResize(backend::Edge edges) override {
    return note(fmt::format("begin-resize {}", static_cast<int>(edges)));
  }
  Error SetMaximised(bool on) override { return note(fmt::format("maximised {}", on)); }
};

// A child that paints one rectangle over its bounds, takes every event inside its bounds when
// greedy, remembers the events it saw and can want a cursor.
class Probe : public widget::Base, public Cursored {
 public:
  Probe(std::string_view id, backend::Rect r, bool greedy = false) : Base(id, "Probe", "Standard") {
    SetBounds(r);
    DeclareGeometry();
    greedy_ = greedy;
  }
  std::vector<std::string> seen;
  std::optional<backend::Cursor> cursor;

  void Paint(paint::List* list, const widget::Theme& theme) override {
    RememberTheme(theme);
    list->Rect(Bounds(), paint::RGBA{0, 0, 1, 1});
    PaintChildren(list, theme);
  }
  bool Handle(const widget::InputEvent& ev) override {
    if (HandleChildren(ev)) return true;
    seen.push_back(ev.Kind);
    return greedy_ && paint::Contains(Bounds(), ev.X, ev.Y);
  }
  std::optional<backend::Cursor> CursorAt(std::int64_t, std::int64_t) override { return cursor; }

 private:
  bool greedy_ = false;
};

// An active popup that paints one green rectangle and takes every event.
class Popup : public widget::Base, public widget::Floating {
 public:
  explicit Popup(backend::Rect r) : Base("popup", "Popup", "Standard") { SetBounds(r); }
  bool active = true;
  int handled = 0;
  bool FloatingActive() const override { return active; }
  bool HandleFloating(const widget::InputEvent&) override {
    ++handled;
    return true;
  }
  void PaintFloating(paint::List* list, const widget::Theme&) override {
    list->Rect(Bounds(), paint::RGBA{0, 1, 0, 1});
  }
};

}  // namespace lumelui::widgets::testfakes
