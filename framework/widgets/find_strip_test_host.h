// Test support for the find strip: a host that records, in order, every report the strip makes
// (Jump, "OnChange", "OnClose", Closed, Replaced), and input events made the way the backends
// make them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"
#include "framework/widget/widget.h"
#include "framework/widgets/edit.h"
#include "framework/widgets/find_strip.h"
#include "framework/widgets/find_strip_keys.h"

namespace lumelui::widgets::testhost {

inline widget::InputEvent key(std::uint32_t keysym, widget::Mods mods = {}, bool pressed = true,
                              std::string text = "") {
  widget::InputEvent ev;
  ev.Kind = std::string(widget::InputKey);
  ev.Keysym = keysym;
  ev.ShiftedKeysym = keysym;
  ev.Text = std::move(text);
  ev.Mods = mods;
  ev.Pressed = pressed;
  return ev;
}

// A pointer event: kind "press", "release" or "motion"; button 1 unless told.
inline widget::InputEvent pointer(std::string_view kind, std::int64_t x, std::int64_t y,
                                  int button = 1) {
  widget::InputEvent ev;
  ev.Kind = std::string(kind);
  ev.X = x;
  ev.Y = y;
  ev.Button = kind == widget::InputMotion ? 0 : button;
  ev.Pressed = kind == widget::InputPress;
  return ev;
}

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::vector<std::string> lines;  // what the strip searches
  std::vector<std::string> log;    // every report, in order
  std::vector<find::Rewrite> replaced;

  // A strip over lines whose every callback and event is logged; with replacing, a Replaced
  // callback that stores the rewritten lines.
  std::shared_ptr<FindStrip> Make(bool replacing = false) {
    FindStripDeps deps;
    deps.Lines = [this] { return lines; };
    deps.Jump = [this](const find::Results& r) {
      const std::string label = r.Label();
      log.push_back("Jump(" + r.Query + ")" + (label.empty() ? "" : " " + label));
    };
    deps.Closed = [this] { log.push_back("Closed"); };
    if (replacing) {
      deps.Replaced = [this](const find::Rewrite& rw) {
        log.push_back("Replaced " + std::to_string(rw.Count));
        replaced.push_back(rw);
        lines = rw.Lines;
      };
    }
    auto strip = NewFindStripFor("find", std::move(deps));
    strip->Bind("OnChange", &onChange_);
    strip->Bind("OnClose", &onClose_);
    return strip;
  }

  static widget::WidgetPtr Child(const FindStrip& strip, std::string_view id) {
    for (const auto& c : strip.Children()) {
      if (c->ID() == id) return c;
    }
    return nullptr;
  }
  static std::shared_ptr<Edit> Field(const FindStrip& strip) {
    return std::dynamic_pointer_cast<Edit>(Child(strip, "find-field"));
  }
  static std::string Status(const FindStrip& strip) {
    return widget::StringOf(*Child(strip, "find-status"), "Caption", "?");
  }

  // Types text into the strip one key per character, as a keyboard would.
  static void Type(FindStrip& strip, std::string_view text) {
    for (char c : text) strip.Handle(key(static_cast<unsigned char>(c), {}, true, std::string(1, c)));
  }

  // Presses and releases button 1 in the middle of the child with the given id (laid out
  // before); returns whether the strip took the press.
  static bool Click(FindStrip& strip, std::string_view id) {
    const auto c = Child(strip, id);
    if (!c) return false;
    const backend::Rect r = c->Bounds();
    const bool took = strip.Handle(pointer(widget::InputPress, r.X + r.W / 2, r.Y + r.H / 2));
    strip.Handle(pointer(widget::InputRelease, r.X + r.W / 2, r.Y + r.H / 2));
    return took;
  }

 private:
  widget::HandlerFunc onChange_{[this](const widget::Signal&) { log.push_back("OnChange"); }};
  widget::HandlerFunc onClose_{[this](const widget::Signal&) { log.push_back("OnClose"); }};
};

}  // namespace lumelui::widgets::testhost
