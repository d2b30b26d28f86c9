#pragma once
// Client of the pomelo push protocol over TCP: handshake, heartbeats, requests with time-outs,
// pushes and kicks, with reconnection. Each client runs its connection on a network thread of
// its own; events and request completions are delivered there, with no lock held, and every
// function below may be called from inside them.
#include <cstddef>

// Result codes.
#define PC_RC_OK 0
#define PC_RC_ERROR -1
#define PC_RC_TIMEOUT -2
#define PC_RC_INVALID_JSON -3
#define PC_RC_INVALID_ARG -4
#define PC_RC_NO_TRANS -5
#define PC_RC_INVALID_THREAD -6
#define PC_RC_TRANS_ERROR -7
#define PC_RC_INVALID_ROUTE -8
#define PC_RC_INVALID_STATE -9
#define PC_RC_NOT_FOUND -10
#define PC_RC_RESET -11

// Events. For a push, arg1 is the route and arg2 the body; for a kick, arg2 is the server's
// message or null; for the error events, arg1 is a short reason.
#define PC_EV_USER_DEFINED_PUSH 0
#define PC_EV_CONNECTED 1
#define PC_EV_CONNECT_ERROR 2
#define PC_EV_CONNECT_FAILED 3
#define PC_EV_DISCONNECT 4
#define PC_EV_KICKED_BY_SERVER 5
#define PC_EV_UNEXPECTED_DISCONNECT 6
#define PC_EV_PROTO_ERROR 7
#define PC_EV_COUNT 8

#define PC_EV_INVALID_HANDLER_ID -1

// Client states.
#define PC_ST_NOT_INITED 0
#define PC_ST_INITED 1
#define PC_ST_CONNECTING 2
#define PC_ST_CONNECTED 3
#define PC_ST_DISCONNECTING 4

// Library log levels.
#define PC_LOG_DEBUG 0
#define PC_LOG_INFO 1
#define PC_LOG_WARN 2
#define PC_LOG_ERROR 3
#define PC_LOG_DISABLE 4

#define PC_TR_NAME_UV_TCP 0

// Local storage operations (the callback is accepted and never called: this client keeps no
// route dictionary between connections).
#define PC_LOCAL_STORAGE_OP_READ 0
#define PC_LOCAL_STORAGE_OP_WRITE 1

typedef struct pc_client_s pc_client_t;
typedef struct pc_request_s pc_request_t;

typedef void (*pc_event_cb_t)(pc_client_t* client, int ev_type, void* ex_data, const char* arg1,
                              const char* arg2);
typedef void (*pc_request_cb_t)(const pc_request_t* req, int rc, const char* resp);
typedef void (*pc_ex_data_destructor_t)(void* ex_data);
typedef int (*pc_local_storage_cb_t)(int op, char* data, size_t* len, void* ex_data);

typedef struct {
    int conn_timeout;         // seconds from connect to a finished handshake
    int enable_reconn;        // retry a failed or lost connection
    int reconn_max_retry;     // attempts after the first before PC_EV_CONNECT_FAILED
    int reconn_delay;         // seconds before the first retry
    int reconn_delay_max;     // seconds, upper bound of the delay
    int reconn_exp_backoff;   // double the delay after each retry
    int enable_polling;       // must be 0: callbacks always run on the network thread
    pc_local_storage_cb_t local_storage_cb;
    void* ls_ex_data;
    int transport_name;       // PC_TR_NAME_UV_TCP
} pc_client_config_t;

#define PC_CLIENT_CONFIG_DEFAULT \
    { 30, 1, 5, 2, 30, 1, 0, NULL, NULL, PC_TR_NAME_UV_TCP }

// The library's log function receives a level and a printf format.
typedef void (*pc_log_t)(int level, const char* format, ...);

// Null arguments take the defaults (no log: lines are dropped; malloc, free).
void pc_lib_init(pc_log_t log, void* (*alloc)(size_t), void (*release)(void*), const char* platform);
void pc_lib_set_default_log_level(int level);
void pc_lib_cleanup();
// Length in milliseconds of one second of reconnection delay; 1000 unless a test shortens it.
void pc_lib_set_delay_unit_ms(int ms);
// Length in milliseconds of one second of a request time-out; 1000 unless a test shortens it.
void pc_lib_set_timeout_unit_ms(int ms);

// The caller allocates pc_client_size() bytes (malloc alignment) and passes them to init.
size_t pc_client_size();
int pc_client_init(pc_client_t* client, void* ex_data, const pc_client_config_t* config);
// handshake_opts: JSON object text for the handshake's "user" member, or null.
int pc_client_connect(pc_client_t* client, const char* host, int port, const char* handshake_opts);
// Off the network thread this returns once the connection is torn down.
int pc_client_disconnect(pc_client_t* client);
// Stops the network thread; must not be called on it.
int pc_client_cleanup(pc_client_t* client);
int pc_client_state(pc_client_t* client);
void* pc_client_ex_data(const pc_client_t* client);

int pc_client_add_ev_handler(pc_client_t* client, pc_event_cb_t cb, void* ex_data,
                             pc_ex_data_destructor_t destructor);
int pc_client_rm_ev_handler(pc_client_t* client, int id);

// timeout in seconds. The completion always comes later, on the network thread, unless the
// call itself fails (the result then says why and no completion follows).
int pc_request_with_timeout(pc_client_t* client, const char* route, const char* msg, void* ex_data,
                            int timeout, pc_request_cb_t cb);
pc_client_t* pc_request_client(const pc_request_t* req);
const char* pc_request_route(const pc_request_t* req);
const char* pc_request_msg(const pc_request_t* req);
void* pc_request_ex_data(const pc_request_t* req);

const char* pc_client_rc_str(int rc);
const char* pc_client_ev_str(int ev_type);
const char* pc_client_state_str(int state);
