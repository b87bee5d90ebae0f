"""The record of a run, step by step, and what each pointer in it points at.

A debugger side fills a Step after each statement; a drawing reads it. This
module knows nothing of either: only of memory, as frames, variables, their
cells, heap blocks and static storage, each at an address.
"""
import bisect
import heapq
import math
from dataclasses import dataclass, field

# What a debugger side writes over memory that the program has not written
# yet: a new frame's locals, a new heap block. A cell whose bytes still all
# hold it is drawn as "?".
UNWRITTEN = 0xA5


@dataclass
class Cell:
    """A variable, an element or a member: what lies at an address."""
    name: str                 # "value", "[1]" or "y"
    type: str                 # as the debugger spells it
    address: int
    size: int
    text: str = ""            # what it holds; "?" when not written yet
    pointer: bool = False
    target: int = 0           # for a pointer: the address it holds
    pointee: str = ""         # the type pointed at, typedefs and const stripped
    kind: str = ""            # "array" or "struct" for cells with cells
    cells: list = field(default_factory=list)
    more: int = 0             # elements of an array left out of cells
    notes: list = field(default_factory=list)
    function: str = ""        # for a pointer to a function: the function's name


@dataclass
class Frame:
    function: str             # "main"
    call: int                 # which call this is, counted over the run
    cells: list = field(default_factory=list)
    references: list = field(default_factory=list)   # (name, type, address)


@dataclass
class Block:
    """A block of heap memory that the program asked for, itself or through
    a library function it called."""
    number: int               # in the order they were made
    address: int
    size: int                 # as asked for, not as the allocator rounds it
    made_by: str              # "new", "new[]", "malloc", "calloc" or "realloc"
    request: str = ""         # the arguments, as in "3, 4" for calloc
    freed: bool = False
    owner: str = ""           # "v" when it holds the elements of vector v
    cells: list = field(default_factory=list)        # its content, where typed
    library: str = ""         # the library function the program called that
    #                           made it, as "strdup"; "" for the program's own
    made: int = 0             # the order it was made in, the library's included
    early: bool = False       # made before main began, as the statics were built


@dataclass
class Step:
    heading: str              # the statement that has just run
    line: int = 0
    frames: list = field(default_factory=list)       # main first
    heap: list = field(default_factory=list)
    statics: list = field(default_factory=list)      # every static variable known
    touched: list = field(default_factory=list)      # names of those the code has used
    literals: list = field(default_factory=list)     # string literals, as char arrays
    arguments: list = field(default_factory=list)    # main's argv and its strings, as the system set them up
    main_returned: bool = False     # the step returned from main: no frame is left
    errors: list = field(default_factory=list)     # memcheck's errors of the statement, each a sentence
    erred: list = field(default_factory=list)      # where the blocks those errors touched begin
    said: list = field(default_factory=list)         # what the statement did, in clauses of words


@dataclass
class Aim:
    """Where a pointer points, in words, and the cell an arrow ends at."""
    words: str
    cell: object = None       # the Cell, where it is drawn
    whole: bool = False       # the arrow ends at a whole variable or block
    dangling: bool = False


def block_name(block):
    """A block's own name, which says which block it is: its number, in the
    order the program made them, and what it was made as."""
    return "block %d (%s)" % (block.number, made_as(block))


def made_as(block):
    if block.library and not block.owner:
        return "%s in %s()" % (made_by(block), block.library)
    return made_by(block)


def made_by(block):
    content = block.cells[0] if block.cells else None
    if block.owner:
        return block.owner
    if block.made_by == "new" and content is not None:
        return "new %s" % content.type
    if block.made_by == "new[]" and content is not None:
        if content.kind == "array":
            element = content.type.rsplit("[", 1)[0].rstrip()
            return "new %s[%d]" % (element, len(content.cells) + content.more)
        return "new %s[1]" % content.type
    if block.made_by in ("new", "new[]"):
        return "%s, %d bytes" % (block.made_by, block.size)
    return "%s(%s)" % (block.made_by, block.request)


def leaves(cell, path):
    """(path, cell) for the cell and every cell inside it."""
    yield path, cell
    for inner in cell.cells:
        step = inner.name if inner.name.startswith("[") else "." + inner.name
        yield from leaves(inner, path + step)


def same_type(a, b):
    return a.replace("const ", "").replace("volatile ", "").strip() == \
        b.replace("const ", "").replace("volatile ", "").strip()


def descend(cell, path, address, pointee):
    """The cell at the address that a pointer to pointee means: the one of
    that type, or the outermost that begins there where the type says
    nothing (void), or the innermost that holds the address."""
    if pointee == "void":
        pointee = ""
    while True:
        if cell.address == address and (not pointee or same_type(cell.type, pointee)):
            return path, cell
        inner = [c for c in cell.cells if c.address <= address < c.address + max(c.size, 1)]
        if cell.kind == "struct" and cell.address == address and pointee and \
                not any(same_type(c.type, pointee) for _, c in leaves(cell, "") if c.address == address):
            # Of another type than any member that begins here: a pointer to
            # a base class of the object, or to its bytes, is to it whole.
            return path, cell
        if not inner and cell.more and cell.cells and cell.cells[0].size:
            # An element of those left out of the drawing: named, with no
            # arrow, as its cell is not drawn.
            size = cell.cells[0].size
            index = (address - cell.address) // size
            return path + "[%d]" % index, Cell("[%d]" % index, cell.cells[0].type, cell.address + index * size, size)
        if not inner:
            return path, cell
        cell = inner[0]
        path += cell.name if cell.name.startswith("[") else "." + cell.name


def member_arrays_ending_at(cell, path, address):
    """(path, cell) of the arrays, members of a struct within the cell, that
    end just before the address, where another member begins: s.a in
    struct { int a[3]; int guard; }. A row of an array is none: the next
    row begins where it ends, and a pointer there is to that row."""
    for inner in cell.cells:
        name = inner.name if inner.name.startswith("[") else "." + inner.name
        if cell.kind == "struct" and inner.kind == "array" and inner.address < address == inner.address + inner.size:
            yield path + name, inner
        if inner.address <= address < inner.address + inner.size:
            yield from member_arrays_ending_at(inner, path + name, address)


def first_holding(spans):
    """The address line in pieces, where any of the spans (start, end, value)
    begins or ends: the pieces' starts, sorted, and for each piece the value
    of the first span, in the order given, that holds it; None where none
    does. The spans may overlap."""
    starts, values = [], []
    holding = []    # indexes of the spans begun, the first in the order on top

    def mark(at, value):
        # Of pieces that begin at one address, held_by takes the last.
        if value is not (values[-1] if values else None):
            starts.append(at)
            values.append(value)

    def close(by):
        # A span on top that has ended gives way to the first under it that
        # has not; those it hid may have ended too.
        while holding and spans[holding[0]][1] <= by:
            end = spans[heapq.heappop(holding)][1]
            while holding and spans[holding[0]][1] <= end:
                heapq.heappop(holding)
            mark(end, spans[holding[0]][2] if holding else None)

    by_start = sorted((i for i in range(len(spans)) if spans[i][0] < spans[i][1]), key=lambda i: spans[i][0])
    for i in by_start:
        close(spans[i][0])
        heapq.heappush(holding, i)
        mark(spans[i][0], spans[holding[0]][2])
    close(math.inf)
    return starts, values


def held_by(pieces, address):
    """The value of the piece that holds the address, of (starts, values)."""
    starts, values = pieces
    i = bisect.bisect_right(starts, address) - 1
    return values[i] if i >= 0 else None


def paint(pieces, start, end, value):
    """Lays the span over the pieces: from start to end, the value is now
    the one held, whatever was before."""
    starts, values = pieces
    i = bisect.bisect_left(starts, start)
    j = bisect.bisect_right(starts, end)
    after = values[j - 1] if j > 0 else None
    starts[i:j] = [start, end]
    values[i:j] = [value, after]


class Places:
    """A step's places, (owner, words, cell, area) in the order Story.places
    gives them, indexed by address, and its frames and blocks by number."""

    def __init__(self, step, places):
        self.step = step
        self.holding = first_holding([(top.address, top.address + max(top.size, 1), place)
                                      for place in places for top in [place[2]]])
        self.ending = {}        # address just past the end -> the first array or block that ends there
        for place in places:
            top = place[2]
            # An empty place holds the address it ends at.
            if top.size and (top.kind == "array" or place[3] == "heap"):
                self.ending.setdefault(top.address + top.size, place)
        self.frames = {}
        for frame in step.frames:
            self.frames.setdefault(frame.call, frame)
        self.blocks = {block.number for block in step.heap if not block.freed}
        self.freed_blocks = None
        self.unknown_names = None

    def freed(self):
        """The freed blocks by address, the last made first; made when first
        asked for, as most steps have no pointer that needs them."""
        if self.freed_blocks is None:
            # Just past its end is into it too: where a walk along it stopped.
            self.freed_blocks = first_holding([(block.address, block.address + block.size + 1, block)
                                               for block in reversed(self.step.heap) if block.freed])
        return self.freed_blocks

    def unknown(self):
        """The variables whose type the debug information does not give."""
        if self.unknown_names is None:
            self.unknown_names = [c.name for f in self.step.frames for c in f.cells if not c.size and not c.cells]
        return self.unknown_names


class Story:
    """Reads the steps of one run in order, and says of each pointer in a
    step where it points. It remembers what each pointer was aimed at, so
    that a pointer left holding the address of a call that has returned, or
    of a block that has been freed, is said to dangle even where something
    new lies at that address now."""

    def __init__(self, readable=None):
        # readable(address): whether the program can read the byte there, as
        # its debugger says, where one is asked; a pointer to readable memory
        # none of the run's places hold is to the library's or the system's.
        self.readable = readable
        self.gone = ([], [])  # (words, call) of the variables of returned calls, in
        #                       pieces by address, the latest over those before: as
        #                       many as the addresses, however many calls return
        self.calls = {}       # call number -> the Frame, while it runs
        self.held = {}        # pointer's key -> (address it held, owner of its target,
        #                       its words, whether it was inside that target)
        self.indexed = None   # the Places of the step being read

    def places(self, step):
        """Every top-level object of the step: (owner, words, cell, area)."""
        for frame in step.frames:
            for cell in frame.cells:
                yield ("call", frame.call), cell.name, cell, "frame"
        for block in step.heap:
            if block.freed:
                continue
            content = block.cells[0] if block.cells else Cell("", "", block.address, block.size)
            yield ("block", block.number), block_name(block), content, "heap"
        for cell in step.statics:
            yield ("static",), cell.name, cell, "static"
        for cell in step.literals:
            yield ("static",), 'the string literal %s' % cell.text, cell, "literal"
        for cell in step.arguments:
            yield ("arguments",), cell.name, cell, "arguments"

    def index(self, step):
        """The step's Places, made once for all its pointers."""
        if self.indexed is None or self.indexed.step is not step:
            self.indexed = Places(step, list(self.places(step)))
        return self.indexed

    def locate(self, step, address, pointee, inside_first=False):
        """(owner, words, cell, whole) for live storage at the address. An
        address just past the end of an array, where something else begins,
        is taken to be past the end, unless told otherwise."""
        index = self.index(step)
        inside = held_by(index.holding, address)
        past = index.ending.get(address)
        also = None
        if past and inside and past[3] == inside[3] in ("literal", "arguments") and \
                inside[2].address == address and past[2].text.startswith('"'):
            # The compiler lays literals end to end, as the system does the
            # arguments, and each ends in its \0, which a walk along it stops
            # at: the address is the next one's, as names[1] is "bob" beside
            # "ann".
            also, past = "also one past the end of %s" % past[1], None
        if past and inside and pointee and pointee != "void" and past[2].cells and \
                not same_type(past[2].cells[0].type, pointee):
            # Of another type than the array's elements (a char ** after an
            # int array), the pointer cannot have stepped along them: it
            # is to what begins there, where that is of its type.
            path, cell = descend(inside[2], "", address, pointee)
            if cell is not None and cell.address == address and same_type(cell.type, pointee):
                past = None
        if past and not (inside_first and inside):
            owner, words, top, area = past
            said = "one past the end of %s" % words
            if inside:
                said += ", where %s begins" % inside[1]
            return owner, said, None, False
        if not inside:
            return None
        owner, words, top, area = inside
        path, cell = descend(top, "", address, pointee)
        # Paths within a block, a literal or the arguments follow a comma.
        joined = (lambda inner: words + ", " + inner) if area in ("heap", "literal", "arguments") else \
            (lambda inner: words + inner)
        # A pointer of the elements' type, as s.a + 3 is: past the end, as
        # past a variable's array, and no arrow to what begins there. (An
        # int pointer after a char array is to the member there.)
        ends = [end for end, array in member_arrays_ending_at(top, "", address)
                if not pointee or pointee == "void" or not array.cells or same_type(array.cells[0].type, pointee)]
        if ends and not inside_first:
            said = "one past the end of %s" % joined(ends[0])
            if path and cell.address == address:
                said += ", where %s begins" % joined(path)
            return owner, said, None, False
        if path:
            words = joined(path)
        if cell.address != address:
            words = "byte %d of %s" % (address - cell.address, words)
        if also:
            words += ", " + also
        return owner, words, cell, cell is top

    def freed_at(self, step, address):
        return held_by(self.index(step).freed(), address)

    def gone_at(self, address):
        return held_by(self.gone, address)

    def where(self, step, found):
        owner, words = found[0], found[1]
        frame = self.index(step).frames.get(owner[1]) if owner[0] == "call" else None
        return "%s of %s()" % (words, frame.function) if frame else words

    def alive(self, step, owner):
        if owner is None or owner[0] in ("static", "arguments"):
            return True
        if owner[0] == "call":
            return owner[1] in self.index(step).frames
        return owner[1] in self.index(step).blocks

    def aim(self, step, key, cell):
        if cell.text == "?":
            return Aim("not written yet: it holds no address")
        if cell.target == 0:
            return Aim("a null pointer: it points at nothing")
        if cell.function:
            return Aim("→ the function %s()" % cell.function)
        before = self.held.get(key)
        # A pointer that still holds the address it held is still aimed at
        # what it was: at value, say, though an array declared later ends
        # just before value.
        unchanged = before is not None and before[0] == cell.target
        found = self.locate(step, cell.target, cell.pointee, unchanged and before[3])
        if found is not None and found[2] is cell:
            return Aim("points at itself")
        if before is not None and before[0] == cell.target and not self.alive(step, before[1]):
            # Still the address it held, but what it pointed at is gone.
            owner, words = before[1], before[2]
            what = "which was freed" if owner[0] == "block" else "whose call has returned"
            said = "dangling: points at %s, %s" % (words, what)
            if found is not None:
                said += " (%s lies there now)" % self.where(step, found)
            self.held[key] = (cell.target, owner, words, False)
            return Aim(said, dangling=True)
        if unchanged and before[1] is not None and before[2] and not before[2].startswith("byte ") \
                and found is not None and found[2] is not None and found[2].address != cell.target:
            # Still the address it held, in what it pointed into, but no
            # cell begins there now: what it pointed at has moved (a
            # string's characters, once the string is long).
            said = "dangling: points at %s, which is no longer there (%s lies there now)" % (before[2], found[1])
            return Aim(said, dangling=True)
        if found is not None:
            owner, words, target, whole = found
            self.held[key] = (cell.target, owner, self.where(step, found), target is not None)
            return Aim("→ " + words, target, whole)
        self.held[key] = (cell.target, None, "", False)
        block = self.freed_at(step, cell.target)
        if block is not None:
            return Aim("dangling: points into %s, which was freed" % block_name(block), dangling=True)
        gone = self.gone_at(cell.target)
        if gone is not None:
            self.held[key] = (cell.target, ("call", gone[1]), gone[0], False)
            return Aim("dangling: points at %s, whose call has returned" % gone[0], dangling=True)
        unknown = self.index(step).unknown()
        if unknown:
            return Aim("0x%x: no storage the drawer can see; the type of %s is not in the debug information"
                       % (cell.target, ", ".join(unknown)))
        if self.readable is not None and self.readable(cell.target):
            return Aim("0x%x: memory the library or the system keeps, which the drawer does not draw" % cell.target)
        return Aim("0x%x: no storage the program has" % cell.target)

    def read(self, step):
        """The aims of the step's pointers, by id of their cells, and the
        static variables and literals to draw: those the code has used or a
        pointer points at."""
        self.indexed = None
        running = self.index(step).frames
        for call, frame in list(self.calls.items()):
            if call not in running:
                for cell in frame.cells:
                    paint(self.gone, cell.address, cell.address + max(cell.size, 1),
                          ("%s of %s()" % (cell.name, frame.function), call))
                del self.calls[call]
        for frame in step.frames:
            self.calls[frame.call] = frame
        aims = {}
        aimed = set()
        owners = [(("call", f.call), c) for f in step.frames for c in f.cells]
        owners += [(("block", b.number), c) for b in step.heap for c in b.cells]
        owners += [(("static",), c) for c in step.statics]
        owners += [(("arguments",), c) for c in step.arguments]
        for owner, top in owners:
            for path, cell in leaves(top, top.name):
                if cell.pointer:
                    aims[id(cell)] = aim = self.aim(step, owner + (path,), cell)
                    if aim.cell is not None:
                        aimed.add(id(aim.cell))
        statics = []
        touched = set(step.touched)
        for cell in step.statics:
            if cell.name in touched or any(id(c) in aimed for _, c in leaves(cell, "")):
                statics.append(cell)
        literals = [cell for cell in step.literals if any(id(c) in aimed for _, c in leaves(cell, ""))]
        return aims, statics, literals
