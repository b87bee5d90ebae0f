"""Draws a step of the record as text: each frame, the heap and static
storage as labelled groups of boxes, an array or a struct as a row of cells
with their indices or names below, each pointer an arrow to the box or cell
it points at, and beside each box what it is, where it lies, and where a
pointer points, in words."""
from .memory import Cell, block_name, leaves

UTF8 = {"box": "┌┐└┘─│├┬┴", "dot": "●", "left": "◀", "down": "▼", "rule": "──",
        "lines": {"lr": "─", "ud": "│", "dl": "┐", "ul": "┘", "dr": "┌", "ur": "└",
                  "dlr": "┬", "ulr": "┴", "udl": "┤", "udr": "├", "udlr": "┼"}}
ASCII = {"box": "++++-|+++", "dot": "*", "left": "<", "down": "v", "rule": "--",
         "lines": {"lr": "-", "ud": "|"}}


def about(cell, aims):
    said = "%s, %d byte%s at 0x%x" % (cell.type, cell.size, "" if cell.size == 1 else "s", cell.address)
    notes = list(cell.notes)
    if cell.pointer and id(cell) in aims:
        notes.append(aims[id(cell)].words)
    for path, inner in leaves(cell, ""):
        if inner is not cell and inner.pointer and id(inner) in aims:
            notes.append("%s %s" % (path.lstrip("."), aims[id(inner)].words))
    return "; ".join([said] + notes)


def label(path):
    return path.lstrip(".")


def draw(step, aims, statics, literals, glyphs=UTF8):
    """The drawing of the step as text, heading first, ending in a blank line."""
    box, lines = glyphs["box"], glyphs["lines"]
    sections = []
    counts = {}
    for frame in step.frames:
        counts[frame.function] = counts.get(frame.function, 0) + 1
    seen = {}
    for frame in step.frames:
        name = frame.function + "()"
        if counts[frame.function] > 1:
            seen[frame.function] = seen.get(frame.function, 0) + 1
            name += " #%d" % seen[frame.function]
        entries = []
        for cell in sorted(frame.cells, key=lambda c: c.address):
            names = [cell.name]
            notes = []
            for reference, type_name, address in frame.references:
                if address == cell.address:
                    names.append(reference)
                    notes.append("%s is a reference (%s)" % (reference, type_name))
            entries.append((names, cell, notes))
        # A reference to what is in another frame goes with that frame's box.
        sections.append([name, entries])
    everything = {id(cell): entry for _, entries in sections for entry in entries for cell in [entry[1]]}
    for frame in step.frames:
        for reference, type_name, address in frame.references:
            if not any(c.address == address for c in frame.cells):
                for entry in everything.values():
                    if entry[1].address == address:
                        entry[0].append(reference)
                        entry[2].append("%s is a reference (%s)" % (reference, type_name))
    if step.heap:
        entries = []
        for block in sorted(step.heap, key=lambda b: b.address):
            content = block.cells[0] if block.cells else None
            name = block_name(block).replace("the heap block from ", "").replace("the heap block of ", "")
            if content is None:
                content = Cell("", "%d bytes" % block.size, block.address, block.size, text="?")
            notes = ["freed"] if block.freed else []
            entries.append(([name], content, notes))
        sections.append(["heap", entries])
    if statics or literals:
        entries = [([cell.name], cell, []) for cell in sorted(statics, key=lambda c: c.address)]
        entries += [(["string literal"], cell, []) for cell in literals]
        sections.append(["static storage", entries])

    drawn = set()
    for _, entries in sections:
        for _, cell, _ in entries:
            for _, inner in leaves(cell, ""):
                drawn.add(id(inner))

    def text_of(cell):
        if cell.pointer and cell.text != "?":
            aim = aims.get(id(cell))
            if aim is not None and aim.cell is not None and id(aim.cell) in drawn and not cell.cells:
                return glyphs["dot"]
            return "nullptr" if cell.target == 0 else "0x%x" % cell.target
        return cell.text

    def is_row(cell):
        return bool(cell.cells)

    scalars = [text_of(cell) for _, entries in sections for _, cell, _ in entries if not is_row(cell)]
    inner = max([len(t) for t in scalars] + [3]) + 4
    name_width = max([len(", ".join(names)) for _, entries in sections for names, _, _ in entries] + [0]) + 4

    # Which cells arrows end at: a box as a whole, or a cell of a row.
    arrows = []
    for _, entries in sections:
        for _, cell, _ in entries:
            aim = aims.get(id(cell))
            if cell.pointer and not is_row(cell) and aim is not None and aim.cell is not None \
                    and id(aim.cell) in drawn and text_of(cell) == glyphs["dot"]:
                arrows.append((cell, aim.cell))
    whole = {}
    for _, entries in sections:
        for _, cell, _ in entries:
            for _, c in leaves(cell, ""):
                whole[id(c)] = cell
    targets_in_row = {}
    for pointer, target in arrows:
        top = whole[id(target)]
        if is_row(top) and target is not top:
            targets_in_row.setdefault(id(top), [])
            if target not in targets_in_row[id(top)]:
                targets_in_row[id(top)].append(target)

    rows = []
    geometry = {}
    for name, entries in sections:
        rows.append(list(name))
        for names, cell, notes in entries:
            names_text = ("  " + ", ".join(names)).ljust(name_width)
            said = about(cell, aims)
            if notes:
                said += "; " + "; ".join(notes)
            if not is_row(cell):
                text = text_of(cell).center(inner)
                y = len(rows)
                rows.append(list(" " * name_width + box[0] + box[4] * inner + box[1]))
                rows.append(list(names_text + box[5] + text + box[5]))
                rows.append(list(" " * name_width + box[2] + box[4] * inner + box[3]))
                geometry[id(cell)] = {"top": y, "row": y + 1, "right": name_width + inner + 1, "about": said}
                continue
            cells = [(label(path), c) for path, c in leaves(cell, "") if not c.cells]
            if cell.more:
                cells.append(("+%d" % cell.more, None))
            widths = [max(len(lab), len(text_of(c) if c is not None else "…")) + 2 for lab, c in cells]
            spans = {}
            x = name_width + 1
            for (lab, c), width in zip(cells, widths):
                if c is not None:
                    spans[id(c)] = (x, x + width - 1)
                x += width + 1
            right = x - 1
            ending_here = sorted(targets_in_row.get(id(cell), []), key=lambda c: spans[id(c)][0])
            for _ in ending_here:
                rows.append([])
            y = len(rows)
            texts = [(text_of(c) if c is not None else "…").center(w) for (_, c), w in zip(cells, widths)]
            rows.append(list(" " * name_width + box[0] + box[7].join(box[4] * w for w in widths) + box[1]))
            rows.append(list(names_text + box[5] + box[5].join(texts) + box[5]))
            rows.append(list(" " * name_width + box[2] + box[8].join(box[4] * w for w in widths) + box[3]))
            rows.append(list(" " * (name_width + 1) + " ".join(lab.center(w) for (lab, _), w in zip(cells, widths))))
            arrivals = {id(c): y - len(ending_here) + i for i, c in enumerate(ending_here)}
            geometry[id(cell)] = {"top": y, "row": y + 1, "right": right, "about": said,
                                  "spans": spans, "arrivals": arrivals}
    edge = max([g["right"] for g in geometry.values()] + [name_width]) + 1

    def end_of(target):
        top = whole[id(target)]
        g = geometry[id(top)]
        if target is top or not is_row(top):
            return g["top"], None
        x0, x1 = g["spans"][id(target)]
        return g["arrivals"][id(target)], (g["top"], (x0 + x1) // 2)

    # Each arrow runs right from its pointer's box to a lane of its own, along
    # the lane, and left to the box it points at: to the top corner of a
    # whole box, or above the cell of a row, down into it. Short arrows take
    # the lanes nearest the boxes.
    planned = []
    for pointer, target in arrows:
        start = geometry[id(pointer)]["row"]
        end, cell = end_of(target)
        planned.append((abs(start - end), start, end, cell, pointer))
    planned.sort(key=lambda p: p[0])
    ways = {}
    heads = {}

    def join(y, x, directions):
        ways.setdefault((y, x), set()).update(directions)

    for lane, (_, start, end, cell, pointer) in enumerate(planned):
        column = edge + 2 + 2 * lane
        row = rows[start]
        right = geometry[id(pointer)]["right"]
        dot = "".join(row).index(glyphs["dot"], name_width)
        for x in range(dot + 1, right):
            row[x] = lines["lr"]
        row[right] = box[6]
        for x in range(right + 1, column):
            join(start, x, "lr")
        join(start, column, "l" + ("d" if end > start else "u"))
        for y in range(min(start, end) + 1, max(start, end)):
            join(y, column, "ud")
        join(end, column, "l" + ("u" if end > start else "d"))
        if cell is None:
            target_right = geometry[id(whole[id(planned_target(pointer, arrows))])]["right"]
            heads[(end, target_right + 1)] = glyphs["left"]
            for x in range(target_right + 2, column):
                join(end, x, "lr")
        else:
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
    lanes = edge + 2 * len(planned) + 2
    out = []
    for y, row in enumerate(rows):
        row = row + [" "] * (lanes - len(row))
        for (wy, wx), directions in ways.items():
            if wy == y and (row[wx] == " " or row[wx] in lines.values()):
                row[wx] = lines.get("".join(d for d in "udlr" if d in directions), "+")
        for (hy, hx), head in heads.items():
            if hy == y:
                row[hx] = head
        out.append("".join(row).rstrip())
    for g in geometry.values():
        out[g["row"]] = out[g["row"]].ljust(lanes) + "  " + g["about"]
    text = "%s %s\n%s\n\n" % (glyphs["rule"], step.heading, "\n".join(out))
    if glyphs is ASCII:
        text = text.replace("→", "->").replace("…", "...")
    return text


def planned_target(pointer, arrows):
    return next(target for p, target in arrows if p is pointer)


def ending(blocks):
    """What is said when the program ends: the blocks never freed."""
    return "".join("never freed: %s, %d bytes at 0x%x\n" % (block_name(block), block.size, block.address)
                   for block in blocks if not block.freed)
