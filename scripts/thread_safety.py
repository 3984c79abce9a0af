#!/usr/bin/env python3
"""The lock check of sqlgate (docs/architecture.md, "Threads and locks"). Each source of src/ is read
once by clang-query, which reports clang's analysis and runs the matchers below over the AST:
- the thread-safety analysis and its lock-order check as errors (-Wthread-safety
  -Wthread-safety-beta -Werror), so that a field read or written without the lock it is GUARDED_BY, a
  function called without the lock it REQUIRES, a lock left held, or two locks taken against their
  declared ACQUIRED_BEFORE/ACQUIRED_AFTER order fails the test command;
- constructors, destructors and the copy and move assignments the compiler writes (implicit or
  defaulted; each call of one is named too), whose bodies clang does not analyse: one that takes or
  lets go of a lock (calls a function annotated ACQUIRE, TRY_ACQUIRE or RELEASE, a scoped lock's
  constructor among them), calls a function that REQUIRES or EXCLUDES a lock, or reads or writes
  data that is GUARDED_BY or PT_GUARDED_BY fails it, except a scoped lock's (SCOPED_CAPABILITY) one
  lock call: one ACQUIRE or TRY_ACQUIRE call in its constructor, one RELEASE call in its destructor;
- that one call, followed on clang's AST (see scoped_faults): the constructor takes, unconditionally
  and with an ACQUIRE function (not a TRY_ACQUIRE one), exactly the locks its ACQUIRE names; the
  destructor lets go, unconditionally, of exactly what each constructor took;
- the same in an initializer that runs in no function the analysis sees: a default member initializer
  (which every constructor runs), a default argument (which every caller runs) and a global's (a
  static member's; a static local's is analysed);
- no lock taken by a bare pthread_mutex_lock/trylock/timedlock/clocklock/unlock call, which the
  analysis never sees held, except inside a lock function: one that carries ACQUIRE, RELEASE or
  TRY_ACQUIRE (on any declaration) as well as NO_THREAD_SAFETY_ANALYSIS;
- a lock function's body, which the analysis skips too, is a bare lock call, or a condition and one
  (or nothing): one that reads or writes data GUARDED_BY or PT_GUARDED_BY, calls a function that
  REQUIRES a lock, waits on a condition (pthread_cond_wait/timedwait/clockwait, vyr::PthreadAwait,
  vyr::AwaitLocked/AwaitLockedFor, a wait of a std::condition_variable or condition_variable_any),
  loops (for, while, do) or makes more than one lock call (calls an ACQUIRE, TRY_ACQUIRE or RELEASE
  function, makes a scoped lock, or calls pthread_mutex_lock and its kin) fails it; the rest of a
  lock's work goes in functions the analysis reads, which the lock function calls;
- every other function marked NO_THREAD_SAFETY_ANALYSIS, whose body the analysis skips, is named,
  with its file, in the guide's table of unchecked functions, and the table names no other (of the
  files read: a run on part of the sources looks only at the rows of the sources it reads and the
  headers they include, and at those whose file src/ lacks);
- no lock the analysis does not know: a std:: mutex, a pthread mutex, read-write lock or spin lock,
  or a std::condition_variable (which needs a std::mutex) in src/ fails it; the annotated types are
  in include/thread_annotations.h (a typedef of a pthread type that carries CAPABILITY is one);
- the guide's lock table against the order declared in the code: every lock an ACQUIRED_BEFORE or
  ACQUIRED_AFTER names is in the table, every declared pair agrees with the table's order, and each
  row but the leaves is tied to the next one by a declaration, unless the two are in GAPS below
  (locks no source file can name together). Only a declaration clang enforces ties two rows; clang
  14 drops these without a word, so each is a fault: an order that names a call (`f()`, even one
  that returns the lock), and an order on a declaration of a global that is not its first (a header
  declares it without the order: the analysis reads the order from the first declaration only).

  thread_safety.py [-p BUILD_DIR] [--root DIR] [-j N]

With -p the sources and their flags are those of BUILD_DIR/compile_commands.json that lie under
src/ (generated ones too; the build must have made them; a database that lists part of them has that
part read); without it every .c/.cc/.cpp of src/ is read with -std=c++20 and the include/ and src/
folders. A header's functions are checked where a source includes it. It prints clang's report for
each source that fails, each unknown lock, bare pthread lock call, constructor or destructor that
locks, lock function that does more than its one lock call, unlisted or stale unchecked function and each
disagreement of the lock table or order clang drops, and a last line 'thread-safety: N sources, M
failed, K unknown locks, C constructor/destructor faults, F lock-function faults, U unchecked-function
faults, L lock-order faults' (K counts the bare lock calls too); exit 0 when all are 0."""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Adjacent rows of the guide's lock table (a lock of each) that no source can declare in order:
# neither lock's declaration can name the other. Each is checked to be adjacent still (a gap
# whose locks are not in the table is not used).
GAPS = {
    ("g_watchMu", "g_regMu"): "the watch lock is the program's; the registry lock is file-local to "
    "src/backend/sessions.cpp",
    ("Session::busyMu", "g_sslMu"): "a session is defined inside src/backend/sessions.cpp",
    ("g_sslMu", "library_mutex"): "the TLS library lock is file-local to src/rpc/tls.cpp",
    ("library_mutex", "_zolandm_global_lock"): "no folder may include both the RPC runtime and the "
    "driver manager",
}

UNKNOWN_LOCK = re.compile(
    r"\bstd::(?:recursive_timed_|recursive_|timed_|shared_timed_|shared_)?mutex\b"
    r"|\bpthread_(?:mutex|rwlock|spinlock)_t\b|\bstd::condition_variable\b(?!_any)"
)
CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
ORDER = re.compile(r"\bACQUIRED_(BEFORE|AFTER)\s*\(")
SCOPE = re.compile(r"\b(?:struct|class)\s+(?:CAPABILITY\([^)]*\)\s*)?(\w+)[^;{}()]*\{|\{|\}")

CHECK = ["-ferror-limit=0", "-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]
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
                found.append((f, e["directory"], args))
        return found
    flags = ["-I" + os.path.join(root, "include"), "-I" + os.path.join(root, "src")]
    found = []
    for top, _, files in os.walk(src):
        for f in sorted(files):
            if f.endswith((".c", ".cc", ".cpp")):
                std = "-std=c11" if f.endswith(".c") else "-std=c++20"
                found.append((os.path.join(top, f), root, [std] + flags))
    return found


# The matchers clang-query runs over each source's AST. A lock function carries ACQUIRE, RELEASE
# or TRY_ACQUIRE and NO_THREAD_SAFETY_ANALYSIS (the attributes of earlier declarations count: a
# definition inherits them). Each match binds the node it reports and one word for its kind.
LOCK_FUNCTION = ('anyOf(hasAttr("attr::AcquireCapability"), hasAttr("attr::ReleaseCapability"), '
                 'hasAttr("attr::TryAcquireCapability"))')
BARE_NAMES = ", ".join('"pthread_mutex_%s"' % n for n in ("lock", "trylock", "timedlock", "clocklock", "unlock"))
MATCHERS = [
    "set output diag",
    "set bind-root false",
    # What a function called or constructed does with locks.
    'let Locking anyOf(functionDecl(hasAttr("attr::AcquireCapability")).bind("acquire"), '
    'functionDecl(hasAttr("attr::TryAcquireCapability")).bind("acquire"), '
    'functionDecl(hasAttr("attr::ReleaseCapability")).bind("release"), '
    'functionDecl(hasAttr("attr::RequiresCapability")).bind("requires"), '
    'functionDecl(hasAttr("attr::LocksExcluded")).bind("excludes"))',
    'let Guarded anyOf(hasAttr("attr::GuardedBy"), hasAttr("attr::PtGuardedBy"))',
    # A constructor or destructor of ours, a scoped lock's apart, and an assignment the compiler
    # writes (the analysis sees none of their bodies). forFunction stops at a lambda, whose body
    # the analysis sees.
    'let CtorDtor functionDecl(unless(isExpansionInSystemHeader()), '
    'anyOf(cxxConstructorDecl(ofClass(hasAttr("attr::ScopedLockable"))).bind("scoped_ctor"), '
    'cxxDestructorDecl(ofClass(hasAttr("attr::ScopedLockable"))).bind("scoped_dtor"), '
    "cxxMethodDecl(anyOf(isCopyAssignmentOperator(), isMoveAssignmentOperator()), "
    'anyOf(isImplicit(), isDefaulted()), ofClass(cxxRecordDecl().bind("of_class"))).bind("assign"), '
    'cxxConstructorDecl(isImplicit(), ofClass(cxxRecordDecl().bind("of_class"))).bind("ctor"), '
    'cxxConstructorDecl().bind("ctor"), cxxDestructorDecl(isImplicit(), '
    'ofClass(cxxRecordDecl().bind("of_class"))).bind("dtor"), cxxDestructorDecl().bind("dtor")))',
    # (The cheap test first: forFunction walks up the tree.)
    "match expr(anyOf(callExpr(callee(Locking)), cxxConstructExpr(hasDeclaration(Locking)), "
    'memberExpr(member(Guarded)).bind("guarded"), declRefExpr(to(varDecl(Guarded))).bind("guarded")), '
    'forFunction(CtorDtor)).bind("hit")',
    # The same in an initializer that runs in no function the analysis sees: a default member
    # initializer (run by the constructors), a default argument (run by the callers) or a global's.
    # A lambda there is analysed, an attribute's argument is no code.
    "match expr(anyOf(callExpr(callee(Locking)), cxxConstructExpr(hasDeclaration(Locking)), "
    'memberExpr(member(Guarded)).bind("guarded"), declRefExpr(to(varDecl(Guarded))).bind("guarded")), '
    "unless(isExpansionInSystemHeader()), unless(hasAncestor(attr())), unless(hasAncestor(lambdaExpr())), "
    'anyOf(hasAncestor(fieldDecl().bind("member_init")), hasAncestor(parmVarDecl().bind("default_arg")), '
    'allOf(hasAncestor(varDecl(hasGlobalStorage()).bind("global_init")), unless(forFunction(functionDecl())))))'
    '.bind("init_hit")',
    # Where the code assigns a record through an assignment the compiler writes.
    "match cxxOperatorCallExpr(unless(isExpansionInSystemHeader()), callee(cxxMethodDecl(anyOf("
    "isCopyAssignmentOperator(), isMoveAssignmentOperator()), anyOf(isImplicit(), isDefaulted()))"
    '.bind("assign_callee"))).bind("assign_use")',
    # A lock function's body, which the analysis skips: what it does beyond its one lock call.
    'let LockFn functionDecl(isDefinition(), hasAttr("attr::NoThreadSafetyAnalysis"), %s, '
    'unless(isExpansionInSystemHeader())).bind("lock_fn")' % LOCK_FUNCTION,
    'let Waiting functionDecl(anyOf(hasAnyName("pthread_cond_wait", "pthread_cond_timedwait", '
    '"pthread_cond_clockwait", "::vyr::PthreadAwait", "::vyr::AwaitLocked", "::vyr::AwaitLockedFor"), '
    'cxxMethodDecl(hasAnyName("wait", "wait_for", "wait_until"), '
    'ofClass(cxxRecordDecl(matchesName("::condition_variable(_any)?$"))))))',
    # (The wait first: vyr::PthreadAwait REQUIRES its lock too, and one kind is bound per node.)
    "match stmt(anyOf(callExpr(callee(Waiting)).bind(\"waits\"), callExpr(callee(Locking)), "
    "cxxConstructExpr(hasDeclaration(Locking)), callExpr(callee(functionDecl(hasAnyName(%s)))).bind(\"bare\"), "
    'memberExpr(member(Guarded)).bind("guarded"), declRefExpr(to(varDecl(Guarded))).bind("guarded"), '
    'forStmt().bind("loops"), whileStmt().bind("loops"), doStmt().bind("loops"), cxxForRangeStmt().bind("loops")), '
    'unless(isExpansionInSystemHeader()), forFunction(LockFn)).bind("lock_hit")' % BARE_NAMES,
    # Functions the analysis skips that are not lock functions.
    'match functionDecl(isDefinition(), hasAttr("attr::NoThreadSafetyAnalysis"), unless(%s), '
    'unless(isExpansionInSystemHeader()), anyOf(cxxMethodDecl(ofClass(cxxRecordDecl().bind("class"))), '
    'anything())).bind("unchecked")' % LOCK_FUNCTION,
    # A bare pthread lock call (or its address) outside a lock function.
    "match declRefExpr(to(functionDecl(hasAnyName(%s))), unless(isExpansionInSystemHeader()), "
    'unless(forFunction(functionDecl(hasAttr("attr::NoThreadSafetyAnalysis"), %s)))).bind("raw")' %
    (BARE_NAMES, LOCK_FUNCTION),
]
# A scoped lock's lock calls against its annotations (scoped_faults). clang trusts a scoped lock's
# ACQUIRE and RELEASE and never looks at the constructor's and the destructor's bodies. Their one
# lock call is followed here, on clang's AST as clang-query dumps it: the constructor must take,
# with an ACQUIRE function, exactly the locks its ACQUIRE names, and the destructor let go, with a
# RELEASE function, of exactly what each constructor took. A lock is followed as clang's analysis
# follows it: a global, a parameter, `this`, a member (`.`, `->`), `*` and `&`, a function that
# RETURN_CAPABILITY names, and the arguments of the call bound to the parameters of the lock
# function's annotation. A field of the scoped lock stands for what the constructor initialised it
# with, when it cannot change after (a reference or const).
SCOPED = 'hasAttr("attr::ScopedLockable")'
TIE_MATCHERS = [
    "set output dump",
    'match cxxRecordDecl(%s, isDefinition(), unless(isExpansionInSystemHeader())).bind("tie_class")' % SCOPED,
    "match functionDecl(anyOf(cxxConstructorDecl(ofClass(%s)), cxxDestructorDecl(ofClass(%s))), isDefinition(), "
    'unless(isExpansionInSystemHeader())).bind("tie_member")' % (SCOPED, SCOPED),
    'match functionDecl(anyOf(%s, hasAttr("attr::LockReturned")), unless(isExpansionInSystemHeader()))'
    '.bind("tie_fn")' % LOCK_FUNCTION,
    # Every declaration of a global that is not its definition, and the globals these functions name
    # (their redeclarations link them: `prev`).
    'match varDecl(hasGlobalStorage(), unless(isDefinition()), unless(isExpansionInSystemHeader())).bind("tie_var")',
    'match declRefExpr(to(varDecl(hasGlobalStorage()).bind("tie_var")), hasAncestor(functionDecl(anyOf(%s, '
    'hasAttr("attr::LockReturned"), cxxConstructorDecl(ofClass(%s)), cxxDestructorDecl(ofClass(%s))))))'
    % (LOCK_FUNCTION, SCOPED, SCOPED),
]

BINDS = re.compile(r'^(.+?):(\d+):(\d+): note: "(\w+)" binds here')
DIAGNOSTIC = re.compile(r"(^|: )(fatal )?(error|warning):")
INCLUDED = re.compile(r"^\.+ (\S.*?)\s*$")


def check_one(item, root):
    """Reads one source: (path, whether clang reports a fault, clang's report, the matches, each a dict
    of bound name: (file, line, column), the files read, the faults of its scoped locks)."""
    path, cwd, args = item
    cmd = ["clang-query"]
    for m in MATCHERS + TIE_MATCHERS:
        cmd += ["-c", m]
    cmd += [path, "--"] + args + CHECK + ["-H"]
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    # -H names each header the source includes, a line of its own: ". path", ".. path", ...
    read, report = {os.path.normpath(path)}, []
    for line in r.stderr.splitlines(keepends=True):
        m = INCLUDED.match(line)
        if m:
            read.add(os.path.normpath(os.path.join(cwd, m.group(1))))
        else:
            report.append(line)
    report = "".join(report)
    failed = r.returncode != 0 or any(DIAGNOSTIC.search(line) for line in report.splitlines())
    matches = []
    for line in r.stdout.splitlines():
        if line.startswith("Match #"):
            matches.append({})
            continue
        m = BINDS.match(line)
        if m and matches:
            f = m.group(1) if os.path.isabs(m.group(1)) else os.path.join(cwd, m.group(1))
            matches[-1][m.group(4)] = (os.path.normpath(f), int(m.group(2)), int(m.group(3)))
    if r.returncode != 0 and not report.strip():
        report = "%s: clang-query failed:\n%s\n" % (path, "\n".join(r.stdout.splitlines()[-5:]))
    tied = scoped_faults(root, Tu(parse_dumps(r.stdout.splitlines(), cwd)))
    return path, failed, report, matches, read, tied


_lines = {}


def source_line(where):
    """The text of a file's line from the given column on."""
    path, line, col = where
    if path not in _lines:
        try:
            _lines[path] = open(path, errors="replace").read().splitlines()
        except OSError:
            _lines[path] = []
    text = _lines[path]
    return text[line - 1][col - 1:] if 0 < line <= len(text) else ""


def function_name(where):
    """The name a function's declaration that starts at where declares (qualified when written so)."""
    m = re.search(r"(operator\s*[^\s(]+|[~\w:]+)\s*\(", source_line(where))
    return m.group(1) if m else "?"


def class_name(where):
    m = re.search(r"\b(?:class|struct|union)\b(?:\s+[A-Z_]+(?:\([^)]*\))?)*\s+(\w+)", source_line(where))
    return m.group(1) if m else "?"


def short(code):
    code = code.strip()
    return code if len(code) <= 60 else code[:57] + "..."


def rel(root, where):
    return "%s:%d" % (os.path.relpath(where[0], root), where[1])


HIT = {
    "acquire": "takes a lock",
    "release": "lets go of a lock",
    "requires": "calls a function that REQUIRES a lock",
    "excludes": "calls a function that EXCLUDES a lock",
    "guarded": "reads or writes data GUARDED_BY a lock",
}
FUNCTION_KINDS = {"ctor": "constructor", "dtor": "destructor", "scoped_ctor": "constructor of the scoped lock",
                  "scoped_dtor": "destructor of the scoped lock", "assign": "copy or move assignment"}


def ctor_dtor_faults(root, matches):
    """What constructors, destructors and the assignments the compiler writes do with locks beyond a
    scoped lock's one lock call."""
    hits = {}  # (kind, where) of a constructor or destructor: {(kind, where) of what it does}
    names = {}  # where of a function the compiler writes: its class's name
    for m in matches:
        fn = next((k for k in FUNCTION_KINDS if k in m), None)
        kind = next((k for k in HIT if k in m), None)
        if fn and kind and "hit" in m:
            hits.setdefault((fn, m[fn]), set()).add((kind, m["hit"]))
            if "of_class" in m:
                names[m[fn]] = class_name(m["of_class"])
    uses = {}  # where of an assignment the compiler writes: where the code calls it
    for m in matches:
        if "assign_use" in m and "assign_callee" in m:
            uses.setdefault(m["assign_callee"], set()).add(m["assign_use"])
    out = []
    for (fn, where), found in sorted(hits.items(), key=lambda x: x[0][1]):
        allowed = {"scoped_ctor": "acquire", "scoped_dtor": "release"}.get(fn)
        if allowed and [k for k, _ in found] == [allowed]:
            continue  # the scoped lock's one lock call
        name = ("%s of `%s` that the compiler writes" % (FUNCTION_KINDS[fn], names[where]) if where in names else
                "%s `%s`" % (FUNCTION_KINDS[fn], function_name(where)))
        lines = {}
        for kind, at in sorted(found, key=lambda x: x[1]):
            lines.setdefault((at[0], at[1], kind), at)
        for (_, _, kind), at in sorted(lines.items(), key=lambda x: x[1]):
            code = source_line((at[0], at[1], 1)).strip()
            out.append("%s: the %s %s (`%s`), where clang's analysis does not look: a scoped lock's constructor "
                       "and destructor hold its one lock call only, other locking and guarded data go in functions "
                       "the analysis sees" % (rel(root, at), name, HIT[kind],
                                              code if len(code) <= 60 else code[:57] + "..."))
        if fn == "assign":
            for at in sorted(uses.get(where, ())):
                out.append("%s: a `%s` assigned by the assignment the compiler writes, which touches guarded data "
                           "unseen (`%s`): copy it in a function the analysis sees" %
                           (rel(root, at), names.get(where, "?"), source_line((at[0], at[1], 1)).strip()))
    return out


LOCK_FUNCTION_HIT = {
    "waits": "waits on a condition",
    "loops": "loops",
    "guarded": HIT["guarded"],
    "requires": HIT["requires"],
}
LOCK_CALLS = ("acquire", "release", "bare")


def lock_function_faults(root, matches):
    """What the bodies of lock functions, which the analysis skips, do beyond one lock call and a
    condition: they read or write guarded data, call a function that REQUIRES a lock, wait on a
    condition, loop, or make more than one lock call."""
    hits = {}  # where of a lock function: {(kind, where) of what its body does}
    for m in matches:
        kind = next((k for k in tuple(LOCK_FUNCTION_HIT) + LOCK_CALLS if k in m), None)
        if kind and "lock_fn" in m and "lock_hit" in m:
            hits.setdefault(m["lock_fn"], set()).add((kind, m["lock_hit"]))
    out = []
    advice = ("where clang's analysis does not look: a lock function's body is a bare lock call, or a condition and "
              "one; the rest goes in functions the analysis sees")
    for fn, found in sorted(hits.items()):
        name = function_name(fn)
        lines = {}
        for kind, at in sorted(found, key=lambda x: x[1]):
            if kind in LOCK_FUNCTION_HIT:
                lines.setdefault((at[0], at[1], kind), at)
        for (_, _, kind), at in sorted(lines.items(), key=lambda x: x[1]):
            out.append("%s: the lock function `%s` %s (`%s`), %s" %
                       (rel(root, at), name, LOCK_FUNCTION_HIT[kind], short(source_line((at[0], at[1], 1))), advice))
        calls = sorted({at for kind, at in found if kind in LOCK_CALLS})
        if len(calls) > 1:
            out.append("%s: the lock function `%s` makes %d lock calls (lines %s), %s" %
                       (rel(root, fn), name, len(calls), ", ".join(str(at[1]) for at in calls), advice))
    return out


# clang-query's dumps: a tree of nodes a line each ("Kind 0xID <range> location ..."), indented by
# "| " and "`-"; a location names its file and line only where they change.
DUMP_LOC = re.compile(r"([^\s:<>,']+\.(?:h|hh|hpp|c|cc|cpp|cxx|inc)):(\d+):(\d+)|\bline:(\d+):(\d+)|\bcol:(\d+)")
DUMP_PREFIX = re.compile(r"^((?:\| |  )*)[|`]-")
DUMP_ID = re.compile(r"^(\w+) (0x[0-9a-f]+)\b")
MEMBER = re.compile(r" (\.|->)([~\w]+) (0x[0-9a-f]+)\b")
REFERENCED = re.compile(r"\b(ParmVar|Var|Function|CXXMethod) (0x[0-9a-f]+) '([^']*)'")
TRANSPARENT = {"ImplicitCastExpr", "ParenExpr", "MaterializeTemporaryExpr", "ExprWithCleanups", "CXXBindTemporaryExpr",
               "ConstantExpr"}
DEPENDENT = re.compile(r"^(CXXDependentScopeMemberExpr|UnresolvedLookupExpr|UnresolvedMemberExpr|"
                       r"CXXUnresolvedConstructExpr|ParenListExpr)$")


class Node:
    __slots__ = ("kind", "id", "text", "loc", "children")

    def __init__(self, text, loc):
        m = DUMP_ID.match(text)
        self.kind = m.group(1) if m else text.split(" ", 1)[0]
        self.id = m.group(2) if m else None
        self.text, self.loc, self.children = text, loc, []

    def walk(self, skip=()):
        yield self
        for c in self.children:
            if c.kind not in skip and not c.kind.endswith("Attr"):
                yield from c.walk(skip)

    def attrs(self):
        return [c for c in self.children if c.kind.endswith("Attr")]


def parse_dumps(lines, cwd):
    """{bind name: [root Node]} of the dumps in clang-query's output ('Binding for "x":', then the tree)."""
    out, i = {}, 0
    while i < len(lines):
        head = re.match(r'^Binding for "(\w+)":$', lines[i])
        i += 1
        if not head:
            continue
        stack, where = [], [None, 0]
        while i < len(lines) and lines[i].strip():
            line = lines[i]
            i += 1
            p = DUMP_PREFIX.match(line)
            depth = len(p.group(1)) // 2 + 1 if p else 0
            text = line[p.end():] if p else line
            loc = None
            for t in DUMP_LOC.finditer(text):
                if t.group(1):
                    where[:] = [os.path.normpath(os.path.join(cwd, t.group(1))), int(t.group(2))]
                    col = int(t.group(3))
                elif t.group(4):
                    where[1], col = int(t.group(4)), int(t.group(5))
                else:
                    col = int(t.group(6))
                if loc is None and where[0]:
                    loc = (where[0], where[1], col)
            node = Node(text, loc)
            del stack[depth:]
            if stack:
                stack[-1].children.append(node)
            else:
                out.setdefault(head.group(1), []).append(node)
            stack.append(node)
    return out


def strip(n):
    while n is not None and n.kind in TRANSPARENT and n.children:
        n = n.children[0]
    return n


def deref(x):
    return x[1] if x[0] == "addr" else ("deref", x)


def addr(x):
    return x[1] if x[0] == "deref" else ("addr", x)


THIS = ("this",)
SELF = ("deref", THIS)


def fields_of_this(x):
    """The scoped lock's own fields an expression names."""
    if not isinstance(x, tuple):
        return set()
    found = {x[3]} if x[:2] == ("field", SELF) else set()
    for y in x[1:]:
        found |= fields_of_this(y)
    return found


def substitute(x, sigma, depth=0):
    """x with each field of the scoped lock replaced by what its constructor initialised it with."""
    if not isinstance(x, tuple) or depth > 8:
        return x
    if x[:2] == ("field", SELF) and x[2] in sigma:
        return substitute(sigma[x[2]], sigma, depth + 1)
    return tuple(substitute(y, sigma, depth + 1) if isinstance(y, tuple) else y for y in x)


def render(x, params):
    kind = x[0]
    if kind == "var":
        return x[2]
    if kind == "param":
        return params.get(x[1], "parameter %d" % (x[1] + 1))
    if kind == "this":
        return "this"
    if kind == "field":
        base = x[1]
        if base == SELF:
            return x[3]
        if base[0] == "deref":
            return "%s->%s" % (render(base[1], params), x[3])
        return "%s.%s" % (render(base, params), x[3])
    if kind == "deref":
        return "*" + render(x[1], params)
    if kind == "addr":
        return "&" + render(x[1], params)
    return "?"


class Ctx:
    def __init__(self, params, this):
        self.params, self.this = params, this  # parameter id: sym (None: not followed); `this`


class Tu:
    """The dumps of one source: the scoped locks, the lock functions and the globals they name."""

    def __init__(self, dumps):
        self.fns, self.param_index, self.param_name, self.prev, self.var_of = {}, {}, {}, {}, {}
        self.stable, self.classes = {}, []
        for n in dumps.get("tie_var", []):
            m = re.search(r"\bprev (0x[0-9a-f]+)", n.text)
            self.link(n.id, m.group(1) if m else None)
        functions = dumps.get("tie_fn", []) + dumps.get("tie_member", [])
        for cls in dumps.get("tie_class", []):
            members = [c for c in cls.children if c.kind in ("CXXConstructorDecl", "CXXDestructorDecl")]
            functions += members
            for c in cls.children:
                if c.kind == "FieldDecl":
                    types = re.findall(r"'([^']*)'", c.text)
                    t = types[-1].strip() if types else ""
                    self.stable[c.id] = t.endswith("&") or re.search(r"\bconst$", t) is not None or (
                        t.startswith("const ") and "*" not in t)
            self.classes.append((cls, {c.id for c in members}))
        for f in functions:
            self.fns.setdefault(f.id, f)
            m = re.search(r"\bprev (0x[0-9a-f]+)", f.text)
            if m:
                self.prev[f.id] = m.group(1)
            names = {}
            for i, p in enumerate(c for c in f.children if c.kind == "ParmVarDecl"):
                self.param_index[p.id] = i
                w = re.search(r" (\w+) '", p.text)
                if w:
                    names[i] = w.group(1)
            self.param_name[f.id] = names
        self.members = [n for n in functions if n.kind in ("CXXConstructorDecl", "CXXDestructorDecl")]

    def link(self, a, b):
        ra = self.root(a)
        if b is not None:
            rb = self.root(b)
            if ra != rb:
                self.var_of[ra] = rb

    def root(self, a):
        while a in self.var_of:
            a = self.var_of[a]
        return a

    def class_of(self, fn):
        seen = set()
        i = fn.id
        while i is not None and i not in seen:
            seen.add(i)
            for cls, ids in self.classes:
                if i in ids:
                    return cls
            i = self.prev.get(i)
        return None

    def cap(self, n, ctx):
        """The lock an expression names, or None where it is not followed."""
        n = strip(n)
        if n is None:
            return None
        if n.kind == "DeclRefExpr":
            m = REFERENCED.search(n.text)
            if not m:
                return None
            if m.group(1) == "ParmVar":
                return ctx.params.get(m.group(2))
            if m.group(1) == "Var":
                return ("var", self.root(m.group(2)), m.group(3))
            return None
        if n.kind == "MemberExpr":
            m = MEMBER.search(n.text)
            if not m or not n.children:
                return None
            base = self.cap(n.children[0], ctx)
            if base is None:
                return None
            return ("field", deref(base) if m.group(1) == "->" else base, m.group(3), m.group(2))
        if n.kind == "CXXThisExpr":
            return ctx.this
        if n.kind == "UnaryOperator" and n.children:
            inner = self.cap(n.children[0], ctx)
            if inner is None:
                return None
            if "prefix '*'" in n.text:
                return deref(inner)
            if "prefix '&'" in n.text:
                return addr(inner)
            return None
        if n.kind in ("CallExpr", "CXXMemberCallExpr"):
            fn, callee_ctx = self.callee(n, ctx)
            if fn is None:
                return None
            returned = [a for a in fn.attrs() if a.kind == "LockReturnedAttr"]
            if len(returned) != 1 or len(returned[0].children) != 1:
                return None
            return self.cap(returned[0].children[0], callee_ctx)
        return None

    def callee(self, call, ctx):
        """The function a call calls, as dumped, and its annotations' context: its parameters bound to
        the call's arguments, `this` to the object it is called on."""
        if not call.children:
            return None, None
        head, args = call.children[0], call.children[1:]
        obj = None
        if call.kind == "CXXMemberCallExpr" or strip(head).kind == "MemberExpr":
            head = strip(head)
            m = MEMBER.search(head.text)
            if not m or not head.children:
                return None, None
            fn_id = m.group(3)
            base = self.cap(head.children[0], ctx)
            obj = None if base is None else deref(base) if m.group(1) == "->" else base
        else:
            head = strip(head)
            m = REFERENCED.search(head.text) if head is not None and head.kind == "DeclRefExpr" else None
            if not m or m.group(1) not in ("Function", "CXXMethod"):
                return None, None
            fn_id = m.group(2)
        fn = self.fns.get(fn_id)
        if fn is None:
            return None, None
        values = [self.cap(a, ctx) for a in args]
        params = {}
        for pid, i in self.param_index.items():
            if i < len(values):
                params[pid] = values[i]
        return fn, Ctx(params, None if obj is None else addr(obj))

    def effects(self, fn, ctx):
        """What a lock function does, as (acquire, try or release, shared, [lock or None])."""
        out = []
        for a in fn.attrs():
            kind = {"AcquireCapabilityAttr": "acquire", "TryAcquireCapabilityAttr": "try",
                    "ReleaseCapabilityAttr": "release"}.get(a.kind)
            if kind is None:
                continue
            args = a.children[1:] if kind == "try" else a.children
            locks = [self.cap(x, ctx) for x in args] if args else [None if ctx.this is None else deref(ctx.this)]
            out.append((kind, "shared" in a.text, "generic" in a.text, locks))
        return out

    def lock_calls(self, fn, ctx):
        """The calls of lock functions in a constructor's or destructor's body and initialisers."""
        out = []
        for n in fn.walk(skip=("ParmVarDecl", "LambdaExpr")):
            if n is fn or n.kind not in ("CallExpr", "CXXMemberCallExpr"):
                continue
            callee, callee_ctx = self.callee(n, ctx)
            if callee is not None:
                done = self.effects(callee, callee_ctx)
                if done:
                    out.append((n, callee, done))
        return out


def own_ctx(tu):
    """A constructor's or destructor's own context: its parameters (of every declaration) by position."""
    return Ctx({pid: ("param", i) for pid, i in tu.param_index.items()}, THIS)


def scoped_faults(root, tu):
    """Each scoped lock's constructor and destructor against its ACQUIRE and RELEASE."""
    out = []

    def say(fn, text):
        where = fn.loc or ("?", 0, 1)
        out.append("%s: the %s of the scoped lock `%s` %s; clang's analysis trusts the annotation and does not look "
                   "inside" % (rel(root, where), "constructor" if fn.kind == "CXXConstructorDecl" else "destructor",
                               function_name(where), text))

    def name_all(xs, names):
        return ", ".join("`%s`" % render(x, names) for x in xs)

    def always(fn, call):
        """Whether a lock call is a statement of the body of its own, which nothing can skip."""
        bodies = [c for c in fn.children if c.kind == "CompoundStmt"]
        if len(bodies) != 1 or any(n.kind in ("ReturnStmt", "GotoStmt", "CXXThrowExpr", "CXXTryStmt")
                                   for n in bodies[0].walk()):
            return False
        return any(strip(c) is call for c in bodies[0].children)

    def dependent(fn):
        return any(DEPENDENT.match(n.kind) or "'<dependent type>'" in n.text for n in fn.walk())

    def body(fn):
        return any(c.kind == "CompoundStmt" for c in fn.children)

    def sigma(fn, ctx):
        out = {}
        for c in fn.children:
            m = re.match(r"CXXCtorInitializer Field (0x[0-9a-f]+)", c.text)
            if m and c.children and tu.stable.get(m.group(1)):
                v = tu.cap(c.children[0], ctx)
                if v is not None:
                    out[m.group(1)] = v
        return out

    def names_of(fn):
        names = dict(tu.param_name.get(fn.id, {}))
        p = tu.prev.get(fn.id)
        while p is not None and p in tu.param_name:
            for k, v in tu.param_name[p].items():
                names.setdefault(k, v)
            p = tu.prev.get(p)
        return names

    def annotated(fn, ctx, kinds):
        got = []
        for a in fn.attrs():
            if a.kind in kinds:
                args = a.children[1:] if a.kind == "TryAcquireCapabilityAttr" else a.children
                got.append((a.kind, "shared" in a.text, [tu.cap(x, ctx) for x in args]))
        return got

    # A template's own members are looked at in each instance of it (the code it is made of).
    patterns = {cls.id for cls, _ in tu.classes if any(dependent(f) for f in cls.children
                                                        if f.kind in ("CXXConstructorDecl", "CXXDestructorDecl"))}
    defined = {}
    for fn in tu.members:
        cls = tu.class_of(fn)
        if body(fn) and " delete" not in fn.text and not dependent(fn) and (cls is None or cls.id not in patterns):
            defined[fn.id] = fn
    checked_ctors = {}  # class id: [(constructor, what it takes, its substitution)]
    for fn in sorted(defined.values(), key=lambda f: f.loc or ("", 0, 0)):
        if fn.kind != "CXXConstructorDecl" or re.search(r"\bimplicit\b", fn.text):
            continue
        ctx, names = own_ctx(tu), names_of(fn)
        cls = tu.class_of(fn)
        acq = annotated(fn, ctx, ("AcquireCapabilityAttr",))
        tries = annotated(fn, ctx, ("TryAcquireCapabilityAttr",))
        calls = tu.lock_calls(fn, ctx)
        if tries:
            say(fn, "is annotated TRY_ACQUIRE, which a constructor cannot answer: annotate it ACQUIRE and take the "
                "lock with an ACQUIRE function")
            continue
        if not acq:
            if calls:
                say(fn, "takes a lock but is not annotated ACQUIRE")
            continue
        s = sigma(fn, ctx)
        wanted = [substitute(x, s) if x is not None else None for _, _, xs in acq for x in xs]
        shared = any(sh for _, sh, _ in acq)
        if cls is not None:
            checked_ctors.setdefault(cls.id, []).append((fn, wanted, s))
        if any(x is None for x in wanted):
            say(fn, "names in its ACQUIRE a lock this check cannot follow: name a global, a parameter, or a member "
                "of them")
            continue
        if not calls:
            say(fn, "is annotated ACQUIRE(%s) but takes no lock" % name_all(wanted, names))
            continue
        if len(calls) > 1:
            continue  # reported as more than its one lock call
        call, callee, done = calls[0]
        kinds = {k for k, _, _, _ in done}
        if "try" in kinds:
            say(fn, "only tries its lock (`%s`, a TRY_ACQUIRE function), where its ACQUIRE says it holds %s: take "
                "it with an ACQUIRE function" % (short(source_line(call.loc or ("?", 0, 1))), name_all(wanted, names)))
            continue
        taken = [substitute(x, s) if x is not None else None for k, _, _, xs in done if k == "acquire" for x in xs]
        if not always(fn, call):
            say(fn, "may skip its lock call (`%s`): make it a statement of its body that nothing can skip" %
                short(source_line(call.loc or ("?", 0, 1))))
            continue
        if any(x is None for x in taken):
            say(fn, "takes a lock this check cannot follow, where its ACQUIRE names %s" % name_all(wanted, names))
            continue
        loose = set().union(*(fields_of_this(x) for x in taken + wanted))
        if loose:
            say(fn, "takes its lock through %s, which may change while it is held: make it a reference or const" %
                ", ".join("`%s`" % f for f in sorted(loose)))
        elif set(taken) != set(wanted) or any(sh != shared for k, sh, _, _ in done if k == "acquire"):
            say(fn, "takes %s, where its ACQUIRE names %s" % (name_all(taken, names), name_all(wanted, names)))
    for fn in sorted(defined.values(), key=lambda f: f.loc or ("", 0, 0)):
        if fn.kind != "CXXDestructorDecl" or re.search(r"\bimplicit\b", fn.text):
            continue
        ctx = own_ctx(tu)
        cls = tu.class_of(fn)
        rel_attrs = annotated(fn, ctx, ("ReleaseCapabilityAttr",))
        calls = tu.lock_calls(fn, ctx)
        if not rel_attrs:
            if calls:
                say(fn, "lets go of a lock but is not annotated RELEASE")
            continue
        if len(calls) > 1:
            continue
        if not calls:
            say(fn, "is annotated RELEASE but lets go of no lock")
            continue
        call, callee, done = calls[0]
        if {k for k, _, _, _ in done} != {"release"}:
            continue  # reported as another lock call than its one RELEASE call
        released = [x for _, _, _, xs in done for x in xs]
        named = [x for _, _, xs in rel_attrs for x in xs]
        if not always(fn, call):
            say(fn, "may skip its lock call (`%s`): make it a statement of its body that nothing can skip" %
                short(source_line(call.loc or ("?", 0, 1))))
            continue
        if any(x is None for x in released + named):
            say(fn, "lets go of a lock this check cannot follow")
            continue
        if named and set(named) != set(released):
            say(fn, "lets go of %s, where its RELEASE names %s" % (name_all(released, {}), name_all(named, {})))
            continue
        ctors = list(checked_ctors.get(cls.id, [])) if cls is not None else []
        if cls is not None:
            # The class's constructors not defined here: their ACQUIRE alone.
            for c in cls.children:
                if c.kind != "CXXConstructorDecl" or " delete" in c.text or re.search(r"\bimplicit\b", c.text):
                    continue
                if c.id in defined or any(tu.prev.get(d) == c.id for d in defined):
                    continue
                acq = annotated(c, own_ctx(tu), ("AcquireCapabilityAttr",))
                if acq:
                    ctors.append((c, [x for _, _, xs in acq for x in xs], {}))
        for c, wanted, s in ctors:
            if any(x is None for x in wanted):
                continue  # reported at the constructor
            let_go = [substitute(x, s) for x in released]
            loose = set().union(*(fields_of_this(x) for x in let_go + wanted))
            if loose:
                say(fn, "lets go of its lock through %s, which may change while it is held: make it a reference or "
                    "const" % ", ".join("`%s`" % f for f in sorted(loose)))
                break
            if set(let_go) != set(wanted):
                say(fn, "lets go of %s, where the constructor at %s takes %s" %
                    (name_all(let_go, names_of(c)), rel(root, c.loc or ("?", 0, 1)), name_all(wanted, names_of(c))))
    return list(dict.fromkeys(out))


INITIALIZERS = {
    "member_init": ("a default member initializer", "it runs in every constructor; set the field in a function the "
                    "analysis sees"),
    "default_arg": ("a default argument", "it runs in every caller; pass it where the analysis sees it"),
    "global_init": ("the initializer of a global", "set it in a function the analysis sees"),
}


def initializer_faults(root, matches):
    """What default member initializers, default arguments and globals' initializers do with locks."""
    found = {}
    for m in matches:
        kind = next((k for k in HIT if k in m), None)
        init = next((k for k in INITIALIZERS if k in m), None)
        if kind and init and "init_hit" in m:
            found.setdefault((m["init_hit"][0], m["init_hit"][1], kind), (init, m["init_hit"]))
    out = []
    for (_, _, kind), (init, at) in sorted(found.items(), key=lambda x: x[1][1]):
        what, advice = INITIALIZERS[init]
        out.append("%s: %s %s (`%s`), where clang's analysis does not look: %s" %
                   (rel(root, at), what, HIT[kind], short(source_line((at[0], at[1], 1))), advice))
    return out


def raw_lock_faults(root, matches):
    found = sorted({m["raw"] for m in matches if "raw" in m})
    return ["%s: a bare pthread lock call, which the analysis never sees: take the lock through a function that "
            "tells it (vyr::PthreadLock, or a lock function, marked ACQUIRE, RELEASE or TRY_ACQUIRE and "
            "NO_THREAD_SAFETY_ANALYSIS)" % rel(root, w) for w in found]


def unchecked_in_code(root, matches):
    """{(qualified name, file relative to root): where} of the non-lock functions the analysis skips."""
    found = {}
    for m in matches:
        if "unchecked" not in m:
            continue
        where = m["unchecked"]
        name = function_name(where)
        if "class" in m and "::" not in name:
            name = "%s::%s" % (class_name(m["class"]), name)
        found[(name, os.path.relpath(where[0], root))] = where
    return found


def guide_table(doc, header):
    """The rows (lists of cells) of the table of the guide's 'Threads and locks' section whose header
    line starts with `header`; None without the section or the table."""
    text = open(doc).read()
    m = re.search(r"^## Threads and locks\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not m:
        return None
    rows, inside = [], False
    for line in m.group(1).splitlines():
        if line.startswith(header):
            inside = True
            continue
        if not inside or line.startswith("| ---"):
            continue
        if not line.startswith("|"):
            break
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows if inside else None


def unchecked_in_guide(doc):
    """(name, file) of each function the guide's table of unchecked functions names; None without the table."""
    table = guide_table(doc, "| unchecked function |")
    if table is None:
        return None
    rows = set()
    for cells in table:
        files = re.findall(r"`([^`]+)`", cells[1]) if len(cells) > 1 else []
        for name in re.findall(r"`([^`]+)`", cells[0]):
            for f in files or ["?"]:
                rows.add((name, f))
    return rows


def unchecked_faults(root, doc, matches, read):
    """The table against the code read: a row whose file exists but was not read (the run covers part of
    the sources) is not looked at."""
    listed = unchecked_in_guide(doc)
    if listed is None:
        return ["the 'Threads and locks' section of the guide has no table of unchecked functions "
                "(`| unchecked function | where | why |`)"]
    code = unchecked_in_code(root, matches)
    out = []
    for (name, f), where in sorted(code.items(), key=lambda x: x[1]):
        if (name, f) not in listed:
            out.append("%s: `%s` is marked NO_THREAD_SAFETY_ANALYSIS and is no lock function (ACQUIRE, RELEASE or "
                       "TRY_ACQUIRE), but the guide's table of unchecked functions does not name it with `%s`" %
                       (rel(root, where), name, f))
    for name, f in sorted(listed - set(code)):
        if os.path.exists(os.path.join(root, f)) and os.path.normpath(os.path.join(root, f)) not in read:
            continue
        out.append("the guide's table of unchecked functions names `%s` (`%s`), which is no function of that file "
                   "marked NO_THREAD_SAFETY_ANALYSIS that is not a lock function" % (name, f))
    return out


def code_of(path):
    """The source with comments and literals blanked, line breaks kept."""
    text = open(path, errors="replace").read()
    return CODE_NOISE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def tree_sources(root):
    for top, _, files in os.walk(os.path.join(root, "src")):
        for f in sorted(files):
            if f.endswith((".c", ".cc", ".cpp", ".h", ".hpp")):
                yield os.path.join(top, f)


def unknown_locks(root):
    """file:line: text of every lock type the analysis does not know."""
    out = []
    for path in tree_sources(root):
        for n, line in enumerate(code_of(path).splitlines(), 1):
            m = UNKNOWN_LOCK.search(line)
            if m and not re.search(r"\btypedef\b.*\bCAPABILITY\s*\(", line):
                out.append("%s:%d: `%s` is a lock the analysis does not know: use vyr::Mutex and its kin or "
                           "vyr::PthreadMutex (include/thread_annotations.h)" % (os.path.relpath(path, root), n,
                                                                                  m.group(0)))
    return out


def split_args(text, start):
    """The comma-separated arguments of the call whose '(' is at start - 1, and where it ends."""
    depth, i, arg, args = 1, start, "", []
    while i < len(text) and depth:
        c = text[i]
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                break
        if c == "," and depth == 1:
            args.append(arg.strip())
            arg = ""
        else:
            arg += c
        i += 1
    args.append(arg.strip())
    return [re.sub(r"\s+", "", a) for a in args if a.strip()], i


def declared_name(text, pos):
    """The name declared by the declaration whose attribute starts at pos: the word before it and
    before any other attribute macros (`mu GUARDED_BY(x) ACQUIRED_AFTER(y)`)."""
    i = pos
    while True:
        j = i
        while j > 0 and text[j - 1].isspace():
            j -= 1
        if j == 0 or text[j - 1] != ")":
            m = re.search(r"(\w+)$", text[:j])
            return m.group(1) if m else None
        depth, k = 0, j - 1
        while k >= 0:
            if text[k] == ")":
                depth += 1
            elif text[k] == "(":
                depth -= 1
                if depth == 0:
                    break
            k -= 1
        m = re.search(r"\b[A-Z_]+\s*$", text[:k])
        if not m:
            return None
        i = m.start()


def declared_order(root):
    """(name, argument, argument as a member, BEFORE or AFTER, where) of every ACQUIRED_BEFORE and
    ACQUIRED_AFTER in src/; a field's name is qualified by its class."""
    pairs = []
    for path in tree_sources(root):
        text = code_of(path)
        if "ACQUIRED_" not in text:
            continue
        events = [(m.start(), m) for m in SCOPE.finditer(text)]
        for m in ORDER.finditer(text):
            declared = declared_name(text, m.start())
            if declared is None:
                continue
            stack = []
            for pos, e in events:
                if pos > m.start():
                    break
                if e.group(0) == "}":
                    if stack:
                        stack.pop()
                else:
                    stack.append(e.group(1))
            cls = next((c for c in reversed(stack) if c), None)
            name = "%s::%s" % (cls, declared) if cls else declared
            args, _ = split_args(text, m.end())
            where = "%s:%d" % (os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1)
            for a in args:
                if cls and "::" not in a and "(" not in a and re.search(r"\b%s\b" % re.escape(a), text):
                    a_member = "%s::%s" % (cls, a)
                else:
                    a_member = None
                pairs.append((name, a, a_member, m.group(1), where))
    return pairs


def unenforced(root, name, arg, where):
    """Why clang does not enforce a declared order (None when it does)."""
    if "(" in arg:
        return ("%s: `%s` is ordered against `%s`, a call, which clang drops without a word: name the lock "
                "object" % (where, name, arg))
    if "::" in name:
        return None  # a field has one declaration
    decl = re.compile(r"\bextern\b[^;{}]*\b%s\b[^;{}]*;" % re.escape(name))
    for path in tree_sources(root):
        if not path.endswith((".h", ".hpp")):
            continue
        text = code_of(path)
        for m in decl.finditer(text):
            if "ACQUIRED_" not in m.group(0):
                return ("%s: `%s` is declared without its order in %s:%d, which clang takes for its first "
                        "declaration and reads the order from: declare the order there" %
                        (where, name, os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1))
    return None


def lock_rows(doc):
    """The first cells of the guide's lock table: (tokens, is the leaves' row)."""
    table = guide_table(doc, "| lock |")
    if not table:
        sys.exit("thread-safety: the 'Threads and locks' section of %s has no lock table" % doc)
    rows = []
    for cells in table:
        toks = set()
        for t in re.findall(r"`([^`]+)`", cells[0]):
            t = t.strip()
            if "/" in t or re.search(r"\.(c|cc|cpp|h)$", t):
                continue
            toks.add(t)
        rows.append((toks, cells[0].startswith("leaves")))
    return rows


def order_faults(root, doc):
    rows = lock_rows(doc)

    def row_of(name):
        for i, (toks, _) in enumerate(rows):
            if name in toks:
                return i
        return None

    faults, linked = [], set()
    for i, (toks, leaves) in enumerate(rows):
        if leaves and i != len(rows) - 1:
            faults.append("the leaves' row of the guide's lock table is not its last")
    for name, arg, arg_member, kind, where in declared_order(root):
        why = unenforced(root, name, arg, where)
        if why:
            faults.append(why)
            continue
        a = arg_member if arg_member and row_of(arg_member) is not None else arg
        before, after = (name, a) if kind == "BEFORE" else (a, name)
        rb, ra = row_of(before), row_of(after)
        for n, r in ((before, rb), (after, ra)):
            if r is None:
                faults.append("%s: `%s` is ordered in the code but is not in the guide's lock table" % (where, n))
        if rb is None or ra is None:
            continue
        if rows[rb][1] or rb >= ra:
            faults.append("%s: the code takes `%s` before `%s`, the guide's lock table %s" %
                          (where, before, after, "the other way" if rb > ra else "in one row" if rb == ra else
                           "has the first as a leaf"))
        else:
            linked.add((rb, ra))
    # Each row but the leaves is tied to the next: directly, or through rows in between.
    reach = {}
    for i in range(len(rows)):
        seen, todo = set(), [i]
        while todo:
            k = todo.pop()
            for (x, y) in linked:
                if x == k and y not in seen:
                    seen.add(y)
                    todo.append(y)
        reach[i] = seen
    gaps = {}
    for (a, b), why in GAPS.items():
        ra, rb = row_of(a), row_of(b)
        if ra is None or rb is None:
            continue  # not locks of this table
        if rb != ra + 1:
            faults.append("GAPS: `%s` and `%s` are not adjacent rows of the guide's lock table" % (a, b))
        else:
            gaps[ra] = why
    for i in range(len(rows) - 1):
        if rows[i][1] or rows[i + 1][1]:
            continue
        if i + 1 not in reach[i] and i not in gaps:
            faults.append("the guide's lock table puts %s before %s, which no ACQUIRED_BEFORE/ACQUIRED_AFTER "
                          "declares" % (" ".join("`%s`" % t for t in sorted(rows[i][0])) or "row %d" % (i + 1),
                                        " ".join("`%s`" % t for t in sorted(rows[i + 1][0])) or "row %d" % (i + 2)))
        elif i + 1 in reach[i] and i in gaps:
            faults.append("GAPS: row %d and the next are declared in order now; drop the gap" % (i + 1))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-p", dest="build")
    ap.add_argument("--root", default=".")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    build = os.path.abspath(a.build) if a.build else None
    doc = os.path.join(root, "docs", "architecture.md")
    todo = sources(root, build)
    failed, matches, read, tied = 0, [], set(), []
    with ThreadPoolExecutor(a.j) as pool:
        for path, bad, err, found, files, faults in pool.map(lambda item: check_one(item, root), todo):
            matches += found
            read |= files
            tied += [f for f in faults if f not in tied]
            if bad:
                failed += 1
                sys.stdout.write(err)
    unknown = unknown_locks(root) + raw_lock_faults(root, matches)
    ctor_dtor = ctor_dtor_faults(root, matches) + tied + initializer_faults(root, matches)
    lock_fns = lock_function_faults(root, matches)
    unchecked = unchecked_faults(root, doc, matches, read)
    order = order_faults(root, doc)
    for line in unknown + ctor_dtor + lock_fns + unchecked + order:
        print(line)
    print("thread-safety: %d sources, %d failed, %d unknown locks, %d constructor/destructor faults, %d "
          "lock-function faults, %d unchecked-function faults, %d lock-order faults" %
          (len(todo), failed, len(unknown), len(ctor_dtor), len(lock_fns), len(unchecked), len(order)))
    return 1 if failed or unknown or ctor_dtor or lock_fns or unchecked or order else 0


if __name__ == "__main__":
    sys.exit(main())
