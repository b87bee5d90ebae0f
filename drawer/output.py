"""Where the drawings go: to the terminal as they are made, or into one page
at the end, and the records, with them, into a trace; and the source's
text, which heads each drawing."""
import codecs
import os
import shutil
import sys
import tempfile
import threading
import time

from . import as_page, as_text, as_trace
from .stopping import start_thread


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
        refusal = page_refusal(path, [program], option)
        if refusal:
            raise Refusal(refusal)
        self.path, self.program, self.write, self.option = path, program, write, option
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
        refusal = page_refusal(self.path, [self.program, source], self.option)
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
        pass        # the program writes to its file, read at each drawing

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
        folder = os.path.dirname(os.path.abspath(self.path))
        try:
            # Written beside the page and renamed over it: a full disk or a
            # second drawer leaves the old page, never half of one.
            descriptor, written = tempfile.mkstemp(prefix=".draw-memory-", suffix=".html", dir=folder)
        except OSError as error:
            raise Refusal("could not write the page in %s: %s" % (folder, error.strerror))
        try:
            with os.fdopen(descriptor, "w", encoding="utf-8") as page:
                page.write(text)
            os.chmod(written, 0o666 & ~umask())
            os.replace(written, self.path)
        except OSError as error:
            try:
                os.remove(written)
            except OSError:
                pass
            raise Refusal("could not write the page to %s: %s" % (self.path, error.strerror))
        self.say("draw-memory: wrote the %d %s of the run to %s\n"
                   % (len(self.steps), "step" if len(self.steps) == 1 else "steps", self.path))


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def page_refusal(path, keep, option="--page"):
    """Why the page cannot be written at path, or None: asked before the run,
    so that no run ends in a page it cannot write, or one written over a
    file of the learner's. keep: the files it must never be."""
    if not path:
        return "%s needs the name of a file to write the page to, as in: %s memory.html" % (option, option)
    if os.path.isdir(path):
        return "%s names %s, a folder; name a file in it, as in: %s %s" % (
            option, path, option, os.path.join(path, "memory.html"))
    for kept in keep:
        if os.path.exists(path) and os.path.exists(kept) and os.path.samefile(path, kept):
            return "%s names %s, which the page would overwrite" % (option, kept)
    if os.path.isfile(path) and os.path.getsize(path) and not written_by_drawer(path):
        return ("%s names %s, which is not a page the drawer wrote; name another file, "
                "or remove that one first" % (option, path))
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        return "%s names a file in %s, which is not a folder" % (option, folder)
    if not os.access(folder, os.W_OK | os.X_OK):
        return "%s names a file in %s, a folder the drawer may not write in" % (option, folder)
    return None


def written_by_drawer(path):
    try:
        with open(path, "rb") as page:
            return as_page.MARK.encode() in page.read(4096)
    except OSError:
        return False


class Trace:
    """The record of each step written as it is made, a line of JSON each,
    beside the drawings, which go on to where they go."""

    def __init__(self, path, drawings, keep):
        # The program and its source are not a trace's to overwrite.
        for kept in keep:
            if os.path.exists(path) and os.path.exists(kept) and os.path.samefile(path, kept):
                raise Refusal("--trace names %s, which the trace would overwrite" % kept)
        self.path, self.drawings = path, drawings
        self.shown_progress = Progress()
        try:
            self.file = open(path, "w", encoding="utf-8")
        except OSError as error:
            raise Refusal("could not write the trace to %s: %s" % (path, error.strerror))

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

    def finish(self):
        self.shown_progress.clear()
        try:
            self.file.close()
        except OSError as error:
            raise Refusal("could not write the trace to %s: %s" % (self.path, error.strerror))
        self.drawings.finish()

    def close(self):
        try:
            self.file.close()
        except OSError:
            pass
        self.drawings.close()
