#!/usr/bin/python3
"""Writes small XPS packages for the tests with Python's zipfile.

make_xps.py OUT.xps [options] PAGE...   each PAGE is a file holding the markup
inside one FixedPage (or a whole FixedPage element when it starts with
"<FixedPage"). Options:
  --size W,H            page size for generated FixedPage roots (default 200,200)
  --docs N              split the pages over N FixedDocuments
  --pieces NAME         store this part (e.g. Documents/1/Pages/1.fpage) as
                        interleaved pieces, written out of order
  --utf16 NAME          store this part as UTF-16 LE with a byte-order mark
  --absolute            reference documents and pages with absolute names
  --title T --creator C --subject S --keywords K   core properties
  --extra NAME=FILE     add another part (images, dictionaries, fonts)
  --case NAME=STORED    store part NAME under another spelling
  --structure D=FILE    DocumentStructure part (FILE's text) of FixedDocument D
  --page-item NAME      store the first page as Documents/1/Pages/NAME, referred
                        to by that same (percent-encoded) text
"""
import argparse
import zipfile

NS = "http://schemas.microsoft.com/xps/2005/06"
FIXED = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("pages", nargs="*")
    ap.add_argument("--size", default="200,200")
    ap.add_argument("--docs", type=int, default=1)
    ap.add_argument("--pieces", action="append", default=[])
    ap.add_argument("--utf16", action="append", default=[])
    ap.add_argument("--absolute", action="store_true")
    ap.add_argument("--title")
    ap.add_argument("--creator")
    ap.add_argument("--subject")
    ap.add_argument("--keywords")
    ap.add_argument("--extra", action="append", default=[])
    ap.add_argument("--case", action="append", default=[])
    ap.add_argument("--structure", action="append", default=[])
    ap.add_argument("--page-item")
    a = ap.parse_intermixed_args()
    w, h = a.size.split(",")
    parts = {}
    docs = [[] for _ in range(max(1, a.docs))]
    for i, page in enumerate(a.pages):
        docs[i % len(docs)].append(open(page, encoding="utf-8").read())
    seq = ['<FixedDocumentSequence xmlns="%s">' % NS]
    for d, pages in enumerate(docs, 1):
        doc_name = "Documents/%d/FixedDocument.fdoc" % d
        seq.append('<DocumentReference Source="%s"/>' % (("/" + doc_name) if a.absolute else doc_name))
        fdoc = ['<FixedDocument xmlns="%s">' % NS]
        for p, body in enumerate(pages, 1):
            item = a.page_item if (a.page_item and d == 1 and p == 1) else "%d.fpage" % p
            page_name = "Documents/%d/Pages/%s" % (d, item)
            ref = ("/" + page_name) if a.absolute else "Pages/" + item
            fdoc.append('<PageContent Source="%s"><PageContent.LinkTargets>'
                        '<LinkTarget Name="d%dp%d"/></PageContent.LinkTargets></PageContent>' % (ref, d, p))
            if not body.lstrip().startswith(("<FixedPage", "<?xml")):
                body = ('<FixedPage xmlns="%s" xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key" '
                        'Width="%s" Height="%s" xml:lang="en">%s</FixedPage>' % (NS, w, h, body))
            parts[page_name] = body
        fdoc.append("</FixedDocument>")
        parts[doc_name] = "".join(fdoc)
    seq.append("</FixedDocumentSequence>")
    parts["FixedDocumentSequence.fdseq"] = "".join(seq)
    rels = ['<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">',
            '<Relationship Id="R1" Type="%s" Target="/FixedDocumentSequence.fdseq"/>' % FIXED]
    if a.title or a.creator or a.subject or a.keywords:
        rels.append('<Relationship Id="R2" Type="%s" Target="/docProps/core.xml"/>' % CORE)
        props = ['<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
                 'xmlns:dc="http://purl.org/dc/elements/1.1/">']
        for tag, value in (("dc:title", a.title), ("dc:creator", a.creator), ("dc:subject", a.subject),
                           ("cp:keywords", a.keywords)):
            if value is not None:
                props.append("<%s>%s</%s>" % (tag, value, tag))
        props.append("</cp:coreProperties>")
        parts["docProps/core.xml"] = "".join(props)
    rels.append("</Relationships>")
    parts["_rels/.rels"] = "".join(rels)
    for structure in a.structure:
        d, path = structure.split("=", 1)
        parts["Documents/%s/Structure/DocStructure.struct" % d] = open(path, encoding="utf-8").read()
        parts["Documents/%s/_rels/FixedDocument.fdoc.rels" % d] = (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="S1" Type="http://schemas.microsoft.com/xps/2005/06/documentstructure" '
            'Target="Structure/DocStructure.struct"/></Relationships>')
    parts["[Content_Types].xml"] = (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
        '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
        '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
        '<Default Extension="png" ContentType="image/png"/>'
        '<Default Extension="dict" ContentType="application/vnd.ms-package.xps-resourcedictionary+xml"/>'
        '<Default Extension="xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
        '</Types>')
    data = {}
    for name, text in parts.items():
        data[name] = (b"\xff\xfe" + text.encode("utf-16-le")) if name in a.utf16 else text.encode("utf-8")
    for extra in a.extra:
        name, path = extra.split("=", 1)
        data[name] = open(path, "rb").read()
    renames = dict(c.split("=", 1) for c in a.case)
    with zipfile.ZipFile(a.out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, blob in data.items():
            stored = renames.get(name, name)
            if name in a.pieces:
                third = max(1, len(blob) // 3)
                chunks = [blob[:third], blob[third:2 * third], blob[2 * third:]]
                order = [2, 0, 1]
                for n in order:
                    suffix = "[%d].last.piece" % n if n == 2 else "[%d].piece" % n
                    z.writestr(stored + "/" + suffix, chunks[n])
            else:
                z.writestr(stored, blob)


if __name__ == "__main__":
    main()
