#pragma once
// The pomelo framework's own server (npm pomelo 2.2.7 on the machine's node) for one test,
// started on 127.0.0.1 and stopped by its PIDs. ZL_POMELO_MODULES names the node_modules
// folder, ZL_POMELO_SERVER_DIR the server app.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "temp_dir.h"

extern char** environ;

namespace pomelotest {

inline std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

inline bool on_path(const std::string& program) {
    std::string path = env("PATH");
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

inline pid_t read_pid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// The reference server for the length of one test.
class PomeloServer {
public:
    bool start(std::string* why) {
        std::string modules = env("ZL_POMELO_MODULES");
        std::string dir = env("ZL_POMELO_SERVER_DIR");
        if (access((modules + "/pomelo/package.json").c_str(), R_OK) != 0) {
            *why = "pomelo 2.2.7 is not installed in '" + modules + "' (scripts/install-deps.sh installs it)";
            return false;
        }
        port = client_port.port();
        std::vector<std::string> vars = {"NODE_MODULES=" + modules, "POMELO_PORT=" + std::to_string(port),
                                         "POMELO_MASTER_PORT=" + std::to_string(master_port.port()),
                                         "RUN_DIR=" + run.path(), "PATH=" + env("PATH"), "HOME=" + run.path()};
        if (push_routes) vars.push_back("POMELO_PUSH_ROUTES=1");
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(&v[0]);
        envp.push_back(nullptr);
        std::string script = dir + "/start.sh";
        std::string sh = "/bin/sh";
        char* argv[] = {&sh[0], &script[0], nullptr};
        pid_t starter;
        if (posix_spawn(&starter, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) {
            *why = "cannot run " + script;
            return false;
        }
        int status = 0;
        waitpid(starter, &status, 0);
        master = read_pid(run.file("master.pid"));
        connector = read_pid(run.file("connector-server-1.pid"));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || master <= 0) {
            *why = "the server did not start: " + zltest::read_file(run.file("server.log"));
            return false;
        }
        return true;
    }
    ~PomeloServer() {
        if (master > 0) kill(master, SIGTERM);
        for (int i = 0; i < 100 && connector > 0 && kill(connector, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (connector > 0 && kill(connector, 0) == 0) kill(connector, SIGKILL);
        if (master > 0 && kill(master, 0) == 0) kill(master, SIGKILL);
    }

    // Set before start: the device push service's login, request and logout routes answer as
    // that service does, instead of the framework's {"code":500} for routes it does not know.
    bool push_routes = false;
    zltest::TempDir run;
    // Held while the server lives: its listeners, which reuse addresses, take them over, and no
    // other server is given them between their choice and the server's start.
    zltest::ReservedPort client_port, master_port;
    int port = 0;
    pid_t master = 0, connector = 0;
};

}  // namespace pomelotest
