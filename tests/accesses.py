# Run by gdb (gdb -batch -x tests/accesses.py PROGRAM) in the directory that
# is to receive its files. Runs the program with its standard output in
# "lines" and writes to "accesses", one event a line, in the order they
# happened:
#   read valuePtr       an instruction read the storage of valuePtr
#   read value          an instruction read value
#   store N             the program changed value to N
#   put N               the test put N in value
#   write N TEXT        the program wrote TEXT (a JSON string) to standard
#                       output while value held N
#   output after main TEXT   what it wrote once main had returned
#   exited STATUS, killed SIGNAL, or refused WHAT: GDB'S WORDS (what gdb could not do)
#
# The test puts a new number in value once the declarations have run, after
# each store and after each write, so that a line that does not read value
# cannot print what value holds by chance.
import json
import os

import gdb

log = open("accesses", "w")
put = [0]
written = [0]
stopped_by = []


def event(text):
    log.write(text + "\n")
    log.flush()


def refused(what, error):
    event("refused %s: %s" % (what, str(error).strip().replace("\n", " ")))


def resume():
    del stopped_by[:]
    gdb.execute("continue", to_string=True)
    return gdb.selected_inferior().pid != 0


def value_held():
    return int(gdb.parse_and_eval("*(int *) %d" % address))


def put_new_number():
    put[0] += 1
    gdb.execute("set var *(int *) %d = %d" % (address, put[0]))
    event("put %d" % put[0])


# Once main has returned, its storage is reused by the code that ends the
# process, and is no longer the program's variables.
def in_main():
    frame = gdb.newest_frame()
    while frame is not None and frame.name() != "main":
        frame = frame.older()
    return frame is not None


def on_stop(stop):
    if isinstance(stop, gdb.BreakpointEvent):
        stopped_by.extend(stop.breakpoints)
    elif isinstance(stop, gdb.SignalEvent):
        event("killed " + stop.stop_signal)


def on_exit(end):
    if hasattr(end, "exit_code"):
        event("exited %d" % end.exit_code)


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.events.stop.connect(on_stop)
gdb.events.exited.connect(on_exit)
try:
    gdb.execute("break main", to_string=True)
    gdb.execute("run >lines", to_string=True)
except gdb.error as error:
    refused("run the program", error)
    raise SystemExit

# Step on past the line that declares valuePtr: the declarations are done
# then. (A watch on valuePtr would miss a store that leaves it unchanged.)
declared = gdb.lookup_symbol("valuePtr")[0].line
while gdb.selected_frame().name() == "main" and gdb.selected_frame().find_sal().line <= declared:
    gdb.execute("next", to_string=True)
# Both are watched where they lie, as watch -location does, so that the
# watches hold outside main too.
address = int(gdb.parse_and_eval("&value"))
value_storage = "*(%s) %d" % (gdb.parse_and_eval("&value").type, address)
pointer_storage = "*(%s) %d" % (gdb.parse_and_eval("&valuePtr").type, int(gdb.parse_and_eval("&valuePtr")))
try:
    reads = gdb.Breakpoint(pointer_storage, gdb.BP_WATCHPOINT, gdb.WP_READ, internal=True)
    accesses = gdb.Breakpoint(value_storage, gdb.BP_WATCHPOINT, gdb.WP_ACCESS, internal=True)
    gdb.execute("catch syscall write", to_string=True)
    writes = gdb.breakpoints()[-1]
    put_new_number()
    running = resume()
except gdb.error as error:
    refused("set a hardware watchpoint", error)
    raise SystemExit

while running:
    if reads in stopped_by and in_main():
        event("read valuePtr")
    if accesses in stopped_by and in_main():
        if value_held() == put[0]:
            event("read value")
        else:
            event("store %d" % value_held())
            put_new_number()
    if writes in stopped_by and os.path.getsize("lines") > written[0]:
        with open("lines", "rb") as lines:
            lines.seek(written[0])
            text = lines.read()
        written[0] += len(text)
        if in_main():
            event("write %d %s" % (value_held(), json.dumps(text.decode("utf-8", "replace"))))
            put_new_number()
        else:
            event("output after main %s" % json.dumps(text.decode("utf-8", "replace")))
    running = resume()
