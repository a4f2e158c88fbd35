#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that every relative link of the documents resolves.

    scripts/check_links.py [FILE.md ...]   (default: README.md and docs/*.md)

A link [text](path) or ![text](path) must name a file or folder that exists,
relative to the document; a #fragment must be the anchor of a heading of the
target document (or of the document itself), as GitHub makes anchors. Web
addresses (http:, https:, mailto:) are not fetched. Links inside code (fenced
blocks and `inline code`) are not links. Prints one line per broken link and
ends with status 1 if there was one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped,
    spaces made hyphens."""
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


FENCE = re.compile(r"^(```|~~~).*?^\1[^\n]*$", re.S | re.M)


def check(document):
    broken = []
    text = document.read_text(encoding="utf-8")
    body = FENCE.sub("", text)
    # Inline code may hold brackets; links never sit inside it.
    body = re.sub(r"(?<!\()`[^`\n]*`(?!\))", "", body)
    for target in LINK.findall(body):
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
            continue
        path_part, _, fragment = target.partition("#")
        resolved = (document.parent / path_part).resolve() if path_part else document
        if not resolved.exists():
            broken.append(f"{document.relative_to(ROOT)}: {target}: no such file")
            continue
        if fragment:
            if resolved.is_dir() or resolved.suffix != ".md":
                broken.append(f"{document.relative_to(ROOT)}: {target}: an anchor in a file that has none")
            elif fragment not in heading_anchors(resolved):
                broken.append(f"{document.relative_to(ROOT)}: {target}: no such heading")
    return broken


def heading_anchors(path, cache={}):
    if path not in cache:
        text = FENCE.sub("", path.read_text(encoding="utf-8"))
        seen = {}
        found = set()
        for line in text.splitlines():
            match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not match:
                continue
            base = anchor(match.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def main(arguments):
    documents = [pathlib.Path(a).resolve() for a in arguments]
    if not documents:
        documents = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
    broken = []
    for document in documents:
        broken += check(document)
    for line in broken:
        print(line)
    if broken:
        print(f"links: {len(broken)} broken")
        return 1
    print(f"links: every link of {len(documents)} documents resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
