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
#include "framework/widget/testing/events.h"
#include "framework/widget/widget.h"
#include "framework/widgets/edit.h"
#include "framework/widgets/find_strip.h"
#include "framework/widgets/find_strip_keys.h"

namespace lumelui::widgets::testhost {

using widget::testing::Key;
using widget::testing::Pointer;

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
    for (char c : text) strip.Handle(Key(static_cast<unsigned char>(c), {}, true, std::string(1, c)));
  }

  // Presses and releases button 1 in the middle of the child with the given id (laid out
  // before); returns whether the strip took the press.
  static bool Click(FindStrip& strip, std::string_view id) {
    const auto c = Child(strip, id);
    if (!c) return false;
    const backend::Rect r = c->Bounds();
    const bool took = strip.Handle(Pointer(widget::InputPress, r.X + r.W / 2, r.Y + r.H / 2));
    strip.Handle(Pointer(widget::InputRelease, r.X + r.W / 2, r.Y + r.H / 2));
    return took;
  }

 private:
  widget::HandlerFunc onChange_{[this](const widget::Signal&) { log.push_back("OnChange"); }};
  widget::HandlerFunc onClose_{[this](const widget::Signal&) { log.push_back("OnClose"); }};
};

}  // namespace lumelui::widgets::testhost
