"""What the heap holds: the blocks the program's allocations make and free,
followed at the allocators' entries, and what each block holds, typed by
the pointers that reach it, node to node. Blocks are found by address
through an index kept beside them, so that a step costs what it draws
however many blocks there are."""
import bisect
import re
import sys

from .cells import Cell, every_cell, gone
from .memory import Block, UNWRITTEN

# The functions that make and free heap blocks, by their names in the
# libraries, and what each does. The 32-bit spellings take an unsigned int.
ALLOCATORS = {
    "malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "free": "free",
    "_Znwm": "new", "_Znam": "new[]", "_Znwj": "new", "_Znaj": "new[]",
    "_ZnwmRKSt9nothrow_t": "new", "_ZnamRKSt9nothrow_t": "new[]",
    "_ZdlPv": "delete", "_ZdaPv": "delete", "_ZdlPvm": "delete", "_ZdaPvm": "delete",
    "_ZdlPvj": "delete", "_ZdaPvj": "delete",
}


def kind_rank(name):
    """Which of several types of pointer to a block says most of it."""
    return 1 if "char" in name else 0


class Heap:
    def __init__(self, side, cells, own):
        self.side, self.cells, self.own = side, cells, own
        self.made_blocks = {}       # made -> block, in the order made: those in use, and those freed still drawn
        self.numbered = 0           # blocks numbered so far, as the program reaches them
        self.entries = {}           # address of an allocator's entry -> what it does
        self.kinds = {}             # block's order made -> (owner, type) once known
        self.made_count = 0
        self.early = False          # whether main has yet to begin
        self.pointed = {}           # a pointer's address -> (address it held, the block there)
        self.kept = {}              # block's order made -> (its shape, bytes, cells, what making them found)
        self.counted = {}           # block's order made -> (where its elements begin, their type), for new[]
        # The index: every block of self.blocks by its address, sorted, and
        # the largest size among them, which bounds how far below an
        # address a block holding it may begin.
        self.starts, self.sorted, self.longest = [], [], 1
        if side.reads_calls:
            for name, kind in ALLOCATORS.items():
                for address in side.break_at_function(name):
                    self.entries[address] = kind

    # --- the index --------------------------------------------------------

    @property
    def blocks(self):
        return list(self.made_blocks.values())

    def add(self, block):
        self.made_blocks[block.made] = block
        at = bisect.bisect_right(self.starts, block.address)
        self.starts.insert(at, block.address)
        self.sorted.insert(at, block)
        self.longest = max(self.longest, block.size)

    def drop(self, dropped):
        for block in dropped:
            del self.made_blocks[block.made]
            at = bisect.bisect_left(self.starts, block.address)
            while self.sorted[at] is not block:
                at += 1
            del self.starts[at], self.sorted[at]

    def near(self, low, high):
        """The blocks that may hold a byte of [low, high), in the order made."""
        at = bisect.bisect_left(self.starts, high)
        found = []
        while at > 0 and self.starts[at - 1] + self.longest > low:
            at -= 1
            found.append(self.sorted[at])
        return sorted(found, key=made)

    def holding(self, address):
        """The blocks in use that hold the address, in the order made."""
        return [b for b in self.near(address, address + 1)
                if not b.freed and b.address <= address < b.address + max(b.size, 1)]

    def block_at(self, address):
        return next((b for b in self.near(address, address + 1) if b.address == address and not b.freed), None)

    # --- the allocators ---------------------------------------------------

    def at_allocator(self):
        """Where the program is stopped at the entry of an allocation or
        release function: follows the call to its return, and records the
        block it made or freed, where the program's code made the call
        (a vector's, inlined there, included) or called the library
        function that did (strdup). The library's own blocks, such as the
        buffer of standard output, are drawn only once a pointer of the
        program's reaches one."""
        side = self.side
        frames = iter(side.frames())
        kind = self.entries.get(next(frames).pc)
        if kind is None:
            return False
        caller = next(frames, None)
        if caller is None:
            # A stack the debugger cannot unwind (lldb, called from the
            # dynamic loader) is none of the program's: out, as the side can.
            side.step_out()
            return True
        library = "" if caller.in_program else self.called_from_program(caller, frames)
        depth = side.depth()
        asked = self.asked(kind)
        # Out to the caller, past the calls made inside (new calls malloc),
        # which are not the program's. new[] may end in a jump to new, which
        # returns for both.
        while True:
            side.step_out(quiet=True)
            if not side.alive() or side.signal() is not None:
                return True
            if side.depth() < depth:
                break
        if library is None:
            return True
        if kind in ("free", "delete"):
            self.freed(asked)
            return True
        self.made(kind, side.call_result(), *asked, library=library)
        return True

    def asked(self, kind):
        """What the call just entered asks for: the address it frees, or the
        size, the arguments in words, and the block realloc resizes."""
        side = self.side
        if kind in ("free", "delete"):
            return side.call_argument(0)
        if kind == "calloc":
            count, size = side.call_argument(0), side.call_argument(1)
            return count * size, "%d, %d" % (count, size), 0
        if kind == "realloc":
            size = side.call_argument(1)
            return size, "…, %d" % size, side.call_argument(0)
        size = side.call_argument(0)
        return size, "%d" % size, 0

    def called_from_program(self, caller, frames):
        """The library function the program's own code called, that made
        this call, or None where the program's code is not in the stack
        (the library starting up, or ending)."""
        newer = caller
        for frame in frames:
            if self.own(frame):
                # The C library's own names for its functions: strdup, not
                # __GI___strdup.
                return re.sub(r"^(__GI_)?_*", "", re.sub(r"\(.*", "", newer.function))
            newer = frame
        return None

    def made(self, kind, address, size, request, old, library=""):
        if address == 0:
            return
        kept = 0            # the bytes realloc copied
        if kind == "realloc" and old:
            block = self.block_at(old)
            kept = min(block.size, size) if block is not None else size
            if block is not None and address == old:
                # Grown or shrunk where it lies: named for the last request.
                block.made_by, block.request, block.size = kind, request, size
                self.longest = max(self.longest, size)
                self.unwrite(address + kept, size - kept)
                return
            self.freed(old)
        # A block whose memory lies over that of one freed before: the old
        # one is drawn no more. One not seen freed (by another thread, or
        # after the drawings stopped) was freed all the same.
        near = self.near(address, address + max(size, 1))
        for b in near:
            if b.address < address + max(size, 1) and address < b.address + max(b.size, 1):
                b.freed = True
        self.drop([b for b in near if b.freed and b.address < address + size and address < b.address + b.size])
        # The library's own blocks are numbered once the program reaches
        # one: until then, it does not see them.
        if not library:
            self.numbered += 1
        self.made_count += 1
        self.add(Block(self.numbered if not library else 0, address, size, kind, request, library=library,
                       made=self.made_count, early=self.early))
        if kind in ("malloc", "new", "new[]"):
            self.unwrite(address, size)
        elif kind == "realloc":
            # What it copied of the old block is as written as it was there.
            self.unwrite(address + kept, size - kept)
            self.cells.filled.add(address, kept)

    def unwrite(self, address, size):
        if size > 0 and self.side.write(address, bytes([UNWRITTEN]) * size):
            self.cells.filled.add(address, size)

    def freed(self, address):
        block = self.block_at(address)
        if block is not None:
            block.freed = True
            self.cells.filled.remove(block.address, block.size)
            # What it held is gone: the allocator has the memory now, and
            # reads through a pointer left to it find the allocator's bytes.
            block.cells = [gone(cell) for cell in block.cells]

    # --- what each block holds ----------------------------------------------

    def type_blocks(self, tops):
        """What each block holds, as the typed pointers that reach it say: a
        vector's elements, else the type of a pointer to its start. A block
        is reached from the frames and static storage, and from the blocks
        typed so, node to node, a pass a link; a type once known stays with
        the block. Returns the pointers that reach anything, as (address,
        type, owner)."""
        aimed = self.aimed(tops)
        at = {}                     # an address -> the pointers found to it, in order
        waiting = [block for block in self.blocks if not block.freed]
        tried = {}                  # an address -> the blocks there no pointer found so far could type
        found = aimed
        while waiting:
            for pointer in found:
                at.setdefault(pointer[0], []).append(pointer)
            typed = []
            for block in waiting:
                if self.type_block(block, at.get(block.address, ())):
                    typed.append(block)
                else:
                    tried.setdefault(block.address, []).append(block)
            if not typed:
                break
            found = self.aimed([block.cells[0] for block in typed])
            aimed += found
            # Only a block that a pointer just found reaches can be typed in
            # the next pass: the others were tried with every pointer before.
            waiting = sorted((block for address in set(pointer[0] for pointer in found)
                              for block in tried.pop(address, ())), key=made)
        for block in sorted((block for blocks in tried.values() for block in blocks), key=made):
            self.untyped(block, aimed)
        return aimed

    def untyped(self, block, aimed):
        if block.made in self.kinds:
            self.type_block(block, [])
            return
        if self.counts_block(block) or self.counted_array(block, aimed):
            return
        raw = self.side.read(block.address, block.size) or b""
        # Without a type its bytes mean nothing: they are not read as
        # values, and the fill shows through none of them.
        text = "?" if self.cells.unwritten(block.address, block.size, raw) else "…"
        cell = Cell("", "%d bytes" % block.size, block.address, block.size, text=text)
        if text != "?":
            cell.notes.append("its type is not known: no typed pointer reaches it")
        block.cells = [cell]

    def counts_block(self, block):
        """A shared pointer's block of owner counts, which the library keeps,
        and where make_shared made the object in the same block, the object
        after them."""
        for control, element, kind, name in self.cells.shared:
            if control != block.address:
                continue
            if block.address < element < block.address + block.size and kind.size:
                content = self.cells.top_cell(self.side.value_at(element, kind), "", element)
                content.notes.append("after %d bytes of the counts of its owners" % (element - block.address))
                block.owner, block.cells = "%s's object and owner counts" % name, [content]
            else:
                block.owner = "%s's owner counts" % name
                block.cells = [Cell("", "%d bytes" % block.size, block.address, block.size, text="…",
                                    notes=["kept by the library"])]
            return True
        return False

    def counted_array(self, block, aimed):
        """new T[n] of a class with a destructor: the count of its elements
        first, which delete[] reads, then the elements, where the pointer
        the program holds points."""
        if block.made_by != "new[]":
            return False
        # Once known, where the elements begin stays known: while the
        # constructors run, only this may point into the block, at an
        # element past the first.
        kept = self.counted.get(block.made)
        for target, kind, _ in list(aimed) + ([kept + ("",)] if kept else []):
            ahead = target - block.address
            if ahead not in (4, 8, 16) or not kind.size or kind.function:
                continue
            width = min(ahead, 8)
            count = int.from_bytes(self.side.read(target - width, width) or b"", sys.byteorder)
            if count and count * kind.size == block.size - ahead:
                content = self.cells.top_cell(self.side.value_at(target, kind, count), "", target)
                content.notes.append("after %d bytes that count its %d elements" % (ahead, count))
                block.cells = [content]
                self.counted[block.made] = (target, kind)
                return True
        return False

    def aimed(self, tops):
        """(address, type, owner) of the typed pointers in the cells given,
        written, and of those a library type holds."""
        found = []
        types = self.cells.pointee_types
        for top in tops:
            for cell in every_cell(top):
                if id(cell) in types and cell.text != "?" and not self.dangles(cell):
                    kind, owner = types[id(cell)]
                    found.append((cell.target, kind, owner))
        hidden, self.cells.hidden = self.cells.hidden, []
        return found + [(p.number(), p.pointee(), owner) for p, owner in hidden]

    def dangles(self, cell):
        """Whether a pointer still holds the address of a block since freed:
        what lies there now is not its to type."""
        block = next(iter(self.holding(cell.target)), None)
        before = self.pointed.get(cell.address)
        if before is not None and before[0] == cell.target and before[1] is not None and before[1] is not block:
            return True
        self.pointed[cell.address] = (cell.target, block)
        return False

    def type_block(self, block, aimed):
        # A void pointer says nothing of what is there (gdb gives void a
        # size of 1, lldb none).
        fits = []
        for target, kind, owner in aimed:
            if target != block.address or kind.name == "void" or not kind.size:
                continue
            # A pointer to a base class reaches an object of a class made
            # from it: the object's vtable names which.
            kind = self.side.dynamic_type(target, kind) or kind
            # The program's new makes one object, of just its size: a base
            # class's smaller size would divide it into an array that is not
            # there. (A library's new, for a vector, makes room for many.)
            if block.size % kind.size == 0 and (block.made_by != "new" or owner or block.size == kind.size):
                fits.append((owner, kind))
        fits.sort(key=lambda fit: (not fit[0], kind_rank(fit[1].name)))
        known = self.kinds.get(block.made)
        if fits and (known is None or (not fits[0][0], kind_rank(fits[0][1].name)) <=
                     (not known[0], kind_rank(known[1].name))):
            known = self.kinds[block.made] = fits[0]
        if known is None:
            return False
        owner, kind = known
        block.owner = owner
        count = block.size // kind.size
        # What a block holds is read from the debugger again only where its
        # bytes, or its type, changed since the last step.
        shape = (kind.name, kind.size, count, block.made_by)
        raw = self.side.read(block.address, block.size)
        kept = self.kept.get(block.made)
        if kept is not None and raw is not None and kept[0] == shape and kept[1] == raw:
            block.cells = kept[2]
            self.cells.found_again(kept[3])
            return True
        self.cells.begin_record()
        value = self.side.value_at(block.address, kind, None if count == 1 and block.made_by != "new[]" else count)
        block.cells = [self.cells.top_cell(value, "", block.address)]
        found = self.cells.found_in(block.cells)
        if raw is not None and found is not None:
            self.kept[block.made] = (shape, raw, block.cells, found)
        else:
            self.kept.pop(block.made, None)
        return True

    def number_reached(self, aimed):
        """Numbers the library's blocks a pointer of the program's reaches,
        in the order made: from then on the program sees them."""
        reached = set()
        for target, _, _ in aimed:
            reached.update(id(b) for b in self.holding(target) if not b.number)
        for block in self.made_blocks.values():
            if id(block) in reached:
                self.numbered += 1
                block.number = self.numbered


def made(block):
    return block.made
