// Helpers for the package's tests: big-endian byte builders, an sfnt writer and the fixture
// font's location. Header-only so that it stays out of the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumelui::fontface::testfonts {

using Bytes = std::vector<std::uint8_t>;

inline void be16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void be24(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 16));
  be16(b, v);
}
inline void be32(Bytes& b, std::uint32_t v) {
  be16(b, v >> 16);
  be16(b, v);
}

// An sfnt file holding the given tables (records in tag order, each table 4-byte aligned).
inline Bytes Sfnt(std::uint32_t version, const std::map<std::string, Bytes>& tables) {
  Bytes out;
  be32(out, version);
  be16(out, static_cast<std::uint32_t>(tables.size()));
  be16(out, 0);
  be16(out, 0);
  be16(out, 0);
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  Bytes body;
  for (auto& [tag, data] : tables) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<std::uint8_t>(tag.size() > std::size_t(i) ? tag[i] : ' '));
    be32(out, 0);
    be32(out, offset + static_cast<std::uint32_t>(body.size()));
    be32(out, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    while (body.size() % 4 != 0) body.push_back(0);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A COLR version 1 table: header, base glyph list right after it, then the paint area `blob`.
// Root offsets and the layer list offset are given relative to the start of the blob.
inline Bytes colrTable(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& roots,
                       const Bytes& blob, std::optional<std::uint32_t> layerList = std::nullopt) {
  const std::uint32_t listAt = 34;
  const std::uint32_t blobAt = listAt + 4 + 6 * static_cast<std::uint32_t>(roots.size());
  Bytes t;
  be16(t, 1);
  for (int i = 0; i < 12; i++) t.push_back(0);
  be32(t, listAt);
  be32(t, layerList ? blobAt + *layerList : 0);
  for (int i = 0; i < 12; i++) t.push_back(0);
  be32(t, static_cast<std::uint32_t>(roots.size()));
  for (auto [gid, off] : roots) {
    be16(t, gid);
    be32(t, blobAt - listAt + off);
  }
  t.insert(t.end(), blob.begin(), blob.end());
  return t;
}

// Paint builders (each returns the paint's bytes; child offsets are relative to the paint).
inline Bytes solid(std::uint16_t index, double alpha = 1.0) {
  Bytes p{2};
  be16(p, index);
  be16(p, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(alpha * 16384))));
  return p;
}
inline Bytes paintGlyph(std::uint32_t child, std::uint16_t gid) {
  Bytes p{10};
  be24(p, child);
  be16(p, gid);
  return p;
}
inline Bytes translate(std::uint32_t child, std::int16_t dx, std::int16_t dy) {
  Bytes p{14};
  be24(p, child);
  be16(p, static_cast<std::uint16_t>(dx));
  be16(p, static_cast<std::uint16_t>(dy));
  return p;
}
inline Bytes f2(double v) {
  Bytes p;
  be16(p, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 16384))));
  return p;
}
inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

// The package's testdata folder, named by the build (a path from __FILE__ is relative to the build
// folder when the compiler runs under ccache, and tests run from their own folders).
inline std::filesystem::path TestDataDir() { return LUMELUI_FONTFACE_TESTDATA; }

// The small COLR version 1 font made by testdata/make_colr_test_font.py.
inline std::filesystem::path FixturePath() { return TestDataDir() / "colr_test.ttf"; }

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumelui::fontface::testfonts
