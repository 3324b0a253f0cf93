/*
 * Turns display-list operations into one-line text listings for tests. DumpOp always writes the
 * kind, the rectangle and the colour, then appends only the fields that are non-zero or non-empty,
 * in a fixed order that ends with the quoted text. DumpLines, Dump and DumpKind each walk
 * List::Ops in drawing order and pass every operation to DumpOp; they differ only in how they
 * collect the lines. Num formats every float in a listing.
 */
#include "framework/paint/testing/dump.h"

#include <fmt/format.h>

#include "framework/base/format.h"

namespace lumelui::paint::testing {

std::string Num(double v) {
  // Fixed three places, then trailing zeros and a bare point are stripped, so 0.5 gives "0.500"
  // and then "0.5", and 2 gives "2".
  std::string s = fmt::format("{:.3f}", v);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.0001 rounds to "-0.000" and strips to "-0", so it is mapped to "0"
  // to match an exact zero.
  if (s == "-0") s = "0";
  return s;
}

std::string DumpOp(const Op& op) {
  std::string s = fmt::format("{} {} {} {} {} ({} {} {} {})", op.Kind, op.Rect.X, op.Rect.Y,
                              op.Rect.W, op.Rect.H, Num(op.Colour.R), Num(op.Colour.G),
                              Num(op.Colour.B), Num(op.Colour.A));
  if (op.Radius != 0) s += fmt::format(" r={}", op.Radius);
  if (!op.Image.empty()) s += fmt::format(" img={}", op.Image);
  if (!op.Fit.empty()) s += fmt::format(" fit={}", op.Fit);
  // The mask is shown only when it clips, which is when both its width and height are positive.
  if (op.Mask.W > 0 && op.Mask.H > 0)
    s += fmt::format(" mask={},{},{},{}", op.Mask.X, op.Mask.Y, op.Mask.W, op.Mask.H);
  if (op.Texture != 0) s += fmt::format(" tex={}", op.Texture);
  if (!op.Points.empty()) {
    s += " pts=";
    for (const Point& p : op.Points) s += fmt::format("({},{})", Num(p.X), Num(p.Y));
  }
  if (op.Pitch != 0) s += fmt::format(" pitch={}", op.Pitch);
  if (op.Face) s += fmt::format(" face={}", base::Quote(op.Face->Name()));
  // The text always comes last.
  if (!op.Text.empty()) s += " " + base::Quote(op.Text);
  return s;
}

std::vector<std::string> DumpLines(const List& list) {
  std::vector<std::string> out;
  for (const Op& op : list.Ops()) out.push_back(DumpOp(op));
  return out;
}

std::string Dump(const List& list) {
  std::string out;
  for (const Op& op : list.Ops()) {
    out += DumpOp(op);
    out += '\n';
  }
  return out;
}

std::vector<std::string> DumpKind(const List& list, std::string_view kind) {
  std::vector<std::string> out;
  for (const Op& op : list.Ops())
    if (op.Kind == kind) out.push_back(DumpOp(op));
  return out;
}

}  // namespace lumelui::paint::testing
