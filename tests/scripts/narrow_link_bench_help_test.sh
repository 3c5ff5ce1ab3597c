#!/usr/bin/env bash
# scripts/narrow-link-bench --help (and -h) prints the usage and ends: nothing is built, cut or called. The build
# tools on PATH are stand-ins that note a call and fail, so a run that goes on past the help shows.
set -u
root=${1:?source tree}
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
for tool in cmake python3; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$w" >"$w/$tool"
  chmod +x "$w/$tool"
done
status=0
for flag in --help -h; do
  out=$(PATH="$w:$PATH" bash "$root/scripts/narrow-link-bench" --cases 1 "$flag" 2>&1)
  rc=$?
  if [ "$rc" != 0 ]; then echo "$flag: exit $rc"; status=1; fi
  if ! grep -q 'scripts/narrow-link-bench \[--modes' <<<"$out"; then echo "$flag: no usage in: $out"; status=1; fi
  if [ -f "$w/called" ]; then echo "$flag: ran $(cat "$w/called")"; status=1; rm -f "$w/called"; fi
done
exit $status
