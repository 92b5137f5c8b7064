"""Reads the memcheck log of the taint check (scripts/taint-check.sh) and lists every error site
under the operation that first reached it (the driver's `taint-op:` lines in the log), with the
innermost frames in the library (src/...) and, when the branch or address is inside the
interpreter or the C library, the innermost frame there.

    python tests/taint/sites.py .ci-taint-valgrind.log            # one line per site
    python tests/taint/sites.py -v .ci-taint-valgrind.log         # with the origin of the value

Valgrind runs with --fullpath-after=<checkout>/, so the library's frames read src/....
"""
import re
import sys

PREFIX = re.compile(r"^==\d+== ?(.*)$")
CLIENT = re.compile(r"^\*\*\d+\*\* (.*)$")
FRAME = re.compile(r"^\s+(?:at|by) 0x[0-9A-F]+: (.*?)(?: \((.*)\))?$")
KINDS = {
    "Conditional jump or move depends on uninitialised value(s)": "branch",
    "Use of uninitialised value of size 8": "address",
    "Use of uninitialised value of size 4": "address",
    "Syscall param": "syscall",
}


def kind_of(head):
    for text, short in KINDS.items():
        if head.startswith(text):
            return short
    return head


def parse(path):
    """(operation, head, frames, origin frames) for each error, in the log's order."""
    errors = []
    op = "(outside the operations: start-up, reference results or shut-down)"
    block = None
    for raw in open(path, errors="replace"):
        raw = raw.rstrip("\n")
        c = CLIENT.match(raw)
        if c:
            text = c.group(1)
            if text.startswith("taint-op: "):
                op = text[len("taint-op: "):]
            elif text.startswith("taint-op-end: "):
                op = "(after %s: its checks, or the next set-up)" % text[len("taint-op-end: "):].rsplit(" errors=", 1)[0]
            continue
        m = PREFIX.match(raw)
        if not m:
            continue
        line = m.group(1)
        if not line.strip():
            if block:
                errors.append(block)
            block = None
            continue
        if block is None:
            if line.startswith(("Conditional jump", "Use of uninitialised", "Syscall param",
                                "Invalid ", "Mismatched", "Source and destination")):
                block = {"op": op, "head": line, "frames": [], "origin": [], "in_origin": False}
            continue
        if "was created by" in line:
            block["in_origin"] = True
            block["origin_head"] = line.strip()
            continue
        f = FRAME.match(line)
        if f:
            (block["origin"] if block["in_origin"] else block["frames"]).append((f.group(1), f.group(2) or ""))
    if block:
        errors.append(block)
    return errors


def short(name):
    """A frame's function without its namespaces, template arguments and parameter list."""
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                name = name[:i]
                break
    out, depth = "", 0
    for ch in name:  # drop template arguments
        if ch == "<":
            depth += 1
            if depth == 1:
                out += "<>"
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            out += ch
    return re.sub(r"^(?:(?:\w+|\(anonymous namespace\))::)+", "", out)


def frame_text(frame):
    name, loc = frame
    if not loc.startswith("src/"):
        loc = loc.rsplit("/", 1)[-1]
    return "%s (%s)" % (short(name), loc)


def ours(frame):
    return frame[1].startswith("src/")


def describe(e, verbose=False):
    frames = e["frames"]
    idx = [i for i, f in enumerate(frames) if ours(f)]
    where = []
    if idx and idx[0] > 0:
        inner = frames[idx[0] - 1]  # the frame our code called into, innermost first
        top = frames[0]
        where.append("in " + frame_text(top) + (" via " + frame_text(inner) if inner != top else ""))
    elif not idx and frames:
        where.append("in %s [no library frame]" % frame_text(frames[0]))
    mine = [frame_text(frames[i]) for i in idx[:4]]
    out = "%-7s %s" % (kind_of(e["head"]), "; ".join(where + (["from " + " <- ".join(mine)] if mine else [])))
    if verbose and e["origin"]:
        if e["origin"][0][1].startswith("mark.c"):
            out += "\n          origin: marked secret by the driver"
        else:
            o = [f for f in e["origin"] if ours(f)][:3] or e["origin"][:2]
            out += "\n          origin: " + " <- ".join(frame_text(f) for f in o)
    return out


def main(argv):
    verbose = "-v" in argv
    paths = [a for a in argv if a != "-v"]
    if len(paths) != 1:
        raise SystemExit(__doc__)
    errors = parse(paths[0])
    current = None
    for e in errors:
        if e["op"] != current:
            current = e["op"]
            print("== %s" % current)
        print("  " + describe(e, verbose))
    print("%d sites" % len(errors))


if __name__ == "__main__":
    main(sys.argv[1:])
