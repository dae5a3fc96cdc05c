#!/usr/bin/python3
"""Independent page count for a text at the text reader's default settings
(A4, 10 mm edges, 8 px font, 1 mm paragraph spacing, 96 dpi), with the font
read by fontTools. Wraps greedily at spaces, as the reader's rules say.

  paginate.py FONT TEXT
"""
import sys

import numpy as np
from fontTools.ttLib import TTFont

f32 = np.float32
font = TTFont(sys.argv[1])
upem = font["head"].unitsPerEm
size = f32(8)
k = size / f32(upem)
cmap = font.getBestCmap()
hmtx = font["hmtx"]
order = font.getGlyphOrder()
os2 = font["OS/2"]
ascent, descent, gap = f32(os2.usWinAscent) * k, f32(os2.usWinDescent) * k, f32(font["hhea"].lineGap) * k
mm = f32(96) * f32(0.03937008)
left, right, top, bottom = f32(10) * mm, f32(200) * mm, f32(10) * mm, f32(287) * mm
spacing = f32(1) * mm


_adv = {}


def advance(ch):
    if ch not in _adv:
        name = cmap.get(ord(ch), order[0])
        _adv[ch] = f32(hmtx[name][0]) * size / f32(upem)
    return _adv[ch]


def wrap(par):
    """Number of lines of one paragraph."""
    width = right - left
    lines, buf, total = 0, [], f32(0)
    for ch in par:
        buf.append(ch)
        total = total + advance(ch)
        if total > width:
            spaces = [i for i, c in enumerate(buf) if c == " "]
            if not spaces or spaces == list(range(len(spaces))):
                cut = len(buf) - 1
            else:
                cut = spaces[-1] + 1
            if cut == 0:
                continue
            lines += 1
            buf = buf[cut:]
            total = f32(0)
            for c in buf:
                total = total + advance(c)
    return lines + (1 if buf else 0)


pages = 0
bottom_y = None  # content bottom of the current page, None = no page


def new_page():
    global pages, bottom_y
    pages += 1
    bottom_y = top


for par in open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]:
    if par == "":
        if bottom_y is None:
            new_page()
        y = bottom_y + ascent
        if y > bottom:
            new_page()
            y = top + ascent
        bottom_y = y + descent + gap
        y += ascent + gap + descent
        if y > bottom:
            new_page()
        continue
    n = wrap(par)
    first = True
    placed_on_page = None
    for i in range(n):
        if bottom_y is None:
            new_page()
        asc = ascent + (spacing if first else f32(0))
        y = bottom_y + asc
        if y + descent > bottom and bottom_y != top:
            new_page()
            asc = ascent + (spacing if first else f32(0))
            y = bottom_y + asc
        bottom_y = y + descent + gap
        first = False
print(pages)
