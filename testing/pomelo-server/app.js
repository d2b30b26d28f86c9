// The push channel's test service: the pomelo framework's own connector (npm pomelo 2.2.7) with
// raw TCP, handshake, heartbeats and no route dictionary or protobuf, as the device's push service
// runs it. start.sh lays this out as a pomelo application folder with its ports in config/.
'use strict';
var fs = require('fs');
var net = require('net');
var path = require('path');

// Every socket on loopback only: pomelo's master console listens on a bare port otherwise.
var listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (port) {
  var args = Array.prototype.slice.call(arguments);
  var numeric = typeof port === 'number' || (typeof port === 'string' && /^\d+$/.test(port));
  if (numeric && typeof args[1] !== 'string') args.splice(1, 0, '127.0.0.1');
  return listen.apply(this, args);
};

var pomelo = require('pomelo');

// pomelo 2.2.7 writes with socket.write(buffer, {binary: true}, cb); node 18 and later reject that
// options object, and the handshake answer would never leave.
var TcpSocket = require('pomelo/lib/connectors/hybrid/tcpsocket');
TcpSocket.prototype.send = function (msg, encode, cb) {
  var done = typeof encode === 'function' ? encode : cb;
  this._socket.write(msg, typeof done === 'function' ? done : undefined);
};

var heartbeat = Number(process.env.POMELO_HEARTBEAT || 3);
var pidDir = process.env.POMELO_PIDDIR;

function notePid(name) {
  if (pidDir) fs.writeFileSync(path.join(pidDir, name + '.pid'), process.pid + '\n');
}

var app = pomelo.createApp();
app.set('name', 'zlumo-push-test');
app.configure('development', 'connector', function () {
  app.set('connectorConfig', {
    connector: pomelo.connectors.hybridconnector,
    heartbeat: heartbeat,  // seconds; the handshake tells the client
    distinctHost: true,
    useDict: false,
    useProtobuf: false
  });
});

if (app.getServerType() === 'master') {
  notePid('master');
  // The test stops the master; its connector follows (below).
  ['SIGTERM', 'SIGINT', 'SIGHUP'].forEach(function (sig) {
    process.on(sig, function () { process.exit(0); });
  });
} else {
  notePid(app.getServerId());
  // A connector whose master is gone ends too, so that no server outlives its test.
  var master = process.ppid;
  setInterval(function () {
    try {
      process.kill(master, 0);
      if (process.ppid !== master) process.exit(0);
    } catch (e) {
      process.exit(0);
    }
  }, 250).unref();
  app.event.on(pomelo.events.START_SERVER, function () {
    console.log('POMELO_READY pid=' + process.pid);
  });
}

process.on('uncaughtException', function (err) {
  console.error('uncaught: ' + (err && err.stack));
});

app.start();
