#!/usr/bin/env bats
# Runs the built program as a user would and checks what it writes, where,
# how, and with what status. Written for bats 1.2.1 and later. CTest runs each
# test on its own and sets:
#   PROGRAM              the executable;
#   PROGRAM_UNOPTIMISED  the same source at -O0 with debug information, for
#                        the tests that look inside it with gdb;
#   LAUNCHER             what the program runs under (valgrind, an emulator),
#                        one word a line, or nothing;
#   TARGET_SYSTEM        the platform the program is built for (Linux, Windows);
#   POINTER_BYTES        the size of a pointer there;
#   CROSSCOMPILING       1 where the program is built for another machine;
#   SOURCE_DIR           the source tree, where the gdb walk-through is.
#
# Only the first test checks the eight lines themselves. The others compare
# with a plain run of the same program, so that a wrong line turns that one
# test red and they keep to their own concern.

load helpers

launcher=()
if [ -n "${LAUNCHER:-}" ]; then
    mapfile -t launcher <<<"$LAUNCHER"
fi

# Windows writes standard output and standard error in text mode.
eol=
if [ "${TARGET_SYSTEM:-}" = Windows ]; then
    eol=$'\r'
fi

setup_file() {
    # An emulator's first start can be slow and talk: Wine makes its prefix
    # then. Done once here, so that no test sees it.
    if [ "${#launcher[@]}" -ne 0 ] && [ -n "${PROGRAM:-}" ]; then
        "${launcher[@]}" "$PROGRAM" >/dev/null 2>&1 || true
    fi
}

setup() {
    if [ -z "${PROGRAM:-}" ]; then
        echo "set PROGRAM to the built executable (ctest does this)" >&2
        return 1
    fi
    work=$(mktemp -d "${BATS_TMPDIR:-${TMPDIR:-/tmp}}/Lat_ampersand-00.XXXXXX")
    cd "$work"
}

teardown() {
    cd /
    rm -rf "$work"
}

# Writes the lines given, each ended as the platform ends a line.
print_lines() {
    printf "%s$eol\n" "$@"
}

# The address lines in the form of an untyped pointer, in lower-case hex,
# become "<address>": the address may change from run to run.
normalise() {
    sed -E "7,8s/^0x[0-9a-f]+($eol)?\$/<address>\\1/" "$@"
}

# The program's own output from a plain run, addresses normalised: what the
# other ways of running it must match.
plain_run() {
    "${launcher[@]}" "$PROGRAM" >plain-raw 2>/dev/null || true
    normalise plain-raw >plain
}

# Passes when the file, addresses normalised, holds the first lines of the
# plain run (all of them unless a count is given). Else says what differs.
assert_like_plain_run() {
    local file=$1 count=${2:-} what=$3
    if [ -n "$count" ]; then
        head -n "$count" plain >expected
    else
        cp plain expected
    fi
    normalise "$file" >actual
    if ! cmp -s expected actual; then
        echo "$what"
        diff -u expected actual
        return 1
    fi
}

# Says in one line what is wrong with the eight lines in the file, if
# anything, in the terms of the program.
explain_output() {
    local file=$1 got i
    local -a lines
    local -a expected=(3450 3450 10 10 99312 99312)
    local -a meaning=(
        "value, read directly before any change"
        "the same integer read through valuePtr"
        "read through valuePtr after 10 was stored through it"
        "value, read directly after 10 was stored through the pointer"
        "value, read directly after 99312 was assigned to it"
        "read through valuePtr after 99312 was assigned to value"
    )
    mapfile -t lines <"$file"
    lines=("${lines[@]%"$eol"}")
    for i in 0 1 2 3 4 5; do
        if [ "$i" -ge "${#lines[@]}" ]; then
            echo "the program wrote ${#lines[@]} line(s) and stopped; line $((i + 1)) should be ${expected[$i]}: ${meaning[$i]}"
            return
        fi
        if [ "${lines[$i]}" != "${expected[$i]}" ]; then
            echo "line $((i + 1)) printed '${lines[$i]}', but should print ${expected[$i]}: ${meaning[$i]}"
            return
        fi
    done
    if [ "${#lines[@]}" -lt 8 ]; then
        echo "the program wrote ${#lines[@]} lines; lines 7 and 8 should be the address of value, twice"
        return
    fi
    got=${lines[6]}
    if ! [[ $got =~ ^0x[1-9a-f][0-9a-f]{0,$((${POINTER_BYTES:-8} * 2 - 1))}$ ]]; then
        echo "line 7 printed '$got', but should print the address of value: 0x and lower-case hex digits"
        return
    fi
    if [ "${lines[7]}" != "$got" ]; then
        echo "line 8 printed '${lines[7]}', but line 7 printed '$got': valuePtr should hold the address of value"
        return
    fi
    if [ "${#lines[@]}" -gt 8 ]; then
        echo "the program wrote ${#lines[@]} lines, not 8"
        return
    fi
    if [ -n "$(tail -c 1 "$file")" ]; then
        echo "the last line does not end in a newline"
    fi
}

assert_failure_message() {
    print_lines "Lat_ampersand-00: cannot write to standard output: $2" >expected
    diff -u expected "$1" || { echo "standard error did not say which write failed and why"; return 1; }
}

# strace can follow the program through QEMU's user mode, where each system
# call of the guest is one of the host; not through valgrind or Wine.
skip_unless_traceable() {
    command -v strace >/dev/null || skip "strace is not installed"
    case "${launcher[*]}" in
    '' | qemu-*) ;;
    *valgrind*) skip "under valgrind, the writes that strace sees are valgrind's" ;;
    *wine*) skip "under Wine, the writes that strace sees are Wine's, not the program's one for one" ;;
    *) skip "under ${launcher[*]}, strace would see the launcher's writes, not the program's" ;;
    esac
    strace -qq -o /dev/null true 2>/dev/null ||
        skip "this machine refuses tracing (ptrace), which strace needs"
    # LeakSanitizer refuses to run under ptrace; the program allocates nothing.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# After gdb has run: skip if the machine refused it tracing.
skip_if_tracing_was_refused() {
    if grep -q -i -e 'ptrace: Operation not permitted' -e 'Could not trace the inferior' "$1"; then
        skip "this machine refuses tracing (ptrace), which gdb needs"
    fi
}

# Runs the unoptimised program under gdb with tests/accesses.py, which writes
# the events of the run to "accesses". Skips, in gdb's own words, where gdb
# could not run it or set a watchpoint, and where the lines did not leave the
# program one at a time, since then they cannot be told apart.
trace_accesses() {
    skip_unless_debuggable
    gdb -q -batch -nx -x "$SOURCE_DIR/tests/accesses.py" "$PROGRAM_UNOPTIMISED" >gdb.log 2>&1 || true
    skip_if_tracing_was_refused gdb.log
    refusal=$(sed -n 's/^refused //p' accesses 2>/dev/null)
    [ -z "$refusal" ] || skip "gdb could not $refusal"
    if ! grep -q -e '^exited ' -e '^killed ' accesses 2>/dev/null; then
        echo "gdb did not run the program to its end:"
        cat gdb.log
        return 1
    fi
    if grep -q '^killed ' accesses; then
        echo "under gdb the program wrote $(grep -c '^write ' accesses) of its lines and was killed by $(sed -n 's/^killed //p' accesses)"
        cat lines
        return 1
    fi
    if grep '^write ' accesses | grep -q -v -E '^write -?[0-9]+ "([^\\]|\\[^n])*\\n"$'; then
        skip "the lines did not leave the program one write each (see the test of writes), so gdb cannot tell which line did what"
    fi
}

# Passes when "stops" (old value, new value, function, statement, one stop
# a line) shows value going from 3450 to 10, then from 10 to 99312, each
# seen in main at the statement after its store. Else says where the watch
# stopped.
assert_stops() {
    printf '%s\n' '3450 10 main std::cout << *valuePtr' '10 99312 main std::cout << value' >expected
    if ! cmp -s expected stops; then
        seen=$(awk '{ fn = $3; old = $1; new = $2; $1 = $2 = $3 = ""; sub(/^ +/, "")
                      printf "%sfrom %s to %s in %s(), at %s", (NR > 1 ? ", then " : ""), old, new, fn, $0 }' stops)
        echo "in $1, the watch on value should stop in main(), at the statement after each store: from 3450 to 10, then from 10 to 99312; it stopped ${seen:-never}${seen:+, and no more}"
        return 1
    fi
}

@test "prints 3450 twice, 10 twice, 99312 twice, then one address twice, and exits 0" {
    status=0
    "${launcher[@]}" "$PROGRAM" >out 2>err || status=$?
    address=$(sed -n 7p out)
    print_lines 3450 3450 10 10 99312 99312 "${address%"$eol"}" "${address%"$eol"}" >expected
    problem=$(explain_output out)
    if [ -n "$problem" ] || ! cmp -s expected out; then
        echo "${problem:-the lines do not end as lines end on this platform}"
        diff -u expected out
        return 1
    fi
    [ "$status" -eq 0 ] || { echo "the program exited with status $status, not 0"; return 1; }
    [ ! -s err ] || { echo "the program wrote to standard error:"; cat err; return 1; }
}

@test "arguments change nothing" {
    plain_run
    check() {
        local status=0
        "${launcher[@]}" "$PROGRAM" "$@" >out 2>err || status=$?
        assert_like_plain_run out '' "with the arguments $(printf "'%s' " "$@")the output changed:"
        [ "$status" -eq 0 ] || { echo "with the arguments $*, the status was $status"; return 1; }
        [ ! -s err ] || { echo "with the arguments $*, it wrote to standard error"; return 1; }
    }
    check one two three
    check --help
    check -h --version -- -
    check ''
    check '*' '$HOME' '"' "'" ';' '&' '|'
    check $'\xff\xfe' $'caf\xc3' $'\x01'
}

@test "standard input closed, empty or never ending: the program does not read it" {
    plain_run
    mkfifo never-ending
    # The fifo is opened for reading and writing, so a read from it would wait
    # for ever; the timeout turns such a wait into status 124.
    for input in '<&-' '</dev/null' '<>never-ending'; do
        status=0
        eval 'timeout 60 "${launcher[@]}" "$PROGRAM" >out 2>err' "$input" || status=$?
        [ "$status" -ne 124 ] || { echo "with standard input $input, the program waited to read it"; return 1; }
        assert_like_plain_run out '' "with standard input $input, the output changed:"
        [ "$status" -eq 0 ] || { echo "with standard input $input, the status was $status"; return 1; }
        [ ! -s err ] || { echo "with standard input $input, it wrote to standard error"; return 1; }
    done
}

@test "a file and a pipe receive the same lines" {
    plain_run
    "${launcher[@]}" "$PROGRAM" >to-file
    "${launcher[@]}" "$PROGRAM" | cat >through-pipe
    assert_like_plain_run to-file '' "written to a file, the output changed:"
    assert_like_plain_run through-pipe '' "written to a pipe, the output changed:"
}

@test "each line leaves the program in a write of its own, to a file and to a pipe" {
    skip_unless_traceable
    for destination in file pipe; do
        if [ "$destination" = file ]; then
            strace -qq -s 100 -e trace=write -e signal=none -o trace "${launcher[@]}" "$PROGRAM" >out
        else
            strace -qq -s 100 -e trace=write -e signal=none -o trace "${launcher[@]}" "$PROGRAM" | cat >out
        fi
        grep '^write(1, ' trace >writes || true
        sed -n 's/^write(1, "\([^"\\]*\)\\n", [0-9]*) *= [0-9]*$/\1/p' writes >lines
        if [ "$(wc -l <writes)" -ne "$(wc -l <out)" ] || [ "$(wc -l <lines)" -ne "$(wc -l <out)" ]; then
            echo "to a $destination, the $(wc -l <out) lines left the program in $(wc -l <writes) write(s), not one each: a line that is not flushed waits in the buffer, and so does its reader"
            cat writes
            return 1
        fi
        cmp lines out
    done
}

@test "a failed write is reported on standard error with status 1" {
    check_failure() {
        local redirect=$1 reason=$2 status=0
        eval '"${launcher[@]}" "$PROGRAM" 2>err' "$redirect" || status=$?
        [ "$status" -eq 1 ] || { echo "with standard output $redirect, the status was $status, not 1"; return 1; }
        assert_failure_message err "$reason"
    }
    check_failure '>/dev/full' 'No space left on device'
    check_failure '>&-' 'Bad file descriptor'
}

@test "after a refused write nothing more is written: the output is the lines before it" {
    skip_unless_traceable
    plain_run
    # A full disk refuses the first line, and no other write is tried.
    status=0
    strace -qq -e trace=write -e signal=none -o trace "${launcher[@]}" "$PROGRAM" >/dev/full 2>err || status=$?
    [ "$status" -eq 1 ] || { echo "with standard output full, the status was $status, not 1"; return 1; }
    grep '^write(1, ' trace >writes || true
    if [ "$(wc -l <writes)" -ne 1 ]; then
        echo "after its first write was refused, the program tried $(($(wc -l <writes) - 1)) more:"
        cat writes
        return 1
    fi
    assert_failure_message err 'No space left on device'
    # A write refused in the middle, as by a disk that fills up and then
    # frees space: the lines before it, and none after it. Other writes, such
    # as a sanitizer's, may come first; a clean run tells where the program's
    # own lines fall among all its writes.
    strace -qq -e trace=write -e signal=none -o trace "${launcher[@]}" "$PROGRAM" >/dev/null
    grep '^write(' trace | grep -n '^write(1, ' | cut -d: -f1 >positions
    [ "$(wc -l <positions)" -eq "$(wc -l <plain)" ] ||
        { echo "the $(wc -l <plain) lines left in $(wc -l <positions) write(s), not one each, so a refused write loses them together"; return 1; }
    written=0
    while read -r position; do
        status=0
        strace -qq -o /dev/null -e trace=write -e signal=none \
            -e inject=write:error=ENOSPC:when="$position" "${launcher[@]}" "$PROGRAM" >out 2>err || status=$?
        line=$((written + 1))
        [ "$status" -eq 1 ] || { echo "with line $line refused, the status was $status, not 1"; return 1; }
        assert_like_plain_run out "$written" "with line $line refused, the output is not the $written lines before it:"
        assert_failure_message err 'No space left on device'
        written=$line
    done <positions
}

@test "a reader that has gone away ends the program by SIGPIPE, or by status 1 where SIGPIPE is ignored" {
    # perl hands the program a pipe whose reading end is already closed.
    closed_pipe() {
        perl -e '$SIG{PIPE} = shift; pipe(my $r, my $w) or die; close $r;
                 open(STDOUT, ">&", $w) or die; exec { $ARGV[0] } @ARGV or die' "$@" 2>err
    }
    reason="Broken pipe"
    if [ "${TARGET_SYSTEM:-}" = Windows ]; then
        # The Windows C runtime has no error number for a pipe without a
        # reader, and gives EINVAL.
        reason="Invalid argument"
    fi
    status=0
    closed_pipe IGNORE "${launcher[@]}" "$PROGRAM" || status=$?
    [ "$status" -eq 1 ] || { echo "with SIGPIPE ignored, the status was $status, not 1"; return 1; }
    assert_failure_message err "$reason"
    status=0
    closed_pipe DEFAULT "${launcher[@]}" "$PROGRAM" || status=$?
    if [ "${TARGET_SYSTEM:-}" = Windows ]; then
        # Windows has no SIGPIPE: the write fails, as when it is ignored.
        [ "$status" -eq 1 ] || { echo "the status was $status, not 1"; return 1; }
        assert_failure_message err "$reason"
    else
        [ "$status" -eq 141 ] || { echo "the status was $status, not 141 (ended by SIGPIPE)"; return 1; }
        [ ! -s err ] || { echo "ended by SIGPIPE, it still wrote to standard error:"; cat err; return 1; }
    fi
}

@test "every integer line shows what the variable holds at that moment" {
    trace_accesses
    # The number value held as each line was written, and what the line said.
    awk '/^write / { held = $2; sub(/^write [^ ]* "/, ""); sub(/\\n"$/, ""); print ++n, held, $0 }' accesses >written
    while read -r line held printed; do
        [ "$line" -le 6 ] || break
        if [ "$printed" != "$held" ]; then
            echo "line $line printed '$printed', but value held $held when that line was written: the line does not show value"
            echo "(gdb put a new number in value after each store and after each line, so that only a line that reads value can print what it holds)"
            return 1
        fi
    done <written
    [ "$(wc -l <written)" -ge 6 ] || { echo "under gdb the program wrote $(wc -l <written) of its lines"; cat lines; return 1; }
}

@test "each line goes the way the source says: through valuePtr, or to value directly" {
    trace_accesses
    # Each write ends a line. Of the reads of valuePtr before it, those that
    # came before a store belong to the store, the others to the line.
    awk '
        /^read valuePtr$/ { pointer++ }
        /^read value$/ { direct++ }
        /^store / { print "store", $2, (pointer > 0 ? "pointer" : "direct"); pointer = 0; direct = 0 }
        /^write / { print "line", ++line, (pointer > 0 ? "pointer" : (direct > 0 ? "direct" : "neither")); pointer = 0; direct = 0 }
        /^read valuePtr$/ { reads[line + 1]++ }
        END { for (i = 1; i <= 8; i++) counts = counts " " reads[i] + 0; print "counts" counts }' accesses >paths
    counts=$(sed -n 's/^counts //p' paths)
    explain() {
        echo "$1"
        echo "(gdb watched the storage of valuePtr: before each of the lines it was read $counts times)"
        return 1
    }
    # Line by line, what it should reach, and how the source says it.
    local -a through=(no yes yes no no yes no yes)
    local -a source=(value '*valuePtr' '*valuePtr' value value '*valuePtr' '&value' valuePtr)
    while read -r kind number way; do
        [ "$kind" = line ] || continue
        [ "$number" -le 8 ] || break
        i=$((number - 1))
        want=${through[$i]}
        if [ "$want" = no ] && [ "$way" = pointer ]; then
            if [ "$number" -ge 7 ]; then
                explain "line $number read valuePtr, but should take the address of value itself (${source[$i]})"
            fi
            explain "line $number read valuePtr, but should read value directly (${source[$i]})"
        fi
        if [ "$want" = yes ] && [ "$way" != pointer ]; then
            if [ "$number" -ge 7 ]; then
                explain "line $number did not read valuePtr, but should print the address it holds (${source[$i]})"
            fi
            if [ "$way" = direct ]; then
                explain "line $number read value directly, but should read it through valuePtr (${source[$i]})"
            fi
            explain "line $number read neither value nor valuePtr, but should read value through valuePtr (${source[$i]})"
        fi
    done <paths
    # The store between lines 2 and 3 goes through valuePtr, the one between
    # lines 4 and 5 straight to value.
    awk '/^store / { way = $3; number = $2 } /^line / { if (way != "") print $2 - 1, number, way; way = "" }' paths >stores
    for expected in '2 pointer *valuePtr = 10' '4 direct value = 99312'; do
        read -r after want statement <<<"$expected"
        got=$(awk -v after="$after" '$1 == after' stores)
        if [ -z "$got" ]; then
            explain "between lines $after and $((after + 1)) nothing was stored into value, but ${statement} should store into it"
        fi
        read -r _ number way <<<"$got"
        if [ "$way" != "$want" ]; then
            if [ "$want" = pointer ]; then
                explain "$number was stored into value directly, not through valuePtr (${statement})"
            fi
            explain "$number was stored into value through valuePtr, but should be assigned to value directly (${statement})"
        fi
    done
}

@test "the walk through memory in gdb shows one integer reached by two names" {
    skip_unless_debuggable
    # From the source tree, as the README runs it, so that gdb finds the
    # source where a packager's -ffile-prefix-map made its path relative.
    (cd "$SOURCE_DIR" && gdb -q -batch -nx -x look-inside.gdb "$PROGRAM_UNOPTIMISED") >log 2>&1 || true
    skip_if_tracing_was_refused log
    if grep -q 'Error in sourced command file' log; then
        # The walk-through stopped at an error. Skip if gdb cannot keep a
        # watch on a variable of main here at all, in gdb's own words; else
        # the checks below say what went wrong.
        cat >probe.py <<'PROBE'
import gdb
gdb.execute("break main")
gdb.execute("run >/dev/null")
try:
    gdb.execute("watch -location value")
    gdb.execute("continue")
except gdb.error as error:
    print("refused: " + str(error).replace("\n", " "))
PROBE
        refusal=$(gdb -q -batch -nx -x probe.py "$PROGRAM_UNOPTIMISED" 2>&1 | sed -n 's/^refused: //p')
        [ -z "$refusal" ] || skip "gdb could not set a watchpoint: $refusal"
    fi
    # Each command is echoed with a "+" before its result.
    result() {
        awk -v command="+$1" 'found { sub(/^\$[0-9]+ = /, ""); print; exit } $0 == command { found = 1 }' log
    }
    address=$(result 'print &value')
    address=${address##* }
    pointer=$(result 'print valuePtr')
    pointer=${pointer##* }
    [[ $address =~ ^0x[0-9a-f]+$ ]] || { echo "gdb did not print &value:"; cat log; return 1; }
    [ "$pointer" = "$address" ] || { echo "valuePtr holds $pointer, but &value is $address"; return 1; }
    [ "$(result 'print value')" = 3450 ] || { echo "value is not 3450 before the first line"; return 1; }
    [ "$(result 'print *valuePtr')" = 3450 ] || { echo "*valuePtr is not 3450 before the first line"; return 1; }
    [ "$(result 'print sizeof value')" = 4 ] || { echo "sizeof value is not 4"; return 1; }
    size=$(result 'print sizeof valuePtr')
    [ "$size" = "${POINTER_BYTES:-8}" ] || { echo "sizeof valuePtr is $size, not ${POINTER_BYTES:-8}"; return 1; }
    # The pointer's bytes, read in the platform's byte order, spell the address.
    bytes=$(result "x/${size}xb &valuePtr" | cut -f 2- | tr -d '\t' | sed 's/0x//g')
    if grep -q 'currently little endian' log; then
        bytes=$(echo "$bytes" | sed -E 's/(..)/\1\n/g' | tac | tr -d '\n')
    fi
    [ "0x${bytes#"${bytes%%[!0]*}"}" = "$address" ] ||
        { echo "the bytes of valuePtr ($bytes) do not spell $address"; return 1; }
    # The watch stops after each store, by whichever name, at the next line.
    awk '/^Old value = / { old = $4; getline; new = $4; getline; fn = "main"
                           if ($0 ~ /^[A-Za-z_][^ ]* \(.*\) at /) { fn = $1; getline }
                           sub(/^[0-9]+\t */, ""); print old, new, fn, $0 }' log |
        sed -E 's/^([^ ]+ [^ ]+ [^ ]+ std::cout << [^ ]+).*/\1/' >stops
    assert_stops gdb
}

@test "the walk through memory in lldb shows the same" {
    command -v lldb >/dev/null || skip "lldb is not installed"
    if [ "${CROSSCOMPILING:-0}" = 1 ]; then
        skip "the program is built for another machine and runs here under an emulator, which lldb cannot see into"
    fi
    (cd "$SOURCE_DIR" && lldb --batch -s look-inside.lldb "$PROGRAM_UNOPTIMISED") >log 2>&1 </dev/null || true
    # Each command is echoed after "(lldb) ", its result on the next line.
    result() {
        awk -v command="(lldb) $1" 'found { sub(/^[^=]* = /, ""); print; exit } $0 == command { found = 1 }' log
    }
    refusal() {
        awk -v command="(lldb) $1" 'found && /^error: / { sub(/^error: /, ""); print; exit } found && /^\(lldb\) / { exit }
                                   $0 == command { found = 1 }' log
    }
    grep -q '^Process [0-9]* launched' log ||
        skip "lldb could not run the program here: $(refusal 'process launch')"
    for watched in valuePtr value; do
        problem=$(refusal "watchpoint set variable $watched")
        [ -n "$problem" ] || continue
        # Where both variables are there to watch, the refusal is the machine's.
        if lldb --batch -o 'settings set target.disable-aslr false' -o 'breakpoint set --name main' \
            -o 'process launch' -o 'frame variable &value &valuePtr' "$PROGRAM_UNOPTIMISED" 2>&1 </dev/null |
            grep -c -E '^\([^)]*\) &(value|valuePtr) = 0x' | grep -q '^2$'; then
            skip "lldb could not set a watchpoint: $problem"
        fi
    done
    [ "$(result 'frame variable value')" = 3450 ] || { echo "value is not 3450 before the first line"; cat log; return 1; }
    [ "$(result 'frame variable *valuePtr')" = 3450 ] || { echo "*valuePtr is not 3450 before the first line"; return 1; }
    address=$(result 'frame variable &value')
    pointer=$(result 'frame variable valuePtr')
    [[ $address =~ ^0x[0-9a-f]+$ ]] || { echo "lldb did not print &value:"; cat log; return 1; }
    [ "$pointer" = "$address" ] || { echo "valuePtr holds $pointer, but &value is $address"; return 1; }
    [ "$(result 'expression sizeof(value)')" = 4 ] || { echo "sizeof(value) is not 4"; return 1; }
    size=$(result 'expression sizeof(valuePtr)')
    [ "$size" = "${POINTER_BYTES:-8}" ] || { echo "sizeof(valuePtr) is $size, not ${POINTER_BYTES:-8}"; return 1; }
    # The bytes of value spell 3450, and those of valuePtr the address, both
    # in the one byte order of the machine.
    bytes() { result "memory read --size 1 --format x --count $1" | cut -d: -f2- | tr -d ' ' | sed 's/0x//g'; }
    value_bytes=$(bytes '4 &value')
    pointer_bytes=$(bytes '`sizeof(valuePtr)` &valuePtr')
    reverse() { sed -E 's/(..)/\1\n/g' <<<"$1" | tac | tr -d '\n'; }
    if [ "$value_bytes" = 7a0d0000 ]; then
        pointer_bytes=$(reverse "$pointer_bytes")
    elif [ "$value_bytes" != 00000d7a ]; then
        echo "the bytes of value ($value_bytes) do not spell 3450 (0x00000d7a) in either byte order"
        return 1
    fi
    pointer_bytes=${pointer_bytes#"${pointer_bytes%%[!0]*}"}
    # lldb writes an address with all its leading zeros.
    [ "0x$pointer_bytes" = "$(printf '0x%x' "$address")" ] ||
        { echo "the bytes of valuePtr ($pointer_bytes) do not spell $address"; return 1; }
    # The watch stops after each store, by whichever name, at the next line.
    # The statement it stopped at is read from the source by its number, as
    # lldb may not find the source where a packager's -ffile-prefix-map made
    # its path relative.
    sed -n '/^(lldb) watchpoint set variable value$/,$p' log | grep -A 9 -E '^Watchpoint [0-9]+ hit:' |
        grep -e '^old value: ' -e '^new value: ' -e '^ *frame #0: ' |
        while IFS= read -r line; do
            if [[ $line =~ ^old\ value:\ (.*) ]]; then
                old=${BASH_REMATCH[1]}
            elif [[ $line =~ ^new\ value:\ (.*) ]]; then
                new=${BASH_REMATCH[1]}
            elif [[ $line =~ \`([A-Za-z_][A-Za-z0-9_:]*)(\(.*\))?\ at\ [^:]*:([0-9]+) ]]; then
                statement=$(sed -n "${BASH_REMATCH[3]}p" "$SOURCE_DIR/Lat_ampersand-00.cpp" | sed -E -e 's/^ *//' -e 's/^(std::cout << [^ ]+).*/\1/')
                echo "$old $new ${BASH_REMATCH[1]} $statement"
            fi
        done >stops
    assert_stops lldb
}

@test "the memory drawer shows value's box go from 3450 to 10 to 99312, with valuePtr's arrow on it" {
    skip_unless_drawable
    draw "$PROGRAM_UNOPTIMISED"
    # What value's box held, drawing by drawing, and where the boxes lie.
    awk '/^drawing / { n++ } /^box / { sub(/^box /, ""); split($0, part, " = ")
                                       split(part[1], names, ", "); if (names[1] == "value") print n, $0 }' facts >value
    held=$(sed -E 's/^[0-9]+ value(, [^=]*)? = (.*) @ .*/\2/' value | uniq | paste -s -d ' ')
    if [ "$held" != "3450 10 99312" ]; then
        echo "the box of value held ${held:-nothing}, but should hold 3450, then 10, then 99312"
        cat drawn
        return 1
    fi
    pointers=$(grep -c '^box valuePtr = ' facts || true)
    arrows=$(grep -c '^arrow valuePtr -> value\(,.*\)\?$' facts || true)
    if [ "$pointers" -eq 0 ] || [ "$arrows" -ne "$pointers" ]; then
        echo "of the $pointers drawings of valuePtr, $arrows have its arrow end at the box of value:"
        grep '^arrow valuePtr ' facts | sort | uniq -c
        return 1
    fi
    # valuePtr is a box of its own, outside the 4 bytes of value.
    read -r value_at value_size <<<"$(sed -n 's/^box value\(, [^=]*\)\? = .* @ \(0x[0-9a-f]*\) \([0-9]*\)$/\2 \3/p' facts | tail -n 1)"
    read -r pointer_at pointer_size <<<"$(sed -n 's/^box valuePtr = .* @ \(0x[0-9a-f]*\) \([0-9]*\)$/\1 \2/p' facts | tail -n 1)"
    if ! (( pointer_at >= value_at + value_size || pointer_at + pointer_size <= value_at )); then
        echo "valuePtr's box ($pointer_size bytes at $pointer_at) overlaps value's ($value_size bytes at $value_at)"
        return 1
    fi
}

@test "the page of the program's run steps back and forth in a browser: value's box reads 3450, 10, 99312, valuePtr's arrow ends on it" {
    skip_unless_drawable
    skip_unless_browser
    (cd "$SOURCE_DIR" && DRAW_PAGE="$work/run.html" gdb -q -batch -nx -x draw-memory.py "$PROGRAM_UNOPTIMISED") >drawn 2>&1 || true
    skip_if_drawer_could_not_run drawn
    [ -s run.html ] || { echo "the drawer wrote no page:"; cat drawn; return 1; }
    node "$SOURCE_DIR/tests/page.js" run.html "$browser"
}
