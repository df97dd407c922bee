#!/bin/sh
# Runs one test program on its own virtual X server (the screenshot tests).
# A missing xvfb-run is a failure: scripts/install-deps installs it.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is missing: run scripts/install-deps" >&2
  exit 1
fi
# Several test runs may share the machine: start each search for a free
# display number at a different place.
exec xvfb-run -a -n $(( $$ % 400 + 100 )) -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
