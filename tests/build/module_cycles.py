#!/usr/bin/env python3
"""Checks the include graph of the modules of src/ and server/: no module includes, through
any chain of others, a module that includes it back, and no file of src/ includes one of
server/. A module is a header and the files named after it: the header whose name is the
longest prefix of a file's name owns the file (map_draw.cpp belongs to map.h, an
X_internal.h header to X). Each module counts once per side it has files on: the game core
(the lists KORVANE_CORE_FILES and KORVANE_CORE_HEADERS of CMakeLists.txt), the client (the
rest of src/) and the server (server/); so map.cpp (core) and map_draw.cpp (client) are two
parts, as they are two libraries. The shared state of player, camera and box may form a
circle among those three only.

usage: module_cycles.py SOURCE_DIR
Prints every circle with the include lines that make it, and exits 1 when there is one."""
import os
import re
import sys

ALLOWED = {'player', 'camera', 'box'}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def module_files(root):
    """(folder, file name) of every source and header of the two folders."""
    files = []
    for folder in ('src', 'server'):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(('.cpp', '.h')):
                files.append((folder, name))
    return files


def cmake_list(root, name):
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as text:
        match = re.search(r'set\(%s\s(.*?)\)' % name, text.read(), re.S)
    if not match:
        sys.exit('CMakeLists.txt has no list %s' % name)
    return {os.path.basename(entry) for entry in match.group(1).split()}


def side_of(folder, name, core):
    if folder == 'server':
        return 'server'
    return 'core' if name in core else 'client'


def module_of(folder, name, headers):
    stem = name.rsplit('.', 1)[0]
    if stem.endswith('_internal') and (folder, stem[:-len('_internal')]) in headers:
        stem = stem[:-len('_internal')]
    best = None
    for hfolder, header in headers:
        if hfolder == folder and (stem == header or stem.startswith(header + '_')):
            if best is None or len(header) > len(best):
                best = header
    return best or stem


def include_graph(root):
    files = module_files(root)
    headers = {(folder, name[:-2]) for folder, name in files if name.endswith('.h')}
    core = cmake_list(root, 'KORVANE_CORE_FILES') | cmake_list(root, 'KORVANE_CORE_HEADERS')

    def node(folder, name):
        return '%s:%s' % (side_of(folder, name, core), module_of(folder, name, headers))
    edges = {}  # (from module, to module) -> the include lines
    faults = []
    for folder, name in files:
        source = node(folder, name)
        with open(os.path.join(root, folder, name), encoding='utf-8') as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                # A quoted include is looked up beside the file first, then in src/ (the
                # server's include path), then in server/ (which only tests may include).
                target_folder = next((f for f in (folder, 'src', 'server') if (f, included[:-2]) in headers
                                      and included.endswith('.h')), None)
                if target_folder is None:
                    continue
                if folder == 'src' and target_folder == 'server':
                    faults.append('%s/%s:%d includes the server header %s' % (folder, name, number, included))
                target = node(target_folder, included)
                if target != source:
                    edges.setdefault((source, target), []).append('%s/%s:%d %s' % (folder, name, number, included))
    return edges, faults


def circles(edges):
    """The strongly connected components of two or more modules (Tarjan, iteratively)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    edges, faults = include_graph(sys.argv[1])
    for fault in faults:
        print(fault)
    bad = [c for c in circles(edges) if not {m.split(':')[1] for m in c} <= ALLOWED]
    for circle in bad:
        print('circle of %d modules: %s' % (len(circle), ' '.join(circle)))
        for (a, b), why in sorted(edges.items()):
            if a in circle and b in circle:
                print('   %s -> %s: %s' % (a, b, '; '.join(why)))
    modules = {m for edge in edges for m in edge}
    print('%d modules, %d include edges, %d circles, %d server includes from src/'
          % (len(modules), len(edges), len(bad), len(faults)))
    sys.exit(1 if bad or faults else 0)


if __name__ == '__main__':
    main()
