#!/usr/bin/env python3
"""Guest instructions executed, from a qemu user-mode log of -d nochain,exec,in_asm: every
translated block's instruction count (in_asm) times the times it ran (one exec line each).
With --by-symbol, also the share of each function (as in_asm names it), largest first."""
import re
import sys

size = {}    # block start -> instructions, from its translation
owner = {}   # block start -> the function in_asm names
runs = {}    # block start -> executions
block, symbol = None, "?"
ins = re.compile(r"^0x([0-9a-f]+):\s")
trace = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")
args = [a for a in sys.argv[1:] if not a.startswith("--")]
with open(args[0], errors="replace") as log:
    for line in log:
        if line.startswith("Trace"):
            m = trace.match(line)
            if m:
                pc = int(m.group(1), 16)
                runs[pc] = runs.get(pc, 0) + 1
            block = None
        elif line.startswith("IN:"):
            block = None
            symbol = line[3:].strip() or "?"
        else:
            m = ins.match(line)
            if m:
                pc = int(m.group(1), 16)
                if block is None:
                    block = pc
                    size[block] = 0
                    owner[block] = symbol
                size[block] += 1
            elif not line.strip():
                block = None
total = sum(size.get(pc, 0) * n for pc, n in runs.items())
print(total)
if "--by-symbol" in sys.argv:
    per = {}
    for pc, n in runs.items():
        per[owner.get(pc, "?")] = per.get(owner.get(pc, "?"), 0) + size.get(pc, 0) * n
    for name, n in sorted(per.items(), key=lambda kv: -kv[1])[:25]:
        print(f"{n:12d} {100.0 * n / max(total, 1):5.1f}% {name}")
