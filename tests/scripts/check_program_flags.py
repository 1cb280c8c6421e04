#!/usr/bin/env python3
"""Holds the commands that build the program to the flags that its build lists for it
(program-flags.txt, which cmake/program-flags.cmake writes from what the project asks): each compile
and link command runs the compiler itself and carries exactly the listed flags, each as often as
listed, none missing and none more, whatever they are. Apart from its flags, a command holds only
what its form says: a compile ends in "-MD -MT OBJECT -MF OBJECT.d -o OBJECT -c SOURCE", as CMake's
Ninja rule writes it; the link names each object that the compiles make, once, "-o PROGRAM" and,
from CMake 3.27 on, its own dependency file.
So a flag that reaches a command by any route the build did not take fails it.
Prints the objects, one a line.

Usage: check_program_flags.py FLAGS-LIST COMMANDS COMPILER PROGRAM-NAME
  COMMANDS: Ninja's record of the commands that build the program (ninja -t commands), one a line
  COMPILER: the compiler's path, as the commands name it
"""
import collections
import shlex
import sys

# The tail of every compile command: CMake's dependency-file flags for GCC and Clang, then its rule's.
COMPILE_FORM = ("-MD", "-MT", "OBJECT", "-MF", "DEPENDENCIES", "-o", "OBJECT", "-c", "SOURCE")
# The link's own dependency file, which CMake 3.27 and later have GNU ld write for Ninja.
LINK_DEPENDENCIES = "-Wl,--dependency-file=CMakeFiles/{target}.dir/link.d"


def differences(what, flags, listed):
    """What `flags` has that the list has not, and the reverse, each flag as often as it differs."""
    have, want = collections.Counter(flags), collections.Counter(listed)
    problems = []
    extra = sorted((have - want).elements())
    missing = sorted((want - have).elements())
    if extra:
        problems.append(f"{what} has flags that its build does not list: {shlex.join(extra)}")
    if missing:
        problems.append(f"{what} lacks flags that its build lists: {shlex.join(missing)}")
    return problems


def main(flags_list, commands, compiler, program):
    listed = {"compile": [], "link": []}
    with open(flags_list, encoding="utf-8") as file:
        for line in file.read().splitlines():
            kind, _, flag = line.partition(" ")
            if kind not in listed or not flag:
                sys.exit(f"{flags_list}: not a flag of a compile or a link: {line!r}")
            listed[kind].append(flag)

    compiles, links, problems = [], [], []
    with open(commands, encoding="utf-8") as file:
        lines = file.read().splitlines()
    for line in lines:
        tokens = shlex.split(line)
        # A link is followed by the steps after it, and preceded by an empty one (":").
        while tokens:
            if "&&" in tokens:
                end = tokens.index("&&")
                command, tokens = tokens[:end], tokens[end + 1:]
            else:
                command, tokens = tokens, []
            if compiler not in command:
                continue
            if command[0] != compiler:
                problems.append(f"the compiler is run through {shlex.join(command[:command.index(compiler)])}: "
                                f"{shlex.join(command)}")
            elif "-c" in command:
                compiles.append(command)
            else:
                links.append(command)

    objects = []
    for command in compiles:
        if len(command) > len(COMPILE_FORM):
            md, mt, target, mf, dependencies, o, output, c, source = command[-len(COMPILE_FORM):]
        if (len(command) <= len(COMPILE_FORM) or (md, mt, mf, o, c) != ("-MD", "-MT", "-MF", "-o", "-c")
                or target != output or dependencies != output + ".d"):
            problems.append(f"a compile command does not end in {' '.join(COMPILE_FORM)}: {shlex.join(command)}")
            continue
        objects.append(output)
        problems += differences(f"the compile command of {source}", command[1:-len(COMPILE_FORM)], listed["compile"])

    if not compiles:
        problems.append(f"no command compiles with {compiler}")
    if len(links) != 1:
        problems.append(f"not one command but {len(links)} link with {compiler}")
    for command in links:
        outputs = [index for index, token in enumerate(command) if token == "-o"]
        if len(outputs) != 1 or command[outputs[0] + 1:outputs[0] + 2] != [program]:
            problems.append(f"the link does not name one output, {program}: {shlex.join(command)}")
            continue
        rest = command[1:outputs[0]] + command[outputs[0] + 2:]
        dependencies = LINK_DEPENDENCIES.format(target=program.removesuffix(".exe"))
        if rest.count(dependencies) > 1:
            problems.append(f"the link names its dependency file more than once: {shlex.join(command)}")
        rest = [token for token in rest if token != dependencies]
        for an_object in objects:
            if rest.count(an_object) != 1:
                problems.append(f"the link does not take {an_object} once: {shlex.join(command)}")
        problems += differences("the link", [token for token in rest if token not in objects], listed["link"])

    if problems:
        sys.exit("\n".join(problems))
    print("\n".join(objects))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(f"usage: {sys.argv[0]} FLAGS-LIST COMMANDS COMPILER PROGRAM-NAME")
    main(*sys.argv[1:])
