#!/usr/bin/env bash
# The command-line checks of ovx_call: each bad command ends at once with a failure whose first line names the
# argument, before any call starts; --help succeeds and lists the protection kinds of both modes.
#   check_arguments.sh [RUNNER...] OVX_CALL
set -u
run=("$@")
failures=0
# arguments | text the first line must hold
cases=(
  "--mode krtp --srtp|--srtp: SRTP is for --mode netate only"
  "--protection 40|--protection 40: the NetATE transport does not carry it; use --mode krtp"
  "--protection 10|--protection 10: the NetATE transport does not carry it"
  "--mode krtp --protection 13|--protection 13: expected a protection kind"
  "--loss 200|--loss 200: expected a percentage from 0 to 100"
  "--codec vp8|--codec vp8: expected h264, h265 or svc"
  "--codec h265 --ltr|--ltr: long-term references are H.264's"
  "--mode foo|--mode foo: expected netate or krtp"
  "--seconds 0|--seconds 0: expected a whole number from 1 up"
  "--fps 31|--fps 31: expected a whole number from 1 to 30"
  "--size 100x100|--size 100x100: expected WIDTHxHEIGHT"
  "--bitrate|--bitrate: needs a value"
  "--colour red|--colour: unknown option"
  "--seconds 2 --resize-every 1 --switch-every 1|--resize-every: goes with neither"
  "--capacity 1000,40:2500,30:600|--capacity 1000,40:2500,30:600: expected KBPS[,SECONDS:KBPS...]"
  "--feedback-capacity 0|--feedback-capacity 0: expected KBPS[,SECONDS:KBPS...]"
  "--queue-ms 0|--queue-ms 0: expected a whole number from 1 to 60000"
  "--codec h265 --resize-every 3|--resize-every: the half size of 640x360 is 320x180, and H.265 takes sides of 240"
  "--codec h265 --size 256x256|--size 256x256: H.265 takes sides of 240 to 8188 and about 76800 pixels"
  "--codec svc --size 1936x1088|--size 1936x1088: the SVC codec type takes widths of 90 to 1920"
  "--size 352x200 --switch-every 2|--size 352x200: H.265 (--switch-every) takes"
)
for entry in "${cases[@]}"; do
  args=${entry%%|*}
  want=${entry#*|}
  # shellcheck disable=SC2086  # the arguments are words
  output=$(timeout 60 "${run[@]}" $args 2>&1 </dev/null)
  status=$?
  first=$(printf '%s\n' "$output" | head -n 1 | tr -d '\r')
  if [[ $status -eq 0 || $status -eq 124 || $first != *"$want"* ]]; then
    echo "FAILED: ovx_call $args: exit status $status, first line: $first (expected: $want)"
    failures=$((failures + 1))
  fi
done
help=$(timeout 60 "${run[@]}" --help 2>&1 </dev/null)
status=$?
for want in "usage: ovx_call" "--capacity KBPS[,SECONDS:KBPS...]" "netate  0 none, 12 SEC3," "krtp    0 none, 10 FEC" \
  "40 RERS" "On a lossy link 0 repairs nothing"; do
  if [[ $status -ne 0 || $help != *"$want"* ]]; then
    echo "FAILED: ovx_call --help: exit status $status, no \"$want\" in its text"
    failures=$((failures + 1))
  fi
done
echo "$failures failed of $((${#cases[@]} + 1)) commands"
[[ $failures -eq 0 ]]
