#include "tests/support/fifo_watchdog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/memory_globals.h"

namespace vorn::test {

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool runs_without_waiting(const std::function<void()>& body, const std::vector<std::string>& fifos) {
    auto run = std::async(std::launch::async, [&body] {
        const bool registered = memory_globals::is_initialized();
        if (registered) memory_globals::register_thread();
        body();
        if (registered) memory_globals::unregister_thread();
    });
    if (run.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        run.get();
        return true;
    }
    ADD_FAILURE() << "the reader waited for a FIFO's writer";
    // A reader blocked opening a FIFO goes on once a writer opens it, and
    // sees its end once that writer closes it again.
    while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const std::string& fifo : fifos) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
    }
    run.get();
    return false;
}

}  // namespace vorn::test
