"""Where the drawings go: to the terminal as they are made, or into one page
at the end, and the records, with them, into a trace; and the source's
text, which heads each drawing."""
import codecs
import json
import os
import shutil
import stat
import sys
import tempfile
import threading
import time

from . import as_page, as_text, as_trace
from .stopping import forced, start_thread


class Refusal(Exception):
    """What the drawer cannot do, in one line."""


def source_lines(name, cache={}):
    if name not in cache:
        try:
            with open(name, encoding="utf-8", errors="replace") as source:
                cache[name] = source.read().split("\n")
        except OSError:
            cache[name] = []
    return cache[name]


def source_text(name, line):
    """The text of a line of a source file, by its full path."""
    text = source_lines(name)
    if 0 < line <= len(text) and text[line - 1].strip():
        return text[line - 1].strip()
    return "line %d of %s" % (line, os.path.basename(name))


class Progress:
    """One line on the terminal, written over in place, while a run that
    takes more than a second is drawn somewhere the terminal does not show:
    how many drawings so far, of how many at most, and the seconds. Gone
    before anything else is written there; none where standard error is
    not a terminal."""

    def __init__(self):
        self.shown = False
        self.began = self.written = time.monotonic()
        self.on = True

    @staticmethod
    def descriptor():
        # Asked each time: lldb's side gives the drawer a standard error of
        # its own once the program runs.
        try:
            return sys.stderr.fileno()
        except (AttributeError, OSError, ValueError):
            return 2        # gdb's own stream stands for it

    def update(self, drawings, limit):
        now = time.monotonic()
        if not self.on or now - self.began < 1 or now - self.written < 0.2:
            return
        if not self.shown and not os.isatty(self.descriptor()):
            self.on = False
            return
        self.written = now
        text = "draw-memory: %d drawing%s%s, %d s" % (drawings, "" if drawings == 1 else "s",
                                                       " of at most %d" % limit if limit else "", now - self.began)
        self.put("\r" + text + "\x1b[K")
        self.shown = True

    def clear(self):
        if self.shown:
            self.shown = False
            self.put("\r\x1b[K")

    def put(self, text):
        try:
            os.write(self.descriptor(), text.encode())
        except OSError:
            self.on = False


class Text:
    """Drawings written as they are made, between the program's own output."""

    def __init__(self, glyphs, write):
        self.glyphs, self.write = glyphs, write
        self.open_line = False      # whether the program's output copied here ends mid-line

    def say(self, text):
        """The drawer's own lines, each on a line of its own after the
        program's output it copied."""
        if self.open_line:
            text = "\n" + text
            self.open_line = False
        self.write(text)

    def drawing(self, step, aims, statics, literals):
        self.say(as_text.draw(step, aims, statics, literals, self.glyphs))

    def progress(self, drawings, limit):
        pass        # the drawings themselves show how far it is

    def note(self, text):
        self.say(text)

    def output(self, stream, data):
        """The program's own bytes, as it wrote them, to where they would
        have gone without the drawer."""
        for kept in (sys.stdout, sys.stderr):
            kept.flush()
        # The drawer's own streams, which lldb's side keeps apart from the
        # descriptor that lldb writes its warnings to.
        descriptor = (sys.stdout if stream == 1 else sys.stderr).fileno()
        if data and stream == 1:
            self.open_line = not data.endswith(b"\n")
        while data:
            data = data[os.write(descriptor, data):]

    def finish(self):
        pass

    def close(self):
        pass


class Page:
    """Drawings kept, and written as one page when the run ends. The
    program's output goes to a file of the drawer's own meanwhile, read at
    each drawing: the page holds it once, and each step how much of it had
    been written by then. On a terminal it is also copied there as it is
    written, so that a prompt is seen before the program waits for an
    answer."""

    def __init__(self, path, program, write, option="--page"):
        refusal = file_refusal(path, "page", option, [program])
        if refusal:
            raise Refusal(refusal)
        self.path, self.program, self.write, self.option = path, program, write, option
        self.before = snapshot(path)
        self.source = None
        self.steps = []
        self.printed = []
        self.folder = tempfile.mkdtemp(prefix="draw-memory-")
        self.printed_to = os.path.join(self.folder, "output")
        open(self.printed_to, "wb").close()
        self.read_so_far = 0
        # A character may be split between two reads.
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.reading = threading.Lock()
        self.terminal = None
        self.open_line = False      # whether what was copied there ends mid-line
        self.follower = None
        self.shown_progress = Progress()
        if os.isatty(1):
            # A copy of the terminal taken now: gdb points standard output
            # at /dev/null during each order, which is when a prompt is
            # written, in the step that then waits on the read.
            self.terminal = os.dup(1)
            self.done = threading.Event()
            self.follower = start_thread(self.follow)

    def follow(self):
        while not self.done.wait(0.03):
            self.read_output()

    def begin(self, source):
        """Once the debugger has found the program's source, which the page
        may not be either."""
        refusal = file_refusal(self.path, "page", self.option, [self.program, source])
        if refusal:
            raise Refusal(refusal)
        self.source = source

    def stop_following(self):
        if self.follower is not None:
            self.done.set()
            self.follower.join()
            self.follower = None

    def close(self):
        self.stop_following()
        if self.terminal is not None:
            os.close(self.terminal)
            self.terminal = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def read_output(self):
        with self.reading:
            try:
                with open(self.printed_to, "rb") as output:
                    output.seek(self.read_so_far)
                    data = output.read()
            except OSError:
                return
            self.read_so_far += len(data)
            self.show(data)
            text = self.decoder.decode(data)
            if text:
                self.printed.append(text)

    def show(self, data):
        if data and self.terminal is not None:
            self.shown_progress.clear()
            self.open_line = not data.endswith(b"\n")
        try:
            while data and self.terminal is not None:
                data = data[os.write(self.terminal, data):]
        except OSError:
            # A terminal gone takes nothing more; the page still gets it all.
            os.close(self.terminal)
            self.terminal = None

    def drawing(self, step, aims, statics, literals):
        self.read_output()
        self.steps.append(as_page.view(step, aims, statics, literals, len(self.printed)))

    def output(self, stream, data):
        # The program writes its output to its file, read at each drawing.
        # Its standard error, where a side kept it in a file of its own (lldb
        # on an error to a file), goes on to the drawer's, where it went.
        if stream == 2:
            sys.stderr.flush()
            while data:
                data = data[os.write(sys.stderr.fileno(), data):]

    def note(self, text):
        if self.steps:
            self.steps[-1]["notes"].append(text.rstrip("\n"))
        else:
            self.say(text)

    def progress(self, drawings, limit):
        with self.reading:
            self.shown_progress.update(drawings, limit)

    def say(self, text):
        """The drawer's own line, on a line of its own after the program's
        output copied to the terminal."""
        self.shown_progress.clear()
        if self.open_line:
            text = "\n" + text
            self.open_line = False
        self.write(text)

    def finish(self):
        """Writes the page whole, or leaves whatever was at its path as it was."""
        self.shown_progress.clear()
        self.stop_following()
        self.read_output()
        tail = self.decoder.decode(b"", final=True)
        if tail:
            self.printed.append(tail)
        if self.steps:
            self.steps[-1]["printed"] = len(self.printed)
        self.close()
        name = os.path.basename(self.program)
        text = as_page.page(name, source_lines(self.source), self.steps, self.printed)
        target = os.path.realpath(self.path)
        folder = os.path.dirname(target)
        try:
            # Written beside the page and renamed over it: a full disk leaves
            # the old page, never half of one.
            descriptor, written = tempfile.mkstemp(prefix=".draw-memory-", suffix=".html", dir=folder)
        except OSError as error:
            raise Refusal("could not write the page in %s: %s" % (folder, error.strerror))
        try:
            with os.fdopen(descriptor, "w", encoding="utf-8") as page:
                page.write(text)
            os.chmod(written, 0o666 & ~umask())
            placed = put_in_place(written, target, self.before)
        except OSError as error:
            try:
                os.remove(written)
            except OSError:
                pass
            raise Refusal("could not write the page to %s: %s" % (self.path, error.strerror))
        steps = "%d %s" % (len(self.steps), "step" if len(self.steps) == 1 else "steps")
        if placed:
            self.say("draw-memory: wrote the %s of the run to %s\n" % (steps, self.path))
        else:
            self.say(kept_both(self.path, "the page of the %s" % steps, written))


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def file_refusal(path, kind, option, keep=(), other=None):
    """Why the drawer may not write its page or its trace (kind) at path, or
    None: asked before the debugger starts, and again once it knows the
    program's source, so that no run ends in a file it cannot write, or one
    written over a file of the learner's. The drawer writes only files it
    made: a path where there is no file yet, or a file that holds one of its
    own of that kind, whole; or an empty one, which holds nothing to lose
    (and is what a trace of a run that drew nothing is). A link is taken
    for the file it names. keep: the files it must never be; other: the
    option and path of the drawer's other file of the run, if any."""
    example = {"page": "memory.html", "trace": "memory.jsonl"}[kind]
    if not path:
        return "%s needs the name of a file to write the %s to, as in: %s %s" % (option, kind, option, example)
    real = os.path.realpath(path)
    found = status_of(real)
    if found is not None and stat.S_ISDIR(found.st_mode):
        return "%s names %s, a folder; name a file in it, as in: %s %s" % (
            option, path, option, os.path.join(path, example))
    if found is not None:
        for kept in keep:
            if same_file(found, status_of(kept)):
                return "%s names %s, which the %s would overwrite" % (option, kept, kind)
        if any(same_file(found, status_of(own)) for own in drawer_files()):
            return "%s names %s, a file of the drawer's own" % (option, path)
        if not stat.S_ISREG(found.st_mode):
            return "%s names %s, which is not a file but %s; name a file" % (option, path, kind_of(found))
    if other is not None and other[1] and (
            os.path.realpath(other[1]) == real or same_file(found, status_of(other[1]))):
        return "%s and %s name one file, %s: name a file for each" % (other[0], option, path)
    if found is not None and found.st_size and not drawers_own(real, kind):
        return ("%s names %s, which is not a %s the drawer wrote; name another file, "
                "or remove that one first" % (option, path, kind))
    folder = os.path.dirname(real)
    if not os.path.isdir(folder):
        return "%s names a file in %s, which is not a folder" % (option, os.path.dirname(os.path.abspath(path)))
    if not os.access(folder, os.W_OK | os.X_OK):
        return "%s names a file in %s, a folder the drawer may not write in" % (option, folder)
    return None


def status_of(path):
    try:
        return os.stat(path)
    except (OSError, ValueError):
        return None


def same_file(one, other):
    return one is not None and other is not None and (one.st_dev, one.st_ino) == (other.st_dev, other.st_ino)


def kind_of(found):
    mode = found.st_mode
    if stat.S_ISFIFO(mode):
        return "a pipe (FIFO)"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "something else"


def drawer_files():
    """The drawer's own files: the command, gdb's script, and its package."""
    package = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(package)
    names = [os.path.join(top, "draw-memory"), os.path.join(top, "draw-memory.py")]
    try:
        names += [os.path.join(package, name) for name in os.listdir(package)]
    except OSError:
        pass
    return names


# The longest first line of a trace the drawer reads to tell whether the
# file is its own: a step's record, however many variables it has, is far
# shorter.
LONGEST_RECORD = 1 << 24


def drawers_own(path, kind):
    """Whether the file holds, whole, a page or a trace (kind) the drawer
    wrote."""
    try:
        with open(path, "rb") as written:
            if kind == "page":
                head = as_page.HEAD
                if as_page.MARK in head:
                    # Up to the mark: what comes after may change from one
                    # version of the drawer to the next.
                    head = head[:head.index(as_page.MARK) + len(as_page.MARK)]
                head = head.encode()
                if written.read(len(head)) != head:
                    return False
                written.seek(-len(PAGE_END), os.SEEK_END)
                return written.read() == PAGE_END
            first = written.readline(LONGEST_RECORD)
    except OSError:
        return False
    try:
        record = json.loads(first.decode("utf-8"))
    except ValueError:
        return False
    return isinstance(record, dict) and {"statement", "line", "frames"} <= set(record)


PAGE_END = b"</html>\n"


def snapshot(path):
    """What is at path now, to tell at the end whether anything wrote there
    meanwhile: None where there is nothing."""
    found = status_of(os.path.realpath(path))
    return None if found is None else (found.st_dev, found.st_ino, found.st_mtime_ns, found.st_size)


def put_in_place(written, target, before):
    """Renames the file written beside target over it, unless something
    wrote at target during the run (the program, say, made a file of that
    name): then both are kept, and it is False."""
    now = snapshot(target)
    if now is not None and now != before:
        return False
    os.replace(written, target)
    return True


def kept_both(path, what, written):
    beside = os.path.join(os.path.dirname(path), os.path.basename(written))
    return ("draw-memory: %s was written during the run, by the program or another, so the drawer left it "
            "as it is and wrote %s to %s instead\n" % (path, what, beside))


class Trace:
    """The record of each step written as it is made, a line of JSON each,
    beside the drawings, which go on to where they go. Written to a file
    beside the trace's path, renamed over it as the run ends, however it
    ends, with what was drawn by then."""

    def __init__(self, path, program, option="--trace", page=None):
        """Before the program starts: where the trace may go, and what is
        there now."""
        self.path, self.program, self.option, self.page = path, program, option, page
        refusal = file_refusal(path, "trace", option, [program], page)
        if refusal:
            raise Refusal(refusal)
        self.before = snapshot(path)
        self.drawings, self.file, self.written = None, None, None
        self.placing = threading.Lock()
        self.shown_progress = Progress()

    def begin(self, source, drawings):
        """Once the debugger has found the program's source, which the trace
        may not be either."""
        refusal = file_refusal(self.path, "trace", self.option, [self.program, source], self.page)
        if refusal:
            raise Refusal(refusal)
        self.drawings = drawings
        target = os.path.realpath(self.path)
        try:
            descriptor, written = tempfile.mkstemp(prefix=".draw-memory-", suffix=".jsonl", dir=os.path.dirname(target))
        except OSError as error:
            raise Refusal("could not write the trace in %s: %s" % (os.path.dirname(target), error.strerror))
        self.file, self.written = os.fdopen(descriptor, "w", encoding="utf-8"), written
        try:
            os.chmod(written, 0o666 & ~umask())
        except OSError:
            pass        # it stays the learner's alone
        # A stop the debugger never comes back from still keeps what was drawn.
        forced.append(self.place)

    def drawing(self, step, aims, statics, literals):
        self.drawings.drawing(step, aims, statics, literals)
        try:
            self.file.write(as_trace.line(step, aims, statics, literals))
            self.file.flush()
        except OSError as error:
            raise Refusal("could not write the trace to %s: %s" % (self.path, error.strerror))

    def note(self, text):
        self.shown_progress.clear()
        self.drawings.note(text)

    def output(self, stream, data):
        self.shown_progress.clear()
        self.drawings.output(stream, data)

    def progress(self, drawings, limit):
        # Drawn to a terminal, the drawings show it; elsewhere, a line does.
        if isinstance(self.drawings, Text) and not os.isatty(1):
            self.shown_progress.update(drawings, limit)
        else:
            self.drawings.progress(drawings, limit)

    def say(self, text):
        self.shown_progress.clear()
        self.drawings.say(text)

    def finish(self):
        self.shown_progress.clear()
        try:
            self.drawings.finish()
        finally:
            self.place(loud=True)

    def place(self, loud=False):
        """The trace closed and renamed into place, once; said where it went
        if not there."""
        with self.placing:
            if self.written is None:
                return
            written, self.written = self.written, None
            try:
                self.file.close()
                placed = put_in_place(written, os.path.realpath(self.path), self.before)
            except OSError as error:
                raise Refusal("could not write the trace to %s: %s" % (self.path, error.strerror))
        if not placed:
            words = kept_both(self.path, "the trace", written)
            if loud:
                self.say(words)
            else:
                # From the timer of a stop: the debugger's own calls are not
                # for its threads.
                os.write(2, words.encode())

    def close(self):
        try:
            self.place(loud=True)
        except Refusal:
            pass
        if self.drawings is not None:
            self.drawings.close()
