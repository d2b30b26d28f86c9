#!/bin/sh
# Starts the push test service in the background and returns once its connector listens.
# The application is laid out under RUN_DIR (nothing is written beside this script).
#   NODE_MODULES  node_modules folder holding npm pomelo 2.2.7 (scripts/install-deps.sh installs it)
#   POMELO_PORT   the client port on 127.0.0.1; POMELO_MASTER_PORT the master's (port + 10000)
#   RUN_DIR       where the application, server.log, master.pid and connector-server-1.pid go
#   POMELO_PUSH_ROUTES  when set, the device push service's routes answer (connector_handler.js)
# Stop it with kill "$(cat "$RUN_DIR/master.pid")": the connector follows within a second.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${POMELO_PORT:?}" "${RUN_DIR:?}" "${NODE_MODULES:?}"
master_port=${POMELO_MASTER_PORT:-$((POMELO_PORT + 10000))}
app=$RUN_DIR/app
rm -f "$RUN_DIR"/*.pid
mkdir -p "$app/config" "$app/app/servers/connector/handler"
cp "$here/app.js" "$app/app.js"
cp "$here/entryHandler.js" "$app/app/servers/connector/handler/entryHandler.js"
if [ -n "${POMELO_PUSH_ROUTES:-}" ]; then
  cp "$here/connector_handler.js" "$app/app/servers/connector/handler/connector_handler.js"
fi
cat >"$app/config/master.json" <<JSON
{ "development": { "id": "master-server-1", "host": "127.0.0.1", "port": $master_port } }
JSON
cat >"$app/config/servers.json" <<JSON
{ "development": { "connector": [ { "id": "connector-server-1", "host": "127.0.0.1",
  "clientHost": "127.0.0.1", "clientPort": $POMELO_PORT, "frontend": true } ] } }
JSON
cat >"$app/config/log4js.json" <<JSON
{ "appenders": [ { "type": "console" } ], "replaceConsole": false, "lineDebug": false,
  "levels": { "pomelo": "WARN", "con-log": "WARN", "rpc-log": "WARN", "forward-log": "WARN" } }
JSON
cd "$app"
NODE_PATH=$NODE_MODULES POMELO_PIDDIR=$RUN_DIR nohup node app.js >"$RUN_DIR/server.log" 2>&1 &
server=$!
tries=0
until grep -q POMELO_READY "$RUN_DIR/server.log" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the pomelo server ended at start:"; cat "$RUN_DIR/server.log"; exit 1
  fi
  tries=$((tries + 1))
  if [ $tries -gt 300 ]; then
    echo "the pomelo server is not ready after 30 s:"; cat "$RUN_DIR/server.log"; exit 1
  fi
  sleep 0.1
done
