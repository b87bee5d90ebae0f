"""Draws a step of the record as text: each frame, the heap and static
storage as labelled groups of boxes, an array or a struct as a row of cells
with their indices or names below, each pointer an arrow to the box or cell
it points at, and beside each box what it is, where it lies, and where a
pointer points, in words. A row is cut to the width of the terminal."""
import os
import re
import sys

from . import boxes
from .memory import block_name, leaves

# Where the drawings go to no terminal, and COLUMNS is not set: wide enough
# for a row of 16 cells with a block's long name, lanes for a few arrows.
FALLBACK_WIDTH = 200

UTF8 = {"box": "┌┐└┘─│├┬┴", "dot": "●", "left": "◀", "down": "▼", "rule": "──", "more": "…",
        "lines": {"lr": "─", "ud": "│", "dl": "┐", "ul": "┘", "dr": "┌", "ur": "└",
                  "dlr": "┬", "ulr": "┴", "udl": "┤", "udr": "├", "udlr": "┼"}}
ASCII = {"box": "++++-|+++", "dot": "*", "left": "<", "down": "v", "rule": "--", "more": "...",
         "lines": {"lr": "-", "ud": "|"}}


# Which ways a line leaves a place by, as bits, so that the ways of lines
# that cross or meet there add up to one glyph.
UP, DOWN, LEFT, RIGHT = 1, 2, 4, 8


def about(cell, aims, inside):
    """Beside a box: what the page says, and where each pointer in a row
    points, by its index or member. Inside: leaves(cell, ""), which the
    drawing walks once for every box."""
    notes = [boxes.about(cell, aims)]
    for path, inner in inside:
        if inner is not cell and inner.pointer and id(inner) in aims:
            notes.append("%s %s" % (path.lstrip("."), aims[id(inner)].words))
    return "; ".join(notes)


def started_with(name, cache={}):
    """An environment variable as the process was started with it: gdb sets
    COLUMNS itself, to 80 where its output is no terminal."""
    if name not in cache:
        try:
            with open("/proc/self/environ", "rb") as environ:
                found = [entry.split(b"=", 1)[1].decode(errors="replace")
                         for entry in environ.read().split(b"\0") if entry.startswith(name.encode() + b"=")]
            cache[name] = found[0] if found else None
        except OSError:
            cache[name] = os.environ.get(name)
    return cache[name]


def width():
    """The columns a drawing's rows are to fit in: COLUMNS where it is set,
    else the terminal's the drawings go to, asked at each drawing, since it
    may be resized, else FALLBACK_WIDTH. As shutil.get_terminal_size, from
    the COLUMNS the drawer was started with."""
    try:
        columns = int(started_with("COLUMNS") or 0)
    except ValueError:
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns if columns > 0 else FALLBACK_WIDTH


def draw(step, aims, statics, literals, glyphs=UTF8, columns=None):
    """The drawing of the step as text, heading first, ending in a blank
    line; each row of cells within columns, or width()."""
    named = {}
    drawing = Drawing(boxes.areas(step, statics, literals, named), aims, glyphs, columns or width(), named)
    drawing.place()
    columns = columns or width()
    said = "".join("  ! %s\n" % error for error in step.errors)
    said += "".join(line + "\n" for line in told(step.said, columns))
    text = "%s %s\n%s%s\n\n" % (glyphs["rule"], step.heading, said, "\n".join(drawing.lines(drawing.route())))
    if glyphs is ASCII:
        text = text.replace("→", "->").replace("…", "...")
    return text


INDENT = "   "


def told(said, columns):
    """What the statement did, under its heading: the clauses, joined, on
    one line or two within the columns, indented, so that no reader takes
    them for an area's label; what does not fit is cut at a word, and the
    clauses left out are counted."""
    room = max(columns - len(INDENT), 24)
    lines = []
    for i, clause in enumerate(said):
        if lines and len(lines[-1]) + 2 + len(clause) <= room:
            lines[-1] += "; " + clause
            continue
        if len(lines) < 2 and len(clause) <= room:
            if lines:
                lines[-1] += ";"
            lines.append(clause)
            continue
        # The record's own count of what it left out counts as those.
        rest = sum(int(c.split()[1]) if re.fullmatch(r"and \d+ more changes", c) else 1 for c in said[i:])
        if len(lines) < 2:
            if lines:
                lines[-1] += ";"
            lines.append(cut(clause, room))
            rest -= 1
        if rest:
            more = "and %d more changes" % rest
            lines[-1] = cut(lines[-1], room - len(more) - 2) + "; " + more
        break
    return [INDENT + line for line in lines]


def cut(text, room):
    if len(text) <= room:
        return text
    return text[:room - 1].rsplit(" ", 1)[0] + " …"


class Drawing:
    """The rows of one drawing: its areas placed one under another, each box
    or row of cells with its names to the left and its words to the right,
    and the arrows routed in lanes to the right of them all."""

    def __init__(self, sections, aims, glyphs, columns, named=None):
        self.sections, self.aims, self.glyphs, self.columns = sections, aims, glyphs, columns
        self.named = named or {}    # id of a cell in a row -> the references bound to it
        self.whole = {}     # id of every cell drawn -> the box it is in
        self.inside = {}    # id of every box -> leaves(box, "")
        for _, entries in sections:
            for _, cell, _ in entries:
                inside = self.inside[id(cell)] = list(leaves(cell, ""))
                for _, inner in inside:
                    self.whole[id(inner)] = cell
        self.rows = []
        self.geometry = {}

    def text_of(self, cell):
        if cell.pointer and cell.text != "?":
            aim = self.aims.get(id(cell))
            if aim is not None and aim.cell is not None and id(aim.cell) in self.whole and not cell.cells:
                return self.glyphs["dot"]
            return "nullptr" if cell.target == 0 else "0x%x" % cell.target
        return cell.text

    def arrows(self):
        """(pointer, target) for each box that is a pointer drawn as a dot."""
        found = []
        tops = set(id(cell) for _, entries in self.sections for _, cell, _ in entries)
        for _, entries in self.sections:
            for _, cell, _ in entries:
                aim = self.aims.get(id(cell))
                if cell.pointer and not cell.cells and aim is not None and aim.cell is not None \
                        and id(aim.cell) in self.whole and self.text_of(cell) == self.glyphs["dot"]:
                    found.append((cell, boxes.arrow_end(aim.cell, tops)))
        return found

    # --- placing rows -----------------------------------------------------

    def place(self):
        entries = [entry for _, entries in self.sections for entry in entries]
        scalars = [self.text_of(cell) for _, cell, _ in entries if not cell.cells]
        self.inner = max([len(t) for t in scalars] + [3]) + 4
        self.name_width = max([len(", ".join(names)) for names, _, _ in entries] + [0]) + 4
        # Which cells of a row arrows end at: each gets a lane of its own
        # above the row.
        self.ending_in = {}
        ending = set()
        arrows = self.found = self.arrows()     # for route() too
        for _, target in arrows:
            top = self.whole[id(target)]
            if top.cells and target is not top and id(target) not in ending:
                ending.add(id(target))
                self.ending_in.setdefault(id(top), []).append(target)
        # The last column a row's right edge may take, so that the lanes of
        # the arrows fit too: a lane past the terminal's edge would wrap.
        self.last_column = self.columns - 1 - (2 * len(arrows) + 1 if arrows else 0)
        for name, entries in self.sections:
            self.rows.append(name)
            for names, cell, notes in entries:
                names_text = ("  " + ", ".join(names)).ljust(self.name_width)
                said = "; ".join([about(cell, self.aims, self.inside[id(cell)])] + notes)
                if cell.cells:
                    self.place_row(names_text, cell, said)
                else:
                    self.place_box(names_text, cell, said)
        self.edge = max([g["right"] for g in self.geometry.values()] + [self.name_width]) + 1

    def place_box(self, names_text, cell, said):
        box, inner, indent = self.glyphs["box"], self.inner, " " * self.name_width
        y = len(self.rows)
        self.rows.append(indent + box[0] + box[4] * inner + box[1])
        self.rows.append(names_text + box[5] + self.text_of(cell).center(inner) + box[5])
        self.rows.append(indent + box[2] + box[4] * inner + box[3])
        self.geometry[id(cell)] = {"top": y, "row": y + 1, "right": self.name_width + inner + 1, "about": said}

    def place_row(self, names_text, cell, said):
        box, indent = self.glyphs["box"], " " * self.name_width
        cells = [(boxes.label(path, c, self.named), c) for path, c in self.inside[id(cell)] if not c.cells]
        texts = [self.text_of(c) for _, c in cells]
        widths = [max(len(label), len(text)) + 2 for (label, _), text in zip(cells, texts)]
        total = count(cell)
        kept = self.cells_kept(widths, total)
        left_out = total - kept
        cells, texts, widths = cells[:kept], texts[:kept], widths[:kept]
        if left_out:
            cells.append(("+%d" % left_out, None))
            texts.append(self.glyphs["more"])
            widths.append(max(len(cells[-1][0]), len(self.glyphs["more"])) + 2)
        ends = self.ends_over(cell, cells, widths)
        arriving = sorted(set(ends.values()))
        self.rows.extend([""] * len(arriving))
        y = len(self.rows)
        bars = [box[4] * w for w in widths]
        self.rows.append(indent + box[0] + box[7].join(bars) + box[1])
        self.rows.append(names_text + box[5] + box[5].join([t.center(w) for t, w in zip(texts, widths)]) + box[5])
        self.rows.append(indent + box[2] + box[8].join(bars) + box[3])
        self.rows.append(" " * (self.name_width + 1) + " ".join([label.center(w) for (label, _), w in zip(cells, widths)]))
        lane_of = {span: y - len(arriving) + i for i, span in enumerate(arriving)}
        arrivals = {key: lane_of[span] for key, span in ends.items()}
        right = self.name_width + sum(widths) + len(widths)
        self.geometry[id(cell)] = {"top": y, "row": y + 1, "right": right, "about": said,
                                   "spans": ends, "arrivals": arrivals}

    def ends_over(self, row, cells, widths):
        """The columns of the cell each arrow into the row ends above, by the
        id of the cell it points at."""
        targets = self.ending_in.get(id(row))
        if not targets:
            return {}
        spans = {}      # by the id of each cell kept, and None for the "…"
        x = self.name_width + 1
        for (label, c), width in zip(cells, widths):
            spans[id(c) if c is not None else None] = (x, x + width - 1)
            x += width + 1
        # An arrow to a cell left out ends at the row's "…", among them.
        return dict((id(c), spans.get(id(c), spans.get(None))) for c in targets)

    def cells_kept(self, widths, total):
        """How many of the row's first cells, whole, fit up to its last
        column, with a cell "+N" after them where any of the total are left
        out; none, where not even one does."""
        edges = [self.name_width]       # the row's right edge after each cell
        for width in widths:
            edges.append(edges[-1] + width + 1)
        for kept in range(len(widths), 0, -1):
            left_out = total - kept
            more = max(len("+%d" % left_out), len(self.glyphs["more"])) + 3 if left_out else 0
            if edges[kept] + more <= self.last_column:
                return kept
        return 0

    # --- routing arrows ---------------------------------------------------

    def end_of(self, target):
        """The row an arrow to the target ends on, and for a cell of a row,
        the top of the row and the column of the cell's middle."""
        top = self.whole[id(target)]
        g = self.geometry[id(top)]
        if target is top or not top.cells:
            return g["top"], None
        x0, x1 = g["spans"][id(target)]
        return g["arrivals"][id(target)], (g["top"], (x0 + x1) // 2)

    def route(self):
        """Each arrow runs right from its pointer's box to a lane of its own,
        along the lane, and left to the box it points at: to the top corner
        of a whole box, or above the cell of a row, down into it. Short
        arrows take the lanes nearest the boxes. Returns the ways (which
        directions a line joins, by row and column) and the arrow heads (by
        row and column)."""
        glyphs, box = self.glyphs, self.glyphs["box"]
        planned = []
        for pointer, target in self.found:
            start = self.geometry[id(pointer)]["row"]
            end, cell = self.end_of(target)
            planned.append((abs(start - end), start, end, cell, pointer, target))
        planned.sort(key=lambda p: p[0])
        ways, heads = {}, {}

        def join(y, x, directions):
            across = ways.setdefault(y, {})
            across[x] = across.get(x, 0) | directions

        def head(y, x, glyph):
            heads.setdefault(y, {})[x] = glyph

        for lane, (_, start, end, cell, pointer, target) in enumerate(planned):
            column = self.edge + 2 + 2 * lane
            row = list(self.rows[start])
            right = self.geometry[id(pointer)]["right"]
            dot = self.rows[start].index(glyphs["dot"], self.name_width)
            for x in range(dot + 1, right):
                row[x] = glyphs["lines"]["lr"]
            row[right] = box[6]
            self.rows[start] = "".join(row)
            for x in range(right + 1, column):
                join(start, x, LEFT | RIGHT)
            join(start, column, LEFT | (DOWN if end > start else UP))
            for y in range(min(start, end) + 1, max(start, end)):
                join(y, column, UP | DOWN)
            join(end, column, LEFT | (UP if end > start else DOWN))
            if cell is None:
                target_right = self.geometry[id(self.whole[id(target)])]["right"]
                head(end, target_right + 1, glyphs["left"])
                for x in range(target_right + 2, column):
                    join(end, x, LEFT | RIGHT)
                continue
            top, x_cell = cell
            for x in range(x_cell + 1, column):
                join(end, x, LEFT | RIGHT)
            if end == top - 1:
                head(end, x_cell, glyphs["down"])
            else:
                join(end, x_cell, RIGHT | DOWN)
                for y in range(end + 1, top - 1):
                    join(y, x_cell, UP | DOWN)
                head(top - 1, x_cell, glyphs["down"])
        self.lanes = self.edge + 2 * len(planned) + 2
        return ways, heads

    # --- writing lines ----------------------------------------------------

    def lines(self, routed):
        ways, heads = routed
        lines = self.glyphs["lines"]
        glyph_of = {}       # the ways that meet at a place -> the line drawn there
        for ways_met in range(1, 16):
            name = "".join(d for d, way in zip("udlr", (UP, DOWN, LEFT, RIGHT)) if ways_met & way)
            glyph_of[ways_met] = lines.get(name, "+")
        out = []
        for y, text in enumerate(self.rows):
            if y in ways or y in heads:
                text = self.drawn_over(text, ways.get(y, {}), heads.get(y, {}), glyph_of)
            out.append(text.rstrip())
        for g in self.geometry.values():
            out[g["row"]] = out[g["row"]].ljust(self.lanes) + "  " + g["about"]
        return out

    def drawn_over(self, text, across, ends, glyph_of):
        """A row with the lines across it (ways by column) and the arrow heads
        on it (by column) drawn over it: a line only where the row has a space
        or another line."""
        marks = {x: glyph_of[ways_met] for x, ways_met in across.items()}
        marks.update(ends)
        if min(marks) >= len(text):
            # Only in the lanes, past the row's own text, as on most rows.
            for x in sorted(marks):
                text = text.ljust(x) + marks[x]
            return text
        drawn_lines = set(self.glyphs["lines"].values())
        row = list(text)
        row += [" "] * (self.lanes - len(row))
        for x, ways_met in across.items():
            if row[x] == " " or row[x] in drawn_lines:
                row[x] = glyph_of[ways_met]
        for x, head in ends.items():
            row[x] = head
        return "".join(row)


def count(cell):
    """How many cells a row of the cell has, those the record leaves out
    counted too: an element left out of an array is like the first."""
    if not cell.cells:
        return 1
    return sum(count(inner) for inner in cell.cells) + cell.more * count(cell.cells[0])


def ending(blocks, threaded=False, limited=False):
    """What is said when the program ends: the blocks never freed; where a
    thread's frees went unseen, never seen freed; where the drawings stopped
    at the limit, and the frees after it with them, not freed by then."""
    if limited:
        words = "not freed by the last drawing (what the program freed after it is not seen)"
    elif threaded:
        words = "not seen freed (another thread may have freed it)"
    else:
        words = "never freed"
    return "".join("%s: %s, %d bytes at 0x%x\n" % (words, block_name(block), block.size, block.address)
                   for block in blocks if not block.freed)
