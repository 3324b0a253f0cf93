#!/usr/bin/python3
"""Builds huge_outline_test.ttf: a font of 16 units per em whose glyph 1 is a square 16,000 units
(1,000 em) a side, and which maps no character (so fontconfig never offers it as a fallback).
At 20 pixels per em the square would render as a 20,000 x 20,000 bitmap: it checks that layer
masks are refused by their outline's extent before FreeType allocates them.

Run with Debian's /usr/bin/python3 (python3-fonttools):
    /usr/bin/python3 make_huge_outline_test_font.py huge_outline_test.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def main(out):
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 16000))
    pen.lineTo((16000, 16000))
    pen.lineTo((16000, 0))
    pen.closePath()
    square = pen.glyph()
    fb = FontBuilder(16, isTTF=True)
    fb.setupGlyphOrder([".notdef", "huge"])
    fb.setupCharacterMap({})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "huge": square})
    fb.setupHorizontalMetrics({".notdef": (16, 0), "huge": (16000, 0)})
    fb.setupHorizontalHeader(ascent=14, descent=-2)
    fb.setupNameTable({"familyName": "LumelUI Huge Outline Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=14, sTypoDescender=-2, usWinAscent=14, usWinDescent=2)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "huge_outline_test.ttf")
