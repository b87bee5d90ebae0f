"""Runs the program in lldb, through its Python module, a statement at a
time, and fills the same record of each step as the gdb side does: the
frames of the program's own functions and their variables, the heap blocks
that its code has asked for, and the static storage it uses.

Heap blocks are followed by breakpoints at the entry of the allocation and
release functions: where a step stops at one, called from the program's own
code, its arguments are read there and its result once it has returned to
the program. Memory not written yet is found as on the gdb side, by writing
a known byte over a new frame's locals and a new block.
"""
import os
import re
import sys

from .memory import Block, Cell, Frame, Step, Story, UNWRITTEN
from . import as_text
from .output import CELLS_SHOWN, Page, Refusal, Text, char_text, kind_rank, source_text

lldb = None

ALLOCATORS = {
    "malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "free": "free",
    "_Znwm": "new", "_Znam": "new[]", "_Znwj": "new", "_Znaj": "new[]",
    "_ZdlPv": "delete", "_ZdaPv": "delete", "_ZdlPvm": "delete", "_ZdaPvm": "delete",
    "_ZdlPvj": "delete", "_ZdaPvj": "delete",
}

REGISTERS = {"x86_64": ("rdi", "rsi", "rax"), "aarch64": ("x0", "x1", "x0"), "arm64": ("x0", "x1", "x0"),
             "arm": ("r0", "r1", "r0")}


def write(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def function_name(frame):
    """As gdb names it: without its parameters, or the :: of a function of
    the file's own."""
    name = frame.GetFunctionName() or "?"
    return re.sub(r"\(.*", "", name).lstrip(":")


def found(path):
    """The source file a line entry names, as gdb finds it: where a
    packager's -ffile-prefix-map made its path relative, lldb joins it to
    the compile directory without its "..", so the path is looked for here,
    less its first folders one by one."""
    if not path or os.path.isfile(path):
        return path
    parts = path.split(os.sep)
    for start in range(1, len(parts)):
        candidate = os.path.join(*parts[start:])
        if os.path.isfile(candidate):
            return os.path.abspath(candidate)
    return path


def key(value):
    return (value.GetName(), value.GetDeclaration().GetLine())


class Call:
    def __init__(self, identity, number):
        self.identity = identity
        self.number = number
        self.declared = set()
        self.addresses = {}


class Run:
    def __init__(self, program, limit, lines, page=None):
        self.program, self.limit, self.lines, self.page = program, limit, lines, page
        self.calls = []
        self.counted = 0
        self.filled = []
        self.heap = []
        self.blocks = 0
        self.statics = {}
        self.touched = set()
        self.rodata = []
        self.literals = {}
        self.story = Story()
        self.printed = 0

    # --- starting ---------------------------------------------------------

    def start(self):
        self.debugger = lldb.SBDebugger.Create()
        self.debugger.SetAsync(False)
        # Never into the C and C++ libraries, where a step lands mid-line.
        self.debugger.HandleCommand("settings set target.process.thread.step-avoid-libraries true")
        self.target = self.debugger.CreateTarget(self.program)
        if not self.target.IsValid():
            raise Refusal("lldb could not load %s" % self.program)
        mains = self.target.FindFunctions("main")
        if mains.GetSize() == 0 or not mains.GetContextAtIndex(0).GetCompileUnit().IsValid():
            raise Refusal("%s has no debug information about main: build it with -g, as in: "
                          "cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug && cmake --build build-debug"
                          % self.program)
        unit = mains.GetContextAtIndex(0).GetCompileUnit().GetFileSpec()
        self.main_file = os.path.join(unit.GetDirectory() or "", unit.GetFilename() or "")
        self.own_dir = os.path.dirname(self.main_file) + os.sep
        self.target.BreakpointCreateByName("main")
        self.output = (self.page or os.path.join(os.environ.get("TMPDIR", "/tmp"), "draw-memory-%d" % os.getpid())) + ".output"
        error = None
        # lldb turns address randomisation off; where the system refuses
        # that (a container's seccomp profile), launch with it on.
        for aslr_off in (True, False):
            info = lldb.SBLaunchInfo([])
            info.AddOpenFileAction(1, self.output, False, True)
            # The drawer's own environment, as gdb gives it, with lazy binding
            # off: a step into a function bound lazily crawls.
            info.SetEnvironmentEntries(["%s=%s" % pair for pair in os.environ.items() if pair[0] != "LD_BIND_NOW"]
                                       + ["LD_BIND_NOW=1"], False)
            if not aslr_off:
                info.SetLaunchFlags(info.GetLaunchFlags() & ~lldb.eLaunchFlagDisableASLR)
            failure = lldb.SBError()
            self.process = self.target.Launch(info, failure)
            if failure.Success() and self.process.GetState() == lldb.eStateStopped:
                break
            error = failure.GetCString() or "the program did not stop in main"
        else:
            raise Refusal("lldb could not run the program: %s" % error)
        self.thread = self.process.GetSelectedThread()
        self.target.DeleteAllBreakpoints()
        triple = self.target.GetTriple().split("-")[0]
        self.registers = REGISTERS.get(triple)
        self.entries = {}
        if self.registers is not None:
            for name, kind in ALLOCATORS.items():
                found = self.target.FindSymbols(name)
                for i in range(found.GetSize()):
                    symbol = found.GetContextAtIndex(i).GetSymbol()
                    address = symbol.GetStartAddress().GetLoadAddress(self.target)
                    if symbol.GetType() == lldb.eSymbolTypeCode and address != lldb.LLDB_INVALID_ADDRESS:
                        self.target.BreakpointCreateByAddress(address)
                        self.entries[address] = kind
        for module in self.target.module_iter():
            if module.GetFileSpec().fullpath == self.target.GetExecutable().fullpath:
                section = module.FindSection(".rodata")
                if section.IsValid():
                    low = section.GetLoadAddress(self.target)
                    self.rodata.append((low, low + section.GetByteSize()))

    # --- the heap ---------------------------------------------------------

    def register(self, frame, which):
        return frame.FindRegister(self.registers[which]).GetValueAsUnsigned()

    def own_code(self, frame):
        return frame.IsValid() and frame.GetModule().GetFileSpec().fullpath == self.target.GetExecutable().fullpath \
            and frame.GetLineEntry().IsValid()

    def at_allocator(self):
        """Where a step stopped at an allocation or release function: follows
        it to its return into the program, and says so."""
        frame = self.thread.GetFrameAtIndex(0)
        kind = self.entries.get(frame.GetPC())
        if kind is None:
            return False
        caller = self.thread.GetFrameAtIndex(1)
        mine = self.own_code(caller)
        depth = self.thread.GetNumFrames()
        if kind in ("free", "delete"):
            address = self.register(frame, 0)
            asked = None
        elif kind == "calloc":
            count, size = self.register(frame, 0), self.register(frame, 1)
            asked = (count * size, "%d, %d" % (count, size), 0)
        elif kind == "realloc":
            size = self.register(frame, 1)
            asked = (size, "…, %d" % size, self.register(frame, 0))
        else:
            size = self.register(frame, 0)
            asked = (size, "%d" % size, 0)
        # Out to the caller; inner calls (new calls malloc) stop here too.
        while True:
            self.thread.StepOut()
            if self.process.GetState() != lldb.eStateStopped:
                return True
            if self.thread.GetNumFrames() < depth:
                break
        if not mine:
            return True
        if asked is None:
            self.freed(address)
            return True
        size, request, old = asked
        address = self.register(self.thread.GetFrameAtIndex(0), 2)
        if address == 0:
            return True
        if kind == "realloc" and old:
            block = self.block_at(old)
            if block is not None and address == old:
                block.size = size
                return True
            self.freed(old)
        self.heap = [b for b in self.heap if not (b.freed and b.address < address + size and address < b.address + b.size)]
        self.blocks += 1
        self.heap.append(Block(self.blocks, address, size, kind, request))
        if kind in ("malloc", "new", "new[]") and size:
            self.write_memory(address, bytes([UNWRITTEN]) * size)
            self.filled.append((address, size))
        return True

    def block_at(self, address):
        return next((b for b in self.heap if b.address == address and not b.freed), None)

    def freed(self, address):
        block = self.block_at(address)
        if block is not None:
            block.freed = True
            self.filled = [f for f in self.filled if f[0] != address]

    def write_memory(self, address, data):
        error = lldb.SBError()
        self.process.WriteMemory(address, data, error)

    def read_memory(self, address, size):
        error = lldb.SBError()
        data = self.process.ReadMemory(address, size, error) if size else b""
        return data if error.Success() else None

    # --- memory as cells --------------------------------------------------

    def unwritten(self, address, size, raw):
        if size == 0 or raw is None or any(byte != UNWRITTEN for byte in raw):
            return False
        return any(start <= address and address + size <= start + length for start, length in self.filled)

    def cell(self, value, name, address=None):
        kind = value.GetType()
        canonical = kind.GetCanonicalType()
        size = kind.GetByteSize()
        if address is None:
            address = value.GetLoadAddress()
        cell = Cell(name, value.GetTypeName() or kind.GetName(), address, size)
        type_class = canonical.GetTypeClass()
        if type_class == lldb.eTypeClassArray:
            element = canonical.GetArrayElementType()
            count = size // element.GetByteSize() if element.GetByteSize() else 0
            cell.kind = "array"
            shown = min(count, CELLS_SHOWN)
            cell.more = count - shown
            plain = value.GetNonSyntheticValue()
            for i in range(shown):
                cell.cells.append(self.cell(plain.GetChildAtIndex(i), "[%d]" % i, address + i * element.GetByteSize()))
            if element.GetCanonicalType().GetByteSize() == 1 and "char" in element.GetCanonicalType().GetName():
                cell.text = '"%s"' % "".join(c.text for c in cell.cells).split("\\0")[0]
            return cell
        if type_class in (lldb.eTypeClassStruct, lldb.eTypeClassClass, lldb.eTypeClassUnion):
            plain = value.GetNonSyntheticValue()
            pointers = list(self.pointers_in(plain)) if re.match(r"std::(__1::)?vector<", canonical.GetName()) else []
            if len(pointers) >= 3:
                begin, end, capacity = (p.GetValueAsUnsigned() for p in pointers[:3])
                element = pointers[0].GetType().GetPointeeType()
                cell.pointer, cell.target = True, begin
                cell.pointee = element.GetCanonicalType().GetUnqualifiedType().GetName()
                self.pointee_types[id(cell)] = (element, "%s's elements" % name)
                if element.GetByteSize():
                    cell.notes.append("%d elements, room for %d" % ((end - begin) // element.GetByteSize(),
                                                                   (capacity - begin) // element.GetByteSize()))
                return cell
            if canonical.GetName().startswith(("std::", "__gnu_cxx::")) or plain.GetNumChildren() == 0:
                for pointer in self.pointers_in(plain):
                    self.hidden.append((pointer, "%s's storage" % name))
                cell.text = value.GetSummary() or value.GetValue() or "…"
                return cell
            cell.kind = "struct"
            for i in range(canonical.GetNumberOfDirectBaseClasses()):
                base = plain.GetChildAtIndex(i)
                cell.cells.extend(self.cell(base, base.GetName()).cells)
            for i in range(canonical.GetNumberOfFields()):
                member = canonical.GetFieldAtIndex(i)
                inner = plain.GetChildMemberWithName(member.GetName())
                if member.IsBitfield():
                    cell.cells.append(Cell(member.GetName(), member.GetType().GetName(), address + member.GetOffsetInBytes(),
                                           0, text=inner.GetValue() or ""))
                    continue
                cell.cells.append(self.cell(inner, member.GetName(), address + member.GetOffsetInBytes()))
            return cell
        raw = self.read_memory(address, size)
        if self.unwritten(address, size, raw):
            cell.text = "?"
            cell.pointer = type_class == lldb.eTypeClassPointer
            return cell
        if type_class == lldb.eTypeClassPointer:
            target = kind.GetPointeeType()
            cell.pointer, cell.target = True, value.GetValueAsUnsigned()
            cell.pointee = target.GetCanonicalType().GetUnqualifiedType().GetName()
            self.pointee_types[id(cell)] = (target, "")
            return cell
        if size == 1 and "char" in canonical.GetName():
            number = value.GetValueAsUnsigned() if "unsigned" in canonical.GetName() else value.GetValueAsSigned()
            cell.text = char_text(number) if name.startswith("[") else "%d '%s'" % (number, char_text(number))
            return cell
        cell.text = value.GetValue() or "…"
        return cell

    def pointers_in(self, value):
        for i in range(value.GetNumChildren()):
            inner = value.GetChildAtIndex(i)
            type_class = inner.GetType().GetCanonicalType().GetTypeClass()
            if type_class == lldb.eTypeClassPointer:
                yield inner
            elif type_class in (lldb.eTypeClassStruct, lldb.eTypeClassClass, lldb.eTypeClassUnion):
                yield from self.pointers_in(inner)

    # --- frames -----------------------------------------------------------

    def own(self, frame):
        entry = frame.GetLineEntry()
        if not entry.IsValid() or not frame.GetFunction().IsValid():
            return False
        name = entry.GetFileSpec().fullpath or ""
        return name == self.main_file or name.startswith(self.own_dir)

    def own_frames(self):
        frames = []
        for i in range(self.thread.GetNumFrames()):
            frame = self.thread.GetFrameAtIndex(i)
            if self.own(frame):
                frames.append(frame)
            if frame.GetFunctionName() == "main":
                break
        return frames[::-1]

    def identity(self, frame):
        return (frame.GetCFA(), frame.GetFunction().GetStartAddress().GetLoadAddress(self.target))

    def follow_calls(self, frames, previous_newest):
        calls = []
        for position, frame in enumerate(frames):
            identity = self.identity(frame)
            call = next((c for c in self.calls if c.identity == identity), None)
            if call is None:
                self.counted += 1
                call = Call(identity, self.counted)
                caller = self.identity(frames[position - 1]) if position else None
                if previous_newest is not None and caller == previous_newest or self.counted == 1:
                    self.fill(frame)
            calls.append(call)
        self.calls = calls
        self.frames = frames

    def fill(self, frame):
        for value in frame.GetVariables(False, True, False, False):
            if value.GetType().GetCanonicalType().GetTypeClass() in (lldb.eTypeClassReference,):
                continue
            address, size = value.GetLoadAddress(), value.GetByteSize()
            if address == lldb.LLDB_INVALID_ADDRESS or not size:
                continue
            self.write_memory(address, bytes([UNWRITTEN]) * size)
            self.filled.append((address, size))

    def in_scope(self, frame):
        return [v for v in frame.GetVariables(True, True, False, True)]

    def declare(self, call, frame, ran):
        visible = self.in_scope(frame)
        keys = set(key(v) for v in visible)
        call.declared &= keys
        line = frame.GetLineEntry().GetLine()
        for value in visible:
            declared = value.GetDeclaration().GetLine()
            if declared < line or (ran is not None and declared == ran):
                call.declared.add(key(value))

    def frame_record(self, call, frame):
        record = Frame(function_name(frame), call.number)
        arguments = set(v.GetName() for v in frame.GetVariables(True, False, False, True))
        for value in self.in_scope(frame):
            if value.GetName() not in arguments and key(value) not in call.declared:
                continue
            if value.GetType().GetCanonicalType().GetTypeClass() == lldb.eTypeClassReference:
                record.references.append((value.GetName(), value.GetTypeName(), value.GetValueAsUnsigned()))
                continue
            # A variable stays where it was for as long as it lives. Where it
            # first was is kept, since the debug information of some builds
            # (sanitizers) loses track of it later in the frame.
            address = call.addresses.setdefault(key(value), value.GetLoadAddress())
            if address == lldb.LLDB_INVALID_ADDRESS:
                continue
            if address != value.GetLoadAddress():
                value = self.target.CreateValueFromAddress(value.GetName(), lldb.SBAddress(address, self.target),
                                                           value.GetType())
            record.cells.append(self.cell(value, value.GetName(), address))
        for value in frame.GetVariables(False, False, True, True):
            name = value.GetName().lstrip(":")
            if value.GetLoadAddress() == lldb.LLDB_INVALID_ADDRESS:
                continue
            if name not in self.statics:
                self.statics[name] = (value.GetLoadAddress(), value.GetType())
        # A static local, once its declaration has been passed, is in use.
        for value in frame.GetFrameBlock().GetVariables(frame, False, False, True, lldb.eNoDynamicValues):
            if value.GetDeclaration().GetLine() < frame.GetLineEntry().GetLine():
                self.touched.add(value.GetName().lstrip(":"))
        return record

    def static_cells(self, frame):
        cells = []
        for value in frame.GetVariables(False, False, True, False):
            name = value.GetName().lstrip(":")
            if value.GetLoadAddress() != lldb.LLDB_INVALID_ADDRESS and value.GetDeclaration().GetFileSpec().fullpath == self.main_file:
                self.statics.setdefault(name, (value.GetLoadAddress(), value.GetType()))
        for name, (address, kind) in self.statics.items():
            value = self.target.CreateValueFromAddress(name, lldb.SBAddress(address, self.target), kind)
            cells.append(self.cell(value, name, address))
        return cells

    def literal(self, address):
        for start, cell in self.literals.items():
            if start <= address < start + cell.size:
                return
        if not any(low <= address < high for low, high in self.rodata):
            return
        text = self.read_memory(address, 64)
        end = text.find(b"\0") if text else -1
        if end < 0:
            return
        cells = [Cell("[%d]" % i, "char", address + i, 1, text=char_text(b)) for i, b in enumerate(text[:end + 1])]
        self.literals[address] = Cell("", "char [%d]" % (end + 1), address, end + 1, kind="array", cells=cells,
                                      text='"%s"' % text[:end].decode("utf-8", "replace"))

    def step_record(self, heading, line):
        self.pointee_types = {}
        self.hidden = []
        step = Step(heading, line)
        step.frames = [self.frame_record(call, frame) for call, frame in zip(self.calls, self.frames)]
        step.statics = self.static_cells(self.frames[0])
        step.touched = sorted(self.touched)
        from .memory import leaves
        tops = [c for f in step.frames for c in f.cells] + step.statics
        by_id = {id(c): c for top in tops for _, c in leaves(top, "")}
        aimed = [(by_id[i].target, kind, owner) for i, (kind, owner) in self.pointee_types.items()
                 if i in by_id and by_id[i].text != "?"]
        aimed += [(p.GetValueAsUnsigned(), p.GetType().GetPointeeType(), owner) for p, owner in self.hidden]
        for block in self.heap:
            if block.freed:
                continue
            fits = [(owner, kind) for target, kind, owner in aimed
                    if target == block.address and kind.GetByteSize() and block.size % kind.GetByteSize() == 0]
            fits.sort(key=lambda fit: (not fit[0], kind_rank(fit[1].GetCanonicalType().GetUnqualifiedType().GetName())))
            if fits:
                owner, kind = fits[0]
                block.owner = owner
                count = block.size // kind.GetByteSize()
                typed = kind if count == 1 and block.made_by != "new[]" else kind.GetArrayType(count)
                value = self.target.CreateValueFromAddress("block", lldb.SBAddress(block.address, self.target), typed)
                block.cells = [self.cell(value, "", block.address)]
                if typed is not kind:
                    # An array type made here is spelled from the canonical
                    # type; the element's own name is the program's.
                    block.cells[0].type = "%s [%d]" % (kind.GetName(), count)
            else:
                raw = self.read_memory(block.address, block.size) or b""
                text = "?" if self.unwritten(block.address, block.size, raw) else \
                    " ".join("%02x" % b for b in raw[:8]) + (" …" if block.size > 8 else "")
                block.cells = [Cell("", "%d bytes" % block.size, block.address, block.size, text=text)]
        step.heap = list(self.heap)
        for target, _, _ in aimed:
            self.literal(target)
        step.literals = list(self.literals.values())
        return step

    # --- the run ----------------------------------------------------------

    def forward_output(self, out):
        """The program's own output since the last step, to the terminal."""
        if self.page:
            return
        try:
            with open(self.output, "rb") as output:
                output.seek(self.printed)
                text = output.read()
        except OSError:
            return
        self.printed += len(text)
        if text:
            out.output(text.decode("utf-8", "replace"))

    def alive(self):
        return self.process.GetState() == lldb.eStateStopped

    def step_on(self):
        """A step to the start of the next line, as gdb's step goes: lldb
        stops where a call returns, mid-line, and at the breakpoints of the
        allocation functions; a line of the frame the step began in, or of a
        caller it returns to, is run to its end."""
        unfinished = {}
        for i in range(self.thread.GetNumFrames()):
            frame = self.thread.GetFrameAtIndex(i)
            if self.own(frame):
                unfinished[self.identity(frame)] = frame.GetLineEntry().GetLine()
        self.thread.StepInto()
        while self.alive():
            if self.at_allocator():
                continue
            if self.thread.GetStopReason() == lldb.eStopReasonSignal:
                break
            frame = self.thread.GetFrameAtIndex(0)
            if not self.own(frame):
                break
            entry = frame.GetLineEntry()
            start = entry.GetStartAddress().GetLoadAddress(self.target)
            if unfinished.get(self.identity(frame)) != entry.GetLine() and frame.GetPC() == start:
                break
            self.thread.StepInto()

    def wanted(self, line):
        return not self.lines or any(low <= line <= high for low, high in self.lines)

    def draw(self, out):
        last = None
        newest_before = None
        drawings = 0
        step = None
        while self.alive():
            frames = self.own_frames()
            if not frames or frames[0].GetFunctionName() != "main":
                self.process.Continue()
                break
            if self.thread.GetFrameAtIndex(0).GetCFA() != frames[-1].GetCFA() or \
                    self.thread.GetFrameAtIndex(0).GetPC() != frames[-1].GetPC():
                # In code of no source of the program's own: back to it.
                self.thread.StepOut()
                while self.alive() and self.at_allocator():
                    pass
                frame = self.thread.GetFrameAtIndex(0)
                if self.alive() and (frame.GetPC() != frame.GetLineEntry().GetStartAddress().GetLoadAddress(self.target)
                                     or last is None or frame.GetLineEntry().GetLine() == last[1]):
                    self.step_on()
                continue
            entry = frames[-1].GetLineEntry()
            if source_text(found(entry.GetFileSpec().fullpath), entry.GetLine()) == "{":
                # Where a build's prologue has a line of its own (stack clash
                # protection), nothing of the program's has run yet.
                self.step_on()
                continue
            self.follow_calls(frames, newest_before)
            newest = frames[-1]
            ran = last[1] if last is not None and last[2] == self.calls[-1].number else None
            for call, frame in zip(self.calls, frames):
                self.declare(call, frame, ran if call is self.calls[-1] else None)
            self.forward_output(out)
            if last is not None:
                heading = source_text(found(last[0]), last[1])
                if heading == "}":
                    heading = "} %s() returns" % last[3]
                self.touched.update(set(re.findall(r"[A-Za-z_]\w*", heading)) & set(self.statics))
                step = self.step_record(heading, last[1])
                aims, statics, literals = self.story.read(step)
                if self.wanted(last[1]):
                    out.drawing(step, aims, statics, literals)
                    drawings += 1
                    if self.limit and drawings >= self.limit:
                        self.target.DeleteAllBreakpoints()
                        out.note("draw-memory: stopped drawing after %d drawings; the program runs on to its end. "
                                 "DRAW_LIMIT=%d draws more (0: no limit), DRAW_LINES=%d-%d draws only those lines.\n"
                                 % (drawings, drawings * 10, last[1], last[1] + 5))
                        self.process.Continue()
                        self.forward_output(out)
                        out.finish()
                        return 0
            entry = newest.GetLineEntry()
            last = (entry.GetFileSpec().fullpath, entry.GetLine(), self.calls[-1].number,
                    function_name(newest))
            newest_before = self.identity(newest)
            self.step_on()
            if self.alive() and self.thread.GetStopReason() == lldb.eStopReasonSignal:
                number = self.thread.GetStopReasonDataAtIndex(0)
                name = self.process.GetUnixSignals().GetSignalAsCString(number)
                place = self.own_frames()
                where = source_text(found(last[0]), last[1])
                if place:
                    entry = place[-1].GetLineEntry()
                    where = source_text(found(entry.GetFileSpec().fullpath), entry.GetLine())
                meaning = __import__("signal").strsignal(number)
                self.forward_output(out)
                out.note("The program was stopped by %s%s in: %s\n" % (name, " (%s)" % meaning if meaning else "", where))
                self.process.Kill()
                out.finish()
                return 1
        self.forward_output(out)
        if step is not None:
            ending = as_text.ending(step)
            if ending:
                out.note(ending)
        out.finish()
        return 0


def main(program, limit, lines, page, module):
    global lldb
    lldb = module
    run = Run(program, limit, lines, page)
    run.start()
    out = Page(page, program, found(run.main_file), write) if page else \
        Text(as_text.UTF8 if (sys.stdout.encoding or "").lower().replace("-", "") == "utf8" else as_text.ASCII, write)
    try:
        return run.draw(out)
    finally:
        if not page:
            try:
                os.remove(run.output)
            except OSError:
                pass
        lldb.SBDebugger.Destroy(run.debugger)
