#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/descriptor_passing.h"

namespace vorn {
namespace {

// The inode a descriptor names, to tell a passed descriptor's file.
ino_t inode_of(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

struct PassedFiles {
    int files[3] = {-1, -1, -1};
    PassedFiles() {
        for (int& fd : files) fd = memfd_create("descriptor-passing-test", MFD_CLOEXEC);
    }
    ~PassedFiles() {
        for (int fd : files) close(fd);
    }
};

TEST(DescriptorPassing, TheBytesAndTheDescriptorsArriveTogetherAndPastTheRoomNoneIsKept) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    PassedFiles passed;
    const char sent[] = "a request";
    ASSERT_TRUE(send_with_descriptors(ends[0], sent, sizeof(sent), passed.files, 2));
    char got[32] = {};
    int descriptors[2] = {-1, -1};
    int count = 0, flags = 0;
    EXPECT_EQ(receive_with_descriptors(ends[1], got, sizeof(got), descriptors, 2, &count, &flags), long(sizeof(sent)));
    EXPECT_STREQ(got, sent);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(flags & (MSG_TRUNC | MSG_CTRUNC), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(inode_of(descriptors[i]), inode_of(passed.files[i]));
        EXPECT_NE(fcntl(descriptors[i], F_GETFD) & FD_CLOEXEC, 0) << "received close-on-exec";
        close(descriptors[i]);
    }

    // Three sent where two have room: the message says it was cut, and the
    // receiver holds no more than two.
    ASSERT_TRUE(send_with_descriptors(ends[0], sent, sizeof(sent), passed.files, 3));
    EXPECT_EQ(receive_with_descriptors(ends[1], got, sizeof(got), descriptors, 2, &count, &flags), long(sizeof(sent)));
    EXPECT_LE(count, 2);
    EXPECT_NE(flags & MSG_CTRUNC, 0);
    for (int i = 0; i < count; ++i) close(descriptors[i]);

    // More than one message carries is refused before anything is sent.
    int many[kMostPassedDescriptors + 1] = {};
    EXPECT_FALSE(send_with_descriptors(ends[0], sent, sizeof(sent), many, kMostPassedDescriptors + 1));
    close(ends[0]);
    EXPECT_EQ(receive_with_descriptors(ends[1], got, sizeof(got), descriptors, 2, &count, &flags), 0) << "the peer closed";
    EXPECT_EQ(count, 0);
    close(ends[1]);
}

}  // namespace
}  // namespace vorn
