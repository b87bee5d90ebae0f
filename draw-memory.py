# Draws memory after every line of the program that changes it, as the
# program runs: each frame of the program's own functions, each variable a
# box, each pointer an arrow to the box it points at. On a build with debug
# information:
#   gdb -q -batch -x draw-memory.py build-debug/Lat_ampersand-00
# Needs gdb 12 or later, with Python.
import locale
import signal
import sys

import gdb

if locale.nl_langinfo(locale.CODESET) == "UTF-8":
    BOX = "┌┐└┘─│├"
    DOT, HEAD, RULE = "●", "◀", "──"
    LINES = {"lr": "─", "ud": "│", "dl": "┐", "ul": "┘", "dr": "┌", "ur": "└",
             "dlr": "┬", "ulr": "┴", "udl": "┤", "udr": "├", "udlr": "┼"}
else:
    BOX = "++++-|+"
    DOT, HEAD, RULE = "*", "<", "--"
    LINES = {"lr": "-", "ud": "|"}


def refuse(reason):
    sys.stderr.write("draw-memory: %s\n" % reason)
    sys.stderr.flush()
    gdb.execute("quit 1")


def run_to_main():
    if gdb.current_progspace().filename is None:
        refuse("no program: name it after the script, as in: "
               "gdb -q -batch -x draw-memory.py build-debug/Lat_ampersand-00")
    major = int(gdb.VERSION.split(".")[0])
    if major < 12:
        refuse("needs gdb 12 or later; this is gdb %s" % gdb.VERSION)
    main = gdb.lookup_global_symbol("main")
    if main is None or main.symtab is None:
        refuse("%s has no debug information about main: build it with -g, as in: "
               "cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug && cmake --build build-debug"
               % gdb.current_progspace().filename)
    for setting in ("pagination off", "confirm off", "suppress-cli-notifications on",
                    "print pretty off", "width unlimited"):
        gdb.execute("set " + setting)
    # Never into the standard library, whose templates have line numbers.
    gdb.execute("skip -rfunction ^(std|__gnu_cxx|__cxxabiv1)::", to_string=True)
    gdb.execute("break main", to_string=True)
    try:
        gdb.execute("run", to_string=True)
    except gdb.error as error:
        refuse("gdb could not run the program: %s" % str(error).replace("\n", " "))
    return main.symtab.fullname()


source_lines = {}


def source_text(symtab, line):
    name = symtab.fullname()
    if name not in source_lines:
        try:
            with open(name, encoding="utf-8", errors="replace") as source:
                source_lines[name] = source.read().split("\n")
        except OSError:
            source_lines[name] = []
    text = source_lines[name]
    if 0 < line <= len(text) and text[line - 1].strip():
        return text[line - 1].strip()
    return "line %d of %s" % (line, symtab.filename)


def own_frames(own_file):
    """The frames of functions in the program's own source, main first."""
    frames = []
    frame = gdb.newest_frame()
    while frame is not None:
        sal = frame.find_sal()
        if sal.symtab is not None and sal.symtab.fullname() == own_file and frame.function() is not None:
            frames.append(frame)
        if frame.name() == "main":
            break
        frame = frame.older()
    return frames[::-1]


def symbols_in_scope(frame):
    block = frame.block()
    symbols = []
    while block is not None:
        symbols = [s for s in block if s.is_variable or s.is_argument] + symbols
        if block.function is not None:
            break
        block = block.superblock
    return symbols


class Frame:
    """What is known of one running call: which of its variables have been
    declared, and the line (symtab, number) it last stopped at."""

    def __init__(self, frame):
        self.frame = frame
        self.declared = set()
        self.addresses = {}
        self.line = None


def key(symbol):
    return (symbol.name, symbol.line)


def boxes_of(frames):
    """The boxes to draw, frame by frame: (label, [box]) where a box is a
    dict with names, type, size, address, and the value."""
    drawn = []
    for state in frames:
        frame = state.frame
        boxes = []
        references = []
        for symbol in symbols_in_scope(frame):
            if not symbol.is_argument and key(symbol) not in state.declared:
                continue
            if symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                continue
            try:
                value = symbol.value(frame)
                kind = value.type.strip_typedefs().code
                reference = kind in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)
                # A variable stays where it was for as long as it lives. Where
                # it first was is kept, since the debug information of some
                # builds (sanitizers) loses track of it later in the frame.
                if not reference and key(symbol) not in state.addresses and value.address is not None:
                    state.addresses[key(symbol)] = int(value.address)
                if not reference and key(symbol) in state.addresses:
                    value = gdb.Value(state.addresses[key(symbol)]).cast(value.type.pointer()).dereference()
            except gdb.error:
                continue
            if reference:
                references.append((symbol.name, str(value.type), int(value.referenced_value().address)))
                continue
            if value.address is None or value.is_optimized_out:
                continue
            box = {"names": [symbol.name], "type": str(value.type), "size": value.type.sizeof,
                   "address": int(value.address), "pointer": kind == gdb.TYPE_CODE_PTR,
                   "notes": []}
            if box["pointer"]:
                box["target"] = int(value)
            else:
                box["text"] = str(value)
            box["bytes"] = bytes(gdb.selected_inferior().read_memory(box["address"], box["size"]))
            boxes.append(box)
        drawn.append([frame.name(), boxes, references])
    everything = [box for _, boxes, _ in drawn for box in boxes]
    for label, boxes, references in drawn:
        for name, type_name, address in references:
            target = [box for box in everything if box["address"] == address]
            if target:
                target[0]["names"].append(name)
                target[0]["notes"].append("%s is a reference (%s)" % (name, type_name))
    return drawn


def draw(heading, drawn):
    everything = [box for _, boxes, _ in drawn for box in boxes]
    for box in everything:
        if box["pointer"]:
            target = [other for other in everything if other["address"] == box["target"]]
            box["to"] = target[0] if target else None
            if box["target"] == 0:
                box["text"] = "nullptr"
                box["notes"].append("a null pointer: it points at nothing")
            elif box["to"] is None:
                box["text"] = "0x%x" % box["target"]
                box["notes"].append("points at no box drawn here")
            elif box["to"] is box:
                box["text"] = "0x%x" % box["target"]
                box["notes"].append("points at itself")
                box["to"] = None
            else:
                box["text"] = DOT
    inner = max([len(box["text"]) for box in everything] + [3]) + 4
    name_width = max([len(", ".join(box["names"])) for box in everything] + [0]) + 4

    # Rows of text, each a list of cells; a box takes three rows.
    rows = []
    where = {}
    for label, boxes, _ in drawn:
        rows.append(list(label + "()"))
        for box in boxes:
            names = ("  " + ", ".join(box["names"])).ljust(name_width)
            text = box["text"].center(inner)
            top = " " * name_width + BOX[0] + BOX[4] * inner + BOX[1]
            middle = names + BOX[5] + text + BOX[5]
            bottom = " " * name_width + BOX[2] + BOX[4] * inner + BOX[3]
            where[id(box)] = len(rows) + 1
            rows.extend([list(top), list(middle), list(bottom)])
    edge = name_width + inner + 2

    # Each arrow runs right from its pointer's box to a lane of its own, along
    # the lane, and left to the top corner of the box it points at, so that a
    # box can be pointed at and point on. Short arrows take the lanes nearest
    # the boxes.
    arrows = [(where[id(box)], where[id(box["to"])] - 1, box) for box in everything
              if box["pointer"] and box.get("to") is not None]
    arrows.sort(key=lambda arrow: abs(arrow[0] - arrow[1]))
    ways = {}
    heads = set()

    def join(row, column, directions):
        ways.setdefault((row, column), set()).update(directions)

    for lane, (start, end, box) in enumerate(arrows):
        column = edge + 2 + 2 * lane
        # The pointer's own box: a line from the dot to its right side.
        row = rows[start]
        dot = row.index(DOT, name_width)
        for x in range(dot + 1, edge - 1):
            row[x] = LINES["lr"]
        row[edge - 1] = BOX[6]
        for x in range(edge, column):
            join(start, x, "lr")
        join(start, column, "l" + ("d" if end > start else "u"))
        for y in range(min(start, end) + 1, max(start, end)):
            join(y, column, "ud")
        join(end, column, "l" + ("u" if end > start else "d"))
        heads.add((end, edge))
        for x in range(edge + 1, column):
            join(end, x, "lr")
    lanes = edge + 2 * len(arrows) + 2
    lines = []
    for y, row in enumerate(rows):
        row = row + [" "] * (lanes - len(row))
        for (wy, wx), directions in ways.items():
            if wy != y:
                continue
            if row[wx] == " " or row[wx] in LINES.values():
                row[wx] = LINES.get("".join(d for d in "udlr" if d in directions), "+")
        for hy, hx in heads:
            if hy == y:
                row[hx] = HEAD
        lines.append("".join(row).rstrip())
    # Beside each box, what it is and where it lies.
    for box in everything:
        y = where[id(box)]
        about = "%s, %d bytes at 0x%x" % (box["type"], box["size"], box["address"])
        if box["notes"]:
            about += "; " + "; ".join(box["notes"])
        lines[y] = lines[y].ljust(lanes) + "  " + about
    gdb.write("%s %s\n" % (RULE, heading))
    gdb.write("\n".join(lines) + "\n\n")
    gdb.flush()


def main():
    own_file = run_to_main()
    stopped = []
    gdb.events.stop.connect(stopped.append)
    states = []
    last = None
    previous = None
    while gdb.selected_inferior().pid != 0:
        frames = own_frames(own_file)
        in_main = frames and frames[0].name() == "main"
        if not in_main:
            # main has returned: run on to the end.
            gdb.execute("continue", to_string=True)
            break
        if not gdb.newest_frame() == frames[-1]:
            # In code of no source of the program's own: back to its caller.
            gdb.execute("finish", to_string=True)
            continue
        # Which calls are still running, and what each has declared in the
        # blocks it is still in.
        states = [next((s for s in states if s.frame == f), None) or Frame(f) for f in frames]
        for state, frame in zip(states, frames):
            state.frame = frame
            visible = set(key(s) for s in symbols_in_scope(frame))
            state.declared &= visible
            state.addresses = dict((k, a) for k, a in state.addresses.items() if k in visible)
        newest = states[-1]
        # The line that has just run: this call's last, or, in a call just
        # begun, the caller's.
        ran = newest.line or last
        if newest.line is not None:
            for symbol in symbols_in_scope(newest.frame):
                if symbol.line == newest.line[1]:
                    newest.declared.add(key(symbol))
        if ran is not None:
            drawn = boxes_of(states)
            shape = [(label, [(b["names"], b["address"], b["bytes"]) for b in boxes])
                     for label, boxes, _ in drawn]
            if shape != previous:
                draw(source_text(*ran), drawn)
                previous = shape
        sal = newest.frame.find_sal()
        newest.line = last = (sal.symtab, sal.line)
        del stopped[:]
        gdb.flush()
        gdb.execute("step", to_string=True)
        crash = [stop for stop in stopped if isinstance(stop, gdb.SignalEvent)]
        if crash and gdb.selected_inferior().pid != 0:
            name = crash[0].stop_signal
            number = getattr(signal, name, None)
            meaning = signal.strsignal(number) if number else None
            place = own_frames(own_file)
            where = source_text(*last)
            if place:
                sal = place[-1].find_sal()
                where = source_text(sal.symtab, sal.line)
            gdb.write("The program was stopped by %s%s in: %s\n"
                      % (name, " (%s)" % meaning if meaning else "", where))
            gdb.flush()
            gdb.execute("kill", to_string=True)
            gdb.execute("quit 1")
    gdb.flush()


# An error that escaped would end in a traceback, with gdb's status 0.
try:
    main()
except gdb.error as error:
    refuse(str(error).replace("\n", " "))
