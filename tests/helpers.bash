# What the program's and the drawer's tests share: when a test skips (no gdb,
# no browser, a sanitizer's allocator), and how the drawer is run.
# Loaded by tests/program.bats and tests/drawer.bats.

# The drawer cuts its rows to COLUMNS where that is set, as a shell may
# export it: the tests read the rows whole, and set it where they mean to.
unset COLUMNS

skip_unless_debuggable() {
    command -v gdb >/dev/null || skip "gdb is not installed"
    if [ "${CROSSCOMPILING:-0}" = 1 ]; then
        skip "the program is built for another machine and runs here under an emulator, which gdb cannot see into"
    fi
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

skip_unless_drawable() {
    skip_unless_debuggable
    version=$(gdb -q -batch -nx -ex 'python print("gdb " + gdb.VERSION)' 2>/dev/null | sed -n 's/^gdb //p')
    [ -n "$version" ] || skip "this gdb has no Python, which the memory drawer needs"
    [ "${version%%.*}" -ge 12 ] 2>/dev/null || skip "this is gdb $version; the memory drawer needs gdb 12 or later"
    command -v python3 >/dev/null || skip "python3, which reads the drawings, is not installed"
}

# Where the machine refuses tracing, the drawer cannot start the program.
skip_if_drawer_could_not_run() {
    reason=$(sed -n 's/^draw-memory: gdb could not run the program: //p' "$1")
    [ -z "$reason" ] || skip "gdb could not run the program here: $reason"
}

# Runs the memory drawer on a program, from the source tree as the README
# runs it, and writes what its drawings show to "facts".
draw() {
    (cd "$SOURCE_DIR" && LC_ALL=C.UTF-8 ./draw-memory --debugger gdb "$@") >drawn 2>&1 || true
    skip_if_drawer_could_not_run drawn
    python3 "$SOURCE_DIR/tests/drawing.py" <drawn >facts
}

# Whether a program is built with libc++, whose names are in std::__1.
libcxx() {
    nm -C "$1" 2>/dev/null | grep -q 'std::__1::'
}

# Whether a program is built with AddressSanitizer, whose allocator makes
# what strdup returns itself, without a call to malloc that the drawer sees.
sanitized() {
    nm "$1" 2>/dev/null | grep -q __asan_init
}

# The page's tests drive Debian's Chromium from node, through puppeteer-core;
# sets browser.
skip_unless_browser() {
    command -v node >/dev/null || skip "node, which drives the browser, is not installed"
    browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
    [ -n "$browser" ] || skip "chromium is not installed (or name it in CHROMIUM)"
    # Asked from tests/, where page.js asks: node looks in the node_modules
    # of each folder above it, so one installed in the source tree is found,
    # and in NODE_PATH.
    (cd "$SOURCE_DIR/tests" && node -e 'require.resolve("puppeteer-core")') 2>/dev/null ||
        skip "puppeteer-core is not installed where node finds it (npm install puppeteer-core, or set NODE_PATH)"
}
