#pragma once
// The names of the process's threads, as top -H shows them (/proc/self/task/*/comm).
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace zltest {

inline std::string threadNameOf(const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The main thread's name: the test's own threads (gtest's, the sanitizers', std::threads the
// test starts) inherit it.
inline std::string mainThreadName() { return threadNameOf(std::to_string(getpid())); }

// Every thread's name; a thread that ended while being read is left out.
inline std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string task = entry->d_name;
        if (task == "." || task == "..") continue;
        const std::string name = threadNameOf(task);
        if (!name.empty()) names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The names other than the main thread's that start with none of the prefixes.
inline std::vector<std::string> foreignThreadNames(const std::vector<std::string>& prefixes) {
    const std::string own = mainThreadName();
    std::vector<std::string> foreign;
    for (const std::string& name : threadNames()) {
        if (name == own) continue;
        bool known = false;
        for (const std::string& prefix : prefixes) known = known || name.compare(0, prefix.size(), prefix) == 0;
        if (!known) foreign.push_back(name);
    }
    return foreign;
}

}  // namespace zltest
