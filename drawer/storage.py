"""What static storage holds, as the drawings show it: the globals of the
program's source and the static locals of its functions, once known, the
string literals its pointers reach, and main's arguments as the system set
them up."""
from .cells import Cell, Unreadable


def key(variable):
    return (variable.name, variable.line)


class Storage:
    def __init__(self, side, cells):
        self.side, self.cells = side, cells
        self.statics = {}           # key -> (name, address, type, function of a static local)
        self.touched = set()        # keys of those the code has used
        self.literals = {}          # address -> the literal's cell
        self.rodata = side.rodata()
        self.main_file = side.main_file

    def find_statics(self, frame):
        for variable in frame.file_statics(self.main_file):
            self.statics.setdefault(key(variable), (variable.name, variable.address, variable.type, ""))

    def static_cells(self):
        """A cell for each static variable known, in the order of
        self.statics; a static local that shares its name with another
        static is named for its function too: count of next(); one that
        shares it with another of its own function, for its line too."""
        names = [static[0] for static in self.statics.values()]
        locals_of = [(static[0], static[3]) for static in self.statics.values()]
        cells = []
        for (name, line), (_, address, kind, function) in self.statics.items():
            if function and locals_of.count((name, function)) > 1:
                # Of one function, in nested blocks: told apart by where
                # each is declared.
                name = "%s of %s() at line %d" % (name, function, line)
            elif function and names.count(name) > 1:
                name = "%s of %s()" % (name, function)
            try:
                cells.append(self.cells.top_cell(self.side.value_at(address, kind), name, address))
            except Unreadable:
                cells.append(Cell(name, "", address, 0, text="(cannot be read)"))
        return cells

    def literal(self, address):
        """The string literal that holds the address, as a char array."""
        for start, cell in self.literals.items():
            if start <= address < start + cell.size:
                return
        if not any(low <= address < high for low, high in self.rodata):
            return
        cell = self.cells.c_string(address, "")
        if cell is not None:
            self.literals[address] = cell

    def arguments(self, frame):
        """main's argv, as the array of pointers the system set up before
        main began, to its null one, and the strings they point at."""
        counts, vectors = [], []
        for variable in frame.variables():
            try:
                if not variable.argument:
                    continue
                value = variable.value
                if value.form == "scalar" and value.canonical == "int":
                    counts.append(int(value.text()))
                elif value.form == "pointer" and value.canonical.replace(" ", "").rstrip("const") == "char**":
                    vectors.append((value.number(), value.pointee()))
            except (Unreadable, ValueError):
                continue
        if len(counts) != 1 or len(vectors) != 1 or not 0 <= counts[0] < 1 << 16 or not vectors[0][0]:
            return []
        address, pointer = vectors[0]
        array = self.cells.top_cell(self.side.value_at(address, pointer, counts[0] + 1), "arguments", address)
        cells = [array]
        for inner in array.cells:
            if inner.pointer and inner.text != "?" and inner.target:
                string = self.cells.c_string(inner.target, "argument %s" % inner.name.strip("[]"))
                if string is not None:
                    cells.append(string)
        return cells
