"""gdb's side of the drawer: answers the tracer's questions and obeys its
orders through gdb's Python interface, and holds nothing of the run."""
import functools
import os
import re
import shlex
import signal
import time

import gdb

from .output import Refusal
from .stopping import forced, stop_if_asked, watchdog
from .tracer import FATAL, Unreadable, compilers_own, optimisation_in

# The last line of each function, by the address it begins at.
LAST_LINES = {}


def answers(method):
    """gdb's errors, where it cannot read what is asked, as the tracer's."""
    def asked(*arguments):
        try:
            return method(*arguments)
        except gdb.error as error:
            raise Unreadable(str(error)) from None
    return asked


def has_vptr(kind):
    """Whether the type is a class with virtual functions, which only then
    has a dynamic type to look up."""
    kind = kind.strip_typedefs()
    if kind.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        return False
    return any(field.name is not None and field.name.startswith("_vptr") or
               field.is_base_class and has_vptr(field.type) for field in kind.fields())


class Type:
    def __init__(self, kind):
        self.kind = kind
        self.size = kind.sizeof
        self.name = str(kind.strip_typedefs().unqualified())
        self.function = kind.strip_typedefs().code == gdb.TYPE_CODE_FUNC

    def plain(self):
        return Type(self.kind.strip_typedefs())


class Member:
    def __init__(self, field, value):
        self.name = field.name
        self.offset = field.bitpos // 8
        self.base = field.is_base_class
        self.bitfield = bool(field.bitsize)
        self.type_name = str(field.type)
        self.value = Value(value[field])


class Value:
    def __init__(self, value):
        self.value = value
        self.kind = value.type.strip_typedefs()
        self.type_name = str(value.type)
        self.canonical = str(self.kind)
        self.size = self.kind.sizeof
        code = self.kind.code
        if code == gdb.TYPE_CODE_ARRAY:
            self.form = "array"
            low, high = self.kind.range()
            self.low, self.count = low, high - low + 1
            self.element_size = self.kind.target().sizeof
        elif code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            self.form = "struct"
        elif code == gdb.TYPE_CODE_PTR:
            self.form = "pointer"
        elif code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            self.form = "reference"
        elif code == gdb.TYPE_CODE_INT and self.size == 1 and "char" in self.canonical:
            self.form = "char"
        else:
            self.form = "scalar"

    def element(self, index):
        return Value(self.value[self.low + index])

    def members(self):
        # Static members have no bitpos: they are not in the object.
        return [Member(field, self.value) for field in self.kind.fields()
                if hasattr(field, "bitpos") and field.name is not None]

    @answers
    def number(self):
        return int(self.value)

    def pointee(self):
        return Type(self.kind.target())

    def own_type(self):
        return Type(self.value.type)

    def template_type(self, index):
        try:
            return Type(self.kind.template_argument(index))
        except (gdb.error, RuntimeError, TypeError):
            return None

    def elements(self):
        """The container's elements as libstdc++'s printers list them, each
        where it lies. A map's printer lists each key and then its value:
        the element is the pair that the key begins."""
        unknown = Unreadable("gdb has no printer that says where this library's container keeps its elements")
        try:
            printer = gdb.default_visualizer(self.value)
            if printer is None or not hasattr(printer, "children"):
                raise unknown
            hint = printer.display_hint() if hasattr(printer, "display_hint") else None
            children = [child for _, child in printer.children()]
            if hint == "map":
                pair = self.allocated()
                if pair is None:
                    raise unknown
                children = [gdb.Value(int(key.address)).cast(pair.pointer()).dereference() for key in children[0::2]
                            if isinstance(key, gdb.Value) and key.address is not None]
            if not all(isinstance(child, gdb.Value) and child.address is not None for child in children):
                raise unknown
            return [(int(child.address), Value(child)) for child in children]
        except (gdb.error, RuntimeError, TypeError, ValueError):
            raise unknown from None

    def allocated(self):
        """The type the container allocates: its allocator's argument, the
        last of its own."""
        last = None
        for i in range(16):
            try:
                last = self.kind.template_argument(i)
            except (gdb.error, RuntimeError, TypeError):
                break
        if last is None:
            return None
        try:
            return last.template_argument(0)
        except (gdb.error, RuntimeError, TypeError):
            return None

    def text(self):
        try:
            return str(self.value)
        except gdb.error:
            return "…"


class Variable:
    def __init__(self, symbol, frame):
        self.symbol, self.frame = symbol, frame
        self.name, self.line = symbol.name, symbol.line
        self.argument = symbol.is_argument
        self.static = symbol.addr_class == gdb.SYMBOL_LOC_STATIC
        self.read = None
        self.where = None       # once its frame is a caller: a pointer to it, or False

    @answers
    def gdb_value(self):
        if self.read is None:
            if self.where:
                self.read = self.where.dereference()
            else:
                self.read = self.symbol.value(self.frame) if not self.static else self.symbol.value()
        return self.read

    def read_again(self):
        # Read where it lies, not through its frame: gdb looks a frame up
        # again down the whole stack each time it is used after a stop,
        # which costs time, and memory that gdb 13 does not give back, for
        # every frame of a deep recursion at every step. Only when asked:
        # most steps read a caller's bytes and ask gdb nothing of it.
        if self.read is not None and self.where is None:
            self.where = False
            try:
                if not self.static and self.read.type.strip_typedefs().code not in (
                        gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    self.where = self.read.address or False
            except gdb.error:
                pass
        self.read = None

    @property
    def value(self):
        return Value(self.gdb_value())

    @property
    def type(self):
        return Type(self.gdb_value().type)

    @property
    def type_name(self):
        return str(self.gdb_value().type)

    @property
    @answers
    def address(self):
        address = self.gdb_value().address
        return None if address is None else int(address)

    @property
    @answers
    def reference(self):
        value = self.gdb_value()
        if value.type.strip_typedefs().code not in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            return None
        return int(value.referenced_value().address)

    @property
    @answers
    def optimized_out(self):
        return self.gdb_value().is_optimized_out


class Frame:
    def __init__(self, frame):
        self.frame = frame
        self.identity = str(frame)      # gdb's own frame id: its stack and code
        # Without its parameters, which gdb gives with the name of a
        # function called through the library (a std::function's), but not
        # the () of a call operator's own name (a lambda's body).
        self.function = re.sub(r"(?<!operator)\(.*", "", frame.name() or "?")
        self.pc = frame.pc()
        sal = frame.find_sal()
        self.line, self.line_start = sal.line, sal.pc
        self.file = sal.symtab.fullname() if sal.symtab is not None and frame.function() is not None else None
        self.seen = None
        self.kept_stack = False

    @property
    def last_line(self):
        block = self.frame.block() if self.file is not None else None
        while block is not None and block.function is None:
            block = block.superblock
        if block is None:
            return 0
        if block.start not in LAST_LINES:
            # The latest line of the function's own file among its code: its
            # last instructions may be another line's (Clang puts the path
            # taken when an exception reaches a noexcept function there).
            last, pc, own = 0, block.start, block.function.symtab.fullname()
            while pc < block.end:
                line = gdb.find_pc_line(pc)
                if line.symtab is not None and line.symtab.fullname() == own:
                    last = max(last, line.line)
                if line.last is None or line.last < pc:
                    break
                pc = line.last + 1
            LAST_LINES[block.start] = last or gdb.find_pc_line(block.end - 1).line
        return LAST_LINES[block.start]

    @property
    def in_program(self):
        return gdb.solib_name(self.pc) is None and gdb.find_pc_line(self.pc).symtab is not None

    def variables(self):
        """Those in scope, the function's outermost block first."""
        if self.seen is None:
            block = self.frame.block()
            symbols = []
            while block is not None:
                symbols = [s for s in block if (s.is_variable or s.is_argument) and not compilers_own(s.name, self.function)] + symbols
                if block.function is not None:
                    break
                block = block.superblock
            self.seen = [Variable(symbol, self.frame) for symbol in symbols]
        return self.seen

    @property
    def stack(self):
        # The stack address of gdb's frame id is where the caller's storage
        # ends (the frame's CFA), known for main too, which has no older
        # frame here. Kept: a frame kept from the last stop is a caller,
        # whose stack pointer stays where it was until its call returns.
        if self.kept_stack is False:
            high = re.search(r"stack=0x([0-9a-f]+)", self.identity)
            try:
                self.kept_stack = (int(self.frame.read_register("sp")), int(high.group(1), 16)) if high else None
            except (gdb.error, ValueError):
                self.kept_stack = None
        return self.kept_stack

    def local_storage(self):
        """(address, size) of every local of the function, in whichever
        block: its blocks are found from the line table."""
        function = self.frame.block()
        while function.function is None:
            function = function.superblock
        blocks = {}
        for entry in self.frame.find_sal().symtab.linetable():
            if function.start <= entry.pc < function.end:
                block = gdb.block_for_pc(entry.pc)
                while block is not None and block.function is None:
                    blocks[(block.start, block.end)] = block
                    block = block.superblock
        blocks[(function.start, function.end)] = function
        found = []
        for block in blocks.values():
            for symbol in block:
                if not symbol.is_variable or symbol.is_argument or symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                    continue
                try:
                    value = symbol.value(self.frame)
                    if value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF) \
                            or value.address is None:
                        continue
                    found.append((int(value.address), value.type.strip_typedefs().sizeof))
                except gdb.error:
                    continue
        return found

    def file_statics(self, path, cache={}):
        # Where they are and what they are never changes; the frame's own
        # block would be looked for again down the whole stack.
        if path in cache:
            return cache[path]
        block = gdb.block_for_pc(self.pc)
        found = cache[path] = []
        for outer in (block.global_block, block.static_block):
            for symbol in outer:
                if symbol.is_variable and symbol.addr_class == gdb.SYMBOL_LOC_STATIC and symbol.symtab is not None \
                        and symbol.symtab.fullname() == path:
                    variable = Variable(symbol, self.frame)
                    try:
                        if variable.address is not None:
                            found.append(variable)
                    except Unreadable:
                        continue
        return found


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


class Side:
    def __init__(self):
        self.events = []
        self.gone = None        # how the program ended, where gdb lost it as it ended
        self.exit_catch = None  # the catchpoint of its call to end itself; False once done with
        self.exiting = None     # the status it asked to end with
        self.walk = None            # [the frames found since the last order, the next to find]
        self.walked, self.walked_at = [], {}    # the last stop's, where they were all found, and by identity
        self.breakpoints = []
        self.own_breakpoints = []
        self.main_file = None
        self.threads_made = 0
        self.memcheck = None        # the run under valgrind's memcheck, where it is one
        self.at_entry = False       # whether start() left it at its entry, main still ahead

    def forget_walk(self):
        if self.walk is not None and self.walk[1] is None:
            self.walked = self.walk[0]
            self.walked_at = {frame.identity: at for at, frame in enumerate(self.walked)}
        else:
            self.walked, self.walked_at = [], {}
        self.walk = None

    def start(self, output=None, memcheck=False):
        """Runs the program to its own entry, where its libraries are loaded
        and its statics not yet built (else to main), its output to the file
        named, if any; under valgrind's memcheck, to main, where told to."""
        # Paths and names as they are on disk, whatever the terminal's locale.
        gdb.execute("set host-charset UTF-8")
        if gdb.current_progspace().filename is None:
            raise Refusal("no program: name it after the script, as in: "
                          "gdb -q -batch -x draw-memory.py build-debug/Lat_ampersand-00")
        major = int(gdb.VERSION.split(".")[0])
        if major < 12:
            raise Refusal("needs gdb 12 or later; this is gdb %s" % gdb.VERSION)
        main = gdb.lookup_global_symbol("main")
        if main is None or main.symtab is None:
            raise Refusal("%s has no debug information about main: build it with -g, as in: "
                          "cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug && cmake --build build-debug"
                          % gdb.current_progspace().filename)
        for setting in ("pagination off", "confirm off", "suppress-cli-notifications on",
                        "print pretty off", "width unlimited", "print elements 64",
                        # Its "[Thread ... exited]", written whenever gdb likes,
                        # the quit at the end too, among the program's output.
                        "print thread-events off",
                        # Lazy binding makes the first call through each library
                        # function crawl under a stepping debugger.
                        "environment LD_BIND_NOW 1",
                        # Types spelled as C++ spells them, even where the
                        # program is stopped in the C library's code.
                        "language c++"):
            gdb.execute("set " + setting)
        # Never into the standard library, whose templates have line numbers.
        gdb.execute("skip -rfunction ^(std|__gnu_cxx|__cxxabiv1)::", to_string=True)
        gdb.execute("break main", to_string=True)
        self.program = gdb.current_progspace().filename
        # draw-memory starts gdb with the signals that stop the drawer blocked
        # until its handlers are set, and gdb starts the program with the
        # signal state it began with: the program gets them as without the
        # drawer. (Killed, gdb kills the program: ptrace's EXITKILL.)
        wrapper = os.environ.pop("DRAW_EXEC_WRAPPER", None)
        if wrapper:
            gdb.execute("unset environment DRAW_EXEC_WRAPPER")
            gdb.execute("set exec-wrapper " + wrapper)
        if memcheck:
            self.start_memcheck(output)
            return self.started(main)
        command = "run"
        entry = self.break_at_entry()
        if output:
            # run's words replace the program's arguments: they are said again.
            said = gdb.execute("show args", to_string=True)
            command += " %s > %s" % (said[said.index('"') + 1:said.rindex('"')], shlex.quote(output))
        try:
            with watchdog.order():
                gdb.execute(command, to_string=True)
        except gdb.error as error:
            said = str(error).replace("\n", " ")
            shell = os.environ.get("SHELL")
            if said.startswith("During startup program exited") and shell and \
                    os.path.basename(shell) not in ("sh", "bash", "dash", "zsh", "ksh"):
                # gdb starts the program through the user's shell.
                said += " gdb starts programs through SHELL, here %s: run the drawer with SHELL=/bin/sh" % shell
            raise Refusal("gdb could not run the program: %s" % said)
        forced.append(functools.partial(os.kill, gdb.selected_inferior().pid, signal.SIGKILL))
        self.at_entry = self.reached(entry)
        self.started(main)

    def break_at_entry(self):
        """A breakpoint at the program's own entry, where its libraries are
        loaded and its statics not yet built, or None where it has none."""
        try:
            # Before the run, only the program's own symbols are known.
            gdb.execute("info address _start", to_string=True)
        except gdb.error:
            return None

        class Entry(gdb.Breakpoint):
            def stop(self):
                # The loader has an entry of that name too, run first.
                return gdb.solib_name(int(gdb.parse_and_eval("$pc"))) is None

        return Entry("_start", internal=True)

    def reached(self, entry):
        """Whether the run stopped at the entry breakpoint given, which is
        then removed; False where there is none."""
        if entry is None:
            return False
        stopped = self.alive() and entry.hit_count > 0 and gdb.solib_name(gdb.selected_frame().pc()) is None
        entry.delete()
        return stopped

    def start_memcheck(self, output):
        """The program under valgrind's memcheck, through its gdb server, on
        to main. Memcheck is told never to stop the program at an error,
        only to write it down: the tracer reads them after each step."""
        from . import memcheck
        # gdb's words of the arguments, each escaped as a shell reads it.
        said = gdb.execute("show args", to_string=True)
        arguments = shlex.split(said[said.index('"') + 1:said.rindex('"')])
        self.memcheck = memcheck.Run(self.program, arguments, output)
        try:
            with watchdog.order():
                if not self.memcheck.ready():
                    raise Refusal("valgrind could not start the program%s" % self.memcheck.said())
                gdb.execute(self.memcheck.connect(), to_string=True)
                gdb.execute("monitor v.set vgdb-error %d" % memcheck.NEVER_STOP, to_string=True)
                entry = self.break_at_entry()
                gdb.execute("continue", to_string=True)
        except gdb.error as error:
            raise Refusal("gdb could not run the program under valgrind: %s" % str(error).replace("\n", " "))
        if gdb.selected_inferior().pid == 0:
            raise Refusal("the program ended under valgrind before its main")
        self.at_entry = self.reached(entry)

    def started(self, main):
        gdb.execute("delete", to_string=True)
        if self.at_entry:
            # Where the tracer, having followed the statics' constructors,
            # begins to draw.
            gdb.Breakpoint("main", internal=True).thread = gdb.selected_thread().global_num
        self.main_file = main.symtab.fullname()
        self.break_in_own(main.symtab)
        # Counted as they start: a thread may start and end between two stops.
        gdb.events.new_thread.connect(self.thread_made)
        self.registers = registers()
        self.reads_calls = self.registers is not None
        # Without this, stepping over a line that throws runs to the end.
        gdb.execute("catch throw", to_string=True)
        gdb.execute("catch catch", to_string=True)
        # A SIGINT the program raises, or a Ctrl-C, reaches it as without gdb.
        gdb.execute("handle SIGINT %s stop print pass" % " ".join(FATAL), to_string=True)
        # The side's own, to cut a step short. (noprint would mean nostop.)
        gdb.execute("handle SIGSTOP stop print nopass", to_string=True)
        gdb.events.stop.connect(self.events.append)

    # --- the program's state ------------------------------------------------

    def alive(self):
        return self.gone is None and gdb.selected_inferior().pid != 0

    def frames(self):
        # Walked once a stop, as far as asked: the tracer asks for them many
        # times, and a deep stack costs gdb a while to unwind.
        if self.walk is None:
            self.walk = [[], gdb.newest_frame()]
        found = self.walk[0]
        at = 0
        while True:
            if at == len(found):
                frame = self.walk[1]
                if frame is None:
                    return
                found.append(Frame(frame))
                self.walk[1] = frame.older()
                self.join_walked(found)
            yield found[at]
            at += 1

    def join_walked(self, found):
        """Where the frames found meet the last stop's, the older of those
        are still there, unchanged: a call's callers stay as they are until
        it returns. They meet at a frame whose caller is as it was, at the
        same place in its code, so that a caller that returned and was
        called again there is never taken for the one before."""
        if len(found) < 2 or not self.walked:
            return
        newer, older = found[-2], found[-1]
        at = self.walked_at.get(newer.identity)
        if at is None or at + 1 >= len(self.walked):
            return
        before = self.walked[at + 1]
        if before.identity == older.identity and before.pc == older.pc:
            found[-1:] = self.walked[at + 1:]
            self.walk[1] = None
            # What their variables held is read again: a call may store
            # through a pointer into its callers.
            for frame in found[-(len(self.walked) - at - 1):]:
                for variable in frame.seen or ():
                    variable.read_again()

    def depth(self):
        return sum(1 for _ in self.frames())

    def signal(self):
        for event in self.events:
            if isinstance(event, gdb.SignalEvent) and event.stop_signal != "SIGSTOP":
                name = event.stop_signal
                return name, getattr(signal, name, None)
        return None

    def cut(self):
        # The side's own SIGSTOP, which gdb keeps from the program.
        return any(isinstance(event, gdb.SignalEvent) and event.stop_signal == "SIGSTOP" for event in self.events)

    def ended(self):
        number = gdb.convenience_variable("_exitsignal")
        if number is not None:
            return self.signal_ending(int(number))
        code = gdb.convenience_variable("_exitcode")
        if code is None and self.gone is not None:
            if self.gone & 0x7f:
                return self.signal_ending(self.gone & 0x7f)
            return "exited", (self.gone >> 8) & 0xff
        return None if code is None else ("exited", int(code))

    @staticmethod
    def signal_ending(number):
        try:
            name = signal.Signals(number).name
        except ValueError:
            name = "signal %d" % number
        return "signal", name, number

    def printed(self):
        return ""       # the program writes to the terminal itself, or to its file

    # --- memory ---------------------------------------------------------------

    def read(self, address, size):
        if not size:
            return b""
        try:
            return bytes(gdb.selected_inferior().read_memory(address, size))
        except gdb.error:
            return None

    def write(self, address, data):
        if self.memcheck is not None:
            return False        # memcheck knows what is not written yet: no fill goes in
        try:
            gdb.selected_inferior().write_memory(address, data)
            return True
        except gdb.error:
            return False

    def undefined(self, address, size):
        """Under memcheck, for each byte, its bits never written (0: all
        written); None where it cannot say, or without memcheck."""
        if self.memcheck is None or not size:
            return None
        from .memcheck import vbits
        try:
            said = gdb.execute("monitor get_vbits 0x%x %d" % (address, size), to_string=True)
        except gdb.error:
            return None
        found = vbits(said)
        return found if found is not None and len(found) == size else None

    @answers
    def value_at(self, address, kind, count=None):
        if count is None:
            # As the element of an array of one: gdb looks up the dynamic
            # type of an object reached through a pointer, and warns, in
            # the program's output, where a class has no RTTI symbol.
            return Value(gdb.Value(address).cast(kind.kind.array(0).pointer()).dereference()[0])
        return Value(gdb.Value(address).cast(kind.kind.array(count - 1).pointer()).dereference())

    def dynamic_type(self, address, kind):
        if not has_vptr(kind.kind):
            return None
        try:
            dynamic = gdb.Value(address).cast(kind.kind.pointer()).dereference().dynamic_type
        except gdb.error:
            return None
        return Type(dynamic) if str(dynamic.strip_typedefs()) != str(kind.kind.strip_typedefs()) else None

    def char_type(self):
        return Type(gdb.lookup_type("char"))

    def node_type(self, names, element):
        """The first of the names of a node's type, its element given, that
        the program's debug information holds."""
        for name in names:
            try:
                return Type(gdb.lookup_type(name % element.kind.strip_typedefs()))
            except gdb.error:
                continue
        return None

    def optimisation(self):
        main = gdb.lookup_global_symbol("main")
        producer = main.symtab.producer if main is not None and main.symtab is not None else None
        return optimisation_in(producer or "")

    def function_at(self, address, whole=False):
        """The name of the function that begins at the address; whole, with
        its parameters' types, else bare."""
        block = gdb.block_for_pc(address)
        if block is None or block.function is None or block.function.value().address is None \
                or int(block.function.value().address) != address:
            return None
        return block.function.name if whole else re.sub(r"\(.*", "", block.function.name)

    def thread_made(self, event):
        self.threads_made += 1

    def unseen_threads(self):
        # Only the thread drawn stops at a breakpoint: see break_at_function.
        return self.threads_made

    def rodata(self):
        text = gdb.execute("info files", to_string=True)
        return [(int(match.group(1), 16), int(match.group(2), 16))
                for match in re.finditer(r"^\s*0x([0-9a-f]+) - 0x([0-9a-f]+) is \.rodata$", text, re.M)]

    # --- calls and breakpoints ------------------------------------------------

    def register(self, which):
        return int(gdb.parse_and_eval(self.registers[which]).cast(gdb.lookup_type("unsigned long")))

    def call_argument(self, which):
        return self.register(which)

    def call_result(self):
        return self.register(2)

    def break_at_function(self, name):
        if self.memcheck is not None:
            addresses = self.replacements().get(name, [])
        else:
            try:
                addresses = [int(gdb.parse_and_eval("(long) &'%s'" % name))]
            except gdb.error:
                return []
        for address in addresses:
            breakpoint = gdb.Breakpoint("*0x%x" % address, internal=True)
            # Only the thread drawn stops there: stopped in another, gdb would
            # go on with that thread, and draw its frames for main's.
            breakpoint.thread = gdb.selected_thread().global_num
            self.breakpoints.append(breakpoint)
        return addresses

    def replacements(self, cache={}):
        """Valgrind's own allocators, which its calls to the library's are
        sent to, by the library's names: each is named _vgrNNNNNZU_, the
        library's name Z-encoded (no '_' in it), '_', then the function's."""
        if not cache:
            said = gdb.execute("info functions -q ^_vgr", to_string=True)
            for match in re.finditer(r"^0x([0-9a-f]+)\s+_vgr\d+ZU_[A-Za-z0-9]+_(\S+)$", said, re.M):
                cache.setdefault(match.group(2), []).append(int(match.group(1), 16))
            cache[None] = []
        return cache

    def break_in_own(self, symtab):
        """A breakpoint where the body of each function of the program's own
        begins: one that the library calls (a constructor make_unique
        calls, a lambda called through std::function) is never stepped
        into, as the step skips the library."""
        # Each function with code in the file, found from its line table:
        # a lambda's body is in no block of the file's own but main's.
        starts = set()
        for entry in symtab.linetable():
            block = gdb.block_for_pc(entry.pc)
            while block is not None and block.function is None:
                block = block.superblock
            if block is not None and block.function.name != "main":
                starts.add(block.start)
        for start in sorted(starts):
            # Past the prologue: where the line after the first begins.
            line = gdb.find_pc_line(start)
            if line.symtab is None or line.last is None:
                continue
            breakpoint = gdb.Breakpoint("*0x%x" % (line.last + 1), internal=True)
            breakpoint.thread = gdb.selected_thread().global_num
            self.own_breakpoints.append(breakpoint)

    def clear_breakpoints(self):
        # delete leaves internal breakpoints be.
        for breakpoint in self.breakpoints + self.own_breakpoints:
            breakpoint.delete()
        self.breakpoints, self.own_breakpoints = [], []
        gdb.execute("delete", to_string=True)

    # --- orders -----------------------------------------------------------------

    def order(self, command, bounded=False):
        self.forget_walk()
        del self.events[:]
        gdb.flush()
        # gdb says how each order ended, which signal stopped the program
        # and how it exited, on its own standard output whatever execute is
        # told; the tracer says what of that matters, in its own words.
        kept = os.dup(1)
        muted = os.open(os.devnull, os.O_WRONLY)
        os.dup2(muted, 1)
        os.close(muted)
        # A step through a line that loops on itself would never end: it is
        # stopped after a while, by a signal that gdb keeps from the program.
        pid = gdb.selected_inferior().pid
        if self.memcheck is not None:
            # gdb's pid of a remote program is no process here, and valgrind
            # stopped would never answer: under memcheck an order is only
            # bounded, never cut.
            bounded = False
        try:
            with watchdog.order(functools.partial(os.kill, pid, signal.SIGSTOP) if bounded else None):
                gdb.execute(command, to_string=True)
        finally:
            gdb.flush()
            os.dup2(kept, 1)
            os.close(kept)
        stop_if_asked()

    def step_into(self):
        self.order("step", bounded=True)

    def step_out(self, quiet=False):
        for breakpoint in self.breakpoints if quiet else ():
            breakpoint.enabled = False
        try:
            self.order("finish", bounded=True)
        finally:
            for breakpoint in self.breakpoints if quiet else ():
                breakpoint.enabled = True

    def resume(self, ending=True):
        if not ending:
            # Before main: nothing of its end to catch yet.
            self.order("continue", bounded=True)
            return
        # Bounded too, so that a SIGTERM is seen while the program runs on.
        # A thread still running as the program exits may be gone before gdb
        # reads its registers, and gdb then never sees the exit: how it
        # ended is read where the system keeps it until gdb reaps it, or, once
        # gdb has reaped it unseen, from its call to end itself.
        pid = gdb.selected_inferior().pid
        self.catch_exit()
        for tries in range(8):
            try:
                self.order("continue", bounded=True)
                if not self.exit_called():
                    return
                continue
            except gdb.error as error:
                # Once gdb has lost a thread so, it takes the program to be
                # running still, and refuses to resume it again.
                if "No such process" not in str(error) and "thread is running" not in str(error):
                    raise
                # Its threads end one by one, each in a while on a loaded machine.
                for _ in range(100):
                    self.gone = gone_status(pid)
                    if self.gone is not None:
                        return
                    if not os.path.exists("/proc/%d" % pid) and self.exiting is not None:
                        self.gone = (self.exiting & 0xff) << 8
                        return
                    time.sleep(0.02)
        raise Refusal("gdb lost the program as it ended, and cannot say how it ended")

    def catch_exit(self):
        """Stops the program as it calls on the system to end it, where its
        status is known before any of its threads ends."""
        if self.exit_catch is not None or self.memcheck is not None:
            return
        register = {"x86-64": "$rdi", "aarch64": "$x0", "arm": "$r0", "i386": "$ebx"}
        name = gdb.selected_frame().architecture().name()
        self.exit_register = next((r for key, r in register.items() if key in name), None)
        if self.exit_register is None:
            return
        try:
            known = set(gdb.breakpoints())
            gdb.execute("catch syscall exit_group", to_string=True)
            self.exit_catch = next(b for b in gdb.breakpoints() if b not in known)
        except (gdb.error, StopIteration):
            self.exit_catch = False

    def exit_called(self):
        """Whether the program stopped as it called to end itself: its status
        is kept, and no more such stops are asked for."""
        caught = [event for event in self.events if isinstance(event, gdb.BreakpointEvent)
                  and self.exit_catch and self.exit_catch in event.breakpoints]
        if not caught:
            return False
        for event in caught:
            self.events.remove(event)
        try:
            self.exiting = int(gdb.parse_and_eval(self.exit_register))
        except gdb.error:
            pass
        self.exit_catch.delete()
        self.exit_catch = False
        return True

    def kill(self):
        self.order("kill")

    def avoid(self, frame):
        if frame.frame.name():
            gdb.execute("skip function %s" % frame.frame.name(), to_string=True)


def gone_status(pid):
    """How a process ended, as waitpid would say it, where every thread of
    it has ended and its parent has not reaped it yet: else None."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
        states = [open("/proc/%d/task/%s/stat" % (pid, task)).read().rsplit(")", 1)[1].split()[0] for task in tasks]
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    # exit_code, the 52nd field, since Linux 3.5.
    if not states or any(state not in "ZX" for state in states) or len(fields) < 50:
        return None
    return int(fields[49])


def write(text):
    gdb.write(text)
    gdb.flush()


def utf8():
    import locale
    return locale.nl_langinfo(locale.CODESET) == "UTF-8"
