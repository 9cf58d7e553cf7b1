#!/usr/bin/env python3
"""The Markdown pages of the source tree hold together:

- every relative link and image of every page names a file or folder that
  exists, and a link with a #fragment into a page names one of its
  headings (as GitHub forms their anchors: lower case, punctuation
  dropped, spaces turned into hyphens, repeats numbered -1, -2, ...);
- the front page, README.md, stays under 250 lines, and its Quick start
  holds exactly two commands, each an executable script of the tree;
- every path of the tree that README.md and docs/*.md name in a code span
  (`tools/demo`, `examples/estimate.m`, `src/util/`; not what a build
  writes, `build/...`) exists.

Links inside code (fenced blocks, `spans`) and to other sites (a scheme
such as https:) are not checked. Folders named build* and hidden ones are
skipped (build trees, virtual environments). Before the tree, the checker
runs on pages of its own with known faults and must find exactly those.

Usage: check_docs.py [SOURCE_DIR]. Exits non-zero, listing each fault.
"""
import os
import re
import sys
import tempfile

FRONT_PAGE_LINES = 250
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
TREE_PATH = re.compile(r"^((?:arm|bench|cmake|docs|examples|fuzz|host|include|python|src|"
                       r"tests|tools|windows)/[\w./-]*)$")


def prose_lines(text):
    """(line number, line) of the lines outside fenced code blocks."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if m and fenced is None:
            fenced = m.group(1)
        elif m and line.strip().startswith(fenced):
            fenced = None
        elif fenced is None:
            yield number, line


def anchor(heading, seen):
    """GitHub's anchor of a heading's text; seen counts earlier ones."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link keeps its text
    slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    return slug if count == 0 else "%s-%d" % (slug, count)


def anchors(path):
    seen, found = {}, set()
    with open(path, encoding="utf-8") as f:
        for _, line in prose_lines(f.read()):
            m = HEADING.match(line)
            if m:
                found.add(anchor(m.group(2), seen))
    return found


def links(text):
    """(line number, target) of every link and image outside code."""
    for number, line in prose_lines(text):
        line = re.sub(r"`+[^`]*`+", "", line)
        m = REFERENCE.match(line)
        if m:
            yield number, m.group(1)
            continue
        for target in LINK.findall(line):
            yield number, target


def pages(root):
    for base, folders, files in os.walk(root):
        folders[:] = sorted(d for d in folders if not d.startswith((".", "build")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(base, name)


def link_faults(root):
    """The faults of every page's links, and how many links were checked."""
    faults, checked, cache = [], 0, {}
    for page in pages(root):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(page, root)
        for number, target in links(text):
            if SCHEME.match(target):
                continue
            checked += 1
            path, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(resolved):
                faults.append("%s:%d: %s: no such file" % (where, number, target))
                continue
            if fragment and resolved.endswith(".md"):
                if resolved not in cache:
                    cache[resolved] = anchors(resolved)
                if fragment not in cache[resolved]:
                    faults.append("%s:%d: %s: no heading with this anchor" %
                                  (where, number, target))
    return faults, checked


def front_page_faults(root):
    """README.md's length and its Quick start's two commands."""
    path = os.path.join(root, "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    faults = []
    lines = text.count("\n")
    if lines >= FRONT_PAGE_LINES:
        faults.append("README.md: %d lines, the front page must stay under %d" %
                      (lines, FRONT_PAGE_LINES))
    quick = re.search(r"(?ms)^## Quick start\n.*?^```sh\n(.*?)^```", text)
    commands = [] if quick is None else [l.split("#")[0].split() for l in
                                         quick.group(1).splitlines() if l.strip()]
    if len(commands) != 2:
        faults.append("README.md: the Quick start must hold exactly two commands, found %d" %
                      len(commands))
    for words in commands:
        script = os.path.join(root, words[0]) if words else root
        if not (os.path.isfile(script) and os.access(script, os.X_OK)):
            faults.append("README.md: the Quick start's %s is no executable script of the tree" %
                          (words[0] if words else "empty line"))
    return faults


def code_path_faults(root):
    """The paths of the tree named in code spans of README.md and
    docs/*.md that do not exist."""
    docs = os.path.join(root, "docs")
    names = ["README.md"] + sorted("docs/" + n for n in os.listdir(docs) if n.endswith(".md"))
    faults = []
    for name in names:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = f.read()
        for span in sorted(set(re.findall(r"`([^`\s]+)`", text))):
            m = TREE_PATH.match(span)
            if m and not os.path.exists(os.path.join(root, m.group(1))):
                faults.append("%s: `%s` names no file or folder of the tree" % (name, span))
    return faults


def self_check():
    """The checker on pages with two bad links and a bad path among good
    ones: None when it reports exactly those three, else what went wrong."""
    pages_text = {
        "README.md": "# Top\n## A heading, with `code`\n## A heading, with `code`\n"
                     "[ok](docs/p.md#second-part) [ok](#a-heading-with-code-1)"
                     " ![ok](docs/p.md) [web](https://example.org/x)\n"
                     "`[in code](missing.md)`\n```\n[in a fence](missing.md)\n```\n"
                     "[bad](docs/missing.md) [bad](docs/p.md#no-such-part)\n",
        "docs/p.md": "# First\n## Second part\n[up](../README.md#top)\n"
                     "`tools/ok` `build/tools/gone` `tools/gone`\n",
        "tools/ok": "",
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in pages_text.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        faults, checked = link_faults(root)
        faults += code_path_faults(root)
    expected = ["README.md:9: docs/missing.md: no such file",
                "README.md:9: docs/p.md#no-such-part: no heading with this anchor",
                "docs/p.md: `tools/gone` names no file or folder of the tree"]
    if faults != expected or checked != 6:
        return "self-check: found %r in %d links, expected %r in 6" % (faults, checked, expected)
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    broken = self_check()
    if broken:
        print(broken)
        return 1
    faults, checked = link_faults(root)
    faults += front_page_faults(root) + code_path_faults(root)
    for fault in faults:
        print(fault)
    print("%d relative links checked, %d faults" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
