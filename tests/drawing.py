"""Reads what draw-memory.py printed (with UTF-8 box characters) on standard
input and writes what the drawings show, one fact a line:

    drawing HEADING          a drawing begins, after the line HEADING ran
    error WORDS              an error said under the heading (memcheck's)
    said WORDS               what the words under the heading say it did
    frame NAME               a frame or an area (heap, static storage), as labelled
    box NAMES = TEXT @ ADDRESS SIZE   a box: its names, what is in it, where;
                             for a row of cells, TEXT is [0]=1 [1]=2 ..., a
                             cell's label followed by the references bound
                             to it ([1] s=2)
    says NAMES: WORDS        what is said beside the box, after where it is
    aim NAMES -> TARGET      where the words beside a pointer's box say it
                             points, named as an arrow's end is, or nothing
                             where they say it dangles or points past the end
    arrow NAMES -> TARGET    an arrow, traced from the pointer's box along
                             the lines drawn to the box it ends at (NAMES),
                             or the cell of a row (NAMES[1], NAMES.y), or
                             the row's "…" (NAMES…), or where that is
                             among the cells left out, the one the words
                             beside the pointer name
    output LINE              any other line: the program's own output

The arrow is followed character by character, so an arrow drawn to the
wrong box or cell is reported as going to that one.
"""
import re
import sys

RIGHT, LEFT, UP, DOWN = (0, 1), (0, -1), (-1, 0), (1, 0)
# Which ways each line character joins.
JOINS = {"─": "lr", "│": "ud", "┐": "ld", "┘": "lu", "┌": "rd", "└": "ru",
         "┬": "lrd", "┴": "lru", "┤": "udl", "├": "udr", "┼": "udlr"}
WAYS = {"l": LEFT, "r": RIGHT, "u": UP, "d": DOWN}
# A block whose type is not known is named by its size alone.
ABOUT = re.compile(r"(?:(.*?), )?(\d+ bytes?|size not known,) at (0x[0-9a-f]+)(.*)")


def boxes_in(rows):
    """Each box: its content row, names, text, right edge, address, size,
    what is said of it, and for a row of cells, each cell's span and label."""
    found = []
    for y, row in enumerate(rows):
        left = row.find("│")
        # A box's top runs from ┌ to ┐, and its bottom starts under it: an
        # arrow that turns down into a row (┌ over │) is not one.
        top = re.match(r"┌[─┬]*┐", rows[y - 1][left:]) if left >= 0 and y > 0 else None
        if top is None or rows[y + 1:y + 2] == [] or rows[y + 1][left:left + 1] != "└":
            continue
        right = left + top.end() - 1
        about = ABOUT.search(row[right + 1:])
        box = {"row": y, "names": row[:left].strip(), "right": right,
               "address": about.group(3) if about else "?", "size": about.group(2).split(" ")[0].replace("size", "?") if about else "?",
               "says": [part for part in about.group(4).split("; ") if part] if about else [], "cells": []}
        labels = rows[y + 2] if y + 2 < len(rows) else ""
        if labels[:left + 1].strip() == "" and labels[left + 1:right].strip() and not \
                set(labels[left + 1:right].strip()) <= set("─│┌┐└┘┬┴├┤┼▼◀ "):
            x = left
            for text in row[left + 1:right].split("│"):
                span = (x + 1, x + len(text))
                box["cells"].append({"span": span, "text": text.strip(),
                                     "label": labels[span[0]:span[1] + 1].strip()})
                x += len(text) + 1
            box["text"] = " ".join("%s=%s" % (c["label"], c["text"]) for c in box["cells"])
        else:
            text = row[left + 1:right].strip()
            box["text"] = "●" if text.startswith("●") else text
        found.append(box)
    return found


def left_out(cell):
    """Whether the cell is the row's last, "…", for the cells left out."""
    return cell["text"] == "…" and cell["label"].startswith("+")


def path(cell):
    """How a cell of a row is named after the row's name: [1], [1].x, .y,
    without the names of references bound to it, which follow its own."""
    own = cell["label"].split(" ")[0]
    return own if own.startswith("[") else "." + own


def at(rows, y, x):
    return rows[y][x] if 0 <= y < len(rows) and 0 <= x < len(rows[y]) else " "


def trace(rows, box, boxes):
    """Where the arrow from the box's dot ends: the box whose top row it
    reaches, or None."""
    y, x = box["row"], box["right"]
    if at(rows, y, x) != "├":
        return None
    way = RIGHT
    for _ in range(10000):
        y, x = y + way[0], x + way[1]
        cell = at(rows, y, x)
        if cell == "▼":
            for other in boxes:
                if other["row"] == y + 2:
                    for inner in other["cells"]:
                        if inner["span"][0] <= x <= inner["span"][1] and left_out(inner):
                            return {"names": other["names"], "among": [path(c) for c in other["cells"]
                                                                       if not left_out(c)]}
                        if inner["span"][0] <= x <= inner["span"][1]:
                            return {"names": other["names"] + path(inner)}
            return None
        if cell == "◀":
            for other in boxes:
                if other["row"] == y + 1 and other["right"] == x - 1:
                    return other
            return None
        joins = JOINS.get(cell)
        if joins is None:
            return None
        came = {RIGHT: "l", LEFT: "r", UP: "d", DOWN: "u"}[way]
        if came not in joins:
            return None
        onward = [w for w in joins if w != came]
        straight = [w for w in onward if WAYS[w] == way]
        if len(onward) == 1:
            way = WAYS[onward[0]]
        elif len(onward) == 2:
            # Where arrows to one box meet: on towards the box, to the left.
            way = WAYS[straight[0]] if straight else LEFT
        # Else a crossing: straight on.
    return None


def aimed_at(said):
    """What the words say a pointer points at, in the form of an arrow's end."""
    if said.startswith(("dangling: ", "→ one past the end of ", "→ the function ")):
        return "nothing"
    words = said[2:]
    # Into a box whose cells are not drawn: the arrow goes to the box.
    words = re.sub(r"^byte \d+ of ", "", words)
    # What the address also is, past another's end, has no arrow.
    words = re.sub(r", also one past the end of .*$", "", words)
    match = re.fullmatch(r'(block \d+ \(.*?\))(?:, ([\[.].*))?', words)
    if match:
        return match.group(1) + (match.group(2) or "")
    match = re.fullmatch(r'the string literal ".*"(?:, (\[.*))?', words)
    if match:
        return "string literal" + (match.group(1) or "")
    match = re.fullmatch(r'(arguments|argument \d+), (\[.*)', words)
    if match:
        return match.group(1) + match.group(2)
    return words


def facts(text):
    drawings = []
    current = None
    for line in text.split("\n"):
        if line.startswith("── "):
            current = {"heading": line[3:], "rows": [], "errors": []}
            drawings.append(current)
        elif current is not None and not current["rows"] and line.startswith("  ! "):
            current["errors"].append(line[4:])
        elif current is not None and line.strip():
            current["rows"].append(line)
        elif current is not None:
            current = None
        elif line.strip():
            drawings.append({"output": line})
    for drawing in drawings:
        if "output" in drawing:
            yield "output " + drawing["output"]
            continue
        yield "drawing " + drawing["heading"]
        for error in drawing["errors"]:
            yield "error " + error
        rows = drawing["rows"]
        # The words under the heading stand before the first area's label,
        # indented; one clause may go on to the second line.
        words = []
        while rows and rows[0].startswith("   "):
            words.append(rows.pop(0).strip())
        if words:
            yield "said " + " ".join(words)
        boxes = boxes_in(rows)
        for y, row in enumerate(rows):
            if row and row[0] != " ":
                yield "frame " + row.rstrip(" │┐┘┌└─┬┴├┤┼")
            for box in boxes:
                if box["row"] == y:
                    yield "box %s = %s @ %s %s" % (box["names"], box["text"], box["address"], box["size"])
                    for said in box["says"]:
                        yield "says %s: %s" % (box["names"], said)
                        if said.startswith(("→ ", "dangling: ")):
                            yield "aim %s -> %s" % (box["names"], aimed_at(said))
        for box in boxes:
            if box["text"] == "●":
                target = trace(rows, box, boxes)
                name = target["names"] if target else "nothing"
                # An arrow to an element that is a row of its own (grid[1],
                # tiles[1]) ends at its first cell, where it begins.
                aims = [aimed_at(said) for said in box["says"] if said.startswith("→ ")]
                if aims and name.startswith(aims[0]) and name[len(aims[0]):len(aims[0]) + 1] in ("[", "."):
                    name = aims[0]
                # An arrow to a row's "…" ends among the cells left out of
                # it: where the words say, if they name one of those.
                if target and "among" in target:
                    name += "…"
                    inside = aims[0][len(target["names"]):] if aims and aims[0].startswith(target["names"]) else ""
                    if inside[:1] in ("[", ".") and not any(
                            drawn == inside or drawn.startswith((inside + "[", inside + ".")) for drawn in target["among"]):
                        name = aims[0]
                yield "arrow %s -> %s" % (box["names"], name)


if __name__ == "__main__":
    for fact in facts(sys.stdin.read()):
        print(fact)
