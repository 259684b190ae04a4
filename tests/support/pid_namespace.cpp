#include "tests/support/pid_namespace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vorn::test {

std::string process_file_text(pid_t pid, const char* name) {
    // Read with read(2): a process that ends between the open and the read
    // fails it with ESRCH, which a file stream throws on.
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) text.clear();
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return text;
}

pid_t process_parent(pid_t pid, char& state) {
    const std::string text = process_file_text(pid, "stat");
    // The name in parentheses may hold anything, a ')' too: the state follows the last.
    const size_t close = text.rfind(')');
    state = '\0';
    int parent = 0;
    if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) < 1) return 0;
    return pid_t(parent);
}

char process_state(pid_t pid) {
    char state = '\0';
    process_parent(pid, state);
    return state;
}

std::vector<std::string> zombie_processes() {
    std::vector<std::string> found;
    if (DIR* listing = opendir("/proc")) {
        while (dirent* entry = readdir(listing)) {
            const pid_t pid = pid_t(std::atoi(entry->d_name));
            if (pid > 0 && process_state(pid) == 'Z') found.push_back(entry->d_name);
        }
        closedir(listing);
    }
    return found;
}

std::vector<std::string> pid_namespace_launcher(std::string& why) {
    std::vector<std::vector<std::string>> candidates;
    if (geteuid() == 0) candidates.push_back({"unshare", "--pid", "--fork", "--mount-proc"});
    candidates.push_back({"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc"});
    candidates.push_back({"sudo", "-n", "--preserve-env", "unshare", "--pid", "--fork", "--mount-proc", "setpriv",
                          "--reuid=" + std::to_string(getuid()), "--regid=" + std::to_string(getgid()), "--clear-groups",
                          "--"});
    for (const std::vector<std::string>& launcher : candidates) {
        std::string command;
        for (const std::string& word : launcher) command += word + " ";
        if (std::system((command + "true >/dev/null 2>&1").c_str()) == 0) return launcher;
        why += " [" + command + "failed]";
    }
    return {};
}

}  // namespace vorn::test
