#!/usr/bin/python3
"""Builds metrics_test.ttf: a font whose vertical metrics are all zero and which has neither "H"
nor "M", only a square "a" and the space. It checks the defaults a system face falls back on.

Run with Debian's /usr/bin/python3 (python3-fonttools):
    /usr/bin/python3 make_metrics_test_font.py metrics_test.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def main(out):
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 500))
    pen.lineTo((500, 500))
    pen.lineTo((500, 0))
    pen.closePath()
    square = pen.glyph()
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "space", "a"])
    fb.setupCharacterMap({0x20: "space", 0x61: "a"})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "space": TTGlyphPen(None).glyph(), "a": square})
    fb.setupHorizontalMetrics({".notdef": (600, 0), "space": (600, 0), "a": (600, 100)})
    fb.setupHorizontalHeader(ascent=0, descent=0, lineGap=0)
    fb.setupNameTable({"familyName": "LumelUI Metrics Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=0, sTypoDescender=0, sTypoLineGap=0, usWinAscent=0, usWinDescent=0)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "metrics_test.ttf")
