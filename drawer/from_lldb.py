"""lldb's side of the drawer: answers the tracer's questions and obeys its
orders through lldb's Python module, and holds nothing of the run."""
import functools
import os
import re
import shutil
import signal
import stat
import sys
import tempfile

from . import as_text
from .output import Page, Refusal, Text, Trace
from .stopping import forced, start_thread, stop_if_asked, watchdog
from .tracer import FATAL, Tracer, Unreadable, compilers_own

lldb = None

# The last line of each function, by the address it begins at.
LAST_LINES = {}

REGISTERS = {"x86_64": ("rdi", "rsi", "rax"), "aarch64": ("x0", "x1", "x0"), "arm64": ("x0", "x1", "x0"),
             "arm": ("r0", "r1", "r0")}


def write(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def function_name(frame):
    """As gdb names it: without its parameters, or the :: of a function of
    the file's own."""
    # The parameters go, but not the () of a call operator's own name
    # (a lambda's body is operator()).
    name = re.sub(r"(?<!operator)\(.*", "", frame.GetFunctionName() or "?").lstrip(":")
    # lldb gives a function template's instance with its return type first
    # (void swapThem<int>), where gdb gives none.
    depth, cut = 0, -1
    for at, char in enumerate(name):
        depth += (char == "<") - (char == ">")
        if char == " " and depth == 0:
            cut = at
    if cut >= 0 and name.endswith(">") and not name[:cut].endswith("operator"):
        name = name[cut + 1:]
    return name


def found(path, cache={}):
    """The source file a line entry names, as gdb finds it: where a
    packager's -ffile-prefix-map made its path relative, lldb joins it to
    the compile directory without its "..", so the path is looked for here,
    less its first folders one by one."""
    if not path:
        return path
    if path not in cache:
        cache[path] = path
        if os.path.isfile(path):
            return path
        parts = path.split(os.sep)
        for start in range(1, len(parts)):
            candidate = os.path.join(*parts[start:])
            if os.path.isfile(candidate):
                cache[path] = os.path.abspath(candidate)
                break
    return cache[path]


def dynamic(path):
    """Whether the program is linked to the system's loader, as its ELF
    header's program headers say (one of type PT_INTERP)."""
    try:
        with open(path, "rb") as program:
            head = program.read(64)
            if head[:4] != b"\x7fELF":
                return False
            wide, order = head[4] == 2, "little" if head[5] == 1 else "big"
            number = lambda at, size: int.from_bytes(head[at:at + size], order)
            offset, size, count = (number(32, 8), number(54, 2), number(56, 2)) if wide else \
                (number(28, 4), number(42, 2), number(44, 2))
            program.seek(offset)
            headers = program.read(size * count)
    except OSError:
        return False
    return any(int.from_bytes(headers[at:at + 4], order) == 3 for at in range(0, len(headers), size or 1))


def structured(kind):
    return kind.GetTypeClass() in (lldb.eTypeClassStruct, lldb.eTypeClassClass, lldb.eTypeClassUnion)


class Type:
    def __init__(self, kind):
        self.kind = kind
        self.size = kind.GetByteSize()
        self.name = kind.GetCanonicalType().GetUnqualifiedType().GetName()
        self.function = kind.GetCanonicalType().IsFunctionType()

    def plain(self):
        return Type(self.kind.GetCanonicalType())


class Member:
    def __init__(self, name, offset, value, type_name, base=False, bitfield=False):
        self.name, self.offset, self.value, self.type_name = name, offset, value, type_name
        self.base, self.bitfield = base, bitfield


class Value:
    def __init__(self, value, spelled=None):
        self.value = value
        kind = value.GetType()
        self.canonical_type = kind.GetCanonicalType()
        self.type_name = spelled or value.GetTypeName() or kind.GetName()
        self.canonical = self.canonical_type.GetName()
        self.size = kind.GetByteSize()
        type_class = self.canonical_type.GetTypeClass()
        if type_class == lldb.eTypeClassArray:
            self.form = "array"
            self.element_size = self.canonical_type.GetArrayElementType().GetByteSize()
            self.count = self.size // self.element_size if self.element_size else 0
        elif structured(self.canonical_type):
            self.form = "struct"
        elif type_class == lldb.eTypeClassPointer:
            self.form = "pointer"
        elif type_class == lldb.eTypeClassReference:
            self.form = "reference"
        elif self.size == 1 and "char" in self.canonical:
            self.form = "char"
        else:
            self.form = "scalar"

    def element(self, index):
        return Value(self.value.GetNonSyntheticValue().GetChildAtIndex(index))

    def members(self):
        plain = self.value.GetNonSyntheticValue()
        # Asked for its children, lldb completes a type it has only seen
        # declared so far.
        plain.GetNumChildren()
        kind = self.value.GetType().GetCanonicalType()
        found = []
        if kind.IsPolymorphicClass() and not any(kind.GetDirectBaseClassAtIndex(i).GetType().IsPolymorphicClass()
                                                 for i in range(kind.GetNumberOfDirectBaseClasses())):
            # lldb lists no member for the compiler's pointer to the virtual
            # functions, which gdb does: a class that has them and none of
            # whose bases has holds it first, as the Itanium C++ ABI lays
            # it out.
            vtable = self.vtable(plain, kind)
            if vtable is not None:
                found.append(Member("_vptr$" + kind.GetName(), 0, Value(vtable), vtable.GetTypeName()))
        for i in range(kind.GetNumberOfDirectBaseClasses()):
            base = kind.GetDirectBaseClassAtIndex(i)
            found.append(Member(base.GetName(), base.GetOffsetInBytes(), Value(self.base(plain, i, base)),
                                base.GetType().GetName(), base=True))
        for i in range(kind.GetNumberOfFields()):
            field = kind.GetFieldAtIndex(i)
            if not field.GetName():
                continue
            found.append(Member(field.GetName(), field.GetOffsetInBytes(),
                                Value(plain.GetChildMemberWithName(field.GetName())),
                                field.GetType().GetName(), bitfield=field.IsBitfield()))
        return found

    @staticmethod
    def vtable(plain, kind):
        address = plain.GetLoadAddress()
        if address == lldb.LLDB_INVALID_ADDRESS:
            return None
        target = plain.GetTarget()
        pointer = target.GetBasicType(lldb.eBasicTypeVoid).GetPointerType()
        return target.CreateValueFromAddress("_vptr$" + kind.GetName(), lldb.SBAddress(address, target), pointer)

    @staticmethod
    def base(plain, index, base):
        """A base class's part of a value, made from where it lies: lldb
        leaves an empty base out of the children, and its children at one
        offset are one and the same."""
        address = plain.GetLoadAddress()
        if address == lldb.LLDB_INVALID_ADDRESS:
            return plain.GetChildAtIndex(index)
        target = plain.GetTarget()
        return target.CreateValueFromAddress(base.GetName(), lldb.SBAddress(address + base.GetOffsetInBytes(), target),
                                             base.GetType())

    def number(self):
        if self.form == "pointer" or "unsigned" in self.canonical:
            return self.value.GetValueAsUnsigned()
        return self.value.GetValueAsSigned()

    def pointee(self):
        kind = self.value.GetType().GetPointeeType()
        return Type(kind if kind.IsValid() else self.canonical_type.GetPointeeType())

    def own_type(self):
        return Type(self.value.GetType())

    def template_type(self, index):
        kind = self.canonical_type.GetTemplateArgumentType(index)
        return Type(kind) if kind.IsValid() else None

    def elements(self):
        """The container's elements as lldb's synthetic children list them,
        each where it lies. lldb 14 makes those of libc++'s lists, maps and
        sets of copied bytes, which lie nowhere."""
        synthetic = lldb.SBValue(self.value)
        synthetic.SetPreferSyntheticValue(True)
        if not synthetic.IsSynthetic():
            raise Unreadable("lldb does not list this container's elements")
        found = []
        for i in range(synthetic.GetNumChildren()):
            child = synthetic.GetChildAtIndex(i)
            address = child.GetLoadAddress()
            if not child.IsValid() or address == lldb.LLDB_INVALID_ADDRESS:
                raise Unreadable("lldb lists this library's container's elements as copies, not where they lie")
            found.append((address, Value(child.GetNonSyntheticValue())))
        return found

    def text(self):
        return self.value.GetSummary() or self.value.GetValue() or "…"


def memory_address(value):
    """Where a variable is in memory, or None. For one kept in a register,
    or computed from others (an optimised build's), lldb gives its value,
    or a register's number, as its address: only a location lldb writes as
    an address is one."""
    address = value.GetLoadAddress()
    if address == lldb.LLDB_INVALID_ADDRESS or not (value.GetLocation() or "").startswith("0x"):
        return None
    return address


class Variable:
    def __init__(self, value, argument=False, static=False):
        self.raw = value
        self.name = value.GetName().lstrip(":")
        self.line = value.GetDeclaration().GetLine()
        self.argument, self.static = argument, static
        self.type_name = value.GetTypeName()
        self.type = Type(value.GetType())
        self.address = memory_address(value)
        is_reference = value.GetType().GetCanonicalType().GetTypeClass() == lldb.eTypeClassReference
        self.reference = value.GetValueAsUnsigned() if is_reference else None
        self.optimized_out = False

    @property
    def value(self):
        return Value(self.raw)


class Frame:
    def __init__(self, side, frame):
        self.side, self.frame = side, frame
        target = side.target
        entry = frame.GetLineEntry()
        self.identity = (frame.GetCFA(), frame.GetFunction().GetStartAddress().GetLoadAddress(target))
        self.function = function_name(frame)
        self.pc = frame.GetPC()
        self.line = entry.GetLine()
        self.line_start = entry.GetStartAddress().GetLoadAddress(target)
        own = entry.IsValid() and frame.GetFunction().IsValid()
        self.file = found(entry.GetFileSpec().fullpath) if own else None
        self.in_program = frame.GetModule().GetFileSpec().fullpath == target.GetExecutable().fullpath \
            and entry.IsValid()
        self.seen = None

    @property
    def last_line(self):
        function = self.frame.GetFunction()
        if not function.IsValid():
            return 0
        target = self.side.target
        start = function.GetStartAddress().GetLoadAddress(target)
        if start not in LAST_LINES:
            # As gdb's side finds it: the latest line of the function's own
            # file among its code, entry by entry.
            end = function.GetEndAddress().GetLoadAddress(target)
            own = function.GetStartAddress().GetLineEntry().GetFileSpec().fullpath
            last, at = 0, start
            while at < end:
                entry = target.ResolveLoadAddress(at).GetLineEntry()
                if not entry.IsValid():
                    break
                if entry.GetFileSpec().fullpath == own:
                    last = max(last, entry.GetLine())
                following = entry.GetEndAddress().GetLoadAddress(target)
                if following <= at:
                    break
                at = following
            LAST_LINES[start] = last or target.ResolveLoadAddress(end - 1).GetLineEntry().GetLine()
        return LAST_LINES[start]

    def variables(self):
        if self.seen is None:
            frame = self.frame
            arguments = set(v.GetName() for v in frame.GetVariables(True, False, False, True, lldb.eNoDynamicValues))
            # A parameter without a name (a signal handler's int) has no
            # box to draw: gdb lists none.
            # As declared: lldb's dynamic value of a pointer to a class with
            # virtual functions gives the object's address as the pointer's.
            self.seen = [Variable(v, argument=v.GetName() in arguments)
                         for v in frame.GetVariables(True, True, False, True, lldb.eNoDynamicValues)
                         if v.GetName() and not compilers_own(v.GetName(), self.function)]
            # Static locals, from the blocks the frame is in out to its
            # function's: the statics in scope hold the file's too.
            block = frame.GetBlock()
            while block.IsValid():
                self.seen += [Variable(v, static=True)
                              for v in block.GetVariables(frame, False, False, True, lldb.eNoDynamicValues)]
                block = block.GetParent()
        return self.seen

    @property
    def stack(self):
        low, high = self.frame.GetSP(), self.frame.GetCFA()
        return (low, high) if low != lldb.LLDB_INVALID_ADDRESS and high != lldb.LLDB_INVALID_ADDRESS else None

    def local_storage(self):
        found = []
        for value in self.frame.GetVariables(False, True, False, False, lldb.eNoDynamicValues):
            if value.GetType().GetCanonicalType().GetTypeClass() == lldb.eTypeClassReference:
                continue
            address, size = memory_address(value), value.GetByteSize()
            if address is not None and size:
                found.append((address, size))
        return found

    def file_statics(self, path):
        return [Variable(v, static=True) for v in self.frame.GetVariables(False, False, True, False, lldb.eNoDynamicValues)
                if memory_address(v) is not None
                and found(v.GetDeclaration().GetFileSpec().fullpath) == path]


class Side:
    def __init__(self, program, arguments=()):
        self.program, self.arguments = program, list(arguments)
        self.debugger = None
        self.walk = None            # (the stop, the frames found at it, how many there are)
        self.quietened = []         # the breakpoints at the allocators' entries
        self.ended_by = None
        self.folder = None
        self.error = None       # the drawer's own standard error, while lldb's goes to a file
        self.kept = {}          # a stream of the program's kept in a file -> (path, bytes handed on)
        self.forks = set()      # breakpoints in the functions that make a process, or a thread
        self.thread_makers = set()
        self.threads_made = 0
        self.at_entry = False       # whether start() left it at its entry, main still ahead

    def start(self, output=None):
        """Runs the program to main, its output to the file named, or else
        to one of the side's own, handed on as it is asked for."""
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
        self.main_file = found(os.path.join(unit.GetDirectory() or "", unit.GetFilename() or ""))
        # The program's own main, not one of the programs it is started
        # through (below).
        self.target.BreakpointCreateByName("main", os.path.basename(self.program))
        # Its own entry, where its libraries are loaded and its statics not
        # yet built: the tracer follows what their constructors make.
        entry = self.target.BreakpointCreateByName("_start", os.path.basename(self.program))
        self.folder = tempfile.mkdtemp(prefix="draw-memory-")
        forced.append(functools.partial(shutil.rmtree, self.folder, True))
        streams = {0: self.stream(0), 1: output or self.stream(1), 2: self.stream(2)}
        self.launch(streams, *self.wrappers())
        self.at_entry = self.to_entry(entry)
        self.watch()
        if self.at_entry:
            self.target.BreakpointCreateByName("main", os.path.basename(self.program)).SetThreadID(
                self.thread.GetThreadID())
        self.break_in_own(mains.GetContextAtIndex(0).GetCompileUnit())

    def to_entry(self, entry):
        """Whether the program stopped at its own entry: the programs it is
        started through have one of that name too, passed over."""
        program = os.path.realpath(self.target.GetExecutable().fullpath)
        starts = set(entry.GetLocationAtIndex(i).GetLoadAddress() for i in range(entry.GetNumLocations()))
        while self.process.GetState() == lldb.eStateStopped:
            thread = self.process.GetSelectedThread()
            reason = thread.GetStopReason()
            # A static program is stopped at its first instruction, its
            # entry, before the breakpoint there is ever hit.
            if reason == lldb.eStopReasonBreakpoint and thread.GetStopReasonDataAtIndex(0) == entry.GetID() or \
                    thread.GetFrameAtIndex(0).GetPC() in starts:
                try:
                    # lldb takes the process for the program from its start.
                    running = os.path.realpath(os.readlink("/proc/%d/exe" % self.process.GetProcessID()))
                except OSError:
                    running = program
                if running == program:
                    return True
            elif reason != lldb.eStopReasonExec:
                return False
            with watchdog.order():
                self.process.Continue()
        return False

    def wrappers(self):
        """setpriv, and env that sets SIGPIPE back, where each can be put
        between lldb-server and the program, or None."""
        # Its parent, lldb-server, ends with the drawer, however the drawer
        # ends, but leaves the program running: the program is started
        # through setpriv, whose parent-death signal, which exec keeps, kills
        # it as lldb-server ends. lldb follows the exec, and stops there.
        # A static program has no loader for lldb to follow through setpriv's
        # exec, whose breakpoints lldb then cannot set, and says so in the
        # program's output: it is started as it is.
        import subprocess
        setpriv = shutil.which("setpriv") if dynamic(self.target.GetExecutable().fullpath) else None
        try:
            kept = setpriv is not None and subprocess.run(
                [setpriv, "--pdeathsig", "KILL", "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=10).returncode == 0
        except (OSError, subprocess.SubprocessError):
            kept = False        # an old setpriv, without --pdeathsig
        # lldb-server ignores SIGPIPE, and a program it starts would too: env
        # sets it back, as the program has it alone, a write to a closed
        # pipe ending it. (An env older than coreutils 8.31 cannot; a static
        # program, started as it is, keeps lldb-server's.)
        env = shutil.which("env") if setpriv is not None else None
        try:
            reset = env is not None and subprocess.run(
                [env, "--default-signal=PIPE", "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=10).returncode == 0
        except (OSError, subprocess.SubprocessError):
            reset = False
        return (setpriv if kept else None), (env if reset else None)

    def launch(self, streams, setpriv, env):
        """Starts the program, through the wrappers given, to main."""
        error = None
        # lldb turns address randomisation off; where the system refuses
        # that (a container's seccomp profile), launch with it on.
        for aslr_off in (True, False):
            if setpriv is not None:
                reset = [env, "--default-signal=PIPE"] if env is not None else []
                info = lldb.SBLaunchInfo(["--pdeathsig", "KILL"] + reset + [self.target.GetExecutable().fullpath]
                                         + self.arguments)
                info.SetExecutableFile(lldb.SBFileSpec(setpriv), True)
            else:
                info = lldb.SBLaunchInfo(self.arguments)
            for number, path in streams.items():
                info.AddOpenFileAction(number, path, number == 0, number != 0)
            # The drawer's own environment, as gdb gives it, with lazy binding
            # off: a step into a function bound lazily crawls.
            info.SetEnvironmentEntries(["%s=%s" % pair for pair in os.environ.items() if pair[0] != "LD_BIND_NOW"]
                                       + ["LD_BIND_NOW=1"], False)
            if not aslr_off:
                info.SetLaunchFlags(info.GetLaunchFlags() & ~lldb.eLaunchFlagDisableASLR)
            if setpriv is None and not dynamic(self.target.GetExecutable().fullpath):
                # Without a loader to stop in first, lldb starts a static
                # program past a breakpoint at its first instruction, its
                # entry: it is stopped there instead.
                info.SetLaunchFlags(info.GetLaunchFlags() | lldb.eLaunchFlagStopAtEntry)
            failure = lldb.SBError()
            with watchdog.order():
                self.process = self.target.Launch(info, failure)
                while failure.Success() and self.process.GetState() == lldb.eStateStopped and \
                        self.process.GetSelectedThread().GetStopReason() == lldb.eStopReasonExec:
                    self.process.Continue()
            if failure.Success() and self.process.GetState() == lldb.eStateStopped:
                break
            error = failure.GetCString() or "the program did not stop in main"
        else:
            raise Refusal("lldb could not run the program: %s" % error)

    def watch(self):
        """The program stopped in main: what the side follows from here."""
        self.thread = self.process.GetSelectedThread()
        forced.append(functools.partial(os.kill, self.process.GetProcessID(), signal.SIGKILL))
        self.quieten()
        self.target.DeleteAllBreakpoints()
        # Where the program makes a process (system() and popen() call
        # posix_spawn), it runs through: see run_to_return(). A thread made
        # is counted there, as it may start and end between two stops.
        for name in ("fork", "vfork", "posix_spawn", "posix_spawnp", "pthread_create"):
            made = self.target.BreakpointCreateByName(name)
            made.SetThreadID(self.thread.GetThreadID())
            if made.GetNumLocations():
                self.forks.add(made.GetID())
                if name == "pthread_create":
                    self.thread_makers.add(made.GetID())
        # A SIGINT the program raises reaches it as without lldb; the side's
        # own SIGSTOP, which cuts a step short, never does.
        said = lldb.SBCommandReturnObject()     # a table, of no use here
        interpreter = self.debugger.GetCommandInterpreter()
        interpreter.HandleCommand("process handle SIGINT %s --pass true --stop true --notify false" % " ".join(FATAL), said)
        interpreter.HandleCommand("process handle SIGSTOP --pass false --stop true --notify false", said)
        self.registers = REGISTERS.get(self.target.GetTriple().split("-")[0])
        self.reads_calls = self.registers is not None

    def break_in_own(self, unit):
        """A breakpoint where the body of each function of the program's own
        begins, as gdb's side sets them: one that the library calls (a
        constructor make_unique calls, a lambda called through
        std::function) is never stepped into, as the step avoids the
        library."""
        starts = set()
        for at in range(unit.GetNumLineEntries()):
            entry = unit.GetLineEntryAtIndex(at)
            # The unit's line table holds the lines of the library's headers
            # too: only the main file's functions, as gdb's side finds them.
            if found(entry.GetFileSpec().fullpath) != self.main_file:
                continue
            function = entry.GetStartAddress().GetFunction()
            if function.IsValid() and function.GetName() != "main":
                starts.add(function.GetStartAddress().GetLoadAddress(self.target))
        for start in sorted(starts):
            if start == lldb.LLDB_INVALID_ADDRESS:
                continue
            # Past the prologue: where the line after the first begins.
            entry = self.target.ResolveLoadAddress(start).GetLineEntry()
            if not entry.IsValid():
                continue
            breakpoint = self.target.BreakpointCreateByAddress(entry.GetEndAddress().GetLoadAddress(self.target))
            breakpoint.SetThreadID(self.thread.GetThreadID())

    def stream(self, number):
        """Where the program's standard input, output or error is to be: the
        drawer's own, as without the drawer, but for a file, which the
        program would write over from its start; that is kept in a file of
        the side's, and handed on as the tracer asks."""
        own = "/proc/%d/fd/%d" % (os.getpid(), number)
        try:
            kind = os.fstat(number).st_mode
        except OSError:
            return os.devnull
        if number == 0 and os.isatty(0):
            # lldb starts the program in a process group of its own, which a
            # terminal stops as it reads (SIGTTIN): the drawer, in the
            # terminal's own group, reads for it, and hands it on by a pipe.
            reading, writing = os.pipe()
            start_thread(self.hand_on, writing)
            return "/proc/%d/fd/%d" % (os.getpid(), reading)
        if os.path.exists(own) and (number == 0 or not stat.S_ISREG(kind)):
            return own
        if number == 0:
            return os.devnull
        path = os.path.join(self.folder, str(number))
        open(path, "wb").close()
        self.kept[number] = [path, 0]
        return path

    @staticmethod
    def hand_on(writing):
        """What is typed, a line at a time as the terminal gives it, to the
        program, until the end of input (Ctrl-D)."""
        try:
            while True:
                typed = os.read(0, 4096)
                if not typed:
                    break
                while typed:
                    typed = typed[os.write(writing, typed):]
        except OSError:
            pass        # the program has closed its end, or ended
        os.close(writing)

    def quieten(self):
        """lldb 14 writes its own warnings about the program's debug
        information (an attribute it cannot follow) straight to standard
        error, where they would read as the program's: once the program has
        its own standard error, lldb's goes to a file of the side's, and the
        drawer's own words to standard error as before."""
        sys.stderr.flush()
        self.error = os.dup(2)
        kept = os.open(os.path.join(self.folder, "lldb"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(kept, 2)
        os.close(kept)
        forced.insert(0, self.speak)
        sys.stderr = open(os.dup(self.error), "w", encoding=sys.__stderr__.encoding,
                          errors=sys.__stderr__.errors, buffering=1)

    def speak(self):
        """Standard error as it was."""
        if self.error is not None:
            words = sys.stderr
            os.dup2(self.error, 2)
            os.close(self.error)
            self.error = None
            sys.stderr = sys.__stderr__
            try:
                words.close()
            except OSError:
                pass        # what it held for a standard error that is gone

    def close(self):
        self.speak()
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
        if self.debugger is not None:
            lldb.SBDebugger.Destroy(self.debugger)

    # --- the program's state ------------------------------------------------

    def alive(self):
        return self.process.GetState() == lldb.eStateStopped

    def walked(self):
        # Found once a stop, as far as asked: the tracer asks for them many
        # times, and a deep stack costs a while to unwind.
        stop = self.process.GetStopID()
        if self.walk is None or self.walk[0] != stop:
            self.walk = (stop, [], self.thread.GetNumFrames())
        return self.walk

    def frames(self):
        _, found_here, count = self.walked()
        for i in range(count):
            if i == len(found_here):
                found_here.append(Frame(self, self.thread.GetFrameAtIndex(i)))
            yield found_here[i]

    def depth(self):
        return self.walked()[2]

    def stop_signal(self):
        if not self.alive() or self.thread.GetStopReason() != lldb.eStopReasonSignal:
            return None
        return self.thread.GetStopReasonDataAtIndex(0)

    def signal(self):
        number = self.stop_signal()
        if number is None or number == signal.SIGSTOP:
            return None
        return self.process.GetUnixSignals().GetSignalAsCString(number), number

    def printed(self):
        said = []
        for number, kept in sorted(self.kept.items()):
            try:
                with open(kept[0], "rb") as output:
                    output.seek(kept[1])
                    data = output.read()
            except OSError:
                continue
            kept[1] += len(data)
            if data:
                said.append((number, data))
        return said

    # --- memory ---------------------------------------------------------------

    def read(self, address, size):
        if not size:
            return b""
        error = lldb.SBError()
        data = self.process.ReadMemory(address, size, error)
        return data if error.Success() else None

    def write(self, address, data):
        error = lldb.SBError()
        self.process.WriteMemory(address, data, error)
        return error.Success()

    def value_at(self, address, kind, count=None):
        typed = kind.kind if count is None else kind.kind.GetArrayType(count)
        value = self.target.CreateValueFromAddress("value", lldb.SBAddress(address, self.target), typed)
        # An array type made here is spelled from the canonical type; the
        # element's own name is the program's.
        return Value(value, None if count is None else "%s [%d]" % (kind.kind.GetName(), count))

    def dynamic_type(self, address, kind, found_at={}):
        """The class of the object at the address, from its vtable, read
        once: where lldb found the class once by a vtable, that vtable names
        it from then on (lldb 14 does not always find it again)."""
        if not structured(kind.kind.GetCanonicalType()) or not kind.kind.GetCanonicalType().IsPolymorphicClass():
            return None
        error = lldb.SBError()
        vtable = self.process.ReadPointerFromMemory(address, error)
        key = (self.target.GetExecutable().fullpath, vtable)
        found = found_at.get(key) if error.Success() else None
        if found is None:
            value = self.target.CreateValueFromAddress("value", lldb.SBAddress(address, self.target), kind.kind)
            dynamic = value.GetDynamicValue(lldb.eDynamicDontRunTarget)
            # The dynamic type of an object reached through a pointer to
            # const is the class, not a const one.
            found = dynamic.GetType().GetUnqualifiedType() if dynamic.IsValid() and dynamic.GetType().IsValid() \
                else kind.kind
            if found.GetCanonicalType().GetName() == kind.kind.GetCanonicalType().GetName() and error.Success():
                # Where lldb does not say, the vtable's own symbol names the
                # class, as gdb reads it.
                symbol = self.target.ResolveLoadAddress(vtable).GetSymbol().GetName() or ""
                named = self.target.FindFirstType(symbol[len("vtable for "):]) \
                    if symbol.startswith("vtable for ") else None
                if named is not None and named.IsValid() and named.GetByteSize():
                    found = named
            if error.Success() and found.GetCanonicalType().GetName() != kind.kind.GetCanonicalType().GetName():
                found_at[key] = found
        return Type(found) if found.GetCanonicalType().GetName() != kind.kind.GetCanonicalType().GetName() else None

    def char_type(self):
        return Type(self.target.GetBasicType(lldb.eBasicTypeChar))

    def node_type(self, names, element, cache={}):
        """The first of the names of a node's type, its element given, that
        the program's debug information holds: lldb finds a template's
        instance by its name only as it spells it, so the types are matched
        by their first argument."""
        wanted = element.kind.GetCanonicalType().GetName()
        for name in names:
            prefix, rest = name.split("%s")
            key = (self.target.GetExecutable().fullpath, prefix)
            if key not in cache:
                # The program's own: a node's type is made where the
                # program uses its container.
                listed = self.target.FindModule(self.target.GetExecutable()).GetTypes(
                    lldb.eTypeClassClass | lldb.eTypeClassStruct)
                cache[key] = [listed.GetTypeAtIndex(i) for i in range(listed.GetSize())
                              if listed.GetTypeAtIndex(i).GetName().startswith(prefix)]
            for kind in cache[key]:
                argument = kind.GetTemplateArgumentType(0)
                if argument.IsValid() and argument.GetCanonicalType().GetName() == wanted and \
                        kind.GetName().replace(" ", "").endswith(rest.replace(" ", "")):
                    return Type(kind)
        return None

    def optimisation(self):
        # lldb has no question for a compile unit's producer, where GCC
        # keeps its options; the strings of the debug information hold
        # those of every unit linked in (a sanitizer's own, built -O2), so
        # only lldb's own mark is taken, which Clang sets for Apple's lldb.
        functions = self.target.FindFunctions("main")
        if functions.GetSize() and functions.GetContextAtIndex(0).GetFunction().GetIsOptimized():
            return ""
        return None

    def function_at(self, address, whole=False):
        """The name of the function that begins at the address; whole, with
        its parameters' types, else bare."""
        function = self.target.ResolveLoadAddress(address).GetFunction()
        if not function.IsValid() or function.GetStartAddress().GetLoadAddress(self.target) != address:
            return None
        return function.GetName() if whole else re.sub(r"\(.*", "", function.GetName()).lstrip(":")

    def unseen_threads(self):
        # Only the thread drawn stops at a breakpoint: see break_at_function.
        return self.threads_made

    def rodata(self):
        ranges = []
        for module in self.target.module_iter():
            if module.GetFileSpec().fullpath == self.target.GetExecutable().fullpath:
                section = module.FindSection(".rodata")
                if section.IsValid():
                    low = section.GetLoadAddress(self.target)
                    ranges.append((low, low + section.GetByteSize()))
        return ranges

    # --- calls and breakpoints ------------------------------------------------

    def register(self, which):
        return self.thread.GetFrameAtIndex(0).FindRegister(self.registers[which]).GetValueAsUnsigned()

    def call_argument(self, which):
        return self.register(which)

    def call_result(self):
        return self.register(2)

    def break_at_function(self, name):
        addresses = []
        symbols = self.target.FindSymbols(name)
        for i in range(symbols.GetSize()):
            symbol = symbols.GetContextAtIndex(i).GetSymbol()
            address = symbol.GetStartAddress().GetLoadAddress(self.target)
            if symbol.GetType() == lldb.eSymbolTypeCode and address != lldb.LLDB_INVALID_ADDRESS:
                # Only the thread drawn stops there; the others run on.
                breakpoint = self.target.BreakpointCreateByAddress(address)
                breakpoint.SetThreadID(self.thread.GetThreadID())
                self.quietened.append(breakpoint)
                addresses.append(address)
        return addresses

    def clear_breakpoints(self):
        self.target.DeleteAllBreakpoints()
        self.quietened = []

    # --- orders -----------------------------------------------------------------

    def order(self, action):
        # A step through a line that loops on itself would never end: it is
        # stopped after a while, by a signal that lldb keeps from the program.
        handed = self.signal()
        with watchdog.order(functools.partial(os.kill, self.process.GetProcessID(), signal.SIGSTOP)):
            action()
            while self.alive() and self.thread.GetStopReason() == lldb.eStopReasonBreakpoint and \
                    self.thread.GetStopReasonDataAtIndex(0) in self.forks:
                if self.thread.GetStopReasonDataAtIndex(0) in self.thread_makers:
                    self.threads_made += 1
                self.run_to_return()
        # lldb on Linux says a program ended by a signal exited with the
        # signal's number as its status: the order that handed the program
        # a signal and ended it with that status is taken as its end by it.
        if handed is not None and self.process.GetState() == lldb.eStateExited \
                and self.process.GetExitStatus() == handed[1]:
            self.ended_by = handed
        if self.cut():
            # A step cut short stays on lldb's stack of plans, and the next
            # order would go on with it, an instruction at a time.
            self.discard_plans()
        stop_if_asked()

    def discard_plans(self):
        self.debugger.GetCommandInterpreter().HandleCommand("thread plan discard 1", lldb.SBCommandReturnObject())

    def run_to_return(self):
        """Out of a function that makes a process, run to where it returns:
        lldb 14 lets the child go only when the program is resumed, not when
        it is stepped, and a program waiting for it would wait for ever."""
        # A step out of the library function that called this one is still
        # on lldb's stack of plans, and with it the child is never let go.
        self.discard_plans()
        back = self.target.BreakpointCreateByAddress(self.thread.GetFrameAtIndex(1).GetPC())
        back.SetThreadID(self.thread.GetThreadID())
        try:
            self.process.Continue()
            # The allocations on the way (a new thread's stack, from the
            # dynamic loader, where lldb cannot unwind) are none of the
            # program's.
            while self.alive() and self.thread.GetStopReason() == lldb.eStopReasonBreakpoint and \
                    self.thread.GetStopReasonDataAtIndex(0) != back.GetID():
                self.process.Continue()
        finally:
            self.target.BreakpointDelete(back.GetID())

    def step_into(self):
        self.order(self.thread.StepInto)
        self.past_prologue()

    def past_prologue(self):
        """Into a function written on one line, as GCC builds it, lldb stops
        at its first address, before its parameters are stored: it finds
        no prologue where every line entry has the function's one line. gdb
        stops at that line's second entry, where GCC marks the prologue's
        end; so does this side."""
        if not self.alive() or self.thread.GetStopReason() != lldb.eStopReasonPlanComplete:
            return      # stopped by a breakpoint (an allocator's entry, which the tracer reads), or a signal
        frame = self.thread.GetFrameAtIndex(0)
        function = frame.GetFunction()
        if not function.IsValid() or function.GetPrologueByteSize() or \
                frame.GetPC() != function.GetStartAddress().GetLoadAddress(self.target):
            return
        entry = frame.GetLineEntry()
        end = entry.GetEndAddress().GetLoadAddress(self.target)
        if self.target.ResolveLoadAddress(end).GetLineEntry().GetLine() != entry.GetLine() or \
                end >= function.GetEndAddress().GetLoadAddress(self.target):
            return
        for _ in range(32):
            self.order(lambda: self.thread.StepInstruction(True))
            if not self.alive() or self.cut() or self.thread.GetFrameAtIndex(0).GetPC() == end:
                break

    def step_out(self, quiet=False):
        if self.thread.GetNumFrames() < 2:
            # lldb cannot unwind through the dynamic loader: with no caller
            # to step out to, the step that stopped here runs on.
            self.order(self.process.Continue)
            return
        for breakpoint in self.quietened if quiet else ():
            breakpoint.SetEnabled(False)
        try:
            self.order(self.thread.StepOut)
        finally:
            for breakpoint in self.quietened if quiet else ():
                breakpoint.SetEnabled(True)

    def resume(self, ending=True):
        self.order(self.process.Continue)

    def cut(self):
        return self.stop_signal() == signal.SIGSTOP

    def ended(self):
        if self.process.GetState() != lldb.eStateExited:
            return None
        if self.ended_by is not None:
            return ("signal",) + tuple(self.ended_by)
        status = self.process.GetExitStatus()
        if status == signal.SIGKILL and not self.process.GetExitDescription():
            # A SIGKILL is the one signal that ends a program with no stop
            # first, and lldb 14 says it as an exit with its number.
            return "exited", status, "or was killed by SIGKILL (lldb says the two alike)"
        return "exited", status

    def kill(self):
        with watchdog.order():
            self.process.Kill()

    def avoid(self, frame):
        pass        # step-avoid-libraries keeps every step out of the libraries


def utf8():
    """Whether the terminal's character set, as the locale gives it, is
    UTF-8 (as gdb's side asks): Python's own streams are UTF-8 even in the C
    locale."""
    import locale
    try:
        locale.setlocale(locale.LC_CTYPE, "")
    except locale.Error:
        return False
    return locale.nl_langinfo(locale.CODESET) == "UTF-8"


def main(program, limit, lines, page, trace, module, arguments=(), option="--page"):
    global lldb
    lldb = module
    side = Side(program, arguments)
    out = None
    try:
        stop_if_asked()     # a Ctrl-C as the drawer started
        # Before the program starts, which may write where they would go.
        recorded = Trace(trace, program, "--trace", (option, page)) if trace else None
        if page is not None:
            out = Page(page, program, write, option)
            forced.append(functools.partial(shutil.rmtree, out.folder, True))
            side.start(out.printed_to)
            out.begin(side.main_file)
        else:
            side.start()
            out = Text(as_text.UTF8 if utf8() else as_text.ASCII, write)
        if recorded is not None:
            recorded.begin(side.main_file, out)
            out = recorded
        return Tracer(side, out, limit, lines, {"limit": "--limit", "lines": "--lines"}).run()
    finally:
        if out is not None:
            out.close()
        side.close()
