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
  step_into(), step_out(), resume(ending=True), kill()
                           (ending: whether the program may end before it
                           stops again, as it may not before main)
  at_entry                 whether start() left the program at its own entry,
                           its libraries loaded and its statics not yet
                           built, main's breakpoint set; else it is in main
  avoid(frame)             never step into that frame's function again
  signal()                 (name, number) of the signal that stopped the
                           program during the last order, or None
  cut()                    whether the last order was cut short, as one
                           that steps through a line running on and on is
  ended()                  how the program ended: ("exited", status), with
                           what else the debugger says it may be, if any,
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
import time

from .cells import Cells, Unreadable  # noqa: F401 - the sides take it from here
from .heap import Heap
from . import changes
from .memory import Frame, Step, Story, UNWRITTEN, block_name
from .storage import Storage, key
from . import as_text, memcheck
from .output import Refusal, source_lines, source_text
from . import stopping
from .stopping import Stopped, asked_to_stop, cancel_stopping, signal_words, stop_words

# Whether the words that say what each statement did are drawn
# (draw-memory --no-words, or DRAW_WORDS=0 under gdb, turns them off).
WORDS = os.environ.get("DRAW_WORDS", "1") != "0"

# The signals that end a program unless it catches them, besides those
# debuggers stop at anyway: a debugger is told to stop at them too, so that
# where the program was when one came can be said.
FATAL = ("SIGALRM", "SIGHUP", "SIGPIPE", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGVTALRM", "SIGPROF", "SIGXCPU", "SIGXFSZ")

LIMIT = 200
# How many calls of the allocators are followed once main has returned (the
# destructors of statics, exit handlers): past that, the rest run unseen.
EXIT_WATCH = 1000
# x86-64 lets a function that calls none keep its locals in the bytes below
# its stack pointer; nothing else of the program's lives there.
RED_ZONE = 128
# The most bytes a caller's frame is kept by, read again at each stop.
KEPT_BYTES = 1 << 20
# What a range-for is made into: the range and its two iterators are the
# compiler's, named so that no program's own name can be theirs (GCC's
# __for_range, Clang's __range1, each loop nested a number deeper); and
# GCC's pointer to a lambda's closure, which lldb does not list.
COMPILERS_OWN = re.compile(r"__(for_range|for_begin|for_end|range\d+|begin\d+|end\d+|closure)$")


# A line with only an else runs nothing of its own: Clang marks there the
# jump from the end of the if's branch over the else, which never runs.
ELSE_ONLY = re.compile(r"\s*(\}\s*)?else\s*(\{\s*)?$")


# A lambda's body, as Clang names it: its this is the pointer to the closure
# that GCC calls __closure, not the this of a class the program wrote.
LAMBDA = re.compile(r"\$_\d+::operator\(\)$")


def compilers_own(name, function=""):
    """Whether a variable is one the compiler made, not the program, in the
    function named as the sides name it."""
    return bool(name) and (COMPILERS_OWN.match(name) is not None or name == "this" and LAMBDA.search(function) is not None)

def optimisation_in(producer):
    """The optimisation a compiler's line of how it built the code names
    (GCC's, as in "GNU C++17 12.2.0 -g -O2"), or None for none or -O0."""
    levels = re.findall(r"(?:^| )(-O\S*)", producer)
    return levels[-1] if levels and levels[-1] != "-O0" else None


def this_of(frame):
    for variable in frame.variables():
        if variable.name == "this":
            try:
                return variable.value.number()
            except Unreadable:
                return None
    return None


def deleting(frame, newer):
    """Whether the frame is a deleting destructor, which called the newer
    frame, the destructor itself, of the same object."""
    if frame.function != newer.function or "::~" not in frame.function:
        return False
    this = this_of(newer)
    return this is not None and this == this_of(frame)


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
        self.scanned = False    # whether the statics its lines use are marked used
        # The record last made of its frame, to be made again only where its
        # variables' bytes change while it waits for a call it made:
        # (pc, record, low, high, the bytes between, what building it found).
        self.kept = None


class Tracer:
    def __init__(self, side, out, limit=LIMIT, lines=(), named=None):
        self.side, self.out, self.limit, self.lines = side, out, limit, lines
        # What the user calls the limit and the lines, for the words.
        self.named = named or {"limit": "--limit", "lines": "--lines"}
        self.main_file = side.main_file
        self.own_dir = self.main_file.rsplit("/", 1)[0] + "/"
        self.calls = []
        self.frames = []
        self.merged = {}    # a destructor's frame -> that of the deleting destructor that called it
        self.counted = 0
        self.story = Story(lambda address: side.read(address, 1) is not None)
        self.cells = Cells(side)
        self.storage = Storage(side, self.cells)
        self.heap = Heap(side, self.cells, self.own)
        self.received = None        # (signal, the statement) of one the program was handed
        self.seen_at = None         # (file, line) of the last stop in the program's own code
        self.threaded = False       # whether a thread ran whose heap calls went unseen
        self.cut_short = False      # whether the last step was cut short for its many orders
        self.previous = None        # the record of the step before, which the words compare with
        self.words = WORDS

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
        side = self.side
        if side.at_entry:
            self.before_main()
        self.say_first()
        self.last = None            # (file, line, call number, function, whether its last line) of the line just run
        self.returned = None        # (call number, its caller) of a call whose last line it was
        self.newest_before = None
        self.drawings = 0
        self.recorded = False
        self.exiting = False        # whether main has returned
        self.entered = False        # whether the oldest call of the program's own has just begun, past main's end
        self.watched = EXIT_WATCH   # calls of the allocators still followed past main's end
        self.ran_on = False         # whether the program ran on past main's end
        while side.alive():
            crash = side.signal()
            if crash is not None:
                self.hand_on(crash)
                continue
            frames = self.own_frames()
            if not frames or frames[0].function != "main" and not self.exiting:
                ended = self.after_main() if not self.exiting else None
                if ended is not None:
                    return ended
                if self.to_own_code():
                    continue
                return self.ended(self.last, self.recorded, watched=self.watched, ran_on=self.ran_on)
            if not self.at(frames[-1]):
                self.leave_library(self.last)
                continue
            if source_text(frames[-1].file, frames[-1].line) == "{":
                # Where a build's prologue has a line of its own (stack clash
                # protection), nothing of the program's has run yet.
                self.step_on()
                continue
            self.follow(frames)
            if self.last is not None:
                self.draw_step(self.record(self.last))
            if not self.threaded and side.unseen_threads():
                # After the drawing of the statement that started it, which
                # on the page it goes with.
                self.threaded = True
                self.out.note("draw-memory: the program started a thread; only main's thread is drawn, and a block "
                              "another thread makes or frees is not seen\n")
            if self.limit and self.drawings >= self.limit:
                return self.run_on(self.drawings, self.last)
            self.remember(frames)
            self.out.progress(self.drawings, self.limit)
            self.step_on()
        return self.ended(self.last, self.recorded, watched=self.watched, ran_on=self.ran_on)

    def before_main(self):
        """From the program's entry to main, nothing drawn: the blocks the
        constructors of its statics make are followed as any other, so that
        a static's pointer to one is drawn to it."""
        side = self.side
        self.heap.early = True
        try:
            while side.alive() and side.signal() is None:
                if self.heap.at_allocator():
                    continue
                if next(iter(side.frames())).function == "main":
                    return
                side.resume(ending=False)
        finally:
            self.heap.early = False

    def say_first(self):
        """What is said before the first drawing: a choice of lines that
        draws nothing is refused; a source newer than the program, and an
        optimised build, are said."""
        text = source_lines(self.main_file)
        length = len(text) - (1 if text and not text[-1] else 0)
        if self.lines and length and all(low > length for low, _ in self.lines):
            raise Refusal("%s%s%s draws nothing: %s has %d lines" % (
                self.named["lines"], " " if self.named["lines"].startswith("-") else "=",
                ",".join(str(low) if low == high else "%d-%d" % (low, high) for low, high in self.lines),
                os.path.basename(self.main_file), length))
        stale = self.stale()
        if stale:
            self.out.note(stale)
        level = self.side.optimisation()
        if level is not None:
            self.out.note("draw-memory: %s was built optimised%s: the compiler may keep a variable in a register, "
                          "drop it or move statements, so the drawings may miss variables or show them at other "
                          "statements; build with -O0 -g to draw it as written\n"
                          % (os.path.basename(self.side.program), " (%s)" % level if level else ""))

    def hand_on(self, crash):
        """On, as without the drawer: the next step hands the signal to the
        program, which may catch it or end by it."""
        self.received = (crash, self.where(self.last))
        self.step_on()
        if self.side.alive():
            self.out.note("draw-memory: the program received %s in: %s, and ran on\n"
                          % (signal_words(crash), self.received[1]))
            self.received = None

    def after_main(self):
        """main has returned: on to the end. Where its last statement returned
        with no stop at its closing brace (Clang gives that brace no line
        when nothing is left to run there), the statement is drawn, main's
        frame gone."""
        last = self.last
        if last is not None and last[3] == "main" and source_text(last[0], last[1]) != "}" and self.wanted(last[1]):
            self.forward_output()
            self.calls, self.frames = [], []
            step = self.record(last)
            step.main_returned = True
            self.tell(step)
            self.out.drawing(step, *self.story.read(step))
            self.drawings += 1
            if self.limit and self.drawings >= self.limit:
                return self.run_on(self.drawings, last)
        self.exiting = True
        return None

    def to_own_code(self):
        """Past main's end, on to the next call of the program's own that
        runs as it exits (a static's destructor, an exit handler), to be
        drawn as any call, its frames the oldest of the program's own;
        False where the program ends first, or stops at a signal."""
        side = self.side
        self.calls, self.frames, self.returned, self.newest_before = [], [], None, None
        resumed = False
        while side.alive():
            self.ran_on = True
            if side.signal() is not None:
                return False
            if self.watched and self.heap.at_allocator():
                self.watched -= 1
                resumed = False
                continue
            if self.own_frames():
                # Stopped by a breakpoint at the body of a function of its
                # own, the newest call is at its start: nothing of it is
                # written yet. (Not so at an allocator's entry, under a call
                # of its own that has run a while.)
                self.entered = resumed and self.own(next(iter(side.frames())))
                # A step of the call's that ends the program ends it there.
                self.ran_on = False
                return True
            side.resume()
            resumed = True
        return False

    def follow(self, frames):
        """The calls, their variables declared so far and the statics known,
        as the program stands at this stop."""
        if self.returned is not None:
            # A step from the last line of a call ends it: a frame of the
            # same function where it was (called again from the same place,
            # with no stop between) is a new call.
            self.calls = [call for call in self.calls if call.number != self.returned[0]]
            self.newest_before = self.returned[1]
        self.follow_calls(frames, self.newest_before)
        newest = self.calls[-1]
        self.fill_inner(newest, frames[-1])
        storage = self.storage
        storage.find_statics(frames[0])
        for call, frame in zip(self.calls, frames):
            if call.scanned:
                continue
            call.scanned = True
            if frame.function == "main":
                continue    # main's are drawn as its lines use them, the lesson's way
            # The statics a call's own lines use are drawn from its first
            # drawing, not only once a line that names them has run.
            text = source_lines(frame.file)[max(frame.line - 1, 0):max(frame.last_line, frame.line)]
            # Its globals: a name of its own (a static local count) hides one.
            used = set(re.findall(r"[A-Za-z_]\w*", "\n".join(text))) - set(v.name for v in frame.variables())
            storage.touched.update(k for k, static in storage.statics.items() if static[0] in used and not static[3])
        # A static local of an inner block is known from a stop in it.
        for frame in frames:
            for variable in frame.variables():
                try:
                    known = storage.statics.get(key(variable))
                    # lldb lists a function's statics among the file's too.
                    if variable.static and variable.address is not None and (known is None or not known[3]):
                        storage.statics[key(variable)] = (variable.name, variable.address, variable.type, frame.function)
                except Unreadable:
                    continue
        ran = self.last[1] if self.last is not None and self.last[2] == newest.number else None
        for call, frame in zip(self.calls, frames):
            # A caller's declarations stay as they were while it waits at the
            # same place.
            if call is newest or call.kept is None or call.kept[0] != frame.pc:
                self.declare(call, frame, ran if call is newest else None, call is not newest)
        self.forward_output()

    def tell(self, step):
        """The step's heading and words, from the record of the step before:
        every step's, drawn or not, so that the words say what this
        statement did."""
        step.heading = changes.headed(self.previous, step)
        if self.words:
            step.said = changes.said(self.previous, step)
        self.previous = step

    def draw_step(self, step):
        self.tell(step)
        aims, statics, literals = self.story.read(step)
        if self.wanted(step.line):
            self.out.drawing(step, aims, statics, literals)
            self.drawings += 1

    def remember(self, frames):
        newest = frames[-1]
        self.last = (newest.file, newest.line, self.calls[-1].number, newest.function,
                     newest.line == newest.last_line)
        self.newest_before = newest.identity
        self.returned = (self.calls[-1].number, frames[-2].identity if len(frames) > 1 else None) \
            if newest.line == newest.last_line and len(frames) > 1 else None

    def ended(self, last, drawn, limited=False, watched=EXIT_WATCH, ran_on=False):
        """Says how the program ended, and gives the status the drawer ends
        with: the program's, or 128 and the signal's number, as a shell
        says it. limited: the drawings stopped at the limit."""
        side, out = self.side, self.out
        # Past main's end, the frees of the program's own destructors and
        # exit handlers are still followed, up to a point; after the limit,
        # none are.
        watched = 0 if limited else watched
        unseen = limited or not watched     # whether frees may have gone unseen
        while side.alive():
            # After the limit, or past main's end: nothing more is drawn,
            # and any signal on the way reaches the program.
            crash = side.signal()
            if crash is not None:
                self.received = (crash, self.where(last))
            ran_on = True
            if watched and self.heap.at_allocator():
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
            ending = as_text.ending([block for block in self.heap.blocks if block.number], self.threaded, unseen)
            if ending:
                out.note(ending)
        self.memcheck_end()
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
            # A third word: what the debugger cannot tell this end from.
            out.note("draw-memory: the program exited with status %d%s%s\n" % (
                status, "".join(", " + doubt for doubt in how[2:]), place.replace(" in the", ", in the")))
        out.finish()
        return status

    def where(self, last):
        """The statement the program is in: the newest line of its own."""
        place = self.own_frames() if self.side.alive() else []
        if place:
            text = source_text(place[-1].file, place[-1].line)
            # Stopped in a function's prologue (its stack ran out as a
            # deep recursion called it again): no statement of it has run.
            return text if text != "{" else "a call of %s(), as it began" % place[-1].function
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
        waiting = {frame.identity: frame.line for frame in side.frames() if self.own(frame)}
        side.avoid(next(iter(side.frames())))
        side.step_out()
        while side.alive() and self.heap.at_allocator():
            pass
        if not side.alive() or side.signal() is not None or side.cut():
            return
        frame = next(iter(side.frames()))
        # Clang marks where a call returns as a new start of the same line:
        # on to its end all the same.
        # Nor is the rest of a line of the program's that called the library
        # (GCC marks it as a line of its own) a new line.
        if frame.pc != frame.line_start or last is None or frame.line == last[1] or \
                waiting.get(frame.identity) == frame.line:
            self.step_on()

    def run_on(self, drawings, last):
        joined = " " if self.named["limit"].startswith("-") else "="
        line = last[1]
        # Lines the file has: past its end, they would draw nothing.
        text = source_lines(last[0])
        end = min(line + 5, max(len(text) - (1 if text and not text[-1] else 0), line))
        lines = "%d-%d" % (line, end) if end > line else "%d" % line
        self.out.note("draw-memory: stopped drawing after %d %s; the program runs on to its end. "
                      "%s%s%d draws more (0: no limit), %s%s%s draws only %s.\n"
                      % (drawings, "drawing" if drawings == 1 else "drawings", self.named["limit"], joined,
                         drawings * 10, self.named["lines"], joined, lines,
                         "those lines" if end > line else "that line"))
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
        began, self.cut_short = time.monotonic(), False
        side.step_into()
        while side.alive():
            if self.heap.at_allocator():
                self.back_to_program()
                continue
            if side.signal() is not None:
                break
            frame = next(iter(side.frames()))
            if not self.own(frame):
                break
            self.seen_at = (frame.file, frame.line)
            if unfinished.get(frame.identity) != frame.line and frame.pc == frame.line_start and \
                    not ELSE_ONLY.match(source_text(frame.file, frame.line)):
                break
            if side.cut():
                break       # a line that runs on and on is drawn as it is now
            if time.monotonic() - began > stopping.STEP_SECONDS:
                # Many orders in one step (a line that makes block after
                # block) are cut short as one order that runs on is.
                self.cut_short = True
                break
            side.step_into()

    def back_to_program(self):
        """Out of what the program called, up to its own code, after a step
        was cut short inside it."""
        side = self.side
        while side.alive() and not self.own(next(iter(side.frames()))):
            if side.signal() is not None:
                return
            side.step_out()
            while side.alive() and self.heap.at_allocator():
                pass

    # --- frames -----------------------------------------------------------

    def own(self, frame):
        return frame.file is not None and (frame.file == self.main_file or frame.file.startswith(self.own_dir))

    def own_frames(self):
        """The frames of functions in the program's own source, main first."""
        frames = []
        newer = None        # the frame just newer in the whole stack
        for frame in self.side.frames():
            if self.own(frame):
                if newer is not None and frames and frames[-1] is newer and deleting(frame, newer):
                    # A deleting destructor is the destructor it calls, on
                    # the same object, and then frees it: one call.
                    self.merged[newer.identity] = frame.identity
                else:
                    frames.append(frame)
            if frame.function == "main":
                break
            newer = frame
        return frames[::-1]

    def follow_calls(self, frames, previous_newest):
        calls = []
        by_identity = {c.identity: c for c in reversed(self.calls)}
        for position, frame in enumerate(frames):
            call = by_identity.get(frame.identity)
            if call is None:
                self.counted += 1
                call = Call(frame.identity, self.counted)
                # Only a call just stepped into is at its start, before any
                # of its locals has been written.
                caller = frames[position - 1].identity if position else None
                if previous_newest is not None and previous_newest in (caller, self.merged.get(frame.identity)) or \
                        self.counted == 1 or self.entered and position == len(frames) - 1:
                    call.filled = self.fill(frame)
            calls.append(call)
        self.calls, self.frames, self.entered = calls, frames, False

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
                self.cells.filled.add(address, size)
        # A parameter is a copy the call made before any stop: where its
        # bytes are all the fill, what it was copied from was not written.
        for variable in frame.variables():
            try:
                if variable.argument and variable.reference is None and variable.address is not None:
                    self.cells.filled.add(variable.address, variable.type.size)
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
        at_start = frame.pc == frame.line_start and not self.side.cut() and not self.cut_short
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
                self.cells.filled.add(address, size)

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

    def frame_record(self, call, frame, newest):
        """The record of a call's frame. A caller's is made again only where
        the bytes of its variables changed: it stays where it is, and holds
        what it held, until the call it made returns."""
        kept = call.kept
        if not newest and kept is not None and kept[0] == frame.pc and self.side.read(kept[2], kept[3] - kept[2]) == kept[4]:
            self.cells.found_again(kept[5])
            return kept[1]
        self.cells.begin_record()
        record = self.new_frame_record(call, frame)
        found = self.cells.found_in(record.cells)
        call.kept = None
        if record.cells and found is not None:
            low = min(cell.address for cell in record.cells)
            high = max(cell.address + cell.size for cell in record.cells)
            # A frame's variables lie together, but for a sanitizer's, some
            # kept far from the stack: the bytes between are not read (gdb
            # dies of so large a read), and the record is made again.
            raw = self.side.read(low, high - low) if high - low <= KEPT_BYTES else None
            if raw is not None:
                call.kept = (frame.pc, record, low, high, raw, found)
        elif found is not None:
            call.kept = (frame.pc, record, 0, 0, b"", found)
        return record

    def new_frame_record(self, call, frame):
        record = Frame(frame.function, call.number)
        for variable in frame.variables():
            try:
                if variable.static:
                    # Its storage is there from the program's start, and
                    # drawn once its function has run, even where no step
                    # stopped past its line (a function of one line).
                    if key(variable) in call.declared:
                        self.storage.touched.add(key(variable))
                    if variable.address is not None:
                        self.storage.statics.setdefault(key(variable), (variable.name, variable.address, variable.type,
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
                record.cells.append(self.cells.top_cell(value, variable.name, address))
            except Unreadable:
                continue
        return record

    # --- a step -----------------------------------------------------------

    def record(self, last):
        self.recorded = True
        heading = source_text(last[0], last[1])
        if heading == "}" or heading == "};" and last[4]:
            # Only the function's last brace ends its call (a lambda's
            # too, "};"); an inner one ends a block, and its variables with it.
            heading = "} %s() returned" % last[3] if last[4] else "} the block ends"
        used = set(re.findall(r"[A-Za-z_]\w*", heading))
        storage = self.storage
        storage.touched.update(k for k, static in storage.statics.items() if static[0] in used)
        self.cells.begin_step()
        step = Step(heading, last[1])
        step.main_returned = self.exiting
        step.frames = [self.frame_record(call, frame, call is self.calls[-1])
                       for call, frame in zip(self.calls, self.frames)]
        step.statics = storage.static_cells()
        step.arguments = storage.arguments(self.frames[0]) if self.frames and self.frames[0].function == "main" else []
        step.touched = sorted(cell.name for k, cell in zip(storage.statics, step.statics) if k in storage.touched)
        aimed = self.heap.type_blocks([c for f in step.frames for c in f.cells] + step.statics)
        self.heap.number_reached(aimed)
        # Each step's own, so that what a block becomes later is not
        # what an earlier step says of it.
        step.heap = [copy.copy(block) for block in self.heap.blocks if block.number]
        for target, _, _ in aimed:
            storage.literal(target)
        step.literals = sorted(storage.literals.values(), key=lambda cell: cell.address)
        step.errors = self.memcheck_errors(touched=step.erred)
        return step

    # --- memcheck ---------------------------------------------------------

    def memcheck_errors(self, placed=False, touched=None):
        """What memcheck found since the last step, where it runs, each said
        as the drawing says it; its leaks are said at the end. placed: each
        error with its line, where no drawing's heading gives it; touched, a
        list given: the addresses of the blocks the errors touched are put
        in it."""
        run = getattr(self.side, "memcheck", None)
        if run is None:
            return []
        said = []
        for error in run.errors():
            if (error.findtext("kind") or "").startswith("Leak_"):
                words = memcheck.leak(error, self.main_file, self.block_named)
            else:
                words = memcheck.sentence(error, self.main_file, self.block_named)
                start = memcheck.touched(error)
                if touched is not None and start is not None and start not in touched:
                    touched.append(start)
                line = memcheck.own_line(error.find("stack"), self.main_file) if placed else None
                if words and line is not None:
                    words = words.replace("memcheck: ", "memcheck, at line %d: " % line, 1)
            if words:
                said.append(words)
        return said

    def block_named(self, address):
        """The drawer's name of the block, in use or freed, made last at the
        address, or None where it has none."""
        found = [block for block in self.heap.made_blocks.values() if block.address == address and block.number]
        return block_name(found[-1]) if found else None

    def memcheck_end(self):
        """What memcheck says once the program has ended: its errors on the
        way out and its leaks, as notes."""
        run = getattr(self.side, "memcheck", None)
        if run is None:
            return
        run.finished()
        for words in self.memcheck_errors(placed=True):
            self.out.note("draw-memory: %s\n" % words)
