#!/usr/bin/env python3
"""The library's rooms and which rooms each may include, checked over src/
and the Python binding: every `#include "room/..."` of a file must name its
own room or one listed for it. Public headers ("pflik/...") may be included
everywhere; they include only each other.

    util      checked sizes, buffers, machine queries, the spin hint, the
              lane primitives of each instruction set (util/isa/)
    random    the uniform stream and the normal quantile
    steps     the scalar steps and what both drivers share
    order     the order along the Hilbert curve
    parallel  the thread pool and the chunk scheduler
    plain     the reference driver and its workspace
    batched   the batched driver and its kernels
    api       the public entry points (filter, unpack, paths, version)
    gateway, cli, python/src   front ends: public headers only

Exits non-zero, listing each offending include, when a rule is broken.
"""
import os
import re
import sys

ALLOWED = {
    "util": set(),
    "random": {"util"},
    "steps": {"util", "random"},
    "order": {"util", "random", "steps"},
    "parallel": {"util"},
    "plain": {"util", "random", "steps", "order"},
    "batched": {"util", "random", "steps", "order", "parallel"},
    "api": {"util", "random", "steps", "order", "parallel", "plain", "batched"},
    "gateway": set(),
    "cli": set(),
    "binding": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.M)


def sources(root):
    src = os.path.join(root, "src")
    for room in sorted(os.listdir(src)):
        folder = os.path.join(src, room)
        if not os.path.isdir(folder):
            continue
        for base, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith((".cpp", ".hpp")):
                    yield room, os.path.join(base, name)
    binding = os.path.join(root, "python", "src")
    for name in sorted(os.listdir(binding)):
        if name.endswith((".cpp", ".hpp")):
            yield "binding", os.path.join(binding, name)
    public = os.path.join(root, "include", "pflik")
    for name in sorted(os.listdir(public)):
        yield "public", os.path.join(public, name)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    rooms = set(ALLOWED) | {"public"}
    problems, checked = [], 0
    for room, path in sources(root):
        if room not in rooms:
            problems.append("%s: src/%s/ is no known room" % (path, room))
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            checked += 1
            if target == "pflik" or target == room:
                continue
            if room == "public" or target not in ALLOWED.get(room, set()):
                problems.append("%s includes %s/..." % (os.path.relpath(path, root), target))
    for p in problems:
        print(p)
    print("%d includes checked, %d out of order" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
