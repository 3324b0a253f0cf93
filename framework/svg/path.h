// SVG path data: path tokens (command letters and numbers) turned into polylines, every Bezier
// curve flattened into 16 straight segments; SVG's affine transforms and a few named colours.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/paint/paint.h"

namespace lumelui::svg {

// The polylines of one path: Subpaths[i] holds at least two points and Closed[i] tells whether a
// close command ended it.
struct Path {
  std::vector<std::vector<paint::Point>> Subpaths;
  std::vector<bool> Closed;
};

// Splits path data into tokens: single command letters and numbers. Separators are white space
// and commas; a sign starts a new number, as does a second decimal point ("1.5.5" is 1.5 and .5);
// an exponent keeps its sign ("1e-3"). Any other character becomes a one-character token of its
// own (it is neither a command nor a number, so the reader stops there).
std::vector<std::string> Tokenize(std::string_view data);

// Reads path data. Each command letter is looked up in the command table; a command that reads
// numbers repeats while numbers follow it (a repeated move draws lines, as SVG says); a command
// that consumed no token (a close) is never repeated, so numbers after it end reading. Reading stops
// at the first command that fails, at a letter without a handler (arcs included) and at a token
// that is not a command where one is expected. Whatever was drawn before the stop is kept.
Path ParsePath(std::string_view data);
// The same over tokens already split.
Path ParseTokens(std::vector<std::string> tokens);

// A 2-D affine transform in SVG's convention: (x, y) maps to (a*x + c*y + e, b*x + d*y + f).
// A matrix whose set is false means no transform.
struct Matrix {
  float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  bool set = false;

  bool operator==(const Matrix&) const = default;

  // The matrix itself when set, else the identity (set).
  Matrix orIdentity() const;
  // This matrix applied after n (n first); m.orIdentity() when n is not set.
  Matrix times(const Matrix& n) const;
  // The point mapped by this matrix (unchanged when not set).
  paint::Point Apply(paint::Point p) const;
  // Every point mapped in place.
  void ApplyAll(std::span<paint::Point> points) const;
};

// The transform of the given name ("translate", "scale", "matrix", "rotate") over its arguments
// (missing arguments read as 0, extra ones are ignored); nothing for an unknown name.
std::optional<Matrix> Transform(std::string_view name, std::span<const float> args);

// Rotation by args[0] degrees, about the point (args[1], args[2]) when there are three or more.
Matrix rotation(std::span<const float> args);

// The colour of one of the 20 named colours, alpha 1; nothing for another name.
std::optional<paint::RGBA> NamedColour(std::string_view name);

// True for one byte from "MmLlHhVvCcSsQqTtAaZz" (arcs count although nothing handles them).
bool isCommandToken(std::string_view token);

// The point at t of the cubic Bezier p0 p1 p2 p3, in 32-bit floats.
paint::Point cubicAt(paint::Point p0, paint::Point p1, paint::Point p2, paint::Point p3, float t);

// The interpreter's state over one path.
struct pathCursor {
  std::vector<std::string> tokens;
  std::int64_t at = 0;  // index of the next token
  paint::Point current;
  paint::Point start;    // first point of the subpath under construction
  paint::Point control;  // last control point, mirrored by the smooth commands
  std::vector<std::vector<paint::Point>> out;
  std::vector<paint::Point> sub;
  std::vector<bool> closed;

  // The next number, or nothing (consuming the token when it is not a command but fails to parse).
  std::optional<float> number();
  // x then y; fails when either fails (an x already read stays consumed).
  std::optional<paint::Point> pair();

  bool move(bool relative);
  bool line(bool relative);
  bool horizontal(bool relative);
  bool vertical(bool relative);
  bool cubic(bool relative);
  bool smoothCubic(bool relative);
  bool quadratic(bool relative);
  bool smoothQuadratic(bool relative);
  bool close();

  // Runs the handler of a command letter; nothing when the table has none.
  std::optional<bool> run(char letter);

  void emitCubic(paint::Point c1, paint::Point c2, paint::Point end);
  void emitQuadratic(paint::Point c, paint::Point end);
  // Moves sub to out when it holds at least two points; empties it in every case.
  void endSubpath(bool closedFlag);
};

}  // namespace lumelui::svg
