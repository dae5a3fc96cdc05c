#!/usr/bin/python3
"""Writes seed programs for storage_ops_fuzz: triples of (operation, a, b).
Operations: 0 stream, 1 storage, 2 write, 3 resize, 4 destroy, 5 step in,
6 reopen and compare, 7 step up. Name = a % 8; offset = (a >> 3) * 509;
length = b * 47 + (a & 7)."""
import os
import random

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ops-corpus")
os.makedirs(out, exist_ok=True)

# Through the cutoff and back, with reopening between the steps.
life = [0, 0, 0, 2, 0, 90, 6, 0, 0, 3, 0, 1, 6, 0, 0, 2, 8, 200, 6, 0, 0, 4, 0, 0, 6, 0, 0]
# Nested storages with streams at each level.
nested = [1, 1, 0, 5, 1, 0, 0, 2, 0, 2, 2, 30, 1, 3, 0, 5, 3, 0, 0, 4, 0, 2, 4, 120, 6, 0, 0,
          7, 0, 0, 7, 0, 0, 4, 1, 0, 6, 0, 0]
with open(os.path.join(out, "cutoff-life.ops"), "wb") as f:
    f.write(bytes(life))
with open(os.path.join(out, "nested.ops"), "wb") as f:
    f.write(bytes(nested))
rng = random.Random(20261217)
for n in range(3):
    prog = []
    for _ in range(120):
        prog += [rng.choice([0, 0, 1, 2, 2, 2, 3, 4, 5, 6, 7]), rng.randrange(256), rng.randrange(256)]
    with open(os.path.join(out, "random-%d.ops" % n), "wb") as f:
        f.write(bytes(prog))
