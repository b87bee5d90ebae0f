"""The record of a step as one line of JSON, for other tools to read a run
by: the statement and its line, the frames with their variables, the heap
blocks, static storage, string literals and main's arguments, and for each pointer the
address it holds, its words, and the cell it ends at."""
import json

from .memory import block_name


def cell_of(cell, aims):
    said = {"name": cell.name, "type": cell.type, "address": cell.address, "size": cell.size, "text": cell.text}
    if cell.cells:
        said["cells"] = [cell_of(inner, aims) for inner in cell.cells]
    if cell.more:
        said["more"] = cell.more
    if cell.notes:
        said["notes"] = list(cell.notes)
    if cell.pointer:
        aim = aims.get(id(cell))
        said["pointer"] = {
            "holds": None if cell.text == "?" else cell.target,
            "words": aim.words if aim is not None else "",
            "ends_at": None if aim is None or aim.cell is None else
            {"address": aim.cell.address, "type": aim.cell.type},
            "dangling": bool(aim is not None and aim.dangling)}
    return said


def line(step, aims, statics, literals):
    """The step, as one line of JSON and its newline."""
    record = {
        "statement": step.heading,
        "line": step.line,
        "said": list(step.said),
        "frames": [{"function": frame.function, "call": frame.call,
                    "variables": [cell_of(cell, aims) for cell in frame.cells],
                    "references": [{"name": name, "type": type_name, "address": address}
                                   for name, type_name, address in frame.references]}
                   for frame in step.frames],
        "heap": [{"name": block_name(block), "number": block.number, "address": block.address,
                  "size": block.size, "made_by": block.made_by, "request": block.request, "freed": block.freed,
                  "content": cell_of(block.cells[0], aims) if block.cells else None}
                 for block in step.heap],
        "statics": [cell_of(cell, aims) for cell in statics],
        "literals": [cell_of(cell, aims) for cell in literals],
        "arguments": [cell_of(cell, aims) for cell in step.arguments],
    }
    if step.errors:
        record["errors"] = list(step.errors)
    return json.dumps(record, ensure_ascii=False) + "\n"
