# Shell helpers: a wine prefix of the tests' own with one persistent wine
# server. Source this file with WINEPREFIX exported, then
#   wine_start LOG
# makes the prefix if it has none yet, leaves a persistent server running
# for it and brings the prefix up to date (wineboot); wine's output goes to
# LOG. Returns non-zero, with LOG's end on stderr, when a step fails.
#   wine_stop
# ends that prefix's server (safe when none runs).
#
# The server that wineboot --init starts ends as soon as its last client
# goes, and "wineserver -p" refuses to start while it still runs: a test
# that starts a program just as that server shuts down is cut off ("wine
# client error ... recvmsg") and fails. So the persistent server is started
# only after the first one has ended, and its start is checked.

wine_stop() { wineserver -k 2>/dev/null || true; }

wine_start() {  # log
  local log=$1 status=0
  wine_stop
  wineserver -w
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot --init >"$log" 2>&1 </dev/null || status=$?
    wineserver -w
  fi
  if ((status == 0)); then
    wineserver -p >>"$log" 2>&1 || status=$?
  fi
  if ((status == 0)); then
    wine wineboot >>"$log" 2>&1 </dev/null || status=$?
  fi
  ((status == 0)) || { tail -20 "$log" >&2; echo "wine prefix $WINEPREFIX: status $status" >&2; }
  return $status
}
