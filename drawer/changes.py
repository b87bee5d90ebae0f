"""What a statement did to memory, in words: made from two records alone,
the step before and this one, and from the statement's text. Each clause
names what the drawing names (a variable, an element, block 2 (new int[3]),
store()), and says only what the two records show: through which pointer a
store went is said only where the statement goes through one pointer whose
target, as it ran, holds what changed."""
import bisect
import re

from .memory import Story, block_name, leaves

# Of the changes of one step, the clauses said at most; the rest are counted.
MOST = 12


def names_of(names):
    """a; a and b; a, b and c."""
    return names[0] if len(names) == 1 else "%s and %s" % (", ".join(names[:-1]), names[-1])


def label(name):
    """A cell's name as frame_words keeps it, in words."""
    if isinstance(name, str):
        return name
    block, path = name
    return block_name(block) + (", " + path if path else "")


def frame_words(step):
    """The names of the cells of the step by key, (owner, path): a name as the
    drawing says it (for a block's, see label()), the cell, and its top
    cell. Made once a step, and kept with it, as the next step compares with
    it too."""
    kept = step.__dict__.get("_cells")
    if kept is None:
        kept = step.__dict__["_cells"] = made_words(step)
    return kept


def made_words(step):
    found = {}
    newest = step.frames[-1] if step.frames else None
    near = set(cell.name for cell in newest.cells) if newest is not None else set()
    for frame in step.frames:
        for top in frame.cells:
            # Named with its function where the newest call has a variable
            # of the same name.
            of = " of %s()" % frame.function if frame is not newest and top.name in near else ""
            for path, cell in leaves(top, top.name):
                found[(("call", frame.call), path)] = (path + of, cell, top)
    for block in step.heap:
        if block.freed:
            continue
        for top in block.cells:
            for path, cell in leaves(top, ""):
                # Named when said: most cells of a long list never are.
                found[(("block", block.number), path)] = ((block, path), cell, top)
    # Static storage is drawn once the code has used it, or a pointer points
    # into it; till then it is not said either.
    aimed = [cell.target for key, (_, cell, _) in found.items() if cell.pointer and cell.text != "?"]
    touched = set(step.touched)
    for top in step.statics:
        if top.name in touched or any(top.address <= a < top.address + max(top.size, 1) for a in aimed):
            for path, cell in leaves(top, top.name):
                found[(("static",), path)] = (path, cell, top)
    return found


class Telling:
    """The clauses of one step, from the step before (None for the first)."""

    def __init__(self, before, after):
        self.before, self.after = before, after
        self.story = Story()            # for locate() alone: it keeps nothing between steps
        self.story_before = Story()
        self.old = frame_words(before) if before is not None else {}
        self.new = frame_words(after)
        # Before the first step only main was running: a call it made in
        # that step is entered.
        self.calls_before = {f.call: f for f in before.frames} if before is not None else \
            {f.call: f for f in after.frames[:1]}
        self.calls_after = {f.call: f for f in after.frames}
        self.blocks_before = {b.number: b for b in before.heap} if before is not None else {}
        self.told = set()           # keys of cells already said within another clause

    # --- where a pointer points -----------------------------------------

    def target(self, step, story, address, pointee):
        found = story.locate(step, address, pointee)
        return found

    def aim(self, cell):
        """Where a pointer of this step points, in words."""
        if cell.text == "?":
            return "is not written yet"
        if cell.target == 0:
            return "is a null pointer"
        if cell.function:
            return "points at the function %s()" % cell.function
        found = self.target(self.after, self.story, cell.target, cell.pointee)
        if found is not None:
            return "points at %s" % self.named(found)
        for block in self.after.heap:
            if block.freed and block.address <= cell.target <= block.address + block.size:
                return "dangles: %s was freed" % block_name(block)
        if self.before is not None:
            found = self.target(self.before, self.story_before, cell.target, cell.pointee)
            if found is not None and found[0] and found[0][0] == "call" and found[0][1] not in self.calls_after:
                return "dangles: %s of %s() is gone" % (found[1], self.calls_before[found[0][1]].function)
        return "holds 0x%x" % cell.target

    def named(self, found):
        """A target's words, with its function's name where a variable of
        the newest call has the same name (a parameter row, at main's
        row[0])."""
        owner, words = found[0], found[1]
        newest = self.after.frames[-1] if self.after.frames else None
        if owner is not None and owner[0] == "call" and newest is not None and owner[1] != newest.call:
            top = re.split(r"[\[.]", words, 1)[0]
            if any(cell.name == top for cell in newest.cells):
                return self.story.where(self.after, found)
        return words

    def value(self, cell):
        """A new cell, in words after its name."""
        if cell.pointer:
            return self.aim(cell)
        if cell.cells and cell.text not in ("", "?", "…"):
            return "is %s" % cell.text      # a string, as the drawing writes it
        if cell.cells:
            texts = [self.value_text(inner) for _, inner in leaves(cell, "") if not inner.cells]
            shown = texts[:6] + (["…"] if len(texts) > 6 or cell.more else [])
            return "holds %s" % ", ".join(shown)
        if cell.text == "?":
            return "is not written yet"
        return "is %s" % cell.text

    def value_text(self, cell):
        if cell.pointer:
            if cell.text == "?" or cell.target == 0:
                return "?" if cell.text == "?" else "nullptr"
            found = self.target(self.after, self.story, cell.target, cell.pointee)
            return "→ %s" % found[1] if found is not None else "0x%x" % cell.target
        return cell.text

    # --- through which pointer ------------------------------------------

    def through(self, statement, cell):
        """The name of the one pointer (or reference) in the statement's
        stored-to side whose target, as the statement ran, holds the cell;
        None where there is none, or more than one."""
        if self.before is None or not self.before.frames:
            return None
        left = stored_side(statement)
        frame = self.before.frames[-1]
        mine = {top.name: top for top in frame.cells}
        mine.update((top.name, top) for top in self.before.statics if top.name not in mine)
        found = set()
        for stars, name, whole in reached(left):
            pointer = mine.get(name)
            if pointer is None or not pointer.pointer or pointer.text == "?" or not pointer.target:
                continue
            span = self.span(pointer, stars, whole)
            if span is not None and span[0] <= cell.address and cell.address + max(cell.size, 1) <= span[1]:
                found.add(name)
        for name, _, address in frame.references:
            if re.search(r"(?<![\w.>])%s\b" % re.escape(name), left):
                located = self.target(self.before, self.story_before, address, "")
                if located is not None and located[2] is not None and \
                        located[2].address <= cell.address < located[2].address + max(located[2].size, 1):
                    found.add("the reference " + name)
        return found.pop() if len(found) == 1 else None

    def span(self, pointer, stars, whole):
        """The addresses a store through the pointer reaches, as the
        statement ran: the cell it points at, followed stars times; or, for
        p[i], p->m and *(p + i), all of what it points into."""
        for depth in range(stars):
            found = self.target(self.before, self.story_before, pointer.target, pointer.pointee)
            if found is None or found[2] is None:
                return None
            cell = found[2]
            if depth < stars - 1:
                if not cell.pointer or cell.text == "?" or not cell.target:
                    return None
                pointer = cell
        if whole:
            top = self.top_holding(self.before, pointer.target)
            return (top.address, top.address + max(top.size, 1)) if top is not None else None
        return cell.address, cell.address + max(cell.size, 1)

    def top_holding(self, step, address):
        for _, _, top, _ in self.story_before.places(step):
            if top.address <= address < top.address + max(top.size, 1):
                return top
        return None

    # --- the clauses ------------------------------------------------------

    def clauses(self):
        said = []
        after, before = self.after, self.before
        statement = after.heading
        returned = [f for call, f in self.calls_before.items() if call not in self.calls_after]
        if returned_main(before, after) and not any(f.function == "main" for f in returned):
            said.append("main() returned; its frame is gone")
        for frame in reversed(returned):
            words = "%s() returned; its frame is gone" % frame.function
            low, high = self.frame_span(frame)
            dangling = [label(name) for key, (name, cell, _) in self.new.items()
                        if key in self.old and cell.pointer and cell.text != "?" and low <= cell.target < high]
            if dangling:
                words += "; %s dangle%s" % (names_of(dangling), "s" if len(dangling) == 1 else "")
                self.told.update(key for key, (name, cell, _) in self.new.items()
                                 if key in self.old and cell.pointer and cell.text != "?" and low <= cell.target < high)
            said.append(words)
        for block in after.heap:
            old = self.blocks_before.get(block.number)
            if block.freed and old is not None and not old.freed:
                words = "freed %s" % block_name(block)
                dangling = [(key, label(name)) for key, (name, cell, _) in self.new.items()
                            if cell.pointer and cell.text != "?" and block.address <= cell.target < block.address + max(block.size, 1)]
                if dangling:
                    names = [name for _, name in dangling]
                    # Not "now": one may have dangled before, at a block
                    # made where a freed one was, which two records cannot tell.
                    words += "; %s dangle%s" % (names_of(names), "s" if len(names) == 1 else "")
                    self.told.update(key for key, _ in dangling)
                said.append(words)
        entered = set(("call", call) for call in self.calls_after if call not in self.calls_before)
        for block in after.heap:
            old = self.blocks_before.get(block.number)
            if old is not None and not block.freed and not old.freed and \
                    (old.size, old.made_by, old.address) != (block.size, block.made_by, block.address) and \
                    block_name(old) != block_name(block):
                said.append("%s is now %s, %d bytes" % (block_name(old), block_name(block), block.size))
        # The pointers aimed anew this step, by where they aim, in the
        # drawing's order: a step that makes many blocks finds each one's.
        # A call begun says its own parameters.
        aiming = sorted((cell.target, order, key, name) for order, (key, (name, cell, _)) in enumerate(self.new.items())
                        if key[0] not in entered and cell.pointer and cell.text != "?" and cell.target is not None and
                        (key not in self.old or self.old[key][1].target != cell.target or self.old[key][1].text == "?"))
        targets = [target for target, _, _, _ in aiming]
        for block in after.heap:
            # One made before main began was made by no statement drawn.
            if block.freed or block.number in self.blocks_before or block.early:
                continue
            words = "made %s" % block_name(block)
            content = block.cells[0] if block.cells else None
            if content is not None and not content.cells and content.text not in ("?", "", "…"):
                words += ", holding %s" % self.value_text(content)
            within = aiming[bisect.bisect_left(targets, block.address):
                            bisect.bisect_left(targets, block.address + max(block.size, 1))]
            aimed = [(key, label(name)) for _, _, key, name in sorted(within, key=lambda found: found[1])
                     if key[0] != ("block", block.number)]
            if aimed:
                words += "; %s point%s at it" % (names_of([n for _, n in aimed]), "s" if len(aimed) == 1 else "")
                self.told.update(key for key, _ in aimed)
            said.append(words)
        for frame in after.frames:
            if frame.call in self.calls_before:
                continue
            parts = ["%s %s" % (cell.name, self.value(cell)) for cell in frame.cells]
            for name, _, address in frame.references:
                found = self.target(after, self.story, address, "")
                if found is not None:
                    parts.append("%s refers to %s" % (name, found[1]))
            said.append("called %s()" % frame.function + (": " + ", ".join(parts) if parts else ""))
        said += self.cell_clauses(statement)
        return said

    def frame_span(self, frame):
        cells = [c for c in frame.cells if c.size]
        if not cells:
            return 0, 0
        return min(c.address for c in cells), max(c.address + c.size for c in cells)

    def cell_clauses(self, statement):
        said = []
        entered = set(call for call in self.calls_after if call not in self.calls_before)
        new_blocks = set(b.number for b in self.after.heap if b.number not in self.blocks_before)
        for key, (name, cell, top) in self.new.items():
            owner, path = key
            old = self.old.get(key)
            if old is not None and (old[1] is cell or old[1].text == cell.text and
                                    (not cell.pointer or old[1].target == cell.target)):
                continue        # as it was
            if key in self.told or owner[0] == "call" and owner[1] in entered or \
                    owner[0] == "block" and owner[1] in new_blocks:
                continue
            name = label(name)
            if old is None:
                # A new variable is said whole, by its top cell.
                if cell is top:
                    said.append("%s %s" % (name, self.value(cell)))
                continue
            if cell.cells:
                continue
            was = old[1]
            if cell.pointer:
                if was.text == cell.text and was.target == cell.target:
                    continue
                words = "%s now %s" % (name, self.aim(cell))
            elif was.text == cell.text:
                continue
            else:
                words = None
            by = self.through(statement, cell)
            if words is None and "…" in (was.text, cell.text):
                words = "%s changed" % name
            if words is None:
                if by is not None:
                    words = "stored %s into %s" % (cell.text, name)
                else:
                    words = "%s changed from %s to %s" % (name, was.text, cell.text)
            if by is not None:
                words += ", through " + by
            said.append(words)
        for frame in self.after.frames:
            old = self.calls_before.get(frame.call)
            if old is None:
                continue
            known = set(name for name, _, _ in old.references)
            for name, _, address in frame.references:
                found = self.target(self.after, self.story, address, "") if name not in known else None
                if found is not None:
                    said.append("%s refers to %s" % (name, found[1]))
        gone = {}
        for key, (name, cell, top) in self.old.items():
            owner, path = key
            if owner[0] == "call" and owner[1] in self.calls_after and cell is top and key not in self.new:
                gone.setdefault(owner, []).append(label(name))
        for names in gone.values():
            said.append("%s %s gone" % (names_of(names), "is" if len(names) == 1 else "are"))
        return said


def stored_side(statement):
    """The part of the statement stored to: before its first assignment,
    or all of it where it has none (++*p, a call)."""
    match = re.search(r"(?<![=!<>+\-*/%&|^])=(?!=)|[-+*/%&|^]=|<<=|>>=", statement)
    return statement[:match.start()] if match else statement


def reached(text):
    """(stars, name, whole) for each pointer the text stores through: *p and
    **p by their stars; p[i], p->m and *(p + i) into all of what p points
    into."""
    for match in re.finditer(r"(?<![\w)\]])(\*+)\s*([A-Za-z_]\w*)\b(?!\s*(?:\[|->|\())", text):
        yield len(match.group(1)), match.group(2), False
    for match in re.finditer(r"\*\s*\(\s*([A-Za-z_]\w*)\b", text):
        yield 1, match.group(1), True
    for match in re.finditer(r"(?<![\w.>])([A-Za-z_]\w*)\s*(?:\[|->)", text):
        yield 1, match.group(1), True


def said(before, after):
    """The clauses that say what the step did, as a list of strings; at most
    MOST, and then how many more there were."""
    clauses = Telling(before, after).clauses() or ["nothing drawn changed"]
    if len(clauses) > MOST:
        left = len(clauses) - MOST + 1
        clauses = clauses[:MOST - 1] + ["and %d more changes" % left]
    return clauses


def returned_main(before, after):
    """Whether main returned in the step: past it, the calls that run as
    the program exits are drawn with main's frame gone."""
    return after.main_returned and not (before is not None and before.main_returned)


def headed(before, after):
    """The heading of a step that enters a call says so, as does one that
    returns from a line that is not the function's closing brace."""
    heading = after.heading
    if heading.startswith("}"):
        return heading
    calls_before = set(f.call for f in (before.frames if before is not None else after.frames[:1]))
    calls_after = set(f.call for f in after.frames)
    entered = [f for f in after.frames if f.call not in calls_before]
    returned = [f for f in before.frames if f.call not in calls_after] if before is not None else []
    if entered:
        function = entered[-1].function
        plain = heading.rstrip().rstrip(";").rstrip()
        short = function.rsplit("::", 1)[-1]
        if re.fullmatch(r"(?:[\w:]+::)?%s\s*\(.*\)" % re.escape(short), plain):
            return "→ %s called" % plain
        return "→ %s() called, in: %s" % (function, heading)
    if returned and not returned_main(before, after):
        return "← %s() returned, from: %s" % (returned[-1].function, heading)
    return heading
