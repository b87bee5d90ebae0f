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
            echo "the program wrote ${#lines[@]} lines and stopped; line $((i + 1)) should be ${expected[$i]}: ${meaning[$i]}"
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

skip_unless_debuggable() {
    command -v gdb >/dev/null || skip "gdb is not installed"
    if [ "${CROSSCOMPILING:-0}" = 1 ]; then
        skip "the program is built for another machine and runs here under an emulator, which gdb cannot see into"
    fi
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

# After gdb has run: skip if the machine refused it what it needs.
skip_if_gdb_was_refused() {
    if grep -q -i -e 'ptrace: Operation not permitted' -e 'Could not trace the inferior' "$1"; then
        skip "this machine refuses tracing (ptrace), which gdb needs"
    fi
    if grep -q -i -e 'cannot be implemented' -e 'could not insert hardware' -e "couldn't write debug register" "$1"; then
        skip "this machine gives gdb no hardware watchpoint"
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
    skip_unless_debuggable
    # The debugger stops after every access to the variable and puts a new
    # number in it, so that a line written from a literal, or from anything
    # but the variable, misses it. Each store becomes 1, 3 or 5 in turn,
    # whatever the program stored; the first read of that number makes it 2,
    # 4 or 6. The six lines then read 1 to 6.
    cat >steer.gdb <<'GDB'
set pagination off
set confirm off
break main
run >second
set $v = &value
set $put = 0
set $stores = 0
awatch -l value
commands
  silent
  if *$v != $put
    set $stores = $stores + 1
    set $put = 2 * $stores - 1
  else
    if $put % 2 == 1
      set $put = $put + 1
    end
  end
  set var *$v = $put
  continue
end
continue
GDB
    gdb -q -batch -nx -x steer.gdb "$PROGRAM_UNOPTIMISED" >gdb.log 2>&1 || true
    skip_if_gdb_was_refused gdb.log
    [ -s second ] || { echo "gdb did not run the program:"; cat gdb.log; return 1; }
    for i in 1 2 3 4 5 6; do
        got=$(sed -n "${i}p" second)
        if [ "$got" != "$i" ]; then
            echo "line $i printed '$got', but the variable held $i when it was written: that line does not read the variable"
            echo "(gdb changed the variable at each access: each store to 1, 3, 5, the first read of each to 2, 4, 6)"
            printf '%s\n' 1 2 3 4 5 6 | diff -u - <(head -n 6 second)
            return 1
        fi
    done
}

@test "the walk through memory in gdb shows one integer reached by two names" {
    skip_unless_debuggable
    # From the source tree, as the README runs it, so that gdb finds the
    # source where a packager's -ffile-prefix-map made its path relative.
    (cd "$SOURCE_DIR" && gdb -q -batch -nx -x look-inside.gdb "$PROGRAM_UNOPTIMISED") >log 2>&1 || true
    skip_if_gdb_was_refused log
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
    grep -A 3 '^Old value = ' log | grep -v -e '^--$' -e '^main () at ' | sed -E 's/^[0-9]+\t *(std::cout << [^ ]+).*/\1/' >stops
    cat >expected <<'STOPS'
Old value = 3450
New value = 10
std::cout << *valuePtr
Old value = 10
New value = 99312
std::cout << value
STOPS
    if ! diff -u expected stops >difference; then
        echo "in gdb, value did not change from 3450 to 10, then from 10 to 99312, each seen at the line after its store"
        cat difference
        return 1
    fi
}
