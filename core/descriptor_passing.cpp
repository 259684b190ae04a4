/*
 * Sends and receives one message that carries up to kMostPassedDescriptors open descriptors in an
 * SCM_RIGHTS control record beside the payload. Both sides size their control buffer for the
 * maximum and retry on EINTR. The receiver copies descriptors out of every rights record and
 * closes any past the caller's limit, so none stay open unnoticed.
 */
#include "core/descriptor_passing.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vorn {

bool send_with_descriptors(int socket, const void* data, size_t length, const int* descriptors, int count) {
    if (count < 0 || count > kMostPassedDescriptors) return false;
    char control[CMSG_SPACE(kMostPassedDescriptors * sizeof(int))];
    std::memset(control, 0, sizeof(control));
    iovec part{const_cast<void*>(data), length};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(size_t(count) * sizeof(int));
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(size_t(count) * sizeof(int));
        std::memcpy(CMSG_DATA(rights), descriptors, size_t(count) * sizeof(int));
    }
    ssize_t n;
    do {
        // With MSG_NOSIGNAL, a send to a peer that has closed fails with EPIPE instead of raising
        // SIGPIPE, which would end the process.
        n = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // A short count is a failure as well; nothing here resends the remaining bytes.
    return n == ssize_t(length);
}

long receive_with_descriptors(int socket, void* data, size_t length, int* descriptors, int most, int* count, int* flags) {
    *count = 0;
    *flags = 0;
    if (most < 0 || most > kMostPassedDescriptors) return -1;
    char control[CMSG_SPACE(kMostPassedDescriptors * sizeof(int))];
    iovec part{data, length};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // CMSG_SPACE rounds the room up to alignment, so it can hold more descriptors than most; the
    // loop below closes those extras.
    message.msg_controllen = CMSG_SPACE(size_t(most) * sizeof(int));
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives, leaving no
        // moment in which an exec could inherit it.
        n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    *flags = message.msg_flags;
    for (cmsghdr* rights = CMSG_FIRSTHDR(&message); rights != nullptr; rights = CMSG_NXTHDR(&message, rights)) {
        if (rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS) continue;
        const int held = int((rights->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < held; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(rights) + size_t(i) * sizeof(int), sizeof(int));
            if (*count < most)
                descriptors[(*count)++] = fd;
            else
                close(fd);
        }
    }
    return long(n);
}

}  // namespace vorn
