// Pure helpers for geometry and luminance that the backends, the frame loop and the surface
// adapters share. None keeps state; all may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "framework/backend/backend.h"

namespace lumelui::backend {

// The intersection of a and b, or the zero rectangle when it is empty.
Rect Overlap(const Rect& a, const Rect& b);
// The intersection's area, 0 when empty.
int64_t OverlapArea(const Rect& a, const Rect& b);

// 4*w, or 0 when w <= 0 or 4*w would overflow.
int64_t PixelStride(int64_t w);
// PixelStride(w)*h, or 0 when the stride is 0, h <= 0 or the product would overflow.
int64_t BackdropSize(int64_t w, int64_t h);

// Rec. 709 luminance of an 8-bit colour, 0..1.
float ChannelLuminance(uint8_t r, uint8_t g, uint8_t b);

// The mean luminance of bd over r, sampled on a 32 by 32 grid of cell corners (at most 1024
// pixels read). Nothing when bd is null, holds no pixels or fewer than its rectangle needs, or
// when r does not meet it.
std::optional<float> MeanLuminance(const Backdrop* bd, const Rect& r);

// A "bgra" backdrop of fidelity "unavailable" over r, every pixel (level, level, level, 255);
// null when r is empty or too large to allocate.
std::shared_ptr<Backdrop> FlatBackdrop(const Rect& r, uint8_t level);

// The monitor that overlaps r the most (the first of equals); with no overlap the first primary
// monitor, else the first monitor, else the zero Monitor.
Monitor MonitorFor(const Rect& r, std::span<const Monitor> monitors);

// Whether a strut band running from start to end along an edge meets the span
// [spanStart, spanStart+spanLen); a band with end <= start covers the whole edge.
bool SpansEdge(int64_t start, int64_t end, int64_t spanStart, int64_t spanLen);

// The part of monitor m that the docks' struts leave free; screen when m's rectangle is empty,
// m's own rectangle when the struts would consume all of it.
Rect UsableOn(const Monitor& m, const Rect& screen, std::span<const Strut> struts);

// m's rectangle within the work area: work when m is empty, m's rectangle when work is empty or
// does not meet it, else their intersection.
Rect WorkAreaOn(const Monitor& m, const Rect& work);

// Where a surface asked for by spec lies on screen: the requested rectangle clamped to the
// screen, or a strip along the top or bottom of the screen for an anchored surface.
Rect SurfaceRect(const Rect& screen, const SurfaceSpec& spec);
// A strip of ClampThickness(screen.H, thickness) along the top ("top") or bottom (any other
// anchor) of the screen.
Rect AnchorRect(const Rect& screen, std::string_view anchor, int64_t thickness);
// 1 when screenH <= 0 or thickness <= 0, else min(thickness, screenH).
int64_t ClampThickness(int64_t screenH, int64_t thickness);
// r with a size no larger than the screen's (a non-positive size becomes the screen's) and a
// position that keeps it on the screen.
Rect ClampToScreen(const Rect& r, const Rect& screen);

}  // namespace lumelui::backend
