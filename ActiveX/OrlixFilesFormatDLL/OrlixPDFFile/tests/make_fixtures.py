#!/usr/bin/python3
"""Writes the PDF test documents into the folder given as argument.

Hand-written PDFs cover what the tools cannot be told to make (named
destinations in both places, deep and looping outlines, every image kind,
exotic strings); ghostscript's pdfwrite makes a realistic document with an
outline and document information; qpdf encrypts it; ImageMagick makes the
JPEG 2000 image.
"""
import os
import subprocess
import sys
import zlib

OUT = sys.argv[1]


class Pdf:
    def __init__(self):
        self.objects = {}

    def add(self, num, body):
        self.objects[num] = body if isinstance(body, bytes) else body.encode('latin-1')

    def stream(self, num, dictionary, data, compress=False):
        if compress:
            data = zlib.compress(data)
            dictionary += b' /Filter /FlateDecode'
        self.add(num, b'<< ' + dictionary + b' /Length %d >>\nstream\n' % len(data) + data + b'\nendstream')

    def write(self, name, root=1, info=None):
        out = bytearray(b'%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')
        offsets = {}
        size = max(self.objects) + 1
        for num in sorted(self.objects):
            offsets[num] = len(out)
            out += b'%d 0 obj\n' % num + self.objects[num] + b'\nendobj\n'
        xref = len(out)
        out += b'xref\n0 %d\n0000000000 65535 f \n' % size
        for num in range(1, size):
            if num in offsets:
                out += b'%010d 00000 n \n' % offsets[num]
            else:
                out += b'0000000000 65535 f \n'
        trailer = b'/Size %d /Root %d 0 R' % (size, root)
        if info:
            trailer += b' /Info %d 0 R' % info
        out += b'trailer\n<< ' + trailer + b' >>\nstartxref\n%d\n%%%%EOF\n' % xref
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(out)


def pages_tree(pdf, kids, pages_num=2):
    pdf.add(pages_num, '<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join('%d 0 R' % k for k in kids), len(kids)))


# Drawing that shows any turn or mirror: a red block in the lower left, a
# blue bar along the top, a green diagonal and a line of text.
def marks(w, h):
    return ('1 0 0 rg 10 10 60 40 re f 0 0 1 rg 0 %g %g 12 re f 0 0.6 0 RG 3 w 0 0 m %g %g l S '
            '0 g BT /F1 14 Tf 20 %g Td (Orlix 0123) Tj ET 0.5 g 100 60 m 140 120 l 170 50 l h f' %
            (h - 12, w, w, h, h / 2)).encode()


def geometry():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    pdf.add(3, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>')
    specs = [
        ('/MediaBox [0 0 300 200]', 300, 200),
        ('/MediaBox [0 0 300 200] /Rotate 90', 300, 200),
        ('/MediaBox [0 0 300 200] /CropBox [50 40 250.6 190.9]', 300, 200),
        ('/MediaBox [0 0 300 200] /CropBox [10 20 210.7 160.3] /Rotate 270', 300, 200),
        ('/MediaBox [0 0 612 792] /Rotate 180', 612, 792),
    ]
    kids = []
    num = 10
    for boxes, w, h in specs:
        pdf.add(num, '<< /Type /Page /Parent 2 0 R %s /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>'
                % (boxes, num + 1))
        pdf.stream(num + 1, b'', marks(w, h))
        kids.append(num)
        num += 2
    pages_tree(pdf, kids)
    pdf.write('geometry.pdf')


def images():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    gray8 = bytes((x * 16 + y * 5) & 255 for y in range(12) for x in range(16))
    pdf.stream(20, b'/Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace /DeviceGray /BitsPerComponent 8',
               gray8, compress=True)
    rgb8 = bytes(v for y in range(7) for x in range(10) for v in (x * 25, y * 36, 200 - x * 10))
    pdf.stream(21, b'/Type /XObject /Subtype /Image /Width 10 /Height 7 /ColorSpace /DeviceRGB /BitsPerComponent 8',
               rgb8, compress=True)
    # Width 10 at 1 bit: two bytes a row, the last six bits unused (set).
    gray1 = bytes([0b10110010, 0b01111111, 0b00000000, 0b11111111, 0b11111111, 0b00111111,
                   0b01010101, 0b10111111, 0b11001100, 0b01111111])
    pdf.stream(22, b'/Type /XObject /Subtype /Image /Width 10 /Height 5 /ColorSpace /DeviceGray /BitsPerComponent 1',
               gray1 + bytes([0x0F, 0xC0]))
    gray4 = bytes([0x01, 0x23, 0x45, 0x60, 0x89, 0xAB, 0xCD, 0xE0, 0xFE, 0xDC, 0xBA, 0x90])
    pdf.stream(23, b'/Type /XObject /Subtype /Image /Width 7 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 4',
               gray4)
    gray2 = bytes([0b00011011, 0b11100100, 0b01000000, 0b11111111, 0b00000000, 0b10000000,
                   0b01010101, 0b10101010, 0b11000000, 0b00110011, 0b00110011, 0b00000000])
    pdf.stream(24, b'/Type /XObject /Subtype /Image /Width 9 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 2',
               gray2)
    pdf.stream(25, b'/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 '
               b'/Decode [1 0]', bytes(64))
    cmyk = bytes(v for y in range(6) for x in range(6) for v in (x * 50, y * 50, (x * y * 7) & 255, 30 * (x % 3)))
    pdf.stream(26, b'/Type /XObject /Subtype /Image /Width 6 /Height 6 /ColorSpace /DeviceCMYK /BitsPerComponent 8',
               cmyk)
    pdf.stream(27, b'/Type /XObject /Subtype /Image /Width 5 /Height 5 /ColorSpace [/Indexed /DeviceRGB 3 '
               b'<FF000000FF000000FFFFFF00>] /BitsPerComponent 8', bytes((x + y) % 4 for y in range(5) for x in range(5)))
    pdf.stream(28, b'/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true', bytes([0xF0, 0x0F]))
    # A 1-bit image inverted by its decode array.
    pdf.stream(29, b'/Type /XObject /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 '
               b'/Decode [1 0]', bytes([0b11110000]))
    pdf.stream(30, b'/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceCMYK /BitsPerComponent 4',
               bytes([0x0F, 0x00, 0xF0, 0x00, 0x00, 0xF0, 0x00, 0x0F, 0x88, 0x88, 0x44, 0x22,
                      0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x00, 0x00, 0xFF, 0xFF,
                      0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44]))
    # Truncated: 4x4 RGB with only the first row present.
    pdf.stream(31, b'/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8',
               bytes(range(12)))
    # A form that draws the RGB image again.
    pdf.stream(40, b'/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im 21 0 R >> >>',
               b'q 50 0 0 50 0 0 cm /Im Do Q')
    order = [20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31]
    names = ' '.join('/X%d %d 0 R' % (n, n) for n in order)
    draw = b''.join(b'q 20 0 0 20 %d %d cm /X%d Do Q ' % ((i % 6) * 30 + 10, (i // 6) * 30 + 10, n)
                    for i, n in enumerate(order))
    inline = b'q 30 0 0 30 200 200 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x00\x80\x40\xff EI Q '
    pdf.add(3, '<< /XObject << %s /F 40 0 R >> >>' % names)
    pdf.add(10, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 3 0 R /Contents 11 0 R >>')
    pdf.stream(11, b'', draw + inline)
    pdf.add(12, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 3 0 R /Contents 13 0 R >>')
    pdf.stream(13, b'', b'/F Do')
    pdf.add(14, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources 3 0 R /Contents 15 0 R >>')
    pdf.stream(15, b'', b'q 40 0 0 40 0 0 cm /X20 Do Q')
    pages_tree(pdf, [10, 12, 14])
    pdf.write('images.pdf')


def dests():
    pdf = Pdf()
    # Old-style /Dests dictionary and a name tree, each holding other names.
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R /Outlines 50 0 R /Dests 60 0 R /Names << /Dests 61 0 R >> >>')
    kids = []
    for i in range(4):
        pdf.add(10 + 2 * i, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 600] /Contents %d 0 R >>' % (11 + 2 * i))
        pdf.stream(11 + 2 * i, b'', b'0 0 1 rg 10 10 50 50 re f')
        kids.append(10 + 2 * i)
    pages_tree(pdf, kids)
    pdf.add(60, '<< /alpha [12 0 R /XYZ 0 500 0] >>')
    pdf.add(61, '<< /Names [(beta) [14 0 R /XYZ 20 450.7 0] (gamma) << /D [16 0 R /Fit] >>] >>')
    entries = [
        ('(Old dictionary)', '/Dest /alpha'),
        ('(Name tree)', '/Dest (beta)'),
        ('(Name tree dictionary)', '/A << /S /GoTo /D (gamma) >>'),
        ('(Missing name)', '/A << /S /GoTo /D (nowhere) >>'),
        ('(Explicit)', '/Dest [16 0 R /XYZ 0 700 0]'),
        ('(Web link)', '/A << /S /URI /URI (http://example.com/) >>'),
        ('<FEFF041F0440>', '/Dest [10 0 R /Fit]'),
        ('(Beyond the pages)', '/Dest [40 /XYZ 0 0 0]'),
        ('(No target)', ''),
    ]
    first = 70
    for i, (title, target) in enumerate(entries):
        num = first + i
        links = ' /Prev %d 0 R' % (num - 1) if i else ''
        links += ' /Next %d 0 R' % (num + 1) if i + 1 < len(entries) else ''
        pdf.add(num, '<< /Title %s /Parent 50 0 R%s %s >>' % (title, links, target))
    pdf.add(50, '<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>'
            % (first, first + len(entries) - 1, len(entries)))
    pdf.add(5, '<< /Title <FEFF00E9007400E9> /Author (\\351t\\351) /Subject <FEFF004100000042> /Keywords 42 >>')
    pdf.write('dests.pdf', info=5)


# Every kind of link action on the first page, destinations in both name
# places, a cropped second page, and Type 3 text on the third: one font whose
# glyph names have no Unicode value, one with standard names and d1 boxes.
def links():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R /Dests 60 0 R /Names << /Dests 61 0 R >> >>')
    font = '<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>'
    pdf.add(10, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R /Resources %s '
                '/Annots [%s] >>' % (font, ' '.join('%d 0 R' % (100 + i) for i in range(13))))
    pdf.stream(11, b'', b'BT /F1 24 Tf 72 740 Td (Hello links) Tj ET')
    pdf.add(12, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [50 40 562 742] /Contents 13 0 R '
                '/Resources %s /Annots [120 0 R] >>' % font)
    pdf.stream(13, b'', b'BT /F1 12 Tf 100 600 Td (Cropped page) Tj ET')
    t3 = ('<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] '
          '/CharProcs << /%s 30 0 R /%s 31 0 R >> /Encoding << /Type /Encoding /Differences [65 /%s /%s] >> '
          '/FirstChar 65 /LastChar 66 /Widths [1000 1000] >>')
    pdf.add(14, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 15 0 R /Resources << /Font << '
                '/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /T3 20 0 R /T4 21 0 R >> >> >>')
    pdf.stream(15, b'', b'BT /T3 20 Tf 72 700 Td (ABAB) Tj ET BT /T4 20 Tf 72 600 Td (AB) Tj ET '
                       b'BT /F1 12 Tf 72 500 Td (after) Tj ET')
    pdf.add(20, t3 % ('qqglyph', 'zzglyph', 'qqglyph', 'zzglyph'))
    pdf.add(21, t3 % ('A', 'B', 'A', 'B'))
    pdf.stream(30, b'', b'1000 0 100 0 900 800 d1 100 0 800 800 re f')
    pdf.stream(31, b'', b'1000 0 0 100 1000 700 d1 0 100 1000 600 re f')
    pdf.add(16, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots [121 0 R] >>')
    pages_tree(pdf, [10, 12, 14, 16])
    pdf.add(60, '<< /alpha [12 0 R /XYZ 100 700 0] >>')
    pdf.add(61, '<< /Names [(beta) [14 0 R /FitV 150] (gamma) << /D [10 0 R /FitH 500] >>] >>')
    actions = [
        ('[72 700 200 720]', '/A << /S /URI /URI (http://x/?q=a%26b) >>'),
        ('[72 650 200 670]', '/A << /S /URI /URI (a%20b.pdf) >>'),
        ('[72 600 200 620]', '/A << /S /URI /URI (user@example.com) >>'),
        ('[300 720 400 700]', '/Dest [12 0 R /XYZ 72 720 0]'),
        ('[300 650 400 670]', '/Dest /alpha'),
        ('[300 600 400 620]', '/A << /S /GoTo /D (beta) >>'),
        ('[300 550 400 570]', '/A << /S /GoToR /F << /Type /Filespec /F (x.pdf) /UF (../o.pdf) >> /D [2 /Fit] >>'),
        ('[300 500 400 520]', '/A << /S /GoToR /F (other.pdf) /D (chap) >>'),
        ('[300 450 400 470]', '/A << /S /Launch /F (tool.sh) >>'),
        ('[300 400 400 420]', '/A << /S /Named /N /NextPage >>'),
        ('[72 500 200 550]', '/A << /S /URI /URI (http://first/) >>'),
        ('[150 500 250 550]', '/A << /S /URI /URI (http://second/) >>'),
        ('[300 350 400 370]', '/A << /S /GoTo /D (nowhere) >>'),
    ]
    for i, (rect, action) in enumerate(actions):
        pdf.add(100 + i, '<< /Type /Annot /Subtype /Link /Rect %s /Border [0 0 0] %s >>' % (rect, action))
    pdf.add(120, '<< /Type /Annot /Subtype /Link /Rect [100 600 200 650] /A << /S /GoTo /D (gamma) >> >>')
    pdf.add(121, '<< /Type /Annot /Subtype /Link /Rect [100 600 200 650] /A << /S /URI /URI (http://turned/) >> >>')
    pdf.write('links.pdf')




# Content streams that break off: a Flate stream cut in the middle, and text
# followed by garbage and an unterminated string.
def damaged_content():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    font = '<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>'
    text = b''.join(b'BT /F1 12 Tf 72 %d Td (Line number %d) Tj ET\n' % (700 - 14 * i, i) for i in range(40))
    packed = zlib.compress(text)
    pdf.add(10, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R /Resources %s >>' % font)
    pdf.add(11, b'<< /Filter /FlateDecode /Length %d >>\nstream\n' % (len(packed) // 2) + packed[:len(packed) // 2]
            + b'\nendstream')
    pdf.add(12, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 13 0 R /Resources %s >>' % font)
    pdf.stream(13, b'', b'BT /F1 12 Tf 72 700 Td (Before damage) Tj ET\n\x00\xff\x13 1 2 3 4 5 6 7 cm Tj TJ '
                        b'[ << >> ] BT /F1 12 Tf 72 600 Td (unterminated Tj')
    pages_tree(pdf, [10, 12])
    pdf.write('damaged-content.pdf')



# A Type 3 font whose glyph A declares only its width (d0) and B a box (d1).
def type3_d0():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    pdf.add(10, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 11 0 R /Resources << /Font << '
                '/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] '
                '/CharProcs << /A 20 0 R /B 21 0 R >> /Encoding << /Type /Encoding /Differences [65 /A /B] >> '
                '/FirstChar 65 /LastChar 66 /Widths [1000 1000] >> >> >> >>')
    pdf.stream(11, b'', b'BT /T3 20 Tf 50 150 Td (ABA) Tj ET')
    pdf.stream(20, b'', b'1000 0 d0 0 0 1000 1000 re f')
    pdf.stream(21, b'', b'1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f')
    pages_tree(pdf, [10])
    pdf.write('type3-d0.pdf')


# Text on pages turned by /Rotate, with and without a crop box.
def rotated():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    pdf.add(3, '<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> '
               '/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >> >>')
    lines = [(b'F1', 14, b'Rotated pages keep their words'), (b'F2', 12, b'The quick brown fox jumps over'),
             (b'F1', 10, b'the lazy dog, again and again.'), (b'F2', 16, b'Last line 0123 here')]
    content = b''.join(b'BT /%s %d Tf 40 %d Td (%s) Tj ET\n' % (font, size, 250 - 40 * i, text)
                       for i, (font, size, text) in enumerate(lines))
    pdf.stream(4, b'', content)
    kids = []
    num = 10
    for crop in ('', '/CropBox [25 60 330 280]'):
        for rotate in (0, 90, 180, 270):
            pdf.add(num, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] %s /Rotate %d /Resources 3 0 R '
                         '/Contents 4 0 R >>' % (crop, rotate))
            kids.append(num)
            num += 1
    pages_tree(pdf, kids)
    pdf.write('rotated.pdf')


# Word gaps made only by character and word spacing; a text matrix that
# grows the font inside one text object; characters drawn twice a hair
# apart (fake bold); characters beyond U+FFFF through a ToUnicode map.
def text_cases():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    pdf.add(3, '<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> '
               '/F5 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 5 0 R >> >> >>')
    cmap = (b'/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) '
            b'/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def '
            b'1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar <41> <D83DDE00> '
            b'<42> <D835DC00> <43> <0043> endbfchar endcmap CMapName currentdict /CMapName exch defineresource pop '
            b'end end')
    pdf.stream(5, b'', cmap)
    spacing = (b'BT /F1 12 Tf 40 250 Td 6 Tw (two shell scripts) Tj ET\n'
               b'BT /F1 12 Tf 40 220 Td (tw) Tj 5 Tc 12 0 Td (o) Tj 0 Tc 11.672 0 Td (shell) Tj ET\n'
               b'BT /F1 12 Tf 40 190 Td [(word) -400 (gaps) -400 (by) -400 (kerning)] TJ ET\n')
    matrix = (b'BT /F1 12 Tf 1 0 0 1 40 250 Tm (Small words) Tj 2 0 0 2 40 200 Tm (Big words) Tj '
              b'1 0 0 1 40 150 Tm (small again) Tj ET\n')
    bold = b'BT /F1 14 Tf '
    x = 40.0
    widths = {b'F': 8.554, b'a': 7.784, b'k': 7.0, b'e': 7.784, b' ': 3.892, b'b': 7.784, b'o': 7.784, b'l': 3.108,
              b'd': 7.784}
    for ch in b'Fake bold':
        c = bytes([ch])
        bold += b'1 0 0 1 %.3f 250 Tm (%s) Tj 1 0 0 1 %.3f 250 Tm (%s) Tj ' % (x, c, x + 0.4, c)
        x += widths[c]
    bold += b'1 0 0 1 40 200 Tm (Normal text) Tj ET\n'
    astral = b'BT /F5 16 Tf 40 250 Td (ABC) Tj ET\n'
    kids = []
    for i, body in enumerate((spacing, matrix, bold, astral)):
        pdf.add(10 + 2 * i, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources 3 0 R '
                            '/Contents %d 0 R >>' % (11 + 2 * i))
        pdf.stream(11 + 2 * i, b'', body)
        kids.append(10 + 2 * i)
    pages_tree(pdf, kids)
    pdf.write('text-cases.pdf')


# A manual page as groff typesets it: justified lines whose word gaps are
# partly character spacing on the letter before the gap.
GROFF_PAGE = r'''.TH ORLIX 1
.SH NAME
orlix \- two shell scripts for the reader
.SH DESCRIPTION
This page is typeset by groff with justified lines so that the word gaps are stretched by word
spacing and the extraction must still find every single word boundary of these long lines of text.
.PP
A second paragraph with \fBbold words\fR and \fIitalic words\fR follows here with more text to fill
several lines of output, and then some more words to make the line break in another place.
'''


def groff():
    ps = os.path.join(OUT, 'groff.ps')
    with open(ps, 'wb') as f:
        f.write(subprocess.run(['groff', '-man', '-Tps'], input=GROFF_PAGE.encode(), check=True,
                               stdout=subprocess.PIPE).stdout)
    subprocess.run(['gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite',
                    '-sOutputFile=' + os.path.join(OUT, 'groff.pdf'), ps], check=True, stdout=subprocess.DEVNULL)


# PDF 2.0 text strings in UTF-8 behind their byte order mark.
def utf8_strings():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>')
    pdf.add(10, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>')
    pages_tree(pdf, [10])
    title = '\ufeffGr\u00f6\u00dfe \u20ac \U0001F600'.encode('utf-8')
    pdf.add(3, '<< /Type /Outlines /First 20 0 R /Last 21 0 R /Count 2 >>')
    pdf.add(20, b'<< /Title <' + title.hex().encode() + b'> /Parent 3 0 R /Next 21 0 R /Dest [10 0 R /Fit] >>')
    # Malformed UTF-8: overlong '/' and NUL, a lone surrogate, a cut sequence.
    pdf.add(21, b'<< /Title <EFBBBF41C0AF42C080ED A080E282> /Parent 3 0 R /Prev 20 0 R /Dest [10 0 R /Fit] >>')
    pdf.add(5, b'<< /Title <' + title.hex().encode() + b'> /Author <EFBBBF41C0AF> >>')
    pdf.write('utf8-strings.pdf', info=5)
    # A page tree that holds no page.
    empty = Pdf()
    empty.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    empty.add(2, '<< /Type /Pages /Kids [] /Count 0 >>')
    empty.write('no-pages.pdf')


def pages60():
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    kids = []
    for i in range(60):
        pdf.add(10 + 2 * i, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents %d 0 R /Resources '
                            '<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>' % (11 + 2 * i))
        pdf.stream(11 + 2 * i, b'', b'BT /F1 12 Tf 20 100 Td (Page %d) Tj ET' % (i + 1))
        kids.append(10 + 2 * i)
    pages_tree(pdf, kids)
    pdf.write('pages60.pdf')


def deep(levels, name, loop=False):
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>')
    pdf.add(4, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>')
    pages_tree(pdf, [4])
    base = 100
    pdf.add(3, '<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count 1 >>' % (base, base))
    for i in range(levels):
        num = base + i
        parent = 3 if i == 0 else num - 1
        child = ' /First %d 0 R /Last %d 0 R /Count 1' % (num + 1, num + 1) if i + 1 < levels else ''
        if loop and i + 1 == levels:
            child = ' /First %d 0 R /Last %d 0 R /Count 1' % (base, base)
        pdf.add(num, '<< /Title (L%d) /Parent %d 0 R /Dest [4 0 R /Fit]%s >>' % (i + 1, parent, child))
    pdf.write(name)


def sibling_loop():
    # A -> B -> A through /Next, and B's child pointing back at A.
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>')
    pdf.add(4, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>')
    pages_tree(pdf, [4])
    pdf.add(3, '<< /Type /Outlines /First 10 0 R /Last 11 0 R /Count 2 >>')
    pdf.add(10, '<< /Title (A) /Parent 3 0 R /Next 11 0 R /Dest [4 0 R /Fit] >>')
    pdf.add(11, '<< /Title (B) /Parent 3 0 R /Prev 10 0 R /Next 10 0 R /First 10 0 R /Last 10 0 R /Count 1 >>')
    pdf.write('sibling-loop.pdf')


def jpx():
    png = os.path.join(OUT, 'jpx-source.png')
    jp2 = os.path.join(OUT, 'jpx-source.jp2')
    subprocess.run(['/usr/bin/convert', '-size', '48x32', 'gradient:red-blue', png], check=True)
    subprocess.run(['/usr/bin/convert', png, jp2], check=True)
    data = open(jp2, 'rb').read()
    pdf = Pdf()
    pdf.add(1, '<< /Type /Catalog /Pages 2 0 R >>')
    pdf.add(10, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /J 20 0 R >> >> '
            '/Contents 11 0 R >>')
    pdf.stream(11, b'', b'q 160 0 0 110 20 20 cm /J Do Q')
    pdf.stream(20, b'/Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceRGB '
               b'/BitsPerComponent 8 /Filter /JPXDecode', data)
    pages_tree(pdf, [10])
    pdf.write('jpx.pdf')


POSTSCRIPT = r'''%!PS
[/Title (Orlix Sample Manual) /Author (Ada Lovelace) /Subject (Rendering and outline check)
 /Keywords (pdf, outline, thumbnails) /DOCINFO pdfmark
[/Count 2 /Title (Chapter One) /Page 1 /View [/XYZ 0 700 null] /OUT pdfmark
[/Count -1 /Title (Section 1.1) /Page 1 /View [/XYZ 0 420 null] /OUT pdfmark
[/Title (Detail 1.1.1) /Page 2 /View [/XYZ 0 300 null] /OUT pdfmark
[/Title (Section 1.2) /Page 2 /View [/XYZ 0 650 null] /OUT pdfmark
[/Title (Chapter Two) /Page 3 /View [/XYZ 0 500 null] /OUT pdfmark
/page {
  /n exch def
  /Helvetica-Bold findfont 28 scalefont setfont 72 720 moveto (Page ) show n 3 string cvs show
  /Times-Roman findfont 12 scalefont setfont
  0 1 30 { /i exch def 72 690 i 14 mul sub moveto (The quick brown fox jumps over the lazy dog, line ) show i 3 string cvs show } for
  gsave 0.8 0.1 0.1 setrgbcolor 300 150 80 0 360 arc fill grestore
  gsave 0.1 0.3 0.9 setrgbcolor 4 setlinewidth 72 100 moveto 540 260 lineto stroke grestore
  gsave 400 60 translate 96 96 scale
    64 64 8 [64 0 0 -64 0 64]
    { 64 64 mul 3 mul string dup 0 1 64 64 mul 1 sub { 3 mul 2 copy exch pop 2 index exch dup 64 mod 4 mul 255 and put
      2 copy 1 add exch pop 2 index exch dup 64 idiv 4 mul 255 and put pop } for }
    false 3 colorimage
  grestore
  showpage
} def
[/Dest /chapter2 /Page 3 /View [/XYZ 72 500 null] /DEST pdfmark
[/Dest /detail /Page 2 /View [/FitH 400] /DEST pdfmark
[/Rect [72 40 200 60] /Border [0 0 0] /Dest /chapter2 /Subtype /Link /LNK pdfmark
[/Rect [220 40 400 60] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/a%20b?x=1%262) >> /Subtype /Link /LNK pdfmark
[/Rect [420 40 540 60] /Border [0 0 0] /Page 2 /View [/XYZ 100 600 null] /Subtype /Link /LNK pdfmark
1 page 2 page 3 page
'''


def ghostscript():
    ps = os.path.join(OUT, 'manual.ps')
    with open(ps, 'w') as f:
        f.write(POSTSCRIPT)
    pdf = os.path.join(OUT, 'manual.pdf')
    subprocess.run(['gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', '-sOutputFile=' + pdf, ps],
                   check=True, stdout=subprocess.DEVNULL)
    enc = [
        ('rc4.pdf', ['--allow-weak-crypto', '--encrypt', 'user1', 'owner1', '128', '--use-aes=n']),
        ('aes256.pdf', ['--encrypt', 'user2', 'owner2', '256']),
        ('aes256-umlaut.pdf', ['--encrypt', 'p\u00e4sswort', 'own\u00e9r', '256']),
        ('owner-only.pdf', ['--encrypt', '', 'owner3', '256']),
    ]
    for name, args in enc:
        subprocess.run(['qpdf'] + args + ['--', pdf, os.path.join(OUT, name)], check=True)
    data = open(pdf, 'rb').read()
    for fraction in (2, 3, 10):
        with open(os.path.join(OUT, 'truncated-%d.pdf' % fraction), 'wb') as f:
            f.write(data[:len(data) // fraction])
    with open(os.path.join(OUT, 'header-only.pdf'), 'wb') as f:
        f.write(b'%PDF-1.4\n')
    with open(os.path.join(OUT, 'garbage.pdf'), 'wb') as f:
        f.write(bytes((i * 7919) & 255 for i in range(5000)))
    with open(os.path.join(OUT, 'empty.pdf'), 'wb') as f:
        pass
    # The cross-reference table points at garbage; the engine must rebuild it.
    broken = bytearray(data)
    pos = broken.rfind(b'startxref')
    broken[pos + 10:pos + 14] = b'9999'
    with open(os.path.join(OUT, 'bad-xref.pdf'), 'wb') as f:
        f.write(broken)


os.makedirs(OUT, exist_ok=True)
geometry()
images()
dests()
links()
pages60()
rotated()
text_cases()
utf8_strings()
groff()
damaged_content()
type3_d0()
deep(10000, 'deep.pdf')
deep(300, 'deep-loop.pdf', loop=True)
deep(5, 'loop5.pdf', loop=True)
sibling_loop()
jpx()
ghostscript()
