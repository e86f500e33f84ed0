#include "base/slow_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quorvel {
namespace {

// A write cut short by a signal goes on; any other failure drops the rest.
void write_whole(int fd, std::string_view line) {
    while (!line.empty()) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_slow_log(std::string_view message) {
    const char* path = std::getenv("QUORVEL_SLOW_LOG");
    if (path == nullptr || *path == '\0') return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::to_string(::getpid());
    line += ' ';
    line += message;
    line += '\n';
    write_whole(fd, line);
    ::close(fd);
}

}  // namespace quorvel
