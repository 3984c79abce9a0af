#!/usr/bin/env python3
"""The process-wide state check of sqlgate (docs/architecture.md, "Process-wide state"). It lists,
with clang's AST (clang-query), every object of static or thread storage in src/ whose type is not
const: globals, file-scope and namespace statics, static data members, function-local statics and
thread_local objects. It fails when the guide's state table does not list one.

A row of the table lists an object when its `where` cell names, each in backticks, the object and
its file: the name alone (`gScanner`), or a prefix ending in '*' (`f_*`); the file as its path
(`src/sql/parser.cpp`, `sql/parser.cpp`), a tail of it (`parser.cpp`) or its folder (`src/sql`).

  state_table.py [-p BUILD_DIR] [--root DIR] [-j N]

With -p the sources and their flags are those of BUILD_DIR/compile_commands.json that lie under
src/ (generated ones too), and the build must have run; without it every .c/.cc/.cpp of src/ is
read with -std=c++20 and the include/ and src/ folders. It prints each unlisted object and a last
line 'state: N objects, M not in the table'; exit 0 when every object is listed, 1 when one is
not, 2 when a source cannot be read."""
import argparse
import fnmatch
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MATCHER = (
    "varDecl(hasGlobalStorage(), isDefinition(), unless(isExpansionInSystemHeader()),"
    " unless(hasType(isConstQualified())),"
    " unless(hasType(arrayType(hasElementType(isConstQualified())))))"
)
BINDS = re.compile(r'^(\S+?):(\d+):\d+: note: "root" binds here')
DECL = re.compile(r"^VarDecl 0x\w+ .*?> \S+ (?:used |referenced )?(\w+) '([^']*)'")
TICKS = re.compile(r"`([^`]+)`")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*\*?$")


def sources(root, build):
    """(file, extra arguments for clang-query) of every source to read."""
    src = os.path.join(root, "src") + os.sep
    if build:
        db = os.path.join(build, "compile_commands.json")
        if not os.path.exists(db):
            sys.exit("state: %s is missing (configure and build %s first)" % (db, build))
        gen = os.path.join(os.path.abspath(build), "src") + os.sep
        found = []
        for entry in json.load(open(db)):
            f = entry["file"]
            if f.startswith(src) or f.startswith(gen):
                found.append((f, ["-p", build], []))
        return found
    flags = ["-I" + os.path.join(root, "include"), "-I" + os.path.join(root, "src")]
    found = []
    for top, _, files in os.walk(src):
        for f in sorted(files):
            if f.endswith((".c", ".cc", ".cpp")):
                std = "-std=c11" if f.endswith(".c") else "-std=c++20"
                found.append((os.path.join(top, f), [], ["--", std] + flags))
    return found


def read_one(item):
    path, before, after = item
    cmd = ["clang-query"] + before + ["-c", "set output diag", "-c", "enable output dump", "-c", "match " + MATCHER]
    cmd += [path] + after
    r = subprocess.run(cmd, capture_output=True, text=True)
    errors = [line for line in r.stderr.splitlines() if re.search(r"(^|: )(fatal )?error:", line)]
    if r.returncode != 0 or errors:
        return path, None, "\n".join(errors or r.stderr.splitlines()[-5:])
    found = []
    lines = r.stdout.splitlines()
    for i, line in enumerate(lines):
        m = BINDS.match(line)
        if not m:
            continue
        for nxt in lines[i + 1:]:
            if nxt.startswith("Match #"):
                break
            d = DECL.match(nxt)
            if d:
                found.append((m.group(1), int(m.group(2)), d.group(1), d.group(2)))
                break
        else:
            return path, None, "cannot read the declaration at %s:%s" % (m.group(1), m.group(2))
    return path, found, None


def table_rows(doc):
    """The `where` cells of the process-wide state table."""
    text = open(doc).read()
    m = re.search(r"^## Process-wide state\n(.*?)(?=^## )", text, re.S | re.M)
    if not m:
        sys.exit("state: %s has no 'Process-wide state' section" % doc)
    cells = []
    for line in m.group(1).splitlines():
        if not line.startswith("|") or line.startswith("| ---") or line.startswith("| state "):
            continue
        parts = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(parts) >= 2:
            cells.append(parts[1])
    if not cells:
        sys.exit("state: the 'Process-wide state' section of %s has no table" % doc)
    return cells


def row_lists(cell, rel, name):
    files, names = [], []
    for t in TICKS.findall(cell):
        t = t.strip()
        if t.endswith("()"):
            t = t[:-2]
        if "/" in t or re.search(r"\.(c|cc|cpp|h)$", t):
            files.append(t[4:] if t.startswith("src/") else t)
        elif IDENT.match(t):
            names.append(t)
    in_file = any(rel == f or rel.endswith("/" + f) or rel.startswith(f.rstrip("/") + "/") for f in files)
    named = any(fnmatch.fnmatchcase(name, n) if n.endswith("*") else n == name for n in names)
    return in_file and named


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-p", dest="build")
    ap.add_argument("--root", default=".")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    build = os.path.abspath(a.build) if a.build else None
    doc = os.path.join(root, "docs", "architecture.md")
    cells = table_rows(doc)

    objects = set()
    failed = False
    with ThreadPoolExecutor(a.j) as pool:
        for path, found, err in pool.map(read_one, sources(root, build)):
            if err is not None:
                print("state: cannot read %s:\n%s" % (path, err))
                failed = True
                continue
            objects.update(found)
    if failed:
        sys.exit(2)

    missing = 0
    for f, line, name, typ in sorted(objects):
        if not f.startswith(root + os.sep):
            continue
        rel = os.path.relpath(f, root)
        key = rel[4:] if rel.startswith("src/") else rel
        if not any(row_lists(c, key, name) for c in cells):
            print("%s:%d: `%s` (%s) is not in the process-wide state table" % (rel, line, name, typ))
            missing += 1
    print("state: %d objects, %d not in the table" % (len(objects), missing))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
