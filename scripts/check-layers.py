#!/usr/bin/env python3
"""Checks that every file under a source tree includes headers of its own
layer or of the layers below it, never of a layer above.

    check-layers.py SOURCE_DIR LAYER... [--floor FILE=LAYER,... ...]

The layers are named bottom first; each is a directory of SOURCE_DIR, and a
project header is included by its path from SOURCE_DIR ("util/IdURI.h").
A floor keeps one file (its path from SOURCE_DIR) to its own layer and the
layers it names: "app/Unit1.cpp=http,platform" lets the window's logic reach
the HTTP server and the platform, not what lies between.
Prints one line per offending include and exits 1 if there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def check(root, layers, floors):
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
            elif rel.as_posix() in floors and layer != own and layer not in floors[rel.as_posix()]:
                allowed = ", ".join(floors[rel.as_posix()])
                problems.append(f"{rel}:{number}: includes {header}, below what it may reach ({own}, {allowed})")
    return problems


def main():
    args = sys.argv[1:]
    floors = {}
    while "--floor" in args:
        at = args.index("--floor")
        if at + 1 >= len(args) or "=" not in args[at + 1]:
            sys.exit(__doc__)
        path, allowed = args[at + 1].split("=", 1)
        floors[path] = allowed.split(",")
        del args[at:at + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    problems = check(pathlib.Path(args[0]), args[1:], floors)
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} include(s) out of place" if problems else "layers: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
