#!/usr/bin/env python3
"""Checks the include graph between the top-level folders of src/.

Reads every `#include "folder/..."` line of the sources under SRC and fails
  - on a cycle between top-level folders (a folder reaching itself through others), naming it;
  - on a feature including the real or simulated desktop (platform/linux/, platform/sim/), which
    only the platform layer, the start-up (app/) and main.cpp choose between.

Usage: folder_graph.py SRC
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]*)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc')
# The only places that may name a platform implementation.
PLATFORM_CHOOSERS = {'platform', 'app'}
PLATFORM_IMPLEMENTATIONS = ('linux/', 'sim/')


def read_includes(src):
    """(folder, included folder, included path, file, line number) for every include of another folder."""
    found = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src)
            folder = relative.split(os.sep)[0] if os.sep in relative else ''
            with open(path, encoding='utf-8', errors='replace') as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if match and os.path.isdir(os.path.join(src, match.group(1))):
                        found.append((folder, match.group(1), match.group(2), relative, number))
    return found


def folder_cycles(edges):
    """The strongly connected groups of more than one folder (Tarjan), each as a list of folders."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for after in sorted(edges.get(node, ())):
            if after not in index:
                visit(after)
                low[node] = min(low[node], low[after])
            elif after in on_stack:
                low[node] = min(low[node], index[after])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def shortest_cycle(edges, group):
    """One shortest way from the group's first folder back to itself, inside the group."""
    start = group[0]
    members = set(group)
    paths = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for after in sorted(edges.get(node, ())):
            if after not in members:
                continue
            if after == start:
                return paths[node] + [start]
            if after not in paths:
                paths[after] = paths[node] + [after]
                queue.append(after)
    return group


def problems(src):
    includes = read_includes(src)
    edges, witness = {}, {}
    messages = []
    for folder, target, rest, file, number in includes:
        if folder and folder != target:
            edges.setdefault(folder, set()).add(target)
            witness.setdefault((folder, target), f'{file}:{number} includes "{target}/{rest}"')
        if (target == 'platform' and rest.startswith(PLATFORM_IMPLEMENTATIONS)
                and folder and folder not in PLATFORM_CHOOSERS):
            messages.append(f'{file}:{number}: the feature "{folder}" includes "platform/{rest}"; '
                            'features reach the desktop through the platform interfaces only')
    for group in folder_cycles(edges):
        cycle = shortest_cycle(edges, group)
        lines = [f'include cycle between folders: {" -> ".join(cycle)} (all of {", ".join(group)} reach each other)']
        for before, after in zip(cycle, cycle[1:]):
            lines.append(f'  {before} -> {after}: {witness[(before, after)]}')
        messages.append('\n'.join(lines))
    return messages


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = problems(argv[1])
    for message in found:
        print(message)
    if found:
        return 1
    print(f'folder graph of {argv[1]}: no cycle, no feature includes a platform implementation')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
