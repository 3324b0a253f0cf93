// What one frame is drawn with, and where a rectangle lies in the screen-wide colour field.
#pragma once

#include "framework/backend/backend.h"
#include "framework/lumel/params.h"

namespace lumelui::lumel {

// Built by the frame loop for every frame. The renderer reads Params, Surface, Screen, Origin,
// TimeSeconds, Live and Translucent; the scene and shell window read Luminance and Focused.
struct Frame {
  lumel::Params Params;
  backend::Rect Surface;  // the surface's position on the screen and its size
  backend::Rect Screen;   // the screen
  backend::Rect Origin;   // X, Y: the surface's top-left on the screen; W and H are not read
  float TimeSeconds = 0;  // seconds since the frame loop started
  bool Live = false;         // the backdrop is a current picture of what lies behind the window
  bool Translucent = false;  // the display server blurs behind a translucent surface
  float Luminance = 0;       // mean luminance of the backdrop under the window
  bool Focused = false;      // the window has the keyboard focus
};

struct Vec2 {
  float X = 0;
  float Y = 0;
  bool operator==(const Vec2&) const = default;
};

// Where a rectangle given in screen pixels lies in the colour field that spans the screen.
struct FieldPlacement {
  Vec2 Origin;  // the rectangle's top-left as a fraction of the screen
  Vec2 Scale;   // its size as a fraction of the screen
};

// Origin ((rect.X - screen.X) / screen.W, (rect.Y - screen.Y) / screen.H) and scale
// (rect.W / screen.W, rect.H / screen.H); origin (0, 0) and scale (1, 1) for an empty screen.
FieldPlacement PlaceInField(const backend::Rect& rect, const backend::Rect& screen);

}  // namespace lumelui::lumel
