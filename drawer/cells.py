"""How a value becomes cells: a variable, an element or a member read from
the debugger as the Cell the drawings show, each array and struct as cells
of its own, a string's characters, a smart pointer's or a vector's pointer;
and which bytes the program has not written yet, drawn as "?".

Building a cell also finds what the heap's typing needs: the type each
pointer's target is (pointee_types), the pointers a library type holds
within it (hidden), and shared pointers' blocks of counts (shared); those
are the step's, begun afresh for each."""
import bisect
import re
import sys

from . import library
from .memory import Cell, UNWRITTEN

CELLS_SHOWN = 16
# How many nodes of a container are followed, a bound on a walk through
# links that are garbage.
NODES_WALKED = 4096

VECTOR = re.compile(r"std::(__1::)?vector<")
SMART = re.compile(r"std::(__1::)?(unique_ptr|shared_ptr|weak_ptr)<")
STRING = re.compile(r"std::(__cxx11::|__1::)basic_string<char, ")
ARRAY = re.compile(r"std::(__1::)?array<")
PAIR = re.compile(r"std::(__1::)?pair<")
NO_DEBUG = "its type is not in the debug information (with Clang, build with -fstandalone-debug)"


# A debugger's own words where it could not read what a value leads to.
DEBUGGERS_ERROR = re.compile(r"<error reading variable[^>]*?(?:address (0x[0-9a-f]+))?[^>]*>|^<error: .*>$")


def readable(cell, text):
    """The cell holds the text, unless it is a debugger's error, which no box
    holds: the cell is "?" then, with why in words."""
    error = DEBUGGERS_ERROR.search(text)
    if error is None:
        cell.text = text
        return cell
    cell.text = "?"
    cell.notes.append("it cannot be read: what it holds leads to 0x%x, memory the program does not have"
                      % int(error.group(1), 16) if error.group(1) else "it cannot be read")
    return cell


class Aim:
    """A place the heap's typing is told holds an object of a type, as a
    pointer to it would tell it: a container's node."""

    def __init__(self, address, kind):
        self.address, self.kind = address, kind

    def number(self):
        return self.address

    def pointee(self):
        return self.kind


class Unreadable(Exception):
    """What a side says where its debugger cannot read a variable or value."""


def char_text(number):
    if number == 0:
        return "\\0"
    if 32 <= number < 127:
        return chr(number)
    return "\\x%02x" % (number & 0xFF)


def quoted(cell):
    """The characters of a char array, as a string in quotes, up to its
    first \\0; where the drawing leaves some out before one, marked so."""
    text = "".join(c.text for c in cell.cells)
    if "\\0" in text or not cell.more:
        return '"%s"' % text.split("\\0")[0]
    return '"%s"…' % text


def gone(cell):
    """A cell of freed memory: its shape and type, no values."""
    return Cell(cell.name, cell.type, cell.address, cell.size, text="…", kind=cell.kind, more=cell.more,
                cells=[gone(inner) for inner in cell.cells])


def every_cell(cell):
    yield cell
    for inner in cell.cells:
        yield from every_cell(inner)


class Ranges:
    """Ranges of addresses, kept sorted and apart (touching ones joined), so
    that whether one holds a span is a search, however many there are."""

    def __init__(self):
        self.starts, self.ends = [], []

    def add(self, address, size):
        if size <= 0:
            return
        low, high = address, address + size
        # Every range that overlaps or touches [low, high) joins it.
        first = bisect.bisect_left(self.ends, low)
        last = bisect.bisect_right(self.starts, high)
        if first < last:
            low, high = min(low, self.starts[first]), max(high, self.ends[last - 1])
        self.starts[first:last] = [low]
        self.ends[first:last] = [high]

    def remove(self, address, size):
        low, high = address, address + size
        first = bisect.bisect_right(self.ends, low)
        last = bisect.bisect_left(self.starts, high)
        if first >= last:
            return
        kept_starts, kept_ends = [], []
        if self.starts[first] < low:
            kept_starts.append(self.starts[first])
            kept_ends.append(low)
        if self.ends[last - 1] > high:
            kept_starts.append(high)
            kept_ends.append(self.ends[last - 1])
        self.starts[first:last] = kept_starts
        self.ends[first:last] = kept_ends

    def covers(self, address, size):
        at = bisect.bisect_right(self.starts, address) - 1
        return at >= 0 and address + size <= self.ends[at]


class Cells:
    def __init__(self, side):
        self.side = side
        self.filled = Ranges()      # what the drawer wrote with UNWRITTEN, and the program has not since
        self.definedness = None     # (address, memcheck's undefined bits of each byte) of the variable drawn
        self.begin_step()

    def begin_step(self):
        self.pointee_types = {}     # id of a pointer's cell -> (the type it points at, the owner it names)
        self.hidden = []            # (pointer value, owner) that a library type holds
        self.shared = []            # (control block, object, its type, pointer's name)
        self.begin_record()

    def begin_record(self):
        # Whether a cell made since says what lies outside its own bytes (a
        # library's printer's words, a shared pointer's count of owners).
        self.outside = False
        self.hidden_before, self.shared_before = len(self.hidden), len(self.shared)

    def found_in(self, tops):
        """What making the cells given found for the typing of the heap, to
        be found again where the same cells are drawn again; None where
        they say what lies outside their own bytes, and cannot be."""
        if self.outside:
            return None
        types = self.pointee_types
        return ([(cell, types[id(cell)]) for top in tops for cell in every_cell(top) if id(cell) in types],
                self.hidden[self.hidden_before:], self.shared[self.shared_before:])

    def found_again(self, found):
        types, hidden, shared = found
        for cell, kind in types:
            self.pointee_types[id(cell)] = kind
        self.hidden += hidden
        self.shared += shared

    def unwritten(self, address, size, raw, wholly=False):
        """Whether none of it is written yet; under memcheck, any of it, or,
        wholly, every byte (an object of the library's, whose buffers the
        program need not fill)."""
        known = self.definedness
        if known is not None and known[0] <= address and address + size <= known[0] + len(known[1]):
            # memcheck's own: a value computed from memory never written is
            # not written either.
            bits = known[1][address - known[0]:address - known[0] + size]
            return size > 0 and (all(bits) if wholly else any(bits))
        if size == 0 or any(byte != UNWRITTEN for byte in raw):
            return False
        return self.filled.covers(address, size)

    def top_cell(self, value, name, address):
        raw = self.side.read(address, value.size)
        if raw is None:
            return Cell(name, value.type_name, address, value.size, text="(cannot be read)")
        self.vtables = set()
        undefined = getattr(self.side, "undefined", None)
        bits = undefined(address, value.size) if undefined is not None else None
        self.definedness = (address, bits) if bits is not None else None
        cell = self.cell(value, name, address, raw)
        if self.definedness is not None and any(inner.text == "?" for inner in every_cell(cell)):
            # Memcheck follows what is never written through arithmetic and
            # copies: it cannot say which of the two a ? is.
            cell.notes.append("memcheck: ? is memory never written, or a value computed from it")
        for vtable in sorted(self.vtables):
            cell.notes.append("%s is the compiler's, not a pointer of the program's: it finds the virtual "
                              "functions of the object's class" % vtable)
        return cell

    def cell(self, value, name, address, raw, offset=0):
        """The cell of a value at an address, raw being the bytes of the
        variable it is part of, from offset."""
        size = value.size
        cell = Cell(name, value.type_name, address, size)
        form = value.form
        if form == "array":
            return self.array_cell(cell, value, raw, offset)
        if form == "struct":
            return self.struct_cell(cell, value, raw, offset)
        if self.unwritten(address, size, raw[offset:offset + size]):
            cell.text = "?"
            cell.pointer = form == "pointer"
            return cell
        if form == "pointer":
            pointee = value.pointee()
            cell.pointer, cell.target, cell.pointee = True, value.number(), pointee.name
            if pointee.function:
                # Code, not data: named, and no block's type.
                cell.function = self.side.function_at(cell.target) or ""
                return cell
            self.pointee_types[id(cell)] = (pointee, "")
            return cell
        if form == "char":
            number = value.number()
            if not name.startswith("["):
                cell.text = "%d '%s'" % (number, char_text(number))
            else:
                # An element of bytes that are numbers (uint8_t is unsigned
                # char), or of characters.
                cell.text = str(number) if "signed char" in value.canonical else char_text(number)
            return cell
        return readable(cell, value.text())

    def array_cell(self, cell, value, raw, offset):
        count, step = value.count, value.element_size
        cell.kind = "array"
        shown = min(count, CELLS_SHOWN)
        cell.more = count - shown
        for i in range(shown):
            cell.cells.append(self.cell(value.element(i), "[%d]" % i, cell.address + i * step, raw, offset + i * step))
        if shown and value.element(0).form == "char" and "signed char" not in value.element(0).canonical:
            cell.text = quoted(cell)
        return cell

    def struct_cell(self, cell, value, raw, offset):
        if not cell.size:
            cell.text = "…"
            cell.notes.append(NO_DEBUG)
            return cell
        of_library = value.canonical.startswith(("std::", "__gnu_cxx::"))
        if of_library and self.unwritten(cell.address, cell.size, raw[offset:offset + cell.size], wholly=True):
            # Not yet made (a member before its constructor runs): its
            # layout means nothing yet, as a raw pointer's bytes do not.
            cell.text = "?"
            cell.pointer = SMART.match(value.canonical) is not None or VECTOR.match(value.canonical) is not None
            return cell
        members = value.members()
        # A key of a map is const: its type is the string's all the same.
        canonical = re.sub(r"^((const|volatile) )+|( (const|volatile))+$", "", value.canonical)
        pointers = list(self.pointers_in(value)) if VECTOR.match(canonical) or \
            SMART.match(canonical) else []
        if VECTOR.match(canonical) and len(pointers) >= 3:
            begin, end, capacity = (p.number() for p in pointers[:3])
            element = pointers[0].pointee()
            cell.pointer, cell.target, cell.pointee = True, begin, element.name
            self.pointee_types[id(cell)] = (element, "%s's elements" % cell.name)
            if element.size:
                count = (end - begin) // element.size
                cell.notes.append("%d element%s, room for %d" % (count, "" if count == 1 else "s",
                                                                 (capacity - begin) // element.size))
            return cell
        string = STRING.match(canonical)
        if string:
            if not self.string_cell(cell, string.group(1), value, raw, offset):
                # Its members declared, not described (Clang, C++17): the
                # library's own printers fail on it too.
                cell.text = "…"
                cell.notes.append(NO_DEBUG)
            return cell
        smart = SMART.match(canonical)
        if smart and pointers:
            return self.smart_cell(cell, smart.group(2), pointers)
        if ARRAY.match(canonical):
            return self.std_array_cell(cell, value, members, raw, offset)
        if PAIR.match(canonical) and any(m.name == "second" for m in members):
            # A pair is the struct of its two members the learner wrote
            # (its empty base of the library's draws nothing).
            return self.members_cell(cell, members, raw, offset)
        if canonical.startswith(("std::", "__gnu_cxx::")) and not members:
            # Declared, not described: the library's own printers fail on it.
            cell.text = "…"
            cell.notes.append(NO_DEBUG)
            return cell
        if library.ELEMENT_ITERATOR.match(canonical) or library.NODE_ITERATOR.match(canonical):
            return self.iterator_cell(cell, canonical, value, raw, offset)
        if library.VIEW.match(canonical):
            return self.view_cell(cell, canonical, value, raw, offset)
        if library.OPTIONAL.match(canonical):
            return self.optional_cell(cell, value, raw, offset)
        if library.FUNCTION.match(canonical):
            return self.function_cell(cell, value, raw, offset)
        if library.DEQUE.match(canonical):
            return self.deque_cell(cell, value, raw, offset)
        kind = library.family(canonical)
        if kind:
            return self.container_cell(cell, value, kind, raw, offset)
        if library.NODE.match(canonical):
            return self.node_cell(cell, value, raw, offset)
        if canonical.startswith(("std::", "__gnu_cxx::")) or not members:
            for pointer in self.pointers_in(value):
                self.hidden.append((pointer, "%s's storage" % cell.name))
            self.outside = True
            return readable(cell, value.text())
        return self.members_cell(cell, members, raw, offset)

    def members_cell(self, cell, members, raw, offset):
        cell.kind = "struct"
        for member in members:
            address = cell.address + member.offset
            if member.name.startswith("_vptr"):
                # The compiler's, not the program's: where the virtual
                # functions of the object's class are found.
                name = member.name.replace("$", ".")
                cell.cells.append(Cell(name, member.type_name, address, member.value.size, text="vtable"))
                self.vtables.add(name)
            elif member.base:
                cell.cells.extend(self.cell(member.value, member.name, address, raw, offset + member.offset).cells)
            elif member.bitfield:
                cell.cells.append(Cell(member.name, member.type_name, address, 0, text=member.value.text()))
            else:
                cell.cells.append(self.cell(member.value, member.name, address, raw, offset + member.offset))
        return cell

    def std_array_cell(self, cell, value, members, raw, offset):
        """A std::array is the C array it holds, its cells named as the
        program indexes them."""
        held = [m for m in members if m.value.form == "array"]
        if len(held) != 1:
            # Of no elements, libstdc++ holds an empty struct in place of
            # the array.
            cell.text = "no elements" if not value.size or all(m.value.form == "struct" for m in members) \
                else "its elements cannot be read: the library's layout of std::array is not one the drawer knows"
            return cell
        return self.array_cell(cell, held[0].value, raw, offset + held[0].offset)

    def iterator_cell(self, cell, canonical, value, raw, offset):
        """An iterator is the pointer it holds: to an element, typed so, or
        to a node, whose type its container gave its block."""
        held = list(self.pointers_in(value))
        cell.type = library.spelled(cell.type)
        if len(held) != 1:
            cell.text = "…"
            cell.notes.append("where it points cannot be drawn: the library's layout of this iterator is not one "
                              "the drawer knows")
            return cell
        pointer = self.cell(held[0], cell.name, cell.address, raw, offset)
        cell.text, cell.pointer, cell.target = pointer.text, pointer.pointer, pointer.target
        cell.pointee = library.spelled(pointer.pointee)
        if id(pointer) in self.pointee_types and library.ELEMENT_ITERATOR.match(canonical):
            self.pointee_types[id(cell)] = self.pointee_types[id(pointer)]
        self.pointee_types.pop(id(pointer), None)
        return cell

    def view_cell(self, cell, canonical, value, raw, offset):
        """A string_view or a span is a pointer into what it views, and how
        many it views there: it owns none of them."""
        cell.type = library.spelled(cell.type)
        held = list(self.pointers_in(value))
        counts = [member for member in self.scalars_in(value, 0)]
        if len(held) != 1 or len(counts) > 1:
            cell.text = "…"
            cell.notes.append("what it views cannot be drawn: the library's layout of it is not one the drawer knows")
            return cell
        pointer = self.cell(held[0], cell.name, cell.address, raw, offset)
        self.pointee_types.pop(id(pointer), None)
        cell.text, cell.pointer, cell.target, cell.pointee = pointer.text, pointer.pointer, pointer.target, \
            pointer.pointee
        if pointer.text == "?":
            return cell
        # A span of a fixed extent keeps its count in its type alone, and
        # says none.
        if counts:
            count = counts[0][1].value.number()
            what = "character" if "string_view" in canonical else "element"
            cell.notes.append("views %d %s%s" % (count, what, "" if count == 1 else "s"))
        return cell

    def scalars_in(self, value, at):
        found = []
        for member in value.members():
            if member.value.form == "struct":
                found += self.scalars_in(member.value, at + member.offset)
            elif member.value.form == "scalar":
                found.append((at + member.offset, member))
        return found

    def deque_cell(self, cell, value, raw, offset):
        """A deque is a pointer to its first element, in one of the blocks
        it keeps its elements in, which its own pointers type."""
        cell.type = library.spelled(cell.type)
        self.outside = True
        if self.unwritten(cell.address, cell.size, raw[offset:offset + cell.size]):
            cell.text = "?"
            return cell
        if "::__1::" in value.canonical:
            # gdb has no printer to place its elements, and its blocks are
            # not typed by its pointers: drawn alike on both debuggers.
            cell.text = "…"
            cell.notes.append("its elements cannot be drawn: the drawer does not follow libc++'s deque")
            return cell
        for pointer in self.pointers_in(value):
            self.hidden.append((pointer, "%s's storage" % cell.name))
        try:
            elements = value.elements()
        except Unreadable:
            elements = None
        if elements is None:
            cell.text = "…"
            cell.notes.append("its elements cannot be drawn: the debugger does not say where %s keeps them" %
                              ("libc++" if "::__1::" in value.canonical else "the C++ library"))
            return cell
        if not elements:
            cell.text = "empty"
            return cell
        address, element = elements[0]
        cell.pointer, cell.target, cell.pointee = True, address, library.spelled(element.type_name)
        count = len(elements)
        cell.notes.append("%d element%s, in blocks of its own" % (count, "" if count == 1 else "s"))
        return cell

    def optional_cell(self, cell, value, raw, offset):
        """An optional is the value it holds, or empty."""
        cell.type = library.spelled(cell.type)
        if self.unwritten(cell.address, cell.size, raw[offset:offset + cell.size]):
            cell.text = "?"
            return cell
        try:
            held = value.elements()
        except Unreadable:
            held = None
        within = held is not None and all(cell.address <= address and address + element.size <= cell.address + cell.size
                                          for address, element in held)
        if held is None or len(held) > 1 or not within:
            cell.text = "…"
            cell.notes.append("what it holds cannot be drawn: the debugger does not say where %s keeps it" %
                              ("libc++" if "::__1::" in value.canonical else "the C++ library"))
            return cell
        if not held:
            cell.text = "empty"
            cell.notes.append("it holds no value")
            return cell
        address, element = held[0]
        inner = self.cell(element, cell.name, address, raw, offset + address - cell.address)
        cell.text, cell.kind, cell.more, cell.cells = inner.text, inner.kind, inner.more, inner.cells
        cell.pointer, cell.target, cell.pointee, cell.function = inner.pointer, inner.target, inner.pointee, \
            inner.function
        if id(inner) in self.pointee_types:
            self.pointee_types[id(cell)] = self.pointee_types.pop(id(inner))
        cell.notes = inner.notes + ["it holds a value"]
        return cell

    def function_cell(self, cell, value, raw, offset):
        """A std::function is what it holds, as its manager's type names
        it: a pointer to a function, drawn as one; a lambda or an object of
        a class, named; or nothing."""
        cell.type = library.spelled(cell.type)
        found = {}
        for member in self.pointer_members(value):
            found.setdefault(member.name, member)
        if "::__1::" in value.canonical and "__f_" in found and not found["__f_"].value.number():
            # libc++'s: the object it calls through, none.
            cell.text = "empty"
            cell.notes.append("it holds no function")
            return cell
        if "_M_manager" not in found or "_M_function_pointer" not in found:
            cell.text = "…"
            cell.notes.append("what it holds cannot be drawn: the drawer does not follow %s's std::function" %
                              ("libc++" if "::__1::" in value.canonical else "this library"))
            return cell
        manager = found["_M_manager"].value.number()
        if not manager:
            cell.text = "empty"
            cell.notes.append("it holds no function")
            return cell
        held = library.held_callable(self.side.function_at(manager, whole=True) or "")
        if held is None:
            cell.text = "…"
            cell.notes.append("what it holds cannot be drawn: the debugger does not name it")
            return cell
        # A class local to a function is named in its scope, as main()::Adder
        # (gdb) or main::Adder (lldb): alike, without the parentheses.
        held = re.sub(r"\([^()]*\)(?=::)", "", held) if not library.lambda_type(held) else held
        if not library.lambda_type(held) and library.function_pointer_type(held):
            # Kept in the object's own bytes, which the library reads as
            # the pointer it is.
            target = found["_M_function_pointer"].value.number()
            cell.pointer, cell.target, cell.pointee = True, target, held.replace("(*)", "").strip()
            cell.function = self.side.function_at(target) or ""
            return cell
        if library.lambda_type(held):
            cell.text = "a lambda"
            cell.notes.append("it holds a lambda; what the lambda captured is not drawn")
        elif "(" not in held:
            # As the program would write an object of the class.
            cell.text = library.spelled(held) + "{…}"
            cell.notes.append("it holds an object of class %s, whose members are not drawn" % library.spelled(held))
        else:
            # A pointer to a member function, say.
            cell.text = "…"
            cell.notes.append("it holds a callable of type %s, which the drawer does not draw" % library.spelled(held))
        return cell

    def pointer_members(self, value):
        found = []
        for member in value.members():
            if member.value.form == "struct":
                found += self.pointer_members(member.value)
            elif member.value.form == "pointer":
                found.append(member)
        return found

    def container_cell(self, cell, value, kind, raw, offset):
        """A container whose elements each lie in a node of their own: a
        pointer to the node of its first, each node typed for the heap.
        The nodes are those the debugger lists the elements in, and those
        its links reach, node to node, by the links its type holds: the
        debugger may list none (gdb has no printers for libc++; lldb 14
        copies libc++'s elements, and lists no libstdc++ unordered map's)."""
        cell.type = library.spelled(cell.type)
        # What it shows lies in its nodes, outside its own bytes.
        self.outside = True
        if self.unwritten(cell.address, cell.size, raw[offset:offset + cell.size]):
            cell.text = "?"
            return cell
        try:
            elements = value.elements()
        except Unreadable:
            elements = []
        element = elements[0][1].own_type() if elements else self.element_type(value, kind)
        node = self.side.node_type(library.NODES[kind], element) if element is not None else None
        at = self.element_offset(node) if node is not None else None
        # Where the debugger lists the elements, each where it lies, the
        # nodes are those (the heap's typing checks each against its
        # block); a walk is only for where it lists none.
        listed = [address - at for address, _ in elements] if at is not None else []
        walked = listed or (self.walk(cell, value, node) if at is not None else None)
        if walked is None:
            # The same words on either debugger: which one lacks what is
            # told in the README.
            cell.text = "…"
            cell.notes.append("its elements cannot be drawn: the debugger does not say where %s keeps them" %
                              ("libc++" if "::__1::" in value.canonical else "the C++ library"))
            return cell
        nodes = walked
        if not nodes:
            cell.text = "empty"
            return cell
        keyed = library.keyed(value.canonical)
        node_element = self.node_element(node)
        for address in nodes:
            owner = "a node of %s" % cell.name
            if keyed and node_element is not None:
                key = self.key_text(self.side.value_at(address + at, node_element), address + at)
                if key is not None:
                    owner = "%s[%s]'s node" % (cell.name, key)
            self.hidden.append((Aim(address, node), owner))
        cell.pointer, cell.target, cell.pointee = True, nodes[0], library.spelled(node.name)
        count = len(nodes)
        cell.notes.append("%d element%s, each in a node of its own" % (count, "" if count == 1 else "s"))
        return cell

    def element_type(self, value, kind):
        """The type of the element as its node holds it, from the library's
        own type within the container: its tree's, its table's."""
        if kind in ("list", "forward"):
            return value.template_type(0)
        for member in value.members():
            if re.match(r"std::(_Rb_tree|_Hashtable)<", member.value.canonical):
                return member.value.template_type(1)
            if re.match(r"std::__1::(__tree|__hash_table)<", member.value.canonical):
                return member.value.template_type(0)
        return None

    def node_element(self, node):
        try:
            return self.side.value_at(0, node).template_type(0)
        except (Unreadable, ValueError):
            return None

    def links_in(self, value):
        """The pointers in a value to a node, or to the library's part of
        one: to a struct, not to a pointer (a table's buckets)."""
        return [p for p in self.pointers_in(value) if not p.pointee().name.endswith("*")]

    def walk(self, cell, value, node):
        """The nodes the container's links reach, node to node, in the
        order found; None where a link leads to what cannot be read."""
        queue = [p.number() for p in self.links_in(value)]
        seen, found = set(), []
        while queue and len(found) < NODES_WALKED:
            address = queue.pop(0)
            # Its own bytes hold the list's or tree's end, not a node.
            if not address or address in seen or cell.address <= address < cell.address + cell.size:
                continue
            seen.add(address)
            try:
                links = [p.number() for p in self.links_in(self.side.value_at(address, node))]
            except (Unreadable, ValueError):
                return None
            found.append(address)
            queue += links
        return found

    def key_text(self, element, address):
        """A key as the program writes it, to name the node it is in."""
        pair = self.pair_of(element)
        first = self.member(pair, "first") if pair is not None else None
        if first is None:
            return None
        raw = self.side.read(address, pair.size)
        if raw is None:
            return None
        key = self.cell(first, "", address, raw)
        return key.text if key.text not in ("", "?", "…") else None

    def pair_of(self, element):
        if library.WRAPPED.match(element.canonical):
            return self.member(element, "__cc")
        return element if PAIR.match(element.canonical) else None

    def element_offset(self, node):
        """Where in a node of the type its element lies."""
        try:
            found = self.parts(self.side.value_at(0, node), 0)
        except (Unreadable, ValueError):
            return None
        return next((at for at, member in found if member is None), None)

    def parts(self, value, at):
        """A node's members, its bases' first, as (offset, member), with the
        element's storage as (offset, None)."""
        found = []
        for member in value.members():
            if member.name in ("_M_storage", "__value_"):
                found.append((at + member.offset, None))
            elif member.base:
                found += self.parts(member.value, at + member.offset)
            else:
                found.append((at + member.offset, member))
        return found

    def node_cell(self, cell, value, raw, offset):
        """A node: its links to other nodes as pointers, the library's other
        words as numbers, then its element: a key and a value, or a value."""
        cell.type = library.spelled(cell.type)
        element = value.template_type(0)
        own = value.own_type()
        cell.kind = "struct"
        for at, member in self.parts(value, 0):
            address = cell.address + at
            if member is None:
                if element is None or not element.size:
                    cell.cells.append(Cell("value", "", address, 0, text="…"))
                    continue
                stored = self.side.value_at(address, element)
                if library.WRAPPED.match(stored.canonical):
                    stored = self.member(stored, "__cc") or stored
                held = self.cell(stored, "value", address, raw, offset + at)
                if held.kind == "struct" and len(held.cells) == 2 and PAIR.match(stored.canonical):
                    held.cells[0].name, held.cells[1].name = "key", "value"
                    cell.cells.extend(held.cells)
                    # Said of the node, where its drawing shows them.
                    cell.notes += ["its %s: %s" % (inner.name, note) for inner in held.cells for note in inner.notes]
                else:
                    held.name = "value"
                    cell.cells.append(held)
                continue
            name = library.plain_name(member.name)
            if member.value.form == "pointer":
                link = self.cell(member.value, name, address, raw, offset + at)
                link.type = library.spelled(link.type)
                if id(link) in self.pointee_types:
                    # A link reaches the next node whole, not only its
                    # library's base of links.
                    self.pointee_types[id(link)] = (own, "")
                    link.pointee = library.spelled(own.name)
                cell.cells.append(link)
            else:
                text = "?" if self.unwritten(address, member.value.size, raw[offset + at:offset + at + member.value.size]) \
                    else str(member.value.number())
                cell.cells.append(Cell(name, library.spelled(member.type_name), address, member.value.size, text=text))
        return cell

    def string_cell(self, cell, library, value, raw, offset):
        """A string's characters as cells: in its own bytes while it is short,
        else in its heap block, which it points at. Where its layout is not
        one the drawer knows, it draws the debugger's words instead."""
        bytes_of = raw[offset:offset + cell.size]
        word = lambda at: int.from_bytes(bytes_of[at:at + 8], sys.byteorder)
        if library == "__cxx11::":
            held = self.member(value, "_M_dataplus", "_M_p")
            length = self.member(value, "_M_string_length")
            if held is None or length is None or cell.size != 32:
                return False
            data, length = held.number(), int(length.text())
            short = cell.address <= data < cell.address + cell.size
            capacity = 15 if short else word(16)
        else:
            # libc++'s own layout: the low bit of the first byte says long.
            if cell.size != 24:
                return False
            short = not bytes_of[0] & 1
            if short:
                data, length, capacity = cell.address + 1, bytes_of[0] >> 1, 22
            else:
                data, length, capacity = word(16), word(8), (word(0) & ~1) - 1
        if length > capacity:
            return False
        if not short:
            char = self.side.char_type()
            cell.pointer, cell.target, cell.pointee = True, data, char.name
            self.pointee_types[id(cell)] = (char, "%s's characters" % cell.name)
            cell.notes.append("%d characters, room for %d" % (length, capacity))
            return True
        start = data - cell.address
        count = length + 1
        cell.kind = "array"
        cell.more = max(count - CELLS_SHOWN, 0)
        cell.cells = [Cell("[%d]" % i, "char", data + i, 1, text=char_text(bytes_of[start + i]))
                      for i in range(min(count, CELLS_SHOWN))]
        cell.text = quoted(cell)
        return True

    def smart_cell(self, cell, kind, pointers):
        """A smart pointer is drawn as the pointer it holds, the first in it;
        a shared one says how many own what it points at."""
        held = pointers[0]
        # Held as a pointer to the library's own name for the type
        # (element_type): the block it points at is named by the type.
        pointee = held.pointee().plain()
        cell.pointer, cell.target, cell.pointee = True, held.number(), pointee.name
        self.pointee_types[id(cell)] = (pointee, "")
        if kind != "unique_ptr" and len(pointers) > 1:
            self.shared.append((pointers[1].number(), cell.target, pointee, cell.name))
            self.outside = True
            owners = self.owners(pointers[1])
            if owners is not None:
                if kind == "weak_ptr":
                    cell.notes.append("a weak pointer")
                cell.notes.append("%d owner%s" % (owners, "" if owners == 1 else "s"))
        return cell

    def owners(self, control):
        """The count of owners in a shared pointer's control block, as the
        C++ library keeps it; None where it is not one the drawer knows."""
        if control.number() == 0:
            return 0
        try:
            block = self.side.value_at(control.number(), control.pointee())
            # libstdc++ counts the owners; libc++ the owners but one.
            for name, less in (("_M_use_count", 0), ("__shared_owners_", -1)):
                count = self.member(block, name)
                if count is not None:
                    return int(count.text()) - less
        except (Unreadable, ValueError):
            return None
        return None

    def member(self, value, name, *inner):
        """The member of that name, in the value or a base of it, and of
        that the members named after it, in turn; None where there is none."""
        for member in value.members():
            if member.name == name:
                return self.member(member.value, *inner) if inner else member.value
            if member.base:
                found = self.member(member.value, name, *inner)
                if found is not None:
                    return found
        return None

    def pointers_in(self, value):
        for member in value.members():
            form = member.value.form
            if form == "pointer":
                yield member.value
            elif form == "struct":
                yield from self.pointers_in(member.value)

    def c_string(self, address, name):
        """The characters at the address up to their \\0, as a char array;
        None where there is no \\0 to be read."""
        # Read a piece at a time, as the \0 may be far: only what is shown
        # of it is drawn, and the quote marks it cut.
        text, end = b"", -1
        while end < 0 and len(text) < 1 << 16:
            at = address + len(text)
            # Up to the end of its page, where the memory may end.
            piece = self.side.read(at, 256) or self.side.read(at, 4096 - at % 4096)
            if not piece:
                return None
            text += piece
            end = text.find(b"\0")
        if end < 0:
            return None
        value = self.side.value_at(address, self.side.char_type(), end + 1)
        return self.cell(value, name, address, text)
