#include "core/descriptor_passing.h"

#include <errno.h>
#include <sys/socket.h>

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
        n = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(length);
}

}  // namespace vorn
