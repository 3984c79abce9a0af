#!/usr/bin/env python3
"""Tests of the test command's own checks on a small tree of their own, one planted fault of each
kind: scripts/state_table.py fails on a mutable object (a const pointer to a mutable one too) the
guide's state table does not list, and on a row or a name of a row the code no longer has;
scripts/thread_safety.py fails on a field used without the lock it is guarded by, on a lock the
analysis does not know or takes unseen, on two locks taken against their declared order, on an
order clang drops, on a lock table that disagrees with the order declared in the code, on a
constructor or destructor, an assignment the compiler writes, or an initializer that runs in no
function the analysis sees (a default member initializer or argument, a global's), that locks or
touches guarded data (but a scoped lock's one lock call, which must take what its annotation names),
and on a function the analysis skips that the guide's table of unchecked functions does not name,
or a row of that table the code lacks (run on part of the sources: a row of a file it reads), and on a
lock function whose body does more than a bare lock call, or a condition and one.
LockOrder plants, for every lock order declared in src/, the two locks taken the other way into a
copy of a real source, and expects clang, run as thread_safety.py runs it with that source's flags
from BUILD_DIR, to report it. Queue plants faults into a copy of the serialised driver's queue
(src/dm/driver.cpp: a guarded field written after the gate is let go, a ticket served after the unlock,
the queue's steps put back into its lock functions) and expects thread_safety.py's reading of that
copy, with its flags from BUILD_DIR, to report each.
  checks_test.py ROOT StateTable|ThreadSafety
  checks_test.py ROOT LockOrder|Queue BUILD_DIR"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import thread_safety as lock_check  # noqa: E402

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
static int* const planted_ptr = &planted_global;

// Not state: constants, constexpr, functions, locals, extern declarations, const pointers to
// constants and functions.
const int k_const = 1;
constexpr int k_constexpr = 2;
static const char* const k_names[] = {"a", "b"};
const int k_table[2][2] = {{1, 2}, {3, 4}};
extern int declared_only;
int k_function(int x) { int local = x; static const int k_local = 3; return local + k_local; }
static const int* const k_pointer = &k_const;
static int (*const k_function_pointer)(int) = k_function;
"""

ALL = ["planted_global", "planted_static", "planted_anon", "planted_thread", "member", "calls", "planted_ptr"]
NOT_STATE = ["k_const", "k_constexpr", "k_names", "k_table", "declared_only", "local", "k_local", "k_pointer",
             "k_function_pointer"]

DOC = """# guide

## Process-wide state

| state | where | why | guarded by |
| --- | --- | --- | --- |
{rows}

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


def ticks(names):
    return " ".join("`%s`" % n for n in names)


def state_table():
    # (where cells, exit status, what must be reported, what must not)
    names = ticks(ALL)
    but = lambda n: ticks(x for x in ALL if x != n)  # noqa: E731
    cases = [
        (["`src/x/state.cpp`: " + names], 0, [], ALL),
        (["`x/state.cpp`: `planted_*`, `member`, `calls`"], 0, [], ALL),
        (["`state.cpp`: " + but("planted_static")], 1, ["planted_static"], [n for n in ALL if n != "planted_static"]),
        (["`src/x/state.cpp`: " + but("calls")], 1, ["calls"], []),
        (["`src/x/state.cpp`: " + but("planted_thread")], 1, ["planted_thread"], []),
        # A const pointer to a mutable object is state.
        (["`src/x/state.cpp`: " + but("planted_ptr")], 1, ["planted_ptr"], []),
        # The name alone, or in another file, lists nothing (and that file does not exist).
        ([names], 1, ALL, []),
        (["`src/y/other.cpp`: " + names], 1, ALL + ["y/other.cpp"], []),
        # A function or type the row's code uses is a name of the row, not a stale one.
        (["`src/x/state.cpp`: " + names + " (made by `k_function()`, of `Planted`)"], 0, [], ALL + ["k_function"]),
        # A stale name in a live row, and a stale row.
        (["`src/x/state.cpp`: " + names + ", `gone_global`"], 1, ["gone_global"], ALL),
        (["`src/x/state.cpp`: " + names, "`gone_counter` in `src/x/state.cpp`"], 1, ["gone_counter"], ALL),
        (["`src/x/state.cpp`: " + names, "`gone_counter` in `src/x/gone.cpp`"], 1, ["gone_counter", "x/gone.cpp"],
         ALL),
    ]
    failed = 0
    for cells, status, reported, quiet in cases:
        rows = "\n".join("| planted | %s | a test | nothing |" % c for c in cells)
        top = tree({"src/x/state.cpp": SOURCE, "docs/architecture.md": DOC.format(rows=rows)})
        try:
            rc, out = run([sys.executable, os.path.join(ROOT, "scripts/state_table.py"), "--root", top, "-j", "2"])
        finally:
            shutil.rmtree(top)
        lines = out.splitlines()
        bad = []
        if rc != status:
            bad.append("exit %d, expected %d" % (rc, status))
        for n in reported:
            if not any("`%s`" % n in line for line in lines):
                bad.append("%s not reported" % n)
        for n in quiet + NOT_STATE:
            if any("`%s`" % n in line for line in lines):
                bad.append("%s reported" % n)
        if bad:
            failed += 1
            print("FAIL cells=%r: %s\n%s" % (cells, "; ".join(bad), out))
    return failed


GUARDED = """
#include "thread_annotations.h"
namespace {
vyr::Mutex mu;
vyr::Mutex outer ACQUIRED_BEFORE(mu);
int counter GUARDED_BY(mu) = 0;
void bump_locked() REQUIRES(mu) { ++counter; }
}
int with_lock() { vyr::MutexLock lock(mu); bump_locked(); return counter; }
void in_order() { vyr::MutexLock a(outer); vyr::MutexLock b(mu); }
%s
"""

LOCKS = """# guide

## Threads and locks

| lock | guards |
| --- | --- |
%s
| leaves: `leaf` (`src/x/locks.cpp`) | nothing is taken under it |
%s
## Conventions
"""
UNCHECKED = """
| unchecked function | where | why |
| --- | --- | --- |
%s
"""
OUTER = "| `outer` (`src/x/locks.cpp`, annotated) | the order |"
MU = "| `mu` (`src/x/locks.cpp`, annotated) | `counter` |"


PLANTED_H = """#pragma once
#include "thread_annotations.h"
extern vyr::Mutex planted_late;
"""
# A lock function whose annotation is on its first declaration only.
TAKE_H = """#pragma once
#include "thread_annotations.h"
extern vyr::PthreadMutex planted_pm;
void planted_take() ACQUIRE(planted_pm);
"""

# Constructors and destructors, whose bodies clang does not analyse: a reversed pair, a guarded
# write and a call that needs a lock, each planted into a constructor and into a destructor.
REVERSED_PAIR = "vyr::MutexLock b(mu); vyr::MutexLock a(outer);"
CTOR_DTOR = [
    ("struct PlantedCtor { PlantedCtor() { %s } };", "the constructor `PlantedCtor`"),
    ("struct PlantedDtor { ~PlantedDtor() { %s } };", "the destructor `~PlantedDtor`"),
]
CTOR_DTOR_BODIES = [
    (REVERSED_PAIR, "takes a lock"),
    ("counter = 2;", "reads or writes data GUARDED_BY a lock"),
    ("bump_locked();", "calls a function that REQUIRES a lock"),
]
# A scoped lock, and a class that does its locking in member functions its constructor and
# destructor call.
SCOPED = """class SCOPED_CAPABILITY PlantedLock {
 public:
  explicit PlantedLock(vyr::Mutex& m) ACQUIRE(m) : m_(m) { m_.lock();%s }
  ~PlantedLock() RELEASE() { m_.unlock();%s }
 private:
  vyr::Mutex& m_;
};
int planted_use() { PlantedLock l(mu); return counter; }"""
# A scoped lock's constructor must take, unconditionally and with an ACQUIRE function, exactly what its
# ACQUIRE names; its destructor let go of what each constructor took. (Constructor, destructor's body,
# fields, a use.)
TIED = """class SCOPED_CAPABILITY PlantedLock {
 public:
  %s
  ~PlantedLock() RELEASE() { %s }
  PlantedLock(const PlantedLock&) = delete;
  PlantedLock& operator=(const PlantedLock&) = delete;

 private:
  %s
};
void planted_use() { %s }"""
TIED_BY = "the constructor of the scoped lock `PlantedLock` "
TIED_CASES = [
    # Another lock than the annotation's; only tried; another parameter than the annotation's.
    (("PlantedLock() ACQUIRE(mu) { outer.lock(); }", "outer.unlock();", "", "PlantedLock l;"),
     TIED_BY + "takes `outer`, where its ACQUIRE names `mu`"),
    (("PlantedLock() ACQUIRE(mu) { outer.lock(); }", "outer.unlock();", "", "PlantedLock l;"),
     "the destructor of the scoped lock `~PlantedLock` lets go of `outer`, where the constructor at src/x/locks.cpp"),
    (("PlantedLock() ACQUIRE(mu) { (void)mu.try_lock(); }", "mu.unlock();", "", "PlantedLock l;"),
     TIED_BY + "only tries its lock"),
    (("PlantedLock(vyr::Mutex& a, vyr::Mutex& b) ACQUIRE(a) : m_(b) { m_.lock(); }", "m_.unlock();",
      "vyr::Mutex& m_;", "PlantedLock l(mu, outer);"), TIED_BY + "takes `b`, where its ACQUIRE names `a`"),
    # A lock call that can be skipped, none, or one the annotation does not tell.
    (("explicit PlantedLock(bool b) ACQUIRE(mu) { if (b) mu.lock(); }", "mu.unlock();", "", "PlantedLock l(true);"),
     TIED_BY + "may skip its lock call"),
    (("PlantedLock() ACQUIRE(mu) {}", "mu.unlock();", "", "PlantedLock l;"), TIED_BY + "is annotated ACQUIRE(`mu`) "
     "but takes no lock"),
    (("PlantedLock() { mu.lock(); }", "mu.unlock();", "", "PlantedLock l;"),
     TIED_BY + "takes a lock but is not annotated ACQUIRE"),
    # The destructor lets go of another lock.
    (("PlantedLock() ACQUIRE(mu) { mu.lock(); }", "outer.unlock();", "", "PlantedLock l;"),
     "the destructor of the scoped lock `~PlantedLock` lets go of `outer`, where the constructor"),
    # A field that may change while the lock is held; a const one may not.
    (("explicit PlantedLock(vyr::Mutex* m) ACQUIRE(*m) : m_(m) { m_->lock(); }", "m_->unlock();", "vyr::Mutex* m_;",
      "PlantedLock l(&mu);"), TIED_BY + "takes its lock through `m_`, which may change while it is held"),
    (("explicit PlantedLock(vyr::Mutex* m) ACQUIRE(*m) : m_(m) { m_->lock(); }", "m_->unlock();",
      "vyr::Mutex* const m_;", "PlantedLock l(&mu);"), None),
    # A lock function's parameters, a function that returns the lock, a lock function of the class.
    (("explicit PlantedLock(PlantedRecord* r) ACQUIRE(r->pm) : r_(r) { vyr::PthreadLock(r_->pm); }",
      "vyr::PthreadUnlock(r_->pm);", "PlantedRecord* const r_;", "PlantedRecord r; PlantedLock l(&r);"), None),
    (("PlantedLock() ACQUIRE(planted_mu()) { planted_mu().lock(); }", "Leave();",
      "void Leave() RELEASE(mu) { mu.unlock(); }", "PlantedLock l;"), None),
    (("PlantedLock() ACQUIRE(planted_mu()) { outer.lock(); }", "outer.unlock();", "", "PlantedLock l;"),
     TIED_BY + "takes `outer`, where its ACQUIRE names `mu`"),
]
TIED_AROUND = """struct PlantedRecord { vyr::PthreadMutex pm; };
vyr::Mutex& planted_mu() RETURN_CAPABILITY(mu);
"""
# Declared with one parameter name, defined with another; a template, in its instance.
TIED_APART = """class SCOPED_CAPABILITY PlantedLock {
 public:
  explicit PlantedLock(vyr::Mutex& m) ACQUIRE(m);
  ~PlantedLock() RELEASE();
 private:
  vyr::Mutex& m_;
};
PlantedLock::PlantedLock(vyr::Mutex& other) : m_(other) { %s }
PlantedLock::~PlantedLock() { m_.unlock(); }
void planted_use() { PlantedLock l(mu); }"""
TIED_TEMPLATE = """template <typename M>
class SCOPED_CAPABILITY PlantedLock {
 public:
  explicit PlantedLock(M& m) ACQUIRE(m) : m_(m) { %s }
  ~PlantedLock() RELEASE() { m_.unlock(); }
 private:
  M& m_;
};
void planted_use() { PlantedLock<vyr::Mutex> l(mu); }"""
CALL = """class PlantedCall {
 public:
  PlantedCall() { Begin(); }
  ~PlantedCall() { End(); }
 private:
  void Begin() { %s ++counter; }
  void End() { vyr::MutexLock l(mu); --counter; }
};"""
# A record with a guarded field, and the functions the compiler writes for it.
REC = "struct PlantedRec { int n GUARDED_BY(mu) = 0; int m = 0; %s};\n"
ASSIGNED = "the copy or move assignment of `PlantedRec` that the compiler writes reads or writes data GUARDED_BY"
PM = "vyr::PthreadMutex planted_pm = PTHREAD_MUTEX_INITIALIZER;\n"
LISTED = "| `planted_skipped` | `src/x/locks.cpp` | a test |"
# A lock function, whose body the analysis skips, that does more than one lock call.
LOCK_FN = PM + """pthread_cond_t planted_cv = PTHREAD_COND_INITIALIZER;
std::condition_variable_any planted_cva;
void planted_take() ACQUIRE(planted_pm) NO_THREAD_SAFETY_ANALYSIS {
  %s
}"""
LOCK_FUNCTION_BODIES = [
    ("vyr::PthreadLock(planted_pm);\n  counter = 1;", "reads or writes data GUARDED_BY a lock (`counter = 1;`)"),
    ("bump_locked();\n  vyr::PthreadLock(planted_pm);", "calls a function that REQUIRES a lock (`bump_locked();`)"),
    ("vyr::PthreadLock(planted_pm);\n  vyr::PthreadAwait(planted_cv, planted_pm);", "waits on a condition"),
    ("vyr::PthreadLock(planted_pm);\n  pthread_cond_wait(&planted_cv, &planted_pm);", "waits on a condition"),
    ("vyr::PthreadLock(planted_pm);\n  mu.lock();\n  planted_cva.wait(mu);\n  mu.unlock();",
     "waits on a condition (`planted_cva.wait(mu);`)"),
    ("while (pthread_mutex_trylock(&planted_pm) != 0) {\n  }", "loops"),
    ("for (int i = 0; i < 2; ++i) {\n  }\n  vyr::PthreadLock(planted_pm);", "loops"),
    ("vyr::PthreadLock(planted_pm);\n  vyr::PthreadUnlock(planted_pm);\n  pthread_mutex_lock(&planted_pm);",
     "makes 3 lock calls (lines 15, 16, 17)"),
    ("vyr::MutexLock l(mu);\n  vyr::PthreadLock(planted_pm);", "makes 2 lock calls"),
]
# A run on part of the sources: a compile database that lists some of them.
OTHER = {"src/x/other.cpp": '#include "thread_annotations.h"\nvoid planted_skipped() NO_THREAD_SAFETY_ANALYSIS {}\n'}
SKIP_H = {"src/x/skip.h": "#pragma once\n"}
LISTED_IN = "| `planted_skipped` | `src/x/%s` | a test |"


def thread_safety():
    # (extra code, lock table rows, exit status, what the check must say[, further files])
    table = OUTER + "\n" + MU
    mid = "| `planted_mid` (`src/x/locks.cpp`, annotated) | nothing |"
    cases = [
        ("", table, 0, None),
        # Guarded data without its lock.
        ("int planted_read() { return counter; }", table, 1, "reading variable 'counter' requires holding mutex 'mu'"),
        ("void planted_write() { counter = 2; }", table, 1, "writing variable 'counter' requires holding mutex 'mu'"),
        ("void planted_call() { bump_locked(); }", table, 1, "calling function 'bump_locked' requires holding mutex 'mu'"),
        ("void planted_leak() { mu.lock(); }", table, 1, "mutex 'mu' is still held at the end of function"),
        # Locks the analysis does not know; a pthread type made a capability is one it knows.
        ("std::mutex planted_mu;", table, 1, "`std::mutex` is a lock the analysis does not know"),
        ("struct Planted { pthread_mutex_t m; };", table, 1, "`pthread_mutex_t` is a lock the analysis does not know"),
        ("std::condition_variable planted_cv;", table, 1, "`std::condition_variable` is a lock the analysis does not"),
        ('typedef pthread_mutex_t planted_t CAPABILITY("mutex");\n// std::mutex in a comment', table, 0, None),
        # Two locks taken against their declared order.
        ("void planted_reversed() { vyr::MutexLock b(mu); vyr::MutexLock a(outer); }", table, 1,
         "mutex 'outer' must be acquired before 'mu'"),
        # The lock table against the declarations: a reversed pair, a lock the table lacks, two
        # rows nothing declares in order.
        ("", MU + "\n" + OUTER, 1, "the code takes `outer` before `mu`, the guide's lock table the other way"),
        ("vyr::Mutex planted_lock ACQUIRED_AFTER(mu);", table, 1,
         "`planted_lock` is ordered in the code but is not in the guide's lock table"),
        ("", MU + "\n| leaves: `planted_leaf` | nothing |\n" + OUTER, 1,
         "the leaves' row of the guide's lock table is not its last"),
        ("", table + "\n| `planted_other` | nothing |", 1,
         "the guide's lock table puts `mu` before `planted_other`, which no ACQUIRED_BEFORE/ACQUIRED_AFTER declares"),
        # Every order attribute of a declaration counts, and clang enforces the second too.
        ("vyr::Mutex planted_mid ACQUIRED_AFTER(outer) ACQUIRED_BEFORE(mu);", OUTER + "\n" + mid + "\n" + MU, 0,
         None),
        ("vyr::Mutex planted_mid ACQUIRED_AFTER(outer) ACQUIRED_BEFORE(mu);", table + "\n" + mid, 1,
         "the code takes `planted_mid` before `mu`, the guide's lock table the other way"),
        ("vyr::Mutex planted_mid ACQUIRED_AFTER(outer) ACQUIRED_BEFORE(mu);\n"
         "void planted_reversed() { vyr::MutexLock b(mu); vyr::MutexLock a(planted_mid); }",
         OUTER + "\n" + mid + "\n" + MU, 1, "mutex 'planted_mid' must be acquired before 'mu'"),
        # Orders clang drops without a word: one that names a call, one on a later declaration.
        ("vyr::Mutex& planted_fn();\nvyr::Mutex planted_after ACQUIRED_AFTER(planted_fn());",
         table + "\n| `planted_after` | nothing |", 1, "`planted_after` is ordered against `planted_fn()`, a call"),
        ('#include "x/planted.h"\nvyr::Mutex planted_late ACQUIRED_AFTER(mu);\n'
         "void planted_reversed() { vyr::MutexLock a(planted_late); vyr::MutexLock b(mu); }",
         table + "\n| `planted_late` | nothing |", 1, "`planted_late` is declared without its order in src/x/planted.h",
         {"files": {"src/x/planted.h": PLANTED_H}}),
        # A lock taken by a bare pthread call, which the analysis never sees; inside a lock function
        # that tells the analysis it is one.
        ("vyr::PthreadMutex planted_pm = PTHREAD_MUTEX_INITIALIZER;\n"
         "void planted_raw() { pthread_mutex_lock(&planted_pm); pthread_mutex_unlock(&planted_pm); }", table, 1,
         "a bare pthread lock call"),
        ("vyr::PthreadMutex planted_pm = PTHREAD_MUTEX_INITIALIZER;\n"
         "void planted_take(bool b) ACQUIRE(planted_pm) NO_THREAD_SAFETY_ANALYSIS {\n"
         "  if (b) { pthread_mutex_lock(&planted_pm); }\n}\n"
         "void planted_use() { planted_take(true); vyr::PthreadUnlock(planted_pm); vyr::PthreadLock(planted_pm);\n"
         "  vyr::PthreadUnlock(planted_pm); }", table, 0, None),
        # ... whose ACQUIRE is on its first declaration, in a header.
        ('#include "x/take.h"\n' + PM +
         "void planted_take() NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_lock(&planted_pm); }\n"
         "void planted_use() { planted_take(); vyr::PthreadUnlock(planted_pm); }", table, 0, None,
         {"files": {"src/x/take.h": TAKE_H}}),
        # Outside a lock function, a bare lock call fails even where the analysis is switched off
        # (the function listed, so that the bare call is the only fault), and clocklock is one.
        (PM + "void planted_skipped() NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_lock(&planted_pm); }", table, 1,
         "src/x/locks.cpp:12: a bare pthread lock call", {"unchecked": LISTED}),
        (PM + "int planted_clock(const timespec* t) {\n"
         "  return pthread_mutex_clocklock(&planted_pm, CLOCK_MONOTONIC, t);\n}", table, 1,
         "src/x/locks.cpp:13: a bare pthread lock call"),
        # The functions the analysis skips and the guide's table of them, both ways.
        ("void planted_skipped() NO_THREAD_SAFETY_ANALYSIS { counter = 1; }", table, 0, None, {"unchecked": LISTED}),
        ("void planted_skipped() NO_THREAD_SAFETY_ANALYSIS { counter = 1; }", table, 1,
         "`planted_skipped` is marked NO_THREAD_SAFETY_ANALYSIS and is no lock function"),
        ("void planted_skipped() NO_THREAD_SAFETY_ANALYSIS { counter = 1; }", table, 1,
         "`planted_skipped` is marked NO_THREAD_SAFETY_ANALYSIS and is no lock function",
         {"unchecked": "| `planted_skipped` | `src/x/other.cpp` | a test |"}),
        ("", table, 1, "the guide's table of unchecked functions names `planted_skipped` (`src/x/locks.cpp`)",
         {"unchecked": LISTED}),
        ("", table, 1, "has no table of unchecked functions", {"unchecked": None}),
        # A lock function's body is a bare lock call, or a condition and one; its work goes in
        # functions the analysis reads, which it calls.
        (PM + "int planted_on = 1;\nvoid planted_steps() { vyr::PthreadLock(planted_pm); vyr::PthreadUnlock(planted_pm); }\n"
         "void planted_take() ACQUIRE(mu) NO_THREAD_SAFETY_ANALYSIS { planted_steps(); }\n"
         "void planted_give() RELEASE(planted_pm) NO_THREAD_SAFETY_ANALYSIS {\n"
         "  mu.AssertHeld();\n  if (planted_on != 0) pthread_mutex_unlock(&planted_pm);\n}", table, 0, None),
        # A scoped lock's one lock call passes; a second lock call, or anything else it locks or
        # touches, fails.
        (SCOPED % ("", ""), table, 0, None),
        (SCOPED % (" outer.lock();", ""), table, 1, "the constructor of the scoped lock `PlantedLock` takes a lock"),
        (SCOPED % (" counter = 1;", ""), table, 1,
         "the constructor of the scoped lock `PlantedLock` reads or writes data GUARDED_BY a lock"),
        (SCOPED % ("", " bump_locked();"), table, 1,
         "the destructor of the scoped lock `~PlantedLock` calls a function that REQUIRES a lock"),
        (TIED_APART % "m_.lock();", table, 0, None),
        (TIED_APART % "outer.lock();", table, 1, "the constructor of the scoped lock `PlantedLock::PlantedLock` "
         "takes `outer`, where its ACQUIRE names `other`"),
        (TIED_TEMPLATE % "m_.lock();", table, 0, None),
        (TIED_TEMPLATE % "outer.lock();", table, 1, TIED_BY + "takes `outer`, where its ACQUIRE names `m`"),
        # Locking in member functions that the constructor and destructor call is analysed.
        (CALL % "vyr::MutexLock l(mu);", table, 0, None),
        (CALL % "vyr::MutexLock l(mu); vyr::MutexLock o(outer);", table, 1,
         "mutex 'outer' must be acquired before 'mu'"),
        (CALL % "", table, 1, "writing variable 'counter' requires holding mutex 'mu'"),
        # Initializers that run in no function the analysis sees: a default member initializer (in
        # every constructor), a default argument (in every caller) and a global's. A lambda there is
        # analysed; a guarded field may have one.
        ("struct PlantedInit { int copy = counter; };", table, 1,
         "a default member initializer reads or writes data GUARDED_BY a lock (`struct PlantedInit"),
        ("struct PlantedInit { int bumped = (bump_locked(), 1); };", table, 1,
         "a default member initializer calls a function that REQUIRES a lock"),
        ("struct PlantedInit { static inline int copy = counter; };", table, 1,
         "the initializer of a global reads or writes data GUARDED_BY a lock"),
        ("int planted_copy = counter;", table, 1, "the initializer of a global reads or writes data GUARDED_BY a lock"),
        ("int planted_default(int n = counter);", table, 1,
         "a default argument reads or writes data GUARDED_BY a lock"),
        ("struct PlantedInit { int copy = [] { vyr::MutexLock l(mu); return counter; }(); };\n"
         "struct PlantedGuarded { vyr::Mutex m; int n GUARDED_BY(m) = 1; };\n"
         "int planted_local() { static int copy = [] { vyr::MutexLock l(mu); return counter; }(); return copy; }",
         table, 0, None),
        ("struct PlantedInit { int copy = [] { return counter; }(); };", table, 1,
         "reading variable 'counter' requires holding mutex 'mu'"),
        # The copy and move assignments and the copy constructor the compiler writes for a record with
        # guarded fields (implicit or defaulted), used where the lock is held; a copy written out passes.
        (REC % "" + "void planted(PlantedRec& a, const PlantedRec& b) REQUIRES(mu) { a = b; }", table, 1, ASSIGNED),
        (REC % "" + "void planted(PlantedRec& a, const PlantedRec& b) REQUIRES(mu) {\n  a = b;\n}", table, 1,
         "src/x/locks.cpp:13: a `PlantedRec` assigned by the assignment the compiler writes"),
        (REC % "" + "void planted(PlantedRec& a, PlantedRec& b) REQUIRES(mu) { a = static_cast<PlantedRec&&>(b); }",
         table, 1, ASSIGNED),
        (REC % "PlantedRec& operator=(const PlantedRec&) = default; " +
         "void planted(PlantedRec& a, const PlantedRec& b) REQUIRES(mu) { a = b; }", table, 1, ASSIGNED),
        (REC % "" + "struct PlantedOuter { PlantedRec r; };\n"
         "void planted(PlantedOuter& a, const PlantedOuter& b) REQUIRES(mu) { a = b; }", table, 1, ASSIGNED),
        (REC % "" + "int planted(const PlantedRec& b) REQUIRES(mu) { PlantedRec c = b; return c.m; }", table, 1,
         "the constructor of `PlantedRec` that the compiler writes reads or writes data GUARDED_BY"),
        (REC % "" + "void planted(PlantedRec& a, const PlantedRec& b) REQUIRES(mu) { a.n = b.n; a.m = b.m; }\n"
         "struct PlantedPlain { int k; };\nvoid planted(PlantedPlain& a, const PlantedPlain& b) { a = b; }", table, 0,
         None),
        # A run on part of the sources looks at the rows of the files it reads (the headers they
        # include among them) and at those naming a file src/ lacks, not at the others.
        ("", table, 0, None, {"files": OTHER, "unchecked": LISTED_IN % "other.cpp", "db": ["src/x/locks.cpp"]}),
        ("", table, 0, None, {"files": OTHER, "unchecked": LISTED_IN % "other.cpp",
                              "db": ["src/x/locks.cpp", "src/x/other.cpp"]}),
        ("", table, 1, "`planted_skipped` is marked NO_THREAD_SAFETY_ANALYSIS and is no lock function",
         {"files": OTHER, "unchecked": "", "db": ["src/x/other.cpp"]}),
        ("", table, 1, "names `planted_skipped` (`src/x/locks.cpp`)",
         {"files": OTHER, "unchecked": LISTED, "db": ["src/x/locks.cpp"]}),
        ("", table, 1, "names `planted_skipped` (`src/x/gone.cpp`)",
         {"files": OTHER, "unchecked": LISTED_IN % "gone.cpp", "db": ["src/x/other.cpp"]}),
        ('#include "x/skip.h"', table, 1, "names `planted_skipped` (`src/x/skip.h`)",
         {"files": SKIP_H, "unchecked": LISTED_IN % "skip.h", "db": ["src/x/locks.cpp"]}),
        ("", table, 0, None, {"files": SKIP_H, "unchecked": LISTED_IN % "skip.h", "db": ["src/x/locks.cpp"]}),
    ]
    for body, says in LOCK_FUNCTION_BODIES:
        cases.append((LOCK_FN % body, table, 1, "the lock function `planted_take` " + says))
    for parts, says in TIED_CASES:
        cases.append((TIED_AROUND + TIED % parts, table, 1 if says else 0, says))
    for shape, who in CTOR_DTOR:
        for body, what in CTOR_DTOR_BODIES:
            cases.append((shape % body, table, 1, "%s %s" % (who, what)))
    header = open(os.path.join(ROOT, "include/thread_annotations.h")).read()

    def check(case):
        extra, rows, status, says = case[:4]
        more = case[4] if len(case) > 4 else {}
        unchecked = more.get("unchecked", "")
        files = {"include/thread_annotations.h": header, "src/x/locks.cpp": GUARDED % extra,
                 "docs/architecture.md": LOCKS % (rows, "" if unchecked is None else UNCHECKED % unchecked)}
        files.update(more.get("files", {}))
        top = tree(files)
        build = []
        if "db" in more:
            flags = "-std=c++20 -I%s -I%s" % (os.path.join(top, "include"), os.path.join(top, "src"))
            db = [{"directory": top, "file": os.path.join(top, f), "command": "c++ %s -c %s" % (flags, f)}
                  for f in more["db"]]
            os.makedirs(os.path.join(top, "build"))
            with open(os.path.join(top, "build", "compile_commands.json"), "w") as f:
                json.dump(db, f)
            build = ["-p", os.path.join(top, "build")]
        try:
            rc, out = run([sys.executable, os.path.join(ROOT, "scripts/thread_safety.py"), "--root", top, "-j", "1"] +
                          build)
        finally:
            shutil.rmtree(top)
        if rc != status or (says and says not in out):
            return "FAIL %r %r: exit %d, expected %d%s\n%s" % (extra, more, rc, status,
                                                         ", saying " + says if says else "", out)
        return None

    failed = 0
    with ThreadPoolExecutor(2) as pool:
        for fault in pool.map(check, cases):
            if fault:
                failed += 1
                print(fault)
    return failed


# Each lock order declared in src/, as (before, after), and a function that takes the two the other way,
# appended to a source that can name both. A new declared order needs its row here.
REVERSED = {
    ("Session::mu", "scrs_spl2"): (
        "src/backend/sessions.cpp",
        "void planted(Session& s) { vyr::RecursiveMutexLock a(scrs_spl2); s.mu.lock(); s.mu.unlock(); }"),
    ("scrs_spl2", "scrs_mtx"): (
        "src/backend/handle_records.cpp",
        "void planted() { vyr::MutexLock a(scrs_mtx); vyr::RecursiveMutexLock b(scrs_spl2); }"),
    ("scrs_spl2", "scrs_spl"): (
        "src/backend/handle_records.cpp",
        "void planted() { vyr::MutexLock a(scrs_spl); vyr::RecursiveMutexLock b(scrs_spl2); }"),
    ("scrs_mtx", "g_serverMu"): (
        "src/backend/handle_records.cpp",
        "void planted() { vyr::MutexLock a(ODBC_ServerLock()); vyr::MutexLock b(scrs_mtx); }"),
    ("scrs_spl", "g_serverMu"): (
        "src/backend/handle_records.cpp",
        "void planted() { vyr::MutexLock a(g_serverMu); vyr::MutexLock b(scrs_spl); }"),
    ("g_serverMu", "g_watchMu"): (
        "src/server/call_gate.cpp",
        "void planted() { vyr::MutexLock a(g_watchMu); vyr::MutexLock b(ODBC_ServerLock()); }"),
    ("Session::mu", "Session::busyMu"): (
        "src/backend/sessions.cpp",
        "void planted(Session& s) { vyr::MutexLock a(s.busyMu); s.mu.lock(); s.mu.unlock(); }"),
    ("g_regMu", "Session::busyMu"): (
        "src/backend/sessions.cpp",
        "void planted(Session& s) { vyr::MutexLock a(s.busyMu); vyr::MutexLock b(g_regMu); }"),
    ("_zolandm_global_lock", "zolandm_driver::mutex"): (
        "src/dm/driver.cpp",
        "void planted(zolandm_driver* d) { _zolandm_driver_lock(d); zolandm_global_guard g; "
        "_zolandm_driver_unlock(d); }"),
    ("zolandm_driver::mutex", "_zolandm_installer_mu"): (
        "src/dm/driver.cpp",
        "void planted(zolandm_driver* d) { vyr::RecursiveMutexLock a(_zolandm_installer_mutex()); "
        "_zolandm_driver_lock(d); _zolandm_driver_unlock(d); }"),
    ("_zolandm_installer_mu", "gMutex"): (
        "src/odbcconfig/ini_cache.cpp",
        "void planted() { vyr::MutexLock a(odbcconfig::gMutex); odbcconfig::InstallerGuard b; }"),
}


def lock_order(build):
    declared = set()
    for name, arg, arg_member, kind, _ in lock_check.declared_order(ROOT):
        a = arg_member if arg_member and any(arg_member in k for k in REVERSED) else arg
        declared.add((name, a) if kind == "BEFORE" else (a, name))
    failed = 0
    for pair in sorted(declared - set(REVERSED)):
        failed += 1
        print("FAIL %s before %s is declared in src/, but no reversal of it is planted here" % pair)
    for pair in sorted(set(REVERSED) - declared):
        failed += 1
        print("FAIL %s before %s is planted here, but src/ declares no such order" % pair)
    commands = {e["file"]: e for e in json.load(open(os.path.join(build, "compile_commands.json")))}
    top = tempfile.mkdtemp(prefix="sqlgate-lock-order-")

    def plant(item):
        n, ((before, after), (source, code)) = item
        full = os.path.join(ROOT, source)
        e = commands[full]
        args = [a for a in lock_check.clang_args(e.get("command") or shlex.join(e["arguments"]), e["directory"])
                if a != full]
        planted = os.path.join(top, "planted%d.cpp" % n)
        with open(planted, "w") as f:
            f.write('#include "%s"\n%s\n' % (full, code))
        r = subprocess.run(["clang++"] + args + lock_check.CHECK + [planted], cwd=e["directory"],
                           capture_output=True, text=True, timeout=240)
        says = "error: mutex '%s' must be acquired before '%s'" % (before.split("::")[-1], after.split("::")[-1])
        ok = r.returncode != 0 and any(line.startswith(planted) and says in line for line in r.stderr.splitlines())
        return before, after, source, ok, r.stderr

    try:
        with ThreadPoolExecutor(4) as pool:
            for before, after, source, ok, err in pool.map(plant, enumerate(sorted(REVERSED.items()))):
                if not ok:
                    failed += 1
                    print("FAIL %s taken under %s in %s is not reported\n%s" % (before, after, source, err))
    finally:
        shutil.rmtree(top)
    return failed


# Faults planted into the serialised driver's queue (src/dm/driver.cpp): (what is planted, the text
# replaced, by what, what the check says). Each replaced text must be in the source once: a plant
# whose text the source no longer has fails, so that it is brought up to date with the queue.
QUEUE = "src/dm/driver.cpp"
QUEUE_FAULTS = [
    ("the next ticket served after the gate is let go, and after the broadcast",
     "  m.served++;\n  if (m.issued != m.served ||", "  if (m.issued != m.served + 1 ||",
     "  serve_next(m);\n  vyr::PthreadUnlock(m.gate);\n", "  serve_next(m);\n  vyr::PthreadUnlock(m.gate);\n  m.served++;\n",
     "writing variable 'served' requires holding mutex 'm.gate'"),
    ("a call going in after the gate is let go",
     "    go_in(m);\n    vyr::PthreadUnlock(m.gate);\n    return;",
     "    vyr::PthreadUnlock(m.gate);\n    m.inside = true;\n    m.holder = pthread_self();\n    return;", None, None,
     "writing variable 'inside' requires holding mutex 'm.gate'"),
    ("the ticket drawn before the gate is taken",
     "  vyr::PthreadLock(m.gate);\n  const uint64_t ticket = m.issued++;",
     "  const uint64_t ticket = m.issued++;\n  vyr::PthreadLock(m.gate);", None, None,
     "writing variable 'issued' requires holding mutex 'm.gate'"),
    ("the wait for a ticket after the gate is let go",
     "  await_ticket(m, ticket);\n  go_in(m);\n  vyr::PthreadUnlock(m.gate);",
     "  go_in(m);\n  vyr::PthreadUnlock(m.gate);\n  await_ticket(m, ticket);", None, None,
     "calling function 'await_ticket' requires holding mutex 'm.gate'"),
    ("the global lock taken back under the gate",
     "  vyr::PthreadUnlock(m.gate);\n  take_global_back(let_go, m.gate);",
     "  take_global_back(let_go, m.gate);\n  vyr::PthreadUnlock(m.gate);", None, None,
     "cannot call function 'take_global_back' while mutex 'm.gate' is held"),
    ("the leave's steps put back into its lock function",
     "NO_THREAD_SAFETY_ANALYSIS { leave_queue(drv->mutex); }",
     "NO_THREAD_SAFETY_ANALYSIS {\n  zolandm_driver_mutex& m = drv->mutex;\n  vyr::PthreadLock(m.gate);\n"
     "  while (m.beside != 0) vyr::PthreadAwait(m.turn, m.gate);\n  m.served++;\n  vyr::PthreadUnlock(m.gate);\n}",
     None, None, "the lock function `_zolandm_driver_leave` waits on a condition"),
    ("a guarded field written in the enter's lock function",
     "NO_THREAD_SAFETY_ANALYSIS { enter_queue(drv->mutex); }",
     "NO_THREAD_SAFETY_ANALYSIS {\n  enter_queue(drv->mutex);\n  drv->mutex.holder = pthread_self();\n}", None,
     None, "the lock function `_zolandm_driver_enter` reads or writes data GUARDED_BY a lock"),
]


def queue_faults(build):
    """Each fault of QUEUE_FAULTS planted into a copy of the queue's source, read as thread_safety.py
    reads it (with its flags from BUILD_DIR); the copy as it is passes."""
    full = os.path.join(ROOT, QUEUE)
    e = {x["file"]: x for x in json.load(open(os.path.join(build, "compile_commands.json")))}[full]
    args = [a for a in lock_check.clang_args(e.get("command") or shlex.join(e["arguments"]), e["directory"])
            if a != full]
    text = open(full).read()
    top = tempfile.mkdtemp(prefix="sqlgate-queue-")

    def plant(item):
        n, (what, old, new, old2, new2, says) = item
        planted = text
        for o, w in ((old, new), (old2, new2)):
            if o is None:
                continue
            if planted.count(o) != 1:
                return what, "the text to replace is in %s %d times, not once: %r" % (QUEUE, planted.count(o), o)
            planted = planted.replace(o, w)
        path = os.path.join(top, "planted%d.cpp" % n)
        with open(path, "w") as f:
            f.write(planted)
        _, bad, report, matches, _, _ = lock_check.check_one((path, e["directory"], args), ROOT)
        out = report + "\n".join(lock_check.lock_function_faults(ROOT, matches))
        if says is None:
            return what, None if not bad and not out.strip() else "reported:\n" + out
        return what, None if says in out else "not reported (%s):\n%s" % (says, out)

    failed = 0
    try:
        with ThreadPoolExecutor(4) as pool:
            cases = [("nothing", None, None, None, None, None)] + QUEUE_FAULTS
            for what, fault in pool.map(plant, enumerate(cases)):
                if fault:
                    failed += 1
                    print("FAIL %s: %s" % (what, fault))
    finally:
        shutil.rmtree(top)
    return failed


if __name__ == "__main__":
    if sys.argv[2] == "LockOrder":
        failed = lock_order(os.path.abspath(sys.argv[3]))
    elif sys.argv[2] == "Queue":
        failed = queue_faults(os.path.abspath(sys.argv[3]))
    else:
        failed = {"StateTable": state_table, "ThreadSafety": thread_safety}[sys.argv[2]]()
    print("%s: %s" % (sys.argv[2], "failed" if failed else "passed"))
    sys.exit(1 if failed else 0)
