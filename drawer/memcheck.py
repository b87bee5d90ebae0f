"""What Valgrind's memcheck knows of a run: it starts the program under
memcheck's gdb server, reads the errors memcheck writes as XML while the
program runs, and says each in the drawing's own terms, the blocks by the
names the drawer gives them."""
import atexit
import ctypes
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from .stopping import forced

# What a learner gains, said where valgrind is missing or cannot be used.
ADDS = ("memcheck says at each statement the memory errors it makes: a read or write past a block's end, "
        "of a freed block, a delete twice, a value computed from memory never written")
# Far above any run's count of errors: memcheck then never stops the program
# at an error, and only writes it down.
NEVER_STOP = 1000000000
# How long valgrind may take, once the program has ended, to check for leaks
# and write what it found.
LEAK_SECONDS = 30.0


def refusal(program):
    """Why the program cannot run under memcheck here, in one line, or None."""
    if shutil.which("valgrind") is None or shutil.which("vgdb") is None:
        return "valgrind is not installed here, so the program is drawn without memcheck (%s); " \
               "on Debian or Ubuntu: apt install valgrind" % ADDS
    try:
        with open(program, "rb") as built:
            whole = built.read()
    except OSError:
        whole = b""
    if whole[:4] == b"\x7fELF" and not interpreted(whole):
        return "%s is linked statically, so valgrind cannot put its own allocator in it and memcheck would not " \
               "see its heap: drawn without it" % os.path.basename(program)
    if b"__asan_init" in whole:
        return "%s is built with AddressSanitizer, which does not mix with valgrind's memcheck: drawn without it; " \
               "build it without -fsanitize=address to draw it on memcheck" % os.path.basename(program)
    return None


def interpreted(elf):
    """Whether an ELF program names a dynamic loader (PT_INTERP): one that
    does not carries its own allocator, which valgrind cannot replace."""
    wide, little = elf[4] == 2, elf[5] == 1
    order = "<" if little else ">"
    try:
        if wide:
            offset, = struct.unpack_from(order + "Q", elf, 32)
            size, count = struct.unpack_from(order + "HH", elf, 54)
        else:
            offset, = struct.unpack_from(order + "I", elf, 28)
            size, count = struct.unpack_from(order + "HH", elf, 42)
        return any(struct.unpack_from(order + "I", elf, offset + at * size)[0] == 3 for at in range(count))
    except struct.error:
        return True     # not known: valgrind says what it makes of it


class Run:
    """The program under valgrind, stopped at its first instruction for gdb
    to connect to, and the errors memcheck found since last asked."""

    def __init__(self, program, arguments, output=None):
        self.folder = tempfile.mkdtemp(prefix="draw-memory-memcheck-")
        self.xml = os.path.join(self.folder, "errors.xml")
        self.read_to = 0
        self.ended_at = None
        command = ["valgrind", "--tool=memcheck", "--vgdb=full", "--vgdb-error=0", "--xml=yes",
                   "--xml-file=" + self.xml, "--log-file=" + os.path.join(self.folder, "valgrind.log"),
                   "--leak-check=full", "--show-leak-kinds=definite,indirect,reachable",
                   "--vgdb-prefix=" + os.path.join(self.folder, "vgdb"), program] + list(arguments)
        libc = ctypes.CDLL(None, use_errno=True)
        parent = os.getpid()

        def start():
            # Valgrind dies with gdb, however gdb ends; in a session of its
            # own, so that a Ctrl-C meant for the drawer is not the program's.
            os.setsid()
            libc.prctl(1, signal.SIGKILL)       # PR_SET_PDEATHSIG
            if os.getppid() != parent:
                os._exit(1)

        stdout = open(output, "wb") if output else None
        try:
            # As gdb's own runs: lazy binding crawls under a stepping debugger.
            self.valgrind = subprocess.Popen(command, stdout=stdout, preexec_fn=start,
                                             env=dict(os.environ, LD_BIND_NOW="1"))
        finally:
            if stdout is not None:
                stdout.close()
        forced.append(self.end)
        atexit.register(self.end)

    def connect(self):
        """gdb's order that connects it to the program."""
        return "target remote | vgdb --vgdb-prefix=%s --pid=%d" % (
            shlex.quote(os.path.join(self.folder, "vgdb")), self.valgrind.pid)

    def ready(self, seconds=10.0):
        """Whether valgrind is there to connect to: it says in its log that
        it waits for gdb, unless it ended first."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            if self.valgrind.poll() is not None:
                return False
            try:
                with open(os.path.join(self.folder, "valgrind.log"), "rb") as log:
                    if b"vgdb me" in log.read():
                        return True
            except OSError:
                pass
            time.sleep(0.02)
        return False

    def said(self):
        """Valgrind's last words in its log, after a colon, or nothing."""
        try:
            with open(os.path.join(self.folder, "valgrind.log"), errors="replace") as log:
                lines = [re.sub(r"^==\d+== ?", "", line).strip() for line in log]
        except OSError:
            return ""
        lines = [line for line in lines if line]
        return ": " + lines[-1] if lines else ""

    def end(self):
        try:
            self.valgrind.kill()
            self.valgrind.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        shutil.rmtree(self.folder, True)

    def finished(self):
        """Waits, a bounded while, for valgrind to write what it found at the
        program's end."""
        try:
            self.valgrind.wait(LEAK_SECONDS)
        except subprocess.TimeoutExpired:
            pass

    def errors(self):
        """The errors written since last asked, each an Element of memcheck's
        XML, in the order found."""
        try:
            with open(self.xml, "rb") as written:
                written.seek(self.read_to)
                text = written.read()
        except OSError:
            return []
        found = []
        at = 0
        while True:
            start = text.find(b"<error>", at)
            end = text.find(b"</error>", start) if start >= 0 else -1
            if end < 0:
                break
            end += len(b"</error>")
            try:
                found.append(ElementTree.fromstring(text[start:end]))
            except ElementTree.ParseError:
                pass
            at = end
        self.read_to += at
        return found


def vbits(said):
    """The bytes of `monitor get_vbits`'s answer, each 0 where all its bits
    are defined; None where the answer is not one."""
    # "__" is a byte memcheck does not count as the program's: not written.
    digits = "".join(re.findall(r"(?<![0-9a-fx])[0-9a-f_]{2,}(?![0-9a-fx])", said)).replace("__", "ff")
    if not digits or len(digits) % 2:
        return None
    return bytes.fromhex(digits)


# --- the words ---------------------------------------------------------------

def own_line(stack, source):
    """The first line of the program's own source in a stack of memcheck's."""
    if stack is None or not source:
        return None
    for frame in stack.findall("frame"):
        folder, name, line = frame.findtext("dir"), frame.findtext("file"), frame.findtext("line")
        if name and line and same_file(os.path.join(folder or "", name), source):
            return int(line)
    return None


def same_file(said, source):
    """Whether memcheck's path of a frame's file names the source. A build
    that maps its paths (-ffile-prefix-map, as a distribution's packages
    are built) leaves memcheck a joined path that is nowhere on disk, such
    as ./build/./tests/a.cpp: that one counts if its file name is the
    source's."""
    if said == source or os.path.realpath(said) == os.path.realpath(source):
        return True
    return not os.path.exists(said) and os.path.basename(said) == os.path.basename(source)


def place(error):
    """(address, where it is: "inside", "after" or "before", bytes from the
    block's start or end, the block's size) from memcheck's words, or None."""
    for text in error.findall("auxwhat"):
        match = re.search(r"Address (0x[0-9a-f]+) is (\d+) bytes (inside|after|before) a block of size (\d+)",
                          text.text or "")
        if match:
            return int(match.group(1), 16), match.group(3), int(match.group(2)), int(match.group(4))
    return None


def touched(error):
    """The address where the block an error touched begins, or None."""
    at = place(error)
    if at is None:
        return None
    address, where, offset, length = at
    return address - offset if where == "inside" else address - offset - length if where == "after" \
        else address + offset


def stacks(error):
    """Memcheck's stacks of an error after its own, each with the words
    before it."""
    said, found = None, []
    for child in error:
        if child.tag == "auxwhat":
            said = child.text or ""
        elif child.tag == "stack":
            found.append((said, child))
            said = None
    return found[1:]


def sentence(error, source, named):
    """An error as the drawing says it. named(address): the drawer's name of
    the block that begins there, or None."""
    kind = error.findtext("kind") or ""
    what = error.findtext("what") or error.findtext("xwhat/text") or kind
    size = re.search(r"of size (\d+)", what)
    count = "%s byte%s" % (size.group(1), "" if size.group(1) == "1" else "s") if size else None
    freed_at = made_at = None
    for said, stack in stacks(error):
        if "free'd" in (said or ""):
            freed_at = own_line(stack, source)
        elif said and "alloc'd" in said:
            made_at = own_line(stack, source)
    at = place(error)
    block = None
    if at is not None:
        address, where, offset, length = at
        name = named(touched(error))
        block = name or "a block of %d byte%s" % (length, "" if length == 1 else "s")
        if made_at is not None and name is None:
            block += " made at line %d" % made_at
        if freed_at is not None:
            block += ", freed at line %d," % freed_at
        if where == "inside":
            spot = "at %s %s" % ("the start of" if offset == 0 else "byte %d of" % offset, block)
        elif where == "after":
            spot = "just past the end of %s" % block if offset == 0 else "%d bytes past the end of %s" % (offset, block)
        else:
            spot = "%d byte%s before the start of %s" % (offset, "" if offset == 1 else "s", block)
    if kind in ("InvalidRead", "InvalidWrite"):
        verb = "reads" if kind == "InvalidRead" else "writes"
        if at is None:
            return "memcheck: it %s %s where no variable or block of the program's is" % (verb, count or "memory")
        return ("memcheck: it %s %s %s" % (verb, count or "memory", spot)).rstrip(",")
    if kind == "InvalidFree":
        if at is not None and freed_at is not None:
            return "memcheck: it frees %s again, freed already at line %d" % (name or "a block", freed_at)
        return "memcheck: it frees memory that is no block made by new or malloc"
    if kind == "MismatchedFree":
        freer = error.find("stack/frame/fn")
        how = (freer.text if freer is not None else "") or "this release"
        how = re.sub(r"^operator ", "", re.sub(r"\(.*", "", how))
        return "memcheck: it frees %s with %s, which does not match how it was made" % (
            block or "a block", how)
    if kind in ("UninitCondition",):
        return "memcheck: which way it goes depends on memory never written"
    if kind in ("UninitValue",):
        return "memcheck: it uses a value computed from memory never written"
    if kind == "SyscallParam":
        call = re.search(r"Syscall param (\w+)\(([^)]*)\)", what)
        if call and "uninitialised" in what:
            return "memcheck: it hands the system's %s() bytes never written, in its %s" % call.groups()
        return "memcheck: it hands the system memory never written (%s)" % what
    if kind == "Overlap":
        return "memcheck: %s: the two areas overlap" % what.replace("Source and destination overlap in ", "")
    if kind == "InvalidJump":
        return "memcheck: it jumps to code that is not there"
    return "memcheck: " + what


def leak(error, source, named):
    """A leak that memcheck found at the end, in the drawing's terms."""
    kind = error.findtext("kind") or ""
    how = {"Leak_DefinitelyLost": "definitely lost (no pointer to it is left)",
           "Leak_IndirectlyLost": "indirectly lost (only lost blocks point to it)",
           "Leak_PossiblyLost": "possibly lost (only a pointer into its middle is left)",
           "Leak_StillReachable": "still reachable (a pointer to it is left, but it was never freed)"}.get(kind)
    if how is None:
        return None
    sizes = re.search(r"(\d[\d,]*) bytes in (\d[\d,]*) blocks?", error.findtext("xwhat/text") or "")
    made_at = own_line(error.find("stack"), source)
    where = " made at line %d" % made_at if made_at is not None else ""
    many = sizes.group(2) if sizes else "?"
    return "memcheck at the end: %s byte%s in %s block%s%s, %s" % (
        sizes.group(1) if sizes else "?", "" if sizes and sizes.group(1) == "1" else "s", many,
        "" if many == "1" else "s", where, how)
