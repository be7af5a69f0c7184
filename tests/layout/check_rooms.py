#!/usr/bin/env python3
"""Keeps src/shell/ in rooms: no source file at its top level, every room known, and no include
that runs from a room to one above it. Usage: check_rooms.py SRC_DIR"""
import os
import re
import sys

# Bottom to top: a room may include itself and the rooms before it.
ROOMS = ["core", "notice", "navigation", "accounts", "boot", "folders", "connections",
         "updates", "agents", "inbox", "settings", "menu", "exit"]
RANK = {room: i for i, room in enumerate(ROOMS)}
INCLUDE = re.compile(r'#include "shell/([a-z_]+)/[a-z_]+\.hpp"')


def main(src):
    shell = os.path.join(src, "shell")
    faults = []
    for name in sorted(os.listdir(shell)):
        path = os.path.join(shell, name)
        if not os.path.isdir(path):
            faults.append(f"{name}: a file at the top of src/shell/")
            continue
        if name not in RANK:
            faults.append(f"{name}/: a room that tests/layout/check_rooms.py does not place")
            continue
        for file in sorted(os.listdir(path)):
            with open(os.path.join(path, file), encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if target not in RANK or RANK[target] > RANK[name]:
                        faults.append(f"{name}/{file}:{number} includes a room above it: {line.strip()}")
    for fault in faults:
        print(fault)
    print(f"{len(ROOMS)} rooms checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
