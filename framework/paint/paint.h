// The display list: the only channel between the widgets and the renderer. Every frame the frame
// loop empties one list, the scene appends drawing operations in painter's order (later over
// earlier) and the renderer executes it. Operations are plain records; the list draws nothing and
// holds no GPU state.
//
// Coordinates are surface pixels, origin top-left, y down. Colours are straight RGBA from 0 to 1.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/error.h"
#include "framework/lumel/frame.h"
#include "framework/lumel/params.h"
#include "framework/text/face.h"

namespace lumelui::paint {

// Straight (not premultiplied) colour, nominally 0 to 1.
struct RGBA {
  float R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
};

struct Point {
  float X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

// Names a registered image: an embedded toolkit picture by its file name without the extension
// ("search", "close"), or a terminal colour glyph "emoji:<n>:<text>".
using ImageID = std::string;

// 8-bit R, G, B, A per pixel, rows from the top, no padding between rows.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;

  // No size, or a pixel buffer that is not exactly Width x Height x 4 bytes. Never drawn.
  bool Empty() const;
};

// How an image fills its rectangle: ImageFitCover keeps the aspect ratio and crops equally on both
// sides of the squeezed axis; any other value stretches the whole image.
using ImageFit = std::string;
inline constexpr std::string_view ImageFitCover = "cover";

// Which operation; compared as an exact string.
using OpKind = std::string;
inline constexpr std::string_view OpRect = "rect";
inline constexpr std::string_view OpText = "text";
inline constexpr std::string_view OpImage = "image";
inline constexpr std::string_view OpLumel = "lumel";
inline constexpr std::string_view OpPolygon = "polygon";
inline constexpr std::string_view OpClipPush = "clip-push";
inline constexpr std::string_view OpClipPop = "clip-pop";
inline constexpr std::string_view OpEdgeGlow = "edge-glow";
inline constexpr std::string_view OpTexture = "texture";
inline constexpr std::string_view OpTextVertical = "text-vertical";

// One drawing operation. A field that the kind does not use is zero.
struct Op {
  OpKind Kind;
  backend::Rect Rect;         // area; for text only X and Y (the line's top-left pen position)
  RGBA Colour;                // fill, ink or tint
  std::string Text;           // UTF-8 text of a text operation
  ImageID Image;              // the image of an image operation
  int Radius = 0;             // corner radius of a rectangle or image; 0 for square corners
  std::vector<Point> Points;  // outline of a polygon, in order
  std::uint32_t Texture = 0;  // GPU texture name of a texture operation
  backend::Rect Mask;         // when W and H are both positive: the rounded box that clips instead
  ImageFit Fit;               // how an image fills Rect
  text::FacePtr Face;         // face of a text operation; null means the renderer's UI face
  lumel::Params Params;       // material parameters of a plate operation
  // Fixed pitch of a text operation in pixels; 0 for none. When above 0, character i of Text (code
  // points; an invalid byte is one character) has its pen at Rect.X + i x Pitch whatever its own
  // advance, and every character takes its cell: one the face cannot draw is drawn as the face's
  // U+FFFD, or left blank when the face has none of that either. A space or U+0000 draws nothing.
  // A wide character covers two cells when the character after it is a blank for its right half.
  int Pitch = 0;
};

// A list of operations in drawing order. Made once by the frame loop, reset at the start of every
// build and reused, so that a steady frame appends without allocating: Reset keeps every slot's
// storage and the next append reuses it.
class List {
 public:
  // The operations appended since the last Reset, in drawing order.
  std::span<const Op> Ops() const { return {ops_.data(), len_}; }
  std::size_t Len() const { return len_; }

  // Empties the list, keeping its storage for reuse.
  void Reset();

  // Appends an operation as given (any kind, unchecked); for producers and tests that need a
  // record the helpers below do not make.
  void Append(const Op& op);

  // "rect" with radius 0; nothing for an empty rectangle.
  void Rect(const backend::Rect& r, RGBA colour);
  // "rect" with radius clamped to 0 .. half the shorter side; nothing for an empty rectangle.
  void RoundRect(const backend::Rect& r, RGBA colour, int radius);
  // "text" in the renderer's UI face; nothing for empty text (the rectangle is not tested).
  void Text(const backend::Rect& r, RGBA colour, std::string_view text);
  // "text" in the given face; nothing for empty text.
  void TextFace(const backend::Rect& r, const text::FacePtr& face, RGBA colour,
                std::string_view text);
  // "text" in the given face with character i at r.X + i x pitch (see Op::Pitch); nothing for
  // empty text. A pitch below 1 draws the text as TextFace does.
  void TextPitch(const backend::Rect& r, const text::FacePtr& face, RGBA colour,
                 std::string_view text, int pitch);
  // The text in the shadow colour at r moved by (+1, +1), then in colour at r; UI face.
  void TextShadow(const backend::Rect& r, RGBA colour, RGBA shadow, std::string_view text);
  // The text in the shadow colour at r moved by (0, +3), then in colour at r; the given face.
  void TextShadowFace(const backend::Rect& r, const text::FacePtr& face, RGBA colour, RGBA shadow,
                      std::string_view text);
  // "image" of a registered image multiplied by colour; nothing for an empty rectangle or id.
  void Image(const backend::Rect& r, std::string_view id, RGBA colour);
  // The image at r moved by (dx, dy) in the shadow colour, then at r in the tint.
  void ImageShadow(const backend::Rect& r, std::string_view id, RGBA tint, RGBA shadow, int dx,
                   int dy);
  // `layers` rounded rings from the outermost inwards whose stacked alpha is colour.A; nothing for
  // an empty rectangle or layers <= 0.
  void Shadow(const backend::Rect& r, RGBA colour, int radius, int dx, int dy, int layers);
  // "lumel" with the parameters clamped; nothing for an empty rectangle.
  void Lumel(const backend::Rect& r, const lumel::Params& params);
  // "polygon" with a copy of the points and their bounds as Rect; nothing for fewer than 3 points
  // or a colour whose alpha is not above 0.
  void Polygon(std::span<const Point> points, RGBA colour);
  // Starts clipping to r intersected with the enclosing clip (r is not tested).
  void PushClip(const backend::Rect& r);
  // Restores the enclosing clip.
  void PopClip();
  // The lit rim of a plate; nothing for an empty rectangle.
  void EdgeGlow(const backend::Rect& r, RGBA colour);

  // Whether the clip operations nest: no pop without a matching earlier push, and none left open.
  bool Balanced() const;

 private:
  // The next slot, cleared to a zero operation of the given kind but keeping its storage.
  Op& next(std::string_view kind);

  std::vector<Op> ops_;  // ops_[0, len_) are live; the rest are kept for their storage
  std::size_t len_ = 0;

  struct offsetMark {
    int at = 0, dx = 0, dy = 0;
  };
  std::vector<offsetMark> offsets_;  // only ever emptied
};

// A new, empty list.
List NewList();

// Draws a whole list for one frame (the OpenGL renderer).
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Error Execute(const List& list, const lumel::Frame& frame) = 0;
};

// Makes images available to later image operations; an id already registered is replaced.
class ImageRegistry {
 public:
  virtual ~ImageRegistry() = default;
  virtual Error AddImages(const std::map<ImageID, paint::Image>& images) = 0;
};

// Each byte divided by 255.
RGBA Colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// a + (b - a) * t on each channel.
RGBA Lerp(RGBA a, RGBA b, float t);
// r moved by (dx, dy).
backend::Rect Offset(const backend::Rect& r, std::int64_t dx, std::int64_t dy);
// Half-open containment: r.X <= x < r.X + W and r.Y <= y < r.Y + H.
bool Contains(const backend::Rect& r, std::int64_t x, std::int64_t y);
// The overlap of a and b, or the all-zero rectangle when it has no area.
backend::Rect Intersect(const backend::Rect& a, const backend::Rect& b);
// A square of the side (at most r.W) centred in r, halves truncated toward zero.
backend::Rect Square(const backend::Rect& r, std::int64_t side);

// The triangles that fill a simple polygon outline, three points each, in drawing order; empty
// when there is nothing to draw. Ear clipping, falling back to a fan for what cannot be clipped.
std::vector<Point> Triangulate(std::span<const Point> points);

namespace detail {
// Radius clamped to 0 .. min(W, H) / 2.
int clampRadius(int radius, const backend::Rect& r);
// Alpha of one of `layers` stacked rings that together give alpha a.
float layerAlpha(float a, int layers);
// (min X, min Y, max X - min X + 1, max Y - min Y + 1), each bound truncated toward zero first.
backend::Rect boundsOf(std::span<const Point> points);
}  // namespace detail

}  // namespace lumelui::paint
