#include "tests/support/pid_namespace.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vorn::test {

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold anything, a ')' too: the state follows the last.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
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
