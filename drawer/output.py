"""Where the drawings go: to the terminal as they are made, or into one page
at the end, and the records, with them, into a trace; and the source's
text, which heads each drawing."""
import os

from . import as_page, as_text, as_trace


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


class Text:
    """Drawings written as they are made, between the program's own output."""

    def __init__(self, glyphs, write):
        self.glyphs, self.write = glyphs, write

    def drawing(self, step, aims, statics, literals):
        self.write(as_text.draw(step, aims, statics, literals, self.glyphs))

    def note(self, text):
        self.write(text)

    def output(self, text):
        self.write(text)

    def finish(self):
        pass


class Page:
    """Drawings kept, each with the output so far, and written as one page
    when the run ends; the program's output goes to a file meanwhile."""

    def __init__(self, path, program, source, write):
        self.path, self.program, self.source, self.write = path, program, source, write
        self.steps = []
        self.printed_to = path + ".output"

    def drawing(self, step, aims, statics, literals):
        with open(self.printed_to, encoding="utf-8", errors="replace") as output:
            printed = output.read()
        self.steps.append(as_page.view(step, aims, statics, literals, printed))

    def output(self, text):
        pass        # the program writes to its file, read at each drawing

    def note(self, text):
        if self.steps:
            self.steps[-1]["notes"].append(text.rstrip("\n"))
        else:
            self.write(text)

    def finish(self):
        if self.steps:
            try:
                with open(self.printed_to, encoding="utf-8", errors="replace") as output:
                    self.steps[-1]["output"] = output.read()
            except OSError:
                pass
        name = os.path.basename(self.program)
        text = as_page.page(name, source_lines(self.source), self.steps)
        try:
            with open(self.path, "w", encoding="utf-8") as page:
                page.write(text)
        except OSError as error:
            raise Refusal("could not write the page to %s: %s" % (self.path, error.strerror))
        finally:
            try:
                os.remove(self.printed_to)
            except OSError:
                pass
        self.write("draw-memory: wrote the %d steps of the run to %s\n" % (len(self.steps), self.path))


class Trace:
    """The record of each step written as it is made, a line of JSON each,
    beside the drawings, which go on to where they go."""

    def __init__(self, path, drawings, keep):
        # The program and its source are not a trace's to overwrite.
        for kept in keep:
            if os.path.exists(path) and os.path.exists(kept) and os.path.samefile(path, kept):
                raise Refusal("--trace names %s, which the trace would overwrite" % kept)
        self.path, self.drawings = path, drawings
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
        self.drawings.note(text)

    def output(self, text):
        self.drawings.output(text)

    def finish(self):
        try:
            self.file.close()
        except OSError as error:
            raise Refusal("could not write the trace to %s: %s" % (self.path, error.strerror))
        self.drawings.finish()
