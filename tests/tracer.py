"""Checks the tracer on its own, with no debugger: a scripted side plays a
small program's run stop by stop (a new, a call that returns, a delete, a
call the library makes, a step that stops mid-line) and the records the
tracer makes of it are read back. Says in one line what is wrong, first,
and exits 1."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(here)]

from drawer.memory import UNWRITTEN  # noqa: E402
from drawer.tracer import Tracer, optimisation_in  # noqa: E402

SOURCE = """int twice(int n)
{
    int local = n * 2;
    return local;
}
int main()
{
    int* p = new int;
    *p = 5;
    int got = twice(*p);
    delete p;
    return got;
}
"""


class Type:
    def __init__(self, name, size, pointee=None):
        self.name, self.size, self.pointee = name, size, pointee
        self.function = False

    def plain(self):
        return self


INT = Type("int", 4)
POINTER = Type("int *", 8, INT)


class Value:
    def __init__(self, memory, address, kind, count=None):
        self.memory, self.address, self.kind, self.count = memory, address, kind, count
        self.type_name = self.canonical = kind.name if count is None else "%s [%d]" % (kind.name, count)
        self.size = kind.size * (count or 1)
        self.form = "array" if count is not None else "pointer" if kind.pointee else "scalar"
        self.element_size = kind.size

    def element(self, index):
        return Value(self.memory, self.address + index * self.kind.size, self.kind)

    def members(self):
        return []

    def number(self):
        return int.from_bytes(self.memory.read(self.address, self.size), "little")

    def pointee(self):
        return self.kind.pointee

    def text(self):
        return str(int.from_bytes(self.memory.read(self.address, self.size), "little", signed=True))


class Variable:
    def __init__(self, memory, name, line, kind, address, argument=False):
        self.name, self.line, self.type, self.address, self.argument = name, line, kind, address, argument
        self.type_name, self.static, self.reference, self.optimized_out = kind.name, False, None, False
        self.value = Value(memory, address, kind)


# Each function's last line, its closing brace.
LAST_LINES = {"twice": 5, "main": 13}
# Each frame's stack, up to where its caller's begins.
STACKS = {"main": (0xF00, 0x1100), "twice": (0x800, 0xF00)}


class Frame:
    def __init__(self, memory, function, line, variables=(), mid=False, pc=None, library=False):
        self.identity = function
        self.function = function
        self.file = None if library or pc else memory.source
        self.line = line
        self.last_line = LAST_LINES.get(function, 0)
        self.line_start = 0x400000 + line * 16
        self.pc = pc or self.line_start + (4 if mid else 0)
        self.in_program = not library and pc is None
        self.seen = [Variable(memory, *v) for v in variables]
        self.stack = STACKS.get(function)

    def variables(self):
        return self.seen

    def local_storage(self):
        return [(v.address, v.type.size) for v in self.seen if not v.argument]

    def file_statics(self, path):
        return []


NEW, DELETE = 0x7000, 0x7100


class Side:
    """Plays the stops of a run, one an order. A stop is (frames, newest
    first, as (function, line, variables, options)); the program's own
    stores come as the stop is reached."""

    def __init__(self, source, stops, signal_at=None, fatal=True, status=0, interrupt_at=None):
        self.source = self.main_file = self.program = source
        self.stops, self.at, self.signal_at = stops, 0, signal_at
        # A signal the program does not catch ends it at the next order.
        self.fatal, self.end, self.interrupt_at = fatal, ("exited", status), interrupt_at
        self.bytes = {}
        self.written = []           # what the tracer wrote, (address, data)
        self.orders = []
        self.reads_calls = True
        self.at_entry = False

    def read(self, address, size):
        return bytes(self.bytes.get(address + i, 0) for i in range(size))

    def write(self, address, data):
        self.written.append((address, data))
        for i, byte in enumerate(data):
            self.bytes[address + i] = byte
        return True

    def store(self, address, number, size):
        for i, byte in enumerate(number.to_bytes(size, "little", signed=number < 0)):
            self.bytes[address + i] = byte

    def stop(self):
        return self.stops[self.at]

    def go(self, order):
        self.orders.append(order)
        if self.signal_at and self.at == self.signal_at[0] and self.fatal:
            self.end = ("signal",) + self.signal_at[1]
            self.at = len(self.stops)
            return
        if self.at == self.interrupt_at:
            raise KeyboardInterrupt
        self.at += 1
        if self.alive():
            for address, number, size in self.stop().get("stores", ()):
                self.store(address, number, size)

    def alive(self):
        return self.at < len(self.stops)

    def frames(self):
        return [Frame(self, f, line, variables, **options) for f, line, variables, options in self.stop()["frames"]]

    def depth(self):
        return len(self.stop()["frames"])

    def value_at(self, address, kind, count=None):
        return Value(self, address, kind, count)

    def char_type(self):
        return Type("char", 1)

    def dynamic_type(self, address, kind):
        return None     # no class of the scripted run has virtual functions

    def optimisation(self):
        return None

    def call_argument(self, which):
        return self.stop()["arguments"][which]

    def call_result(self):
        return self.stop()["result"]

    def break_at_function(self, name):
        return {"_Znwm": [NEW], "_ZdlPv": [DELETE]}.get(name, [])

    def clear_breakpoints(self):
        self.orders.append("clear")

    def step_into(self):
        self.go("step")

    def step_out(self, quiet=False):
        self.go("out")

    def resume(self):
        # On to the next stop at a breakpoint, or else to the end.
        self.orders.append("resume")
        self.at = next((n for n in range(self.at + 1, len(self.stops)) if self.stops[n].get("breakpoint")),
                       len(self.stops))

    def kill(self):
        self.orders.append("kill")
        self.at = len(self.stops)

    def avoid(self, frame):
        self.orders.append("avoid " + frame.function)

    def signal(self):
        return self.signal_at[1] if self.signal_at and self.at == self.signal_at[0] else None

    def cut(self):
        return self.alive() and self.stop().get("cut", False)

    def ended(self):
        return self.end

    def printed(self):
        return []

    def rodata(self):
        return []

    def unseen_threads(self):
        return self.stop().get("threads", 0)


P, GOT, N, LOCAL, BLOCK = 0x1000, 0x1008, 0x900, 0x904, 0x5000
EXITED = "draw-memory: the program exited with status 0\n"
MAIN = [("p", 8, POINTER, P), ("got", 10, INT, GOT)]
# A local the debugger places in the caller's frame, as a lambda's capture
# lies in its closure there.
CAPTURED = 0x1010
TWICE = [("n", 1, INT, N, True), ("local", 3, INT, LOCAL), ("captured", 9, INT, CAPTURED)]


def main_at(line, mid=False):
    return ("main", line, MAIN, {"mid": mid})


def stops():
    library = ("operator new", 0, [], {"pc": NEW})
    return [
        {"frames": [main_at(8)]},
        # new, called from main: cut short at its entry, then out of it.
        {"frames": [library, main_at(8, mid=True)], "arguments": [4]},
        {"frames": [main_at(8, mid=True)], "result": BLOCK},
        {"frames": [main_at(9)], "stores": [(P, BLOCK, 8)]},
        # new, called by the library for itself: not the program's block.
        {"frames": [library, ("buffer", 0, [], {"library": True}), main_at(9, mid=True)], "arguments": [64]},
        {"frames": [("buffer", 0, [], {"library": True}), main_at(9, mid=True)], "result": 0x6000},
        {"frames": [main_at(9, mid=True)]},
        {"frames": [main_at(10)], "stores": [(BLOCK, 5, 4)]},
        {"frames": [("twice", 3, TWICE, {}), main_at(10, mid=True)], "stores": [(N, 5, 4)]},
        {"frames": [("twice", 4, TWICE, {}), main_at(10, mid=True)], "stores": [(LOCAL, 10, 4)]},
        {"frames": [("twice", 5, TWICE, {}), main_at(10, mid=True)]},
        # Back mid-line in main, then at a new start of the same line.
        {"frames": [main_at(10, mid=True)]},
        {"frames": [main_at(10)], "stores": [(GOT, 10, 4)]},
        {"frames": [main_at(11)]},
        {"frames": [("operator delete", 0, [], {"pc": DELETE}), main_at(11, mid=True)], "arguments": [BLOCK]},
        {"frames": [main_at(11, mid=True)]},
        {"frames": [main_at(12)]},
        {"frames": [main_at(13)]},
        {"frames": [("__libc_start_call_main", 0, [], {"library": True})]},
    ]


class Out:
    def __init__(self):
        self.drawings, self.notes = [], []

    def drawing(self, step, aims, statics, literals):
        words = {cell.name: aims[id(cell)].words for frame in step.frames for cell in frame.cells if id(cell) in aims}
        self.drawings.append((step, words))

    def progress(self, drawings, limit):
        pass

    def note(self, text):
        self.notes.append(text)

    def output(self, stream, data):
        pass

    def finish(self):
        self.notes.append("finished")


failures = []


def check(what, expected, got):
    if expected != got:
        failures.append("%s: expected %r, got %r" % (what, expected, got))


def cells(step, function):
    frame = next((f for f in step.frames if f.function == function), None)
    return None if frame is None else {c.name: c.text if not c.pointer or c.text == "?" else hex(c.target)
                                       for c in frame.cells}


with tempfile.TemporaryDirectory() as folder:
    source = os.path.join(folder, "program.cpp")
    with open(source, "w") as file:
        file.write(SOURCE)

    side, out = Side(source, stops()), Out()
    status = Tracer(side, out).run()
    check("the exit status of a run that ends", 0, status)
    check("the statements that head a drawing, one each, in order", [
        "int* p = new int;", "*p = 5;", "→ twice() called, in: int got = twice(*p);", "int local = n * 2;", "return local;",
        "} twice() returned", "delete p;", "return got;"], [step.heading for step, _ in out.drawings])
    by_heading = {step.heading: (step, words) for step, words in out.drawings}

    step, words = by_heading["int* p = new int;"]
    check("the blocks after new int", [(BLOCK, 4, "new", False)],
          [(b.address, b.size, b.made_by, b.freed) for b in step.heap])
    check("the new block, typed by p and not written yet", ("int", "?"), (step.heap[0].cells[0].type,
                                                                         step.heap[0].cells[0].text))
    check("main's variables after new int", {"p": hex(BLOCK)}, cells(step, "main"))
    check("p's words after new int", "→ block 1 (new int)", words["p"])
    check("the bytes written over a new block", True, (BLOCK, bytes([UNWRITTEN]) * 4) in side.written)
    check("the block after *p = 5", "5", by_heading["*p = 5;"][0].heap[0].cells[0].text)

    step, _ = by_heading["→ twice() called, in: int got = twice(*p);"]
    check("the calls, numbered", [("main", 1), ("twice", 2)], [(f.function, f.call) for f in step.frames])
    check("twice's variables at its first line: its parameter only", {"n": "5"}, cells(step, "twice"))
    check("the bytes written over twice's local, as it was called", True,
          (LOCAL, bytes([UNWRITTEN]) * 4) in side.written)
    check("twice's parameter left as the call wrote it", False, any(a == N for a, _ in side.written))
    check("a local of twice's that lies in main's frame left as main wrote it", False,
          any(a == CAPTURED for a, _ in side.written))
    check("twice's variables after its first line", {"n": "5", "local": "10"},
          cells(by_heading["int local = n * 2;"][0], "twice"))

    step, _ = by_heading["} twice() returned"]
    check("the frames once twice has returned", [("main", 1)], [(f.function, f.call) for f in step.frames])
    check("main's variables once twice has returned", {"p": hex(BLOCK), "got": "10"}, cells(step, "main"))

    step, words = by_heading["delete p;"]
    check("the blocks after delete", [(BLOCK, True)], [(b.address, b.freed) for b in step.heap])
    check("what a freed block is drawn holding", "…", step.heap[0].cells[0].text)
    check("p's words after delete", "dangling: points at block 1 (new int), which was freed", words["p"])
    check("what is said at the end", [EXITED, "finished"], out.notes)
    check("the orders after main returned: on, the allocators still watched", ["step", "resume"], side.orders[-2:])
    check("the functions avoided, where no step went into a library", [],
          [order for order in side.orders if order.startswith("avoid")])

    # A block freed after the last drawing, as a destructor frees it at the
    # end of main, is not said to be never freed.
    late = stops()
    delete = late[14:16]
    del late[14:16]
    late[16:16] = [{"frames": [delete[0]["frames"][0], main_at(13, mid=True)], "arguments": [BLOCK]},
                   {"frames": [main_at(13, mid=True)]}]
    side, out = Side(source, late), Out()
    Tracer(side, out).run()
    check("what is said at the end, where the block was freed after the last drawing", [EXITED, "finished"],
          out.notes)

    # Where main's last statement returns with no stop at its closing brace
    # (Clang, with nothing left to run there), it is drawn, main gone.
    braceless = [stop for stop in stops() if stop["frames"][0] != main_at(13)]
    side, out = Side(source, braceless), Out()
    Tracer(side, out).run()
    step = out.drawings[-1][0]
    check("the last drawing, where main returns from its last statement",
          ("return got;", True, []), (step.heading, step.main_returned, step.frames))
    check("the drawings before it, where main returns from its last statement", False,
          any(step.main_returned for step, _ in out.drawings[:-1]))
    side, out = Side(source, stops()), Out()
    Tracer(side, out).run()
    check("the drawing of main's closing brace, which it leaves", False,
          any(step.main_returned or not step.frames for step, _ in out.drawings))

    # Freed by another thread, whose heap calls the side does not stop at:
    # said once, and the block is not said to be never freed.
    for threads, said in [(0, "never freed: block 1 (new int), 4 bytes at 0x5000\n"),
                          (1, "not seen freed (another thread may have freed it): block 1 (new int), 4 bytes at 0x5000\n")]:
        unseen = stops()
        del unseen[14:16]
        for stop in unseen[9:]:
            stop["threads"] = threads
        side, out = Side(source, unseen), Out()
        Tracer(side, out).run()
        check("what is said, where %d thread ran unseen" % threads,
              ["draw-memory: the program started a thread; only main's thread is drawn, and a block another "
               "thread makes or frees is not seen\n"] * threads + [said, EXITED, "finished"], out.notes)

    # A block not seen freed, whose memory a new one gets, was freed.
    reused = stops()
    reused[14:16] = [{"frames": [reused[1]["frames"][0], main_at(11, mid=True)], "arguments": [4]},
                     {"frames": [main_at(11, mid=True)], "result": BLOCK}]
    side, out = Side(source, reused), Out()
    Tracer(side, out).run()
    step = out.drawings[-1][0]
    check("the blocks after a new one is made where one not seen freed lay", [(2, BLOCK, False)],
          [(b.number, b.address, b.freed) for b in step.heap])

    # Freed once main has returned, by a destructor of a static: not said to
    # be never freed.
    exiting = stops()
    del exiting[14:16]
    exiting += [{"frames": [("operator delete", 0, [], {"pc": DELETE}), ("~Keeper", 20, [], {}),
                            ("__run_exit_handlers", 0, [], {"library": True})], "arguments": [BLOCK], "breakpoint": True},
                {"frames": [("~Keeper", 20, [], {}), ("__run_exit_handlers", 0, [], {"library": True})]},
                # The step from its last line returns into the library.
                {"frames": [("__run_exit_handlers", 0, [], {"library": True})]}]
    side, out = Side(source, exiting), Out()
    Tracer(side, out).run()
    check("what is said at the end, where a static's destructor freed the block after main returned",
          [EXITED, "finished"], out.notes)

    # Called again from the same place with no stop between (twice(1) +
    # twice(2)): a new call, whose local is not declared yet.
    again = stops()
    again[11:11] = [{"frames": [("twice", 3, TWICE, {}), main_at(10, mid=True)], "stores": [(N, 7, 4)]},
                    {"frames": [("twice", 4, TWICE, {}), main_at(10, mid=True)], "stores": [(LOCAL, 14, 4)]},
                    {"frames": [("twice", 5, TWICE, {}), main_at(10, mid=True)]}]
    side, out = Side(source, again), Out()
    Tracer(side, out).run()
    step = next(step for step, _ in out.drawings if step.heading == "} twice() returned")
    check("the calls as twice is called again from where it returned", [("main", 1), ("twice", 3)],
          [(f.function, f.call) for f in step.frames])
    check("the second call's variables at its first line", {"n": "7"}, cells(step, "twice"))
    check("the bytes written over the second call's local", 2,
          sum(1 for address, data in side.written if address == LOCAL))

    # Stopped drawing at the limit, the program runs on.
    side, out = Side(source, stops()), Out()
    Tracer(side, out, limit=2).run()
    check("the drawings up to a limit of 2", 2, len(out.drawings))
    check("the note at the limit", True, out.notes[0].startswith("draw-memory: stopped drawing after 2 drawings;"))
    check("the orders at the limit", ["clear", "resume"], side.orders[-2:])
    # Near the file's end, the lines it suggests are lines the file has.
    near = Out()
    Tracer(Side(source, stops()), near, limit=7).run()
    check("the lines the note at the limit suggests, in a file of 13", "--lines 11-13 draws only those lines.",
          near.notes[0].rstrip("\n").rsplit(", ", 1)[1])
    check("what is said of a block the program frees after the limit, unseen",
          "not freed by the last drawing (what the program freed after it is not seen): block 1 (new int), "
          "4 bytes at 0x5000\n", out.notes[1])

    # A brace that is not a function's last ends a block, not the call.
    LAST_LINES["twice"] = 6
    side, out = Side(source, stops()), Out()
    Tracer(side, out).run()
    LAST_LINES["twice"] = 5
    check("the heading of a brace that ends a block within a function", True,
          "} the block ends" in [step.heading for step, _ in out.drawings])

    # The program's end, as it was: the drawer's status follows it.
    for name, options, status, said in [
            ("a signal it does not catch, in *p = 5", {"signal_at": (6, ("SIGSEGV", 11))}, 139,
             "draw-memory: the program was ended by SIGSEGV (Segmentation fault) in: *p = 5;\n"),
            ("an exit with a status", {"status": 3}, 3, "draw-memory: the program exited with status 3\n")]:
        side, out = Side(source, stops(), **options), Out()
        check("the drawer's status, after %s" % name, status, Tracer(side, out).run())
        check("what is said, after %s" % name, said, out.notes[-2])
    side, out = Side(source, stops(), signal_at=(6, ("SIGSEGV", 11))), Out()
    Tracer(side, out).run()
    check("the orders after a signal the program does not catch: on, which hands it on", "step", side.orders[-1])
    # Ended as a call began, in its prologue (a recursion's stack gone): at
    # its opening brace, where no statement of it has run.
    prologue = stops()
    prologue[8] = {"frames": [("twice", 2, TWICE, {}), main_at(10, mid=True)]}
    side, out = Side(source, prologue, signal_at=(8, ("SIGSEGV", 11))), Out()
    Tracer(side, out).run()
    check("what is said of a program ended in a call's prologue",
          "draw-memory: the program was ended by SIGSEGV (Segmentation fault) in: a call of twice(), as it began\n",
          out.notes[-2])

    # A signal the program catches: drawn on, as it runs on.
    side, out = Side(source, stops(), signal_at=(6, ("SIGUSR1", 10)), fatal=False), Out()
    check("the drawer's status, after a signal the program catches", 0, Tracer(side, out).run())
    check("what is said of a signal the program catches",
          "draw-memory: the program received SIGUSR1 (User defined signal 1) in: *p = 5;, and ran on\n", out.notes[0])
    check("the drawings after a signal the program catches", 8, len(out.drawings))

    # A line that runs on and on (for (;;) { i = i + 1; }): each step cut
    # short is a drawing, so the limit comes.
    looping = [{"frames": [main_at(8)]}] + [{"frames": [main_at(9, mid=True)], "cut": True}] * 5
    looping[1] = {"frames": [main_at(9)]}
    side, out = Side(source, looping), Out()
    Tracer(side, out, limit=3).run()
    check("the drawings of a line that runs on, up to a limit of 3", ["int* p = new int;", "*p = 5;", "*p = 5;"],
          [step.heading for step, _ in out.drawings])

    # A line that makes block after block, each an order of its own: the
    # step is cut short once it has taken too long (here, at once), and
    # drawn as it is, as a line that runs on is.
    from drawer import stopping
    library = ("operator new", 0, [], {"pc": NEW})
    making = [{"frames": [main_at(8)]}]
    for n in range(3):
        making += [{"frames": [library, main_at(8, mid=True)], "arguments": [4]},
                   {"frames": [main_at(8, mid=True)], "result": BLOCK + 16 * n}]
    making += [{"frames": [main_at(9)]}]
    kept, stopping.STEP_SECONDS = stopping.STEP_SECONDS, 0
    try:
        side, out = Side(source, making), Out()
        Tracer(side, out).run()
    finally:
        stopping.STEP_SECONDS = kept
    check("the blocks drawn as a line that makes one after another is cut short, drawing by drawing",
          [1, 2, 3, 3], [len(step.heap) for step, _ in out.drawings])

    # Stopped by a Ctrl-C mid-run: the program is ended, what was drawn kept.
    side, out = Side(source, stops(), interrupt_at=9), Out()
    check("the drawer's status, stopped by a Ctrl-C", 130, Tracer(side, out).run())
    check("the last orders, stopped by a Ctrl-C", "kill", side.orders[-1])
    check("what is said, stopped by a Ctrl-C", ["draw-memory: stopped by a Ctrl-C before the program's end, "
                                                "which it ended with it\n", "finished"], out.notes[-2:])

# Told to stop while the debugger never comes back from its order: the
# drawer ends the program (here, a file stands for it) and itself, in one line.
with tempfile.TemporaryDirectory() as folder:
    program = os.path.join(folder, "program")
    open(program, "w").close()
    stuck = subprocess.run([sys.executable, "-c", """if True:
        import functools, os, signal, sys, time
        sys.path[:0] = [sys.argv[1]]
        from drawer import stopping
        stopping.STOP_SECONDS = 0.2
        stopping.forced.append(functools.partial(os.remove, sys.argv[2]))
        stopping.stop_on(signal.SIGTERM, None)
        time.sleep(10)      # a debugger's order that never returns
        """, os.path.dirname(here), program], capture_output=True, text=True)
    check("the status of a drawer stopped while its debugger never answers", 143, stuck.returncode)
    check("what it says", "draw-memory: stopped by SIGTERM (Terminated), and the debugger did not answer within 0.2 s, "
          "so the drawer ended the program and itself, and wrote nothing more\n", stuck.stderr)
    check("whether it ended the program", False, os.path.exists(program))

    # Held in the debugger's own code, Python would run no handler: the
    # signal is heard all the same, by the number written as it comes.
    held = subprocess.run([sys.executable, "-c", """if True:
        import os, signal, sys, time
        sys.path[:0] = [sys.argv[1]]
        from drawer import stopping
        stopping.STOP_SECONDS = 0.2
        signal.signal(signal.SIGINT, lambda number, frame: None)     # a handler that never gets to run
        stopping.listen({signal.SIGINT: signal.SIGINT})
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(10)
        """, os.path.dirname(here)], capture_output=True, text=True)
    check("the status of a drawer stopped while held in its debugger", 130, held.returncode)

    # An order the debugger never comes back from, untold: the run ends all
    # the same, the program with it, in one line.
    open(program, "w").close()
    unanswered = subprocess.run([sys.executable, "-c", """if True:
        import functools, os, sys, time
        sys.path[:0] = [sys.argv[1]]
        from drawer import stopping
        stopping.ANSWER_SECONDS = 0.2
        stopping.forced.append(functools.partial(os.remove, sys.argv[2]))
        with stopping.watchdog.order():
            time.sleep(10)
        """, os.path.dirname(here), program], capture_output=True, text=True, timeout=60)
    check("the status of a drawer whose debugger never answers", 1, unanswered.returncode)
    check("what it says", "draw-memory: the debugger did not answer within 0.2 s, so the drawer ended the program, "
          "the debugger and itself, and wrote nothing more\n", unanswered.stderr)
    check("whether it ended the program", False, os.path.exists(program))

# The debugger's own thread must get the signals the system sends its
# process (gdb waits for SIGCHLD there): the drawer's threads take none.
import signal  # noqa: E402
from drawer import stopping  # noqa: E402
masks = []
stopping.start_thread(lambda: masks.append(signal.pthread_sigmask(signal.SIG_BLOCK, []))).join()
check("the signals the debugger waits for that a thread of the drawer's could take", [],
      [s.name for s in (signal.SIGCHLD, signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM, signal.SIGWINCH)
       if s not in masks[0]])
check("the signals the debugger's own thread blocks after the drawer started one", set(),
      signal.pthread_sigmask(signal.SIG_BLOCK, []))

# The optimisation GCC's line of how it built the code names, the last one
# winning as on its command line.
for producer, expected in [("GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -O2 -fasynchronous-unwind-tables", "-O2"),
                           ("GNU C++17 12.2.0 -g -O0", None), ("GNU C++17 12.2.0 -mtune=generic -g", None),
                           ("GNU C++17 12.2.0 -O3 -g -O0", None), ("GNU C++17 12.2.0 -g -O", "-O"),
                           ("GNU C++17 12.2.0 -g -Og", "-Og"), ("GNU C++17 12.2.0 -g -fno-omit-frame-pointer", None),
                           ("Debian clang version 14.0.6", None)]:
    check("the optimisation of %r" % producer, expected, optimisation_in(producer))

if failures:
    print(failures[0])
    for failure in failures[1:]:
        print(failure)
    sys.exit(1)
