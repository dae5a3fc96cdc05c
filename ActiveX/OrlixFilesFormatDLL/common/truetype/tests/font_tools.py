#!/usr/bin/python3
"""Test helper: builds small fonts with fontTools and prints what fontTools
reads from a font, so that the table reader is checked against an
independent parser.

  font_tools.py make DIR          writes the test fonts into DIR
  font_tools.py dump FONT [FACE]  prints key=value lines, 'adv' and 'cmap' rows
"""
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.ttCollection import TTCollection


def build(names, cmap, advances, cff=False, upem=1000, post=True, os2=True):
    fb = FontBuilder(upem, isTTF=not cff)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    if cff:
        cs = {}
        for n, w in zip(names, advances):
            pen = T2CharStringPen(w, None)
            pen.moveTo((50, 0)); pen.lineTo((50, 700)); pen.lineTo((w - 50, 700)); pen.lineTo((w - 50, 0))
            pen.closePath()
            cs[n] = pen.getCharString()
        fb.setupCFF("TestCFF", {"FullName": "Test CFF"}, cs, {})
    else:
        glyphs = {}
        for n, w in zip(names, advances):
            pen = TTGlyphPen(None)
            pen.moveTo((50, 0)); pen.lineTo((50, 700)); pen.lineTo((w - 50, 700)); pen.lineTo((w - 50, 0))
            pen.closePath()
            glyphs[n] = pen.glyph()
        fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (w, 50) for n, w in zip(names, advances)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Orlix Test", "styleName": "Regular"})
    if os2:
        fb.setupOS2(sTypoAscender=800, usWinAscent=900, usWinDescent=250, yStrikeoutSize=60,
                    yStrikeoutPosition=280)
    if post:
        fb.setupPost(underlinePosition=-100, underlineThickness=50)
    font = fb.font
    if not post and "post" in font:
        del font["post"]
    if not os2 and "OS/2" in font:
        del font["OS/2"]
    return font


def simple_font(**kw):
    names = [".notdef"] + ["g%d" % i for i in range(1, 98)]
    # U+0020..U+007E -> glyphs 3..97: one segment with idDelta -29.
    cmap = {0x20 + k: "g%d" % (k + 3) for k in range(0x7F - 0x20)}
    advances = [500 + 10 * (i % 7) for i in range(len(names))]
    return build(names, cmap, advances, **kw)


def table_offset(data, tag):
    num = struct.unpack(">H", data[4:6])[0]
    for i in range(num):
        rec = data[12 + 16 * i: 28 + 16 * i]
        if rec[:4] == tag:
            return struct.unpack(">I", rec[8:12])[0]
    raise KeyError(tag)


def patch(path, tag, rel, fmt, value, find_format4=False):
    data = bytearray(open(path, "rb").read())
    off = table_offset(data, tag)
    if find_format4:
        n = struct.unpack(">H", data[off + 2: off + 4])[0]
        for i in range(n):
            sub = struct.unpack(">I", data[off + 8 + 8 * i: off + 12 + 8 * i])[0]
            if struct.unpack(">H", data[off + sub: off + sub + 2])[0] == 4:
                off += sub
                break
    struct.pack_into(fmt, data, off + rel, value)
    open(path, "wb").write(bytes(data))


def make(d):
    simple_font().save(d + "/simple.ttf")
    simple_font(cff=True).save(d + "/simple-cff.otf")
    simple_font(post=False, os2=False).save(d + "/no-os2-no-post.ttf")
    flat = simple_font(os2=False)
    flat["hhea"].ascent = 0
    flat["hhea"].descent = 0
    flat.save(d + "/no-os2-flat-hhea.ttf")
    build(["a", "b", "c", "d", "e"], {0x41: "b"}, [500, 600, 600, 600, 600]).save(d + "/hmtx-short.ttf")

    f = simple_font()
    f["post"].underlineThickness = 0
    f.save(d + "/post-thickness-0.ttf")

    names = [".notdef"] + ["s%d" % i for i in range(1, 0xE1)]
    sym = build(names, {}, [600] * len(names))
    sub = CmapSubtable.newSubtable(4)
    sub.platformID, sub.platEncID, sub.language = 3, 0, 0
    sub.cmap = {0xF020 + k: "s%d" % (k + 1) for k in range(0xE0)}
    sym["cmap"].tables = [sub]
    sym.save(d + "/symbol.ttf")

    f12 = simple_font()
    sub = CmapSubtable.newSubtable(12)
    sub.platformID, sub.platEncID, sub.language = 3, 1, 0
    sub.cmap = {0x41: "g5", 0x1F600: "g6"}
    f12["cmap"].tables = [sub]
    f12.save(d + "/format12-only.ttf")

    simple_font().save(d + "/segcount-0.ttf")
    patch(d + "/segcount-0.ttf", b"cmap", 6, ">H", 0, find_format4=True)
    simple_font().save(d + "/upem-0.ttf")
    patch(d + "/upem-0.ttf", b"head", 18, ">H", 0)
    simple_font().save(d + "/upem-16385.ttf")
    patch(d + "/upem-16385.ttf", b"head", 18, ">H", 16385)

    coll = TTCollection()
    coll.fonts = [simple_font(), build(["a", "b"], {0x42: "b"}, [300, 700])]
    coll.save(d + "/pair.ttc")


def dump(path, face=0):
    f = TTFont(path, fontNumber=face)
    out = []
    head, hhea, maxp = f["head"], f["hhea"], f["maxp"]
    for k in ("unitsPerEm", "macStyle", "flags", "xMin", "yMin", "xMax", "yMax", "indexToLocFormat"):
        out.append("head.%s=%d" % (k, getattr(head, k)))
    for k in ("ascent", "descent", "lineGap", "advanceWidthMax", "numberOfHMetrics"):
        out.append("hhea.%s=%d" % (k, getattr(hhea, k)))
    out.append("maxp.numGlyphs=%d" % maxp.numGlyphs)
    if "OS/2" in f:
        o = f["OS/2"]
        for k in ("version", "xAvgCharWidth", "usWeightClass", "usWidthClass", "fsType", "yStrikeoutSize",
                  "yStrikeoutPosition", "sTypoAscender", "sTypoDescender", "sTypoLineGap", "usWinAscent",
                  "usWinDescent", "fsSelection", "usFirstCharIndex", "usLastCharIndex"):
            out.append("OS2.%s=%d" % (k, getattr(o, k)))
        if o.version >= 2:
            out.append("OS2.sxHeight=%d" % o.sxHeight)
            out.append("OS2.sCapHeight=%d" % o.sCapHeight)
    if "post" in f:
        p = f["post"]
        out.append("post.underlinePosition=%d" % p.underlinePosition)
        out.append("post.underlineThickness=%d" % p.underlineThickness)
        out.append("post.isFixedPitch=%d" % p.isFixedPitch)
    order = f.getGlyphOrder()
    hmtx = f["hmtx"]
    for gid, name in enumerate(order):
        w, lsb = hmtx[name]
        out.append("adv %d %d %d" % (gid, w, lsb))
    sub = f["cmap"].getcmap(3, 1) or f["cmap"].getcmap(3, 0)
    if sub is not None and sub.format == 4:
        for code, name in sorted(sub.cmap.items()):
            out.append("cmap %d %d" % (code, f.getGlyphID(name)))
    print("\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        dump(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0)
