#!/usr/bin/python3
"""Checks README.md and docs/*.md against the programs and the source tree.

- Program output: a fenced block right after the line
  <!-- transcript: checked by tests/docs -->
  holds commands ("$ tessbatch ARGS") each followed by its exact output
  (standard output, then standard error); each command is run in an empty
  scratch folder and its output compared. A fenced block elsewhere that
  holds a "$ " line or a copy of the usage text is an error: the docs quote
  program output only where it is checked.
- Links and pictures: every relative target exists in the source tree and
  lies outside build folders (a fresh checkout has none).

Usage: check_docs.py SOURCE_DIR TESSBATCH
"""
import difflib
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = "<!-- transcript: checked by tests/docs -->"
LINK = re.compile(r"\]\(([^)\s]+)\)")


def fenced_blocks(lines):
    """(index of the opening fence, the block's lines) for every fenced block."""
    start = None
    for i, line in enumerate(lines):
        if line.startswith("```"):
            if start is None:
                start = i
            else:
                yield start, lines[start + 1 : i]
                start = None


def run_transcript(block, tessbatch):
    """Failures of one checked block: (command, expected, got) for each differing command."""
    commands = []
    for line in block:
        if line.startswith("$ "):
            commands.append((line[2:], []))
        elif commands:
            commands[-1][1].append(line)
        else:
            return [("(none)", "a transcript begins with a '$ ' line", "\n".join(block))]
    failures = []
    for command, expected in commands:
        words = shlex.split(command)
        if words[0] != "tessbatch":
            failures.append((command, "a tessbatch command", command))
            continue
        with tempfile.TemporaryDirectory() as scratch:
            done = subprocess.run([tessbatch] + words[1:], cwd=scratch, capture_output=True, text=True)
        got = (done.stdout + done.stderr).rstrip("\n")
        if got != "\n".join(expected).rstrip("\n"):
            failures.append((command, "\n".join(expected), got))
    return failures


def check(source, tessbatch):
    errors = []
    transcripts = {}
    pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    for page in pages:
        name = page.relative_to(source)
        lines = page.read_text().splitlines()
        for start, block in fenced_blocks(lines):
            checked = start > 0 and lines[start - 1].strip() == MARKER
            if checked:
                transcripts.setdefault(str(name), []).extend(b for b in block if b.startswith("$ "))
                for command, want, got in run_transcript(block, tessbatch):
                    diff = difflib.unified_diff(
                        want.splitlines(), got.splitlines(), "the page", "the program", lineterm=""
                    )
                    errors.append(f"{name}:{start + 1}: '{command}' differs:\n" + "\n".join(diff))
            elif any(b.startswith("$ ") or b.startswith("Usage: ") for b in block):
                errors.append(f"{name}:{start + 1}: program output outside a checked transcript ({MARKER})")
        for number, line in enumerate(lines, 1):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                path = (page.parent / target.split("#")[0]).resolve()
                inside = os.path.relpath(path, source)
                if not path.exists() or inside.startswith(".."):
                    errors.append(f"{name}:{number}: link to '{target}', which is not in the source tree")
                elif inside.split(os.sep)[0].startswith("build"):
                    errors.append(f"{name}:{number}: link to '{target}' in a build folder")
    if "$ tessbatch --help" not in transcripts.get("docs/tessbatch.md", []):
        errors.append("docs/tessbatch.md: no checked transcript of 'tessbatch --help'")
    return errors


def main(argv):
    errors = check(pathlib.Path(argv[1]).resolve(), os.path.abspath(argv[2]))
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
