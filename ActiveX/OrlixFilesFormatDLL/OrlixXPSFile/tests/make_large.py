#!/usr/bin/python3
"""Writes PostScript for one large page of a kind, for ghostscript's xpswrite:

  make_large.py KIND OUT.ps [SPARSE]

  contours  10,000 stroked contour lines of 120 points each (1.2 M points)
  segments  600,000 separately stroked short segments, as a CAD drawing has
  markers   500,000 small filled circles, as a scatter plot has

Each element is its own stroke or fill, so the XPS page holds one Path per
element; colours change along the page so that a page drawn only in part
shows it. With SPARSE (a whole number), the page keeps every SPARSE-th row
of elements, spaced out to cover the same area.
"""
import sys

HEADER = """%!PS
<< /PageSize [612 792] >> setpagedevice
/c { 3 mod dup 0 eq { pop 0.8 0.1 0.1 } { 1 eq { 0.1 0.5 0.1 } { 0.1 0.1 0.8 } ifelse } ifelse setrgbcolor } bind def
"""

# Elements of each kind at full size.
COUNTS = {"contours": 10000, "segments": 600000, "markers": 500000}

KINDS = {
    # Contour i runs across the page at height 20 + 0.075 i, waving by 4 pt.
    "contours": """0.05 setlinewidth
0 1 {last} {
  /i exch def
  i {sparse} mul /y exch def
  y 2000 idiv c
  20 20 y 0.075 mul add moveto
  1 1 119 { /k exch def 20 k 4.8 mul add 20 y 0.075 mul add k y add 9 mul sin 4 mul add lineto } for
  stroke
} for
""",
    # Segment i sits on a 600 x 1000 grid, turned a little each time.
    "segments": """0.1 setlinewidth
0 1 {last} {
  /i exch def
  i 600 mod  i 600 idiv {sparse} mul 600 mul  add /i exch def
  i 120000 idiv c
  i 600 mod 0.95 mul 20 add  i 600 idiv 0.74 mul 20 add moveto
  i 37 mul 360 mod dup cos 0.9 mul exch sin 0.9 mul rlineto
  stroke
} for
""",
    # Marker i sits on a 500 x 1000 grid.
    "markers": """0 1 {last} {
  /i exch def
  i 500 mod  i 500 idiv {sparse} mul 500 mul  add /i exch def
  i 100000 idiv c
  i 500 mod 1.14 mul 21 add  i 500 idiv 0.75 mul 21 add 0.3 0 360 arc fill
} for
""",
}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in KINDS:
        sys.exit(__doc__)
    kind = sys.argv[1]
    sparse = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    last = COUNTS[kind] // sparse - 1
    body = KINDS[kind].replace("{last}", str(last)).replace("{sparse}", str(sparse))
    with open(sys.argv[2], "w") as out:
        out.write(HEADER + body + "showpage\n")


if __name__ == "__main__":
    main()
