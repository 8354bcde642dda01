#!/usr/bin/env python3
"""Checks that every file under a source tree includes headers of its own
layer or of the layers below it, never of a layer above.

    check-layers.py SOURCE_DIR LAYER...

The layers are named bottom first; each is a directory of SOURCE_DIR, and a
project header is included by its path from SOURCE_DIR ("util/IdURI.h").
Prints one line per offending include and exits 1 if there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def check(root, layers):
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root)
        own = rel.parts[0]
        if own not in rank:
            problems.append(f"{rel}: lies in no layer ({', '.join(layers)})")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            layer = header.split("/", 1)[0]
            if "/" not in header or layer not in rank:
                problems.append(f"{rel}:{number}: includes {header}, which names no layer")
            elif rank[layer] > rank[own]:
                problems.append(f"{rel}:{number}: includes {header}, a header of the {layer} layer above {own}")
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    problems = check(pathlib.Path(sys.argv[1]), sys.argv[2:])
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} upward or unplaced include(s)" if problems else "layers: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
