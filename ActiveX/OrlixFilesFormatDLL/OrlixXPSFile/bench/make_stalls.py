#!/usr/bin/python3
"""Writes the packages of the scale benchmark into OUTDIR (only those named,
when names follow, e.g. make_stalls.py OUTDIR paths bomb).

  content-types.xps  a [Content_Types].xml of about 3.5 MB (Default and Override entries)
  rtl-text.xps       20 right-to-left Glyphs runs of 63,000 characters
  attributes.xps     one Path element with 60,000 attributes
  polygon-fill.xps   one filled polygon of 900,000 points
  polygon-stroke.xps the same polygon stroked
  canvases.xps       5,000 Canvases with Opacity 0.5, each with one small Path
  paths.xps          1,000,000 small filled Paths on one page (about 2.5 MB)
  bomb.xps           a page inflating to about 130 MB of identical Paths (about 400 KB),
                     past the 2^20 elements a part may have
"""
import math
import sys
import zipfile

NS = "http://schemas.microsoft.com/xps/2005/06"
FIXED = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def content_types(overrides=0, defaults=0):
    out = ['<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
           '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
           '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>',
           '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>',
           '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>',
           '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>',
           '<Default Extension="png" ContentType="image/png"/>']
    for i in range(defaults):
        out.append('<Default Extension="img%d" ContentType="image/x-kind-%d"/>' % (i, i))
    for i in range(overrides):
        out.append('<Override PartName="/Resources/part%07d.bin" ContentType="application/x-part-%d"/>' % (i, i))
    out.append("</Types>")
    return "".join(out)


def package_parts(page, overrides=0, defaults=0, size=(816, 1056)):
    return {
        "_rels/.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       '<Relationship Id="R1" Type="%s" Target="/FixedDocumentSequence.fdseq"/></Relationships>' % FIXED,
        "FixedDocumentSequence.fdseq": '<FixedDocumentSequence xmlns="%s"><DocumentReference '
                                       'Source="Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % NS,
        "Documents/1/FixedDocument.fdoc": '<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/>'
                                          '</FixedDocument>' % NS,
        "Documents/1/Pages/1.fpage": '<FixedPage xmlns="%s" Width="%d" Height="%d" xml:lang="en">%s</FixedPage>'
                                     % (NS, size[0], size[1], page),
        "[Content_Types].xml": content_types(overrides, defaults),
    }


def package(path, page, extra=None, overrides=0, defaults=0, size=(816, 1056)):
    parts = package_parts(page, overrides, defaults, size)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text.encode("utf-8"))
        for name, blob in (extra or {}).items():
            z.writestr(name, blob)


def million_paths():
    return "".join('<Path Data="M %d,%d l 3,0 0,3 -3,0 Z" Fill="#%06X"/>'
                   % (i % 800, (i // 800) % 1040, (i % 7) * 0x202020) for i in range(1000000))


def bomb(path, copies=2600000):
    """A page whose markup inflates a thousandfold; written in pieces."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, text in package_parts('').items():
            if not name.endswith(".fpage"):
                z.writestr(name, text.encode("utf-8"))
        with z.open("Documents/1/Pages/1.fpage", "w", force_zip64=True) as page:
            page.write(('<FixedPage xmlns="%s" Width="816" Height="1056" xml:lang="en">' % NS).encode())
            piece = b'<Path Data="M 10,10 L 20,10 20,20 Z" Fill="#FF0000"/>' * 10000
            for _ in range(copies // 10000):
                page.write(piece)
            page.write(b"</FixedPage>")


def main():
    out = sys.argv[1]
    if len(sys.argv) > 2:
        makers = {"paths": lambda: package(out + "/paths.xps", million_paths()), "bomb": lambda: bomb(out + "/bomb.xps")}
        for name in sys.argv[2:]:
            makers[name]()
        return
    package(out + "/content-types.xps", '<Path Data="M 10,10 L 100,10 100,100 Z" Fill="#FF0000"/>', overrides=38000, defaults=2000)

    font = open(FONT, "rb").read()
    letters = "".join(chr(0x05D0 + i % 27) if i % 7 else " " for i in range(63000))
    runs = "".join('<Glyphs FontUri="/Resources/f.ttf" FontRenderingEmSize="4" OriginX="800" OriginY="%d" '
                   'BidiLevel="1" Fill="#000000" UnicodeString="%s"/>' % (20 + 50 * k, letters) for k in range(20))
    package(out + "/rtl-text.xps", runs, extra={"Resources/f.ttf": font})

    attributes = " ".join('a%d="%d"' % (i, i) for i in range(60000))
    package(out + "/attributes.xps", '<Path %s Data="M 10,10 L 300,10 300,300 Z" Fill="#0000FF"/>' % attributes)

    # A wavy ring: one simple polygon of many points, as plotted data gives.
    points = " ".join("%d,%d" % (400 + (300 + 40 * math.sin(i * 0.013)) * math.cos(i * 2 * math.pi / 900000),
                                     528 + (300 + 40 * math.sin(i * 0.013)) * math.sin(i * 2 * math.pi / 900000))
                      for i in range(900000))
    package(out + "/polygon-fill.xps", '<Path Data="M 400,500 L %s Z" Fill="#008000"/>' % points)
    package(out + "/polygon-stroke.xps", '<Path Data="M 400,500 L %s Z" Stroke="#800000" StrokeThickness="0.5"/>'
            % points)

    canvases = "".join('<Canvas Opacity="0.5"><Path Data="M %d,%d l 8,0 0,8 -8,0 Z" Fill="#0000FF"/></Canvas>'
                       % (10 + (i % 70) * 11, 10 + (i // 70) * 11) for i in range(5000))
    package(out + "/canvases.xps", canvases)

    package(out + "/paths.xps", million_paths())
    bomb(out + "/bomb.xps")


if __name__ == "__main__":
    main()
