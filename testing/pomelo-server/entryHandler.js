// The routes the push client's tests call. Request bodies are JSON objects.
'use strict';

module.exports = function (app) {
  return new EntryHandler(app);
};

function EntryHandler(app) {
  this.app = app;
}

function option(msg, key, fallback) {
  return msg[key] === undefined ? fallback : msg[key];
}

// connector.entryHandler.entry: {"code":200,"msg":"ok","body":<the request's body>}
EntryHandler.prototype.entry = function (msg, session, next) {
  var body = {};
  Object.keys(msg).forEach(function (k) {
    if (k !== '__route__') body[k] = msg[k];  // pomelo's own key, not part of the body
  });
  next(null, { code: 200, msg: 'ok', body: body });
};

// connector.entryHandler.push {count, delayMs, data, route}: answers ok, then after delayMs (50)
// sends count (1) pushes on route ("onMsg"), the i-th {"seq":i,"data":data}.
EntryHandler.prototype.push = function (msg, session, next) {
  var connector = this.app.components.__connector__;
  var count = Number(option(msg, 'count', 1));
  var route = typeof msg.route === 'string' ? msg.route : 'onMsg';
  var data = option(msg, 'data', 'hello');
  var sid = session.id;
  next(null, { code: 200, msg: 'ok' });
  setTimeout(function () {
    for (var seq = 1; seq <= count; seq++)
      connector.send(null, route, { seq: seq, data: data }, [sid], { type: 'push', userOptions: {} }, function () {});
  }, Number(option(msg, 'delayMs', 50)));
};

// connector.entryHandler.kick {reason, delayMs}: answers ok, then after delayMs (50) kicks the
// session: a kick package {"reason":reason} ("kick"), then the server closes the connection.
EntryHandler.prototype.kick = function (msg, session, next) {
  var sessions = this.app.get('sessionService');
  var reason = typeof msg.reason === 'string' ? msg.reason : 'kick';
  var sid = session.id;
  next(null, { code: 200, msg: 'ok' });
  setTimeout(function () { sessions.kickBySessionId(sid, reason); }, Number(option(msg, 'delayMs', 50)));
};
