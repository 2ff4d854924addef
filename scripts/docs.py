#!/usr/bin/env python3
"""The documentation's own tool, for README.md and docs/*.md.

  python3 scripts/docs.py                 rewrites each page's table of contents
  python3 scripts/docs.py --check [--build DIR]
                                          fails on a stale table of contents, a
                                          link that leads nowhere, a command block
                                          without its marker, or a marker or a
                                          figure that names no check (ctest runs
                                          this as docs_pages)
  python3 scripts/docs.py blocks [--checked-by PATH | --run] [--commands]
                                          prints the command blocks of a kind
  python3 scripts/docs.py figure NAME VALUE [--update]
                                          compares a measured figure with every
                                          copy in the pages, or writes it there
  python3 scripts/docs.py run TREE        runs the `run` blocks of the pages in
                                          TREE, a copy of the repository
                                          (scripts/checks/docs.sh)

A command block is a fenced block of sh, bash, shell or console. The line
just before it is one of these markers:

  <!-- run -->                        the docs check runs it as written
  <!-- run in the background -->      the docs check starts it, waits until
                                      port 8001 listens, runs the page's later
                                      blocks, then stops it with Ctrl+C (SIGINT)
                                      and wants exit status 0
  <!-- checked by PATH -->            PATH, a script of this repository, runs
                                      it: either it reads the blocks that name
                                      it (`docs.py blocks --checked-by PATH`), or
                                      it holds each of the block's commands
  <!-- checked by test NAME -->       the ctest test NAME runs what it shows
  <!-- measure -->                    a benchmark, run by hand on quiet cores;
                                      the scripts it names must exist

A page's table of contents stands between `<!-- contents -->` and
`<!-- end of contents -->`. A figure that a script measures stands between
`<!-- figure NAME: COMMAND -->` and `<!-- end of figure -->`; COMMAND is what
measures it, and compares or refreshes the copies with `docs.py figure`.
"""
import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
COMMAND_LANGUAGES = {"sh", "bash", "shell", "console"}
CONTENTS_BEGIN = "<!-- contents -->"
CONTENTS_END = "<!-- end of contents -->"
FIGURE = re.compile(r"<!-- figure ([a-z0-9-]+): (.+?) -->(.*?)<!-- end of figure -->", re.S)
MARKER = re.compile(r"^<!-- (run|run in the background|measure|checked by test (\S+)|checked by (\S+)) -->$")
# Figures may differ from a new measurement by this share before a check
# calls the copy stale: builds and machines move them a little.
FIGURE_TOLERANCE = 0.05


def pages(root=ROOT):
    found = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    return [page for page in found if page.exists()]


def relative(page, root=ROOT):
    return page.relative_to(root).as_posix()


class Block:
    def __init__(self, page, line, language, marker, text):
        self.page, self.line, self.language, self.marker, self.text = page, line, language, marker, text

    def where(self):
        return f"{relative(self.page)}:{self.line}"

    def commands(self):
        """The block's lines, each continued line joined to the next."""
        joined = re.sub(r"[ \t]*\\\n[ \t]*", " ", self.text)
        return [line for line in joined.splitlines() if line.strip() and not line.lstrip().startswith("#")]


def fences(text):
    """(line number, language, body) of each fenced block."""
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        match = re.match(r"^(```+)(\S*)\s*$", lines[index])
        if not match:
            index += 1
            continue
        fence, language, start = match.group(1), match.group(2), index
        index += 1
        body = []
        while index < len(lines) and not lines[index].startswith(fence):
            body.append(lines[index])
            index += 1
        yield start, language, "\n".join(body) + "\n"
        index += 1


def command_blocks(page):
    text = page.read_text()
    lines = text.split("\n")
    for start, language, body in fences(text):
        if language not in COMMAND_LANGUAGES:
            continue
        before = lines[start - 1].strip() if start > 0 else ""
        marker = before if before.startswith("<!--") else None
        yield Block(page, start + 1, language, marker, body)


# --- Headings, anchors and the table of contents -----------------------------

def headings(text):
    """(level, title) of each heading outside fenced blocks."""
    inside = None
    for line in text.split("\n"):
        fence = re.match(r"^(```+)", line)
        if fence:
            if inside is None:
                inside = fence.group(1)
            elif line.startswith(inside):
                inside = None
            continue
        if inside is None:
            match = re.match(r"^(#{1,6}) +(.+?) *#*$", line)
            if match:
                yield len(match.group(1)), match.group(2)


def anchor(title):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    plain = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", title).replace("`", "")
    plain = re.sub(r"[^\w\- ]", "", plain.lower())
    return plain.replace(" ", "-")


def anchors(text):
    seen = {}
    result = set()
    for _, title in headings(text):
        base = anchor(title)
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def contents(text):
    """The table of contents of a page: the two levels of headings below its
    title, the page's first heading."""
    lines = []
    seen = {}
    top = None
    for level, title in headings(text):
        base = anchor(title)
        count = seen.get(base, 0)
        seen[base] = count + 1
        if top is None:
            top = level
            continue
        if level <= top or level > top + 2:
            continue
        target = base if count == 0 else f"{base}-{count}"
        lines.append(f"{'  ' * (level - top - 1)}- [{title.replace('`', '')}](#{target})")
    return "\n".join(lines)


def with_contents(text):
    begin = text.find(CONTENTS_BEGIN)
    if begin == -1:
        return None
    end = text.find(CONTENTS_END, begin)
    if end == -1:
        return None
    return text[: begin + len(CONTENTS_BEGIN)] + "\n" + contents(text) + "\n" + text[end:]


# --- The checks --------------------------------------------------------------

def check_links(page, texts, problems):
    text = texts[page]
    for number, line in enumerate(text.split("\n"), 1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            if not linked.exists():
                problems.append(f"{relative(page)}:{number}: the link {target} leads to no file")
                continue
            if fragment and linked.suffix == ".md":
                linked_text = texts.get(linked) or linked.read_text()
                if fragment not in anchors(linked_text):
                    problems.append(f"{relative(page)}:{number}: the link {target} leads to no heading")


def listed_tests(build):
    output = subprocess.run(["ctest", "--test-dir", str(build), "-N"], capture_output=True, text=True).stdout
    return set(re.findall(r"Test +#\d+: (\S+)", output))


def script_reads_its_blocks(script):
    return "docs.py blocks" in script.read_text(errors="replace")


def check_block(block, problems, tests):
    if block.marker is None:
        problems.append(f"{block.where()}: a command block without a marker (<!-- run -->, "
                        "<!-- checked by SCRIPT -->, <!-- checked by test NAME --> or <!-- measure -->)")
        return
    match = MARKER.match(block.marker)
    if not match:
        problems.append(f"{block.where()}: an unknown marker {block.marker}")
        return
    if match.group(2):
        name = match.group(2)
        if tests is not None and name not in tests:
            problems.append(f"{block.where()}: no ctest test is named {name}")
    elif match.group(3):
        script = ROOT / match.group(3)
        if not script.is_file():
            problems.append(f"{block.where()}: the check {match.group(3)} does not exist")
        elif not script_reads_its_blocks(script):
            text = script.read_text(errors="replace")
            missing = [command for command in block.commands() if command.strip() not in text]
            if missing:
                problems.append(f"{block.where()}: {match.group(3)} neither reads its blocks nor runs "
                                f"{missing[0]!r}")
    elif match.group(1) == "measure":
        for command in block.commands():
            for word in shlex.split(command, comments=True):
                if re.match(r"^(bench|scripts|build)/", word) and not word.startswith("build/"):
                    if not (ROOT / word).exists():
                        problems.append(f"{block.where()}: {word} does not exist")


def check_figures(page, text, problems):
    for match in FIGURE.finditer(text):
        name, command = match.group(1), match.group(2)
        words = shlex.split(command)
        scripts = [word for word in words if (ROOT / word).is_file()]
        if not scripts:
            problems.append(f"{relative(page)}: the figure {name} names no script of this repository: {command}")
        elif f"figure {name}" not in (ROOT / scripts[0]).read_text(errors="replace"):
            problems.append(f"{relative(page)}: {scripts[0]} does not measure the figure {name}")


def check(build):
    problems = []
    texts = {page.resolve(): page.read_text() for page in pages()}
    tests = listed_tests(build) if build else None
    for page in pages():
        text = texts[page.resolve()]
        if CONTENTS_BEGIN not in text:
            problems.append(f"{relative(page)}: no table of contents ({CONTENTS_BEGIN} ... {CONTENTS_END})")
        elif with_contents(text) != text:
            problems.append(f"{relative(page)}: the table of contents is stale: python3 scripts/docs.py")
        check_links(page.resolve(), texts, problems)
        check_figures(page, text, problems)
        for block in command_blocks(page):
            check_block(block, problems, tests)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def update():
    for page in pages():
        text = page.read_text()
        new = with_contents(text)
        if new is not None and new != text:
            page.write_text(new)
            print(f"rewrote the contents of {relative(page)}")
    return 0


# --- Figures -----------------------------------------------------------------

NUMBER = re.compile(r"\d+(?:\.\d+)?")


def close_enough(copy, measured):
    """Same words, and every number within the tolerance of its new value."""
    if NUMBER.sub("#", copy) != NUMBER.sub("#", measured):
        return False
    for old, new in zip(NUMBER.findall(copy), NUMBER.findall(measured)):
        old, new = float(old), float(new)
        if abs(old - new) > FIGURE_TOLERANCE * max(abs(new), 1e-9):
            return False
    return True


def figure(name, value, write):
    copies = 0
    stale = []
    for page in pages():
        text = page.read_text()
        def replace(match):
            nonlocal copies
            if match.group(1) != name:
                return match.group(0)
            copies += 1
            if not close_enough(match.group(3), value):
                stale.append(f"{relative(page)} says {match.group(3)!r}")
            return f"<!-- figure {name}: {match.group(2)} -->{value}<!-- end of figure -->"
        new = FIGURE.sub(replace, text)
        if write and new != text:
            page.write_text(new)
    if copies == 0:
        print(f"no page holds the figure {name}", file=sys.stderr)
        return 1
    if write:
        print(f"the figure {name} reads {value!r} in the pages")
        return 0
    if stale:
        for line in stale:
            print(f"the figure {name} is stale: {line}, measured {value!r}; "
                  f"PELVORIN_UPDATE_DOCS=1 refreshes it", file=sys.stderr)
        return 1
    print(f"the figure {name}: the pages' copies are within {FIGURE_TOLERANCE:.0%} of {value!r}")
    return 0


# --- Running the blocks ------------------------------------------------------

def port_listens(port):
    output = subprocess.run(["ss", "-Hltn", f"sport = :{port}"], capture_output=True, text=True).stdout
    return bool(output.strip())


def stop_background(process, where, log):
    """Ctrl+C to the background block; its exit status must be 0."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGINT)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return f"{where}: did not end within 60 s of Ctrl+C (log: {log})"
    if process.returncode != 0:
        return f"{where}: ended with status {process.returncode} after Ctrl+C (log: {log})"
    return None


def run(tree, logs):
    """Runs the `run` blocks of the pages in TREE, page by page, in order."""
    tree = Path(tree).resolve()
    logs = Path(logs)
    logs.mkdir(parents=True, exist_ok=True)
    ran = []
    failures = []
    for page in pages(tree):
        background = []
        for number, block in enumerate(command_blocks(page), 1):
            if block.marker not in ("<!-- run -->", "<!-- run in the background -->"):
                continue
            where = f"{relative(page, tree)}:{block.line}"
            log = logs / f"{relative(page, tree).replace('/', '_')}-{block.line}.log"
            script = f"set -euo pipefail\n{block.text}"
            started = time.monotonic()
            with open(log, "w") as output:
                process = subprocess.Popen(["bash", "-c", script], cwd=tree, stdout=output,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                           start_new_session=True)
            if block.marker == "<!-- run -->":
                try:
                    status = process.wait(timeout=1800)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    status = "killed after 30 minutes"
                seconds = time.monotonic() - started
                print(f"{'ran' if status == 0 else 'FAILED'}: {where} in {seconds:.0f} s: "
                      f"{block.commands()[0] if block.commands() else ''}", flush=True)
                if status != 0:
                    failures.append(f"{where}: exit status {status}; its output:\n{log.read_text()[-3000:]}")
                    break
                ran.append(where)
                continue
            # In the background: it serves once port 8001 listens.
            deadline = time.monotonic() + 1800
            while time.monotonic() < deadline and process.poll() is None and not port_listens(8001):
                time.sleep(0.2)
            # The ports open a moment before the token and the start record.
            time.sleep(1)
            if not port_listens(8001):
                failures.append(f"{where}: port 8001 never listened (status {process.poll()}); its output:\n"
                                f"{log.read_text()[-3000:]}")
                stop_background(process, where, log)
                break
            print(f"started: {where} in {time.monotonic() - started:.0f} s, serving: "
                  f"{block.commands()[0]}", flush=True)
            background.append((process, where, log))
        for process, where, log in reversed(background):
            problem = stop_background(process, where, log)
            if problem:
                failures.append(problem)
            else:
                print(f"stopped: {where} with Ctrl+C, status 0", flush=True)
                ran.append(where)
        if failures:
            break
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    ran.sort(key=lambda where: (where.split(":")[0], int(where.split(":")[1])))
    print(f"{len(ran)} command blocks ran: {', '.join(ran)}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--build", help="a build folder, for the names of its ctest tests")
    sub = parser.add_subparsers(dest="verb")
    blocks = sub.add_parser("blocks")
    kind = blocks.add_mutually_exclusive_group()
    kind.add_argument("--checked-by")
    kind.add_argument("--run", action="store_true")
    blocks.add_argument("--commands", action="store_true", help="one command a line, continued lines joined")
    fig = sub.add_parser("figure")
    fig.add_argument("name")
    fig.add_argument("value")
    fig.add_argument("--update", action="store_true")
    runner = sub.add_parser("run")
    runner.add_argument("tree")
    runner.add_argument("--logs", default=tempfile.gettempdir())
    arguments = parser.parse_args()

    if arguments.verb == "blocks":
        wanted = f"<!-- checked by {arguments.checked_by} -->" if arguments.checked_by else None
        for page in pages():
            for block in command_blocks(page):
                if wanted and block.marker != wanted:
                    continue
                if arguments.run and block.marker not in ("<!-- run -->", "<!-- run in the background -->"):
                    continue
                print("\n".join(block.commands()) if arguments.commands else block.text, end="\n" if arguments.commands else "")
        return 0
    if arguments.verb == "figure":
        write = arguments.update or os.environ.get("PELVORIN_UPDATE_DOCS") == "1"
        return figure(arguments.name, arguments.value, write)
    if arguments.verb == "run":
        return run(arguments.tree, arguments.logs)
    if arguments.check:
        return check(Path(arguments.build) if arguments.build else None)
    return update()


if __name__ == "__main__":
    sys.exit(main())
