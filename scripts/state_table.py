#!/usr/bin/env python3
"""The process-wide state check of sqlgate (docs/architecture.md, "Process-wide state"). It lists,
with clang's AST (clang-query), every object of static or thread storage in src/ that is mutable
shared state: its type is not const (globals, file-scope and namespace statics, static data members,
function-local statics and thread_local objects, references), or it is a const pointer (or an array
of them) to an object that is not const. It fails when the guide's state table does not list one,
and when the table names what the code no longer has: a file that does not exist, or a name that
is neither an object it lists nor a name the code of the row's files uses (a function, a type).

A row of the table lists an object when its `where` cell names, each in backticks, the object and
its file: the name alone (`gScanner`), or a prefix ending in '*' (`f_*`); the file as its path
(`src/sql/parser.cpp`, `sql/parser.cpp`), a tail of it (`parser.cpp`) or its folder (`src/sql`).

  state_table.py [-p BUILD_DIR] [--root DIR] [-j N]

With -p the sources and their flags are those of BUILD_DIR/compile_commands.json that lie under
src/ (generated ones too), and the build must have run; without it every .c/.cc/.cpp of src/ is
read with -std=c++20 and the include/ and src/ folders. It prints each unlisted object and each stale
name or file of the table, and a last line 'state: N objects, M not in the table, K stale names';
exit 0 when every object is listed and nothing is stale, 1 otherwise, 2 when a source cannot be
read."""
import argparse
import fnmatch
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# A const pointer to what is not const (nor a function) is shared state all the same.
MUTABLE_POINTEE = (
    "qualType(isConstQualified(), hasCanonicalType(pointerType(pointee(unless(anyOf(isConstQualified(),"
    " hasCanonicalType(functionType())))))))"
)
MATCHER = (
    "varDecl(hasGlobalStorage(), isDefinition(), unless(isExpansionInSystemHeader()),"
    " anyOf(allOf(unless(hasType(isConstQualified())),"
    " unless(hasType(arrayType(hasElementType(isConstQualified()))))),"
    " hasType(" + MUTABLE_POINTEE + "),"
    " hasType(arrayType(hasElementType(" + MUTABLE_POINTEE + ")))))"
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


def cell_refs(cell):
    """(files, names) a `where` cell names; files relative to src/."""
    files, names = [], []
    for t in TICKS.findall(cell):
        t = t.strip()
        if t.endswith("()"):
            t = t[:-2]
        if "/" in t or re.search(r"\.(c|cc|cpp|h|y|l)$", t):
            files.append(t[4:] if t.startswith("src/") else t)
        elif IDENT.match(t):
            names.append(t)
    return files, names


def file_matches(rel, f):
    return rel == f or rel.endswith("/" + f) or rel.startswith(f.rstrip("/") + "/")


def name_matches(name, n):
    return fnmatch.fnmatchcase(name, n) if n.endswith("*") else n == name


def row_lists(cell, rel, name):
    files, names = cell_refs(cell)
    return any(file_matches(rel, f) for f in files) and any(name_matches(name, n) for n in names)


CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def code_words(path, cache):
    """The identifiers of a source, comments and literals left out."""
    if path not in cache:
        try:
            text = open(path, errors="replace").read()
        except OSError:
            text = ""
        cache[path] = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", CODE_NOISE.sub(" ", text)))
    return cache[path]


def stale_refs(cells, keyed, tree):
    """What the table names that the code does not have. keyed: (key, name) of every object found;
    tree: {key: path} of every source and header under src/ (generated ones too)."""
    out, cache = [], {}
    for cell in cells:
        files, names = cell_refs(cell)
        row_files = {}
        for f in files:
            hit = {k: p for k, p in tree.items() if file_matches(k, f)}
            if not hit:
                out.append("`%s`: no such file or folder in src/" % f)
            row_files.update(hit)
        for n in names:
            if any(name_matches(name, n) for key, name in keyed if key in row_files):
                continue
            pattern = re.compile(fnmatch.translate(n)) if n.endswith("*") else None
            used = any((pattern and any(pattern.match(w) for w in code_words(p, cache))) or
                       (not pattern and n in code_words(p, cache)) for p in row_files.values())
            if not used:
                out.append("`%s` (with %s): no such object, nor a name the code of its files uses" %
                           (n, ", ".join("`%s`" % f for f in files) or "no file"))
    return out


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
    keyed = set()
    for f, line, name, typ in sorted(objects):
        if not f.startswith(root + os.sep):
            continue
        rel = os.path.relpath(f, root)
        key = rel[4:] if rel.startswith("src/") else rel
        keyed.add((key, name))
        if not any(row_lists(c, key, name) for c in cells):
            print("%s:%d: `%s` (%s) is not in the process-wide state table" % (rel, line, name, typ))
            missing += 1
    tree = {}
    for top in [os.path.join(root, "src")] + ([os.path.join(build, "src")] if build else []):
        for d, _, names in os.walk(top):
            for n in names:
                if not re.search(r"\.(c|cc|cpp|h|hpp|y|l)$", n):
                    continue
                path = os.path.join(d, n)
                rel = os.path.relpath(path, root)
                tree[rel[4:] if rel.startswith("src/") else rel] = path
    stale = stale_refs(cells, keyed, tree)
    for s in stale:
        print("docs/architecture.md: the state table names %s" % s)
    print("state: %d objects, %d not in the table, %d stale names" % (len(objects), missing, len(stale)))
    return 1 if missing or stale else 0


if __name__ == "__main__":
    sys.exit(main())
