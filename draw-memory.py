# Draws memory after every statement of the program as it runs: each frame
# of the program's own functions, the heap and static storage, each variable
# a box, each array or struct a row of cells, each pointer an arrow to what
# it points at and, beside it, the same in words. On a build with debug
# information:
#   gdb -q -batch -x draw-memory.py build-debug/Lat_ampersand-00
# Needs gdb 12 or later, with Python. DRAW_LIMIT in the environment sets how
# many drawings it makes before it lets the program run on (0: no limit);
# DRAW_LINES, as in 12-20,31, draws only after those lines of the source;
# DRAW_PAGE names a file to write the whole run to, as one page for a browser;
# DRAW_TRACE a file to write the record of each step to, a line of JSON each;
# DRAW_WORDS=0 leaves out the words under each heading that say what the
# statement did.
import functools
import json
import os
import re
import shutil
import signal
import sys

import gdb

# draw-memory held gdb's standard error until now, so that it can pass over
# a gdb too old for the drawer for lldb without a word.
if os.environ.get("DRAW_STDERR"):
    if int(re.match(r"\d*", gdb.VERSION).group() or 0) < 12:
        sys.stderr.write("draw-memory: needs gdb 12 or later; this is gdb %s\n" % gdb.VERSION)
        sys.stderr.flush()
        gdb.execute("quit 1")
    os.write(2, b"\0")    # to draw-memory: from here on, the script speaks for itself
    os.dup2(int(os.environ["DRAW_STDERR"]), 2)
    os.close(int(os.environ.pop("DRAW_STDERR")))
    gdb.execute("unset environment DRAW_STDERR")

sys.path.insert(0, os.path.dirname(os.path.abspath(os.path.expanduser(__file__))))
sys.dont_write_bytecode = True

from drawer import as_text, from_gdb, memcheck, output, stopping, tracer  # noqa: E402


def quit(status):
    try:
        gdb.execute("quit %d" % status)
    except gdb.error:
        # gdb lost the program as it ended (a thread still running as it
        # exited), and cannot even quit: the program has ended already.
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)


def refuse(reason):
    sys.stderr.write("draw-memory: %s\n" % reason)
    sys.stderr.flush()
    quit(1)


def settings():
    # Run from draw-memory, the words name its options.
    named = {"limit": "--limit", "lines": "--lines", "page": "--page", "trace": "--trace"} \
        if os.environ.get("DRAW_OPTIONS") else \
        {"limit": "DRAW_LIMIT", "lines": "DRAW_LINES", "page": "DRAW_PAGE", "trace": "DRAW_TRACE"}
    limit = os.environ.get("DRAW_LIMIT", str(tracer.LIMIT))
    if not re.fullmatch(r"[0-9]+", limit):
        refuse("%s should be a number of drawings (0 for no limit), not %r" % (named["limit"], limit))
    lines = []
    for part in filter(str.strip, os.environ.get("DRAW_LINES", "").split(",")):
        match = re.fullmatch(r"\s*([0-9]+)\s*(?:-\s*([0-9]+)\s*)?", part)
        if match is None:
            refuse("%s should list lines and ranges of lines, as in 12-20,31, not %r" % (named["lines"], part))
        lines.append((int(match.group(1)), int(match.group(2) or match.group(1))))
        if lines[-1][0] == 0:
            refuse("%s %s names line 0, and a source's lines count from 1: as in %s" % (
                named["lines"], part.strip(), "1-%d" % lines[-1][1] if match.group(2) else "1"))
        if lines[-1][1] < lines[-1][0]:
            refuse("%s %s runs backwards, so it draws nothing: write it low to high, as in %d-%d"
                   % (named["lines"], part.strip(), lines[-1][1], lines[-1][0]))
    return int(limit), lines, os.environ.get("DRAW_PAGE"), os.environ.get("DRAW_TRACE") or None, named


def under_memcheck(program):
    """Whether the run goes under valgrind's memcheck: where DRAW_MEMCHECK
    (draw-memory --memcheck) asks it, and it can."""
    if os.environ.get("DRAW_MEMCHECK", "0") != "1" or program is None:
        return False
    refusal = memcheck.refusal(program)
    if refusal:
        sys.stderr.write("draw-memory: %s\n" % refusal)
        sys.stderr.flush()
        return False
    return True


def draw(limit, lines, page, trace, named):
    side = from_gdb.Side()
    out = None
    try:
        # The program's path as it is on disk, whatever the terminal's locale.
        gdb.execute("set host-charset UTF-8")
        program = gdb.current_progspace().filename
        checked = under_memcheck(program)
        if program is None and (page is not None or trace):
            side.start()        # which refuses, and says how to name one
        # Before the program starts, which may write where they would go.
        recorded = output.Trace(trace, program, named["trace"], (named["page"], page)) if trace else None
        if page is not None:
            out = output.Page(page, program, from_gdb.write, named["page"])
            stopping.forced.append(functools.partial(shutil.rmtree, out.folder, True))
            side.start(out.printed_to, memcheck=checked)
            out.begin(side.main_file)
        else:
            side.start(memcheck=checked)
            out = output.Text(as_text.UTF8 if from_gdb.utf8() else as_text.ASCII, from_gdb.write)
        if recorded is not None:
            recorded.begin(side.main_file, out)
            out = recorded
        return tracer.Tracer(side, out, limit, lines, named).run()
    finally:
        if out is not None:
            out.close()
        if side.memcheck is not None:
            side.memcheck.end()


def ready():
    """draw-memory starts gdb with these signals blocked, and holds back its
    own Ctrl-C, until the drawer's handlers are set: now."""
    told = os.environ.pop("DRAW_READY", None)
    gdb.execute("unset environment DRAW_READY")
    # The options draw-memory passed, read as the tracer loaded: the
    # program's environment is put back as the learner had it, so that it
    # sees no variable of the drawer's and its stack holds what it holds
    # without the drawer. (A value gdb cannot take on one line is left out.)
    for name, value in json.loads(os.environ.pop("DRAW_SET", "{}")).items():
        if value is None or "\n" in value or value != value.strip():
            gdb.execute("unset environment " + name)
        else:
            gdb.execute("set environment %s %s" % (name, value))
    gdb.execute("unset environment DRAW_SET")
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal.SIGINT, signal.SIGTERM, signal.SIGHUP))
    try:
        os.write(int(told), b"1")
        os.close(int(told))
    except (TypeError, ValueError, OSError):
        pass        # run without draw-memory


# Whatever goes wrong ends in one line and status 1, never in a traceback
# with gdb's status 0.
signal.signal(signal.SIGTERM, stopping.stop_on)
signal.signal(signal.SIGHUP, stopping.stop_on)
signal.signal(signal.SIGUSR1, lambda number, frame: stopping.stop_on(signal.SIGINT, frame))   # draw-memory's Ctrl-C
stopping.listen({signal.SIGTERM: signal.SIGTERM, signal.SIGHUP: signal.SIGHUP, signal.SIGUSR1: signal.SIGINT})
try:
    ready()
    stopping.stop_if_asked()
    status = draw(*settings())
except (KeyboardInterrupt, stopping.Stopped) as stop:
    sys.stderr.write("draw-memory: stopped before the program started\n")
    sys.stderr.flush()
    quit(128 + (stop.args[0] if isinstance(stop, stopping.Stopped) else signal.SIGINT))
except output.Refusal as refusal:
    refuse(str(refusal))
except gdb.error as error:
    refuse(str(error).replace("\n", " "))
except Exception as error:  # noqa: BLE001
    refuse("could not draw this program: %s: %s" % (type(error).__name__, str(error).replace("\n", " ")))
else:
    if status:
        quit(status)
