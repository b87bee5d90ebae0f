"""Checks the drawer's record of memory and its text drawing on their own,
from steps made here by hand, with no debugger: where each pointer is said to
point, and that each arrow drawn ends at that box or cell (traced back by
tests/drawing.py), and that a row wider than the terminal is cut to it; and
the width it is cut to, asked of python3 and, where it has Python, of gdb.
Says in one line what is wrong, first, and exits 1."""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import termios

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(here), here]

from drawer.memory import Block, Cell, Frame, Step, Story, leaves  # noqa: E402
from drawer import as_text, changes  # noqa: E402
import drawing  # noqa: E402


def number(name, address, value, type_name="int", size=4):
    return Cell(name, type_name, address, size, text=str(value))


def pointer(name, address, target, pointee="int"):
    return Cell(name, pointee + " *", address, 8, pointer=True, target=target, pointee=pointee)


def array(name, address, values):
    cells = [number("[%d]" % i, address + 4 * i, v) for i, v in enumerate(values)]
    return Cell(name, "int [%d]" % len(values), address, 4 * len(values), kind="array", cells=cells)


def point(name, address):
    return Cell(name, "Point", address, 8, kind="struct",
                cells=[number("x", address, 1), number("y", address + 4, 2)])


def main_frame(*cells, call=1):
    return Frame("main", call, list(cells))


failures = []


def check(what, expected, got):
    if expected != got:
        failures.append("%s: expected %r, got %r" % (what, expected, got))


def said(step, story=None, columns=as_text.FALLBACK_WIDTH):
    """What is said of each pointer of the step, by its name, and the facts
    that its drawing shows, its rows within columns."""
    story = story or Story()
    aims, statics, literals = story.read(step)
    words = {}
    for frame in step.frames:
        for cell in frame.cells:
            if id(cell) in aims:
                words[cell.name] = aims[id(cell)].words
    text = as_text.draw(step, aims, statics, literals, columns=columns)
    return words, list(drawing.facts(text)), text


def arrows(facts):
    return sorted(f for f in facts if f.startswith("arrow "))


# Into a row of cells, to a whole struct and to its members, and one past
# the end of an array where a neighbour begins.
step = Step("a step", frames=[main_frame(
    array("numbers", 0x100, [1, 2, 3]),
    number("count", 0x10c, 3),
    pointer("first", 0x110, 0x100),
    pointer("middle", 0x118, 0x104),
    pointer("end", 0x120, 0x10c),
    point("pt", 0x128),
    pointer("whole", 0x130, 0x128, "Point"),
    pointer("py", 0x138, 0x12c),
    pointer("px", 0x140, 0x128),
    pointer("raw", 0x148, 0x104, "void"),
    pointer("null", 0x150, 0),
    pointer("stray", 0x158, 0x9999),
    pointer("self", 0x160, 0x160, "int *"),
)])
words, facts, text = said(step)
for name, expected in [
        ("first", "→ numbers[0]"), ("middle", "→ numbers[1]"),
        ("end", "→ one past the end of numbers, where count begins"),
        ("whole", "→ pt"), ("py", "→ pt.y"), ("px", "→ pt.x"), ("raw", "→ numbers[1]"),
        ("null", "a null pointer: it points at nothing"),
        ("stray", "0x9999: no storage the program has"), ("self", "points at itself")]:
    check("the words beside %s" % name, expected, words.get(name))
# Where the debugger can read what a stray pointer aims at, it is memory of
# the library's or the system's (a string getenv gave), not none at all.
readable = said(step, Story(lambda address: address == 0x9999))[0]
check("the words beside a pointer to memory that can be read but is no place of the run's",
      "0x9999: memory the library or the system keeps, which the drawer does not draw", readable.get("stray"))
check("the arrows, traced", [
    "arrow first -> numbers[0]", "arrow middle -> numbers[1]", "arrow px -> pt.x",
    "arrow py -> pt.y", "arrow raw -> numbers[1]", "arrow whole -> pt"], arrows(facts))

# A pointer aimed at a variable stays aimed at it when an array declared
# later ends just before it; a new pointer to that address is past the end.
story = Story()
said(Step("aimed", frames=[main_frame(number("value", 0x20c, 1), pointer("p", 0x210, 0x20c))]), story)
words, facts, text = said(Step("array declared", frames=[main_frame(
    array("numbers", 0x200, [1, 2, 3]), number("value", 0x20c, 1), pointer("p", 0x210, 0x20c),
    pointer("end", 0x218, 0x20c))]), story)
check("a pointer still holding the address of a variable", "→ value", words["p"])
check("a new pointer past the end of an array", "→ one past the end of numbers, where value begins", words["end"])

# A reference bound to a box of another frame is named with its function.
words, facts, text = said(Step("bound", frames=[
    main_frame(pointer("head", 0x400, 0)),
    Frame("pushFront", 2, [number("v", 0x3f0, 1)], references=[("head", "Node *&", 0x400)])]))
check("a reference to a box of another frame", ["box head, head of pushFront() = nullptr @ 0x400 8"],
      [f for f in facts if f.startswith("box head")])

# Past the end of an array in a struct, where the next member begins: past
# the end, as for a variable; a pointer into the next row of a grid is to
# that row.
guarded = Cell("s", "S", 0x300, 16, kind="struct", cells=[array("a", 0x300, [1, 2, 3]), number("guard", 0x30c, 4)])
grid = Cell("grid", "int [2][3]", 0x320, 24, kind="array", cells=[array("[0]", 0x320, [1, 2, 3]),
                                                                 array("[1]", 0x32c, [4, 5, 6])])
words, facts, text = said(Step("members", frames=[main_frame(guarded, grid, pointer("past", 0x340, 0x30c),
                                                             pointer("row", 0x348, 0x32c))]))
check("a pointer past the end of an array in a struct", "→ one past the end of s.a, where s.guard begins",
      words["past"])
check("a pointer to a grid's next row", "→ grid[1][0]", words["row"])
check("the arrows past the end of an array in a struct, and to a row", ["arrow row -> grid[1][0]"], arrows(facts))
# Of another type than the elements, it points at the member there; past
# the end, where padding follows, nothing begins.
named = Cell("t", "T", 0x380, 12, kind="struct", cells=[
    Cell("name", "char [5]", 0x380, 5, kind="array", cells=[Cell("[%d]" % i, "char", 0x380 + i, 1, text="0")
                                                          for i in range(5)]),
    number("grade", 0x388, 4)])
words, facts, text = said(Step("members", frames=[main_frame(named, pointer("grade", 0x390, 0x388),
                                                             pointer("padded", 0x398, 0x385, "char"))]))
check("a pointer of another type to the member after an array", "→ t.grade", words["grade"])
check("a pointer past the end of an array that padding follows", "→ one past the end of t.name", words["padded"])

# Where an array ends and a pointer begins, a pointer to pointers can only
# mean the pointer there: it cannot have stepped along the ints.
words, facts, text = said(Step("neighbours", frames=[main_frame(
    array("arr", 0x500, [1, 2]), pointer("s", 0x508, 0, "char"), pointer("p", 0x510, 0x508, "char *"),
    pointer("q", 0x518, 0x508))]))
check("a char ** to the char * after an int array", "→ s", words["p"])
check("an int * to the same place", "→ one past the end of arr, where s begins", words["q"])
check("the arrow of the char **, and none of the int *", ["arrow p -> s"], arrows(facts))

# A pointer left holding the address of a local of a call that has
# returned dangles, even once another call's variable lies there.
story = Story()
said(Step("before", frames=[main_frame(pointer("p", 0x200, 0x100)),
                            Frame("f", 2, [number("local", 0x100, 7)])]), story)
words, facts, text = said(Step("after", frames=[main_frame(pointer("p", 0x200, 0x100)),
                                                Frame("g", 3, [number("other", 0x100, 8)])]), story)
check("a pointer into a returned call", "dangling: points at local of f(), whose call has returned "
      "(other of g() lies there now)", words["p"])
check("the arrows of a pointer into a returned call", [], arrows(facts))

# A freed block, and a new one at its address.
story = Story()
said(Step("made", frames=[main_frame(pointer("kept", 0x200, 0x500))],
          heap=[Block(1, 0x500, 4, "new", cells=[number("", 0x500, 1)])]), story)
words, facts, text = said(Step("made again", frames=[main_frame(pointer("kept", 0x200, 0x500),
                                                                 pointer("fresh", 0x208, 0x500))],
                               heap=[Block(2, 0x500, 4, "new", cells=[number("", 0x500, 2)])]), story)
check("a pointer kept to a freed block", "dangling: points at block 1 (new int), which was freed "
      "(block 2 (new int) lies there now)", words["kept"])
check("a pointer to the new block", "→ block 2 (new int)", words["fresh"])
check("the arrows to a reused block", ["arrow fresh -> block 2 (new int)"], arrows(facts))

# Where places overlap, a pointer is to the first in the order they are
# drawn in, frames first, wherever each begins; of freed blocks, and of the
# variables of calls that have returned, to the last.
words, facts, text = said(Step("overlapping", frames=[main_frame(
    number("inner", 0x704, 5), array("outer", 0x800, [1, 2, 3, 4]), array("x", 0x910, [1, 2, 3, 4]),
    pointer("a", 0x200, 0x704), pointer("b", 0x208, 0x708), pointer("c", 0x210, 0x804),
    pointer("d", 0x218, 0x920), pointer("e", 0x220, 0x504), pointer("f", 0x228, 0x510),
    pointer("g", 0x230, 0x80c))],
    heap=[Block(1, 0x500, 16, "malloc", "16", freed=True), Block(2, 0x500, 8, "malloc", "8", freed=True)],
    statics=[array("table", 0x700, [1, 2, 3, 4]), number("hidden", 0x804, 6), array("y", 0x918, [1, 2])]))
check("a pointer to places that overlap", ["→ inner", "→ table[2]", "→ outer[1]", "→ one past the end of x",
                                           "dangling: points into block 2 (malloc(8)), which was freed",
                                           "dangling: points into block 1 (malloc(16)), which was freed",
                                           "→ outer[3]"],
      [words[name] for name in "abcdefg"])
story = Story()
said(Step("called", frames=[main_frame(pointer("p", 0x200, 0)), Frame("f", 2, [array("buffer", 0x300, [1, 2, 3, 4])])]),
     story)
said(Step("called again", frames=[main_frame(pointer("p", 0x200, 0)), Frame("g", 3, [number("n", 0x304, 1)])]), story)
words, facts, text = said(Step("returned", frames=[main_frame(pointer("p", 0x200, 0x304), pointer("q", 0x208, 0x308))]),
                          story)
check("pointers to the variables of calls that have returned, one over another",
      ["dangling: points at n of g(), whose call has returned",
       "dangling: points at buffer of f(), whose call has returned"], [words["p"], words["q"]])

# A block's name says how it was made and what it holds; one past its end.
blocks = [Block(1, 0x500, 12, "new[]", cells=[array("", 0x500, [1, 2, 3])]),
          Block(2, 0x600, 12, "malloc", "12", cells=[array("", 0x600, [1, 2, 3])]),
          Block(3, 0x700, 8, "new", cells=[point("", 0x700)]),
          Block(4, 0x800, 12, "calloc", "3, 4", freed=True)]
words, facts, text = said(Step("blocks", frames=[main_frame(
    pointer("a", 0x200, 0x504), pointer("b", 0x208, 0x60c), pointer("c", 0x210, 0x704),
    pointer("d", 0x218, 0x804))], heap=blocks))
check("a pointer into new int[3]", "→ block 1 (new int[3]), [1]", words["a"])
check("a pointer past a malloc block", "→ one past the end of block 2 (malloc(12))", words["b"])
check("a pointer to a member in a block", "→ block 3 (new Point), .y", words["c"])
check("a pointer into a freed block", "dangling: points into block 4 (calloc(3, 4)), which was freed",
      words["d"])
check("the arrows into blocks", ["arrow a -> block 1 (new int[3])[1]", "arrow c -> block 3 (new Point).y"], arrows(facts))

# Static storage is drawn once the code has used it, or a pointer points at it.
statics = [number("counter", 0x900, 3), number("unused", 0x904, 9), number("pointed", 0x908, 1)]
words, facts, text = said(Step("statics", frames=[main_frame(pointer("p", 0x200, 0x908))],
                               statics=statics, touched=["counter"]))
check("the statics drawn", ["box counter = 3 @ 0x900 4", "box pointed = 1 @ 0x908 4"],
      [f for f in facts if f.startswith("box ") and not f.startswith("box p ")])

# Returned from main in the step: said, and no frame drawn.
words, facts, text = said(Step("return 0;", main_returned=True, statics=statics, touched=["counter"]))
check("the drawing of a step that returned from main", ["── return 0;", "main() has returned: its frame is gone",
                                                        "static storage"],
      [line.strip() for line in text.splitlines() if line.strip() and "│" not in line and line.strip()[0] not in "┌└"])

# Literals lie end to end: the start of one, just past another's \0, is
# the one that begins there; an array's end stays its end.
def literal(address, text):
    cells = [Cell("[%d]" % i, "char", address + i, 1, text=c) for i, c in enumerate(list(text) + ["\\0"])]
    return Cell("", "char [%d]" % len(cells), address, len(cells), kind="array", cells=cells, text='"%s"' % text)


step = Step("literals", frames=[main_frame(pointer("second", 0x200, 0x404, "const char"))],
            literals=[literal(0x400, "ann"), literal(0x404, "bob")])
aims, statics, literals = Story().read(step)
facts = list(drawing.facts(as_text.draw(step, aims, statics, literals)))
check("a pointer to the literal after another", '→ the string literal "bob", [0], also one past the end of '
      'the string literal "ann"', aims[id(step.frames[0].cells[0])].words)
check("the literals drawn", ['"bob"'], [cell.text for cell in literals])
check("the arrow to the literal after another", ['arrow second -> string literal[0]'], arrows(facts))

# An element of a long array, left out of the drawing, is named all the same.
long = array("long", 0x300, range(16))
long.more, long.size = 84, 400
words, facts, text = said(Step("long", frames=[main_frame(long, pointer("far", 0x200, 0x300 + 4 * 90))]))
check("a pointer to an element not drawn", "→ long[90]", words["far"])
check("the arrows to an element not drawn", [], arrows(facts))

# A row wider than the terminal: the cells that would pass its edge are left
# out, whole, and the row ends in "…", its label the count of all those left
# out, by the drawing or by the record (16 elements an array); an arrow to a
# cell left out ends at that "…". The arrows' lanes fit too.
def cube(name, address, sizes):
    if not sizes:
        return number(name, address, address % 1000)
    stride = 4
    for size in sizes[1:]:
        stride *= size
    shown = min(sizes[0], 16)
    return Cell(name, "int " + "".join("[%d]" % size for size in sizes), address, stride * sizes[0], kind="array",
                cells=[cube("[%d]" % i, address + i * stride, sizes[1:]) for i in range(shown)],
                more=sizes[0] - shown)


def wide(name, address, members):
    return Cell(name, "Wide", address, 4 * members, kind="struct",
                cells=[number("m%02d" % i, address + 4 * i, 100 + i) for i in range(members)])


GLYPHS = set("┌┐└┘─│├┬┴┤┼▼◀●")
for what, columns, row, count, pointers in [
        ("a struct of 30 members", 80, wide("w", 0x1000, 30), 30,
         [("early", 0x1004, "int", "w.m01"), ("late", 0x1000 + 4 * 29, "int", "w.m29")]),
        ("a struct of 30 members, without arrows", 101, wide("w", 0x1000, 30), 30, []),
        ("int cube[20][20][20]", 120, cube("cube", 0x10000, [20, 20, 20]), 8000,
         [("first", 0x10004, "int", "cube[0][0][1]"), ("third", 0x1000c, "int", "cube[0][0][3]"),
          ("inner", 0x10000 + 2 * 80 + 4 * 3, "int", "cube[0][2][3]"),
          ("slab", 0x10000 + 5 * 1600, "int [20][20]", "cube[5]")])]:
    frame = main_frame(row, *[pointer(name, 0x200 + 8 * i, target, pointee)
                              for i, (name, target, pointee, _) in enumerate(pointers)])
    words, facts, text = said(Step("wide", frames=[frame]), columns=columns)
    lines = text.split("\n")
    past = [line for line in lines if any(c in GLYPHS for c in line[columns:])]
    check("%s drawn in %d columns: its boxes or arrows pass the edge, as in" % (what, columns), [], past[:1])
    box = next(f for f in facts if f.startswith("box %s = " % row.name)).split(" = ", 1)[1].split(" @ ")[0].split(" ")
    shown = [cell for cell in box if not cell.endswith("=…")]
    first = ["%s=%s" % (path.lstrip("."), cell.text) for path, cell in leaves(row, "") if not cell.cells]
    check("%s drawn in %d columns: the cells shown are not its first, whole" % (what, columns),
          first[:len(shown)], shown)
    check("%s drawn in %d columns: the last cell does not say how many are left out" % (what, columns),
          ["+%d=…" % (count - len(shown))], box[len(shown):])
    check("%s drawn in %d columns: an arrow does not end where the words beside its pointer say" % (what, columns),
          sorted("arrow %s -> %s" % (name, aim) for name, _, _, aim in pointers), arrows(facts))
    edge = max(line.rfind("┐") for line in lines)
    if not pointers and edge < columns - 6:
        failures.append("%s drawn in %d columns: it is cut shorter than it must be, its right edge at column %d"
                        % (what, columns, edge))

# In plain ASCII too, where "…" is three characters.
step_wide = Step("wide", frames=[main_frame(wide("w", 0x1000, 16))])
top, row = as_text.draw(step_wide, *Story().read(step_wide), glyphs=as_text.ASCII, columns=95).split("\n")[2:4]
check("a struct of 16 members drawn in 95 columns of ASCII: its row passes the edge, or its cells are not in line "
      "with their box, its top and its line", (True, len(top)), (len(top) <= 95, row.rindex("|") + 1))

# The width rows are cut to: COLUMNS where set, else the terminal's, else a
# fallback wider than 80; under gdb, which sets COLUMNS itself (to 80 where
# its output is no terminal), the COLUMNS the drawer was started with.
def width_seen(columns, terminal=None, debugger=False):
    asked = "import sys; sys.path.insert(0, %r); from drawer import as_text; print(as_text.width())" \
        % os.path.dirname(here)
    command = ["gdb", "-q", "-batch", "-nx", "-ex", "python " + asked] if debugger else [sys.executable, "-c", asked]
    environment = dict((name, value) for name, value in os.environ.items() if name != "COLUMNS")
    if columns is not None:
        environment["COLUMNS"] = columns
    if terminal is None:
        return subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout.strip()
    ours, its = os.openpty()
    fcntl.ioctl(its, termios.TIOCSWINSZ, struct.pack("HHHH", 40, terminal, 0, 0))
    subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=its, stderr=subprocess.DEVNULL)
    os.close(its)
    seen = b""
    while True:
        try:
            piece = os.read(ours, 1024)
        except OSError:     # the terminal's other side is closed
            break
        if not piece:
            break
        seen += piece
    os.close(ours)
    return seen.decode().strip()


fallback = str(as_text.FALLBACK_WIDTH)
with_python = shutil.which("gdb") and subprocess.run(
    ["gdb", "-q", "-batch", "-nx", "-ex", "python print(1)"], stdin=subprocess.DEVNULL,
    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip() == "1"
for what, columns, terminal, debugger, expected in [
        ("COLUMNS=123, to a pipe", "123", None, False, "123"),
        ("no COLUMNS, to a pipe", None, None, False, fallback),
        ("COLUMNS=wide, to a pipe", "wide", None, False, fallback),
        ("no COLUMNS, to a terminal of 150 columns", None, 150, False, "150"),
        ("COLUMNS=90, to a terminal of 150 columns", "90", 150, False, "90"),
        ("no COLUMNS, to a pipe, under gdb", None, None, True, fallback),
        ("COLUMNS=123, to a pipe, under gdb", "123", None, True, "123")]:
    if debugger and not with_python:
        continue
    check("the width a drawing's rows fit, with %s" % what, expected, width_seen(columns, terminal, debugger))

# Not written yet; a size of one byte; plain ASCII.
words, facts, text = said(Step("unwritten", frames=[main_frame(
    Cell("p", "int *", 0x200, 8, text="?", pointer=True), number("c", 0x208, "'a'", "char", 1))]))
check("an unwritten pointer", "not written yet: it holds no address", words["p"])
check("the box of an unwritten pointer", "box p = ? @ 0x200 8", next(f for f in facts if f.startswith("box p ")))
check("the size of a char", True, "char, 1 byte at 0x208" in text)
aims, _, _ = Story().read(step)
ascii_text = as_text.draw(step, aims, [], [], as_text.ASCII, as_text.FALLBACK_WIDTH)
check("the ASCII drawing has only ASCII", True, all(ord(c) < 128 for c in ascii_text))

# What a statement did, in words, from the record before it and its own.
def stepped(heading, *cells, heap=(), frames=(), references=(), main_returned=False):
    main = main_frame(*cells)
    main.references = list(references)
    return Step(heading, frames=[] if main_returned else [main] + list(frames), heap=list(heap),
                main_returned=main_returned)


def block_of(number, address, content, made_by="new", freed=False):
    return Block(number, address, content.size if content is not None else 8, made_by, freed=freed,
                 cells=[content] if content is not None else [])


def rows(first, second):
    return Cell("rows", "int *[2]", 0x140, 16, kind="array",
                cells=[pointer("[0]", 0x140, first), pointer("[1]", 0x148, second)])


def frame_of(function, call, *cells):
    return Frame(function, call, list(cells))


value, other = number("value", 0x100, 3450), number("other", 0x104, 7)
stored = number("value", 0x100, 10)
aimed = pointer("valuePtr", 0x108, 0x100)
for what, before, after, expected in [
        ("the first statement, a declaration", None, stepped("int value = 3450;", value), ["value is 3450"]),
        ("a pointer declared", stepped("", value), stepped("int* valuePtr = &value;", value, aimed),
         ["valuePtr points at value"]),
        ("a store through the pointer", stepped("", value, aimed), stepped("*valuePtr = 10;", stored, aimed),
         ["stored 10 into value, through valuePtr"]),
        ("a store by the name", stepped("", value, aimed), stepped("value = 10;", stored, aimed),
         ["value changed from 3450 to 10"]),
        ("a store through a pointer aimed elsewhere", stepped("", value, pointer("p", 0x108, 0x104), other),
         stepped("*p = 10;", stored, pointer("p", 0x108, 0x104), other), ["value changed from 3450 to 10"]),
        ("a store through one pointer of two read", stepped("", value, other, pointer("p", 0x108, 0x104),
                                                            pointer("q", 0x110, 0x100)),
         stepped("*p = *q;", value, number("other", 0x104, 3450), pointer("p", 0x108, 0x104),
                 pointer("q", 0x110, 0x100)), ["stored 3450 into other, through p"]),
        ("a store through p of what q reads, both aimed at it",
         stepped("", other, pointer("p", 0x108, 0x104), pointer("q", 0x110, 0x104)),
         stepped("*p = *q + 1;", number("other", 0x104, 8), pointer("p", 0x108, 0x104), pointer("q", 0x110, 0x104)),
         ["stored 8 into other, through p"]),
        ("a change that either of two pointers may have made", stepped("", value, aimed, pointer("q", 0x110, 0x100)),
         stepped("++*valuePtr, ++*q;", number("value", 0x100, 3452), aimed, pointer("q", 0x110, 0x100)),
         ["value changed from 3450 to 3452"]),
        ("a store through an element's pointer", stepped("", array("numbers", 0x100, [1, 2]), pointer("p", 0x108, 0x100)),
         stepped("p[1] = 5;", array("numbers", 0x100, [1, 5]), pointer("p", 0x108, 0x100)),
         ["stored 5 into numbers[1], through p"]),
        ("a store through a pointer to a pointer", stepped("", value, aimed, pointer("pp", 0x110, 0x108, "int *")),
         stepped("**pp = 10;", stored, aimed, pointer("pp", 0x110, 0x108, "int *")),
         ["stored 10 into value, through pp"]),
        ("a store through a reference", stepped("", value, references=[("alias", "int &", 0x100)]),
         stepped("alias = 10;", stored, references=[("alias", "int &", 0x100)]),
         ["stored 10 into value, through the reference alias"]),
        ("a pointer aimed again", stepped("", value, other, aimed),
         stepped("valuePtr = &other;", value, other, pointer("valuePtr", 0x108, 0x104)),
         ["valuePtr now points at other"]),
        ("a block made for an element", stepped("", rows(0, 0)),
         stepped("rows[1] = new int[3];", rows(0, 0x5000), heap=[block_of(2, 0x5000, array("", 0x5000, [0, 0, 0]), "new[]")]),
         ["made block 2 (new int[3]); rows[1] points at it"]),
        ("a block freed", stepped("", pointer("p", 0x108, 0x5000), pointer("q", 0x110, 0x5000),
                                  heap=[block_of(1, 0x5000, number("", 0x5000, 5))]),
         stepped("delete p;", pointer("p", 0x108, 0x5000), pointer("q", 0x110, 0x5000),
                 heap=[block_of(1, 0x5000, number("", 0x5000, 5), freed=True)]),
         ["freed block 1 (new int); p and q dangle"]),
        ("a call entered", stepped("", value, aimed),
         stepped("store(valuePtr, 10);", value, aimed,
                 frames=[frame_of("store", 2, pointer("target", 0x80, 0x100), number("number", 0x88, 10))]),
         ["called store(): target points at value, number is 10"]),
        ("a call returned", stepped("", stored, aimed, frames=[frame_of("store", 2, pointer("target", 0x80, 0x100))]),
         stepped("} store() returned", stored, aimed), ["store() returned; its frame is gone"]),
        ("a block's end", stepped("", value, number("i", 0x10c, 3)), stepped("} the block ends", value),
         ["i is gone"]),
        ("main's return", stepped("", value), stepped("return 0;", main_returned=True),
         ["main() returned; its frame is gone"]),
        ("a line that changes nothing drawn", stepped("", value, aimed), stepped("std::cout << value;", value, aimed),
         ["nothing drawn changed"])]:
    check("the words of %s" % what, expected, changes.said(before, after))

for what, before, after, expected in [
        ("a call entered by its statement", stepped("", value), stepped("store(valuePtr, 10);", value,
                                                                          frames=[frame_of("store", 2)]),
         "→ store(valuePtr, 10) called"),
        ("a call entered within a statement", stepped("", value), stepped("int r = twice(value);", value,
                                                                            frames=[frame_of("twice", 2)]),
         "→ twice() called, in: int r = twice(value);"),
        ("a statement that enters no call", stepped("", value), stepped("value = 10;", stored), "value = 10;")]:
    check("the heading of %s" % what, expected, changes.headed(before, after))

# Drawn: under the heading, within the terminal's width, in two lines at most.
many = stepped("several", *[number("v%d" % i, 0x100 + 4 * i, i) for i in range(20)])
many.said = changes.said(None, many)
text = as_text.draw(many, *Story().read(many), columns=40)
words_drawn = text.split("\n")[1:3]
check("the words of twenty new variables, in 40 columns: not two indented lines within the width, the last counting "
      "what is left out", (True, True, True),
      (all(line.startswith("   ") and len(line) <= 40 for line in words_drawn), "main()" == text.split("\n")[3],
       words_drawn[-1].endswith(" more changes")))
stored_step = stepped("*valuePtr = 10;", stored, aimed)
stored_step.said = changes.said(stepped("", value, aimed), stored_step)
check("the words as read back from the drawing", "said stored 10 into value, through valuePtr",
      [f for f in drawing.facts(as_text.draw(stored_step, *Story().read(stored_step))) if f.startswith("said")][0])

if failures:
    print(failures[0])
    for failure in failures[1:]:
        print(failure)
    sys.exit(1)
