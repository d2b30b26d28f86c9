# Sourced by the sample tests: a scratch folder removed at exit with the services stopped, a
# failure that shows what the programs printed, and the development services started on it.
#   . script_support.sh NAME          sets $work (a new folder) and $server_pid, traps EXIT
#   start_services DEVSERVER [ARGS]   zlumo-devserver on $work/srv, config.json in $work/cfg
#   stop_services                     stops them, so that they can start again with other ARGS
work=$(mktemp -d "${TMPDIR:-/tmp}/zlumo-$1.XXXXXX")
server_pid=
stop_services() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=
}
cleanup() {
  stop_services
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }
start_services() {
  local devserver=$1
  shift
  rm -f "$work/members.out"
  "$devserver" --dir "$work/srv" --config-out "$work/cfg/config.json" "$@" >"$work/members.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 300); do [ -s "$work/members.out" ] && break; sleep 0.1; done
  [ -s "$work/members.out" ] || fail "the development services did not start"
}
