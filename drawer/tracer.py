"""The tracer: runs the program a statement at a time through a debugger
side, and decides what each step records. It alone knows which calls are
the program's own, which allocations count and what a heap block holds,
what memory is not written yet, which stop ends a statement and when to stop
drawing; it builds the Step records that the drawings read.

A side answers plain questions and obeys plain orders, through its
debugger's own interface, and knows nothing of steps or drawings:

  program, main_file       the path of the program, and of the source of main
  alive()                  whether the program is stopped where it can be asked
  frames()                 its frames, newest first, each a frame as below
  depth()                  how many frames there are
  read(address, size)      bytes, or None where they cannot be read
  write(address, data)     whether they were written
  value_at(address, type, count=None)
                           a value of that type there (count: an array of it)
  char_type()              the type char
  optimisation()           the optimisation the program was built with, as
                           "-O2", "" where the debug information says only
                           that it was, or None: none, or not known
  dynamic_type(address, type)
                           the type of the object there, as its vtable
                           says, where it is not the type given; else None
  reads_calls              whether it knows this machine's registers of a call
  call_argument(n)         the nth argument of the call just entered
  call_result()            the result of the call just returned
  break_at_function(name)  the addresses of the breakpoints set at its entry
  clear_breakpoints()
  step_into(), step_out(), resume(), kill()
  avoid(frame)             never step into that frame's function again
  signal()                 (name, number) of the signal that stopped the
                           program during the last order, or None
  cut()                    whether the last order was cut short, as one
                           that steps through a line running on and on is
  ended()                  how the program ended: ("exited", status),
                           ("signal", name, number), or None if unknown
  printed()                [(stream, bytes)]: what the program wrote to its
                           standard output (1) and error (2) since last
                           asked, where the side holds it; [] where it
                           went straight out
  rodata()                 [(low, high)] of the program's read-only data
  function_at(address)     the name of the function whose code starts there,
                           or None
  unseen_threads()         how many threads the program runs whose heap
                           calls the side does not stop at

A frame has identity (equal for one call throughout it, and for another
call of the function from the same place), function, file (None for code
with no line information), line, last_line (its function's last), pc,
line_start (the first address of its line's range), in_program (code of
the executable, with line information), stack (the frame's stack pointer
and where its caller's storage begins, or None where they are not known),
variables(), local_storage() and file_statics(path).

A variable has name, line, argument, static, and, where it can be read,
value, type, type_name, address, reference (the address a reference is
bound to, or None) and optimized_out; those raise Unreadable where the
debugger cannot say.

A value has type_name (as the debugger spells it), canonical (typedefs
stripped), size and form ("array", "struct", "pointer", "reference", "char"
or "scalar"); count, element_size and element(i) for an array; members()
for a struct; number() and pointee() for a pointer or a char; text(). A
member has name, offset, value, type_name, base and bitfield. A type has
size, name (its canonical, unqualified name), function (whether it is a
function's type), and plain(), the type with its typedefs stripped.
"""
import copy
import os
import re
import signal
import sys

from .memory import Block, Cell, Frame, Step, Story, UNWRITTEN, leaves
from . import as_text
from .output import Refusal, source_lines, source_text
from .stopping import Stopped, asked_to_stop, cancel_stopping, signal_words, stop_words

# The signals that end a program unless it catches them, besides those
# debuggers stop at anyway: a debugger is told to stop at them too, so that
# where the program was when one came can be said.
FATAL = ("SIGALRM", "SIGHUP", "SIGPIPE", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGVTALRM", "SIGPROF", "SIGXCPU", "SIGXFSZ")

CELLS_SHOWN = 16
LIMIT = 200
# How many calls of the allocators are followed once main has returned (the
# destructors of statics, exit handlers): past that, the rest run unseen.
EXIT_WATCH = 1000
# x86-64 lets a function that calls none keep its locals in the bytes below
# its stack pointer; nothing else of the program's lives there.
RED_ZONE = 128

# The functions that make and free heap blocks, by their names in the
# libraries, and what each does. The 32-bit spellings take an unsigned int.
ALLOCATORS = {
    "malloc": "malloc", "calloc": "calloc", "realloc": "realloc", "free": "free",
    "_Znwm": "new", "_Znam": "new[]", "_Znwj": "new", "_Znaj": "new[]",
    "_ZnwmRKSt9nothrow_t": "new", "_ZnamRKSt9nothrow_t": "new[]",
    "_ZdlPv": "delete", "_ZdaPv": "delete", "_ZdlPvm": "delete", "_ZdaPvm": "delete",
    "_ZdlPvj": "delete", "_ZdaPvj": "delete",
}

VECTOR = re.compile(r"std::(__1::)?vector<")
SMART = re.compile(r"std::(__1::)?(unique_ptr|shared_ptr|weak_ptr)<")
STRING = re.compile(r"std::(__cxx11::|__1::)basic_string<char, ")
NO_DEBUG = "its type is not in the debug information (with Clang, build with -fstandalone-debug)"


def optimisation_in(producer):
    """The optimisation a compiler's line of how it built the code names
    (GCC's, as in "GNU C++17 12.2.0 -g -O2"), or None for none or -O0."""
    levels = re.findall(r"(?:^| )(-O\S*)", producer)
    return levels[-1] if levels and levels[-1] != "-O0" else None


class Unreadable(Exception):
    """What a side says where its debugger cannot read a variable or value."""


def char_text(number):
    if number == 0:
        return "\\0"
    if 32 <= number < 127:
        return chr(number)
    return "\\x%02x" % (number & 0xFF)


def kind_rank(name):
    """Which of several types of pointer to a block says most of it."""
    return 1 if "char" in name else 0


def quoted(cell):
    """The characters of a char array, as a string in quotes, up to its
    first \\0; where the drawing leaves some out before one, marked so."""
    text = "".join(c.text for c in cell.cells)
    if "\\0" in text or not cell.more:
        return '"%s"' % text.split("\\0")[0]
    return '"%s"…' % text


def gone(cell):
    """A cell of freed memory: its shape and type, no values."""
    return Cell(cell.name, cell.type, cell.address, cell.size, text="…", kind=cell.kind, more=cell.more,
                cells=[gone(inner) for inner in cell.cells])


def key(variable):
    return (variable.name, variable.line)


class Call:
    """What is known of one running call of the program's own functions."""

    def __init__(self, identity, number):
        self.identity = identity
        self.number = number
        self.declared = set()
        self.addresses = {}
        self.filled = None      # (address, size) of its storage written with UNWRITTEN as it began,
        #                         where the tracer saw it begin
        self.seen = set()       # keys of its variables seen so far
        self.last_line = None   # the line it was stopped at, at the stop before


class Tracer:
    def __init__(self, side, out, limit=LIMIT, lines=(), named=None):
        self.side, self.out, self.limit, self.lines = side, out, limit, lines
        # What the user calls the limit and the lines, for the words.
        self.named = named or {"limit": "--limit", "lines": "--lines"}
        self.main_file = side.main_file
        self.own_dir = self.main_file.rsplit("/", 1)[0] + "/"
        self.calls = []
        self.frames = []
        self.counted = 0
        self.filled = []            # (address, size) written with UNWRITTEN
        self.heap = []
        self.blocks = 0
        self.statics = {}           # key -> (name, address, type, function of a static local)
        self.touched = set()
        self.literals = {}
        self.story = Story()
        self.entries = {}           # address of an allocator's entry -> what it does
        self.kinds = {}             # block's order made -> (owner, type) once known
        self.made_count = 0
        self.pointed = {}           # a pointer's address -> (address it held, the block there)
        self.received = None        # (signal, the statement) of one the program was handed
        self.seen_at = None         # (file, line) of the last stop in the program's own code
        self.threaded = False       # whether a thread ran whose heap calls went unseen
        self.rodata = side.rodata()
        if side.reads_calls:
            for name, kind in ALLOCATORS.items():
                for address in side.break_at_function(name):
                    self.entries[address] = kind

    # --- the run ----------------------------------------------------------

    def run(self):
        """Draws the run to its end, or to the limit; the status the drawer
        ends with, which follows the program's. Stopped by a Ctrl-C or a
        SIGTERM, it ends the program, and keeps what was drawn."""
        try:
            return self.draw()
        except (KeyboardInterrupt, Stopped) as stop:
            number = stop.args[0] if isinstance(stop, Stopped) else signal.SIGINT
            # A Ctrl-C may come twice (to the debugger and from the drawer
            # that started it): once is enough, and the ending is not cut.
            for each in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1):
                signal.signal(each, signal.SIG_IGN)
            del asked_to_stop[:]
            try:
                if self.side.alive():
                    self.side.kill()
            except BaseException:  # noqa: BLE001 - stopped mid-order, the debugger may refuse, or say so twice; it ends with the drawer
                pass
            self.out.note("draw-memory: stopped by %s before the program's end, which it ended with it\n"
                          % stop_words(number))
            self.out.finish()
            cancel_stopping()
            return 128 + number

    def draw(self):
        side, out = self.side, self.out
        text = source_lines(self.main_file)
        length = len(text) - (1 if text and not text[-1] else 0)
        if self.lines and length and all(low > length for low, _ in self.lines):
            raise Refusal("%s%s%s draws nothing: %s has %d lines" % (
                self.named["lines"], " " if self.named["lines"].startswith("-") else "=", ",".join(str(low) if low == high else "%d-%d" % (low, high) for low, high in self.lines),
                os.path.basename(self.main_file), length))
        stale = self.stale()
        if stale:
            out.note(stale)
        level = side.optimisation()
        if level is not None:
            out.note("draw-memory: %s was built optimised%s: the compiler may keep a variable in a register, drop it "
                     "or move statements, so the drawings may miss variables or show them at other statements; "
                     "build with -O0 -g to draw it as written\n"
                     % (os.path.basename(side.program), " (%s)" % level if level else ""))
        last = None         # (file, line, call number, function, whether its last line) of the line just run
        returned = None     # (call number, its caller) of a call whose last line it was
        newest_before = None
        drawings = 0
        step = None
        while side.alive():
            crash = side.signal()
            if crash is not None:
                # On, as without the drawer: the next step hands the signal
                # to the program, which may catch it or end by it.
                self.received = (crash, self.where(last))
                self.step_on()
                if side.alive():
                    self.out.note("draw-memory: the program received %s in: %s, and ran on\n"
                                  % (signal_words(crash), self.received[1]))
                    self.received = None
                continue
            frames = self.own_frames()
            if not frames or frames[0].function != "main":
                # main has returned: on to the end. Where its last statement
                # returned with no stop at its closing brace (Clang gives
                # that brace no line when nothing is left to run there),
                # the statement is drawn, main's frame gone.
                if last is not None and last[3] == "main" and source_text(last[0], last[1]) != "}" \
                        and self.wanted(last[1]):
                    self.forward_output()
                    self.calls, self.frames = [], []
                    step = self.record(last)
                    step.main_returned = True
                    out.drawing(step, *self.story.read(step))
                    drawings += 1
                    if self.limit and drawings >= self.limit:
                        return self.run_on(drawings, last)
                break
            if not self.at(frames[-1]):
                self.leave_library(last)
                continue
            if source_text(frames[-1].file, frames[-1].line) == "{":
                # Where a build's prologue has a line of its own (stack clash
                # protection), nothing of the program's has run yet.
                self.step_on()
                continue
            if returned is not None:
                # A step from the last line of a call ends it: a frame of the
                # same function where it was (called again from the same
                # place, with no stop between) is a new call.
                self.calls = [call for call in self.calls if call.number != returned[0]]
                newest_before = returned[1]
            self.follow_calls(frames, newest_before)
            self.fill_inner(self.calls[-1], frames[-1])
            self.find_statics(frames[0])
            ran = last[1] if last is not None and last[2] == self.calls[-1].number else None
            for call, frame in zip(self.calls, frames):
                self.declare(call, frame, ran if call is self.calls[-1] else None, call is not self.calls[-1])
            self.forward_output()
            if last is not None:
                step = self.record(last)
                aims, statics, literals = self.story.read(step)
                if self.wanted(last[1]):
                    out.drawing(step, aims, statics, literals)
                    drawings += 1
            if not self.threaded and side.unseen_threads():
                # After the drawing of the statement that started it, which
                # on the page it goes with.
                self.threaded = True
                out.note("draw-memory: the program started a thread; only main's thread is drawn, and a block "
                         "another thread makes or frees is not seen\n")
            if self.limit and drawings >= self.limit:
                return self.run_on(drawings, last)
            newest = frames[-1]
            last = (newest.file, newest.line, self.calls[-1].number, newest.function,
                    newest.line == newest.last_line)
            newest_before = newest.identity
            returned = (self.calls[-1].number, frames[-2].identity if len(frames) > 1 else None) \
                if newest.line == newest.last_line and len(frames) > 1 else None
            self.step_on()
        return self.ended(last, step is not None)

    def ended(self, last, drawn, limited=False):
        """Says how the program ended, and gives the status the drawer ends
        with: the program's, or 128 and the signal's number, as a shell
        says it. limited: the drawings stopped at the limit."""
        side, out = self.side, self.out
        ran_on = False
        # Past main's end, the frees of the program's own destructors and
        # exit handlers are still followed, up to a point; after the limit,
        # none are.
        watched = 0 if limited else EXIT_WATCH
        unseen = limited        # whether frees may have gone unseen
        while side.alive():
            # After the limit, or past main's end: nothing more is drawn,
            # and any signal on the way reaches the program.
            crash = side.signal()
            if crash is not None:
                self.received = (crash, self.where(last))
            ran_on = True
            if watched and self.at_allocator():
                watched -= 1
                unseen = not watched
                continue
            if not watched:
                side.clear_breakpoints()
            side.resume()
        # Where it ended: in the step from the last statement of its own
        # that a step stopped in, unless it ran on. (Which statement of the
        # step's, the debugger cannot say once the program is gone.)
        place = "" if not limited else ", after the last drawing"
        if not ran_on:
            place = " in the step from: " + self.where(last)
        self.forward_output()
        if drawn:
            # The blocks as they are now: the last statement drawn is not
            # always the last to free one (a destructor at main's end).
            ending = as_text.ending([block for block in self.heap if block.number], self.threaded, unseen)
            if ending:
                out.note(ending)
        how = side.ended()
        status = 0
        if how is None:
            out.note("draw-memory: the debugger did not say how the program ended\n")
        elif how[0] == "signal":
            crash = how[1:]
            if self.received and self.received[0][0] == crash[0]:
                place = " in: " + self.received[1]
            out.note("draw-memory: the program was ended by %s%s\n" % (signal_words(crash), place))
            status = 128 + (crash[1] or 0)
        else:
            status = how[1]
            out.note("draw-memory: the program exited with status %d%s\n" % (status, place.replace(" in the", ", in the")))
        out.finish()
        return status

    def where(self, last):
        """The statement the program is in: the newest line of its own."""
        place = self.own_frames() if self.side.alive() else []
        if place:
            return source_text(place[-1].file, place[-1].line)
        # Gone in a step: the last line of its own that the step stopped in
        # (a caller's, run on to its end after a call returned into it).
        if self.seen_at is not None:
            return source_text(*self.seen_at)
        return source_text(last[0], last[1]) if last else "its start"

    def stale(self):
        """A word, where the source was changed after the program was built:
        each drawing would be headed by a line of the new source, beside
        what the old program does."""
        try:
            newer = os.path.getmtime(self.main_file) > os.path.getmtime(self.side.program)
        except OSError:
            return None
        if not newer:
            return None
        folder = os.path.dirname(os.path.abspath(self.side.program))
        rebuild = "cmake --build %s" % os.path.relpath(folder) if os.path.exists(os.path.join(folder, "CMakeCache.txt")) \
            else "the command that built it"
        return ("draw-memory: %s was changed after %s was built, so the drawings would show its new lines beside "
                "what the old program does; rebuild it first, with %s\n"
                % (os.path.basename(self.main_file), os.path.basename(self.side.program), rebuild))

    def at(self, frame):
        newest = next(iter(self.side.frames()), None)
        return newest is not None and newest.identity == frame.identity and newest.pc == frame.pc

    def leave_library(self, last):
        """Stepped into code of no source of the program's own (a library
        with line information): back to the program, never into that
        function again, and on to the end of the line it was called from."""
        side = self.side
        side.avoid(next(iter(side.frames())))
        side.step_out()
        while side.alive() and self.at_allocator():
            pass
        if not side.alive() or side.signal() is not None or side.cut():
            return
        frame = next(iter(side.frames()))
        # Clang marks where a call returns as a new start of the same line:
        # on to its end all the same.
        if frame.pc != frame.line_start or last is None or frame.line == last[1]:
            self.step_on()

    def run_on(self, drawings, last):
        joined = " " if self.named["limit"].startswith("-") else "="
        line = last[1]
        self.out.note("draw-memory: stopped drawing after %d %s; the program runs on to its end. "
                      "%s%s%d draws more (0: no limit), %s%s%d-%d draws only those lines.\n"
                      % (drawings, "drawing" if drawings == 1 else "drawings", self.named["limit"], joined,
                         drawings * 10, self.named["lines"], joined, line, line + 5))
        return self.ended(last, True, limited=True)

    def forward_output(self):
        for stream, data in self.side.printed():
            self.out.output(stream, data)

    def wanted(self, line):
        return not self.lines or any(low <= line <= high for low, high in self.lines)

    def step_on(self):
        """A step to the start of the next line. A step may stop where a call
        returns, mid-line, and is cut short at an allocation function; a
        line of a frame it began in, or of a caller it returns to, is run to
        its end."""
        side = self.side
        unfinished = {frame.identity: frame.line for frame in side.frames() if self.own(frame)}
        side.step_into()
        while side.alive():
            if self.at_allocator():
                self.back_to_program()
                continue
            if side.signal() is not None:
                break
            frame = next(iter(side.frames()))
            if not self.own(frame):
                break
            self.seen_at = (frame.file, frame.line)
            if unfinished.get(frame.identity) != frame.line and frame.pc == frame.line_start:
                break
            if side.cut():
                break       # a line that runs on and on is drawn as it is now
            side.step_into()

    def back_to_program(self):
        """Out of what the program called, up to its own code, after a step
        was cut short inside it."""
        side = self.side
        while side.alive() and not self.own(next(iter(side.frames()))):
            if side.signal() is not None:
                return
            side.step_out()
            while side.alive() and self.at_allocator():
                pass

    # --- frames -----------------------------------------------------------

    def own(self, frame):
        return frame.file is not None and (frame.file == self.main_file or frame.file.startswith(self.own_dir))

    def own_frames(self):
        """The frames of functions in the program's own source, main first."""
        frames = []
        for frame in self.side.frames():
            if self.own(frame):
                frames.append(frame)
            if frame.function == "main":
                break
        return frames[::-1]

    def follow_calls(self, frames, previous_newest):
        calls = []
        for position, frame in enumerate(frames):
            call = next((c for c in self.calls if c.identity == frame.identity), None)
            if call is None:
                self.counted += 1
                call = Call(frame.identity, self.counted)
                # Only a call just stepped into is at its start, before any
                # of its locals has been written.
                caller = frames[position - 1].identity if position else None
                if previous_newest is not None and caller == previous_newest or self.counted == 1:
                    call.filled = self.fill(frame)
            calls.append(call)
        self.calls, self.frames = calls, frames

    @staticmethod
    def fillable(frame, address, size):
        """Whether the fill may go there as the frame's call begins: only in
        the frame's own stack, where nothing of the program's can live yet.
        A local the debugger places elsewhere is another's storage: a
        lambda's captures lie in the closure, in its caller's frame."""
        stack = frame.stack
        return stack is not None and stack[0] - RED_ZONE <= address and address + size <= stack[1]

    def fill(self, frame):
        """Writes the fill over the frame's locals, as its call begins; the
        ranges written."""
        written = []
        for address, size in frame.local_storage():
            if self.fillable(frame, address, size) and self.side.write(address, bytes([UNWRITTEN]) * size):
                written.append((address, size))
        self.filled += written
        # A parameter is a copy the call made before any stop: where its
        # bytes are all the fill, what it was copied from was not written.
        for variable in frame.variables():
            try:
                if variable.argument and variable.reference is None and variable.address is not None:
                    self.filled.append((variable.address, variable.type.size))
            except Unreadable:
                continue
        return written

    def fill_inner(self, call, frame):
        """lldb has no address for a variable of an inner block until the
        block is entered, so none as the call began: its storage is filled
        when it is first seen, where nothing can have written it yet. That
        is at a step's end at the start of a line (not one cut short, nor a
        call's return mid-line), where the variable is declared on that line,
        or on a line the step passed over (a declaration without code);
        anywhere else it may have been written already (a loop on one line,
        an if's own declaration), and is left as it is."""
        before, call.last_line = call.last_line, frame.line
        if call.filled is None:
            return      # a call seen first after it began: its locals may be written already
        at_start = frame.pc == frame.line_start and not self.side.cut()
        for variable in frame.variables():
            name = key(variable)
            if name in call.seen or variable.static or variable.argument:
                continue
            call.seen.add(name)
            unrun = variable.line == frame.line or before is not None and before < variable.line <= frame.line
            try:
                address, size, reference = variable.address, variable.type.size, variable.reference
            except Unreadable:
                continue
            if not at_start or not unrun or address is None or reference is not None or not size or \
                    any(low <= address < low + length for low, length in call.filled) or \
                    not self.fillable(frame, address, size):
                continue
            if self.side.write(address, bytes([UNWRITTEN]) * size):
                call.filled.append((address, size))
                self.filled.append((address, size))

    def declare(self, call, frame, ran, calling=False):
        visible = frame.variables()
        keys = set(key(v) for v in visible)
        call.declared &= keys
        call.addresses = dict((k, a) for k, a in call.addresses.items() if k in keys)
        for variable in visible:
            # Passed over (a declaration without an initialiser has no code
            # of its own, so no step stops there), or just run; or being
            # made by the call its line is in (a constructor building it,
            # or a function whose result it will hold).
            if variable.line < frame.line or (ran is not None and variable.line == ran) or \
                    (calling and variable.line == frame.line):
                call.declared.add(key(variable))

    def frame_record(self, call, frame):
        record = Frame(frame.function, call.number)
        for variable in frame.variables():
            try:
                if variable.static:
                    # Its storage is there from the program's start, and
                    # drawn once its function has run, even where no step
                    # stopped past its line (a function of one line).
                    if key(variable) in call.declared:
                        self.touched.add(key(variable))
                    if variable.address is not None:
                        self.statics.setdefault(key(variable), (variable.name, variable.address, variable.type,
                                                                frame.function))
                    continue
                if not variable.argument and key(variable) not in call.declared:
                    continue
                if variable.reference is not None:
                    record.references.append((variable.name, variable.type_name, variable.reference))
                    continue
                # A variable stays where it was for as long as it lives. Where
                # it first was is kept, since the debug information of some
                # builds (sanitizers) loses track of it later in the frame.
                if key(variable) not in call.addresses and variable.address is not None:
                    call.addresses[key(variable)] = variable.address
                if key(variable) not in call.addresses or variable.optimized_out:
                    continue
                address = call.addresses[key(variable)]
                value = variable.value if address == variable.address else \
                    self.side.value_at(address, variable.type)
                record.cells.append(self.top_cell(value, variable.name, address))
            except Unreadable:
                continue
        return record

    # --- the heap ---------------------------------------------------------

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
        mine = caller.in_program
        library = "" if mine else self.called_from_program(caller, frames)
        depth = side.depth()
        if kind in ("free", "delete"):
            address = side.call_argument(0)
            asked = None
        elif kind == "calloc":
            count, size = side.call_argument(0), side.call_argument(1)
            asked = (count * size, "%d, %d" % (count, size), 0)
        elif kind == "realloc":
            size = side.call_argument(1)
            asked = (size, "…, %d" % size, side.call_argument(0))
        else:
            size = side.call_argument(0)
            asked = (size, "%d" % size, 0)
        # Out to the caller. The calls made inside (new calls malloc) stop
        # too, and new[] may end in a jump to new, which returns for both.
        while True:
            side.step_out()
            if not side.alive() or side.signal() is not None:
                return True
            if side.depth() < depth:
                break
        if library is None:
            return True
        if asked is None:
            self.freed(address)
            return True
        self.made(kind, side.call_result(), *asked, library=library)
        return True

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
                self.unwrite(address + kept, size - kept)
                return
            self.freed(old)
        # A block whose memory lies over that of one freed before: the old
        # one is drawn no more. One not seen freed (by another thread, or
        # after the drawings stopped) was freed all the same.
        for b in self.heap:
            if b.address < address + max(size, 1) and address < b.address + max(b.size, 1):
                b.freed = True
        self.heap = [b for b in self.heap if not (b.freed and b.address < address + size and address < b.address + b.size)]
        # The library's own blocks are numbered once the program reaches
        # one: until then, it does not see them.
        if not library:
            self.blocks += 1
        self.made_count += 1
        self.heap.append(Block(self.blocks if not library else 0, address, size, kind, request, library=library,
                               made=self.made_count))
        if kind in ("malloc", "new", "new[]"):
            self.unwrite(address, size)
        elif kind == "realloc":
            # What it copied of the old block is as written as it was there.
            self.unwrite(address + kept, size - kept)
            self.filled.append((address, kept))

    def unwrite(self, address, size):
        if size > 0 and self.side.write(address, bytes([UNWRITTEN]) * size):
            self.filled.append((address, size))

    def block_at(self, address):
        return next((b for b in self.heap if b.address == address and not b.freed), None)

    def freed(self, address):
        block = self.block_at(address)
        if block is not None:
            block.freed = True
            self.filled = [f for f in self.filled if not block.address <= f[0] < block.address + block.size]
            # What it held is gone: the allocator has the memory now, and
            # reads through a pointer left to it find the allocator's bytes.
            block.cells = [gone(cell) for cell in block.cells]

    def type_blocks(self, tops):
        """What each block holds, as the typed pointers that reach it say: a
        vector's elements, else the type of a pointer to its start. A block
        is reached from the frames and static storage, and from the blocks
        typed so, node to node; a type once known stays with the block.
        Returns the pointers that reach anything, as (address, type, owner)."""
        aimed = self.aimed(tops)
        waiting = [block for block in self.heap if not block.freed]
        while True:
            typed = [block for block in waiting if self.type_block(block, aimed)]
            if not typed:
                break
            waiting = [block for block in waiting if block not in typed]
            aimed += self.aimed([block.cells[0] for block in typed])
        for block in waiting:
            if block.made in self.kinds:
                self.type_block(block, [])
                continue
            if self.counts_block(block) or self.counted_array(block, aimed):
                continue
            raw = self.side.read(block.address, block.size) or b""
            # Without a type its bytes mean nothing: they are not read as
            # values, and the fill shows through none of them.
            text = "?" if self.unwritten(block.address, block.size, raw) else "…"
            cell = Cell("", "%d bytes" % block.size, block.address, block.size, text=text)
            if text != "?":
                cell.notes.append("its type is not known: no typed pointer reaches it")
            block.cells = [cell]
        return aimed

    def counts_block(self, block):
        """A shared pointer's block of owner counts, which the library keeps,
        and where make_shared made the object in the same block, the object
        after them."""
        for control, element, kind, name in self.shared:
            if control != block.address:
                continue
            if block.address < element < block.address + block.size and kind.size:
                content = self.top_cell(self.side.value_at(element, kind), "", element)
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
        for target, kind, _ in aimed:
            ahead = target - block.address
            if ahead not in (4, 8, 16) or not kind.size or kind.function:
                continue
            width = min(ahead, 8)
            count = int.from_bytes(self.side.read(target - width, width) or b"", sys.byteorder)
            if count and count * kind.size == block.size - ahead:
                content = self.top_cell(self.side.value_at(target, kind, count), "", target)
                content.notes.append("after %d bytes that count its %d elements" % (ahead, count))
                block.cells = [content]
                return True
        return False

    def aimed(self, tops):
        """(address, type, owner) of the typed pointers in the cells given,
        written, and of those a library type holds."""
        found = []
        for top in tops:
            for _, cell in leaves(top, ""):
                if id(cell) in self.pointee_types and cell.text != "?" and not self.dangles(cell):
                    kind, owner = self.pointee_types[id(cell)]
                    found.append((cell.target, kind, owner))
        hidden, self.hidden = self.hidden, []
        return found + [(p.number(), p.pointee(), owner) for p, owner in hidden]

    def dangles(self, cell):
        """Whether a pointer still holds the address of a block since freed:
        what lies there now is not its to type."""
        block = next((b for b in self.heap if not b.freed and b.address <= cell.target < b.address + max(b.size, 1)),
                     None)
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
        value = self.side.value_at(block.address, kind, None if count == 1 and block.made_by != "new[]" else count)
        block.cells = [self.top_cell(value, "", block.address)]
        return True

    # --- memory as cells --------------------------------------------------

    def unwritten(self, address, size, raw):
        if size == 0 or any(byte != UNWRITTEN for byte in raw):
            return False
        return any(start <= address and address + size <= start + length for start, length in self.filled)

    def top_cell(self, value, name, address):
        raw = self.side.read(address, value.size)
        if raw is None:
            return Cell(name, value.type_name, address, value.size, text="(cannot be read)")
        self.vtables = set()
        cell = self.cell(value, name, address, raw)
        for vtable in sorted(self.vtables):
            cell.notes.append("%s is the compiler's, not a pointer of the program's: it finds the virtual "
                              "functions of the object's class" % vtable)
        return cell

    def cell(self, value, name, address, raw, offset=0):
        """The cell of a value at an address, raw being the bytes of the
        variable it is part of, from offset."""
        size = value.size
        cell = Cell(name, value.type_name, address, size)
        form = value.form
        if form == "array":
            return self.array_cell(cell, value, raw, offset)
        if form == "struct":
            return self.struct_cell(cell, value, raw, offset)
        if self.unwritten(address, size, raw[offset:offset + size]):
            cell.text = "?"
            cell.pointer = form == "pointer"
            return cell
        if form == "pointer":
            pointee = value.pointee()
            cell.pointer, cell.target, cell.pointee = True, value.number(), pointee.name
            if pointee.function:
                # Code, not data: named, and no block's type.
                cell.function = self.side.function_at(cell.target) or ""
                return cell
            self.pointee_types[id(cell)] = (pointee, "")
            return cell
        if form == "char":
            number = value.number()
            if not name.startswith("["):
                cell.text = "%d '%s'" % (number, char_text(number))
            else:
                # An element of bytes that are numbers (uint8_t is unsigned
                # char), or of characters.
                cell.text = str(number) if "signed char" in value.canonical else char_text(number)
            return cell
        cell.text = value.text()
        return cell

    def array_cell(self, cell, value, raw, offset):
        count, step = value.count, value.element_size
        cell.kind = "array"
        shown = min(count, CELLS_SHOWN)
        cell.more = count - shown
        for i in range(shown):
            cell.cells.append(self.cell(value.element(i), "[%d]" % i, cell.address + i * step, raw, offset + i * step))
        if shown and value.element(0).form == "char" and "signed char" not in value.element(0).canonical:
            cell.text = quoted(cell)
        return cell

    def struct_cell(self, cell, value, raw, offset):
        if not cell.size:
            cell.text = "…"
            cell.notes.append(NO_DEBUG)
            return cell
        members = value.members()
        pointers = list(self.pointers_in(value)) if VECTOR.match(value.canonical) or \
            SMART.match(value.canonical) else []
        if VECTOR.match(value.canonical) and len(pointers) >= 3:
            begin, end, capacity = (p.number() for p in pointers[:3])
            element = pointers[0].pointee()
            cell.pointer, cell.target, cell.pointee = True, begin, element.name
            self.pointee_types[id(cell)] = (element, "%s's elements" % cell.name)
            if element.size:
                count = (end - begin) // element.size
                cell.notes.append("%d element%s, room for %d" % (count, "" if count == 1 else "s",
                                                                 (capacity - begin) // element.size))
            return cell
        string = STRING.match(value.canonical)
        if string:
            if not self.string_cell(cell, string.group(1), value, raw, offset):
                # Its members declared, not described (Clang, C++17): the
                # library's own printers fail on it too.
                cell.text = "…"
                cell.notes.append(NO_DEBUG)
            return cell
        smart = SMART.match(value.canonical)
        if smart and pointers:
            return self.smart_cell(cell, smart.group(2), pointers)
        if value.canonical.startswith(("std::", "__gnu_cxx::")) and not members:
            # Declared, not described: the library's own printers fail on it.
            cell.text = "…"
            cell.notes.append(NO_DEBUG)
            return cell
        if value.canonical.startswith(("std::", "__gnu_cxx::")) or not members:
            for pointer in self.pointers_in(value):
                self.hidden.append((pointer, "%s's storage" % cell.name))
            cell.text = value.text()
            return cell
        cell.kind = "struct"
        for member in members:
            address = cell.address + member.offset
            if member.name.startswith("_vptr"):
                # The compiler's, not the program's: where the virtual
                # functions of the object's class are found.
                name = member.name.replace("$", ".")
                cell.cells.append(Cell(name, member.type_name, address, member.value.size, text="vtable"))
                self.vtables.add(name)
            elif member.base:
                cell.cells.extend(self.cell(member.value, member.name, address, raw, offset + member.offset).cells)
            elif member.bitfield:
                cell.cells.append(Cell(member.name, member.type_name, address, 0, text=member.value.text()))
            else:
                cell.cells.append(self.cell(member.value, member.name, address, raw, offset + member.offset))
        return cell

    def string_cell(self, cell, library, value, raw, offset):
        """A string's characters as cells: in its own bytes while it is short,
        else in its heap block, which it points at. Where its layout is not
        one the drawer knows, it draws the debugger's words instead."""
        bytes_of = raw[offset:offset + cell.size]
        word = lambda at: int.from_bytes(bytes_of[at:at + 8], sys.byteorder)
        if library == "__cxx11::":
            held = self.member(value, "_M_dataplus", "_M_p")
            length = self.member(value, "_M_string_length")
            if held is None or length is None or cell.size != 32:
                return False
            data, length = held.number(), int(length.text())
            short = cell.address <= data < cell.address + cell.size
            capacity = 15 if short else word(16)
        else:
            # libc++'s own layout: the low bit of the first byte says long.
            if cell.size != 24:
                return False
            short = not bytes_of[0] & 1
            if short:
                data, length, capacity = cell.address + 1, bytes_of[0] >> 1, 22
            else:
                data, length, capacity = word(16), word(8), (word(0) & ~1) - 1
        if length > capacity:
            return False
        if not short:
            char = self.side.char_type()
            cell.pointer, cell.target, cell.pointee = True, data, char.name
            self.pointee_types[id(cell)] = (char, "%s's characters" % cell.name)
            cell.notes.append("%d characters, room for %d" % (length, capacity))
            return True
        start = data - cell.address
        count = length + 1
        cell.kind = "array"
        cell.more = max(count - CELLS_SHOWN, 0)
        cell.cells = [Cell("[%d]" % i, "char", data + i, 1, text=char_text(bytes_of[start + i]))
                      for i in range(min(count, CELLS_SHOWN))]
        cell.text = quoted(cell)
        return True

    def smart_cell(self, cell, kind, pointers):
        """A smart pointer is drawn as the pointer it holds, the first in it;
        a shared one says how many own what it points at."""
        held = pointers[0]
        # Held as a pointer to the library's own name for the type
        # (element_type): the block it points at is named by the type.
        pointee = held.pointee().plain()
        cell.pointer, cell.target, cell.pointee = True, held.number(), pointee.name
        self.pointee_types[id(cell)] = (pointee, "")
        if kind != "unique_ptr" and len(pointers) > 1:
            self.shared.append((pointers[1].number(), cell.target, pointee, cell.name))
            owners = self.owners(pointers[1])
            if owners is not None:
                if kind == "weak_ptr":
                    cell.notes.append("a weak pointer")
                cell.notes.append("%d owner%s" % (owners, "" if owners == 1 else "s"))
        return cell

    def owners(self, control):
        """The count of owners in a shared pointer's control block, as the
        C++ library keeps it; None where it is not one the drawer knows."""
        if control.number() == 0:
            return 0
        try:
            block = self.side.value_at(control.number(), control.pointee())
            # libstdc++ counts the owners; libc++ the owners but one.
            for name, less in (("_M_use_count", 0), ("__shared_owners_", -1)):
                count = self.member(block, name)
                if count is not None:
                    return int(count.text()) - less
        except (Unreadable, ValueError):
            return None
        return None

    def member(self, value, name, *inner):
        """The member of that name, in the value or a base of it, and of
        that the members named after it, in turn; None where there is none."""
        for member in value.members():
            if member.name == name:
                return self.member(member.value, *inner) if inner else member.value
            if member.base:
                found = self.member(member.value, name, *inner)
                if found is not None:
                    return found
        return None

    def pointers_in(self, value):
        for member in value.members():
            form = member.value.form
            if form == "pointer":
                yield member.value
            elif form == "struct":
                yield from self.pointers_in(member.value)

    # --- static storage ---------------------------------------------------

    def find_statics(self, frame):
        for variable in frame.file_statics(self.main_file):
            self.statics.setdefault(key(variable), (variable.name, variable.address, variable.type, ""))

    def static_cells(self):
        """A cell for each static variable known, in the order of
        self.statics; a static local that shares its name with another
        static is named for its function too: count of next()."""
        names = [static[0] for static in self.statics.values()]
        cells = []
        for name, address, kind, function in self.statics.values():
            if function and names.count(name) > 1:
                name = "%s of %s()" % (name, function)
            try:
                cells.append(self.top_cell(self.side.value_at(address, kind), name, address))
            except Unreadable:
                cells.append(Cell(name, "", address, 0, text="(cannot be read)"))
        return cells

    def literal(self, address):
        """The string literal that holds the address, as a char array."""
        for start, cell in self.literals.items():
            if start <= address < start + cell.size:
                return
        if not any(low <= address < high for low, high in self.rodata):
            return
        cell = self.c_string(address, "")
        if cell is not None:
            self.literals[address] = cell

    def c_string(self, address, name):
        """The characters at the address up to their \\0, as a char array;
        None where there is no \\0 to be read."""
        # Read a piece at a time, as the \0 may be far: only what is shown
        # of it is drawn, and the quote marks it cut.
        text, end = b"", -1
        while end < 0 and len(text) < 1 << 16:
            at = address + len(text)
            # Up to the end of its page, where the memory may end.
            piece = self.side.read(at, 256) or self.side.read(at, 4096 - at % 4096)
            if not piece:
                return None
            text += piece
            end = text.find(b"\0")
        if end < 0:
            return None
        value = self.side.value_at(address, self.side.char_type(), end + 1)
        return self.cell(value, name, address, text)

    def arguments(self, frame):
        """main's argv, as the array of pointers the system set up before
        main began, to its null one, and the strings they point at."""
        counts, vectors = [], []
        for variable in frame.variables():
            try:
                if not variable.argument:
                    continue
                value = variable.value
                if value.form == "scalar" and value.canonical == "int":
                    counts.append(int(value.text()))
                elif value.form == "pointer" and value.canonical.replace(" ", "").rstrip("const") == "char**":
                    vectors.append((value.number(), value.pointee()))
            except (Unreadable, ValueError):
                continue
        if len(counts) != 1 or len(vectors) != 1 or not 0 <= counts[0] < 1 << 16 or not vectors[0][0]:
            return []
        address, pointer = vectors[0]
        array = self.top_cell(self.side.value_at(address, pointer, counts[0] + 1), "arguments", address)
        cells = [array]
        for inner in array.cells:
            if inner.pointer and inner.text != "?" and inner.target:
                string = self.c_string(inner.target, "argument %s" % inner.name.strip("[]"))
                if string is not None:
                    cells.append(string)
        return cells

    # --- a step -----------------------------------------------------------

    def record(self, last):
        heading = source_text(last[0], last[1])
        if heading == "}":
            # Only the function's last brace ends its call; an inner one
            # ends a block, and its variables with it.
            heading = "} %s() returns" % last[3] if last[4] else "} the block ends"
        used = set(re.findall(r"[A-Za-z_]\w*", heading))
        self.touched.update(k for k, static in self.statics.items() if static[0] in used)
        self.pointee_types = {}
        self.hidden = []
        self.shared = []            # (control block, object, its type, pointer's name)
        step = Step(heading, last[1])
        step.frames = [self.frame_record(call, frame) for call, frame in zip(self.calls, self.frames)]
        step.statics = self.static_cells()
        step.arguments = self.arguments(self.frames[0]) if self.frames and self.frames[0].function == "main" else []
        step.touched = sorted(cell.name for k, cell in zip(self.statics, step.statics) if k in self.touched)
        aimed = self.type_blocks([c for f in step.frames for c in f.cells] + step.statics)
        for block in self.heap:
            if not block.number and not block.freed and \
                    any(block.address <= target < block.address + max(block.size, 1) for target, _, _ in aimed):
                self.blocks += 1
                block.number = self.blocks
        # Each step's own, so that what a block becomes later is not
        # what an earlier step says of it.
        step.heap = [copy.copy(block) for block in self.heap if block.number]
        for target, _, _ in aimed:
            self.literal(target)
        step.literals = sorted(self.literals.values(), key=lambda cell: cell.address)
        return step
