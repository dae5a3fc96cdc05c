#!/usr/bin/python3
"""Reads a compound file with olefile (an independent reader): dumps every
stream into OUTDIR (path with '/' turned into '__'), prints one line per
element, and checks every storage's child tree: binary search order as the
format defines it, no red node with a red child, equal black height."""
import os
import sys

import olefile

NOSTREAM = 0xFFFFFFFF


def key(name):
    return (len(name), name.upper())


def check_tree(ole, sid):
    """Returns the black height of the subtree at sid, raising on a fault."""
    if sid == NOSTREAM:
        return 1
    e = ole.direntries[sid]
    if e is None:
        raise ValueError("missing entry %d" % sid)
    left = check_tree(ole, e.sid_left)
    right = check_tree(ole, e.sid_right)
    if left != right:
        raise ValueError("black heights differ under %r" % e.name)
    for child_sid, smaller in ((e.sid_left, True), (e.sid_right, False)):
        if child_sid == NOSTREAM:
            continue
        c = ole.direntries[child_sid]
        if (key(c.name) < key(e.name)) != smaller:
            raise ValueError("order broken at %r/%r" % (e.name, c.name))
        if e.color == 0 and c.color == 0:
            raise ValueError("red child of red %r" % e.name)
    return left + (1 if e.color == 1 else 0)


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    # --root-tree-only: the file came from another writer and only the root
    # storage's children were changed by us.
    root_only = "--root-tree-only" in sys.argv[3:]
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    for sid, e in enumerate(ole.direntries):
        if e is None or (root_only and e.entry_type != olefile.STGTY_ROOT):
            continue
        if e.entry_type in (olefile.STGTY_ROOT, olefile.STGTY_STORAGE):
            check_tree(ole, e.sid_child)
    for entry in ole.listdir(streams=True, storages=True):
        name = "/".join(entry)
        kind = ole.get_type(entry)
        if kind == olefile.STGTY_STREAM:
            data = ole.openstream(entry).read()
            with open(os.path.join(outdir, "__".join(entry)), "wb") as f:
                f.write(data)
            print("stream\t%s\t%d" % (name, len(data)))
        else:
            print("storage\t%s" % name)
    ole.close()


if __name__ == "__main__":
    main()
