"""Runs the program in gdb a statement at a time and fills a record of each
step: the frames of the program's own functions and their variables, the
heap blocks that its code has asked for, and the static storage it uses.

Heap blocks are followed by breakpoints at the entry of the allocation and
release functions, counting only the calls made from the program's own code
(a vector's, inlined there, included; the library's own, such as the
buffer of standard output, not). Memory not written yet is found by writing
a known byte over a new frame's locals and a new block at once: what still
holds it has not been written by the program.
"""
import os
import re
import shlex
import signal

import gdb

from .memory import Block, Cell, Frame, Step, Story, UNWRITTEN
from . import as_text
from .output import LIMIT, CELLS_SHOWN, Page, Refusal, Text, char_text, kind_rank, source_lines, source_text

def registers():
    """The registers of the first two arguments and of the result, on this
    machine, as gdb names them; None where the drawer does not know them."""
    name = gdb.selected_frame().architecture().name()
    if "x86-64" in name:
        return "$rdi", "$rsi", "$rax"
    if name.startswith("aarch64"):
        return "$x0", "$x1", "$x0"
    if name.startswith("arm"):
        return "$r0", "$r1", "$r0"
    if name.startswith("i386"):
        return "*(unsigned int *)($sp + 4)", "*(unsigned int *)($sp + 8)", "$eax"
    return None


# The functions that make and free heap blocks, by their names in the
# libraries, and what each does. The 32-bit spellings take an unsigned int.
ALLOCATORS = {
    "malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "free": "free",
    "_Znwm": "new", "_Znam": "new[]", "_Znwj": "new", "_Znaj": "new[]",
    "_ZnwmRKSt9nothrow_t": "new", "_ZnamRKSt9nothrow_t": "new[]",
    "_ZdlPv": "delete", "_ZdaPv": "delete", "_ZdlPvm": "delete", "_ZdaPvm": "delete",
    "_ZdlPvj": "delete", "_ZdaPvj": "delete",
}


class Entry(gdb.Breakpoint):
    def __init__(self, run, name, kind):
        super().__init__("*" + name, internal=True)
        self.run, self.kind = run, kind

    def stop(self):
        try:
            self.run.called(self.kind)
        except (gdb.error, ValueError, OverflowError) as error:
            self.run.trouble = str(error)
        return False


class Return(gdb.Breakpoint):
    def __init__(self, run, pc):
        super().__init__("*0x%x" % pc, internal=True)
        self.run, self.waiting = run, []

    def stop(self):
        try:
            self.run.returned(self)
        except (gdb.error, ValueError, OverflowError) as error:
            self.run.trouble = str(error)
        return False


class Call:
    """What is known of one running call of the program's own functions."""

    def __init__(self, frame, number):
        self.frame = frame
        self.number = number
        self.declared = set()
        self.addresses = {}


def key(symbol):
    return (symbol.name, symbol.line)


def symbols_in_scope(frame):
    block = frame.block()
    symbols = []
    while block is not None:
        symbols = [s for s in block if (s.is_variable or s.is_argument)] + symbols
        if block.function is not None:
            break
        block = block.superblock
    return symbols


def all_locals(frame):
    """Every local variable of the frame's function, in whichever block."""
    function = frame.block()
    while function.function is None:
        function = function.superblock
    blocks = {}
    table = frame.find_sal().symtab.linetable()
    for entry in table:
        if function.start <= entry.pc < function.end:
            block = gdb.block_for_pc(entry.pc)
            while block is not None and block.function is None:
                blocks[(block.start, block.end)] = block
                block = block.superblock
    blocks[(function.start, function.end)] = function
    found = []
    for block in blocks.values():
        for symbol in block:
            if symbol.is_variable and not symbol.is_argument and symbol.addr_class != gdb.SYMBOL_LOC_STATIC:
                found.append(symbol)
    return found


class Run:
    def __init__(self, limit, lines, page=None):
        self.limit, self.lines, self.page = limit, lines, page
        self.calls = []
        self.counted = 0
        self.filled = []            # (address, size) written with UNWRITTEN
        self.heap = []
        self.blocks = 0
        self.following = True       # the heap, until drawing stops
        self.trouble = None
        self.returns = {}
        self.statics = {}
        self.touched = set()
        self.rodata = []
        self.literals = {}
        self.story = Story()

    # --- the heap -------------------------------------------------------

    def argument(self, which):
        return int(gdb.parse_and_eval(self.registers[which]).cast(gdb.lookup_type("unsigned long")))

    def called(self, kind):
        if not self.following:
            return
        frame = gdb.newest_frame()
        caller = frame.older()
        if caller is None:
            return
        pc = caller.pc()
        # Only the program's own calls: from its executable, with its debug
        # information (a vector's, inlined there, are).
        if gdb.solib_name(pc) is not None or gdb.find_pc_line(pc).symtab is None:
            return
        if kind in ("free", "delete"):
            self.freed(self.argument(0))
            return
        if kind == "calloc":
            count, size = self.argument(0), self.argument(1)
            asked = (count * size, "%d, %d" % (count, size), 0)
        elif kind == "realloc":
            size = self.argument(1)
            asked = (size, "…, %d" % size, self.argument(0))
        else:
            size = self.argument(0)
            asked = (size, "%d" % size, 0)
        sp = int(gdb.parse_and_eval("$sp"))
        if pc not in self.returns:
            self.returns[pc] = Return(self, pc)
        # new[] may end in a jump to new, which returns for both: the
        # outermost call is the one the program made.
        if any(waiting[0] == sp for waiting in self.returns[pc].waiting):
            return
        self.returns[pc].waiting.append((sp, kind) + asked)

    def returned(self, breakpoint):
        if not breakpoint.waiting:
            return
        sp = int(gdb.parse_and_eval("$sp"))
        entry_sp, kind, size, request, old = breakpoint.waiting[-1]
        if sp <= entry_sp:
            return          # a deeper call that returns to the same place
        breakpoint.waiting.pop()
        address = int(gdb.parse_and_eval(self.registers[2]).cast(gdb.lookup_type("unsigned long")))
        if address == 0:
            return
        if kind == "realloc" and old:
            block = self.block_at(old)
            if block is not None and address == old:
                block.size = size
                return
            self.freed(old)
        # A block whose memory lies over that of one freed before: the old
        # one is drawn no more.
        self.heap = [b for b in self.heap if not (b.freed and b.address < address + size and address < b.address + b.size)]
        self.blocks += 1
        self.heap.append(Block(self.blocks, address, size, kind, request))
        if kind in ("malloc", "new", "new[]") and size:
            gdb.selected_inferior().write_memory(address, bytes([UNWRITTEN]) * size)
            self.filled.append((address, size))

    def block_at(self, address):
        return next((b for b in self.heap if b.address == address and not b.freed), None)

    def freed(self, address):
        block = self.block_at(address)
        if block is not None:
            block.freed = True
            self.filled = [f for f in self.filled if f[0] != address]

    # --- memory as cells ------------------------------------------------

    def unwritten(self, address, size, raw):
        if size == 0 or any(byte != UNWRITTEN for byte in raw):
            return False
        return any(start <= address and address + size <= start + length for start, length in self.filled)

    def cell(self, value, name, address, raw, offset=0):
        """The cell of a value at an address, raw being the bytes of the
        variable it is part of, from offset."""
        kind = value.type.strip_typedefs()
        size = kind.sizeof
        cell = Cell(name, str(value.type), address, size)
        mine = raw[offset:offset + size]
        code = kind.code
        if code == gdb.TYPE_CODE_ARRAY:
            low, high = kind.range()
            element = kind.target()
            count = high - low + 1
            cell.kind = "array"
            shown = min(count, CELLS_SHOWN)
            cell.more = count - shown
            for i in range(shown):
                cell.cells.append(self.cell(value[low + i], "[%d]" % i, address + i * element.sizeof,
                                            raw, offset + i * element.sizeof))
            if element.strip_typedefs().code == gdb.TYPE_CODE_INT and element.sizeof == 1:
                cell.text = '"%s"' % "".join(c.text for c in cell.cells).split("\\0")[0]
            return cell
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            pointers = list(self.pointers_in(value)) if re.match(r"std::(__1::)?vector<", str(kind)) else []
            if len(pointers) >= 3:
                begin, end, capacity = (int(p) for p in pointers[:3])
                element = pointers[0].type.strip_typedefs().target()
                cell.pointer, cell.target = True, begin
                cell.pointee = str(element.strip_typedefs().unqualified())
                self.pointee_types[id(cell)] = (element, "%s's elements" % name)
                if element.sizeof:
                    cell.notes.append("%d elements, room for %d" % ((end - begin) // element.sizeof,
                                                                   (capacity - begin) // element.sizeof))
                return cell
            if str(kind).startswith(("std::", "__gnu_cxx::")) or not kind.fields():
                for pointer in self.pointers_in(value):
                    self.hidden.append((pointer, "%s's storage" % name))
                try:
                    cell.text = str(value)
                except gdb.error:
                    cell.text = "…"
                return cell
            cell.kind = "struct"
            for member in kind.fields():
                if not hasattr(member, "bitpos") or member.name is None:
                    continue
                if member.is_base_class:
                    base = self.cell(value[member], member.name, address + member.bitpos // 8,
                                     raw, offset + member.bitpos // 8)
                    cell.cells.extend(base.cells)
                    continue
                if member.bitsize:
                    cell.cells.append(Cell(member.name, str(member.type), address + member.bitpos // 8,
                                           0, text=str(value[member])))
                    continue
                cell.cells.append(self.cell(value[member], member.name, address + member.bitpos // 8,
                                            raw, offset + member.bitpos // 8))
            return cell
        if self.unwritten(address, size, mine):
            cell.text = "?"
            cell.pointer = code == gdb.TYPE_CODE_PTR
            return cell
        if code == gdb.TYPE_CODE_PTR:
            target = kind.target()
            cell.pointer, cell.target = True, int(value)
            cell.pointee = str(target.strip_typedefs().unqualified())
            self.pointee_types[id(cell)] = (target, "")
            return cell
        if code == gdb.TYPE_CODE_INT and size == 1 and "char" in str(kind):
            cell.text = char_text(int(value)) if name.startswith("[") else str(value)
            return cell
        try:
            cell.text = str(value)
        except gdb.error:
            cell.text = "…"
        return cell

    def pointers_in(self, value):
        for member in value.type.strip_typedefs().fields():
            if not hasattr(member, "bitpos"):
                continue
            inner = value[member]
            code = inner.type.strip_typedefs().code
            if code == gdb.TYPE_CODE_PTR:
                yield inner
            elif code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                yield from self.pointers_in(inner)

    def top_cell(self, value, name, address):
        size = value.type.strip_typedefs().sizeof
        try:
            raw = bytes(gdb.selected_inferior().read_memory(address, size))
        except gdb.MemoryError:
            return Cell(name, str(value.type), address, size, text="(cannot be read)")
        return self.cell(value, name, address, raw)

    # --- frames ---------------------------------------------------------

    def own(self, frame):
        sal = frame.find_sal()
        if sal.symtab is None or frame.function() is None:
            return False
        name = sal.symtab.fullname()
        return name == self.main_file or name.startswith(self.own_dir)

    def own_frames(self):
        """The frames of functions in the program's own source, main first."""
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            if self.own(frame):
                frames.append(frame)
            if frame.name() == "main":
                break
            frame = frame.older()
        return frames[::-1]

    def follow_calls(self, frames, previous_newest):
        calls = []
        for frame in frames:
            call = next((c for c in self.calls if c.frame == frame), None)
            if call is None:
                self.counted += 1
                call = Call(frame, self.counted)
                # Only a call just stepped into is at its start, before any
                # of its locals has been written.
                if previous_newest is not None and frame.older() == previous_newest or self.counted == 1:
                    self.fill(frame)
            call.frame = frame
            calls.append(call)
        self.calls = calls

    def fill(self, frame):
        for symbol in all_locals(frame):
            try:
                value = symbol.value(frame)
                if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    continue
                if value.address is None:
                    continue
                address, size = int(value.address), value.type.strip_typedefs().sizeof
                gdb.selected_inferior().write_memory(address, bytes([UNWRITTEN]) * size)
                self.filled.append((address, size))
            except (gdb.error, gdb.MemoryError):
                continue

    def declare(self, call, ran):
        frame = call.frame
        visible = symbols_in_scope(frame)
        keys = set(key(s) for s in visible)
        call.declared &= keys
        call.addresses = dict((k, a) for k, a in call.addresses.items() if k in keys)
        line = frame.find_sal().line
        for symbol in visible:
            # Passed over (a declaration without an initialiser has no code
            # of its own, so gdb never stops there), or just run.
            if symbol.line < line or (ran is not None and symbol.line == ran):
                call.declared.add(key(symbol))

    def frame_record(self, call):
        frame = call.frame
        record = Frame(frame.name() or "?", call.number)
        for symbol in symbols_in_scope(frame):
            if not symbol.is_argument and key(symbol) not in call.declared:
                continue
            if symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                self.touched.add(symbol.name)
                self.statics.setdefault(key(symbol), symbol)
                continue
            try:
                value = symbol.value(frame)
                kind = value.type.strip_typedefs().code
                if kind in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    record.references.append((symbol.name, str(value.type), int(value.referenced_value().address)))
                    continue
                # A variable stays where it was for as long as it lives. Where
                # it first was is kept, since the debug information of some
                # builds (sanitizers) loses track of it later in the frame.
                if key(symbol) not in call.addresses and value.address is not None:
                    call.addresses[key(symbol)] = int(value.address)
                if key(symbol) not in call.addresses or value.is_optimized_out:
                    continue
                address = call.addresses[key(symbol)]
                value = gdb.Value(address).cast(value.type.pointer()).dereference()
                record.cells.append(self.top_cell(value, symbol.name, address))
            except gdb.error:
                continue
        return record

    # --- static storage ------------------------------------------------

    def find_statics(self, frame):
        block = frame.block()
        for outer in (block.global_block, block.static_block):
            for symbol in outer:
                if symbol.is_variable and symbol.addr_class == gdb.SYMBOL_LOC_STATIC and symbol.symtab is not None \
                        and symbol.symtab.fullname() == self.main_file:
                    self.statics.setdefault(key(symbol), symbol)

    def static_cells(self):
        cells = []
        for symbol in self.statics.values():
            try:
                value = symbol.value()
                if value.address is None:
                    continue
                cells.append(self.top_cell(value, symbol.name, int(value.address)))
            except gdb.error:
                continue
        return cells

    def find_rodata(self):
        text = gdb.execute("info files", to_string=True)
        for match in re.finditer(r"^\s*0x([0-9a-f]+) - 0x([0-9a-f]+) is \.rodata$", text, re.M):
            self.rodata.append((int(match.group(1), 16), int(match.group(2), 16)))

    def literal(self, address):
        """The string literal that holds the address, as a char array."""
        for start, cell in self.literals.items():
            if start <= address < start + cell.size:
                return
        if not any(low <= address < high for low, high in self.rodata):
            return
        text = bytes(gdb.selected_inferior().read_memory(address, 64))
        end = text.find(b"\0")
        if end < 0:
            return
        char = gdb.lookup_type("char")
        value = gdb.Value(address).cast(char.array(end).pointer()).dereference()
        cell = self.cell(value, "", address, text)
        self.literals[address] = cell

    # --- a step ---------------------------------------------------------

    def step_record(self, heading, line):
        self.pointee_types = {}
        self.hidden = []
        step = Step(heading, line)
        step.frames = [self.frame_record(call) for call in self.calls]
        step.statics = self.static_cells()
        step.touched = sorted(self.touched)
        # What each block holds, as the pointers to it say: a vector's
        # elements, else the type of a pointer to its start.
        aimed = [(cell.target, kind, owner) for cell_id, (kind, owner) in self.pointee_types.items()
                 for cell in [self.cell_by_id(step, cell_id)] if cell is not None and cell.text != "?"]
        aimed += [(int(p), p.type.strip_typedefs().target(), owner) for p, owner in self.hidden]
        for block in self.heap:
            if block.freed:
                continue
            fits = [(owner, kind) for target, kind, owner in aimed
                    if target == block.address and kind.sizeof and block.size % kind.sizeof == 0]
            fits.sort(key=lambda fit: (not fit[0], kind_rank(str(fit[1].strip_typedefs().unqualified()))))
            if fits:
                owner, kind = fits[0]
                block.owner = owner
                count = block.size // kind.sizeof
                typed = kind if count == 1 and block.made_by != "new[]" else kind.array(count - 1)
                value = gdb.Value(block.address).cast(typed.pointer()).dereference()
                block.cells = [self.top_cell(value, "", block.address)]
            else:
                raw = bytes(gdb.selected_inferior().read_memory(block.address, block.size))
                text = "?" if self.unwritten(block.address, block.size, raw) else \
                    " ".join("%02x" % b for b in raw[:8]) + (" …" if block.size > 8 else "")
                block.cells = [Cell("", "%d bytes" % block.size, block.address, block.size, text=text)]
        step.heap = list(self.heap)
        for target, _, _ in aimed:
            self.literal(target)
        step.literals = list(self.literals.values())
        return step

    def cell_by_id(self, step, cell_id):
        from .memory import leaves
        tops = [c for f in step.frames for c in f.cells] + step.statics
        for top in tops:
            for _, cell in leaves(top, ""):
                if id(cell) == cell_id:
                    return cell
        return None


def refuse(reason):
    raise Refusal(reason)


def start(run):
    # Paths and names as they are on disk, whatever the terminal's locale.
    gdb.execute("set host-charset UTF-8")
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
                    "print pretty off", "width unlimited", "print elements 64",
                    # Lazy binding makes the first call through each library
                    # function crawl under a stepping debugger.
                    "environment LD_BIND_NOW 1"):
        gdb.execute("set " + setting)
    # Never into the standard library, whose templates have line numbers.
    gdb.execute("skip -rfunction ^(std|__gnu_cxx|__cxxabiv1)::", to_string=True)
    gdb.execute("break main", to_string=True)
    run.program = gdb.current_progspace().filename
    command = "run"
    if run.page:
        command += " > " + shlex.quote(run.page + ".output")
    try:
        gdb.execute(command, to_string=True)
    except gdb.error as error:
        refuse("gdb could not run the program: %s" % str(error).replace("\n", " "))
    gdb.execute("delete", to_string=True)
    run.main_file = main.symtab.fullname()
    run.own_dir = os.path.dirname(run.main_file) + os.sep
    run.registers = registers()
    if run.registers is not None:
        for name, kind in ALLOCATORS.items():
            try:
                gdb.parse_and_eval("(long) &'%s'" % name)
            except gdb.error:
                continue
            Entry(run, name, kind)
    # Without this, stepping over a line that throws runs to the end.
    gdb.execute("catch throw", to_string=True)
    gdb.execute("catch catch", to_string=True)
    run.find_rodata()


def wanted(run, line):
    return not run.lines or any(low <= line <= high for low, high in run.lines)


def draw(run):
    start(run)
    out = Page(run.page, run.program, run.main_file, gdb.write) if run.page else \
        Text(as_text.UTF8 if utf8() else as_text.ASCII, gdb.write)
    run.out = out
    stopped = []
    gdb.events.stop.connect(stopped.append)
    last = None
    newest_before = None
    drawings = 0
    step = None
    while gdb.selected_inferior().pid != 0:
        frames = run.own_frames()
        if not frames or frames[0].name() != "main":
            # main has returned: run on to the end.
            gdb.execute("continue", to_string=True)
            break
        if gdb.newest_frame() != frames[-1]:
            # Stepped into code of no source of the program's own (a library
            # with line information): back to the program, never into that
            # function again, and on to the end of the line it was called from.
            name = gdb.newest_frame().name()
            if name:
                gdb.execute("skip function %s" % name, to_string=True)
            gdb.execute("finish", to_string=True)
            if gdb.selected_inferior().pid == 0:
                break
            # Clang marks where a call returns as a new start of the same
            # line: on to its end all the same.
            sal = gdb.newest_frame().find_sal()
            if gdb.newest_frame().pc() != sal.pc or last is None or sal.line == last[1]:
                step_on(run, stopped, last)
            continue
        sal = frames[-1].find_sal()
        if source_text(sal.symtab.fullname(), sal.line) == "{":
            # Where a build's prologue has a line of its own (stack clash
            # protection), nothing of the program's has run yet.
            step_on(run, stopped, last)
            continue
        run.follow_calls(frames, newest_before)
        run.find_statics(frames[-1])
        ran = last[1] if last is not None and last[2] == run.calls[-1].number else None
        for call in run.calls:
            run.declare(call, ran if call is run.calls[-1] else None)
        if last is not None:
            heading = source_text(last[0], last[1])
            if heading == "}":
                heading = "} %s() returns" % last[3]
            run.touched.update(set(re.findall(r"[A-Za-z_]\w*", heading)) & set(s.name for s in run.statics.values()))
            step = run.step_record(heading, last[1])
            aims, statics, literals = run.story.read(step)
            if wanted(run, last[1]):
                out.drawing(step, aims, statics, literals)
                drawings += 1
                if run.limit and drawings >= run.limit:
                    out.note("draw-memory: stopped drawing after %d drawings; the program runs on to its end. "
                             "DRAW_LIMIT=%d draws more (0: no limit), DRAW_LINES=%d-%d draws only those lines.\n"
                             % (drawings, drawings * 10, last[1], last[1] + 5))
                    gdb.flush()
                    run.following = False
                    gdb.execute("delete", to_string=True)
                    gdb.execute("continue", to_string=True)
                    out.finish()
                    return
        if run.trouble:
            refuse("gdb could not follow the heap: %s" % run.trouble)
        sal = frames[-1].find_sal()
        last = (sal.symtab.fullname(), sal.line, run.calls[-1].number, frames[-1].name())
        newest_before = frames[-1]
        step_on(run, stopped, last)
    if step is not None:
        ending = as_text.ending(step)
        if ending:
            out.note(ending)
    out.finish()


def step_on(run, stopped, last):
    """Steps, and where the program is stopped by a signal, says so and ends.
    Where a call returns into the middle of its caller's line, on to the end
    of that line (GCC marks the rest of it as a line of its own)."""
    before = [(frame, frame.find_sal().line) for frame in run.own_frames()]
    del stopped[:]
    gdb.flush()
    gdb.execute("step", to_string=True)
    while gdb.selected_inferior().pid != 0 and not any(isinstance(stop, gdb.SignalEvent) for stop in stopped):
        newest = gdb.newest_frame()
        if not any(frame == newest and line == newest.find_sal().line for frame, line in before[:-1]):
            break
        gdb.execute("step", to_string=True)
    crash = [stop for stop in stopped if isinstance(stop, gdb.SignalEvent)]
    if crash and gdb.selected_inferior().pid != 0:
        name = crash[0].stop_signal
        number = getattr(signal, name, None)
        meaning = signal.strsignal(number) if number else None
        place = run.own_frames()
        where = source_text(last[0], last[1]) if last else "main"
        if place:
            sal = place[-1].find_sal()
            where = source_text(sal.symtab.fullname(), sal.line)
        run.out.note("The program was stopped by %s%s in: %s\n" % (name, " (%s)" % meaning if meaning else "", where))
        gdb.execute("kill", to_string=True)
        run.out.finish()
        gdb.execute("quit 1")


def utf8():
    import locale
    return locale.nl_langinfo(locale.CODESET) == "UTF-8"
