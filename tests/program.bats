#!/usr/bin/env bats
# Runs the built program as a user would and checks what it writes, where,
# how, and with what status. CTest sets:
#   PROGRAM              the executable;
#   PROGRAM_UNOPTIMISED  the same source built at -O0, for the storage test;
#   LAUNCHER             what the program runs under (valgrind, an emulator),
#                        one word a line, or nothing;
#   TARGET_SYSTEM        the platform the program is built for (Linux, Windows);
#   POINTER_BYTES        the size of a pointer there.

bats_require_minimum_version 1.5.0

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
    cd "$BATS_TEST_TMPDIR"
}

# Writes the lines given, each ended as the platform ends a line.
print_lines() {
    printf "%s$eol\n" "$@"
}

# Passes when the file holds exactly the first lines of the program's output,
# all eight unless a count is given: three pairs of integers, then one address
# twice. Any address will do, as long as it is in the stream's form for an
# untyped pointer and fits in a pointer of the platform.
assert_output_lines() {
    local file=$1 count=${2:-8} address expected
    address=$(sed -n 7p "$file")
    address=${address%"$eol"}
    if [ "$count" -ge 7 ] && ! [[ $address =~ ^0x[1-9a-f][0-9a-f]{0,$((${POINTER_BYTES:-8} * 2 - 1))}$ ]]; then
        echo "line 7 is not an address: '$address'"
        return 1
    fi
    expected=(3450 3450 10 10 99312 99312 "$address" "$address")
    if [ "$count" -eq 0 ]; then
        : >expected
    else
        print_lines "${expected[@]:0:$count}" >expected
    fi
    diff -u expected "$file"
}

assert_failure_message() {
    print_lines "Lat_ampersand-00: cannot write to standard output: $2" >expected
    diff -u expected "$1"
}

skip_under_launcher() {
    if [ "${#launcher[@]}" -ne 0 ]; then
        skip "it traces the program itself, not the tool or emulator it runs under here"
    fi
}

# LeakSanitizer refuses to run under ptrace; the program allocates nothing.
allow_ptrace() {
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

@test "writes the three pairs of integers, then one address twice, and exits 0" {
    status=0
    "${launcher[@]}" "$PROGRAM" >out 2>err || status=$?
    [ "$status" -eq 0 ]
    assert_output_lines out
    [ ! -s err ]
}

@test "arguments change nothing" {
    run_with_arguments() {
        local status=0
        "${launcher[@]}" "$PROGRAM" "$@" >out 2>err || status=$?
        [ "$status" -eq 0 ] || { echo "status $status with: $*"; return 1; }
        assert_output_lines out
        [ ! -s err ]
    }
    run_with_arguments
    run_with_arguments one two three
    run_with_arguments --help
    run_with_arguments -h --version -- -
    run_with_arguments ''
    run_with_arguments '*' '$HOME' '"' "'" ';' '&' '|'
    run_with_arguments $'\xff\xfe' $'caf\xc3' $'\x01'
}

@test "standard input closed, empty or never ending: the program does not read it" {
    mkfifo never-ending
    # The fifo is opened for reading and writing, so a read from it would wait
    # for ever; the timeout turns such a wait into status 124.
    for input in '<&-' '</dev/null' '<>never-ending'; do
        status=0
        eval 'timeout 60 "${launcher[@]}" "$PROGRAM" >out 2>err' "$input" || status=$?
        [ "$status" -eq 0 ] || { echo "status $status with $input"; return 1; }
        assert_output_lines out
        [ ! -s err ]
    done
}

@test "a file and a pipe receive the same bytes" {
    # With address randomisation off, two runs put the variable at the same
    # address, so even the last two lines must match.
    setarch -R "${launcher[@]}" "$PROGRAM" >to-file
    setarch -R "${launcher[@]}" "$PROGRAM" | cat >through-pipe
    assert_output_lines to-file
    cmp to-file through-pipe
}

@test "each line leaves the program in a write of its own" {
    command -v strace >/dev/null || skip "strace is not installed"
    skip_under_launcher
    allow_ptrace
    strace -qq -s 100 -e trace=write -e signal=none -o trace "$PROGRAM" >out
    grep '^write(1, ' trace >writes || true
    sed -n 's/^write(1, "\([^"\\]*\)\\n", [0-9]*) *= [0-9]*$/\1/p' writes >lines
    if [ "$(wc -l <writes)" -ne 8 ] || [ "$(wc -l <lines)" -ne 8 ]; then
        echo "writes to standard output, one whole line each expected:"
        cat writes
        return 1
    fi
    assert_output_lines lines
    cmp lines out
}

@test "a failed write is reported on standard error with status 1" {
    check_failure() {
        local redirect=$1 reason=$2 status=0
        eval '"${launcher[@]}" "$PROGRAM" 2>err' "$redirect" || status=$?
        [ "$status" -eq 1 ] || { echo "status $status with $redirect"; return 1; }
        assert_failure_message err "$reason"
    }
    check_failure '>/dev/full' 'No space left on device'
    check_failure '>&-' 'Bad file descriptor'
}

@test "after a refused write nothing more is written: the output is the lines before it" {
    command -v strace >/dev/null || skip "strace is not installed"
    skip_under_launcher
    allow_ptrace
    # A full disk refuses the first line, and no other write is tried.
    status=0
    strace -qq -e trace=write -e signal=none -o trace "$PROGRAM" >/dev/full 2>err || status=$?
    [ "$status" -eq 1 ]
    grep '^write(1, ' trace >writes || true
    echo 'write(1, "3450\n", 5) = -1 ENOSPC (No space left on device)' >expected
    sed 's/ \{2,\}/ /' writes | diff -u expected -
    assert_failure_message err 'No space left on device'
    # A write refused in the middle, as by a disk that fills up and then
    # frees space: the lines before it, and none after it. Other writes, such
    # as a sanitizer's, may come first; a clean run tells where the program's
    # own lines fall among all its writes.
    setarch -R strace -qq -e trace=write -e signal=none -o trace "$PROGRAM" >/dev/null
    grep '^write(' trace | grep -n '^write(1, ' | cut -d: -f1 >positions
    [ "$(wc -l <positions)" -eq 8 ]
    written=0
    while read -r position; do
        status=0
        setarch -R strace -qq -o /dev/null -e trace=write -e signal=none \
            -e inject=write:error=ENOSPC:when="$position" "$PROGRAM" >out 2>err || status=$?
        [ "$status" -eq 1 ] || { echo "status $status with line $((written + 1)) refused"; return 1; }
        assert_output_lines out "$written"
        assert_failure_message err 'No space left on device'
        written=$((written + 1))
    done <positions
}

@test "a reader that has gone away ends the program by SIGPIPE, or by status 1 where SIGPIPE is ignored" {
    # perl hands the program a pipe whose reading end is already closed.
    closed_pipe() {
        perl -e '$SIG{PIPE} = shift; pipe(my $r, my $w) or die; close $r;
                 open(STDOUT, ">&", $w) or die; exec { $ARGV[0] } @ARGV or die' "$@"
    }
    reason="Broken pipe"
    if [ "${TARGET_SYSTEM:-}" = Windows ]; then
        # The Windows C runtime has no error number for a pipe without a
        # reader, and gives EINVAL.
        reason="Invalid argument"
    fi
    run --separate-stderr closed_pipe IGNORE "${launcher[@]}" "$PROGRAM"
    [ "$status" -eq 1 ]
    [ "$stderr" = "Lat_ampersand-00: cannot write to standard output: $reason$eol" ]
    run --separate-stderr closed_pipe DEFAULT "${launcher[@]}" "$PROGRAM"
    if [ "${TARGET_SYSTEM:-}" = Windows ]; then
        # Windows has no SIGPIPE: the write fails, as when it is ignored.
        [ "$status" -eq 1 ]
        [ "$stderr" = "Lat_ampersand-00: cannot write to standard output: $reason$eol" ]
    else
        [ "$status" -eq 141 ]
        [ -z "$stderr" ]
    fi
}

@test "every integer line shows what the variable holds at that moment" {
    command -v gdb >/dev/null || skip "gdb is not installed"
    skip_under_launcher
    allow_ptrace
    program=$PROGRAM_UNOPTIMISED
    # gdb turns address randomisation off, so a first run tells where the
    # variable lives in the second. There, the debugger stops after every
    # access to the variable and puts a new number in it before each line is
    # read: a line written from a literal, not read from storage, misses it.
    # The stores leave 3450, 10 and 99312, which become 1, 3 and 5; the reads
    # of 1, 3 and 5 leave them to become 2, 4 and 6. Each new number is tested
    # above the line that sets it, so no stop changes the variable twice.
    gdb -q -batch -nx -ex 'set disable-randomization on' -ex 'run >first' "$program" >/dev/null 2>&1
    address=$(sed -n 7p first)
    [[ $address =~ ^0x[0-9a-f]+$ ]]
    v="*(int *) $address"
    cat >steer.gdb <<GDB
set pagination off
set confirm off
set disable-randomization on
break main
run >second
awatch -l $v
commands
  silent
  if $v == 5
    set var $v = 6
  end
  if $v == 99312
    set var $v = 5
  end
  if $v == 3
    set var $v = 4
  end
  if $v == 10
    set var $v = 3
  end
  if $v == 1
    set var $v = 2
  end
  if $v == 3450
    set var $v = 1
  end
  continue
end
continue
GDB
    gdb -q -batch -nx -x steer.gdb "$program" >gdb.log 2>&1 || { cat gdb.log; return 1; }
    if grep -q -i -e 'cannot be implemented' -e 'could not insert hardware' gdb.log; then
        skip "this machine gives gdb no hardware watchpoint"
    fi
    printf '%s\n' 1 2 3 4 5 6 "$address" "$address" >expected
    diff -u expected second
}
