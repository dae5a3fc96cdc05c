#!/usr/bin/python3
"""Lists the functions of the project's C and C++ sources whose body is
longer than a limit, and fails when one is over the hard limit.

A function is a brace block opened at namespace or class level after a
parenthesis (definitions, test macros); its size is the lines from its
opening to its closing brace. Comments, strings and character literals
are blanked first so their braces do not count. Cheap enough for ctest.

usage: function-sizes.py [--warn N] [--max M] [--list] [--self-test] [files...]
"""
import argparse
import os
import re
import sys

ROOTS = ["ActiveX", "OrlixExplorerApp", "platform", "testing"]
CONTAINER = re.compile(r"\b(namespace|class|struct|union|enum)\b|\bextern\s+\"C\"")


# Skipped as a whole so their braces do not count: comments, raw strings,
# strings, numbers (for the digit separator in 1'000) and characters.
TOKEN = re.compile(
    r"//[^\n]*|/\*.*?\*/"
    r'|\bR"([^()\\\s]{0,16})\(.*?\)\1"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|\b\d[\w.']*"
    r"|'(?:\\.|[^'\\\n])*'",
    re.S,
)
# Preprocessor lines, their continuations included.
DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)


def spaces(match):
    return re.sub(r"[^\n]", " ", match.group(0))


def blank(text):
    """Comments, strings, numbers, characters and directives as spaces, newlines kept."""
    return DIRECTIVE.sub(spaces, TOKEN.sub(spaces, text))


def functions(text):
    """(first line, last line, head) of each function body."""
    code = blank(text)
    found = []
    heads = {}
    stack = []  # per open brace: its kind ("container", "function", "other") and where it opened
    start = 0  # where the current statement's text begins
    for m in re.finditer(r"[{};]", code):
        c, i = m.group(0), m.start()
        if c == "{":
            head = code[start:i]
            if any(kind != "container" for kind, _ in stack):
                kind = "other"
            elif "(" not in head and CONTAINER.search(head):
                kind = "container"
            elif "(" in head and "=" not in head.split("(")[0] and not head.rstrip().endswith("="):
                kind = "function"
            elif CONTAINER.search(head):
                kind = "container"
            else:
                kind = "other"
            stack.append((kind, i))
            if kind == "function":
                heads[i] = head
        elif c == "}" and stack:
            kind, opened = stack.pop()
            if kind == "function":
                first = code.count("\n", 0, opened) + 1
                last = first + code.count("\n", opened, i)
                found.append((first, last, " ".join(heads.pop(opened).split())[-90:]))
        start = i + 1
    return found


def self_test():
    """The counting on sources whose sizes are known; the braces of
    comments, strings, characters and macros must not count."""
    body = "\n".join("    x += %d;" % i for i in range(99))
    cases = [
        # (source, expected (first line, last line) of each function)
        ("int f() {\n" + body + "\n}\n", [(1, 101)]),
        ('void g() {\n    s = "{";\n    c = \'{\';\n    // {\n    /* { */\n}\n', [(1, 6)]),
        ('auto r() {\n    return R"x(a"}")x";\n}\nint n() {\n    return 1\'000 + g(\'{\');\n}\n', [(1, 3), (4, 6)]),
        ("#define M(a) do { \\\n    a; \\\n} while (0)\nint m() {\n    M(1);\n}\n", [(4, 6)]),
        ("namespace a {\nclass C {\n    int f() const {\n        return 0;\n    }\n    int v = 1;\n};\n}\n", [(3, 5)]),
        ("int t[] = {1, 2};\nstruct S s = {f(1)};\nint h() {\n    auto l = [] { return 1; };\n    if (l()) {\n    }\n}\n",
         [(3, 7)]),
    ]
    failed = 0
    for source, expected in cases:
        got = [(first, last) for first, last, _ in functions(source)]
        if sorted(got) != sorted(expected):
            print(f"counted {got}, expected {expected} in:\n{source}", file=sys.stderr)
            failed += 1
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases right")
    return 1 if failed else 0


def sources(top):
    for root in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(top, root)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("corpus"))
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".c", ".hpp", ".cc")):
                    yield os.path.join(folder, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--warn", type=int, default=60)
    parser.add_argument("--max", type=int, default=100)
    parser.add_argument("--list", action="store_true", help="list every function over --warn")
    parser.add_argument("--self-test", action="store_true", help="check the counting itself")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = args.files or list(sources(top))
    over_warn, over_max = [], []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for first, last, head in functions(text):
            size = last - first + 1
            entry = (size, os.path.relpath(path, top), first, head)
            if size > args.warn:
                over_warn.append(entry)
            if size > args.max:
                over_max.append(entry)
    if args.list:
        for size, path, line, head in sorted(over_warn, reverse=True):
            print(f"{size:5d} {path}:{line} {head}")
    print(f"functions over {args.warn} lines: {len(over_warn)}; over {args.max} lines: {len(over_max)}")
    for size, path, line, head in sorted(over_max, reverse=True):
        print(f"too long ({size} lines, at most {args.max}): {path}:{line} {head}", file=sys.stderr)
    return 1 if over_max else 0


if __name__ == "__main__":
    sys.exit(main())
