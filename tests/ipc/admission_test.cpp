/*
 * Checks, without a listener or a loop, the steps that decide whether a connection is served. A
 * policy is built from an embedded list and the environment, the process at the far end of a
 * socket is identified, and the resulting record is compared with the policy. The identity tests
 * use a socket pair made by the test itself, so the expected peer is this very process, and they
 * alter a copy of its record to stand for other users or files. Separate tests cover the search
 * for processes holding a socket and the ownership check on a program's path, which needs root to
 * set up its cases.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/ipc/admission.h"
#include "platform/ipc/peer_holders.h"
#include "platform/paths.h"
#include "tests/support/descriptor_holder.h"
#include "tests/support/root_scratch.h"
#include "tests/support/sandbox.h"

namespace {

using namespace platform;
using namespace platform::ipc;
namespace fs = std::filesystem;

// One embedded path, so a policy test can tell by position and count which entries came from here
// and which from the environment.
Dictionary helperInfo() {
    return Dictionary{{"CFBundleIdentifier", Value("com.voltaro.VoltaroHelper")},
                      {"VoltaroAuthorizedClients", Value(Array{Value("/opt/Voltaro.app/Contents/MacOS/Voltaro")})}};
}

TEST(AdmissionPolicyTest, RootUsesOnlyTheEmbeddedListAndRequiresRootOwnership) {
    voltaro::testing::Sandbox sandbox;
    // Both entries are absolute and well formed, so their absence from the result shows that the
    // variable is ignored for root, not that its contents were rejected.
    sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", "/tmp/evil:/home/x/Voltaro");
    auto policy = AdmissionPolicy::forHelper(helperInfo(), /*runningAsRoot=*/true);
    EXPECT_EQ(policy.authorizedExecutables, (std::vector<fs::path>{"/opt/Voltaro.app/Contents/MacOS/Voltaro"}));
    EXPECT_EQ(policy.ownership, OwnershipCheck::RootOwned);
}

TEST(AdmissionPolicyTest, WithoutRootTheVariableAddsAbsolutePaths) {
    voltaro::testing::Sandbox sandbox;
    // Splitting at the colons gives four pieces: an absolute path, an empty one from the double
    // colon, "relative/x" and "/usr/bin/tool". The empty and relative pieces are dropped and the
    // other two follow the embedded path in their given order.
    sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS",
                      "/build/Voltaro.app/Contents/MacOS/Voltaro::relative/x:/usr/bin/tool");
    auto policy = AdmissionPolicy::forHelper(helperInfo(), /*runningAsRoot=*/false);
    EXPECT_EQ(policy.authorizedExecutables,
              (std::vector<fs::path>{"/opt/Voltaro.app/Contents/MacOS/Voltaro",
                                     "/build/Voltaro.app/Contents/MacOS/Voltaro", "/usr/bin/tool"}));
    EXPECT_EQ(policy.ownership, OwnershipCheck::None);
}

TEST(AdmissionPolicyTest, AMissingOrMalformedKeyAuthorisesNoOne) {
    voltaro::testing::Sandbox sandbox;
    // The second check below runs without root, where the variable counts, so a value left in the
    // surrounding environment would fill the list that has to be empty.
    sandbox.env().unset("VOLTARO_HELPER_AUTHORIZED_CLIENTS");
    EXPECT_TRUE(AdmissionPolicy::forHelper(Dictionary{}, true).authorizedExecutables.empty());
    // A number where an array of paths belongs has to give an empty list, the same as no key at
    // all.
    Dictionary wrongType{{"VoltaroAuthorizedClients", Value(std::int64_t{7})}};
    EXPECT_TRUE(AdmissionPolicy::forHelper(wrongType, false).authorizedExecutables.empty());
}

TEST(PeerIdentityTest, TheOtherEndOfASocketIsThisProcessAndItsExecutable) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto peer = identifyPeer(fds[0]);
    ASSERT_TRUE(peer) << peer.errorMessage();
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->executable, paths::executablePath());
    EXPECT_TRUE(checkAdmission(AdmissionPolicy{{paths::executablePath()}, OwnershipCheck::None}, *peer));
    // Same peer, different list: only the path comparison can refuse here, since no user or
    // ownership rule is set.
    auto other = checkAdmission(AdmissionPolicy{{"/usr/bin/true"}, OwnershipCheck::None}, *peer);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.errorMessage(), "executable is not an authorised client");
    ::close(fds[1]);
    // Once the peer hung up there is no one left to admit.
    EXPECT_FALSE(identifyPeer(fds[0]));
    ::close(fds[0]);
}

TEST(PeerIdentityTest, APeerThatExitedIsNotIdentified) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::_exit(0);  // connected, then gone; its pid may be anyone's next
    }
    ASSERT_GT(child, 0);
    // The credentials name the process that made the socket pair: here that is this process, so
    // hand the other end to the child alone and let it exit.
    ::close(fds[1]);
    ::waitpid(child, nullptr, 0);
    // Both copies of the far end are gone by now: this process closed its own and waitpid returned
    // after the child's exit. With either copy open the socket would not count as hung up, and the
    // outcome would depend on timing.
    auto peer = identifyPeer(fds[0]);
    ASSERT_FALSE(peer) << "identified " << peer->executable.string();
    EXPECT_NE(peer.errorMessage().find("hung up"), std::string::npos) << peer.errorMessage();
    ::close(fds[0]);
}

// A client may finish sending and still wait for its answer, so the end of its input must not be
// taken for its departure.
TEST(PeerIdentityTest, APeerThatOnlyShutItsSendingSideIsStillIdentified) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(::send(fds[1], "request", 7, MSG_NOSIGNAL), 7);
    ASSERT_EQ(::shutdown(fds[1], SHUT_WR), 0);
    auto peer = identifyPeer(fds[0]);
    EXPECT_TRUE(peer) << peer.errorMessage();
    ::close(fds[1]);
    // The seven bytes sent earlier were never read by the test, so a closed peer has to be refused
    // even if its data is still queued.
    EXPECT_FALSE(identifyPeer(fds[0])) << "closed, it is gone";
    ::close(fds[0]);
}

TEST(PeerIdentityTest, AnAuthorisedPathNamingAnotherFileIsRefused) {
    voltaro::testing::Sandbox sandbox;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto peer = identifyPeer(fds[0]);
    ASSERT_TRUE(peer);
    // Same path text, other file: as if the program at the path was swapped after it started.
    PeerInfo swapped = *peer;
    // The inode ties the running program to the file now at its path. One number off is enough to
    // make the two differ while path, pid and uid stay equal.
    swapped.inode += 1;
    EXPECT_FALSE(checkAdmission(AdmissionPolicy{{paths::executablePath()}, OwnershipCheck::None}, swapped));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(AdmissionPolicyTest, TheSameUserPolicyAdmitsAnyProgramOfThisUserAndNoOtherUser) {
    const auto sameUser = AdmissionPolicy::sameUser();
    EXPECT_EQ(sameUser.requiredUid, std::optional<uid_t>(::geteuid()));
    EXPECT_EQ(sameUser.executables, ExecutableCheck::Any);
    EXPECT_EQ(sameUser.ownership, OwnershipCheck::None);
    EXPECT_EQ(sameUser.refusalNotice, RefusalNotice::Silent);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The record is taken while both ends are open. The cases below work on it and its copies
    // after the sockets are closed, because checkAdmission needs only the policy and the record.
    auto self = identifyPeer(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(self) << self.errorMessage();
    PeerInfo otherUser = *self;
    otherUser.uid = self->uid + 1;
    PeerInfo swappedImage = *self;
    swappedImage.inode += 1;
    const AdmissionPolicy listed{{paths::executablePath()}, OwnershipCheck::None};
    const AdmissionPolicy listedOther{{"/usr/bin/true"}, OwnershipCheck::None};
    // Differs from the listed policy only in its user rule, so the pair shows that a uid is
    // compared only when requiredUid is set.
    AdmissionPolicy listedOfThisUser = listed;
    listedOfThisUser.requiredUid = self->uid;

    // Policy and peer are references, so the objects declared above must outlive the table.
    struct Case {
        const char* name;
        const AdmissionPolicy& policy;
        const PeerInfo& peer;
        const char* refusal;  // null: admitted
    };
    // Each refusal text names the rule that must have decided. The swapped image passes under the
    // same-user policy, which accepts any executable, but fails under the listed one, where the
    // path matches and the inode does not.
    const Case cases[] = {
        {"same user, any program", sameUser, *self, nullptr},
        {"same user, whatever file runs", sameUser, swappedImage, nullptr},
        {"another user", sameUser, otherUser, "peer of another user"},
        {"listed program", listed, *self, nullptr},
        {"listed program of another user, no user rule", listed, otherUser, nullptr},
        {"unlisted program", listedOther, *self, "executable is not an authorised client"},
        {"listed program, file swapped", listed, swappedImage, "the running program is not the file at its path"},
        {"listed program of another user, user rule", listedOfThisUser, otherUser, "peer of another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admitted = checkAdmission(c.policy, c.peer);
        if (!c.refusal) {
            EXPECT_TRUE(admitted) << admitted.errorMessage();
        } else {
            ASSERT_FALSE(admitted);
            EXPECT_EQ(admitted.errorMessage(), c.refusal);
        }
    }
}

TEST(PeerHoldersTest, TheKernelNamesTheSocketAtTheOtherEnd) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    struct stat other {};
    ASSERT_EQ(::fstat(fds[1], &other), 0);
    auto inode = peerSocketInode(fds[0]);
    ASSERT_TRUE(inode) << inode.errorMessage();
    // Each end of a pair has its own inode, so a lookup that returned the inode of the descriptor
    // passed in would fail here.
    EXPECT_EQ(*inode, other.st_ino);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PeerHoldersTest, EveryProcessHoldingTheClientEndIsFound) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    struct stat clientEnd {};
    ASSERT_EQ(::fstat(fds[1], &clientEnd), 0);
    {
        auto alone = findSocketHolders(clientEnd.st_ino, kHolderSearchBound);
        ASSERT_TRUE(alone) << alone.errorMessage();
        EXPECT_EQ(alone->pids, std::vector<pid_t>{::getpid()});
        // Shows that the search looked at processes other than this one, so the single holder
        // found is a result and not just the caller's own entry.
        EXPECT_GT(alone->processes, 1u);
    }
    // Has to start after the socket pair exists, because a child inherits only descriptors already
    // open when it is forked.
    voltaro::testing::DescriptorHolder child;
    ASSERT_GT(child.pid(), 0);
    auto both = findSocketHolders(clientEnd.st_ino, kHolderSearchBound);
    ASSERT_TRUE(both) << both.errorMessage();
    std::vector<pid_t> expected{::getpid(), child.pid()};
    // The vectors are compared element by element and the result is in ascending order. Pids wrap
    // around, so the child's may be smaller than this process's.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(both->pids, expected);

    // The peer (this process) shares its end with the child: not admitted, whatever it runs.
    auto shared = identifyPeer(fds[0]);
    ASSERT_FALSE(shared) << "admitted a connection another process holds";
    EXPECT_NE(shared.errorMessage().find("is also held by pid " + std::to_string(child.pid())), std::string::npos)
        << shared.errorMessage();
    // The next check does not wait, so it relies on the child's copy being gone once this call
    // returns.
    child.release();
    EXPECT_TRUE(identifyPeer(fds[0])) << "once the child let go the peer is alone again";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PeerHoldersTest, ASearchPastItsBoundFails) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    struct stat clientEnd {};
    ASSERT_EQ(::fstat(fds[1], &clientEnd), 0);
    // A bound of zero is used up at once. The search must then report an error, since a partial
    // list could miss a holder and look like a sole owner.
    auto late = findSocketHolders(clientEnd.st_ino, Duration::zero());
    ASSERT_FALSE(late);
    EXPECT_NE(late.errorMessage().find("took longer than"), std::string::npos) << late.errorMessage();
    IdentifyOptions options;
    options.holderSearchBound = Duration::zero();
    EXPECT_FALSE(identifyPeer(fds[0], options)) << "a search that ran out of time admitted its peer";
    ::close(fds[0]);
    ::close(fds[1]);
}

// The owners and modes are applied to a program file and its immediate parent directory. The error
// fragment tells which of the two was blamed.
struct OwnershipCase {
    const char* name;
    uid_t fileOwner;
    mode_t fileMode;
    uid_t dirOwner;
    mode_t dirMode;
    const char* errorFragment;  // nullptr: accepted
};

class RootOwnershipTest : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(RootOwnershipTest, ChecksTheFileAndEveryDirectoryAboveIt) {
    const auto& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "changing file owners needs root";
    // Directories further up are examined too, so under an ordinary temporary folder even the case
    // meant to be accepted would be refused.
    fs::path base = voltaro::testing::makeRootOnlyScratchDir("ipc-ownership");
    if (base.empty()) GTEST_SKIP() << "no folder here has only root-owned ancestors";
    fs::path dir = base / "MacOS";
    fs::create_directories(dir);
    fs::path file = dir / "Voltaro";
    ASSERT_TRUE(files::writeAtomically(file, "#!/bin/sh\n", 0755));
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, 0), 0);
    // Set explicitly because the umask can strip bits at creation: 0775 under a umask of 022 would
    // become 0755, and the group-writable case would test nothing.
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.dirOwner, 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    auto result = checkRootOwnedPath(file);
    if (c.errorFragment) {
        ASSERT_FALSE(result);
        EXPECT_NE(result.errorMessage().find(c.errorFragment), std::string::npos) << result.errorMessage();
    } else {
        EXPECT_TRUE(result) << result.errorMessage();
    }
    fs::remove_all(base);
}

// Each later row changes one value of the first, accepted row. In 0775 the group may write, in
// 0757 others may. The sticky bit in 01777 limits deleting and renaming but still lets anyone
// create entries, so that directory is refused as well.
INSTANTIATE_TEST_SUITE_P(Cases, RootOwnershipTest,
                         ::testing::Values(OwnershipCase{"RootOwnedInRootDirectories", 0, 0755, 0, 0755, nullptr},
                                           OwnershipCase{"FileOwnedByNobody", 65534, 0755, 0, 0755, "executable"},
                                           OwnershipCase{"FileWritableByGroup", 0, 0775, 0, 0755, "executable"},
                                           OwnershipCase{"FileWritableByOthers", 0, 0757, 0, 0755, "executable"},
                                           OwnershipCase{"DirectoryOwnedByNobody", 0, 0755, 65534, 0755, "directory"},
                                           OwnershipCase{"DirectoryWritableByOthers", 0, 0755, 0, 0777, "directory"},
                                           OwnershipCase{"StickyWorldWritableDirectory", 0, 0755, 0, 01777,
                                                         "directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RootOwnershipPathTest, ASymlinkOrMissingFileIsRefused) {
    voltaro::testing::Sandbox sandbox;
    EXPECT_FALSE(checkRootOwnedPath(sandbox.root() / "missing"));
    fs::create_symlink("/bin/sh", sandbox.root() / "link");
    auto linked = checkRootOwnedPath(sandbox.root() / "link");
    ASSERT_FALSE(linked);
    // For an ordinary user the link is not root-owned either, yet the message must be about its
    // type, so the type is judged before the owner and the link is not followed to its target.
    EXPECT_NE(linked.errorMessage().find("not a regular file"), std::string::npos);
}

}  // namespace
