// The device push service's own routes, laid out only when POMELO_PUSH_ROUTES is set: a login
// that is taken ({"status":0}), a request route that answers a sync with no missed messages and
// anything else with {"status":0}, and a logout.
'use strict';

module.exports = function (app) {
  return new ConnectorHandler(app);
};

function ConnectorHandler(app) {
  this.app = app;
}

ConnectorHandler.prototype.login = function (msg, session, next) {
  next(null, { status: 0, msg: 'ok' });
};

ConnectorHandler.prototype.request = function (msg, session, next) {
  if (msg.name === 'sync') {
    next(null, { status: 0, msg: { name: 'sync' }, data: [] });
  } else {
    next(null, { status: 0 });
  }
};

ConnectorHandler.prototype.logout = function (msg, session, next) {
  next(null, { status: 0 });
};
