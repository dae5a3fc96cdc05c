#!/usr/bin/python3
"""Writes hostile XPS packages for the package tests into a folder.

make_hostile.py DIR   writes declared-size.xps, bomb.xps, bad-pieces.xps,
entities.xps, xxe.xps, deep.xps, and the damaged or unusual structures
damaged-signature.xps, no-payload.xps, links.xps, empty-title.xps,
repeated-page.xps.
"""
import os
import struct
import sys
import zipfile

NS = "http://schemas.microsoft.com/xps/2005/06"
FIXED = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"


def base_parts(page=None):
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="R1" Type="%s" Target="/FixedDocumentSequence.fdseq"/>'
            '<Relationship Id="R2" Type="%s" Target="/docProps/core.xml"/></Relationships>' % (FIXED, CORE))
    return {
        "_rels/.rels": rels,
        "FixedDocumentSequence.fdseq": '<FixedDocumentSequence xmlns="%s"><DocumentReference '
                                       'Source="Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % NS,
        "Documents/1/FixedDocument.fdoc": '<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/>'
                                          '<PageContent Source="Pages/2.fpage"/></FixedDocument>' % NS,
        "Documents/1/Pages/1.fpage": page or '<FixedPage xmlns="%s" Width="100" Height="200"/>' % NS,
        "Documents/1/Pages/2.fpage": '<FixedPage xmlns="%s" Width="300" Height="400"/>' % NS,
    }


def write(path, parts, order=None):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in order or parts:
            data = parts[name]
            z.writestr(name, data.encode() if isinstance(data, str) else data)


def patch_sizes(path, entry, size):
    """Sets the uncompressed size of one entry in its local and central headers."""
    blob = bytearray(open(path, "rb").read())
    name = entry.encode()
    pos = 0
    while True:
        pos = blob.find(name, pos)
        if pos < 0:
            break
        if blob[pos - 30:pos - 26] == b"PK\x03\x04":
            struct.pack_into("<I", blob, pos - 30 + 22, size)
        if blob[pos - 46:pos - 42] == b"PK\x01\x02":
            struct.pack_into("<I", blob, pos - 46 + 24, size)
        pos += 1
    open(path, "wb").write(bytes(blob))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # 1. A page declaring 4 GiB of data.
    p = os.path.join(out, "declared-size.xps")
    write(p, base_parts())
    patch_sizes(p, "Documents/1/Pages/1.fpage", 0xFFFFFFF0)
    # 2. A real deflate bomb: a page followed by 200 MiB of blanks.
    parts = base_parts()
    parts["Documents/1/Pages/1.fpage"] = (b'<FixedPage xmlns="%s" Width="100" Height="200">' % NS.encode()) + \
        b" " * (200 << 20) + b"</FixedPage>"
    write(os.path.join(out, "bomb.xps"), parts)
    # 3. Interleaved pages with hostile piece numbers.
    parts = base_parts()
    del parts["Documents/1/Pages/1.fpage"]
    del parts["Documents/1/Pages/2.fpage"]
    page = '<FixedPage xmlns="%s" Width="100" Height="200"/>' % NS
    parts["Documents/1/Pages/1.fpage/[-5].piece"] = page
    parts["Documents/1/Pages/1.fpage/[0].piece"] = page
    parts["Documents/1/Pages/1.fpage/[2147483647].last.piece"] = ""
    parts["Documents/1/Pages/2.fpage/[0].piece"] = page[:10]
    parts["Documents/1/Pages/2.fpage/[99999999999999999999].last.piece"] = page[10:]
    parts["Documents/1/Pages/3.fpage/[0].piece"] = page[:10]
    parts["Documents/1/Pages/3.fpage/[1].last.piece"] = page[10:]
    # Piece 1 missing although the numbers are within the folder's size.
    parts["Documents/1/Pages/4.fpage/[0].piece"] = page[:10]
    parts["Documents/1/Pages/4.fpage/[2].last.piece"] = page[10:]
    parts["Documents/1/Pages/4.fpage/notes.txt"] = "x"
    parts["Documents/1/FixedDocument.fdoc"] = ('<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/>'
                                               '<PageContent Source="Pages/2.fpage"/>'
                                               '<PageContent Source="Pages/3.fpage"/>'
                                               '<PageContent Source="Pages/4.fpage"/></FixedDocument>' % NS)
    write(os.path.join(out, "bad-pieces.xps"), parts)
    # 4. Billion laughs in the relationships and a page.
    lol = '<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa">' + "".join(
        '<!ENTITY %s "%s">' % (chr(98 + i), ("&%s;" % chr(97 + i)) * 10) for i in range(9)) + ']>'
    parts = base_parts('<?xml version="1.0"?>' + lol.replace("<!DOCTYPE r", "<!DOCTYPE FixedPage") +
                       '<FixedPage xmlns="%s" Width="&j;" Height="200">&j;</FixedPage>' % NS)
    parts["_rels/.rels"] = '<?xml version="1.0"?>' + lol.replace("<!DOCTYPE r", "<!DOCTYPE Relationships") + \
        parts["_rels/.rels"].replace('Target="/FixedDocumentSequence.fdseq"', 'Target="/FixedDocumentSequence.fdseq&j;"')
    write(os.path.join(out, "entities.xps"), parts)
    # 5. External entities in the core properties.
    parts = base_parts()
    parts["docProps/core.xml"] = ('<?xml version="1.0"?><!DOCTYPE cp:coreProperties [<!ENTITY xxe SYSTEM '
                                  '"file:///etc/passwd">]><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/'
                                  'package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">'
                                  '<dc:title>T&xxe;</dc:title><dc:creator>C</dc:creator></cp:coreProperties>')
    write(os.path.join(out, "xxe.xps"), parts)
    # 6. A page nested 100000 elements deep, sized only through the DOM.
    parts = base_parts("<FixedPage xmlns='%s' Width='100' Height='200'>" % NS + "<Canvas>" * 100000 +
                       "</Canvas>" * 100000 + "</FixedPage>")
    write(os.path.join(out, "deep.xps"), parts)
    # 7. A page whose local header signature is damaged.
    p = os.path.join(out, "damaged-signature.xps")
    write(p, base_parts())
    blob = bytearray(open(p, "rb").read())
    pos = blob.find(b"Documents/1/Pages/2.fpage")
    assert blob[pos - 30:pos - 26] == b"PK\x03\x04"
    blob[pos - 30:pos - 26] = b"PK\x03\x05"
    open(p, "wb").write(bytes(blob))
    # 8. A FixedDocumentSequence without the relationship that names it.
    parts = base_parts()
    parts["_rels/.rels"] = parts["_rels/.rels"].replace(FIXED, FIXED + "-not")
    write(os.path.join(out, "no-payload.xps"), parts)
    # 9. Link targets: the first page part is missing, names repeat.
    parts = base_parts()
    parts["Documents/1/FixedDocument.fdoc"] = (
        '<FixedDocument xmlns="%s">'
        '<PageContent Source="Pages/9.fpage"><PageContent.LinkTargets><LinkTarget Name="Lost"/>'
        '</PageContent.LinkTargets></PageContent>'
        '<PageContent Source="Pages/1.fpage"><PageContent.LinkTargets><LinkTarget Name="A"/><LinkTarget Name="B"/>'
        '</PageContent.LinkTargets></PageContent>'
        '<PageContent Source="/Documents/1/Pages/2.fpage"><PageContent.LinkTargets><LinkTarget Name="B"/>'
        '<LinkTarget Name=""/></PageContent.LinkTargets></PageContent></FixedDocument>' % NS)
    write(os.path.join(out, "links.xps"), parts)
    # 10. Core properties with an empty title.
    parts = base_parts()
    parts["docProps/core.xml"] = ('<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/'
                                  'metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">'
                                  '<dc:title></dc:title><dc:creator>Who</dc:creator><dc:subject/></cp:coreProperties>')
    write(os.path.join(out, "empty-title.xps"), parts)
    # 11. One 64 KiB-prefixed page listed 30000 times.
    parts = base_parts(('<FixedPage xmlns="%s" Width="100" Height="200">' % NS) + " " * (1 << 20) + "</FixedPage>")
    parts["Documents/1/FixedDocument.fdoc"] = ('<FixedDocument xmlns="%s">' % NS) + \
        '<PageContent Source="Pages/1.fpage"/>' * 30000 + '</FixedDocument>'
    write(os.path.join(out, "repeated-page.xps"), parts)


if __name__ == "__main__":
    main()
