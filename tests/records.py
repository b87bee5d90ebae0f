"""Checks the drawer's record of memory and its text drawing on their own,
from steps made here by hand, with no debugger: where each pointer is said to
point, and that each arrow drawn ends at that box or cell (traced back by
tests/drawing.py). Says in one line what is wrong, first, and exits 1."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(here), here]

from drawer.memory import Block, Cell, Frame, Step, Story  # noqa: E402
from drawer import as_text  # noqa: E402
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


def said(step, story=None):
    """What is said of each pointer of the step, by its name, and the facts
    that its drawing shows."""
    story = story or Story()
    aims, statics, literals = story.read(step)
    words = {}
    for frame in step.frames:
        for cell in frame.cells:
            if id(cell) in aims:
                words[cell.name] = aims[id(cell)].words
    text = as_text.draw(step, aims, statics, literals)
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

# Not written yet; a size of one byte; plain ASCII.
words, facts, text = said(Step("unwritten", frames=[main_frame(
    Cell("p", "int *", 0x200, 8, text="?", pointer=True), number("c", 0x208, "'a'", "char", 1))]))
check("an unwritten pointer", "not written yet: it holds no address", words["p"])
check("the box of an unwritten pointer", "box p = ? @ 0x200 8", next(f for f in facts if f.startswith("box p ")))
check("the size of a char", True, "char, 1 byte at 0x208" in text)
aims, _, _ = Story().read(step)
ascii_text = as_text.draw(step, aims, [], [], as_text.ASCII)
check("the ASCII drawing has only ASCII", True, all(ord(c) < 128 for c in ascii_text))

if failures:
    print(failures[0])
    for failure in failures[1:]:
        print(failure)
    sys.exit(1)
