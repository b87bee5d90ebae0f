"""What both drawings, the text and the page, say of a step: its areas (each
frame, the heap, static storage), the boxes in each with their names, and
the words beside a box."""
from .memory import Cell, block_name


def about(cell, aims):
    """Beside a box: its type, size and address, and where it points."""
    size = "%d byte%s" % (cell.size, "" if cell.size == 1 else "s")
    if cell.size and cell.type in (size, "%d bytes" % cell.size):
        # A block whose type is not known is named by its size alone.
        said = "%s at 0x%x" % (size, cell.address)
    elif cell.size:
        said = "%s, %s at 0x%x" % (cell.type, size, cell.address)
    else:
        said = "%s, size not known, at 0x%x" % (cell.type, cell.address)
    notes = list(cell.notes)
    if cell.pointer and id(cell) in aims:
        notes.append(aims[id(cell)].words)
    return "; ".join([said] + notes)


def frame_labels(frames):
    """main(), and where a function has several calls running, f() #1, #2."""
    counts = {}
    for frame in frames:
        counts[frame.function] = counts.get(frame.function, 0) + 1
    seen = {}
    labels = []
    for frame in frames:
        label = frame.function + "()"
        if counts[frame.function] > 1:
            seen[frame.function] = seen.get(frame.function, 0) + 1
            label += " #%d" % seen[frame.function]
        labels.append(label)
    return labels


def areas(step, statics, literals):
    """[(label, [(names, cell, notes)])]: a frame's boxes in the order of
    their addresses, each with the names of the references bound to it."""
    sections = []
    if step.arguments:
        # Above main's frame, where the system put them before main began.
        sections.append(("arguments", [([cell.name], cell, []) for cell in step.arguments]))
    if step.main_returned:
        sections.append(("main() has returned: its frame is gone", []))
    for label, frame in zip(frame_labels(step.frames), step.frames):
        sections.append((label, [([cell.name], cell, []) for cell in sorted(frame.cells, key=lambda c: c.address)]))
    boxes_at = {}       # address -> the boxes there, in the order they are drawn
    for _, entries in sections:
        for entry in entries:
            boxes_at.setdefault(entry[1].address, []).append(entry)
    for label, frame in zip(frame_labels(step.frames), step.frames):
        own = set(id(cell) for cell in frame.cells)
        for reference, type_name, address in frame.references:
            # A reference goes with the box it is bound to, in its own frame
            # first, else in another's, where it is named with its function
            # (a parameter head bound to main's head).
            there = boxes_at.get(address, [])
            mine = [e for e in there if id(e[1]) in own]
            name = reference if mine else "%s of %s" % (reference, label)
            for names, _, notes in mine or there:
                names.append(name)
                notes.append("%s is a reference (%s)" % (name, type_name))
    if step.heap:
        entries = []
        for block in sorted(step.heap, key=lambda b: b.address):
            name = block_name(block)
            content = block.cells[0] if block.cells else \
                Cell("", "%d bytes" % block.size, block.address, block.size, text="?")
            entries.append(([name], content, ["freed"] if block.freed else []))
        sections.append(("heap", entries))
    if statics or literals:
        entries = [([cell.name], cell, []) for cell in sorted(statics, key=lambda c: c.address)]
        entries += [(["string literal"], cell, []) for cell in literals]
        sections.append(("static storage", entries))
    return sections


def arrow_end(target, tops):
    """The cell an arrow ends at: a box, a cell of a row, or, for a row
    within a row (grid[1], tiles[1]), its first cell, where it begins."""
    while target.cells and id(target) not in tops:
        target = target.cells[0]
    return target
