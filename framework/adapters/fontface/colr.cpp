/*
 * Reads an OpenType font's table directory, the units per em from head, the CPAL palette and a
 * version-1 COLR base glyph list, then flattens a colour glyph's paint graph into layers, each a
 * glyph id, a transform and one colour. reader is a big-endian cursor whose first error sticks, so
 * callers read several fields and check once. parseCOLR fills baseGlyph through readBaseGlyphs,
 * and layersFor looks glyphs up there. paintWalk descends the graph, multiplying transforms on the
 * way down, while fillAt turns each glyph's fill into a single colour. A visit budget, kMaxDepth
 * and kMaxLayers bound each walk.
 */
#include "framework/adapters/fontface/colr.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumelui::fontface::detail {

// ---- cursor ----

bytes reader::take(std::size_t n) {
  // Once err_ is set, every later take returns an empty span, so the reads built on it yield 0.
  if (err_) return {};
  // Checking n first and then pos_ against size - n keeps pos_ + n from wrapping for a huge n. A
  // failed take also moves the cursor to the end.
  if (n > data_.size() || pos_ > data_.size() - n) {
    err_ = ErrMalformedTable;
    pos_ = data_.size();
    return {};
  }
  bytes out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::uint8_t reader::uint8() {
  bytes b = take(1);
  return b.empty() ? 0 : b[0];
}

std::uint16_t reader::uint16() {
  bytes b = take(2);
  // Big-endian: bytes 0x01, 0x02 give 0x0102.
  return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::int16_t reader::int16() { return static_cast<std::int16_t>(uint16()); }

std::uint32_t reader::uint24() {
  bytes b = take(3);
  return b.empty() ? 0 : (std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2]);
}

std::uint32_t reader::uint32() {
  bytes b = take(4);
  return b.empty() ? 0
                   : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                      std::uint32_t{b[2]} << 8 | b[3]);
}

// 2.14 fixed point: 16384 reads as 1.0 and -16384 as -1.0.
double reader::f2dot14() { return int16() / 16384.0; }

// 16.16 fixed point: 0x00018000 reads as 1.5.
double reader::fixed() { return static_cast<std::int32_t>(uint32()) / 65536.0; }

// A fresh cursor over the same bytes at an absolute offset; it does not inherit this cursor's
// error. An offset equal to the size is accepted, and its first read fails.
reader reader::at(std::int64_t offset) const {
  reader r(data_);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > data_.size()) {
    r.err_ = ErrMalformedTable;
    r.pos_ = data_.size();
  } else {
    r.pos_ = static_cast<std::size_t>(offset);
  }
  return r;
}

// ---- transforms and colours ----

affine affine::mul(const affine& m) const {
  // The result applied to a point p gives this(m(p)): m acts first, then this.
  affine o;
  o.xx = xx * m.xx + xy * m.yx;
  o.yx = yx * m.xx + yy * m.yx;
  o.xy = xx * m.xy + xy * m.yy;
  o.yy = yx * m.xy + yy * m.yy;
  o.dx = xx * m.dx + xy * m.dy + dx;
  o.dy = yx * m.dx + yy * m.dy + dy;
  return o;
}

// Angles are in half turns, so 0.5 is a quarter turn, with cos 0 and sin 1.
affine rotation(double halfTurns) {
  double t = halfTurns * std::numbers::pi;
  double c = std::cos(t), s = std::sin(t);
  return {c, s, -s, c, 0, 0};
}

// Also in half turns: 0.25 gives a tangent of 1, a 45-degree skew.
affine skew(double xHalfTurns, double yHalfTurns) {
  return {1, std::tan(yHalfTurns * std::numbers::pi), -std::tan(xHalfTurns * std::numbers::pi), 1,
          0, 0};
}

// Moves (cx, cy) to the origin, applies m, then moves it back, so the centre stays fixed.
affine aroundCentre(const affine& m, double cx, double cy) {
  affine to{1, 0, 0, 1, cx, cy};
  affine from{1, 0, 0, 1, -cx, -cy};
  return to.mul(m).mul(from);
}

double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

// ---- table directory, head, CPAL ----

Result<tables> readTables(bytes file) {
  reader r(file);
  std::uint32_t version = r.uint32();
  // Only these two sfnt versions are accepted.
  if (!r.ok() || (version != 0x00010000u && version != 0x4F54544Fu)) return Fail(ErrMalformedTable);
  std::uint16_t numTables = r.uint16();
  // searchRange, entrySelector and rangeShift are not needed.
  r.skip(6);
  tables out;
  for (unsigned i = 0; i < numTables && r.ok(); i++) {
    bytes tag = r.take(4);
    r.skip(4);  // checksum
    // Held in 64 bits so offset + length of two 32-bit values cannot wrap. A table reaching past
    // the file is dropped rather than failing the directory, and a repeated tag keeps the later
    // entry.
    std::uint64_t offset = r.uint32();
    std::uint64_t length = r.uint32();
    if (!r.ok()) break;
    if (offset + length > file.size()) continue;
    out[std::string(reinterpret_cast<const char*>(tag.data()), 4)] =
        file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }
  // Only a directory cut short fails; out-of-range tables were already skipped.
  if (!r.ok()) return Fail(ErrMalformedTable);
  return out;
}

Result<std::vector<rgba>> parseCPAL(bytes cpal) {
  if (cpal.empty()) return Fail(ErrTableNotPresent);
  reader r(cpal);
  r.uint16();  // version
  std::uint16_t numEntries = r.uint16();
  r.uint16();  // numPalettes
  std::uint16_t numRecords = r.uint16();
  std::uint32_t recordsOffset = r.uint32();
  std::uint16_t first = r.uint16();
  if (!r.ok() || numEntries == 0 || numRecords == 0) return Fail(ErrMalformedTable);
  // The first palette's starting record index picks its colours; records are four bytes, so first
  // = 3 starts 12 bytes past recordsOffset.
  reader c = r.at(std::int64_t{recordsOffset} + 4 * std::int64_t{first});
  if (!c.ok()) return Fail(ErrMalformedTable);
  std::vector<rgba> palette;
  // Stops at the last colour record, so the palette can hold fewer than numEntries colours.
  for (unsigned i = 0; i < numEntries && unsigned{first} + i < numRecords; i++) {
    rgba e;
    e.b = c.uint8();
    e.g = c.uint8();
    e.r = c.uint8();
    e.a = c.uint8();
    if (!c.ok()) return Fail(ErrMalformedTable);
    palette.push_back(e);
  }
  return palette;
}

namespace {

Result<double> unitsPerEm(const tables& t) {
  auto it = t.find("head");
  // unitsPerEm is the uint16 at offset 18, so head needs 20 bytes.
  if (it == t.end() || it->second.size() < 20) return Fail(ErrTableNotPresent);
  reader r(it->second);
  r.skip(18);
  std::uint16_t upem = r.uint16();
  if (!r.ok() || upem == 0) return Fail(ErrMalformedTable);
  return static_cast<double>(upem);
}

}  // namespace

Error colrFont::readBaseGlyphs() {
  reader r(colr);
  std::uint16_t version = r.uint16();
  if (!r.ok()) return ErrMalformedTable;
  // Any version other than 1 reports the table as absent.
  if (version != 1) return ErrTableNotPresent;
  // Skips the version-0 counts and offsets (2 + 4 + 4 + 2 bytes) to reach the two list offsets.
  r.skip(12);
  std::uint32_t listOffset = r.uint32();
  // Left at 0 when the font has no layer list; colrLayers then draws nothing.
  layerList = r.uint32();
  if (!r.ok() || listOffset == 0) return ErrMalformedTable;

  reader l = r.at(listOffset);
  std::uint32_t count = l.uint32();
  // Each record is 6 bytes, so a larger count cannot fit in the table; rejecting it first bounds
  // the loop.
  if (!l.ok() || count > colr.size() / 6) return ErrMalformedTable;
  for (std::uint32_t i = 0; i < count; i++) {
    std::uint16_t gid = l.uint16();
    std::uint32_t paint = l.uint32();
    if (!l.ok()) return ErrMalformedTable;
    // Paint offsets are relative to the list; stored as offsets from the start of COLR. A repeated
    // gid keeps the last record.
    baseGlyph[gid] = std::uint64_t{listOffset} + paint;
  }
  return {};
}

Result<colrFont> parseCOLR(bytes file) {
  auto t = readTables(file);
  if (!t) return Fail(t.error());
  auto colrIt = t->find("COLR");
  if (colrIt == t->end()) return Fail(ErrTableNotPresent);
  auto upem = unitsPerEm(*t);
  if (!upem) return Fail(upem.error());
  auto cpalIt = t->find("CPAL");
  // Without CPAL, parseCPAL fails with ErrTableNotPresent and so does the whole parse.
  auto palette = parseCPAL(cpalIt == t->end() ? bytes{} : cpalIt->second);
  if (!palette) return Fail(palette.error());

  colrFont f;
  f.colr.assign(colrIt->second.begin(), colrIt->second.end());
  f.palette = std::move(*palette);
  f.upem = *upem;
  if (Error e = f.readBaseGlyphs()) return Fail(e);
  return f;
}

// ---- colours of fills ----

rgba colrFont::colourAt(std::uint16_t paletteIndex, double alpha, rgba ink) const {
  rgba base;
  // 0xFFFF names the text colour; an index past the palette gives a default rgba.
  if (paletteIndex == 0xFFFF) {
    base = ink;
  } else if (paletteIndex >= palette.size()) {
    return {};
  } else {
    base = palette[paletteIndex];
  }
  // The paint's alpha scales the colour's: alpha 0.5 on a palette alpha of 200 gives floor(255 ×
  // 0.392 + 0.5) = 100.
  double a = std::floor(255 * clamp01(clamp01(alpha) * base.a / 255.0) + 0.5);
  base.a = static_cast<std::uint8_t>(a);
  return base;
}

bool colrFont::solidFill(reader& r, rgba ink, rgba* out) const {
  std::uint16_t index = r.uint16();
  double alpha = r.f2dot14();
  if (!r.ok()) return false;
  *out = colourAt(index, alpha, ink);
  return true;
}

// The gradient is reduced to the colour of the stop nearest 0.5; on a tie the earlier stop wins.
// Stops at 0, 0.4 and 1 give the 0.4 colour. The colour line offset is relative to this paint.
bool colrFont::gradientFill(std::int64_t offset, reader& r, int format, rgba ink,
                            rgba* out) const {
  std::uint32_t lineOffset = r.uint24();
  if (!r.ok()) return false;
  reader c = r.at(offset + lineOffset);
  c.uint8();  // extend
  std::uint16_t numStops = c.uint16();
  if (!c.ok() || numStops < 1 || numStops > kMaxStops) return false;
  bool variable = format == 5 || format == 7 || format == 9;
  double best = 2.0;
  rgba colour;
  for (unsigned i = 0; i < numStops; i++) {
    double stop = c.f2dot14();
    std::uint16_t index = c.uint16();
    double alpha = c.f2dot14();
    // Variable formats carry four extra bytes per stop, which are skipped.
    if (variable) c.skip(4);
    if (!c.ok()) return false;
    double d = std::fabs(stop - 0.5);
    if (d < best) {
      best = d;
      colour = colourAt(index, alpha, ink);
    }
  }
  *out = colour;
  return true;
}

namespace {

// Formats 12 to 31 are the transforms, in pairs with the same leading fields.
bool isTransform(int format) { return format >= 12 && format <= 31; }

// Reads the transform of a transform paint; the cursor stands after the child offset.
bool readTransform(int format, reader& r, std::int64_t paintOffset, affine* m) {
  switch (format) {
    case 12:
    case 13: {
      std::uint32_t off = r.uint24();
      if (!r.ok()) return false;
      // The matrix sits at an offset from this paint; if it cannot be read, the identity is used
      // and the paint still counts as a transform.
      reader t = r.at(paintOffset + off);
      affine a;
      a.xx = t.fixed();
      a.yx = t.fixed();
      a.xy = t.fixed();
      a.yy = t.fixed();
      a.dx = t.fixed();
      a.dy = t.fixed();
      *m = t.ok() ? a : affine{};
      return true;
    }
    case 14:
    case 15: {
      // A translation in font units.
      double dx = r.int16(), dy = r.int16();
      *m = {1, 0, 0, 1, dx, dy};
      return true;
    }
    case 16:
    case 17: {
      double sx = r.f2dot14(), sy = r.f2dot14();
      *m = {sx, 0, 0, sy, 0, 0};
      return true;
    }
    case 18:
    case 19: {
      double sx = r.f2dot14(), sy = r.f2dot14();
      double cx = r.int16(), cy = r.int16();
      *m = aroundCentre({sx, 0, 0, sy, 0, 0}, cx, cy);
      return true;
    }
    case 20:
    case 21: {
      double s = r.f2dot14();
      *m = {s, 0, 0, s, 0, 0};
      return true;
    }
    case 22:
    case 23: {
      double s = r.f2dot14();
      double cx = r.int16(), cy = r.int16();
      *m = aroundCentre({s, 0, 0, s, 0, 0}, cx, cy);
      return true;
    }
    case 24:
    case 25:
      *m = rotation(r.f2dot14());
      return true;
    case 26:
    case 27: {
      double a = r.f2dot14();
      double cx = r.int16(), cy = r.int16();
      *m = aroundCentre(rotation(a), cx, cy);
      return true;
    }
    case 28:
    case 29: {
      double x = r.f2dot14(), y = r.f2dot14();
      *m = skew(x, y);
      return true;
    }
    case 30:
    case 31: {
      double x = r.f2dot14(), y = r.f2dot14();
      double cx = r.int16(), cy = r.int16();
      *m = aroundCentre(skew(x, y), cx, cy);
      return true;
    }
    default:
      *m = affine{};
      // Not a transform format, so transformOrFill draws nothing for it.
      return false;
  }
}

// Spends one visit of the budget; false when it is exhausted.
bool spend(int* budget) {
  // A null budget means the search is unlimited.
  if (budget == nullptr) return true;
  if (*budget <= 0) return false;
  --*budget;
  return true;
}

}  // namespace

rgba colrFont::firstSolidBeneath(std::int64_t offset, int format, reader& r, rgba ink, int depth,
                                 int* budget) const {
  // Glyph, transform and composite paints each begin with a child offset (the source for a
  // composite); every other format falls back to ink.
  if (format == 10 || isTransform(format) || format == 32) {
    std::uint32_t child = r.uint24();
    // A child offset of 0 would name this paint itself.
    if (r.ok() && child != 0) {
      rgba c;
      if (fillAt(offset + child, ink, depth + 1, &c, budget)) return c;
    }
  }
  return ink;
}

bool colrFont::fillAt(std::int64_t offset, rgba ink, int depth, rgba* out, int* budget) const {
  // Depth and budget are checked before anything is read, so a cyclic graph ends either way.
  if (depth > kMaxDepth || !spend(budget)) return false;
  reader r = reader(colr).at(offset);
  int format = r.uint8();
  if (!r.ok()) return false;
  switch (format) {
    case 2:
    case 3:
      return solidFill(r, ink, out);
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      return gradientFill(offset, r, format, ink, out);
    default:
      *out = firstSolidBeneath(offset, format, r, ink, depth, budget);
      return true;
  }
}

// ---- flattening ----

struct paintWalk {
  // The flattened layers are built from this font's COLR bytes.
  const colrFont& font;
  rgba ink;
  std::vector<layer> layers;
  // Shared with fillAt through &budget, so fill lookups spend the same visits as the walk.
  int budget = kVisitBudget;

  void paint(std::int64_t offset, const affine& t, int depth);
  void colrLayers(reader& r, const affine& t, int depth);
  void glyph(std::int64_t offset, reader& r, const affine& t, int depth);
  void colrGlyph(reader& r, const affine& t, int depth);
  void composite(std::int64_t offset, reader& r, const affine& t, int depth);
  void transformOrFill(std::int64_t offset, int format, reader& r, const affine& t, int depth);
};

void paintWalk::paint(std::int64_t offset, const affine& t, int depth) {
  // The layer cap is checked on entry too, so deep recursion stops once kMaxLayers is reached.
  if (depth > kMaxDepth || layers.size() >= kMaxLayers || !spend(&budget)) return;
  reader r = reader(font.colr).at(offset);
  int format = r.uint8();
  if (!r.ok()) return;
  switch (format) {
    case 1:
      colrLayers(r, t, depth);
      break;
    case 10:
      glyph(offset, r, t, depth);
      break;
    case 11:
      colrGlyph(r, t, depth);
      break;
    case 32:
      composite(offset, r, t, depth);
      break;
    default:
      transformOrFill(offset, format, r, t, depth);
      break;
  }
}

void paintWalk::colrLayers(reader& r, const affine& t, int depth) {
  unsigned numLayers = r.uint8();
  std::uint32_t firstIndex = r.uint32();
  if (!r.ok() || font.layerList == 0) return;
  // The layer list is a uint32 count followed by four-byte paint offsets relative to the list's
  // start.
  reader list = r.at(font.layerList);
  std::uint32_t count = list.uint32();
  if (!list.ok()) return;
  for (unsigned i = 0; i < numLayers; i++) {
    std::uint64_t index = std::uint64_t{firstIndex} + i;
    if (index >= count) break;
    reader e = r.at(static_cast<std::int64_t>(font.layerList + 4 + 4 * index));
    std::uint32_t child = e.uint32();
    if (!e.ok()) break;
    paint(std::int64_t{font.layerList} + child, t, depth + 1);
    // Once the cap or budget runs out, the remaining layers would all return at once, so the loop
    // ends here.
    if (layers.size() >= kMaxLayers || budget <= 0) break;
  }
}

void paintWalk::glyph(std::int64_t offset, reader& r, const affine& t, int depth) {
  std::uint32_t child = r.uint24();
  std::uint16_t gid = r.uint16();
  if (!r.ok() || child == 0) return;
  rgba c;
  // A glyph whose fill cannot be resolved adds no layer; t is the transform gathered from every
  // paint above it.
  if (!font.fillAt(offset + child, ink, depth + 1, &c, &budget)) return;
  layers.push_back(layer{gid, t, {c}});
}

void paintWalk::colrGlyph(reader& r, const affine& t, int depth) {
  std::uint16_t gid = r.uint16();
  if (!r.ok()) return;
  auto it = font.baseGlyph.find(gid);
  if (it == font.baseGlyph.end()) return;
  // Reuses another base glyph's graph under the current transform; the depth limit stops a glyph
  // that names itself.
  paint(static_cast<std::int64_t>(it->second), t, depth + 1);
}

void paintWalk::composite(std::int64_t offset, reader& r, const affine& t, int depth) {
  std::uint32_t source = r.uint24();
  r.uint8();  // composite mode: drawn as plain source-over
  std::uint32_t backdrop = r.uint24();
  if (!r.ok()) return;
  // Backdrop layers come first so the source ends up drawn over them.
  if (backdrop != 0) paint(offset + backdrop, t, depth + 1);
  if (source != 0) paint(offset + source, t, depth + 1);
}

void paintWalk::transformOrFill(std::int64_t offset, int format, reader& r, const affine& t,
                                int depth) {
  std::uint32_t child = r.uint24();
  affine m;
  bool isT = readTransform(format, r, offset, &m);
  if (!isT || !r.ok() || child == 0) return;
  // t.mul(m) applies this paint's transform first, then those of the paints above it.
  paint(offset + child, t.mul(m), depth + 1);
}

std::vector<layer> colrFont::layersFor(std::uint16_t gid, rgba ink) const {
  auto it = baseGlyph.find(gid);
  if (it == baseGlyph.end()) return {};
  // Each call gets a fresh walk, so the budget applies per glyph; a glyph with no base record
  // gives no layers.
  paintWalk w{*this, ink, {}};
  w.paint(static_cast<std::int64_t>(it->second), affine{}, 0);
  return std::move(w.layers);
}

}  // namespace lumelui::fontface::detail
