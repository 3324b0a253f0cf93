#!/usr/bin/env python3
"""Draws the toolkit's artwork and the application icon and writes them as PNG files.

Deterministic: the same script always writes the same bytes. Standard library only.

    python3 scripts/generate-artwork.py            # writes into the repository
    python3 scripts/generate-artwork.py OUTDIR     # writes OUTDIR/icons, OUTDIR/images, OUTDIR/app

Outputs (repository mode):
    framework/assets/icons/<name>.png   88 icons of 64 x 64: white line art on transparent (the
                                        toolkit tints them), coloured folders
    framework/assets/images/bokeh.png   the 704 x 384 background picture
    app/assets/icon.png                 the 64 x 64 application icon

Shapes are signed distance functions; a pixel's coverage is the distance at its centre turned
into a one-pixel anti-aliased ramp, so edges are smooth without supersampling.
"""

import math
import os
import struct
import sys
import zlib

# ----------------------------------------------------------------------------------------------
# PNG output


def write_png(path, width, height, rgba):
    """rgba: bytes-like of straight RGBA, rows from the top."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw += rgba[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


# ----------------------------------------------------------------------------------------------
# Canvas: premultiplied float RGBA, shapes composited source-over.


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def _cover(self, shape):
        x0, y0, x1, y1 = shape.bbox
        x0 = max(0, int(math.floor(x0 - 2)))
        y0 = max(0, int(math.floor(y0 - 2)))
        x1 = min(self.w, int(math.ceil(x1 + 2)))
        y1 = min(self.h, int(math.ceil(y1 + 2)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                d = shape.dist(x + 0.5, y + 0.5)
                a = 0.5 - d
                if a <= 0:
                    continue
                yield x, y, (1.0 if a >= 1 else a)

    def fill(self, shape, colour):
        """colour: straight (r, g, b, a) in 0..1, or a function (x, y) -> such a tuple."""
        for x, y, cov in self._cover(shape):
            c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
            a = c[3] * cov
            p = self.px[y * self.w + x]
            k = 1 - a
            p[0] = c[0] * a + p[0] * k
            p[1] = c[1] * a + p[1] * k
            p[2] = c[2] * a + p[2] * k
            p[3] = a + p[3] * k

    def erase(self, shape):
        """Cuts the shape out of what is drawn (destination-out)."""
        for x, y, cov in self._cover(shape):
            p = self.px[y * self.w + x]
            k = 1 - cov
            for i in range(4):
                p[i] *= k

    def straight_bytes(self):
        out = bytearray(self.w * self.h * 4)
        for i, p in enumerate(self.px):
            a = p[3]
            if a <= 0:
                continue
            for c in range(3):
                out[i * 4 + c] = max(0, min(255, int(round(p[c] / a * 255))))
            out[i * 4 + 3] = max(0, min(255, int(round(a * 255))))
        return out


# ----------------------------------------------------------------------------------------------
# Shapes (signed distance: negative inside)


class Shape:
    def __init__(self, dist, bbox):
        self.dist = dist
        self.bbox = bbox


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ring(cx, cy, r, w):
    return Shape(lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2,
                 (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def _seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def line(ax, ay, bx, by, w):
    return Shape(lambda x, y: _seg_dist(x, y, ax, ay, bx, by) - w / 2,
                 (min(ax, bx) - w, min(ay, by) - w, max(ax, bx) + w, max(ay, by) + w))


def polyline(points, w, closed=False):
    segs = list(zip(points, points[1:]))
    if closed:
        segs.append((points[-1], points[0]))

    def d(x, y):
        return min(_seg_dist(x, y, a[0], a[1], b[0], b[1]) for a, b in segs) - w / 2

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(d, (min(xs) - w, min(ys) - w, max(xs) + w, max(ys) + w))


def polygon(points):
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, _seg_dist(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -best if inside else best

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(d, (min(xs), min(ys), max(xs), max(ys)))


def rrect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2, (y1 - y0) / 2

    def d(x, y):
        qx = abs(x - cx) - (hx - r)
        qy = abs(y - cy) - (hy - r)
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r

    return Shape(d, (x0, y0, x1, y1))


def rrect_outline(x0, y0, x1, y1, r, w):
    inner = rrect(x0, y0, x1, y1, r)
    return Shape(lambda x, y: abs(inner.dist(x, y)) - w / 2, (x0 - w, y0 - w, x1 + w, y1 + w))


def arc(cx, cy, r, a0, a1, w):
    """Angles in degrees, clockwise on screen from the positive x axis, a0 < a1."""
    A0, A1 = math.radians(a0), math.radians(a1)
    e0 = (cx + r * math.cos(A0), cy + r * math.sin(A0))
    e1 = (cx + r * math.cos(A1), cy + r * math.sin(A1))

    def d(x, y):
        ang = math.atan2(y - cy, x - cx)
        while ang < A0:
            ang += 2 * math.pi
        while ang > A0 + 2 * math.pi:
            ang -= 2 * math.pi
        if ang <= A1:
            return abs(math.hypot(x - cx, y - cy) - r) - w / 2
        return min(math.hypot(x - e0[0], y - e0[1]), math.hypot(x - e1[0], y - e1[1])) - w / 2

    return Shape(d, (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def union(*shapes):
    xs0 = min(s.bbox[0] for s in shapes)
    ys0 = min(s.bbox[1] for s in shapes)
    xs1 = max(s.bbox[2] for s in shapes)
    ys1 = max(s.bbox[3] for s in shapes)
    return Shape(lambda x, y: min(s.dist(x, y) for s in shapes), (xs0, ys0, xs1, ys1))


def arrowhead(tx, ty, angle, size, w):
    """An open chevron whose tip is at (tx, ty) pointing along angle (degrees)."""
    a = math.radians(angle)
    back = (tx - size * math.cos(a), ty - size * math.sin(a))
    px, py = -math.sin(a), math.cos(a)
    p1 = (back[0] + px * size, back[1] + py * size)
    p2 = (back[0] - px * size, back[1] - py * size)
    return polyline([p1, (tx, ty), p2], w)


# ----------------------------------------------------------------------------------------------
# Icons: white line art, stroke S, on a 64 x 64 canvas.

WHITE = (1.0, 1.0, 1.0, 1.0)
S = 6.0  # stroke width
ICONS = {}


def icon(name):
    def reg(fn):
        ICONS[name] = fn
        return fn

    return reg


def draw(c, *shapes):
    for s in shapes:
        c.fill(s, WHITE)


@icon("search")
def _(c):
    draw(c, ring(26, 26, 15, S), line(37, 37, 53, 53, S + 2))


@icon("minimise")
def _(c):
    draw(c, line(14, 46, 50, 46, S))


@icon("maximise")
def _(c):
    draw(c, rrect_outline(15, 15, 49, 49, 3, S))


@icon("restore")
def _(c):
    draw(c, polyline([(24, 18), (24, 13), (51, 13), (51, 40), (46, 40)], S))
    draw(c, rrect_outline(13, 24, 40, 51, 3, S))


@icon("close")
def _(c):
    draw(c, line(16, 16, 48, 48, S), line(48, 16, 16, 48, S))


@icon("add")
def _(c):
    draw(c, line(32, 12, 32, 52, S), line(12, 32, 52, 32, S))


@icon("remove")
def _(c):
    draw(c, line(12, 32, 52, 32, S))


@icon("check")
def _(c):
    draw(c, polyline([(12, 33), (26, 47), (53, 18)], S))


@icon("arrowup")
def _(c):
    draw(c, line(32, 14, 32, 52, S), arrowhead(32, 12, -90, 15, S))


@icon("arrowdown")
def _(c):
    draw(c, line(32, 12, 32, 50, S), arrowhead(32, 52, 90, 15, S))


@icon("arrowleft")
def _(c):
    draw(c, line(14, 32, 52, 32, S), arrowhead(12, 32, 180, 15, S))


@icon("arrowright")
def _(c):
    draw(c, line(12, 32, 50, 32, S), arrowhead(52, 32, 0, 15, S))


@icon("chevronup")
def _(c):
    draw(c, arrowhead(32, 20, -90, 16, S))


@icon("chevrondown")
def _(c):
    draw(c, arrowhead(32, 44, 90, 16, S))


@icon("chevronleft")
def _(c):
    draw(c, arrowhead(20, 32, 180, 16, S))


@icon("chevronright")
def _(c):
    draw(c, arrowhead(44, 32, 0, 16, S))


@icon("menu")
def _(c):
    draw(c, line(12, 18, 52, 18, S), line(12, 32, 52, 32, S), line(12, 46, 52, 46, S))


@icon("more")
def _(c):
    draw(c, circle(14, 32, 5), circle(32, 32, 5), circle(50, 32, 5))


@icon("refresh")
def _(c):
    # A clockwise circular arrow: the arc ends at the upper right, its head points onwards.
    end = math.radians(300)
    tip = (32 + 19 * math.cos(end) + 3 * -math.sin(end), 32 + 19 * math.sin(end) + 3 * math.cos(end))
    draw(c, arc(32, 32, 19, 20, 300, S), arrowhead(tip[0], tip[1], 30, 10, S))


@icon("undo")
def _(c):
    draw(c, arc(34, 36, 16, -90, 90, S), line(16, 20, 34, 20, S), line(20, 52, 34, 52, S),
         arrowhead(14, 20, 180, 10, S))


@icon("redo")
def _(c):
    draw(c, arc(30, 36, 16, 90, 270, S), line(30, 20, 48, 20, S), line(30, 52, 44, 52, S),
         arrowhead(50, 20, 0, 10, S))


@icon("copy")
def _(c):
    draw(c, polyline([(14, 42), (14, 12), (40, 12)], S), rrect_outline(24, 22, 52, 54, 3, S))


@icon("paste")
def _(c):
    draw(c, rrect_outline(14, 14, 50, 56, 4, S), rrect(24, 8, 40, 19, 3), line(24, 32, 40, 32, 4),
         line(24, 42, 40, 42, 4))


@icon("cut")
def _(c):
    draw(c, ring(18, 46, 8, 5), ring(46, 46, 8, 5), line(23, 39, 46, 8, 5), line(41, 39, 18, 8, 5))


@icon("edit")
def _(c):
    body = polygon([(44, 10), (54, 20), (24, 50), (14, 40)])
    draw(c, body, polygon([(14, 44), (20, 50), (10, 54)]))
    c.erase(line(38, 14, 50, 26, 2))


@icon("delete")
def _(c):
    draw(c, line(10, 16, 54, 16, S), rrect(24, 8, 40, 14, 2),
         polyline([(16, 22), (20, 56), (44, 56), (48, 22)], S), line(27, 27, 27, 48, 4),
         line(37, 27, 37, 48, 4))


@icon("save")
def _(c):
    draw(c, polyline([(12, 12), (44, 12), (52, 20), (52, 52), (12, 52)], S, closed=True),
         rrect(20, 12, 40, 25, 1), rrect_outline(20, 36, 44, 52, 1, 4))


@icon("file")
def _(c):
    draw(c, polyline([(14, 8), (38, 8), (50, 20), (50, 56), (14, 56)], S, closed=True),
         polyline([(38, 8), (38, 20), (50, 20)], 4))


@icon("filetext")
def _(c):
    draw(c, polyline([(14, 8), (38, 8), (50, 20), (50, 56), (14, 56)], S, closed=True),
         polyline([(38, 8), (38, 20), (50, 20)], 4), line(22, 30, 42, 30, 4), line(22, 39, 42, 39, 4),
         line(22, 48, 36, 48, 4))


@icon("folder")
def _(c):
    draw(c, polyline([(8, 16), (24, 16), (29, 22), (56, 22), (56, 52), (8, 52)], S, closed=True))


@icon("folderopen")
def _(c):
    draw(c, polyline([(8, 52), (8, 14), (22, 14), (27, 20), (48, 20), (48, 28)], S),
         polyline([(8, 52), (16, 30), (58, 30), (50, 52)], S, closed=True))


@icon("home")
def _(c):
    draw(c, polyline([(8, 32), (32, 10), (56, 32)], S), polyline([(16, 27), (16, 54), (48, 54), (48, 27)], S),
         rrect(27, 38, 37, 54, 1))


def gear(cx, cy, r_out, r_in, teeth):
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4) - math.pi / (teeth * 4)
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


@icon("settings")
def _(c):
    draw(c, gear(32, 32, 26, 19, 8))
    c.erase(circle(32, 32, 8))


@icon("info")
def _(c):
    draw(c, ring(32, 32, 25, 5), circle(32, 19, 4), line(32, 29, 32, 47, 6))


@icon("warning")
def _(c):
    draw(c, polyline([(32, 8), (58, 54), (6, 54)], 5, closed=True), line(32, 23, 32, 38, 6),
         circle(32, 46, 3.5))


@icon("error")
def _(c):
    draw(c, ring(32, 32, 25, 5), line(22, 22, 42, 42, 6), line(42, 22, 22, 42, 6))


@icon("help")
def _(c):
    draw(c, ring(32, 32, 25, 5), arc(32, 24, 8, 180, 400, 5), line(32, 31, 32, 38, 5), circle(32, 46, 3.5))


def star_points(cx, cy, ro, ri, n=5):
    pts = []
    for i in range(n * 2):
        a = -math.pi / 2 + math.pi * i / n
        r = ro if i % 2 == 0 else ri
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


@icon("star")
def _(c):
    draw(c, polyline(star_points(32, 34, 25, 11), 5, closed=True))


@icon("heart")
def _(c):
    draw(c, union(circle(22, 24, 12), circle(42, 24, 12), polygon([(11, 29), (53, 29), (32, 54)])))


@icon("bookmark")
def _(c):
    draw(c, polyline([(16, 8), (48, 8), (48, 56), (32, 42), (16, 56)], S, closed=True))


@icon("bell")
def _(c):
    draw(c, arc(32, 28, 14, 180, 360, S), line(18, 28, 18, 42, S), line(46, 28, 46, 42, S),
         line(10, 46, 54, 46, S), circle(32, 54, 5), line(32, 6, 32, 12, 4))


@icon("lock")
def _(c):
    draw(c, rrect(12, 28, 52, 56, 4), arc(32, 26, 12, 180, 360, S), line(20, 26, 20, 30, S),
         line(44, 26, 44, 30, S))
    c.erase(circle(32, 40, 4))
    c.erase(line(32, 40, 32, 48, 4))


@icon("unlock")
def _(c):
    draw(c, rrect(12, 28, 52, 56, 4), arc(40, 18, 12, 180, 360, S), line(28, 18, 28, 30, S))
    c.erase(circle(32, 40, 4))
    c.erase(line(32, 40, 32, 48, 4))


@icon("user")
def _(c):
    draw(c, ring(32, 20, 11, S), arc(32, 56, 20, 180, 360, S), line(12, 56, 52, 56, S))


@icon("calendar")
def _(c):
    draw(c, rrect_outline(10, 14, 54, 54, 4, S), line(10, 26, 54, 26, S), line(22, 8, 22, 18, S),
         line(42, 8, 42, 18, S))
    for x in (20, 32, 44):
        for y in (36, 46):
            draw(c, rrect(x - 3, y - 3, x + 3, y + 3, 1))


@icon("clock")
def _(c):
    draw(c, ring(32, 32, 24, 5), polyline([(32, 16), (32, 32), (44, 40)], 5))


@icon("play")
def _(c):
    draw(c, polygon([(20, 12), (52, 32), (20, 52)]))


@icon("pause")
def _(c):
    draw(c, rrect(16, 12, 27, 52, 2), rrect(37, 12, 48, 52, 2))


@icon("stop")
def _(c):
    draw(c, rrect(14, 14, 50, 50, 3))


def speaker():
    return polygon([(8, 24), (18, 24), (32, 12), (32, 52), (18, 40), (8, 40)])


@icon("volume")
def _(c):
    draw(c, speaker(), arc(32, 32, 10, -50, 50, 5), arc(32, 32, 20, -50, 50, 5))


@icon("mute")
def _(c):
    draw(c, speaker(), line(40, 24, 56, 40, 5), line(56, 24, 40, 40, 5))


@icon("image")
def _(c):
    draw(c, rrect_outline(8, 12, 56, 52, 4, 5), circle(22, 25, 5),
         polygon([(12, 48), (26, 32), (34, 40), (42, 30), (52, 48)]))


@icon("link")
def _(c):
    draw(c, rrect_outline(6, 24, 34, 40, 8, 5), rrect_outline(30, 24, 58, 40, 8, 5))
    c.erase(rrect(24, 19, 40, 22, 0))
    draw(c, line(20, 32, 44, 32, 5))


@icon("mail")
def _(c):
    draw(c, rrect_outline(8, 14, 56, 50, 4, 5), polyline([(10, 17), (32, 35), (54, 17)], 5))


@icon("download")
def _(c):
    draw(c, line(32, 8, 32, 40, S), arrowhead(32, 42, 90, 13, S), polyline([(10, 42), (10, 54), (54, 54), (54, 42)], S))


@icon("upload")
def _(c):
    draw(c, line(32, 12, 32, 42, S), arrowhead(32, 10, -90, 13, S), polyline([(10, 42), (10, 54), (54, 54), (54, 42)], S))


@icon("filter")
def _(c):
    draw(c, polyline([(8, 12), (56, 12), (38, 34), (38, 52), (26, 56), (26, 34)], 5, closed=True))


@icon("grid")
def _(c):
    for x in (12, 36):
        for y in (12, 36):
            draw(c, rrect(x, y, x + 16, y + 16, 3))


@icon("list")
def _(c):
    for y in (16, 32, 48):
        draw(c, circle(13, y, 4), line(24, y, 54, y, 5))


@icon("zoomin")
def _(c):
    draw(c, ring(26, 26, 16, 5), line(38, 38, 54, 54, S + 2), line(18, 26, 34, 26, 4),
         line(26, 18, 26, 34, 4))


@icon("zoomout")
def _(c):
    draw(c, ring(26, 26, 16, 5), line(38, 38, 54, 54, S + 2), line(18, 26, 34, 26, 4))


@icon("fullscreen")
def _(c):
    for (x, y, dx, dy) in ((10, 10, 1, 1), (54, 10, -1, 1), (10, 54, 1, -1), (54, 54, -1, -1)):
        draw(c, polyline([(x, y + dy * 14), (x, y), (x + dx * 14, y)], 5))


@icon("eye")
def _(c):
    draw(c, arc(32, 52, 30, 222, 318, 5), arc(32, 12, 30, 42, 138, 5), circle(32, 32, 8))


@icon("terminal")
def _(c):
    draw(c, rrect_outline(6, 10, 58, 54, 5, 4), polyline([(16, 22), (26, 31), (16, 40)], 5),
         line(30, 42, 46, 42, 5))


@icon("sun")
def _(c):
    draw(c, circle(32, 32, 11))
    for i in range(8):
        a = math.pi * i / 4
        draw(c, line(32 + 18 * math.cos(a), 32 + 18 * math.sin(a), 32 + 26 * math.cos(a),
                     32 + 26 * math.sin(a), 5))


@icon("moon")
def _(c):
    draw(c, circle(30, 34, 22))
    c.erase(circle(44, 22, 19))


@icon("power")
def _(c):
    draw(c, arc(32, 34, 20, -60, 240, S), line(32, 8, 32, 32, S))


@icon("key")
def _(c):
    draw(c, ring(20, 32, 11, S), line(31, 32, 56, 32, S), line(48, 32, 48, 42, S), line(40, 32, 40, 40, S))


@icon("history")
def _(c):
    draw(c, arc(34, 32, 21, -200, 120, 5), arrowhead(14, 32, 100, 8, 5),
         polyline([(34, 20), (34, 32), (42, 38)], 5))


@icon("tab")
def _(c):
    draw(c, polyline([(6, 54), (6, 14), (28, 14), (28, 24), (58, 24), (58, 54)], 5, closed=True))


@icon("window")
def _(c):
    draw(c, rrect_outline(8, 10, 56, 54, 4, 5), line(8, 21, 56, 21, 5))


@icon("split")
def _(c):
    draw(c, rrect_outline(8, 10, 56, 54, 4, 5), line(32, 10, 32, 54, 5))


@icon("matchcase")
def _(c):
    draw(c, polyline([(6, 50), (18, 16), (30, 50)], 5), line(11, 38, 25, 38, 4),
         ring(45, 41, 9, 5), line(54, 30, 54, 51, 5))


@icon("wholeword")
def _(c):
    draw(c, polyline([(8, 44), (8, 52), (56, 52), (56, 44)], 4), ring(22, 30, 8, 4), line(30, 22, 30, 39, 4),
         ring(42, 30, 8, 4), line(34, 12, 34, 39, 4))


@icon("regex")
def _(c):
    draw(c, line(40, 10, 40, 34, 5), line(30, 16, 50, 28, 5), line(50, 16, 30, 28, 5), rrect(12, 42, 24, 54, 2))


@icon("replace")
def _(c):
    draw(c, rrect_outline(6, 6, 26, 26, 3, 4), rrect(38, 38, 58, 58, 3),
         arc(36, 28, 14, -90, 0, 4), arrowhead(50, 30, 90, 7, 4), arc(28, 36, 14, 90, 180, 4),
         arrowhead(14, 34, -90, 7, 4))


@icon("replaceall")
def _(c):
    draw(c, rrect_outline(4, 4, 22, 22, 3, 4), rrect_outline(4, 28, 22, 46, 3, 4), rrect(40, 16, 60, 36, 3),
         line(26, 26, 34, 26, 4), arrowhead(36, 26, 0, 7, 4))


@icon("desktop")
def _(c):
    draw(c, rrect_outline(6, 8, 58, 44, 4, 5), line(32, 44, 32, 54, 5), line(18, 55, 46, 55, 5))


@icon("music")
def _(c):
    draw(c, circle(20, 48, 8), circle(46, 42, 8), line(26, 48, 26, 14, 5), line(52, 42, 52, 8, 5),
         polygon([(24, 10), (54, 4), (54, 14), (24, 20)]))


@icon("video")
def _(c):
    draw(c, rrect_outline(6, 16, 42, 48, 4, 5), polygon([(44, 28), (58, 18), (58, 46), (44, 36)]))


@icon("documents")
def _(c):
    draw(c, polyline([(12, 14), (12, 58), (42, 58)], 5),
         polyline([(20, 6), (40, 6), (52, 18), (52, 50), (20, 50)], 5, closed=True),
         line(28, 26, 44, 26, 4), line(28, 36, 44, 36, 4))


# The folder pictures: a coloured folder with a white emblem on its front.
FOLDER_BACK = (0.24, 0.45, 0.80, 1.0)
FOLDER_FRONT = (0.36, 0.60, 0.95, 1.0)


def folder_base(c):
    c.fill(polygon([(4, 10), (24, 10), (30, 16), (60, 16), (60, 56), (4, 56)]), FOLDER_BACK)
    c.fill(rrect(4, 22, 60, 56, 4), lambda x, y: (0.36 + 0.1 * (56 - y) / 34, 0.60 + 0.1 * (56 - y) / 34, 0.95, 1.0))


def emblem(c, *shapes):
    for s in shapes:
        c.fill(s, (1, 1, 1, 0.95))


@icon("folderdesktop")
def _(c):
    folder_base(c)
    emblem(c, rrect_outline(19, 28, 45, 44, 2, 3.5), line(32, 44, 32, 50, 3.5), line(25, 51, 39, 51, 3.5))


@icon("folderdownloads")
def _(c):
    folder_base(c)
    emblem(c, line(32, 27, 32, 44, 4.5), arrowhead(32, 46, 90, 8, 4.5), line(21, 51, 43, 51, 4))


@icon("folderdocuments")
def _(c):
    folder_base(c)
    emblem(c, polyline([(23, 27), (36, 27), (42, 33), (42, 52), (23, 52)], 3.5, closed=True),
           line(28, 39, 37, 39, 3), line(28, 46, 37, 46, 3))


@icon("foldermusic")
def _(c):
    folder_base(c)
    emblem(c, circle(26, 47, 5), circle(40, 44, 5), line(30, 47, 30, 30, 3.5), line(44, 44, 44, 27, 3.5),
           polygon([(28.5, 28), (45.5, 24), (45.5, 30), (28.5, 34)]))


@icon("folderpictures")
def _(c):
    folder_base(c)
    emblem(c, rrect_outline(18, 28, 46, 52, 2, 3.5), circle(26, 35, 3),
           polygon([(21, 49), (29, 40), (34, 45), (38, 39), (43, 49)]))


@icon("foldervideos")
def _(c):
    folder_base(c)
    emblem(c, polygon([(25, 28), (43, 39), (25, 50)]))


@icon("folderhome")
def _(c):
    folder_base(c)
    emblem(c, polyline([(20, 40), (32, 29), (44, 40)], 3.5), polyline([(24, 37), (24, 51), (40, 51), (40, 37)], 3.5))


def build_icons(outdir):
    names = sorted(ICONS)
    if len(names) != 88:
        raise SystemExit("expected 88 icons, have %d" % len(names))
    for name in names:
        c = Canvas(64, 64)
        ICONS[name](c)
        write_png(os.path.join(outdir, name + ".png"), 64, 64, c.straight_bytes())


# ----------------------------------------------------------------------------------------------
# The background picture: soft out-of-focus discs of light over a dark violet gradient.


class Random:
    """A small linear congruential generator so that the output never depends on Python's."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0


def build_bokeh(path):
    w, h = 704, 384
    r = [0.0] * (w * h)
    g = [0.0] * (w * h)
    b = [0.0] * (w * h)
    for y in range(h):
        for x in range(w):
            t = y / (h - 1)
            s = x / (w - 1)
            i = y * w + x
            r[i] = 0.10 + 0.10 * s + 0.04 * t
            g[i] = 0.07 + 0.03 * (1 - t)
            b[i] = 0.20 + 0.14 * (1 - t) - 0.05 * s
    rnd = Random(0x5EED)
    palette = [(0.55, 0.45, 1.0), (0.95, 0.50, 0.75), (0.40, 0.70, 1.0), (1.0, 0.70, 0.45)]
    for _ in range(46):
        cx, cy = rnd.next() * w, rnd.next() * h
        rad = 14 + rnd.next() * 52
        col = palette[int(rnd.next() * len(palette)) % len(palette)]
        strength = 0.10 + 0.22 * rnd.next()
        x0, x1 = max(0, int(cx - rad - 2)), min(w, int(cx + rad + 2))
        y0, y1 = max(0, int(cy - rad - 2)), min(h, int(cy + rad + 2))
        for y in range(y0, y1):
            for x in range(x0, x1):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d > rad + 1.5:
                    continue
                edge = max(0.0, min(1.0, (rad - d) / 1.5 + 0.5))
                # A disc a little brighter at its rim, as out-of-focus highlights are.
                body = 0.75 + 0.25 * (d / rad) ** 4
                a = strength * edge * body
                i = y * w + x
                r[i] = r[i] + (col[0] - r[i]) * a
                g[i] = g[i] + (col[1] - g[i]) * a
                b[i] = b[i] + (col[2] - b[i]) * a
    out = bytearray(w * h * 4)
    for i in range(w * h):
        out[i * 4] = int(round(max(0.0, min(1.0, r[i])) * 255))
        out[i * 4 + 1] = int(round(max(0.0, min(1.0, g[i])) * 255))
        out[i * 4 + 2] = int(round(max(0.0, min(1.0, b[i])) * 255))
        out[i * 4 + 3] = 255
    write_png(path, w, h, out)


# ----------------------------------------------------------------------------------------------
# The application icon: a frosted violet tile with a shell prompt.


def build_app_icon(path):
    c = Canvas(64, 64)
    c.fill(rrect(2, 2, 62, 62, 13),
           lambda x, y: (0.30 + 0.30 * x / 64, 0.22 + 0.08 * (1 - y / 64), 0.62 + 0.25 * (1 - y / 64), 1.0))
    # A soft highlight along the top, like the plate's lit rim.
    c.fill(rrect(6, 5, 58, 9, 2), (1, 1, 1, 0.28))
    c.fill(rrect_outline(2.5, 2.5, 61.5, 61.5, 12.5, 1.2), (1, 1, 1, 0.35))
    c.fill(polyline([(15, 22), (27, 32), (15, 42)], 6), (1, 1, 1, 1))
    c.fill(line(31, 44, 48, 44, 6), (1, 1, 1, 1))
    write_png(path, 64, 64, c.straight_bytes())


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(sys.argv) > 1:
        out = sys.argv[1]
        icons, images, app = (os.path.join(out, "icons"), os.path.join(out, "images"),
                              os.path.join(out, "app", "icon.png"))
    else:
        icons = os.path.join(root, "framework", "assets", "icons")
        images = os.path.join(root, "framework", "assets", "images")
        app = os.path.join(root, "app", "assets", "icon.png")
    build_icons(icons)
    build_bokeh(os.path.join(images, "bokeh.png"))
    build_app_icon(app)


if __name__ == "__main__":
    main()
