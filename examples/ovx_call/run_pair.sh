#!/usr/bin/env bash
# Runs two minimal calls at the same time, each in a folder of its own (for its log files); both must end
# with pictures received. With fixed ports only one of them could bind.
#   run_pair.sh WORK_FOLDER [RUNNER...] MINIMAL_CALL
set -u
work=$1
shift
rm -rf "$work"
mkdir -p "$work/a" "$work/b"
(cd "$work/a" && exec "$@") &
a=$!
(cd "$work/b" && exec "$@") &
b=$!
wait $a
first=$?
wait $b
second=$?
echo "exit status: $first $second"
[[ $first -eq 0 && $second -eq 0 ]]
