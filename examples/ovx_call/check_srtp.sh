#!/usr/bin/env bash
# An encrypted call of ovx_call: with --srtp both ends protect RTP and RTCP (SRTCP), so the engine sets up
# eight contexts (RTP and RTCP, sending and receiving, at each end), and the call repairs its losses and
# ends with its pictures received and no SRTP error line.
#   check_srtp.sh DIR [RUNNER...] OVX_CALL
set -u
dir=$1
shift
rm -rf "$dir" && mkdir -p "$dir" || exit 1
"$@" --srtp --seconds 4 --loss 10 --delay 25 --protection 23 --seed 2 --log "$dir" --log-level 4 >"$dir/out.txt" 2>&1
status=$?
last=$(grep '^sent=' "$dir/out.txt" | tail -n 1)
received=$(echo "$last" | grep -o 'received=[0-9]*' | cut -d= -f2)
contexts=$(cat "$dir"/ovx_v_log_all.txt | grep -c 'srtp_version_new')
errors=$(cat "$dir"/*.txt | grep -c 'srtp_unprotect failed\|srtcp_unprotect failed')
echo "status=$status received=${received:-none} contexts=$contexts srtp_error_lines=$errors"
[ "$status" = 0 ] && [ "${received:-0}" -gt 40 ] && [ "$contexts" = 8 ] && [ "$errors" = 0 ]
