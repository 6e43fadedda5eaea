#!/usr/bin/env python3
"""Fails when a header of src/ does not compile alone, or names a standard type without including
(itself or through the headers of ours it includes) the standard header that declares it.

Compiling every header from scratch parses the standard library and Qt again each time: most of a
second per header. So each header is parsed after a precompiled header (clang loads one lazily,
at almost no cost), and the precompiled header holds only what cannot hide a fault of ours:
- the standard headers, whose use the table below checks by name instead;
- Qt's QWidget (and what it includes), only for a header whose own Qt includes reach it anyway.
Our own headers and every other outside header are parsed for each header, so a header that leans
on an include of its neighbours fails here as it would in a file-by-file build.

A clang process costs about a quarter of a second before it parses anything (the driver and the
dynamically linked LLVM starting, twice), a third of the whole check over some 700 headers. So the
headers are parsed through libclang instead: a few worker processes, each with one index, each
header still its own translation unit.

Usage: check_headers.py --compiler CLANG --flags FILE --work DIR [--jobs N] SRC_DIR FOLDER...
FLAGS holds the include folders and definitions of our libraries, one argument a line. Run it with
the system's python3, which has the clang module (scripts/install-deps --tests installs it).
"""
import argparse
import concurrent.futures
import multiprocessing
import os
import re
import subprocess
import sys

import clang.cindex

# Standard names whose header libstdc++ often brings in through another one, so that a missing
# include shows only with another standard library or version.
STANDARD_NAMES = {
    'string': 'string', 'to_string': 'string', 'string_view': 'string_view',
    'vector': 'vector', 'optional': 'optional', 'nullopt': 'optional',
    'expected': 'expected', 'unexpected': 'expected',
    'unique_ptr': 'memory', 'shared_ptr': 'memory', 'weak_ptr': 'memory',
    'make_unique': 'memory', 'make_shared': 'memory', 'enable_shared_from_this': 'memory',
    'function': 'functional', 'move_only_function': 'functional',
    'array': 'array', 'map': 'map', 'multimap': 'map', 'set': 'set', 'multiset': 'set',
    'unordered_map': 'unordered_map', 'unordered_set': 'unordered_set', 'deque': 'deque',
    'list': 'list', 'span': 'span', 'variant': 'variant', 'monostate': 'variant', 'visit': 'variant',
    'mutex': 'mutex', 'lock_guard': 'mutex', 'unique_lock': 'mutex', 'scoped_lock': 'mutex',
    'shared_mutex': 'shared_mutex', 'condition_variable': 'condition_variable',
    'condition_variable_any': 'condition_variable', 'atomic': 'atomic', 'atomic_flag': 'atomic',
    'thread': 'thread', 'jthread': 'thread',
    'stop_token': 'stop_token', 'stop_source': 'stop_token', 'stop_callback': 'stop_token',
    'future': 'future', 'promise': 'future', 'shared_future': 'future',
    'error_code': 'system_error', 'numeric_limits': 'limits', 'tuple': 'tuple', 'pair': 'utility',
    'chrono': 'chrono', 'filesystem': 'filesystem', 'bitset': 'bitset',
    'int8_t': 'cstdint', 'int16_t': 'cstdint', 'int32_t': 'cstdint', 'int64_t': 'cstdint',
    'uint8_t': 'cstdint', 'uint16_t': 'cstdint', 'uint32_t': 'cstdint', 'uint64_t': 'cstdint',
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
STANDARD_HEADER = re.compile(r'^[a-z_]+$')
STANDARD_USE = re.compile(r'\bstd::([a-z_0-9]+)\b')


def without_comments_and_strings(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


class Tree:
    """Our headers and what each names in its include lines."""

    def __init__(self, src):
        self.src = src
        self.includes = {}

    def exists(self, path):
        return os.path.isfile(os.path.join(self.src, path))

    def text(self, path):
        with open(os.path.join(self.src, path), encoding='utf-8') as f:
            return f.read()

    def direct(self, path):
        if path not in self.includes:
            self.includes[path] = INCLUDE.findall(without_comments_and_strings_keep_includes(self.text(path)))
        return self.includes[path]

    def outside_closure(self, path):
        """The outside headers named by the header or by any header of ours it includes."""
        seen, outside, todo = set(), set(), [path]
        while todo:
            current = todo.pop()
            if current in seen:
                continue
            seen.add(current)
            for kind, name in self.direct(current):
                if kind == '"' and self.exists(name):
                    todo.append(name)
                else:
                    outside.add(name)
        return outside


def without_comments_and_strings_keep_includes(text):
    # Include lines survive: their quoted names are what we read.
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def missing_standard_headers(tree, header):
    used = {STANDARD_NAMES[name] for name in STANDARD_USE.findall(without_comments_and_strings(tree.text(header)))
            if name in STANDARD_NAMES}
    return sorted(used - tree.outside_closure(header))


def qt_widget_reachable(qt_root, names):
    """Whether any of the named Qt headers includes QWidget, following Qt's own include lines."""
    seen, todo = set(), []
    for name in names:
        if name.startswith('Q'):
            todo.append(name if '/' in name else next(
                (f'{module}/{name}' for module in ('QtWidgets', 'QtGui', 'QtCore', 'QtDBus')
                 if os.path.isfile(os.path.join(qt_root, module, name))), name))
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        if current in ('QtWidgets/qwidget.h', 'QtWidgets/QWidget'):
            return True
        path = os.path.join(qt_root, current)
        if not os.path.isfile(path):
            continue
        module = current.split('/')[0]
        with open(path, encoding='utf-8', errors='replace') as f:
            for kind, name in INCLUDE.findall(f.read()):
                todo.append(name if '/' in name else f'{module}/{name}')
    return False


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def libclang_beside(compiler):
    """The libclang of the same LLVM as the compiler: the precompiled headers it built load only there."""
    llvm = os.path.dirname(os.path.dirname(os.path.realpath(compiler)))
    version = re.search(r'llvm-(\d+)', llvm)
    names = [f'libclang-{version.group(1)}.so.1'] if version else []
    for name in [*names, 'libclang.so.1', 'libclang.so']:
        if os.path.isfile(os.path.join(llvm, 'lib', name)):
            return os.path.join(llvm, 'lib', name)
    raise SystemExit(f'check_headers: no libclang beside {compiler}')


_index = None


def start_worker(library):
    global _index
    clang.cindex.Config.set_library_file(library)
    _index = clang.cindex.Index.create()


def parse_alone(job):
    """The errors of one header parsed after its prefix, in a translation unit of its own."""
    header, arguments, main = job
    try:
        unit = _index.parse(main, args=[*arguments, '-include', header, '-x', 'c++'],
                            unsaved_files=[(main, '')])
    except clang.cindex.TranslationUnitLoadError as error:
        return [f'libclang could not parse it: {error}']
    errors = [line for diagnostic in unit.diagnostics if diagnostic.severity >= clang.cindex.Diagnostic.Error
              for line in [str(diagnostic), *(f'  {note}' for note in diagnostic.children
                                              if not note.spelling.startswith('in file included from'))]]
    del unit
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--compiler', required=True)
    parser.add_argument('--flags', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--jobs', type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument('src')
    parser.add_argument('folders', nargs='+')
    args = parser.parse_args()

    with open(args.flags, encoding='utf-8') as f:
        # /usr/include is the compiler's own; named again it would come before libstdc++'s folders.
        flags = [flag for flag in dict.fromkeys(line.strip() for line in f)
                 if flag and flag != '-I/usr/include']
    qt_roots = [flag[2:] for flag in flags if flag.startswith('-I') and flag.endswith('/qt6')]
    flags += ['-std=c++23', '-fPIC', '-w', '-fsyntax-only']

    tree = Tree(args.src)
    headers = sorted(os.path.relpath(os.path.join(root, name), args.src)
                     for folder in args.folders
                     for root, _, names in os.walk(os.path.join(args.src, folder))
                     for name in names if name.endswith('.hpp'))

    failures = []
    for header in headers:
        missing = missing_standard_headers(tree, header)
        if missing:
            failures.append(f'{header}: names the standard library without including '
                            + ' '.join(f'<{name}>' for name in missing))

    standard = sorted({name for header in headers for kind, name in tree.direct(header)
                       if kind == '<' and STANDARD_HEADER.match(name)}
                      | {name for name in STANDARD_NAMES.values()})
    def tier(header):
        # Prefixes with more outside headers (JSON, spdlog, QObject) cost more to build than
        # they saved: what remains per header is mostly our own headers.
        if qt_roots and qt_widget_reachable(qt_roots[0], tree.outside_closure(header)):
            return ('QtWidgets/QWidget',)
        return ()

    tiers = {header: tier(header) for header in headers}
    os.makedirs(args.work, exist_ok=True)
    pch = {}
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        builds = {}
        for number, heavy in enumerate(sorted(set(tiers.values()))):
            source = os.path.join(args.work, f'prefix{number}.hpp')
            with open(source, 'w', encoding='utf-8') as f:
                f.write(''.join(f'#include <{name}>\n' for name in [*standard, *heavy]))
            pch[heavy] = os.path.join(args.work, f'prefix{number}.pch')
            builds[heavy] = pool.submit(run, [args.compiler, *flags[:-1], '-fpch-instantiate-templates',
                                              '-x', 'c++-header', source, '-o', pch[heavy]])
        for heavy, build in builds.items():
            status, output = build.result()
            if status != 0:
                print(f'check_headers: the precompiled headers {heavy} failed to build:\n{output}')
                return 2

    # The main file is empty and never written: the header comes in through -include.
    main = os.path.join(os.path.abspath(args.work), 'check.cpp')
    jobs = [(os.path.join(os.path.abspath(args.src), header), [*flags, '-include-pch', pch[tiers[header]]], main)
            for header in headers]
    with multiprocessing.Pool(max(1, args.jobs), start_worker, (libclang_beside(args.compiler),)) as workers:
        for header, errors in zip(headers, workers.imap(parse_alone, jobs, chunksize=4)):
            if errors:
                failures.append(f'{header}: does not compile alone\n' + '\n'.join(errors))

    for failure in failures:
        print(failure)
    print(f'check_headers: {len(headers)} headers, {len(failures)} failing')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
