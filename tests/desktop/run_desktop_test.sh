#!/bin/sh
# Runs one desktop test program by hand, as CTest does: on its own Xvfb display and private
# session bus (tests/support/desktop.py), never the developer's own desktop or bus.
exec /usr/bin/python3 "$(dirname "$0")/../support/desktop.py" "$@"
