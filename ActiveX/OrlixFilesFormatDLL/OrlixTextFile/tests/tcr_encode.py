#!/usr/bin/python3
"""Independent TCR encoder for the tests: byte-pair merging into a
256-entry dictionary, written as "!!8-Bit!!", 256 length-prefixed entries,
then one byte per entry.

  tcr_encode.py SOURCE OUTPUT
"""
import collections
import sys


def encode(data):
    tokens = [bytes([b]) for b in data]
    entries = sorted(set(tokens))
    if len(entries) > 256:
        raise SystemExit("too many distinct bytes")
    while len(entries) < 256 and len(tokens) > 1:
        pairs = collections.Counter(zip(tokens, tokens[1:]))
        (a, b), n = pairs.most_common(1)[0]
        if n < 2 or len(a) + len(b) > 255:
            break
        merged = a + b
        if merged in entries:
            break
        entries.append(merged)
        out = []
        i = 0
        while i < len(tokens):
            if i + 1 < len(tokens) and tokens[i] == a and tokens[i + 1] == b:
                out.append(merged)
                i += 2
            else:
                out.append(tokens[i])
                i += 1
        tokens = out
    while len(entries) < 256:
        entries.append(b"")
    index = {e: i for i, e in enumerate(entries) if e}
    blob = bytearray(b"!!8-Bit!!")
    for e in entries:
        blob.append(len(e))
        blob += e
    blob += bytes(index[t] for t in tokens)
    return bytes(blob)


if __name__ == "__main__":
    src = open(sys.argv[1], "rb").read()
    open(sys.argv[2], "wb").write(encode(src))
