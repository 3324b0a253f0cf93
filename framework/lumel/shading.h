// The plate's shading worked on the CPU in double precision, step for step as the plate's
// fragment shader computes it. It is the reference that pictures read back from the GPU are
// compared with, and it names the pieces (slab thickness, colour field, blur level) that the
// shader and its tests share.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/backend/backend.h"
#include "framework/lumel/params.h"

namespace lumelui::lumel::shading {

struct Vec2 {
  double X = 0, Y = 0;
};

struct Vec3 {
  double R = 0, G = 0, B = 0;
};

// Hermite step: 0 below e0, 1 above e1, smooth between.
double Smoothstep(double e0, double e1, double x);

// Slab thickness at local height y (0 at the plate's bottom edge, 1 at its top): 1 across the
// middle, falling to 0 at both edges.
double Thickness(double y);

// The slope of the thickness by central difference over +-0.004.
double Slope(double y);

// The ambient colour field at field x (only x is used) and drift phase (radians).
Vec3 FieldColour(double fieldX, double phase);

// Mipmap level the lens and blur read the backdrop at.
double BlurLevel(const Params& p);

// How far, in screen pixels, the plate's reads of the backdrop reach beyond the plate on the
// screen, either way: the larger of ReadReach's two (below). The lens only pulls reads inwards.
int64_t BackdropReach(const Params& p, const backend::Rect& screen);

// How far, in pixels along one side of the screen (side pixels long), one read of the mipmapped
// backdrop at the level of detail `level` draws from the place it reads: the read blends the two
// whole levels about the level (level 0 alone at a level of 0 or less), each bilinearly (a texel
// and its neighbour; a read clamped to the screen's edge takes the edge's texel alone), and every
// texel of a level blends the texels of the level above that its span covers, the partly covered
// ones at a span's ends included (a level of odd size gives spans of more than two, so a texel
// draws on more than its own block of the screen: at level 4 of a side of 270, the edge's texel
// takes the 30 pixels along the edge). Both ways the backdrop's levels are made (the upload's
// averaging, the composer's linear sample at each texel's centre) take no texel outside those
// spans.
double SampleReach(double level, int64_t side);

// How far, in screen pixels, a read of the plate's backdrop reaches from the pixel it reads for,
// beyond the lens's pull: across, the blur's SampleReach along the screen's width; down, along
// its height, plus the edge refraction's shift of up to 3 x EdgeRefract x 0.06 of the screen's
// height (the slab's slope peaks at 3). Each is rounded up, with a pixel to spare for the GPU's
// arithmetic.
struct Reach {
  int64_t X = 0, Y = 0;
};
Reach ReadReach(const Params& p, const backend::Rect& screen);

// The part of a plate (its rectangle on the screen) whose pixels can read the backdrop within
// part (screen pixels): a pixel reads round the plate's centre plus its own offset from the centre
// divided by the lens's magnification, no further away than ReadReach. A read beyond the screen
// is clamped to its edge, where it takes the pixels along the edge as far as the reach: a side of
// part within the reach of the screen's edge is read by every pixel whose read falls beyond that
// edge, however far, and reaches on without end on that side. Empty when no pixel of the plate
// can read it.
backend::Rect ReadersOf(const Params& p, const backend::Rect& plate, const backend::Rect& part,
                        const backend::Rect& screen);

// Everything the plate's fragment shader is given besides the fragment position. Positions and
// sizes are window pixels with the GL convention (origin bottom-left), except SurfaceOrigin, the
// surface's top-left on the screen with y down.
struct Uniforms {
  lumel::Params Params;
  Vec2 RectOrigin;  // the plate's bottom-left corner
  Vec2 RectSize;
  Vec2 SurfaceSize;
  Vec2 ScreenSize;
  Vec2 SurfaceOrigin;
  double Time = 0;
  Vec2 FieldOrigin;
  Vec2 FieldScale{1, 1};
  bool Live = true;
  bool Translucent = false;
};

// Where the backdrop is read: texture coordinates (row 0 of the texture is the top of the screen,
// so V = 0 is the top) clamped to 0..1, and the level of detail.
struct BackdropRead {
  double U = 0, V = 0, Level = 0;
};

// The RGB of the backdrop at a read, as the mipmapped texture would give it.
using Backdrop = std::function<Vec3(const BackdropRead&)>;

struct Fragment {
  Vec3 Colour;          // not clamped for an opaque plate
  double Alpha = 1;     // 1 for an opaque plate
  bool Sampled = false;  // whether the backdrop was read (never for a translucent plate)
  BackdropRead Read;    // the read, when Sampled
};

// The plate's output at window position (x, y), normally a pixel centre (x + 0.5, y + 0.5).
Fragment Shade(const Uniforms& u, double x, double y, const Backdrop& backdrop);

}  // namespace lumelui::lumel::shading
