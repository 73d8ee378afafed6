#!/usr/bin/env python3
"""The far end of a serial line for the Windows serial layer's tests under Wine:
a pseudo-terminal whose every byte is sent straight back. Prints the slave's
path, then serves until stdin closes."""
import os
import select
import sys
import termios
import tty

master, slave = os.openpty()
tty.setraw(slave)
# The slave stays open here too, so the line stays up while the program under
# test closes and reopens its side.
print(os.ttyname(slave), flush=True)
while True:
    ready, _, _ = select.select([master, sys.stdin], [], [])
    if sys.stdin in ready and not os.read(sys.stdin.fileno(), 4096):
        break
    if master in ready:
        try:
            data = os.read(master, 4096)
        except OSError:
            continue
        os.write(master, data)
