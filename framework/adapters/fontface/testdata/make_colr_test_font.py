#!/usr/bin/python3
"""Builds colr_test.ttf, the small COLR version 1 font the colour-glyph tests draw.

Run with Debian's /usr/bin/python3 (python3-fonttools):
    /usr/bin/python3 make_colr_test_font.py colr_test.ttf

1000 units per em; at a pixel size of 20 one pixel is 50 units, and every edge below falls on a
pixel boundary so that pixels inside the shapes have full coverage. The base glyphs have no
outline of their own: only their paint graphs draw anything.

Palette 0: 0 red, 1 green, 2 blue, 3 yellow, 4 (10, 20, 30) at alpha 128.
  U+E000  layers: square A red, square B green at alpha 0.5, square C blue
  U+E001  square "tall" filled by a linear gradient: red at 0, yellow at 0.4, blue at 1
  U+E002  layers: square A with a radial gradient whose stop at 0.5 is the foreground colour,
          square C in the foreground colour at alpha 0.5
  U+E003  layers: square A scaled by 0.5 about the origin, translated by (500, 250), blue;
          square A under the affine (0, 1, -1, 0, 500, 0) (a quarter turn), green
  U+E0D0  composite: backdrop square A red, source square B blue
  U+1F600 PaintColrGlyph of U+E000
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.otTables import PaintFormat as F


def rect(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def solid(index, alpha=1.0):
    return {"Format": F.PaintSolid, "PaletteIndex": index, "Alpha": alpha}


def glyph(name, paint):
    return {"Format": F.PaintGlyph, "Glyph": name, "Paint": paint}


def stops(*items):
    return {"Extend": "pad",
            "ColorStop": [{"StopOffset": o, "PaletteIndex": i, "Alpha": a} for o, i, a in items]}


def main(out):
    shapes = {
        "sqA": (0, 0, 500, 500),
        "sqB": (250, 250, 750, 750),
        "sqC": (500, 0, 1000, 500),
        "tall": (0, -200, 500, 800),
    }
    colour = {"uniE000": 0xE000, "uniE001": 0xE001, "uniE002": 0xE002, "uniE003": 0xE003,
              "uniE0D0": 0xE0D0, "u1F600": 0x1F600}
    order = [".notdef"] + list(shapes) + list(colour)
    outlines = {".notdef": empty()}
    metrics = {".notdef": (1000, 0)}
    for name, box in shapes.items():
        outlines[name] = rect(*box)
        metrics[name] = (1000, box[0])  # left side bearing = xMin
    for name in colour:
        outlines[name] = empty()
        metrics[name] = (1000, 0)

    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({cp: name for name, cp in colour.items()})
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "LumelUI COLR Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.setupCPAL([[(1, 0, 0, 1), (0, 1, 0, 1), (0, 0, 1, 1), (1, 1, 0, 1),
                   (10 / 255, 20 / 255, 30 / 255, 128 / 255)]])
    fb.setupCOLR({
        "uniE000": {"Format": F.PaintColrLayers, "Layers": [
            glyph("sqA", solid(0)), glyph("sqB", solid(1, 0.5)), glyph("sqC", solid(2))]},
        "uniE001": glyph("tall", {
            "Format": F.PaintLinearGradient,
            "ColorLine": stops((0.0, 0, 1.0), (0.4, 3, 1.0), (1.0, 2, 1.0)),
            "x0": 0, "y0": 0, "x1": 500, "y1": 0, "x2": 0, "y2": 500}),
        "uniE002": {"Format": F.PaintColrLayers, "Layers": [
            glyph("sqA", {
                "Format": F.PaintRadialGradient,
                "ColorLine": stops((0.0, 2, 1.0), (0.5, 0xFFFF, 1.0), (1.0, 0, 1.0)),
                "x0": 250, "y0": 250, "r0": 0, "x1": 250, "y1": 250, "r1": 250}),
            glyph("sqC", solid(0xFFFF, 0.5))]},
        "uniE003": {"Format": F.PaintColrLayers, "Layers": [
            {"Format": F.PaintTranslate, "dx": 500, "dy": 250, "Paint": {
                "Format": F.PaintScaleUniform, "scale": 0.5, "Paint": glyph("sqA", solid(2))}},
            {"Format": F.PaintTransform,
             "Transform": {"xx": 0, "yx": 1, "xy": -1, "yy": 0, "dx": 500, "dy": 0},
             "Paint": glyph("sqA", solid(1))}]},
        "uniE0D0": {"Format": F.PaintComposite, "CompositeMode": "src_over",
                    "SourcePaint": glyph("sqB", solid(2)),
                    "BackdropPaint": glyph("sqA", solid(0))},
        "u1F600": {"Format": F.PaintColrGlyph, "Glyph": "uniE000"},
    }, version=1)
    fb.save(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "colr_test.ttf")
