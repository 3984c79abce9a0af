#!/usr/bin/env python3
"""The lock check of sqlgate (docs/architecture.md, "Threads and locks"): compiles every source of
src/ with clang, syntax only, with its thread-safety analysis as errors (-Wthread-safety -Werror),
so that a field read or written without the lock it is GUARDED_BY, a function called without the
lock it REQUIRES, or a lock left held, fails the test command. The annotations and the annotated
lock types are in include/thread_annotations.h.

  thread_safety.py [-p BUILD_DIR] [--root DIR] [-j N]

With -p the sources and their flags are those of BUILD_DIR/compile_commands.json that lie under
src/ (generated ones too; the build must have made them); without it every .c/.cc/.cpp of src/ is
compiled with -std=c++20 and the include/ and src/ folders. It prints clang's report for each source
that fails and a last line 'thread-safety: N sources, M failed'; exit 0 when none failed."""
import argparse
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CHECK = ["-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]
# Flags of the compile commands that are g++'s, or that make output, and so are not passed on.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD", "-Wall", "-Wextra", "-fsyntax-only"}


def clang_args(command, cwd):
    args = shlex.split(command)[1:]
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in DROP_WITH_VALUE:
            skip = True
            continue
        if a in DROP or a.startswith("-W"):
            continue
        out.append(a)
    return out


def sources(root, build):
    src = os.path.join(root, "src") + os.sep
    if build:
        db = os.path.join(build, "compile_commands.json")
        if not os.path.exists(db):
            sys.exit("thread-safety: %s is missing (configure and build %s first)" % (db, build))
        gen = os.path.join(build, "src") + os.sep
        found = []
        for e in json.load(open(db)):
            f = e["file"]
            if f.startswith(src) or f.startswith(gen):
                cmd = e.get("command") or shlex.join(e["arguments"])
                args = [a for a in clang_args(cmd, e["directory"]) if a != f]
                found.append((f, e["directory"], args, f.endswith(".c")))
        return found
    flags = ["-I" + os.path.join(root, "include"), "-I" + os.path.join(root, "src")]
    found = []
    for top, _, files in os.walk(src):
        for f in sorted(files):
            if f.endswith((".c", ".cc", ".cpp")):
                std = "-std=c11" if f.endswith(".c") else "-std=c++20"
                found.append((os.path.join(top, f), root, [std] + flags, f.endswith(".c")))
    return found


def check_one(item):
    path, cwd, args, is_c = item
    cmd = ["clang" if is_c else "clang++"] + args + CHECK + [path]
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    return path, r.returncode, r.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-p", dest="build")
    ap.add_argument("--root", default=".")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    build = os.path.abspath(a.build) if a.build else None
    todo = sources(root, build)
    failed = 0
    with ThreadPoolExecutor(a.j) as pool:
        for path, rc, err in pool.map(check_one, todo):
            if rc != 0:
                failed += 1
                sys.stdout.write(err)
    print("thread-safety: %d sources, %d failed" % (len(todo), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
