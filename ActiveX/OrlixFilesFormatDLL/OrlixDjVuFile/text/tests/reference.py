#!/usr/bin/python3
"""Page sources and reference outputs for the DjVu text fixtures.

pages DIR       page images (PBM) with their hidden text, annotations and
                outline in djvused syntax, words placed where PIL draws them
boxes DIR PBM N finds the filled box of a rendered page (ddjvu) and writes
                the map area that covers it on the shown page
ref DOC OUT     reference outputs of DOC from djvused, one file per page:
                OUT-pN.pure  print-pure-txt without the final form feed
                OUT-pN.zones depth type xmin ymin xmax ymax hex(text)
                OUT-pN.links hex(href) shape x y w h expected-page
                OUT-pN.info  width height rotation(0..3)
                OUT.outline  depth hex(title) hex(url) expected-page
"""
import re
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
W, H = 600, 800
BOX = (420, 600, 520, 660)  # left, top, right, bottom (inclusive) of the filled box

PAGES = [
    ['Hidden text layer', 'second line here', 'été naïve ünïcode'],
    ['Rotated page one', 'quarter turn left'],
    ['Upside down', 'half turn'],
    ['Quarter right', 'clockwise turn', 'last page'],
]


def sexpr_string(s):
    out = '"'
    for ch in s.encode('utf-8'):
        if ch in (0x22, 0x5c):
            out += '\\' + chr(ch)
        elif 0x20 <= ch < 0x7f:
            out += chr(ch)
        else:
            out += '\\%03o' % ch
    return out + '"'


def make_pages(d):
    font = ImageFont.truetype(FONT, 36)
    for n, lines in enumerate(PAGES, 1):
        img = Image.new('1', (W, H), 1)
        draw = ImageDraw.Draw(img)
        draw.rectangle(BOX, fill=0)
        line_exprs, y = [], 60
        for text in lines:
            x, words = 40, []
            for word in text.split(' '):
                # Draw each character alone to know its ink box.
                chars = []
                for ch in word:
                    cimg = Image.new('1', (W, H), 1)
                    ImageDraw.Draw(cimg).text((x, y), ch, font=font, fill=0)
                    bb = Image.eval(cimg.convert('L'), lambda v: 255 - v).getbbox()
                    draw.text((x, y), ch, font=font, fill=0)
                    if bb:
                        chars.append((bb, ch))
                    x += int(font.getlength(ch))
                x += 18
                l = min(c[0][0] for c in chars); t = min(c[0][1] for c in chars)
                r = max(c[0][2] for c in chars); b = max(c[0][3] for c in chars)
                words.append(((l, t, r, b), word, chars))
            y += 90
            lb = (min(w[0][0] for w in words), min(w[0][1] for w in words),
                  max(w[0][2] for w in words), max(w[0][3] for w in words))
            # djvused rectangles: xmin ymin xmax ymax, origin bottom-left.
            def rect(bb):
                return '%d %d %d %d' % (bb[0], H - bb[3], bb[2], H - bb[1])
            wexprs = []
            for bb, word, chars in words:
                if n == 1:  # character zones on the first page
                    cs = ' '.join('(char %s %s)' % (rect(cb), sexpr_string(ch)) for cb, ch in chars)
                    wexprs.append('(word %s %s)' % (rect(bb), cs))
                else:
                    wexprs.append('(word %s %s)' % (rect(bb), sexpr_string(word)))
            line_exprs.append('(line %s %s)' % (rect(lb), ' '.join(wexprs)))
        img.save('%s/page%d.pbm' % (d, n))
        with open('%s/page%d.txt' % (d, n), 'w') as f:
            f.write('(page 0 0 %d %d (column 0 0 %d %d (region 0 0 %d %d (para 0 0 %d %d %s))))\n'
                    % (W, H, W, H, W, H, W, H, ' '.join(line_exprs)))
    with open('%s/outline.txt' % d, 'w') as f:
        f.write('(bookmarks ("Chapter one" "#1" ("Section 1.1" "#2") ("Section 1.2" "#page3.djvu"'
                ' ("Deep" "#4"))) ("Résumé" "#page4.djvu") ("Elsewhere" "http://example.org/")'
                ' ("Missing" "#9"))\n')


def make_boxes(d, pbm, n):
    img = Image.open(pbm).convert('L')
    w, h = img.size
    px = img.load()
    # The box is the only run of 60 black pixels in a row and a column.
    best = None
    for y in range(h):
        run = 0
        for x in range(w):
            run = run + 1 if px[x, y] < 128 else 0
            if run >= 60:
                best = (x, y)
                break
        if best:
            break
    x, y = best
    l = x
    while l > 0 and px[l - 1, y] < 128:
        l -= 1
    r = x
    while r + 1 < w and px[r + 1, y] < 128:
        r += 1
    b = y
    while b + 1 < h and px[l, b + 1] < 128:
        b += 1
    ant = ('(maparea "#%d" "box" (rect %d %d %d %d) (xor))\n' % ((n % 4) + 1, l, h - b, r - l, b - y))
    with open('%s/box%d.ant' % (d, n), 'w') as f:
        f.write(ant)
    with open('%s/box%d.ref' % (d, n), 'w') as f:
        f.write('%d %d %d %d\n' % (l, y, r, b))


def tokens(s):
    i = 0
    while i < len(s):
        c = s[i]
        if c.isspace():
            i += 1
        elif c in '()':
            yield c
            i += 1
        elif c == '"':
            i += 1
            out = bytearray()
            while s[i] != '"':
                if s[i] == '\\':
                    i += 1
                    m = re.match(r'[0-7]{1,3}', s[i:])
                    if m:
                        out.append(int(m.group(0), 8))
                        i += len(m.group(0))
                        continue
                    out += {'n': b'\n', 't': b'\t', 'r': b'\r', 'v': b'\v', 'f': b'\f', 'a': b'\a',
                            'b': b'\b'}.get(s[i], s[i].encode())
                else:
                    out += s[i].encode('latin-1')
                i += 1
            i += 1
            yield ('str', bytes(out))
        else:
            j = i
            while j < len(s) and not s[j].isspace() and s[j] not in '()"':
                j += 1
            yield ('sym', s[i:j])
            i = j


def parse_all(s):
    stack = [[]]
    for t in tokens(s):
        if t == '(':
            stack.append([])
        elif t == ')':
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(t)
    return stack[0]


def djvused(doc, cmd):
    return subprocess.run(['djvused', doc, '-e', cmd], check=True, capture_output=True).stdout


def resolve(url, ids, count, page):
    if not url.startswith(b'#'):
        return -1
    rest = url[1:].strip()
    if re.fullmatch(rb'[0-9]+', rest):
        p = int(rest) - 1
    elif re.fullmatch(rb'[+-][0-9]+', rest):
        if page < 0:
            return -1
        p = page + int(rest)
    else:
        return ids.get(rest, -1)
    return p if 0 <= p < count else -1


def reference(doc, out):
    ids = {}
    for line in djvused(doc, 'ls').decode('utf-8', 'replace').splitlines():
        m = re.match(r'\s*(\d+)\s+P\s+\d+\s+(\S+)', line)
        if m:
            ids[m.group(2).encode()] = int(m.group(1)) - 1
    count = int(djvused(doc, 'n').strip())
    for p in range(count):
        pure = djvused(doc, 'select %d; print-pure-txt' % (p + 1))
        if pure.endswith(b'\f'):
            pure = pure[:-1]
        open('%s-p%d.pure' % (out, p), 'wb').write(pure)
        size = djvused(doc, 'select %d; size' % (p + 1)).decode()
        w = int(re.search(r'width=(\d+)', size).group(1))
        h = int(re.search(r'height=(\d+)', size).group(1))
        m = re.search(r'rotation=(\d+)', size)
        open('%s-p%d.info' % (out, p), 'w').write('%d %d %d\n' % (w, h, int(m.group(1)) if m else 0))
        with open('%s-p%d.zones' % (out, p), 'w') as f:
            def walk(e, depth):
                kind = e[0][1]
                rect = [int(v[1]) for v in e[1:5]]
                rest = e[5:]
                text = rest[0][1] if rest and isinstance(rest[0], tuple) and rest[0][0] == 'str' else b''
                f.write('%d %s %d %d %d %d %s\n' % (depth, kind, *rect, text.hex() or '-'))
                for c in rest:
                    if isinstance(c, list):
                        walk(c, depth + 1)
            for e in parse_all(djvused(doc, 'select %d; print-txt' % (p + 1)).decode('latin-1')):
                walk(e, 0)
        with open('%s-p%d.links' % (out, p), 'w') as f:
            for e in parse_all(djvused(doc, 'select %d; print-ant' % (p + 1)).decode('latin-1')):
                if not isinstance(e, list) or not e or e[0] != ('sym', 'maparea'):
                    continue
                url = e[1]
                href = url[1] if isinstance(url, tuple) else url[1][1]
                area = e[3]
                nums = ' '.join(v[1] for v in area[1:5])
                f.write('%s %s %s %d\n' % (href.hex() or '-', area[0][1], nums, resolve(href, ids, count, p)))
    with open('%s.outline' % out, 'w') as f:
        def walk(e, depth):
            title, url = e[0][1], e[1][1]
            f.write('%d %s %s %d\n' % (depth, title.hex() or '-', url.hex() or '-', resolve(url, ids, count, -1)))
            for c in e[2:]:
                walk(c, depth + 1)
        for e in parse_all(djvused(doc, 'print-outline').decode('latin-1')):
            for c in e[1:]:
                walk(c, 0)


if __name__ == '__main__':
    if sys.argv[1] == 'pages':
        make_pages(sys.argv[2])
    elif sys.argv[1] == 'boxes':
        make_boxes(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        reference(sys.argv[2], sys.argv[3])
