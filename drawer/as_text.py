"""Draws a step of the record as text: each frame, the heap and static
storage as labelled groups of boxes, an array or a struct as a row of cells
with their indices or names below, each pointer an arrow to the box or cell
it points at, and beside each box what it is, where it lies, and where a
pointer points, in words. A row is cut to the width of the terminal."""
import os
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


def about(cell, aims):
    """Beside a box: what the page says, and where each pointer in a row
    points, by its index or member."""
    notes = [boxes.about(cell, aims)]
    for path, inner in leaves(cell, ""):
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
    drawing = Drawing(boxes.areas(step, statics, literals), aims, glyphs, columns or width())
    drawing.place()
    text = "%s %s\n%s\n\n" % (glyphs["rule"], step.heading, "\n".join(drawing.lines(drawing.route())))
    if glyphs is ASCII:
        text = text.replace("→", "->").replace("…", "...")
    return text


class Drawing:
    """The rows of one drawing: its areas placed one under another, each box
    or row of cells with its names to the left and its words to the right,
    and the arrows routed in lanes to the right of them all."""

    def __init__(self, sections, aims, glyphs, columns):
        self.sections, self.aims, self.glyphs, self.columns = sections, aims, glyphs, columns
        self.drawn = set()
        self.whole = {}     # id of every cell drawn -> the box it is in
        for _, entries in sections:
            for _, cell, _ in entries:
                for _, inner in leaves(cell, ""):
                    self.drawn.add(id(inner))
                    self.whole[id(inner)] = cell
        self.rows = []
        self.geometry = {}

    def text_of(self, cell):
        if cell.pointer and cell.text != "?":
            aim = self.aims.get(id(cell))
            if aim is not None and aim.cell is not None and id(aim.cell) in self.drawn and not cell.cells:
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
                        and id(aim.cell) in self.drawn and self.text_of(cell) == self.glyphs["dot"]:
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
        arrows = self.arrows()
        for _, target in arrows:
            top = self.whole[id(target)]
            if top.cells and target is not top and target not in self.ending_in.setdefault(id(top), []):
                self.ending_in[id(top)].append(target)
        # The last column a row's right edge may take, so that the lanes of
        # the arrows fit too: a lane past the terminal's edge would wrap.
        self.last_column = self.columns - 1 - (2 * len(arrows) + 1 if arrows else 0)
        for name, entries in self.sections:
            self.rows.append(list(name))
            for names, cell, notes in entries:
                names_text = ("  " + ", ".join(names)).ljust(self.name_width)
                said = "; ".join([about(cell, self.aims)] + notes)
                if cell.cells:
                    self.place_row(names_text, cell, said)
                else:
                    self.place_box(names_text, cell, said)
        self.edge = max([g["right"] for g in self.geometry.values()] + [self.name_width]) + 1

    def place_box(self, names_text, cell, said):
        box, inner, indent = self.glyphs["box"], self.inner, " " * self.name_width
        y = len(self.rows)
        self.rows.append(list(indent + box[0] + box[4] * inner + box[1]))
        self.rows.append(list(names_text + box[5] + self.text_of(cell).center(inner) + box[5]))
        self.rows.append(list(indent + box[2] + box[4] * inner + box[3]))
        self.geometry[id(cell)] = {"top": y, "row": y + 1, "right": self.name_width + inner + 1, "about": said}

    def place_row(self, names_text, cell, said):
        box, indent = self.glyphs["box"], " " * self.name_width
        cells = [(path.lstrip("."), c) for path, c in leaves(cell, "") if not c.cells]
        widths = [max(len(label), len(self.text_of(c))) + 2 for label, c in cells]
        kept = self.cells_kept(widths, count(cell))
        left_out = count(cell) - kept
        cells, widths = cells[:kept], widths[:kept]
        if left_out:
            cells.append(("+%d" % left_out, None))
            widths.append(max(len(cells[-1][0]), len(self.glyphs["more"])) + 2)
        spans = {}      # by the id of each cell kept, and None for the "…"
        x = self.name_width + 1
        for (label, c), width in zip(cells, widths):
            spans[id(c) if c is not None else None] = (x, x + width - 1)
            x += width + 1
        # An arrow to a cell left out ends at the row's "…", among them.
        ends = dict((id(c), spans.get(id(c), spans.get(None))) for c in self.ending_in.get(id(cell), []))
        arriving = sorted(set(ends.values()))
        for _ in arriving:
            self.rows.append([])
        y = len(self.rows)
        texts = [(self.text_of(c) if c is not None else self.glyphs["more"]).center(w) for (_, c), w in zip(cells, widths)]
        self.rows.append(list(indent + box[0] + box[7].join(box[4] * w for w in widths) + box[1]))
        self.rows.append(list(names_text + box[5] + box[5].join(texts) + box[5]))
        self.rows.append(list(indent + box[2] + box[8].join(box[4] * w for w in widths) + box[3]))
        self.rows.append(list(" " * (self.name_width + 1) + " ".join(label.center(w) for (label, _), w in zip(cells, widths))))
        arrivals = {key: y - len(arriving) + arriving.index(span) for key, span in ends.items()}
        self.geometry[id(cell)] = {"top": y, "row": y + 1, "right": x - 1, "about": said,
                                   "spans": ends, "arrivals": arrivals}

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
        directions a line joins, by place) and the arrow heads."""
        glyphs, box = self.glyphs, self.glyphs["box"]
        planned = []
        for pointer, target in self.arrows():
            start = self.geometry[id(pointer)]["row"]
            end, cell = self.end_of(target)
            planned.append((abs(start - end), start, end, cell, pointer, target))
        planned.sort(key=lambda p: p[0])
        ways, heads = {}, {}

        def join(y, x, directions):
            ways.setdefault((y, x), set()).update(directions)

        for lane, (_, start, end, cell, pointer, target) in enumerate(planned):
            column = self.edge + 2 + 2 * lane
            row = self.rows[start]
            right = self.geometry[id(pointer)]["right"]
            dot = "".join(row).index(glyphs["dot"], self.name_width)
            for x in range(dot + 1, right):
                row[x] = glyphs["lines"]["lr"]
            row[right] = box[6]
            for x in range(right + 1, column):
                join(start, x, "lr")
            join(start, column, "l" + ("d" if end > start else "u"))
            for y in range(min(start, end) + 1, max(start, end)):
                join(y, column, "ud")
            join(end, column, "l" + ("u" if end > start else "d"))
            if cell is None:
                target_right = self.geometry[id(self.whole[id(target)])]["right"]
                heads[(end, target_right + 1)] = glyphs["left"]
                for x in range(target_right + 2, column):
                    join(end, x, "lr")
                continue
            top, x_cell = cell
            for x in range(x_cell + 1, column):
                join(end, x, "lr")
            if end == top - 1:
                heads[(end, x_cell)] = glyphs["down"]
            else:
                join(end, x_cell, "rd")
                for y in range(end + 1, top - 1):
                    join(y, x_cell, "ud")
                heads[(top - 1, x_cell)] = glyphs["down"]
        self.lanes = self.edge + 2 * len(planned) + 2
        return ways, heads

    # --- writing lines ----------------------------------------------------

    def lines(self, routed):
        ways, heads = routed
        lines = self.glyphs["lines"]
        out = []
        for y, row in enumerate(self.rows):
            row = row + [" "] * (self.lanes - len(row))
            for (wy, wx), directions in ways.items():
                if wy == y and (row[wx] == " " or row[wx] in lines.values()):
                    row[wx] = lines.get("".join(d for d in "udlr" if d in directions), "+")
            for (hy, hx), head in heads.items():
                if hy == y:
                    row[hx] = head
            out.append("".join(row).rstrip())
        for g in self.geometry.values():
            out[g["row"]] = out[g["row"]].ljust(self.lanes) + "  " + g["about"]
        return out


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
