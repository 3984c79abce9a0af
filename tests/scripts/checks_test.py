#!/usr/bin/env python3
"""Tests of the test command's own checks on a small tree of their own: scripts/state_table.py fails
on a mutable object the guide's state table does not list, and scripts/thread_safety.py fails on a
field used without the lock it is guarded by.
  checks_test.py ROOT StateTable|ThreadSafety"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1])

SOURCE = """
#include <mutex>
#include <string>
int planted_global;
static int planted_static;
namespace { std::string planted_anon; }
thread_local int planted_thread;
struct Planted { static int member; };
int Planted::member;
int planted_local() { static int calls; return ++calls; }

// Not state: constants, constexpr, functions, locals, extern declarations.
const int k_const = 1;
constexpr int k_constexpr = 2;
static const char* const k_names[] = {"a", "b"};
const int k_table[2][2] = {{1, 2}, {3, 4}};
extern int declared_only;
int k_function(int x) { int local = x; static const int k_local = 3; return local + k_local; }
"""

ALL = ["planted_global", "planted_static", "planted_anon", "planted_thread", "member", "calls"]

DOC = """# guide

## Process-wide state

| state | where | why | guarded by |
| --- | --- | --- | --- |
| planted | {where} | a test | nothing |

## Threads and locks
"""


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def tree(files):
    top = tempfile.mkdtemp(prefix="sqlgate-checks-")
    for path, text in files.items():
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return top


def state_table():
    # (where cell, exit status, objects that must be reported, that must not)
    names = " ".join("`%s`" % n for n in ALL)
    cases = [
        ("`src/x/state.cpp`: " + names, 0, [], ALL),
        ("`x/state.cpp`: `planted_*`, `member`, `calls`", 0, [], ALL),
        ("`state.cpp`: " + " ".join("`%s`" % n for n in ALL if n != "planted_static"), 1, ["planted_static"],
         [n for n in ALL if n != "planted_static"]),
        ("`src/x/state.cpp`: " + " ".join("`%s`" % n for n in ALL if n != "calls"), 1, ["calls"], []),
        ("`src/x/state.cpp`: " + " ".join("`%s`" % n for n in ALL if n != "planted_thread"), 1, ["planted_thread"],
         []),
        # The name alone, or in another file, lists nothing.
        (names, 1, ALL, []),
        ("`src/y/other.cpp`: " + names, 1, ALL, []),
    ]
    failed = 0
    for where, status, reported, quiet in cases:
        top = tree({"src/x/state.cpp": SOURCE, "docs/architecture.md": DOC.format(where=where)})
        try:
            rc, out = run([sys.executable, os.path.join(ROOT, "scripts/state_table.py"), "--root", top, "-j", "2"])
        finally:
            shutil.rmtree(top)
        lines = out.splitlines()
        bad = []
        if rc != status:
            bad.append("exit %d, expected %d" % (rc, status))
        for n in reported:
            if not any("`%s`" % n in l for l in lines):
                bad.append("%s not reported" % n)
        for n in quiet + ["k_const", "k_constexpr", "k_names", "k_table", "declared_only", "local", "k_local"]:
            if any("`%s`" % n in l for l in lines):
                bad.append("%s reported" % n)
        if bad:
            failed += 1
            print("FAIL where=%r: %s\n%s" % (where, "; ".join(bad), out))
    return failed


GUARDED = """
#include "thread_annotations.h"
namespace {
vyr::Mutex mu;
int counter GUARDED_BY(mu) = 0;
void bump_locked() REQUIRES(mu) { ++counter; }
}
int with_lock() { vyr::MutexLock lock(mu); bump_locked(); return counter; }
%s
"""


def thread_safety():
    # (extra code, exit status, what clang must say)
    cases = [
        ("", 0, None),
        ("int planted_read() { return counter; }", 1, "reading variable 'counter' requires holding mutex 'mu'"),
        ("void planted_write() { counter = 2; }", 1, "writing variable 'counter' requires holding mutex 'mu'"),
        ("void planted_call() { bump_locked(); }", 1, "calling function 'bump_locked' requires holding mutex 'mu'"),
        ("void planted_leak() { mu.lock(); }", 1, "mutex 'mu' is still held at the end of function"),
    ]
    header = open(os.path.join(ROOT, "include/thread_annotations.h")).read()
    failed = 0
    for extra, status, says in cases:
        top = tree({"include/thread_annotations.h": header, "src/x/locks.cpp": GUARDED % extra})
        try:
            rc, out = run([sys.executable, os.path.join(ROOT, "scripts/thread_safety.py"), "--root", top, "-j", "2"])
        finally:
            shutil.rmtree(top)
        if rc != status or (says and says not in out):
            failed += 1
            print("FAIL %r: exit %d, expected %d%s\n%s" % (extra, rc, status, ", saying " + says if says else "", out))
    return failed


if __name__ == "__main__":
    failed = {"StateTable": state_table, "ThreadSafety": thread_safety}[sys.argv[2]]()
    print("%s: %s" % (sys.argv[2], "failed" if failed else "passed"))
    sys.exit(1 if failed else 0)
