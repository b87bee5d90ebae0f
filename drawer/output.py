"""What the debugger sides share: where the drawings go (to the terminal as
they are made, or into one page at the end), the source's text, and the
limits on what is drawn."""
import os

from . import as_page, as_text

CELLS_SHOWN = 16
LIMIT = 200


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


def char_text(number):
    if number == 0:
        return "\\0"
    if 32 <= number < 127:
        return chr(number)
    return "\\x%02x" % (number & 0xFF)


def kind_rank(name):
    """Which of several types of pointer to a block says most of it."""
    return 2 if name == "void" else 1 if "char" in name else 0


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
        self.output = path + ".output"

    def drawing(self, step, aims, statics, literals):
        with open(self.output, encoding="utf-8", errors="replace") as output:
            printed = output.read()
        self.steps.append(as_page.view(step, aims, statics, literals, printed))

    def note(self, text):
        if self.steps:
            self.steps[-1]["notes"].append(text.rstrip("\n"))
        else:
            self.write(text)

    def finish(self):
        if self.steps:
            try:
                with open(self.output, encoding="utf-8", errors="replace") as output:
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
                os.remove(self.output)
            except OSError:
                pass
        self.write("draw-memory: wrote the %d steps of the run to %s\n" % (len(self.steps), self.path))
