# A walk through memory as the program runs, for gdb on a build with debug
# information (the debug preset):
#   gdb -q -batch -x look-inside.gdb build-debug/Lat_ampersand-00
# It names no line number, so it still fits when the source is edited.
set pagination off
set confirm off
set trace-commands on

# Stop in main and run on until valuePtr is set: both declarations are done
# then, and nothing is printed yet.
start
watch valuePtr
commands
  silent
end
continue
delete
frame

print value
print *valuePtr
print &value
print valuePtr
print &valuePtr
print sizeof value
print sizeof valuePtr
show endian
x/4xb &value
eval "x/%dxb &valuePtr", sizeof valuePtr

# Stop whenever the integer at that address changes, by whichever name.
watch value
continue
print *valuePtr
continue
print *valuePtr
delete
continue
