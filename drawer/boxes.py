"""What both drawings, the text and the page, say of a step: its areas (each
frame, the heap, static storage), the boxes in each with their names, and
the words beside a box."""
import re

from .memory import Cell, block_name, leaves, same_type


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


def areas(step, statics, literals, named=None):
    """[(label, [(names, cell, notes)])]: a frame's boxes in the order of
    their addresses, each with the names of the references bound to it;
    named, where given, takes the names of those bound to a cell within a
    box (an element, a member), by the cell's id."""
    sections = []
    if step.arguments:
        # Above main's frame, where the system put them before main began.
        sections.append(("arguments", [([cell.name], cell, []) for cell in step.arguments]))
    if step.main_returned:
        sections.append(("main() has returned: its frame is gone", []))
    for label, frame in zip(frame_labels(step.frames), step.frames):
        sections.append((label, [([cell.name], cell, []) for cell in sorted(frame.cells, key=lambda c: c.address)]))
    blocks = {}
    if step.heap:
        entries = []
        for block in sorted(step.heap, key=lambda b: b.address):
            name = block_name(block)
            content = block.cells[0] if block.cells else \
                Cell("", "%d bytes" % block.size, block.address, block.size, text="?")
            entries.append(([name], content, ["freed"] if block.freed else []))
            blocks[id(content)] = block
        sections.append(("heap", entries))
    if statics or literals:
        entries = [([cell.name], cell, []) for cell in sorted(statics, key=lambda c: c.address)]
        entries += [(["string literal"], cell, []) for cell in literals]
        sections.append(("static storage", entries))
    bind(step, sections, blocks, {} if named is None else named)
    return sections


def bind(step, sections, blocks, named):
    """Each reference goes with the cell it is bound to: a box of its type
    there, else the cell of its type within a box (a[1], p.y), else, as a
    reference to a type spelled otherwise, the box that begins there. In its
    own frame first, else in another's, where it is named with its function
    (a parameter head bound to main's head)."""
    entries = [entry for _, found in sections for entry in found]
    in_frames = set(id(cell) for frame in step.frames for cell in frame.cells)
    for label, frame in zip(frame_labels(step.frames), step.frames):
        # The heap and static storage are no frame's: a name bound there
        # needs no function to tell it from another's.
        own = set(id(cell) for cell in frame.cells) | set(id(e[1]) for e in entries if id(e[1]) not in in_frames)
        for reference, type_name, address in frame.references:
            bound = re.sub(r"\s*&+$", "", type_name)
            tops = [e for e in entries if e[1].address == address]
            there = [e for e in tops if same_type(e[1].type, bound)]
            within = None
            if not there:
                for entry in entries:
                    for path, inner in leaves(entry[1], ""):
                        if inner is not entry[1] and inner.address == address and same_type(inner.type, bound):
                            within = entry, path, inner
                            break
                    if within:
                        break
            if within is None and not there:
                there = tops
            if within is not None:
                entry, path, inner = within
                name = reference if id(entry[1]) in own else "%s of %s" % (reference, label)
                named.setdefault(id(inner), []).append(name)
                said = "%s is a reference (%s) to %s" % (name, type_name, path.lstrip("."))
                block = blocks.get(id(entry[1]))
                if block is not None and block.freed:
                    said += ", in a freed block: %s dangles" % name
                    if block.owner:
                        said += " (%s have moved)" % block.owner
                entry[2].append(said)
                continue
            mine = [e for e in there if id(e[1]) in own]
            name = reference if mine else "%s of %s" % (reference, label)
            for names, _, notes in mine or there:
                names.append(name)
                notes.append("%s is a reference (%s)" % (name, type_name))


def label(path, cell, named):
    """The name under a cell of a row: its index or member, and the names of
    the references bound to it."""
    return " ".join([path.lstrip(".")] + named.get(id(cell), []))


def arrow_end(target, tops):
    """The cell an arrow ends at: a box, a cell of a row, or, for a row
    within a row (grid[1], tiles[1]), its first cell, where it begins."""
    while target.cells and id(target) not in tops:
        target = target.cells[0]
    return target
