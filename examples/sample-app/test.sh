#!/bin/sh
set -eu
[ "$(sh greet.sh)" = "hello, world" ] || { echo "default greeting wrong"; exit 1; }
[ "$(sh greet.sh brisko)" = "hello, brisko" ] || { echo "named greeting wrong"; exit 1; }
echo "2 tests passed"
