#!/usr/bin/env python3
"""The lock check of sqlgate (docs/architecture.md, "Threads and locks"). Each source of src/ is read
once by clang-query, which reports clang's analysis and runs the matchers below over the AST:
- the thread-safety analysis and its lock-order check as errors (-Wthread-safety
  -Wthread-safety-beta -Werror), so that a field read or written without the lock it is GUARDED_BY, a
  function called without the lock it REQUIRES, a lock left held, or two locks taken against their
  declared ACQUIRED_BEFORE/ACQUIRED_AFTER order fails the test command;
- constructors, destructors and the copy and move assignments the compiler writes (implicit or
  defaulted; each code that calls one is named too), whose bodies clang does not analyse: one that
  takes or lets go of a
  lock (calls a function annotated ACQUIRE, TRY_ACQUIRE or RELEASE, a scoped lock's constructor
  among them), calls a function that REQUIRES or EXCLUDES a lock, or reads or writes data that is
  GUARDED_BY or PT_GUARDED_BY fails it, except a scoped lock's (SCOPED_CAPABILITY) one lock call:
  one ACQUIRE or TRY_ACQUIRE call in its constructor, one RELEASE call in its destructor;
- the same in an initializer that runs in no function the analysis sees: a default member initializer
  (which every constructor runs) and a global's (a static member's; a static local's is analysed);
- no lock taken by a bare pthread_mutex_lock/trylock/timedlock/clocklock/unlock call, which the
  analysis never sees held, except inside a lock function: one that carries ACQUIRE, RELEASE or
  TRY_ACQUIRE (on any declaration) as well as NO_THREAD_SAFETY_ANALYSIS;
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
locks, unlisted or stale unchecked function and each disagreement of the lock table or order clang
drops, and a last line 'thread-safety: N sources, M failed, K unknown locks, C constructor/destructor
faults, U unchecked-function faults, L lock-order faults' (K counts the bare lock calls too); exit 0
when all are 0."""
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
    # initializer (run by the constructors) or a global's. A lambda there is analysed, an
    # attribute's argument is no code.
    "match expr(anyOf(callExpr(callee(Locking)), cxxConstructExpr(hasDeclaration(Locking)), "
    'memberExpr(member(Guarded)).bind("guarded"), declRefExpr(to(varDecl(Guarded))).bind("guarded")), '
    "unless(isExpansionInSystemHeader()), unless(hasAncestor(attr())), unless(hasAncestor(lambdaExpr())), "
    'anyOf(hasAncestor(fieldDecl().bind("member_init")), allOf(hasAncestor(varDecl(hasGlobalStorage())'
    '.bind("global_init")), unless(forFunction(functionDecl()))))).bind("init_hit")',
    # Where the code assigns a record through an assignment the compiler writes.
    "match cxxOperatorCallExpr(unless(isExpansionInSystemHeader()), callee(cxxMethodDecl(anyOf("
    "isCopyAssignmentOperator(), isMoveAssignmentOperator()), anyOf(isImplicit(), isDefaulted()))"
    '.bind("assign_callee"))).bind("assign_use")',
    # Functions the analysis skips that are not lock functions.
    'match functionDecl(isDefinition(), hasAttr("attr::NoThreadSafetyAnalysis"), unless(%s), '
    'unless(isExpansionInSystemHeader()), anyOf(cxxMethodDecl(ofClass(cxxRecordDecl().bind("class"))), '
    'anything())).bind("unchecked")' % LOCK_FUNCTION,
    # A bare pthread lock call (or its address) outside a lock function.
    "match declRefExpr(to(functionDecl(hasAnyName(\"pthread_mutex_lock\", \"pthread_mutex_trylock\", "
    '"pthread_mutex_timedlock", "pthread_mutex_clocklock", "pthread_mutex_unlock"))), '
    'unless(isExpansionInSystemHeader()), '
    'unless(forFunction(functionDecl(hasAttr("attr::NoThreadSafetyAnalysis"), %s)))).bind("raw")' % LOCK_FUNCTION,
]
BINDS = re.compile(r'^(.+?):(\d+):(\d+): note: "(\w+)" binds here')
DIAGNOSTIC = re.compile(r"(^|: )(fatal )?(error|warning):")
INCLUDED = re.compile(r"^\.+ (\S.*?)\s*$")


def check_one(item):
    """Reads one source: (path, whether clang reports a fault, clang's report, the matches, each a dict
    of bound name: (file, line, column))."""
    path, cwd, args = item
    cmd = ["clang-query"]
    for m in MATCHERS:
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
    return path, failed, report, matches, read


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


def initializer_faults(root, matches):
    """What default member initializers and globals' initializers do with locks."""
    found = {}
    for m in matches:
        kind = next((k for k in HIT if k in m), None)
        init = next((k for k in ("member_init", "global_init") if k in m), None)
        if kind and init and "init_hit" in m:
            found.setdefault((m["init_hit"][0], m["init_hit"][1], kind), (init, m["init_hit"]))
    out = []
    for (_, _, kind), (init, at) in sorted(found.items(), key=lambda x: x[1][1]):
        code = source_line((at[0], at[1], 1)).strip()
        out.append("%s: %s %s (`%s`), where clang's analysis does not look: %s" %
                   (rel(root, at), "a default member initializer" if init == "member_init" else
                    "the initializer of a global", HIT[kind], code if len(code) <= 60 else code[:57] + "...",
                    "it runs in every constructor; set the field in a function the analysis sees"
                    if init == "member_init" else "set it in a function the analysis sees"))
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
    failed, matches, read = 0, [], set()
    with ThreadPoolExecutor(a.j) as pool:
        for path, bad, err, found, files in pool.map(check_one, todo):
            matches += found
            read |= files
            if bad:
                failed += 1
                sys.stdout.write(err)
    unknown = unknown_locks(root) + raw_lock_faults(root, matches)
    ctor_dtor = ctor_dtor_faults(root, matches) + initializer_faults(root, matches)
    unchecked = unchecked_faults(root, doc, matches, read)
    order = order_faults(root, doc)
    for line in unknown + ctor_dtor + unchecked + order:
        print(line)
    print("thread-safety: %d sources, %d failed, %d unknown locks, %d constructor/destructor faults, %d "
          "unchecked-function faults, %d lock-order faults" %
          (len(todo), failed, len(unknown), len(ctor_dtor), len(unchecked), len(order)))
    return 1 if failed or unknown or ctor_dtor or unchecked or order else 0


if __name__ == "__main__":
    sys.exit(main())
