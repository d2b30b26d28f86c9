#pragma once
// A second local user for the tests of files someone else on the device planted: a step runs
// in a child process that has given up root for another uid ("nobody"). The step must use
// plain system calls only (the child of a threaded process may not allocate): prepare every
// path before.
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zltest {

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// Empty when `step` ran as the other user and returned true; otherwise why not.
template <typename Step>
std::string as_other_user(Step step) {
    if (geteuid() != 0) return "the tests do not run as root, so they cannot act as a second user";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherGid) != 0 || setuid(kOtherUid) != 0) _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status)) return "the second user's step ended by a signal";
    if (WEXITSTATUS(status) == 2) return "cannot become uid 65534 (setuid refused)";
    if (WEXITSTATUS(status) != 0) return "the second user's step failed";
    return std::string();
}

// The folder where the second user plants a file: a sticky one that everyone may write (ours),
// or, when theirs and the tests run as root, one that user owns and alone may write. top is
// opened to everyone so that user can reach the folder. Empty when made; otherwise what failed.
inline std::string make_planting_folder(const std::string& top, const std::string& folder, bool theirs) {
    if (chmod(top.c_str(), 0755) != 0) return "chmod 755 " + top + " failed";
    if (mkdir(folder.c_str(), 0700) != 0) return "mkdir " + folder + " failed";
    if (chmod(folder.c_str(), 01777) != 0) return "chmod 1777 " + folder + " failed";
    if (theirs && geteuid() == 0) {
        if (chown(folder.c_str(), kOtherUid, kOtherGid) != 0) return "chown " + folder + " failed";
        if (chmod(folder.c_str(), 0755) != 0) return "chmod 755 " + folder + " failed";
    }
    return std::string();
}

}  // namespace zltest
