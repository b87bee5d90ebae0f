#!/usr/bin/env bats
# The memory drawer's tests: its drawing of small programs with each kind of
# pointer (tests/fixtures, built unoptimised with debug information by the
# same compiler as the program), read back by tests/drawing.py; its record
# and its text drawing on their own, from records made by hand
# (tests/records.py); the tracer on its own, driven by a scripted debugger
# (tests/tracer.py); the drawings of gdb against lldb's; and what it
# refuses. CTest runs each test on its own
# and sets FIXTURES, the directory of the built fixtures, with SOURCE_DIR,
# POINTER_BYTES and CROSSCOMPILING as for tests/program.bats.

load helpers

setup() {
    work=$(mktemp -d "${BATS_TMPDIR:-${TMPDIR:-/tmp}}/Lat_ampersand-00.XXXXXX")
    cd "$work"
    POINTERS=$FIXTURES/fixture-pointers
}

teardown() {
    cd /
    # A test that fails midway may leave a drawer it started running, or its
    # program: whatever runs from the test's folder ends with it.
    local process words
    for process in /proc/[0-9]*; do
        mapfile -t -d '' words 2>/dev/null <"$process/cmdline" || continue
        [[ "${words[*]}" != *"$work/"* ]] || kill -KILL "${process#/proc/}" 2>/dev/null || true
    done
    rm -rf "$work"
}

# The facts of the last drawing headed by the statement given, without the
# heading.
drawing_of() {
    awk -v heading="drawing $1" '$0 == heading { inside = 1; delete facts; n = 0; next }
                                  /^drawing / { if (inside) done = 1; inside = 0 }
                                  inside && !/^output / { facts[++n] = $0 }
                                  done { exit }
                                  END { for (i = 1; i <= n; i++) print facts[i] }' facts
}

# Passes when each fact given (one a line) is among the facts of the drawing
# named; else says, first, what the drawing should have shown.
assert_shows() {
    local heading=$1 what=$2 missing
    drawing_of "$heading" | sed -E 's/ @ 0x[0-9a-f]+ / @ /' >shown
    missing=$(sed "s/POINTER/${POINTER_BYTES:-8}/" | grep -v -x -F -f shown || true)
    if [ -n "$missing" ]; then
        echo "after $heading, $what; the drawing does not show: $(head -n 1 <<<"$missing")"
        cat shown
        return 1
    fi
}

@test "every arrow the drawer draws ends where the words beside its pointer say, in every fixture" {
    skip_unless_drawable
    for fixture in arrays members heap statics unwritten frames vector pointers nodes smart cstrings strings functions rows classes objects \
            ranges bound unbuilt called nested containers callables exiting; do
        ! { [ "$fixture" = cstrings ] && sanitized "$FIXTURES/fixture-$fixture"; } || continue
        draw "$FIXTURES/fixture-$fixture"
        # Drawing by drawing: the arrows traced, and the aims the words give.
        awk '/^drawing / { n++ } /^arrow / { sub(/^arrow /, ""); print n, $0 }' facts | sort >arrows
        awk '/^drawing / { n++ } /^aim / && !/ -> nothing$/ { sub(/^aim /, ""); print n, $0 }' facts | sort >aims
        if ! diff -u aims arrows >difference; then
            echo "in $fixture.cpp, an arrow does not end where the words beside its pointer say (drawing, pointer -> target):"
            cat difference
            return 1
        fi
        if grep -q 'no storage the program has' facts; then
            echo "in $fixture.cpp, a pointer is said to point at no storage the program has:"
            grep 'no storage the program has' facts | sort -u
            return 1
        fi
    done
}

@test "pointers into arrays name the element, one past the end is never an arrow to a neighbour, and bytes are numbers" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-arrays"
    assert_shows '*middle = 20;' "each pointer should name the element it points at" <<'FACTS'
says middle: → numbers[1]
says corner: → grid[1][2]
says second: → points[1].y
says letter: → word[1]
arrow middle -> numbers[1]
aim end -> nothing
FACTS
    grep -q '^says end: → one past the end of numbers\(,.*\)\?$' shown ||
        { echo "end = numbers + count should be said to point one past the end of numbers:"; grep '^says end' shown; return 1; }
    if grep -q '^arrow end ' shown; then
        echo "one past the end of numbers is drawn as an arrow: $(grep '^arrow end ' shown)"
        return 1
    fi
    assert_shows '*middle = 20;' "a char array should show its characters, and numbers[1] hold 20" <<'FACTS'
box word = [0]=h [1]=e [2]=l [3]=l [4]=o [5]=\0 @ 6
FACTS
    assert_shows 'unsigned char levels[3] = {10, 20, 200};' "an array of unsigned char should show its bytes as numbers" <<'FACTS'
box levels = [0]=10 [1]=20 [2]=200 @ 3
FACTS
}

@test "a pointer to a row of a grid, or to a struct that is an element of an array, is drawn, its arrow at where that row or element begins" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-rows"
    grep -v '^draw-memory: the program exited with status 0$' drawn | grep -q '^draw-memory: ' &&
        { echo "the drawer stopped: $(grep -m 1 '^draw-memory: ' drawn)"; return 1; }
    assert_shows 'Tile* t = &tiles[1];' "row should point at grid[1], t at tiles[1]" <<'FACTS'
says row: → grid[1]
arrow row -> grid[1]
says t: → tiles[1]
arrow t -> tiles[1]
FACTS
}

@test "pointers to members name the member, through a base class too, and a pointer to the struct ends at its whole box" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-members"
    assert_shows '*py = 5;' "each pointer should end at the member it points at, or the whole of pt" <<'FACTS'
arrow py -> pt.y
arrow px -> pt.x
arrow whole -> pt
arrow id -> item.id
FACTS
    grep -q '^box pt = x=1 y=5 @ ' shown || { echo "*py = 5 should change pt.y to 5:"; grep '^box pt ' shown; return 1; }
}

@test "heap blocks are drawn at the size asked for, marked freed, pointers to them dangle, and what is never freed is listed" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-heap"
    # Stepping into the allocator, where the C library has line information,
    # and back out must not make a second drawing of the line.
    # and each statement gets one (up to the last, after which main is gone).
    twice=$(grep '^drawing ' facts | sort | uniq -d)
    [ -z "$twice" ] || { echo "a statement heads two drawings: ${twice#drawing }"; return 1; }
    sed -n '/^int main/,/^}/p' "$SOURCE_DIR/tests/fixtures/heap.cpp" | sed -e '1,2d' -e '$d' -e 's/^ *//' -e '/^return /d' |
        while IFS= read -r statement; do
            grep -q -x -F "drawing $statement" facts || { echo "no drawing is headed by the statement $statement"; return 1; }
        done
    assert_shows 'Point* point = new Point{1, 2};' "each block should be drawn at the size asked for" <<'FACTS'
frame heap
box block 1 (new int) = 5 @ 4
box block 2 (new int[3]) = [0]=? [1]=7 [2]=? @ 12
box block 3 (malloc(12)) = [0]=1 [1]=? [2]=? @ 12
box block 4 (calloc(3, 4)) = [0]=0 [1]=0 [2]=0 @ 12
box block 5 (new Point) = x=1 y=2 @ 8
arrow second -> block 2 (new int[3])[1]
arrow point -> block 5 (new Point)
FACTS
    assert_shows 'delete[] three;' "new int[3] should be marked freed, its values gone, and the pointers into it dangle" <<'FACTS'
says block 2 (new int[3]): freed
box block 2 (new int[3]) = [0]=… [1]=… [2]=… @ 12
aim second -> nothing
aim three -> nothing
aim kept -> nothing
arrow point -> block 5 (new Point)
FACTS
    grep -q '^says second: dangling: .*block 2 (new int\[3\]), \[1\], which was freed$' shown ||
        { echo "second should say that it dangles into block 2 (new int[3]), [1], freed:"; grep '^says second' shown; return 1; }
    if ! grep -x 'never freed: block 5 (new Point), 8 bytes at 0x[0-9a-f]*' drawn ||
        [ "$(grep -c '^never freed' drawn)" -ne 1 ]; then
        echo "at the end, only the block from new Point should be listed as never freed:"
        grep '^never freed' drawn
        return 1
    fi
}

@test "every node of a list and a tree is typed by the pointers that reach it, each block named, and realloc's block named for its request" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-nodes"
    assert_shows 'xs[3] = 8;' "each node reached from head or root should be typed, and each pointer name its block" <<'FACTS'
box block 1 (new Node) = value=1 next=nullptr @ 16
box block 2 (new Node) = value=2 next=● @ 16
says block 2 (new Node): next → block 1 (new Node)
says block 3 (new Node): next → block 2 (new Node)
says block 4 (new Tree): left → block 5 (new Tree)
says block 4 (new Tree): right → block 6 (new Tree)
box block 6 (new Tree) = key=3 left=nullptr right=nullptr @ 24
says rows: [0] → block 7 (new int[2]), [0]
says rows: [1] → block 8 (new int[2]), [0]
box block 8 (new int[2]) = [0]=3 [1]=4 @ 8
FACTS
    # realloc grows the block where it lies or moves it: either way the
    # block xs points at is named for the last request, and what it did not
    # copy is not written yet.
    grep -q '^box block [0-9]* (realloc(…, 16)) = \[0\]=5 \[1\]=? \[2\]=? \[3\]=8 @ ' shown ||
        { echo "after xs[3] = 8, xs's block should be named realloc(…, 16) and hold 5 ? ? 8:"; grep '^box block.*realloc\|^says xs' shown; return 1; }
    # Moved, the new block holds what was copied, and the rest is not
    # written yet. (Which blocks realloc moves is the allocator's choice:
    # the blocks' numbers are not checked here.)
    drawing_of 'xs[63] = 9;' | sed -E 's/ @ 0x[0-9a-f]+ / @ /' >shown
    grep -q '^says block [0-9]* (realloc(…, 16)): freed$' shown && grep -q '^arrow xs -> block [0-9]* (realloc(…, 256))\[0\]$' shown ||
        { echo "after xs[63] = 9, realloc should have moved xs's block past wall, freeing the old one:"; grep '^says block\|^arrow xs' shown; return 1; }
    grep -q '^box block [0-9]* (realloc(…, 256)) = \[0\]=5 \[1\]=? \[2\]=? \[3\]=8 \[4\]=? .* +48=… @ ' shown ||
        { echo "after xs[63] = 9, the moved block should hold 5 ? ? 8, then ?:"; grep '^box block.*256' shown; return 1; }
    drawing_of 'static_cast<unsigned char*>(raw)[0] = 1;' | sed -E 's/ @ 0x[0-9a-f]+ / @ /' >shown
    block=$(sed -n 's/^says raw: → \(block [0-9]* (malloc(8))\)$/\1/p' shown)
    if [ -z "$block" ] || ! grep -q -x -F "box $block = … @ 8" shown ||
        ! grep -q -x -F "says $block: its type is not known: no typed pointer reaches it" shown; then
        echo "a block only a void pointer reaches should be drawn by its size alone:"
        grep -e '^says raw' -e 'malloc(8)' shown
        return 1
    fi
    # Its words say its size once, as the page's do.
    if grep -E -q '(^|[^0-9])([0-9]+) bytes?, \2 bytes? at ' drawn; then
        echo "a block only a void pointer reaches says its size twice:"
        grep -E -m 1 '(^|[^0-9])([0-9]+) bytes?, \2 bytes? at ' drawn
        return 1
    fi
    if grep -q -e '^box block .* bytes) = ' -e 'a5 a5' facts; then
        echo "a block is drawn as bytes, though a typed pointer reaches it:"
        grep -e '^box block .* bytes) = ' -e 'a5 a5' facts | head -n 3
        return 1
    fi
}

@test "what the C library allocates for the program is a block of its own, named for the call, and the library's own buffers are not drawn" {
    skip_unless_drawable
    ! sanitized "$FIXTURES/fixture-cstrings" || skip "AddressSanitizer's strdup makes its copy without malloc, where the drawer cannot see it"
    draw "$FIXTURES/fixture-cstrings"
    assert_shows "copy[0] = 'P';" "strdup's copy should be a block of chars, copy an arrow to it" <<'FACTS'
box block 2 (malloc(8) in strdup()) = [0]=P [1]=o [2]=i [3]=n [4]=t [5]=e [6]=r [7]=\0 @ 8
arrow copy -> block 2 (malloc(8) in strdup())[0]
FACTS
    grep -q '^says node: dangling: points at block 1 (new int), which was freed' shown ||
        { echo "node should still dangle into the freed block 1 (new int), whatever lies there now:"; grep '^says node' shown; return 1; }
    blocks=$(grep -c '^box block' shown || true)
    [ "$blocks" -eq 1 ] || { echo "after copy[0] = 'P', $blocks blocks are drawn; only strdup's should be (block 1 was freed and made again)"; grep '^box block' shown; return 1; }
    if grep -q '^never freed' drawn; then
        echo "a block of the library's own is listed as never freed: $(grep -m 1 '^never freed' drawn)"
        return 1
    fi
}

@test "a string's characters are cells, in its own bytes while it is short and in its block once long, and a pointer to them dangles once they move" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-strings"
    if grep -q '^says word: its type is not in the debug information' facts; then
        skip "this build has no debug information for std::string (Clang leaves the C++ library's out unless built with -fstandalone-debug)"
    fi
    assert_shows 'const char* first = word.c_str();' "first should point at word[0], a cell of word's own" <<'FACTS'
arrow first -> word[0]
FACTS
    grep -q -x 'box word = \[0\]=p \[1\]=o \[2\]=i \[3\]=n \[4\]=t \[5\]=e \[6\]=r \[7\]=\\0 @ [0-9]*' shown ||
        { echo "a short string's characters should be cells of its own, up to its \\0:"; grep '^box word' shown; return 1; }
    assert_shows 'const char* again = word.c_str();' "once long, word's characters should be in a block of the heap" <<'FACTS'
arrow word -> block 1 (word's characters)[0]
arrow again -> block 1 (word's characters)[0]
FACTS
    grep -q "^says first: dangling: points at word\[0\] of main(), which is no longer there" shown ||
        { echo "first should dangle once word's characters moved to the heap:"; grep '^says first' shown; return 1; }
    assert_shows 'word += ", and longer still, to move it once more";' "moved again, the old block is freed and again dangles" <<'FACTS'
says block 1 (word's characters): freed
arrow word -> block 2 (word's characters)[0]
aim again -> nothing
FACTS
}

@test "a unique_ptr, a shared_ptr and a weak_ptr are drawn as pointers to what they own, a shared one with its count of owners, and make_shared's block as its object" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-smart"
    assert_shows '*owner = 8;' "each smart pointer should be an arrow to the block it owns" <<'FACTS'
box block 1 (new int) = 8 @ 4
box block 2 (new int) = 1 @ 4
arrow owner -> block 1 (new int)
arrow first -> block 2 (new int)
arrow second -> block 2 (new int)
arrow watcher -> block 2 (new int)
says first: 2 owners
says second: 2 owners
says watcher: a weak pointer
says watcher: 2 owners
FACTS
    assert_shows 'std::shared_ptr<int> first(new int(1));' "first should be the one owner of its block" <<'FACTS'
says first: 1 owner
says block 3 (first's owner counts): kept by the library
FACTS
    assert_shows 'std::shared_ptr<int> made = std::make_shared<int>(5);' "make_shared's block should hold the int after the counts" <<'FACTS'
box block 4 (made's object and owner counts) = 5 @ 4
arrow made -> block 4 (made's object and owner counts)
says made: 1 owner
FACTS
}

@test "on the page, every pointer, in a frame, a node or an array, has an arrow that ends on what it points at and crosses no box or words, at any width" {
    skip_unless_drawable
    skip_unless_browser
    for fixture in nodes heap members bound; do
        (cd "$SOURCE_DIR" && DRAW_PAGE="$work/$fixture.html" gdb -q -batch -nx -x draw-memory.py "$FIXTURES/fixture-$fixture") >drawn 2>&1 || true
        skip_if_drawer_could_not_run drawn
        [ -s "$fixture.html" ] || { echo "the drawer wrote no page of $fixture.cpp:"; cat drawn; return 1; }
        for width in 1280 800 390; do
            said=$(node "$SOURCE_DIR/tests/arrows.js" "$fixture.html" "$browser" "$width") ||
                { echo "on the page of $fixture.cpp, $width pixels wide: $said"; return 1; }
        done
    done
}

@test "in the trace of every fixture, each pointer that has an arrow ends at a cell the record holds, and says what the drawing says" {
    skip_unless_drawable
    for fixture in arrays members heap statics unwritten frames vector pointers nodes smart cstrings strings functions rows classes objects \
            ranges bound unbuilt called nested containers callables exiting; do
        # One run, drawn and traced at once.
        (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 DRAW_TRACE="$work/trace.jsonl" gdb -q -batch -nx -x draw-memory.py "$FIXTURES/fixture-$fixture") >drawn 2>&1 || true
        skip_if_drawer_could_not_run drawn
        python3 - "$work/trace.jsonl" drawn "$fixture" <<'CHECK' || return 1
import json, re, sys
trace, drawn, fixture = sys.argv[1:]
# The two runs' environments differ, and so may the addresses on the stack.
by_form = lambda said: re.sub(r"0x[0-9a-f]+", "0x…", said)
text = by_form(open(drawn, encoding="utf-8").read())
def cells(cell):
    yield cell
    for inner in cell.get("cells", []):
        yield from cells(inner)
for step in map(json.loads, open(trace, encoding="utf-8")):
    everything = [c for f in step["frames"] for top in f["variables"] for c in cells(top)]
    everything += [c for b in step["heap"] if b["content"] for c in cells(b["content"])]
    everything += [c for top in step["statics"] + step["literals"] for c in cells(top)]
    for cell in everything:
        pointer = cell.get("pointer")
        if not pointer:
            continue
        end = pointer["ends_at"]
        if end and not any(c["address"] == end["address"] and c["type"] == end["type"] for c in everything):
            print("in %s.cpp, after %s, %s ends at a cell the trace does not hold" % (fixture, step["statement"], cell["name"]))
            sys.exit(1)
        if pointer["words"] and by_form(pointer["words"]) not in text:
            print("in %s.cpp, after %s, the trace says of %s what no drawing says: %s" % (fixture, step["statement"], cell["name"], pointer["words"]))
            sys.exit(1)
CHECK
    done
}

@test "--trace writes the record of each drawing as a line of JSON, each pointer's words and the cell it ends at, on gdb and lldb alike" {
    skip_unless_drawable
    for debugger in gdb lldb; do
        (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory --debugger "$debugger" --trace "$work/$debugger.jsonl" "$FIXTURES/fixture-heap") >drawn 2>&1 || true
        [ "$debugger" = gdb ] || ! grep -q "^draw-memory: \(lldb\|lldb's Python module\)" drawn || continue
        [ "$debugger" = lldb ] || skip_if_drawer_could_not_run drawn
        python3 - "$work/$debugger.jsonl" drawn "$debugger" <<'CHECK'
import json, sys
trace, drawn, debugger = sys.argv[1:]
steps = [json.loads(line) for line in open(trace, encoding="utf-8")]
headings = [line[3:].rstrip("\n") for line in open(drawn, encoding="utf-8") if line.startswith("── ")]
if [step["statement"] for step in steps] != headings:
    sys.exit("on %s, the trace's statements are not the drawings' headings: %r" % (debugger, [s["statement"] for s in steps][:3]))
def cells(cell):
    yield cell
    for inner in cell.get("cells", []):
        yield from cells(inner)
for step in steps:
    everything = [c for f in step["frames"] for top in f["variables"] for c in cells(top)]
    everything += [c for b in step["heap"] if b["content"] for c in cells(b["content"])]
    everything += [c for top in step["statics"] + step["literals"] for c in cells(top)]
    for cell in everything:
        end = cell.get("pointer", {}).get("ends_at")
        if end and not any(c["address"] == end["address"] and c["type"] == end["type"] for c in everything):
            sys.exit("on %s, after %s, %s ends at a cell the trace does not hold" % (debugger, step["statement"], cell["name"]))
step = next(s for s in steps if s["statement"] == "Point* point = new Point{1, 2};")
point = next(c for c in step["frames"][0]["variables"] if c["name"] == "point")
block = next(b for b in step["heap"] if b["name"] == "block 5 (new Point)")
if point["pointer"]["words"] != "→ block 5 (new Point)" or point["pointer"]["ends_at"]["address"] != block["address"]:
    sys.exit("on %s, point's record does not say it ends at block 5 (new Point): %r" % (debugger, point["pointer"]))
CHECK
    done
    [ -s "$work/lldb.jsonl" ] || return 0
    python3 - "$work/gdb.jsonl" "$work/lldb.jsonl" <<'CHECK'
import json, sys
def words(path):
    return [(step["statement"], sorted(c.get("pointer", {}).get("words", "") for f in step["frames"] for c in f["variables"]))
            for step in map(json.loads, open(path, encoding="utf-8"))]
if words(sys.argv[1]) != words(sys.argv[2]):
    sys.exit("the traces of gdb and lldb say different words of the pointers")
CHECK
}

@test "globals, static locals and string literals are drawn in static storage once the code uses them" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-statics"
    assert_shows '*pc = 3;' "counter should be in static storage, 3 stored through pc" <<'FACTS'
frame static storage
box counter = 3 @ 4
arrow pc -> counter
FACTS
    assert_shows 'calls = calls + 1;' "the static local calls should be drawn, and s point at the literal" <<'FACTS'
box calls = 1 @ 4
box string literal = [0]=h [1]=e [2]=l [3]=l [4]=o [5]=\0 @ 6
arrow s -> string literal[0]
FACTS
    # The compiler may lay "bob" just past the end of "ann": the pointer is
    # still to "bob", drawn with it.
    assert_shows 'const char* second = names[1];' "second should point at the literal \"bob\", drawn" <<'FACTS'
box string literal = [0]=b [1]=o [2]=b [3]=\0 @ 4
aim second -> string literal[0]
arrow second -> string literal[0]
FACTS
    if grep -q '^box untouched ' facts; then
        echo "the global untouched is drawn, though the code never uses it"
        return 1
    fi
}

@test "new[] of a class with a destructor is drawn as its elements, after the count the compiler keeps before them" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-classes"
    assert_shows 'items[1].id = 5;' "the three items should be drawn, not the count before them" <<'FACTS'
box block 1 (new Item[3]) = [0].id=1 [1].id=5 [2].id=3 @ 12
says block 1 (new Item[3]): after 8 bytes that count its 3 elements
arrow items -> block 1 (new Item[3])[0]
FACTS
    # delete[] calls the destructor for each item from one place, with no
    # stop between: each call is a new one, whose local is not declared yet.
    stale=$(awk '/^drawing / { inside = ($0 == "drawing } Item::~Item() returned") } inside && /^box last / { print }' facts)
    [ -z "$stale" ] || { echo "as a destructor returns and the next begins, the next already shows the local of the last: $stale"; return 1; }
}

@test "an object is drawn where it lives while its constructor runs, and one made with new is named by its own class" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-objects"
    assert_shows 'balance = start;' "savings should be drawn in main() as its constructor stores into it, this pointing at it" <<'FACTS'
box savings = balance=50 @ 4
aim this -> savings
arrow this -> savings
FACTS
    # Shape is 8 bytes, a Square 16: as a Shape the block would be two.
    assert_shows '} Square::Square() returned' "the block should be named for the Square made, shape pointing at it" <<'FACTS'
aim shape -> block 1 (new Square)
arrow shape -> block 1 (new Square)
FACTS
    if grep -q '^frame Square::~Square() #' facts; then
        echo "delete shape runs one destructor of the square, drawn as two calls, as if it called itself: $(grep -m 1 '^frame Square::~Square() #' facts)"
        return 1
    fi
    if grep -E '^(box|says) .*(new Shape|no storage)' facts | grep -q .; then
        echo "the square, or its compiler's vtable pointer, is drawn as what it is not: $(grep -E '^(box|says) .*(new Shape|no storage)' facts | head -n 1)"
        return 1
    fi
}

@test "a block of new[] keeps its elements' type while each constructor runs, this at its element" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-constructed"
    # The second constructor's this: the only pointer into the block then.
    if ! grep -q '^says this: → block 1 (new C\[2\]), \[1\]$' facts ||
        grep -q '^says .*its type is not known' facts; then
        echo "as the second element's constructor runs, this should point at block 1 (new C[2]), [1]; the drawing says: $(grep -E '^says (this|block 1)' facts | sort -u | tr '\n' ';')"
        return 1
    fi
}

@test "main's arguments are drawn above its frame, as the system set them up, argv and each string" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-ends" return hello
    assert_shows 'const char* how = argc > 1 ? argv[1] : "return";' "argv should point at the arguments, and how at the first after the program's name" <<'FACTS'
frame arguments
box argument 1 = [0]=r [1]=e [2]=t [3]=u [4]=r [5]=n [6]=\0 @ 7
box argument 2 = [0]=h [1]=e [2]=l [3]=l [4]=o [5]=\0 @ 6
aim argv -> arguments[0]
arrow argv -> arguments[0]
aim how -> argument 1[0]
arrow how -> argument 1[0]
FACTS
    ! grep -q '^says \(argv\|arguments\): .*no storage' facts || { echo "argv is said to point at no storage: $(grep '^says \(argv\|arguments\)' facts | head -n 1)"; return 1; }
}

@test "a pointer to a function names the function, and two statics of one name are told apart" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-functions"
    assert_shows 'int (*op)(int) = twice;' "op should name the function it points at" <<'FACTS'
says op: → the function twice()
FACTS
    assert_shows 'count = count + 1;' "the global count and next()'s static count should be two boxes, told apart" <<'FACTS'
box count = 100 @ 4
box count of next() = 1 @ 4
FACTS
    assert_shows '→ tally() called, in: got = got + tally(5);' "tally(), a function on one line, should be drawn as called, its parameter stored" <<'FACTS'
box by = 5 @ 4
FACTS
    assert_shows '← tally() returned, from: static int tally(int by) { static int total = 7; total = total + by; return total; }' "the static of tally(), a function on one line, should be drawn once it has run" <<'FACTS'
box total = 12 @ 4
FACTS
}

@test "a variable declared without a value is drawn as ? until the program stores into it, and each statement gets a drawing" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-unwritten"
    assert_shows 'int y = 1;' "x and p are declared, and not written yet" <<'FACTS'
box x = ? @ 4
box p = ? @ POINTER
box y = 1 @ 4
FACTS
    assert_shows 'x = 5;' "x has been written, p not yet" <<'FACTS'
box x = 5 @ 4
box p = ? @ POINTER
FACTS
    assert_shows 'p = &x;' "p points at x" <<'FACTS'
arrow p -> x
FACTS
    assert_shows 'int total = pair.first;' "what was never written stays not written yet when copied, into copy and into the parameter" <<'FACTS'
box copy = first=1 second=? @ 8
box pair = first=1 second=? @ 8
FACTS
    # lldb gives an inner block's variables no address until the block is
    # entered, so none as the call begins.
    for debugger in gdb lldb; do
        draw --debugger "$debugger" "$FIXTURES/fixture-unwritten"
        lldb_drew drawn || continue
        assert_shows 'inner.second = y;' "on $debugger, a struct declared in an inner block is half written" <<'FACTS'
box inner = first=? second=1 @ 8
FACTS
    done
}

@test "a call gets one drawing with its parameters, recursive calls are told apart, and a pointer into a returned call dangles" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-frames"
    calls=$(grep -c -x 'drawing → reuse() called, in: int got = reuse(8);' facts || true)
    [ "$calls" -eq 1 ] || { echo "the call reuse(8) heads $calls drawings, not one"; return 1; }
    assert_shows '→ reuse() called, in: int got = reuse(8);' "the call's frame should hold its parameter" <<'FACTS'
frame reuse()
box number = 8 @ 4
aim gone -> nothing
FACTS
    grep -q -x 'frame factorial() #3' facts ||
        { echo "the three calls of factorial are not told apart:"; grep '^frame factorial' facts | sort | uniq -c; return 1; }
    # From the drawing after escape returned on: gone dangles, and never has
    # an arrow. Before, while escape() runs, gone is drawn not written yet.
    awk '/^drawing / { n++ } /^says gone: / && !/: not written yet/ { print n, $0 }' facts >gone
    if [ ! -s gone ] || grep -v -q ': dangling: points at local of escape(), whose call has returned' gone; then
        echo "gone should say in every drawing that it points at local of escape(), whose call has returned:"
        sort -u -k 2 gone
        return 1
    fi
    if grep -q '^arrow gone ' facts; then
        echo "gone, which points into a returned call, is drawn with an arrow: $(grep '^arrow gone ' facts | head -n 1)"
        return 1
    fi
}

@test "under each heading, words say what the statement did to memory and through which pointer, alike on gdb and lldb, in the trace too, and --no-words leaves them out" {
    skip_unless_drawable
    cat >expected <<'FACTS'
drawing int value = 3450;
said value is 3450
drawing int* valuePtr = &value;
said valuePtr points at value
drawing *valuePtr = 10;
said stored 10 into value, through valuePtr
drawing value = 99312;
said value changed from 10 to 99312
drawing valuePtr = &other;
said valuePtr now points at other
drawing alias = 5;
said stored 5 into value, through the reference alias
drawing rows[1] = new int[3]{1, 2, 3};
said made block 1 (new int[3]); rows[1] points at it
drawing delete p;
said freed block 2 (new int); p and q dangle
drawing → store(valuePtr, 10) called
said called store(): target points at other, number is 10
drawing *target = number;
said stored 10 into other, through target
drawing } store() returned
said store() returned; its frame is gone
FACTS
    # Each heading given, and the words under it.
    words_of() { grep -A 1 -x -F -f <(grep '^drawing ' expected) "$1" | grep -v -x -e '--'; }
    draw "$FIXTURES/fixture-changes"
    draw_on_lldb "$FIXTURES/fixture-changes"
    python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts-lldb
    for debugger in gdb lldb; do
        file=facts
        [ "$debugger" = gdb ] || file=facts-lldb
        if ! words_of "$file" | diff -u expected - >difference; then
            echo "on $debugger, the words under a heading are not what the statement did; first: $(grep -m 1 '^[-+][^-+]' difference)"
            cat difference
            return 1
        fi
    done
    (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory --debugger gdb --no-words "$FIXTURES/fixture-changes") >plain 2>&1 || true
    # Up to addresses, which a machine that keeps randomising them moves
    # from run to run.
    python3 "$SOURCE_DIR/tests/drawing.py" <plain | sed -E 's/0x[0-9a-f]+/0x…/g' >plain-facts
    if ! grep -v '^said ' facts | sed -E 's/0x[0-9a-f]+/0x…/g' | diff -u - plain-facts >difference; then
        echo "with --no-words, the drawings should be the same less the words; first: $(grep -m 1 '^[-+][^-+]' difference)"
        cat difference
        return 1
    fi
    (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory --debugger gdb --trace "$work/trace" "$FIXTURES/fixture-changes") >/dev/null 2>&1 || true
    python3 -c '
import json, sys
for line in open(sys.argv[1]):
    step = json.loads(line)
    print("drawing " + step["statement"])
    print("said " + "; ".join(step["said"]))' "$work/trace" >trace-facts
    if ! words_of trace-facts | diff -u expected - >difference; then
        echo "in the trace, a step's said is not what the drawing says; first: $(grep -m 1 '^[-+][^-+]' difference)"
        cat difference
        return 1
    fi
}

@test "a vector's elements are drawn in their heap block, and a pointer into them dangles once they move" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-vector"
    assert_shows 'int* first = &v[0];' "v's elements should be in a heap block of their own, first at [0]" <<'FACTS'
box block 1 (v's elements) = [0]=1 [1]=2 [2]=3 @ 12
arrow v -> block 1 (v's elements)[0]
arrow first -> block 1 (v's elements)[0]
FACTS
    assert_shows 'v.push_back(4);' "the old block should be freed, first dangle, v's elements be in a new block" <<'FACTS'
says block 1 (v's elements): freed
aim first -> nothing
arrow v -> block 2 (v's elements)[0]
FACTS
    grep -q "^says first: dangling: points at block 1 (v's elements), \[0\], which was freed" shown ||
        { echo "first should say that it points into the freed block:"; grep '^says first' shown; return 1; }
}

@test "a range-for's own variable is drawn on the element it names, and the range and iterators the compiler makes for it never" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-ranges"
    hidden=$(grep -E '^(box|says) ' facts | grep -E '__(for_range|for_begin|for_end|range[0-9]|begin[0-9]|end[0-9])' | head -n 1 || true)
    [ -z "$hidden" ] || { echo "a variable the compiler made for a range-for is drawn as the program's: $hidden"; return 1; }
    errors=$(grep -E '^box .*<' facts | head -n 1 || true)
    [ -z "$errors" ] || { echo "a box holds the debugger's own error text: $errors"; return 1; }
    # Each turn of the loop, x is the next element, changed through it.
    for turn in 0 1 2; do
        grep -q "^box block 1 (v's elements) = .*\[$turn\] x=" facts ||
            { echo "x should be drawn on the element it names, [$turn] in its turn; the drawings show:"; grep "^box block 1 " facts | sort -u; return 1; }
    done
    grep -q "^box block 1 (v's elements) = \[0\]=10 \[1\]=20 \[2\]=30 " facts ||
        { echo "each element should have been changed through x; the drawings show:"; grep "^box block 1 " facts | sort -u; return 1; }
    grep -q -x -F "says block 1 (v's elements): x is a reference (int &) to [1]" facts ||
        { echo "beside v's elements, x should be said to be a reference to [1]:"; grep "^says block 1 " facts | sort -u; return 1; }
    for element in 3 4 5; do
        grep -q "^box y = $element @" facts ||
            { echo "y, a copy of each element in turn, should be drawn as a variable of its own holding $element; y is drawn as: $(grep '^box y ' facts | sort -u | paste -sd '|' -)"; return 1; }
    done
}

@test "a reference is named on the element it is bound to, never on the whole array, and one to a vector's element dangles once the elements move" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-bound"
    assert_shows 't = s + 1;' "s should be named on a[1] and t on a[0], not on the whole of a" <<'FACTS'
box a = [0] t=10 [1] s=9 [2]=5 @ 12
says a: s is a reference (int &) to [1]
FACTS
    grep -q '^box a, ' facts && { echo "a reference is named on the whole array: $(grep -m 1 '^box a, ' facts)"; return 1; }
    assert_shows 'first = 6;' "first should be named on the vector's first element" <<'FACTS'
box block 1 (scores's elements) = [0] first=6 [1]=8 @ 8
FACTS
    assert_shows 'scores.push_back(9);' "once scores's elements move, first should be said to dangle, bound to the freed block" <<'FACTS'
box block 1 (scores's elements) = [0] first=… [1]=… @ 8
says block 1 (scores's elements): first is a reference (int &) to [0], in a freed block: first dangles (scores's elements have moved)
FACTS
}

@test "an object's smart pointer and vector members are not written yet, as its raw pointer, until its constructor makes them" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-unbuilt"
    assert_shows '→ Cage::Cage() called, in: Cage cage(3);' "as Cage's constructor begins, its members should be ? with the words of a pointer not yet written" <<'FACTS'
box cage = perch=? bird=? seeds=? @ 40
says cage: bird not written yet: it holds no address
says cage: seeds not written yet: it holds no address
FACTS
}

@test "every call of the program's own is drawn, the library's calls of it too, each destructor as main's block ends, and a heading is a line that ran" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-called"
    # Each drawing as its heading and its frames, on one line.
    awk '/^drawing / { if (line) print line; line = substr($0, 9) } /^frame / && !/^frame heap$/ { line = line " | " substr($0, 7) }
         END { if (line) print line }' facts >calls
    first=$(head -n 1 calls)
    [[ "$first" == *"| Counter::Counter()" ]] ||
        { echo "the constructor that make_unique calls should be drawn as it runs; the first drawing is: $first"; return 1; }
    grep -q ' | apply() | [^|]*operator()()$' calls ||
        { echo "the lambda's body, called through a std::function, should be drawn, in a frame above apply(); the calls drawn:"; cat calls; return 1; }
    destructors=$(grep -c '^count = 0; | main() | Counter::~Counter()$' calls || true)
    [ "$destructors" -eq 2 ] ||
        { echo "as main's block ends, the destructors of made and of last should each be drawn; $destructors were:"; grep '~Counter' calls; return 1; }
    grep -q '^T kept = a; | main() | swapThem<int>()$' calls ||
        { echo "the function template should be drawn as swapThem<int>(); the calls drawn:"; cat calls; return 1; }
    if grep -q '^} else {' calls; then
        echo "the if ran its branch, yet a heading names the else: $(grep -m 1 '^} else {' calls)"
        return 1
    fi
}

@test "once main has returned, the destructors of statics and a function given to atexit are drawn as calls, in the order they run, with main's frame gone, on gdb and lldb" {
    skip_unless_drawable
    program="$FIXTURES/fixture-exiting"
    for debugger in gdb lldb; do
        if [ $debugger = lldb ]; then
            draw_on_lldb "$program"
            python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts
        else
            draw "$program"
        fi
        # What was called and freed from main's return on, clause by clause.
        awk '/^said / && /main\(\) returned/ { past = 1 } past && /^said / { sub(/^said /, ""); n = split($0, clauses, "; ");
             for (i = 1; i <= n; i++) print clauses[i] }' facts |
            grep -E -e '^called ' -e '^freed ' -e ' dangles$' | sed -E 's/: this points at ([a-z]+).*/: this points at \1/' >ran
        cat >expected <<'RAN'
called Logger::~Logger(): this points at calls
freed block 3 (new int)
calls.lines dangles
called goodbye()
called Logger::~Logger(): this points at second
freed block 2 (new int)
second.lines dangles
called Logger::~Logger(): this points at first
freed block 1 (new int)
first.lines dangles
RAN
        diff expected ran >difference ||
            { echo "on $debugger, what runs after main's end should be drawn in the order it runs; the words said, against what they should say:"; cat difference; return 1; }
        # Every drawing from the first of a destructor's on says main's frame is gone.
        awk '/^drawing / { if (seen && !gone) print heading; heading = $0; gone = 0 } /^frame main\(\) has returned: its frame is gone$/ { gone = 1 }
             /^frame Logger::~Logger\(\)$/ { seen = 1 } END { if (seen && !gone) print heading }' facts >kept
        [ ! -s kept ] ||
            { echo "on $debugger, a drawing after main's end does not say that main's frame is gone: $(head -n 1 kept)"; return 1; }
        # Clang ends a function that may meet an exception with the path
        # taken then, under an earlier line: its closing brace is the last.
        if grep -q '^drawing } the block ends$' facts; then
            echo "on $debugger, a function's closing brace is drawn as the end of an inner block, after the $(awk '/^drawing / { if ($0 == "drawing } the block ends") { print before; exit } before = $0 }' facts)"
            return 1
        fi
        said=$(grep -c '^said \(.*; \)\?main() returned; its frame is gone' facts || true)
        [ "$said" -eq 1 ] ||
            { echo "on $debugger, that main returned should be said once, where it returns, not $said times"; return 1; }
        if grep -q '^output never freed' facts; then
            echo "on $debugger, a block the destructors freed is said to be never freed: $(grep -m 1 '^output never freed' facts)"
            return 1
        fi
    done
}

@test "statics of one name in nested blocks of a function are each drawn, told apart by their line, and a global from the first drawing of a function that uses it" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-nested"
    assert_shows 'n++;' "the two statics named n of main() should both be drawn, each named with its line" <<'FACTS'
box n of main() at line 13 = 6 @ 4
box n of main() at line 15 = 8 @ 4
FACTS
    # The call's first drawing is headed as the call, from main's line.
    assert_shows '→ bump() called, in: return bump() + n == 0;' "counted, which bump() uses, should be drawn as bump() begins" <<'FACTS'
box counted = 0 @ 4
FACTS
}

@test "a std::array is drawn as its cells and a std::pair as its two members, each with its pointer's arrow, a deque as a pointer to its first element, and a forward list as its nodes" {
    skip_unless_drawable
    ! linked_statically "$FIXTURES/fixture-containers" || skip "the fixtures are linked statically here: gdb finds no printers of the C++ library for them"
    for debugger in gdb lldb; do
        if [ $debugger = lldb ]; then
            draw_on_lldb "$FIXTURES/fixture-containers"
            python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts
        else
            draw "$FIXTURES/fixture-containers"
        fi
        assert_shows '*letter = '"'A'"';' "on $debugger, marks should be its four cells and grade its first and second, each pointer at its cell" <<'FACTS' || return 1
box marks = [0]=3 [1]=1 [2]=4 [3]=9 @ 16
box grade = first=7 second=65 'A' @ 8
says last: → marks[3]
arrow last -> marks[3]
says letter: → grade.second
arrow letter -> grade.second
FACTS
        # A deque's first element may lie anywhere in its block.
        libcxx "$FIXTURES/fixture-containers" ||
            { drawing_of 'line.push_back(3);' | grep -q "^says line: → block [0-9]* (line's storage), \[[0-9]*\]$" &&
                drawing_of 'line.push_back(3);' | grep -q "^says line: 3 elements, in blocks of its own$"; } ||
            { echo "on $debugger, line should point at its first element, in a block of its own: $(drawing_of 'line.push_back(3);' | grep '^says line' | tr '\n' ';')"; return 1; }
        # A forward list's new first node is its last block.
        drawing_of 'chain.push_front(0);' >shown
        chain=$(sed -n "s/^says chain: → block \([0-9]*\) (a node of chain)$/\1/p" shown)
        grep -q "^box block $chain (a node of chain) = next=● value=0 @ " shown &&
            grep -q "^says block $chain (a node of chain): next → block $((chain - 2)) (a node of chain)$" shown ||
            { echo "on $debugger, chain should point at the node of 0, linked to the node of 1: $(grep 'chain' shown | tr '\n' ';')"; return 1; }
    done
}

@test "a std::function is drawn as what it holds: a function it points at, a lambda, an object of a class, or nothing, never as the debugger's text of it" {
    skip_unless_drawable
    program="$FIXTURES/fixture-callables"
    for debugger in gdb lldb; do
        if [ $debugger = lldb ]; then
            draw_on_lldb "$program"
            python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts
        else
            draw "$program"
        fi
        if libcxx "$program"; then
            cat >expected <<'FACTS'
box none = empty
says none: it holds no function
box byFunction = …
says byFunction: what it holds cannot be drawn: the drawer does not follow libc++'s std::function
FACTS
        else
            cat >expected <<'FACTS'
box none = empty
says none: it holds no function
says byFunction: → the function twice()
box byLambda = a lambda
says byLambda: what the lambda captured is not drawn
box byObject = Adder{…}
says byObject: it holds an object of class Adder, whose members are not drawn
box byBigObject = Weighted{…}
box byOtherLambda = a lambda
box byLocalObject = main::Scaled{…}
FACTS
        fi
        # Their sizes are the library's, and its machine's.
        drawing_of '→ twice() called, in: int total = byFunction(1) + byLambda(2) + byObject(3) + byBigObject(4);' |
            sed -E 's/ @ 0x[0-9a-f]+ [0-9]+$//' >shown
        missing=$(grep -v -x -F -f shown expected || true)
        [ -z "$missing" ] ||
            { echo "on $debugger, as twice() is called through byFunction, the drawing does not show: $(head -n 1 <<<"$missing")"; grep -e '^box by' -e '^box none' -e '^says by' -e '^says none' shown; return 1; }
        if grep -e '_M_' -e '__f_' facts | grep -q -v '^output '; then
            echo "on $debugger, a box or its words hold the library's own names: $(grep -m 1 -e '_M_' -e '__f_' facts)"
            return 1
        fi
        libcxx "$program" || grep -q -x 'said none now points at the function twice()' facts ||
            { echo "on $debugger, none = twice; should say that none now points at twice(); it said: $(grep -A 1 -x 'drawing none = twice;' facts | tail -n 1)"; return 1; }
    done
}

@test "a map's, a set's, a list's and an unordered map's elements are drawn in their nodes, each a heap block, a map's as key and value, linked by arrows, and iterators as pointers into them" {
    skip_unless_drawable
    # Each library's links, in its own order: the boxes of the nodes.
    if libcxx "$FIXTURES/fixture-containers"; then
        cat=(left=nullptr right=● parent=● is_black=1) five=(left=● right=● parent=● is_black=1) one=(prev=● next=●)
        cat_size=64 five_size=32
    else
        cat=(color=1 parent=● left=nullptr right=●) five=(color=1 parent=● left=● right=●) one=(next=● prev=●)
        cat_size=72 five_size=40
    fi
    for debugger in gdb lldb; do
        if [ $debugger = lldb ]; then
            draw_on_lldb "$FIXTURES/fixture-containers"
            python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts
        else
            draw "$FIXTURES/fixture-containers"
        fi
        if grep -q "^says block 1 (a node of counts): its key: its type is not in the debug information" facts; then
            skip "this build has no debug information for std::string, the map's key (Clang leaves the C++ library's out unless built with -fstandalone-debug)"
        fi
        assert_shows '*theCount += 10;' "on $debugger, counts should point at a node, theCount at the value in the node of \"cat\"" <<FACTS || return 1
box block 1 (counts["cat"]'s node) = ${cat[*]} key[0]=c key[1]=a key[2]=t key[3]=\\0 value=11 @ $cat_size
says counts: → block 1 (counts["cat"]'s node)
says theCount: → block 1 (counts["cat"]'s node), .value
arrow theCount -> block 1 (counts["cat"]'s node).value
says block 1 (counts["cat"]'s node): right → block 2 (counts["dog"]'s node)
says block 2 (counts["dog"]'s node): parent → block 1 (counts["cat"]'s node)
FACTS
        assert_shows 'std::vector<int> v{10, 20, 30};' \
            "on $debugger, seen's nodes should hold 2, 5 and 8, 5 at the root, queue's 1, 2 and 3, linked in order, and initials' 7 and 'x'" <<FACTS || return 1
box block 3 (a node of seen) = ${five[*]} value=5 @ $five_size
says block 3 (a node of seen): left → block 4 (a node of seen)
box block 6 (a node of queue) = ${one[*]} value=1 @ 24
says block 6 (a node of queue): next → block 7 (a node of queue)
says block 7 (a node of queue): next → block 8 (a node of queue)
says block 8 (a node of queue): next → queue
says initials: → block 9 (initials[7]'s node)
FACTS
        grep -q "^box block 9 (initials\[7\]'s node) = .*key=7 value=120 'x' @ " shown ||
            { echo "on $debugger, initials' node should hold the key 7 and the value 'x':"; grep "^box block 9" shown; return 1; }
        elements=$(sed -n "s/^says v: → block \([0-9]*\) (v's elements), \[0\]$/\1/p" shown)
        assert_shows '*at += *back + dog->second;' "on $debugger, each iterator should be drawn as a pointer to its element or node" <<FACTS || return 1
says at: → block $elements (v's elements), [1]
arrow at -> block $elements (v's elements)[1]
says end: → one past the end of block $elements (v's elements)
says dog: → block 2 (counts["dog"]'s node)
arrow dog -> block 2 (counts["dog"]'s node)
says back: → block 8 (a node of queue)
FACTS
    done
}

@test "a std::optional is drawn as the value it holds, or as empty, and a pointer to its value points at it" {
    skip_unless_drawable
    ! linked_statically "$FIXTURES/fixture-optional" || skip "the fixtures are linked statically here: gdb finds no printers of the C++ library for them"
    for debugger in gdb lldb; do
        if [ $debugger = lldb ]; then
            draw_on_lldb "$FIXTURES/fixture-optional"
            python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts
        else
            draw "$FIXTURES/fixture-optional"
            if libcxx "$FIXTURES/fixture-optional"; then
                grep -q "^says maybe: what it holds cannot be drawn: the debugger does not say where libc++ keeps it$" facts ||
                    { echo "on gdb, with libc++, maybe should say that what it holds cannot be drawn:"; grep '^says maybe' facts; return 1; }
                continue
            fi
        fi
        assert_shows 'std::optional<int> maybe;' "on $debugger, maybe should be empty" <<'FACTS' || return 1
box maybe = empty @ 8
says maybe: it holds no value
FACTS
        assert_shows '*inside += 1;' "on $debugger, maybe should hold 43, and inside point at it" <<'FACTS' || return 1
box maybe = 43 @ 8
says maybe: it holds a value
arrow inside -> maybe
FACTS
        assert_shows 'maybe.reset();' "on $debugger, maybe should be empty again" <<'FACTS' || return 1
box maybe = empty @ 8
FACTS
    done
}

@test "a span and a string_view are drawn as a pointer and a count into what they view, the view dangling once its string is freed" {
    skip_unless_drawable
    for debugger in gdb lldb; do
        if [ $debugger = lldb ]; then
            draw_on_lldb "$FIXTURES/fixture-views"
            python3 "$SOURCE_DIR/tests/drawing.py" <drawn-lldb >facts
        else
            draw "$FIXTURES/fixture-views"
        fi
        assert_shows 'part.remove_prefix(2);' "on $debugger, middle should view scores[1] and the next, part the string's characters from [2]" <<'FACTS' || return 1
says middle: → scores[1]
arrow middle -> scores[1]
says middle: views 2 elements
says part: views 31 characters
FACTS
        grep -q "^says part: → block [0-9]* (.*characters), \[2\]$" shown ||
            { echo "on $debugger, part should point at [2] of the string's characters: $(grep '^says part' shown | tr '\n' ';')"; return 1; }
        drawing_of 'delete word;' | grep -q "^says part: dangling: points at block [0-9]* (.*characters), \[2\], which was freed$" ||
            { echo "on $debugger, after delete word, part should dangle: $(drawing_of 'delete word;' | grep '^says part' | tr '\n' ';')"; return 1; }
    done
}

@test "a long run is drawn up to a limit, then runs on to its end with its output whole, and DRAW_LIMIT and DRAW_LINES choose the drawings" {
    skip_unless_drawable
    draw "$FIXTURES/fixture-loop"
    drawings=$(grep -c '^drawing ' facts || true)
    stops=$(grep -c '^draw-memory: stopped drawing after 200 drawings; ' drawn || true)
    if [ "$drawings" -ne 200 ] || [ "$stops" -ne 1 ]; then
        echo "the drawer made $drawings drawings and said $stops times that it stopped; it should stop after 200, saying so once"
        return 1
    fi
    grep -q -x 'output 4999950000' facts || { echo "the program's output did not arrive whole:"; tail -n 3 drawn; return 1; }
    (cd "$SOURCE_DIR" && DRAW_LIMIT=3 gdb -q -batch -nx -x draw-memory.py "$FIXTURES/fixture-loop") >drawn 2>&1 || true
    drawings=$(grep -c '^── ' drawn || true)
    [ "$drawings" -eq 3 ] || { echo "with DRAW_LIMIT=3, the drawer made $drawings drawings"; return 1; }
    line=$(grep -n 'total = total + turn;' "$SOURCE_DIR/tests/fixtures/loop.cpp" | cut -d: -f1)
    (cd "$SOURCE_DIR" && DRAW_LIMIT=4 DRAW_LINES=$line gdb -q -batch -nx -x draw-memory.py "$FIXTURES/fixture-loop") >drawn 2>&1 || true
    headings=$(grep '^── ' drawn | sort | uniq -c | sed 's/^ *//')
    [ "$headings" = "4 ── total = total + turn;" ] ||
        { echo "with DRAW_LINES=$line, the drawings are not the four of line $line: $headings"; return 1; }
    status=0
    (cd "$SOURCE_DIR" && DRAW_LIMIT=many gdb -q -batch -nx -x draw-memory.py "$FIXTURES/fixture-loop") >out 2>err || status=$?
    if [ "$status" -eq 0 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q '^draw-memory: DRAW_LIMIT should be a number' err; then
        echo "with DRAW_LIMIT=many, the drawer should refuse in one line; it exited with $status and said:"
        cat err
        return 1
    fi
}

# Runs draw-memory on lldb, and skips, in its words, where lldb or its Python
# module is missing or may not run the program here.
# Whether a program carries its own C and C++ libraries: gdb then has no
# libstdc++.so to load the library's printers from, and lldb-server's ignored
# SIGPIPE cannot be set back.
linked_statically() {
    ! readelf -l "$1" 2>/dev/null | grep -q 'program interpreter'
}

draw_on_lldb() {
    (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory --debugger lldb "$1") >drawn-lldb 2>&1 || true
    reason=$(sed -n -e "s/^draw-memory: \(lldb is not installed.*\)/\1/p" -e "s/^draw-memory: \(lldb's Python module .*\)/\1/p" \
        -e "s/^draw-memory: \(lldb could not run the program.*\)/\1/p" drawn-lldb)
    [ -z "$reason" ] || skip "$reason"
}

# Passes where the program printed and ended under the drawer (its run in
# the file given) as it does alone, up to addresses; else says, first, what
# the drawer changed.
computes_as_alone() {
    local program=$1 run=$2 status=0 printed
    "$program" </dev/null >alone 2>&1 || status=$?
    python3 "$SOURCE_DIR/tests/drawing.py" <"$run" | sed -n 's/^output //p' |
        grep -v -e '^draw-memory: ' -e '^never freed: ' -e '^not seen freed ' -e '^not freed by the last drawing ' \
            -e '^\[Inferior ' -e '^Program received signal ' | sed -E 's/0x[0-9a-f]+/0x…/g' >printed || true
    sed -E 's/0x[0-9a-f]+/0x…/g' alone >printed-alone
    if ! diff -u printed-alone printed >difference; then
        echo "under the drawer ($run), $(basename "$program") printed what it does not alone; first: $(grep -m 1 '^[-+][^-+]' difference)"
        cat difference
        return 1
    fi
    if ! grep -q -E "^draw-memory: the program exited with status $status(,|\$)" "$run"; then
        echo "under the drawer ($run), $(basename "$program") ended otherwise than with its status alone, $status: $(grep '^draw-memory: the program' "$run" || echo 'no end said')"
        return 1
    fi
}

# Draws each program given on gdb and on lldb, and passes where what the two
# drawings show is the same, up to addresses, and each printed and ended as
# it does alone; else says, first, where not.
alike() {
    skip_unless_drawable
    for program in "$@"; do
        # Built with AddressSanitizer, sum() copies its parameter into its
        # frame after the call's first stop, so that box holds what the
        # stack held there, which differs between the two debuggers' stacks;
        # so does Cage's constructor. And once main has returned, the
        # debuggers' printers read a destroyed std::list apart there.
        case $(basename "$program") in
        fixture-unwritten | fixture-unbuilt | fixture-containers) ! sanitized "$program" || continue ;;
        esac
        # Linked statically, gdb finds no printers of the C++ library.
        case $(basename "$program") in
        fixture-containers | fixture-optional | fixture-views) ! linked_statically "$program" || continue ;;
        esac
        # stack held there, which differs between the two debuggers' stacks.
        ! { [ "$(basename "$program")" = fixture-unwritten ] && sanitized "$program"; } || continue
        # gdb has no printer for libc++'s optional, lldb has: what it holds
        # is drawn on lldb alone (the README says so).
        ! { [ "$(basename "$program")" = fixture-optional ] && libcxx "$program"; } || continue
        draw "$program"
        draw_on_lldb "$program"
        computes_as_alone "$program" drawn
        computes_as_alone "$program" drawn-lldb
        # gdb's own words as the program ends or is stopped are not the
        # drawer's. (lldb's warnings of the debug information it reads would
        # read as the program's, and are kept off its output.)
        by_form() { python3 "$SOURCE_DIR/tests/drawing.py" | sed -E 's/0x[0-9a-f]+/0x…/g' | grep -v -e '^output \[Inferior ' -e '^output Program received signal '; }
        by_form <drawn >gdb-facts
        by_form <drawn-lldb >lldb-facts
        # The step over main's closing brace runs the library's destructors
        # of every container, an allocator stop a node: a step that long is
        # cut after a second, on a loaded machine at one point or another,
        # and a destroyed container reads apart to the two printers. Its
        # drawings are compared up to there, and how it ended, which one
        # may say after that step, the other without it.
        if [ "$(basename "$program")" = fixture-containers ]; then
            sed -i -e '/^drawing } main() returned$/,$d' -e '/^output draw-memory: the program exited /d' gdb-facts lldb-facts
        fi
        if ! diff -u gdb-facts lldb-facts >difference; then
            echo "gdb and lldb drew $(basename "$program") differently; first: $(grep -m 1 '^[-+][^-+]' difference)"
            cat difference
            return 1
        fi
    done
}

@test "gdb and lldb draw the program and the fixtures of the lesson's pointers alike, up to addresses and the spelling of types" {
    alike "$PROGRAM_UNOPTIMISED" "$FIXTURES"/fixture-{pointers,arrays,members,heap,statics,unwritten,frames,vector,loop}
}

@test "gdb and lldb draw the fixtures of what a course builds next alike, up to addresses and the spelling of types" {
    alike "$FIXTURES"/fixture-{nodes,smart,cstrings,strings,rows,functions,classes,ranges,bound,unbuilt,called,nested,callables,exiting}
    alike "$FIXTURES"/fixture-{nodes,smart,cstrings,strings,rows,functions,classes,containers,optional,objects,constructed,zoo,views}
}

@test "draw-memory takes lldb where gdb is missing, says in one line what is missing where neither is, and what it does with --help" {
    skip_unless_drawable
    draw_on_lldb "$POINTERS"
    # A PATH with python3 and lldb, and no gdb; then one with python3 alone.
    mkdir nogdb neither
    python=$(python3 -c 'import sys; print(sys.executable)')
    ln -s "$python" nogdb/python3
    ln -s "$python" neither/python3
    for name in lldb lldb-server lldb-server-14 getopt; do
        ! command -v "$name" >/dev/null || ln -s "$(command -v "$name")" "nogdb/$name"
    done
    (cd "$SOURCE_DIR" && PATH="$work/nogdb" LC_ALL=C.UTF-8 ./draw-memory "$POINTERS") >drawn 2>&1 || true
    python3 "$SOURCE_DIR/tests/drawing.py" <drawn >facts
    grep -q '^arrow pointer -> copy$' facts ||
        { echo "with lldb and no gdb, draw-memory did not draw pointer's arrow to copy:"; tail -n 5 drawn; return 1; }
    status=0
    (cd "$SOURCE_DIR" && PATH="$work/neither" ./draw-memory "$POINTERS") >out 2>err || status=$?
    if [ "$status" -eq 0 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q '^draw-memory: needs gdb 12 or later with Python, or lldb' err; then
        echo "with neither gdb nor lldb, draw-memory should say so in one line and fail; it exited with $status and said:"
        cat err
        return 1
    fi
    "$SOURCE_DIR/draw-memory" --help >help
    grep -q '^usage: draw-memory ' help && grep -q -e '--page FILE' help ||
        { echo "draw-memory --help does not say how to use it:"; head -n 3 help; return 1; }
}

@test "draw-memory starts gdb once, and passes over a gdb without Python or older than 12 for lldb without a word" {
    skip_unless_drawable
    draw_on_lldb "$POINTERS"
    real=$(command -v gdb)
    mkdir once nopython old
    # Each a gdb first in PATH: one that notes each start, one built without
    # Python, one that says it is gdb 11.
    printf '#!/bin/sh\necho started >>%q\nexec %q "$@"\n' "$work/starts" "$real" >once/gdb
    printf '#!/bin/sh\necho "Python scripting is not supported in this copy of GDB." >&2\nexit 1\n' >nopython/gdb
    printf '#!/bin/sh\nexec %q -iex "python gdb.VERSION = \\"11.2\\"" "$@"\n' "$real" >old/gdb
    chmod +x once/gdb nopython/gdb old/gdb
    (cd "$SOURCE_DIR" && PATH="$work/once:$PATH" LC_ALL=C.UTF-8 ./draw-memory "$POINTERS") >drawn 2>&1 || true
    python3 "$SOURCE_DIR/tests/drawing.py" <drawn >facts
    grep -q '^arrow pointer -> copy$' facts ||
        { echo "through a gdb that notes its starts, draw-memory did not draw pointer's arrow to copy:"; tail -n 5 drawn; return 1; }
    [ "$(wc -l <starts)" -eq 1 ] ||
        { echo "draw-memory started gdb $(wc -l <starts) times for one drawing, not once"; return 1; }
    for kind in nopython old; do
        (cd "$SOURCE_DIR" && PATH="$work/$kind:$PATH" LC_ALL=C.UTF-8 ./draw-memory "$POINTERS") >drawn 2>err || true
        python3 "$SOURCE_DIR/tests/drawing.py" <drawn >facts
        grep -q '^arrow pointer -> copy$' facts && ! grep -q -e 'Python scripting' -e 'gdb 12' err ||
            { echo "with a gdb that cannot draw ($kind), draw-memory did not draw on lldb without a word of gdb's; it said:"; head -n 3 err; tail -n 3 drawn; return 1; }
        status=0
        (cd "$SOURCE_DIR" && PATH="$work/$kind:$PATH" ./draw-memory --debugger gdb "$POINTERS") >out 2>err || status=$?
        [ "$status" -ne 0 ] && [ "$(wc -l <err)" -eq 1 ] && grep -q '^draw-memory: gdb 12 or later, with Python, is not installed here' err ||
            { echo "asked for a gdb that cannot draw ($kind), draw-memory should say so in one line and fail; it exited with $status and said:"; cat err; return 1; }
    done
}

@test "the drawer's record and its text drawing say where each pointer points, from records made by hand" {
    command -v python3 >/dev/null || skip "python3, which the drawer runs in, is not installed"
    python3 "$SOURCE_DIR/tests/records.py"
}

@test "the tracer records a scripted run: its calls, the blocks new and delete make, and where each statement ends" {
    command -v python3 >/dev/null || skip "python3, which the drawer runs in, is not installed"
    python3 "$SOURCE_DIR/tests/tracer.py"
}

@test "the memory drawer draws a copy, a pointer to a pointer, a reference, a null pointer and a call" {
    skip_unless_drawable
    draw "$POINTERS"
    assert_shows '*target = number;' "inside store(), the boxes of main and store should be drawn, with arrows from pointer to copy, pointerToPointer to pointer, target to copy and elsewhere to limit" <<'FACTS'
frame main()
box value, alias = 1 @ 4
box copy = 2 @ 4
box pointer = ● @ POINTER
box pointerToPointer = ● @ POINTER
box nothing = nullptr @ POINTER
says nothing: a null pointer: it points at nothing
box elsewhere = ● @ POINTER
frame store()
box target = ● @ POINTER
box number = 2 @ 4
frame static storage
box limit = 4 @ 4
arrow pointer -> copy
arrow pointerToPointer -> pointer
arrow target -> copy
arrow elsewhere -> limit
FACTS
    assert_shows 'alias = 3;' "after the call, alias = 3 should have changed the box of value, alias" <<'FACTS'
box value, alias = 3 @ 4
says value, alias: alias is a reference (int32_t &)
FACTS
    if grep -q '^frame store()' shown; then
        echo "after the call, store's frame is still drawn"
        return 1
    fi
    # The program's own line, printed by the line after the call, comes
    # between the drawings after the call and after that line.
    sed -n '/^drawing } store() returned$/,/^drawing alias = 3;$/p' facts | grep -c '^output 2$' | grep -q '^1$' ||
        { echo "the line that the program printed after the call does not come between the drawings after the call and after alias = 3"; cat drawn; return 1; }
}

@test "where the source was changed after the program was built, the drawer says so first, with the command that rebuilds it" {
    skip_unless_drawable
    # A copy of a build, made to look older than its source.
    cp "$POINTERS" old-build
    touch -d '2000-01-01 00:00' old-build
    for debugger in gdb lldb; do
        (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory --debugger "$debugger" "$work/old-build") >drawn 2>&1 || true
        [ "$debugger" = gdb ] || ! grep -q "^draw-memory: \(lldb\|lldb's Python module\)" drawn || continue
        skip_if_drawer_could_not_run drawn
        first=$(head -n 1 drawn)
        [ "$first" = "draw-memory: pointers.cpp was changed after old-build was built, so the drawings would show its new lines beside what the old program does; rebuild it first, with the command that built it" ] ||
            { echo "on $debugger, the drawing of a program older than its source does not begin by saying so: $first"; return 1; }
    done
    (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory "$POINTERS") >drawn 2>&1 || true
    if grep -q '^draw-memory: .* was changed after' drawn; then
        echo "the drawer says a build is older than its source, where it is not: $(grep -m 1 'was changed after' drawn)"
        return 1
    fi
}

@test "the memory drawer refuses in one line what it cannot draw, and draws in ASCII where the terminal is not UTF-8, whatever the path" {
    skip_unless_drawable
    command -v objcopy >/dev/null || skip "objcopy, which makes a program without debug information, is not installed"
    objcopy --strip-debug "$POINTERS" without-debug-information
    refused() {
        local what=$1 expected=$2 status=0
        shift 2
        gdb -q -batch -nx "$@" >out 2>err </dev/null || status=$?
        if [ "$status" -eq 0 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q -F "draw-memory: $expected" err; then
            echo "$what, the drawer should say in one line that it $expected, and fail; it exited with $status and said:"
            cat err
            return 1
        fi
    }
    refused "on a program without debug information" "$PWD/without-debug-information has no debug information" \
        -x "$SOURCE_DIR/draw-memory.py" without-debug-information
    refused "with no program" "no program" -x "$SOURCE_DIR/draw-memory.py"
    refused "in gdb 11" "needs gdb 12 or later" -iex 'python gdb.VERSION = "11.2"' -x "$SOURCE_DIR/draw-memory.py" "$POINTERS"
    # A program whose path holds spaces and a letter outside ASCII, in a
    # locale whose character set has no such letter.
    mkdir "odd dir é (x)"
    cp "$POINTERS" "odd dir é (x)/pointers 1"
    for debugger in gdb lldb; do
        (cd "$SOURCE_DIR" && LC_ALL=C ./draw-memory --debugger "$debugger" "$work/odd dir é (x)/pointers 1") >drawn 2>&1 || true
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        if grep -v '^draw-memory: the program exited with status 0$' drawn | grep -q -e '^draw-memory:' -e 'Traceback'; then
            echo "on $debugger, the drawer could not draw a program whose path is not plain ASCII, in the C locale:"
            grep -e '^draw-memory:' -e 'Traceback' drawn
            return 1
        fi
        if LC_ALL=C grep -q '[^ -~]' drawn || ! grep -q -e '^  pointer  *|     \*-----+' drawn; then
            echo "on $debugger, in the C locale, the drawing is not in plain ASCII:"
            cat drawn
            return 1
        fi
    done
}

# The processes whose command line holds the words given, as they are
# (pgrep would take a path's brackets and dollars for a pattern's); not
# this shell's own. Read without a process started for each: there may be
# hundreds.
running() {
    local want="$* " process words line
    for process in /proc/[0-9]*; do
        [ "${process#/proc/}" != "$$" ] && [ "${process#/proc/}" != "$BASHPID" ] || continue
        mapfile -t -d '' words 2>/dev/null <"$process/cmdline" || continue
        line="${words[*]} "
        case "$line" in
            *"$want"*) [[ "$line" == *"bash "* ]] || echo "${process#/proc/}" ;;
        esac
    done
    return 0
}

# Whether lldb, with its Python module, can draw here: else the lldb half
# of a test is left out, as the drawer says why.
lldb_drew() {
    ! grep -q "^draw-memory: \(lldb\|lldb's Python module\)" "$1"
}

@test "a build that GCC optimised is said to be, before the first drawing" {
    skip_unless_drawable
    optimised=$FIXTURES/fixture-optimised
    # GCC keeps its options in the debug information; Clang, here, does not.
    # gdb reads them for main's own unit; lldb has no question for them.
    grep -a -q 'GNU C[^[:cntrl:]]* -O2' "$optimised" ||
        skip "the compiler did not keep its options in the program's debug information, so no debugger can tell"
    (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger gdb "$optimised") >drawn 2>&1 || true
    skip_if_drawer_could_not_run drawn
    said=$(grep -m 1 -e '^draw-memory: fixture-optimised was built optimised (-O2): ' -e '^── ' drawn || true)
    case $said in
        *"was built optimised"*) ;;
        *) echo "the drawer does not say before its first drawing that the program was built with -O2:"; head -n 3 drawn; return 1 ;;
    esac
    (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger gdb "$FIXTURES/fixture-pointers") >drawn 2>&1 || true
    ! grep -q 'built optimised' drawn || { echo "an unoptimised fixture is said to be optimised: $(grep 'built optimised' drawn)"; return 1; }
}

@test "a variable an optimised build keeps in a register, or computes, is never drawn at an address, on gdb and lldb" {
    skip_unless_drawable
    for debugger in gdb lldb; do
        (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" "$FIXTURES/fixture-registers") >drawn 2>&1 || true
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        grep -q '^draw-memory: the program exited with status 0$' drawn ||
            { echo "on $debugger, the drawer did not draw the optimised program to its end: $(grep '^draw-memory' drawn | head -n 1)"; return 1; }
        # No variable lives in the first page of memory, which no system maps.
        if grep -E -q 'bytes? at 0x[0-9a-f]{1,3}$' drawn; then
            echo "on $debugger, a variable kept in a register is drawn at an address no variable can have: $(grep -E -m 1 'bytes? at 0x[0-9a-f]{1,3}$' drawn | tr -s ' ')"
            return 1
        fi
    done
}

@test "the program's end is said in one line as it was, its arguments handed on, and the drawer's status follows it, on gdb and lldb" {
    skip_unless_drawable
    ends=$FIXTURES/fixture-ends
    for debugger in gdb lldb; do
        while IFS='|' read -r how expected said; do
            status=0
            (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" "$ends" "$how") >drawn 2>&1 || status=$?
            lldb_drew drawn || continue 2
            skip_if_drawer_could_not_run drawn
            last=$(grep '^draw-memory: ' drawn | tail -n 1)
            if [ "$status" -ne "$expected" ] || [ "$last" != "draw-memory: $said" ]; then
                echo "on $debugger, a program run as 'fixture-ends $how' ended the drawer with $status, not $expected, and its last word was: $last"
                return 1
            fi
        done <<'CASES'
return|0|the program exited with status 0
exit|3|the program exited with status 3, in the step from: if (exiting) std::exit(3);
abort|134|the program was ended by SIGABRT (Aborted) in: if (aborting) std::abort();
catch|0|the program exited with status 0
CASES
        # The signal it raised reached its handler, as it would without the drawer.
        grep -q '^catch 435 1$' drawn && grep -q '^draw-memory: the program received SIGTERM (Terminated) in: .*, and ran on$' drawn ||
            { echo "on $debugger, the signal the program raised and caught is not said, or did not reach it:"; grep -e '^draw-memory' -e '^catch' drawn; return 1; }
    done
}

@test "a program killed by SIGKILL is never said to have exited, nor one that exits with status 9 to be killed, on gdb and lldb" {
    skip_unless_drawable
    killed=$FIXTURES/fixture-killed
    # lldb 14 says a SIGKILL as an exit with status 9: where the drawer
    # cannot tell the two, it says both.
    doubt="the program exited with status 9, or was killed by SIGKILL (lldb says the two alike)"
    while IFS='|' read -r debugger how expected said; do
        status=0
        (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" "$killed" "$how") >drawn 2>&1 || status=$?
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        last=$(grep '^draw-memory: ' drawn | tail -n 1)
        # Where it ended may follow.
        if [ "$status" -ne "$expected" ] || { [ "$last" != "draw-memory: $said" ] &&
                [[ "$last" != "draw-memory: $said in "* && "$last" != "draw-memory: $said, in "* ]]; }; then
            echo "on $debugger, a program run as 'fixture-killed $how' ended the drawer with $status, not $expected, and its last word was: $last"
            return 1
        fi
    done <<CASES
gdb|kill|137|the program was ended by SIGKILL (Killed)
gdb|9|9|the program exited with status 9
gdb|8|8|the program exited with status 8
lldb|kill|9|$doubt
lldb|9|9|$doubt
lldb|8|8|the program exited with status 8
CASES
}

@test "a program that writes to a closed pipe is ended by SIGPIPE as it is alone, on gdb and lldb" {
    skip_unless_drawable
    local alone=0 status
    "$FIXTURES/fixture-brokenpipe" >alone || alone=$?
    [ "$alone" -eq 141 ] || skip "alone, the fixture is not ended by SIGPIPE here (status $alone), so there is nothing to compare"
    for debugger in gdb lldb; do
        status=0
        (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" "$FIXTURES/fixture-brokenpipe") >drawn 2>&1 ||
            status=$?
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        # lldb starts a static program as it is, with lldb-server's SIGPIPE
        # ignored (HACKING says why).
        if [ "$debugger" = lldb ] && linked_statically "$FIXTURES/fixture-brokenpipe"; then
            continue
        fi
        if [ "$status" -ne 141 ] || grep -q '^wrote' drawn ||
                [[ "$(grep '^draw-memory' drawn | tail -n 1)" != "draw-memory: the program was ended by SIGPIPE (Broken pipe) in: "* ]]; then
            echo "on $debugger, a program that SIGPIPE ends alone ran on past its write to a closed pipe, or was not said to be ended by it; the drawer exited with $status and said: $(grep -e '^draw-memory' -e '^wrote' drawn | tail -n 1)"
            return 1
        fi
    done
}

@test "a child process the program makes, by fork() or system(), runs free, and its parent gets how it ended, on gdb and lldb" {
    skip_unless_drawable
    [ "$TARGET_SYSTEM" != Windows ] || skip "Windows has no fork()"
    for debugger in gdb lldb; do
        status=0
        (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" "$FIXTURES/fixture-spawn") >drawn 2>&1 || status=$?
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        ! grep -q "Couldn't write debug register" drawn ||
            skip "this machine refuses the debug registers, which gdb clears in a child process as it follows fork()"
        if [ "$status" -ne 0 ] || ! grep -q '^child 7$' drawn || ! grep -q '^shell 5$' drawn; then
            echo "on $debugger, the drawer ended with $status, and the parent printed: $(grep -e '^child' -e '^shell' drawn | paste -sd ' ' - | grep . || echo nothing); it said, last: $(grep '^draw-memory' drawn | tail -n 1)"
            return 1
        fi
    done
}

@test "a second thread runs while main's is drawn, every line of main's drawn, and what it frees never said to be never freed, on gdb and lldb" {
    skip_unless_drawable
    [ "$TARGET_SYSTEM" != Windows ] || skip "the fixture starts its thread on Unix only"
    for debugger in gdb lldb; do
        status=0
        (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" "$FIXTURES/fixture-threads") >drawn 2>&1 || status=$?
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        ! grep -q "Couldn't write debug register" drawn ||
            skip "this machine refuses the debug registers, which gdb sets in each new thread"
        if [ "$status" -ne 0 ] || ! grep -q '^worker 42$' drawn; then
            echo "on $debugger, the drawer ended with $status, and the program printed: $(grep '^worker' drawn || echo nothing); it said, last: $(grep '^draw-memory' drawn | tail -n 1)"
            return 1
        fi
        if ! grep -q '^── worker.join();$' drawn || ! grep -q '^── std::printf("worker %d\\n", result);$' drawn; then
            echo "on $debugger, main's lines after the thread started are not all drawn; drawn: $(grep '^── ' drawn | paste -sd '|' -)"
            return 1
        fi
        # Said after the drawing of the statement that started the first,
        # which ended in it.
        before=$(sed -n -e '/^draw-memory: the program started a thread/q' -e '/^── /p' drawn | tail -n 1)
        if [ "$before" != '── std::thread([&result] { result = 41; }).join();' ] || ! grep -q '^draw-memory: the program started a thread' drawn; then
            echo "on $debugger, the thread started is not said after the statement that started it, but after: ${before:-nothing}"
            return 1
        fi
        # Each thread frees the block std::thread made for it, unseen.
        if grep -q '^never freed' drawn || ! grep -q '^not seen freed' drawn; then
            echo "on $debugger, the blocks the threads freed are said to be: $(grep -e '^never freed' -e '^not seen freed' drawn | paste -sd '|' -)"
            return 1
        fi
    done
}

@test "a program that ends with a thread still running is said to end as it did, in one line, by drawers at once on one CPU, on gdb and lldb" {
    skip_unless_drawable
    taskset -c 0 true 2>/dev/null || skip "this machine cannot pin a process to one CPU (taskset)"
    local run debugger
    # Many at once: the thread's end and the program's race in the debugger.
    for debugger in gdb lldb; do
        for run in 1 2 3 4 5 6 7 8; do
            (cd "$SOURCE_DIR" && timeout -k 5 200 taskset -c 0 ./draw-memory --debugger "$debugger" "$FIXTURES/fixture-detached" &&
                echo "status 0" || echo "status $?") >"$work/$debugger-$run" 2>&1 &
        done
    done
    wait
    for debugger in gdb lldb; do
        for run in 1 2 3 4 5 6 7 8; do
            run=$work/$debugger-$run
            skip_if_drawer_could_not_run "$run"
            lldb_drew "$run" || continue
            ! grep -q "Couldn't write debug register" "$run" ||
                skip "this machine refuses the debug registers, which gdb sets in each new thread"
            if [ "$(tail -n 2 "$run")" != "draw-memory: the program exited with status 5
status 5" ] || grep -q -e '^\[Thread' -e 'Traceback' -e "Couldn't" "$run"; then
                echo "on $debugger, one of 8 drawers at once on one CPU did not say in one line that the program exited with status 5, with that status:"
                grep -e '^draw-memory' -e '^\[' -e 'Traceback' -e 'error' -e '^status' "$run"
                return 1
            fi
        done
    done
}

@test "drawers run at once on one CPU each end with their drawings, and change nothing a program computes, a lambda's captures included, on gdb and lldb" {
    skip_unless_drawable
    taskset -c 0 true 2>/dev/null || skip "this machine cannot pin a process to one CPU (taskset)"
    local runs=() run program debugger
    for debugger in gdb lldb; do
        for program in "$FIXTURES"/fixture-{lambdas,functions,pointers,nodes}; do
            run=$debugger-$(basename "$program")
            runs+=("$run")
            # A hang is said by its name, well inside CTest's bound.
            (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 timeout -k 5 200 taskset -c 0 ./draw-memory --debugger "$debugger" "$program" ||
                echo "status $?") >"$work/$run" 2>&1 &
        done
    done
    wait
    for run in "${runs[@]}"; do
        program=$FIXTURES/${run#*-}
        skip_if_drawer_could_not_run "$run"
        if [ "${run%%-*}" = lldb ] && grep -q -e '^draw-memory: lldb is not installed' -e "^draw-memory: lldb's Python module" "$run"; then
            continue
        fi
        if grep -q '^status 12[45]$' "$run"; then
            echo "the drawer of $(basename "$program") on ${run%%-*}, one of ${#runs[@]} at once on one CPU, did not end within 200 s"
            return 1
        fi
        python3 "$SOURCE_DIR/tests/drawing.py" <"$run" >facts
        grep -q '^drawing ' facts || { echo "the drawer of $(basename "$program") on ${run%%-*}, one of ${#runs[@]} at once on one CPU, drew nothing:"; tail -n 3 "$run"; return 1; }
        computes_as_alone "$program" "$run"
    done
}

@test "a line that loops on itself is drawn up to the limit, and a Ctrl-C or SIGTERM ends the drawer, the debugger and the program, keeping what was drawn" {
    skip_unless_drawable
    ends=$FIXTURES/fixture-ends
    for debugger in gdb lldb; do
        line=$(grep -n '^    if (same(how, "spin")) for' "$SOURCE_DIR/tests/fixtures/ends.cpp" | cut -d: -f1)
        (cd "$SOURCE_DIR" && timeout 120 ./draw-memory --debugger "$debugger" --limit 3 --lines "$line" "$ends" spin) >drawn 2>&1 || true
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        # The first is headed as the call of same() it makes.
        loops=$(grep -c -e '^── if (same(how, "spin")) for' -e '^── → same() called, in: if (same(how, "spin")) for' drawn || true)
        if [ "$loops" -ne 3 ] || ! grep -q '^spin 200000435 0$' drawn; then
            echo "on $debugger, a line that loops on itself 200000000 times gave $loops drawings, not 3 up to the limit, and the program's last line is: $(grep '^spin' drawn)"
            return 1
        fi
        # A run that never ends, stopped as a learner stops it.
        for stop in INT TERM; do
            mkdir -p "tmp-$stop"
            TMPDIR=$work/tmp-$stop setsid bash -c 'cd "$1" && shift && exec ./draw-memory "$@"' _ "$SOURCE_DIR" \
                --debugger "$debugger" --limit 2 --page "$work/$stop.html" --trace "$work/$stop.jsonl" "$ends" forever >drawn 2>&1 &
            drawer=$!
            # Once the program runs, the drawings up to the limit take a
            # second or two.
            for _ in $(seq 60); do [ -z "$(running "$ends" forever)" ] || break; sleep 1; done
            sleep 4
            if [ "$stop" = INT ]; then kill -INT -- "-$drawer"; else kill -TERM "$drawer"; fi
            status=0
            wait "$drawer" || status=$?
            sleep 1
            left=$(running "$ends" forever)
            [ -z "$left" ] || kill -KILL $left
            expected=$([ "$stop" = INT ] && echo 130 || echo 143)
            if [ "$status" -ne "$expected" ] || [ -n "$left" ] || grep -q Traceback drawn || [ ! -s "$stop.html" ] ||
                    [ "$(wc -l <"$stop.jsonl")" -ne 2 ] || [ -n "$(ls -A "tmp-$stop")" ]; then
                echo "on $debugger, SIG$stop ended the drawer with $status, not $expected; left running: ${left:-nothing}; left in TMPDIR: $(ls -A "tmp-$stop"); page written: $([ -s "$stop.html" ] && echo yes || echo no); steps in the trace: $(wc -l <"$stop.jsonl"), not 2; it said:"
                grep -v -e '^ ' -e '^$' drawn | tail -n 5
                return 1
            fi
        done
    done
}

# Whether a drawer that a Ctrl-C ended with the status given ended with
# 130 and one line (in early.out) that it stopped, leaving nothing running
# and nothing in its TMPDIR (tmp-early); else says so, first.
stopped_in_one_line() {
    local debugger=$1 when=$2 status=$3 said
    for _ in $(seq 50); do [ -n "$(running "$work/early")" ] || break; sleep 0.1; done
    said=$(grep -c '^draw-memory: stopped ' early.out || true)
    if [ "$status" -ne 130 ] || [ "$said" -ne 1 ] || grep -q -e Traceback -e Error early.out ||
            [ -n "$(ls -A tmp-early)" ] || [ -n "$(running "$work/early")" ]; then
        echo "on $debugger, a Ctrl-C $when did not end the drawer with status 130 and one line, leaving nothing: it ended with $status, said $said times that it stopped; left in TMPDIR: $(ls -A tmp-early); left running: $(running "$work/early"); it said:"
        grep -v -e '^ ' -e '^$' -e '^──' early.out | head -n 5
        return 1
    fi
}

@test "the debugger and the program end with the drawer, even a drawer killed, a closed pipe ends it quietly, and a Ctrl-C as it starts ends it in one line, leaving nothing, on gdb and lldb" {
    skip_unless_drawable
    # Killed once the program runs on after the limit, free: started here,
    # both at once, and killed after the pipes' runs. (What a drawer killed
    # so leaves in its TMPDIR, nothing can remove.)
    mkdir tmp
    for debugger in gdb lldb; do
        cp "$FIXTURES/fixture-ends" "killed-$debugger"
        (cd "$SOURCE_DIR" && TMPDIR=$work/tmp exec ./draw-memory --debugger "$debugger" --limit 1 "$work/killed-$debugger" forever) \
            >"killed-$debugger.out" 2>&1 </dev/null 3>&- &
        echo $! >"killed-$debugger.pid"
    done
    for debugger in gdb lldb; do
        cp "$POINTERS" "piped-$debugger"
        (cd "$SOURCE_DIR" && TMPDIR=$work/tmp timeout -k 5 60 ./draw-memory --debugger "$debugger" "$work/piped-$debugger") 2>piped.err </dev/null |
            head -n 1 >/dev/null
        status=${PIPESTATUS[0]}
        lldb_drew piped.err || continue
        skip_if_drawer_could_not_run piped.err
        for _ in $(seq 50); do [ -n "$(running "$work/piped-$debugger")" ] || break; sleep 0.1; done
        if [ "$status" -ne 141 ] || [ -s piped.err ] || [ -n "$(running "$work/piped-$debugger")" ]; then
            echo "on $debugger, drawn into a pipe closed early (| head -n 1), the drawer ended with $status, not 141 as a program a closed pipe ends, or said something, or left its program running: $(cat piped.err)"
            return 1
        fi
    done
    for debugger in gdb lldb; do
        drawer=$(cat "killed-$debugger.pid")
        shows '^draw-memory: stopped drawing after 1 drawing' "killed-$debugger.out" "$drawer"
        kill -KILL "$drawer" 2>/dev/null || true
        wait "$drawer" 2>/dev/null || true
    done
    for debugger in gdb lldb; do
        lldb_drew "killed-$debugger.out" || continue
        skip_if_drawer_could_not_run "killed-$debugger.out"
        for _ in $(seq 50); do [ -n "$(running "$work/killed-$debugger")" ] || break; sleep 0.1; done
        left=$(running "$work/killed-$debugger")
        # lldb cannot follow setpriv's exec into a program with no loader,
        # so a static one is started as it is, and outlives a drawer killed
        # while it runs free after the limit.
        if [ "$debugger" = lldb ] && [ -n "$left" ] && ! readelf -l "$work/killed-lldb" 2>/dev/null | grep -q 'program interpreter'; then
            kill -KILL $left 2>/dev/null || true
            continue
        fi
        if [ -n "$left" ]; then
            echo "on $debugger, the drawer was killed (SIGKILL), and its program or debugger still runs: $(for each in $left; do tr '\0' ' ' <"/proc/$each/cmdline"; echo; done)"
            return 1
        fi
    done
    # A Ctrl-C as the drawer starts, before its handlers are set: at
    # moments after Python itself has started (before that, Python ends on
    # it, silent or in its own words of its site module, not the drawer's),
    # and on gdb the moment gdb starts.
    began=$EPOCHREALTIME
    python3 -c pass
    python=$(echo "$EPOCHREALTIME $began" | awk '{ print $1 - $2 }')
    cp "$FIXTURES/fixture-ends" early
    mkdir tmp-early
    for debugger in gdb lldb; do
        judged=0
        for after in 0.05 0.25 0.6; do
            status=0
            (cd "$SOURCE_DIR" && TMPDIR=$work/tmp-early exec timeout --preserve-status -k 20 -s INT \
                "$(echo "$python $after" | awk '{ print $1 + $2 }')" ./draw-memory --debugger "$debugger" "$work/early" forever) \
                >early.out 2>&1 </dev/null || status=$?
            lldb_drew early.out || continue 2
            skip_if_drawer_could_not_run early.out
            # Python's own start, slower on a loaded machine than measured:
            # in its site module, or before the drawer's first line runs
            # (its words name line 0, or no line at all).
            if grep -q -e init_import_site -e '<frozen site>' early.out || { [ "$status" -eq 130 ] && [ ! -s early.out ]; } || {
                grep -q -x KeyboardInterrupt early.out &&
                    ! grep -q -v -x -e 'Traceback (most recent call last):' -e '  File ".*draw-memory", line 0, in <module>' \
                        -e KeyboardInterrupt early.out
            }; then
                continue
            fi
            stopped_in_one_line "$debugger" "$after s after Python started" "$status" || return 1
            judged=$((judged + 1))
        done
        [ "$judged" -gt 0 ] || { echo "on $debugger, every Ctrl-C came before Python had started, the last $after s after"; return 1; }
    done
    TMPDIR=$work/tmp-early setsid bash -c 'cd "$1" && shift && exec ./draw-memory "$@"' _ "$SOURCE_DIR" \
        --debugger gdb "$work/early" forever >early.out 2>&1 </dev/null 3>&- &
    drawer=$!
    for _ in $(seq 2000); do [ -z "$(running --args "$work/early")" ] && kill -0 "$drawer" 2>/dev/null || break; done
    kill -INT -- "-$drawer" 2>/dev/null || true
    status=0
    wait "$drawer" || status=$?
    stopped_in_one_line gdb "the moment gdb started" "$status" || return 1
}

@test "the page is written whole, and never over the program, its source or any file it did not write, nor are the learner's files touched" {
    skip_unless_drawable
    ends=$FIXTURES/fixture-ends
    cp "$SOURCE_DIR/tests/fixtures/ends.cpp" notes.cpp
    cp "$ends" program
    mkdir folder
    echo "the learner's own" >memory.html.output
    while IFS='|' read -r page said; do
        status=0
        (cd "$SOURCE_DIR" && ./draw-memory --page "$page" "$work/program") >out 2>err || status=$?
        if [ "$status" -eq 0 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q -F -- "$said" err || [ -s out ] ||
                ! cmp -s program "$ends" || ! cmp -s notes.cpp "$SOURCE_DIR/tests/fixtures/ends.cpp"; then
            echo "--page '$page' should be refused in one line that says '$said', with nothing changed; it exited with $status and said:"
            cat err out
            return 1
        fi
    done <<CASES
$work/program|which the page would overwrite
$work/notes.cpp|which is not a page the drawer wrote
$work/folder|a folder
|--page needs the name of a file
$work/none/memory.html|which is not a folder
CASES
    # Written twice over, the drawer's own page is made again, whole.
    for run in 1 2; do
        mkdir -p tmp
        status=0
        (cd "$SOURCE_DIR" && TMPDIR=$work/tmp ./draw-memory --page "$work/memory.html" "$work/program") >out 2>&1 || status=$?
        skip_if_drawer_could_not_run out
        [ "$status" -eq 0 ] || { echo "the drawer could not write its page, the time $run:"; cat out; return 1; }
        tail -n 1 memory.html | grep -q '^</html>$' || { echo "the page written the time $run does not end where a page ends"; return 1; }
        [ -z "$(ls -A tmp)" ] && [ "$(ls -A | grep -c '^\.draw-memory-')" -eq 0 ] ||
            { echo "the drawer left files behind: $(ls -A tmp) $(ls -A | grep '^\.draw-memory-')"; return 1; }
    done
    [ "$(cat memory.html.output)" = "the learner's own" ] || { echo "the drawer changed the learner's memory.html.output"; return 1; }
}

# The drawer's own files of a run in this folder, and what each holds, to
# tell that a run refused changed nothing; and whether a file is a page or a
# trace the drawer wrote.
contents() {
    find . -maxdepth 1 -type f ! -name out ! -name err -exec cksum {} + | sort -k 3
}
is_page() {
    head -n 1 "$1" | grep -q '^<!DOCTYPE html>$' && tail -n 1 "$1" | grep -q '^</html>$'
}
is_trace() {
    head -n 1 "$1" | python3 -c 'import json, sys; sys.exit("statement" not in json.loads(sys.stdin.readline()))' 2>/dev/null
}

@test "--page and --trace write only a file the drawer made, refuse any other in one line before the run, and leave one written during the run as it is, on gdb and lldb" {
    skip_unless_drawable
    command -v c++ >/dev/null || skip "c++, which builds the program that writes files, is not installed"
    cat >writer.cpp <<'SOURCE'
// Writes a line to each file its arguments name.
#include <cstdio>
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::FILE* file = std::fopen(argv[i], "w");
        if (file != nullptr) {
            std::fputs("the program's own\n", file);
            std::fclose(file);
        }
    }
    return 0;
}
SOURCE
    c++ -g -O0 -o writer writer.cpp
    echo "the learner's own" >notes.txt
    printf 'my notes on\n%s\n' '<meta name="generator" content="draw-memory">' >marked.html
    echo '{"name": "a line of JSON of the learner'"'"'s"}' >lines.jsonl
    mkfifo fifo
    ln -s notes.txt link
    own=$SOURCE_DIR/drawer/as_page.py
    cp "$own" own.saved
    before=$(contents)
    while IFS='|' read -r option path other other_path what; do
        status=0
        words=("$option" "$path")
        [ -z "$other" ] || words+=("$other" "$other_path")
        (cd "$SOURCE_DIR" && timeout -k 5 20 ./draw-memory --debugger gdb "${words[@]}" "$work/writer") >out 2>err </dev/null || status=$?
        if ! cmp -s "$own" own.saved; then
            cp own.saved "$own"
            echo "draw-memory ${words[*]} wrote over the drawer's own $own (put back as it was)"
            return 1
        fi
        if [ "$status" -ne 2 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q '^draw-memory: ' err || [ -s out ] ||
                [ "$(contents)" != "$before" ]; then
            echo "draw-memory ${words[*]}, $what, should be refused in one line with status 2, nothing written; it exited with $status and said:"
            cat err out
            diff <(echo "$before") <(contents)
            return 1
        fi
    done <<CASES
--page|$work/writer|||the program itself
--trace|$work/writer.cpp|||the program's source
--page|$work/notes.txt|||a file of the learner's
--page|$work/marked.html|||a file that only names the drawer's mark
--trace|$work/lines.jsonl|||a file of JSON lines not the drawer's
--trace|$work/fifo|||a FIFO
--trace|/dev/null|||a device
--page|$work/link|||a link to a file of the learner's
--page|$own|||a file of the drawer's own
--page|$work/one.html|--trace|$work/one.html|the same file for both
--page|$work/one.html|--trace|$work/./one.html|two names of one file for both
--page||||an empty name
--trace||||an empty name
CASES
    # A new file and an empty one are written, and what the drawer wrote
    # is written over; a file the program writes during the run is left as
    # the program wrote it, the drawer's own put beside it, and said where.
    : >trace.jsonl
    while IFS='|' read -r debugger page trace written kept; do
        status=0
        (cd "$SOURCE_DIR" && timeout -k 5 60 ./draw-memory --debugger "$debugger" ${page:+--page "$work/$page"} \
            ${trace:+--trace "$work/$trace"} "$work/writer" ${kept:+"$work/$kept"}) >out 2>&1 </dev/null || status=$?
        lldb_drew out || continue
        skip_if_drawer_could_not_run out
        for file in $written; do
            if [ "$status" -ne 0 ] || ! { is_page "$file" || is_trace "$file"; }; then
                echo "on $debugger, the drawer did not write $file, which it may write (status $status):"
                grep '^draw-memory' out
                return 1
            fi
        done
        for file in $kept; do
            beside=$(sed -n "s|^draw-memory: $work/$file was written during the run.* to $work/\(\.draw-memory-[^/]*\) instead$|\1|p" out)
            if [ "$status" -ne 0 ] || [ "$(cat "$file")" != "the program's own" ] || [ -z "$beside" ] ||
                    ! { is_page "$beside" || is_trace "$beside"; }; then
                echo "on $debugger, the drawer did not leave $file as the program wrote it during the run, and say in one line where its own went (status $status); $file holds: $(head -c 60 "$file" | head -n 1)"
                grep '^draw-memory' out
                return 1
            fi
            rm "$beside" "$file"
        done
    done <<CASES
gdb|page.html|trace.jsonl|page.html trace.jsonl|
gdb|results.html|trace.jsonl|trace.jsonl|results.html
lldb||results.jsonl||results.jsonl
CASES
}

@test "nothing the program prints or is named can script its page, and the page holds the output once, however many steps" {
    skip_unless_drawable
    cp "$FIXTURES/fixture-ends" DATA
    ./DATA loud >printed
    (cd "$SOURCE_DIR" && ./draw-memory --page "$work/hostile.html" "$work/DATA" loud) >drawn 2>&1 || true
    skip_if_drawer_could_not_run drawn
    [ -s hostile.html ] || { echo "the drawer wrote no page:"; cat drawn; return 1; }
    said=$(python3 - hostile.html printed <<'PYTHON'
import json, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
data = re.search(r'<script id="data" type="application/json">(.*?)</script>', page, re.S)
if data is None:
    sys.exit("the page has no data where its script reads it")
if "<" in data.group(1):
    sys.exit("the page's data holds a <, which can end the element it is in or open a comment")
run = json.loads(data.group(1))
if "".join(run["printed"]) != open(sys.argv[2], encoding="utf-8").read():
    sys.exit("the output the page holds is not what the program printed")
if "<title>Memory of DATA</title>" not in page:
    sys.exit("the page's title is not 'Memory of DATA'")
if len(page) > 2 * len(open(sys.argv[2]).read()) + 4000 * len(run["steps"]):
    sys.exit("the page is %d bytes for %d steps and %d bytes of output: the output is held more than once"
             % (len(page), len(run["steps"]), len(open(sys.argv[2]).read())))
PYTHON
    ) || { echo "$said"; return 1; }
    skip_unless_browser
    said=$(node "$SOURCE_DIR/tests/hostile.js" hostile.html "$(head -n 1 printed)" "$browser") || { echo "in the browser, $said"; return 1; }
}

@test "the program's standard input, output and error are its own, on gdb and lldb, and every refusal of draw-memory is one line in the terms typed" {
    skip_unless_drawable
    ends=$FIXTURES/fixture-ends
    for debugger in gdb lldb; do
        (cd "$SOURCE_DIR" && echo hello | ./draw-memory --debugger "$debugger" "$ends" echo) >out 2>err || true
        lldb_drew err || continue
        skip_if_drawer_could_not_run err
        if ! grep -q '^read hello$' out || ! grep -q '^to standard error$' err || grep -q '^to standard error$' out; then
            echo "on $debugger, the program did not read its standard input, or write its output and its error each to its own: $(grep -e '^read' out) / $(grep -v '^draw-memory' err | head -n 1)"
            return 1
        fi
        # With --page too, its standard error, a file, gets what it wrote there.
        (cd "$SOURCE_DIR" && echo hello | ./draw-memory --debugger "$debugger" --page "$work/page.html" "$ends" echo) >out 2>err ||
            true
        grep -q '^to standard error$' err ||
            { echo "on $debugger, with --page, what the program wrote to its standard error, a file, is not there:"; cat err; return 1; }
    done
    touch not-a-program
    while IFS='|' read -r options program said; do
        status=0
        # The options are words of their own; the program's path may hold spaces.
        # shellcheck disable=SC2086
        (cd "$SOURCE_DIR" && ./draw-memory $options "$program") >out 2>err || status=$?
        if [ "$status" -eq 0 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q '^draw-memory: ' err || ! grep -q -F -- "$said" err || [ -s out ]; then
            echo "draw-memory $options $program should refuse in one line that says '$said'; it exited with $status and said:"
            cat err out
            return 1
        fi
    done <<CASES
--lines 9-2|$ends|--lines 9-2 runs backwards, so it draws nothing
--lines 0|$ends|--lines 0 names line 0, and a source's lines count from 1
--lines 0-5,7|$ends|--lines 0-5 names line 0
--lines abc|$ends|--lines should list lines and ranges of lines
--lines 900|$ends|--lines 900 draws nothing: ends.cpp has
--limit many|$ends|--limit should be a number of drawings
--bogus|$ends|unrecognized arguments: --bogus
|$work/not-a-program|is not executable
|$work/nothing-here|there is no $work/nothing-here
CASES
    # What is not a program of this machine's is said to be, in one line,
    # before a debugger starts: here, one that would leaves its mark.
    mkdir debuggers
    for debugger in gdb lldb; do
        printf '#!/bin/sh\ntouch %q\nexit 1\n' "$work/a debugger started" >"debuggers/$debugger"
        chmod +x "debuggers/$debugger"
    done
    printf '#!/bin/sh\necho hello\n' >script.sh
    printf 'not a program\n' >plain
    chmod +x script.sh plain
    cases="/dev/null|/dev/null is not a program but a device
$work/script.sh|$work/script.sh is a script, not a program
$work/gone/deeper/program|there is no folder $work/gone, so no $work/gone/deeper/program
$work/plain/program|there is no $work/plain/program: $work/plain is a file, not a folder"
    [ "$(uname -s)" != Linux ] || cases+="
$work/plain|$work/plain is not a program: it is not in ELF"
    if command -v aarch64-linux-gnu-g++ >/dev/null && [ "$(uname -m)" != aarch64 ]; then
        echo 'int main() { return 0; }' >arm.cpp
        aarch64-linux-gnu-g++ -g arm.cpp -o arm
        cases+="
$work/arm|$work/arm is built for 64-bit ARM (aarch64), and this machine is $(uname -m)"
    fi
    while IFS='|' read -r program said; do
        for debugger in gdb lldb; do
            status=0
            (cd "$SOURCE_DIR" && PATH="$work/debuggers:$PATH" ./draw-memory --debugger "$debugger" "$program") >out 2>err ||
                status=$?
            if [ "$status" -eq 0 ] || [ "$(wc -l <err)" -ne 1 ] || ! grep -q -F -- "draw-memory: $said" err || [ -s out ] ||
                [ -e "a debugger started" ]; then
                echo "draw-memory --debugger $debugger $program should refuse in one line that '$said', before a debugger starts; it exited with $status$([ ! -e "a debugger started" ] || echo ", after starting $debugger,") and said:"
                cat err out
                return 1
            fi
        done
    done <<<"$cases"
    # A standard input, output or error closed as the drawer starts is the
    # program's closed one, never a pipe of the drawer's: it reads an end of
    # file, and runs to its end.
    for debugger in gdb lldb; do
        for closed in input output error; do
            status=0
            case $closed in
                input) (cd "$SOURCE_DIR" && ./draw-memory --debugger "$debugger" "$ends" echo) >out 2>err <&- || status=$? ;;
                output) (cd "$SOURCE_DIR" && ./draw-memory --debugger "$debugger" "$ends" echo) 2>err >&- </dev/null || status=$? ;;
                error) (cd "$SOURCE_DIR" && ./draw-memory --debugger "$debugger" "$ends" echo) >out 2>&- </dev/null || status=$? ;;
            esac
            [ "$closed" != output ] || : >out
            [ "$closed" != error ] || : >err
            lldb_drew err || continue
            if [ "$status" -ne 0 ] || grep -q -v -e '^to standard error$' -e '^draw-memory: the program exited with status 0$' err ||
                { [ "$closed" != output ] && ! grep -q '^echo 435 0$' out; }; then
                echo "on $debugger, with its standard $closed closed, the program did not run to its end, or the drawer said more than its end; it exited with $status and said: $(grep -v '^to standard error$' err | head -n 1)"
                return 1
            fi
        done
    done
    # gdb starts the program through the learner's shell.
    (cd "$SOURCE_DIR" && SHELL=/bin/false ./draw-memory --debugger gdb "$ends") >out 2>err || true
    [ "$(wc -l <err)" -eq 1 ] && grep -q -F 'gdb starts programs through SHELL, here /bin/false' err ||
        { echo "with SHELL=/bin/false, the drawer did not say in one line why gdb could not start the program:"; cat err; return 1; }
}

# A terminal for the drawer: a pseudo-terminal that script, from util-linux,
# opens.
skip_unless_terminal() {
    script --version 2>/dev/null | grep -q util-linux ||
        skip "script from util-linux, which gives the drawer a terminal, is not installed"
    script -qec true /dev/null </dev/null >/dev/null 2>&1 || skip "script could not open a pseudo-terminal here"
}

# Waits, up to a minute, until the file shows the pattern, or the process
# has ended.
shows() {
    for _ in $(seq 600); do
        grep -a -q -e "$1" "$2" && return 0
        kill -0 "$3" 2>/dev/null || return 0
        sleep 0.1
    done
}

@test "a long run to a page shows how far it is on the terminal, in one line written over, gone at its end, and nothing of it elsewhere" {
    skip_unless_drawable
    skip_unless_terminal
    loop=$FIXTURES/fixture-loop
    WORK=$work LOOP=$loop script -qec \
        'cd "$SOURCE_DIR" && exec timeout 120 ./draw-memory --debugger gdb --page "$WORK/page.html" --limit 1500 "$LOOP"' \
        /dev/null </dev/null >terminal 2>&1 || true
    tr -d '\r' <terminal >said
    skip_if_drawer_could_not_run said
    # Each writing of the line starts at the line's start, and clears what
    # was left of the one before.
    tr '\r' '\n' <terminal | sed 's/\x1b\[K$//' >lines
    grep -q -E '^draw-memory: [0-9]+ drawings of at most 1500, [0-9]+ s$' lines ||
        { echo "a run of some seconds to a page showed no line of how far it was; the terminal showed: $(tr -d '\r' <terminal | tail -c 200)"; return 1; }
    # The terminal as it shows it at the end: a CR goes back to the line's
    # start, ESC [ K clears the rest of it.
    python3 -c 'import re, sys
for line in open(sys.argv[1], encoding="utf-8", newline="").read().replace("\r\n", "\n").split("\n"):
    shown, at = "", 0
    for piece in re.split("(\r|\x1b\\[K)", line):
        if piece == "\r":
            at = 0
        elif piece == "\x1b[K":
            shown = shown[:at]
        else:
            shown, at = shown[:at] + piece + shown[at + len(piece):], at + len(piece)
    if shown:
        print(shown)' terminal >screen
    ! grep -q 'drawings of at most' screen && [ "$(tail -n 1 screen)" = "draw-memory: wrote the 1500 steps of the run to $work/page.html" ] ||
        { echo "the line of how far it was is not gone at the end: the terminal shows: $(tail -n 2 screen | tr '\n' '|')"; return 1; }
    (cd "$SOURCE_DIR" && ./draw-memory --debugger gdb --page "$work/page.html" --limit 1500 "$loop") >/dev/null 2>errors
    ! grep -q 'drawings of at most' errors || { echo "with standard error not a terminal, the line of how far it was went there too"; return 1; }
}

@test "with --page on a terminal, what the program prints shows there as it prints it, its prompt before the answer is typed, the page holds it once, and the drawer's last line starts a line" {
    skip_unless_drawable
    ends=$FIXTURES/fixture-ends
    # A prompt written and a word read in one statement: shown only at the
    # drawing after it, the prompt would come after its answer.
    "$ends" prompt </dev/null | grep -q 'name? ' ||
        skip "fixture-ends has no prompt mode: a prompt flushed and a word read in one statement"
    skip_unless_terminal
    echo Ada | "$ends" prompt >printed
    for debugger in gdb lldb; do
        rm -f answer page.html
        mkfifo answer
        # Opened both ways, so that neither this test nor the drawer waits for
        # the other to open it.
        exec {answer}<>answer
        # The paths go through the environment: they may hold spaces, or
        # characters a shell acts on.
        SHELL=/bin/sh DEBUGGER=$debugger ENDS=$ends WORK=$work script -qec \
            'cd "$SOURCE_DIR" && exec timeout 120 ./draw-memory --debugger "$DEBUGGER" --page "$WORK/page.html" "$ENDS" prompt page <"$WORK/answer" 2>"$WORK/errors"' \
            /dev/null </dev/null >terminal 2>&1 3>&- &
        drawer=$!
        shows 'name? ' terminal "$drawer"
        # The terminal's own CR before each LF aside, as the program wrote it.
        tr -d '\r' <terminal >before
        echo Ada >&"$answer"
        wait "$drawer" || true
        exec {answer}>&-
        tr -d '\r' <terminal >shown
        lldb_drew errors || continue
        skip_if_drawer_could_not_run errors
        # By an argument of its own: another test runs the prompt too.
        left=$(running "$ends" prompt page)
        [ -z "$left" ] || { kill -KILL $left; echo "on $debugger, the program was left running after the drawer ended"; return 1; }
        said=$(python3 - 2>&1 <<'PYTHON'
import json, re, sys
printed, before, shown = (open(name, encoding="utf-8").read() for name in ("printed", "before", "shown"))
asked = printed[:printed.index("name? ") + len("name? ")]
if asked not in before:
    sys.exit("the prompt did not show on the terminal before its answer was typed; it showed, last: %r" % before[-80:])
# Beside the drawer's own lines, which end with the program's output.
theirs = "".join(line for line in shown.splitlines(True) if not line.startswith("draw-memory: "))
if theirs != printed:
    sys.exit("what the program printed is not on the terminal once, byte for byte: %d bytes there for its %d, ending %r"
             % (len(theirs), len(printed), theirs[-60:]))
try:
    page = open("page.html", encoding="utf-8").read()
except OSError:
    sys.exit("the drawer wrote no page; it said: %s" % open("errors").read().strip().replace("\n", " / "))
run = json.loads(re.search(r'<script id="data" type="application/json">(.*?)</script>', page, re.S).group(1))
if "".join(run["printed"]) != printed:
    sys.exit("the page does not hold what the program printed, once: %r" % "".join(run["printed"]))
steps = run["steps"]
ran = next(n for n, step in enumerate(steps) if 'same(how, "prompt")' in step["heading"])
first = next((n for n, step in enumerate(steps) if step["printed"]), len(steps) - 1)
shows = "".join(run["printed"][:steps[first]["printed"]])
if first < ran or shows != asked or steps[-1]["printed"] != len(run["printed"]):
    sys.exit("on the page, the output first shows after '%s', as %r, not after the prompt's statement as %r"
             % (steps[first]["heading"], shows, asked))
PYTHON
        ) || { echo "on $debugger, $said"; return 1; }
        # Not on a terminal, --page prints only the drawer's own lines.
        (cd "$SOURCE_DIR" && echo Ada | timeout 120 ./draw-memory --debugger "$debugger" --page "$work/page.html" "$ends" prompt) >out 2>/dev/null || true
        ! grep -v '^draw-memory: ' out | grep -q . ||
            { echo "on $debugger, --page not on a terminal printed the program's output too: $(grep -v '^draw-memory: ' out | head -n 1)"; return 1; }
    done
    # The program's output ending mid-line, the drawer's own line starts a
    # line of its own.
    SHELL=/bin/sh ENDS=$ends WORK=$work script -qec \
        'cd "$SOURCE_DIR" && exec timeout 120 ./draw-memory --page "$WORK/page.html" "$ENDS" mid-line 2>"$WORK/errors"' \
        /dev/null </dev/null >terminal 2>&1 || true
    tr -d '\r' <terminal >shown
    skip_if_drawer_could_not_run errors
    grep -q '^draw-memory: wrote the' shown ||
        { echo "after output that ends mid-line, the drawer's line does not start a line: $(grep 'draw-memory: ' shown)"; return 1; }
}

@test "a program that reads its terminal gets what is typed there, on gdb and lldb" {
    skip_unless_drawable
    ends=$FIXTURES/fixture-ends
    skip_unless_terminal
    for debugger in gdb lldb; do
        rm -f typed
        mkfifo typed
        exec {typed}<>typed
        # What script reads is typed on the terminal it gives the drawer.
        SHELL=/bin/sh DEBUGGER=$debugger ENDS=$ends script -qec \
            'cd "$SOURCE_DIR" && exec timeout 120 ./draw-memory --debugger "$DEBUGGER" "$ENDS" prompt terminal' \
            /dev/null <typed >terminal 2>&1 &
        drawer=$!
        # The prompt, not a drawing headed by its statement.
        shows '^name? ' terminal "$drawer"
        echo Ada >&"$typed"
        status=0
        wait "$drawer" || status=$?
        exec {typed}>&-
        tr -d '\r' <terminal >shown
        lldb_drew shown || continue
        skip_if_drawer_could_not_run shown
        # By an argument of its own: another test runs the prompt too.
        left=$(running "$ends" prompt terminal)
        [ -z "$left" ] || { kill -KILL $left; echo "on $debugger, the program was left running after the drawer ended"; return 1; }
        grep -q '^hello Ada$' shown || {
            echo "on $debugger, the program did not get the word typed on its terminal (the drawer ended with $status); the terminal showed, last: $(grep -v '^ ' shown | tail -n 2 | tr '\n' ' ')"
            return 1
        }
    done
}

# Draws a program the test built, in its folder, on the debugger named,
# into drawn and facts; fails where lldb cannot draw here, for the test to
# pass over.
draw_built() {
    (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 timeout 60 ./draw-memory --debugger "$2" "$work/$1") >drawn 2>&1 </dev/null || true
    lldb_drew drawn || return 1
    skip_if_drawer_could_not_run drawn
    python3 "$SOURCE_DIR/tests/drawing.py" <drawn >facts
}

@test "a block that a static's constructor makes before main is drawn from the first drawing, named and pointed at, and not said to be made there, on gdb and lldb" {
    skip_unless_drawable
    command -v c++ >/dev/null || skip "c++, which builds the program with statics, is not installed"
    cat >built.cpp <<'SOURCE'
// Statics whose constructors make blocks before main begins.
#include <vector>

struct Log {
    int* lines;
    Log() : lines(new int[2]{1, 2}) {}
};

Log journal;
std::vector<int> scores = {3, 4, 5};

int main()
{
    journal.lines[0] = 5;
    scores[1] = 9;
    return 0;
}
SOURCE
    c++ -g -O0 -o built built.cpp
    for debugger in gdb lldb; do
        draw_built built "$debugger" || continue
        while IFS='|' read -r statement fact; do
            drawing_of "$statement" >said
            grep -q -F -- "$fact" said || {
                echo "on $debugger, the drawing of '$statement' does not show: $fact; it shows: $(grep -v '^output' said | tr '\n' ' ' | cut -c 1-600)"
                return 1
            }
        done <<'TABLE'
journal.lines[0] = 5;|box block 1 (new int[2]) = [0]=5 [1]=2 @ 
journal.lines[0] = 5;|says journal: lines → block 1 (new int[2]), [0]
scores[1] = 9;|box block 2 (scores's elements) = [0]=3 [1]=9 [2]=5 @ 
scores[1] = 9;|said stored 9 into block 2 (scores's elements), [1], through scores
TABLE
        if drawing_of 'journal.lines[0] = 5;' | grep -q '^said made '; then
            echo "on $debugger, the first drawing says it made a block that a static's constructor made before main"
            return 1
        fi
    done
}

@test "a pointer to what the library or the system keeps (getenv's string, strerror's, stdout) is said to be theirs, never no storage, on gdb and lldb" {
    skip_unless_drawable
    command -v c++ >/dev/null || skip "c++, which builds the program that asks the library, is not installed"
    cat >kept.cpp <<'SOURCE'
// Pointers to what the C library and the system keep.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    const char* home = std::getenv("PATH");
    const char* why = std::strerror(2);
    std::FILE* out = stdout;
    return home == nullptr || why == nullptr || out == nullptr;
}
SOURCE
    c++ -g -O0 -o kept kept.cpp
    for debugger in gdb lldb; do
        draw_built kept "$debugger" || continue
        for name in home why out; do
            said=$(drawing_of 'return home == nullptr || why == nullptr || out == nullptr;' | sed -n "s/^says $name: //p" | tail -n 1)
            [[ "$said" == 0x*": memory the library or the system keeps, which the drawer does not draw" ]] || {
                echo "on $debugger, $name is said to be: ${said:-(nothing)}"
                return 1
            }
        done
    done
}

@test "the program's environment is the learner's own: no variable the drawer sets for its options reaches it, on gdb and lldb" {
    skip_unless_drawable
    command -v c++ >/dev/null || skip "c++, which builds the program that prints its environment, is not installed"
    cat >environment.cpp <<'SOURCE'
// Prints each variable of its environment whose name begins with DRAW.
#include <cstdio>
#include <cstdlib>
#include <cstring>
int main(int, char**, char** environment) {
    for (char** each = environment; *each != nullptr; each++)
        if (std::strncmp(*each, "DRAW", 4) == 0)
            std::printf("%s\n", *each);
    return 0;
}
SOURCE
    c++ -g -O0 -o environment environment.cpp
    for debugger in gdb lldb; do
        # A variable of the learner's that an option overrides, one the
        # drawer reads that is left as the learner set it, and one of the
        # learner's own.
        (cd "$SOURCE_DIR" && DRAW_LIMIT=7 DRAW_LINES=1-99 DRAW_THEIRS=kept timeout 60 ./draw-memory --debugger "$debugger" \
            --limit 0 --no-words --no-memcheck "$work/environment") >drawn 2>&1 </dev/null || true
        lldb_drew drawn || continue
        skip_if_drawer_could_not_run drawn
        grep -a '^DRAW' drawn | sort >seen
        printf '%s\n' DRAW_LIMIT=7 DRAW_LINES=1-99 DRAW_THEIRS=kept >expected
        cmp -s seen expected || {
            echo "on $debugger, the program's environment held, of DRAW*, $(tr '\n' ' ' <seen)where the learner's held $(tr '\n' ' ' <expected)"
            return 1
        }
    done
}

# Valgrind's memcheck, through its gdb server; an AddressSanitizer build,
# which it refuses, skips.
skip_unless_memcheck() {
    skip_unless_drawable
    command -v valgrind >/dev/null && command -v vgdb >/dev/null || skip "valgrind is not installed (apt install valgrind)"
    ! sanitized "$1" || skip "the fixtures are built with AddressSanitizer here, which memcheck does not run"
    ! linked_statically "$1" || skip "the fixtures are linked statically here, and valgrind cannot replace a static program's allocator"
}

# The errors said under a drawing, and the last words of the run.
errors_of() {
    drawing_of "$1" | sed -n 's/^error //p'
}

@test "under memcheck each memory error is said at the statement that made it, in the drawing's names, on GCC and on Clang builds, and the program runs on" {
    mistakes=$FIXTURES/fixture-mistakes
    skip_unless_memcheck "$mistakes"
    builds=("$mistakes")
    if command -v clang++ >/dev/null; then
        # With its paths mapped, as a distribution builds its packages: memcheck
        # then names the file by a path that is nowhere on disk.
        clang++ -O0 -g -w -ffile-prefix-map="$SOURCE_DIR"=. -o clang-mistakes "$SOURCE_DIR/tests/fixtures/mistakes.cpp"
        builds+=("$work/clang-mistakes")
    fi
    for build in "${builds[@]}"; do
        mkdir -p "$work/temporary"
        rm -f "$work/mistakes.jsonl"
        TMPDIR="$work/temporary" draw --memcheck --trace "$work/mistakes.jsonl" "$build"
        said=$(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    step = json.loads(line)
    if step["statement"] == "p[2] = 5;":
        print(" ".join(step.get("errors", [])))' "$work/mistakes.jsonl")
        [ "$said" = "memcheck: it writes 4 bytes just past the end of block 1 (new int[2])" ] || {
            echo "on $(basename "$build"), the trace's record of 'p[2] = 5;' gives as its errors: '$said'"
            return 1
        }
        while IFS='|' read -r statement said; do
            errors_of "$statement" >said
            grep -q -x -F "memcheck: $said" said || {
                echo "on $(basename "$build"), the drawing of '$statement' does not say: $said; it says: $(tr '\n' ' ' <said)"
                return 1
            }
        done <<'TABLE'
p[2] = 5;|it writes 4 bytes just past the end of block 1 (new int[2])
std::cout << *q << std::endl;|it reads 4 bytes at the start of block 2 (new int), freed at line 14
delete[] p;|it frees block 1 (new int[2]) again, freed already at line 16
delete r;|it frees block 3 (new int[3]) with delete, which does not match how it was made
if (y)|which way it goes depends on memory never written
std::fwrite(letters, 1, sizeof letters, nowhere);|it hands the system's write() bytes never written, in its buf
TABLE
        # No error where there is none: the first delete[] is a good one.
        [ "$(grep -c '^error ' facts)" -eq 6 ] || {
            echo "on $(basename "$build"), memcheck's words stand under $(grep -c '^error ' facts) drawings, not the 6 that made an error:"
            grep -B1 '^error ' facts
            return 1
        }
        assert_shows 'int y = x * 2;' "y is computed from memory never written, so memcheck counts it not written" <<'FACTS'
box y = ? @ 4
says y: memcheck: ? is memory never written, or a value computed from it
FACTS
        grep -q -x 'draw-memory: memcheck at the end: 4 bytes in 1 block made at line 27, definitely lost (no pointer to it is left)' drawn || {
            echo "on $(basename "$build"), the block never freed is not said as memcheck's leak check says it; the run ended: $(tail -n 3 drawn | tr '\n' ' ')"
            return 1
        }
        grep -q -x 'draw-memory: the program exited with status 0' drawn || {
            echo "on $(basename "$build"), the program did not run on to its end after the errors: $(tail -n 2 drawn | tr '\n' ' ')"
            return 1
        }
        left=$(running valgrind "$build")
        [ -z "$left" ] || { kill -KILL $left; echo "valgrind was left running after the drawer ended"; return 1; }
        [ -z "$(ls -A "$work/temporary")" ] || { echo "the drawer left its folders behind: $(ls "$work/temporary")"; return 1; }
    done
}

@test "on the page under memcheck, a memory error is said under its statement, and the block it touched is marked there only" {
    skip_unless_memcheck "$FIXTURES/fixture-mistakes"
    skip_unless_browser
    draw --memcheck --page "$work/mistakes.html" "$FIXTURES/fixture-mistakes"
    while IFS='|' read -r statement errors marked; do
        said=$(node "$SOURCE_DIR/tests/errors.js" "$work/mistakes.html" "$statement" "$browser") ||
            { echo "in the browser, $said"; return 1; }
        [ "$said" = "$(printf '%s\n%s' "$errors" "$marked")" ] || {
            echo "on the page, under '$statement', the words should be '$errors' and the box marked '$marked'; they are: $(tr '\n' '|' <<<"$said")"
            return 1
        }
    done <<'TABLE'
p[2] = 5;|memcheck: it writes 4 bytes just past the end of block 1 (new int[2])|block 1 (new int[2])
delete r;|memcheck: it frees block 3 (new int[3]) with delete, which does not match how it was made|block 3 (new int[3])
int* q = new int(3);||
TABLE
}

@test "under memcheck every fixture is drawn as without it, but for where its allocator puts the blocks" {
    skip_unless_memcheck "$FIXTURES/fixture-heap"
    # nodes is left out: valgrind's realloc always moves the block.
    for fixture in pointers arrays members heap statics unwritten frames functions rows classes strings exiting; do
        for how in --no-memcheck --memcheck; do
            draw "$how" "$FIXTURES/fixture-$fixture"
            # Apart from memcheck's own words.
            grep -v 'memcheck' facts | sed -E 's/ @ 0x[0-9a-f]+ / @ /; s/0x[0-9a-f]+/ADDRESS/g' >"$fixture$how"
        done
        diff -u "$fixture--no-memcheck" "$fixture--memcheck" >difference || {
            echo "in $fixture.cpp, the drawing under memcheck differs from the one without it:"
            head -n 20 difference
            return 1
        }
    done
}

@test "asked for memcheck where valgrind is missing, or of an AddressSanitizer or static build, the drawer says why in one line and draws without it" {
    skip_unless_drawable
    pointers=$FIXTURES/fixture-pointers
    # PATH as it is, less valgrind.
    mkdir tools
    local folder tool
    IFS=: read -r -a folders <<<"$PATH"
    for folder in "${folders[@]}"; do
        for tool in "$folder"/*; do
            case "${tool##*/}" in valgrind*|vgdb) continue ;; esac
            [ -e "tools/${tool##*/}" ] || ln -s "$tool" tools/ 2>/dev/null || true
        done
    done
    (cd "$SOURCE_DIR" && PATH="$work/tools" SHELL=/bin/sh LC_ALL=C.UTF-8 ./draw-memory --memcheck "$pointers") >drawn 2>&1 || true
    skip_if_drawer_could_not_run drawn
    grep -q -x "draw-memory: valgrind is not installed here, so the program is drawn without memcheck (.*); on Debian or Ubuntu: apt install valgrind" drawn || {
        echo "without valgrind, --memcheck does not say in one line what it would add and how to install it; the run began: $(head -n 2 drawn | tr '\n' ' ')"
        return 1
    }
    grep -q '^── ' drawn || { echo "without valgrind, --memcheck drew nothing: $(head -n 3 drawn | tr '\n' ' ')"; return 1; }
    command -v valgrind >/dev/null || skip "valgrind is not installed, so the refusal of an AddressSanitizer build is not reached"
    g++ -O0 -g -fsanitize=address -o asan-pointers "$SOURCE_DIR/tests/fixtures/pointers.cpp" 2>/dev/null ||
        skip "g++ cannot build with AddressSanitizer here"
    draw --memcheck "$work/asan-pointers"
    [ "$(grep -c 'AddressSanitizer' drawn)" -eq 1 ] &&
        grep -q -x "draw-memory: asan-pointers is built with AddressSanitizer, which does not mix with valgrind's memcheck: drawn without it; build it without -fsanitize=address to draw it on memcheck" drawn || {
        echo "an AddressSanitizer build under --memcheck is not refused in one line; the run began: $(head -n 2 drawn | tr '\n' ' ')"
        return 1
    }
    g++ -O0 -g -static -o static-heap "$SOURCE_DIR/tests/fixtures/heap.cpp" 2>/dev/null ||
        skip "g++ cannot link statically here"
    draw --memcheck "$work/static-heap"
    grep -q -x "draw-memory: static-heap is linked statically, so valgrind cannot put its own allocator in it and memcheck would not see its heap: drawn without it" drawn &&
        grep -q 'block 1 (new int)' facts || {
        echo "a static build under --memcheck is not refused in one line, then drawn with its heap; the run began: $(head -n 2 drawn | tr '\n' ' ')"
        return 1
    }
}

@test "under memcheck the program gets its arguments and input and ends as it does without it: by exit, by a signal, having caught one" {
    ends=$FIXTURES/fixture-ends
    skip_unless_memcheck "$ends"
    for how in exit abort catch echo "two words"; do
        # A few drawings, then the run on to its end: how it ends is what
        # is compared, and a step under memcheck of a Clang build takes seconds.
        for memcheck in --no-memcheck --memcheck; do
            (cd "$SOURCE_DIR" && echo Ada | LC_ALL=C.UTF-8 ./draw-memory --limit 2 "$memcheck" "$ends" "$how") >drawn 2>&1 || true
            skip_if_drawer_could_not_run drawn
            # What the program said, and the drawer's last words of how it ended.
            { grep -v -e '^ ' -e '^──' -e '^main()' -e '^heap' -e '^static' -e '^$' -e '^draw-memory' drawn || true
              grep '^draw-memory: the program' drawn | tail -n 1; } >"ended$memcheck"
        done
        diff -u ended--no-memcheck ended--memcheck >difference || {
            echo "run as '$how', the program under memcheck does not end as without it:"
            cat difference
            return 1
        }
    done
}
