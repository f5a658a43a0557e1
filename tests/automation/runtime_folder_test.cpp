// The per-user runtime folder and its sockets: a folder that is not this user's own and private
// is refused for a private one of the application's, and voltaro-shortcuts sends nothing to a
// server of another user. The cases with another user run as root (fork, then nobody).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/automation/intents_server.h"
#include "platform/ipc/wire.h"
#include "platform/paths.h"
#include "tests/support/machine_processes.h"
#include "tests/support/main_queue_thread.h"
#include "tests/support/sandbox.h"

using namespace voltaro::automation;
namespace fs = std::filesystem;
namespace paths = platform::paths;
using namespace std::chrono_literals;

namespace {

// Used as both the user and the group id of the other user.
constexpr uid_t kNobody = 65534;

// lstat looks at the entry itself and does not follow a link, so a link cannot pass with its
// target's mode. The mask keeps the sticky and set-id bits as well, and a missing entry gives 0.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
uid_t ownerOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

fs::path makeTemporaryFolder(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    return fs::path(::mkdtemp(pattern.data()));
}

TEST(PrivateFolder, OnlyAFolderOfThisUserThatNoOneElseMayWriteIsTaken) {
    voltaro::testing::Sandbox sandbox;
    const fs::path base = sandbox.root() / "folders";
    fs::create_directories(base);
    // `prepare` puts something, or nothing, at the path before the check, and `taken` says whether
    // the check should accept it.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool taken;
    };
    // chmod sets the exact bits whatever the umask is. A folder that others could only read is
    // taken and tightened from 0755 to 0700, but one they could write to is refused, since they
    // may already have put something inside.
    const Case cases[] = {
        {"missing_is_made", [](const fs::path&) {}, true},
        {"own_private", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0700); }, true},
        {"own_readable_is_tightened", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0755); },
         true},
        {"own_writable_by_others", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); }, false},
        {"own_writable_by_group", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0770); }, false},
        {"a_link_to_a_private_folder",
         [](const fs::path& p) {
             // The target would pass on its own, being private and of this user, so the link is
             // the one reason for the refusal.
             fs::create_directory(p.string() + "-target");
             ::chmod((p.string() + "-target").c_str(), 0700);
             fs::create_directory_symlink(p.string() + "-target", p);
         },
         false},
        {"a_file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = base / c.name;
        c.prepare(folder);
        auto checked = paths::ensurePrivateFolder(folder);
        EXPECT_EQ(static_cast<bool>(checked), c.taken) << (checked ? "" : checked.errorMessage());
        if (c.taken) {
            EXPECT_EQ(modeOf(folder), 0700u);
        }
    }
    // Giving a folder to another user takes root, so this part runs only then. The mode is already
    // 0700, which leaves the owner as the ground for refusal.
    if (::geteuid() == 0) {
        const fs::path theirs = base / "another_users";
        fs::create_directory(theirs);
        ::chmod(theirs.c_str(), 0700);
        ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
        auto checked = paths::ensurePrivateFolder(theirs);
        EXPECT_FALSE(checked);
        EXPECT_EQ(ownerOf(theirs), kNobody) << "left as it was";
    }
}

// A stand-in of another user (nobody) serving `socket` the way the application would: each
// connection gets a "performed" reply, and the bytes it sent are counted into a file.
class StandIn {
public:
    // The child reports through a pipe once it is listening, so a client started after the
    // constructor cannot come too early. A failed pipe or fork leaves listening() false, which the
    // tests check first.
    StandIn(const fs::path& folder, const fs::path& socket, const fs::path& countFile) : m_count(countFile) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            // This never returns, so the child does not go on into the parent's half of the
            // constructor or the test.
            serve(folder, socket, countFile, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        pollfd p{ready[0], POLLIN, 0};
        // The parent has closed its own writing end, so a child that exits early shows as an end
        // of stream: poll wakes, read gives 0, and the result is false without the full 10 s wait.
        m_listening = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~StandIn() {
        // To kill, a process id of -1 or 0 means a whole set of processes, so a fork that never
        // happened must not reach it.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    bool listening() const { return m_listening; }
    std::string bytesReceived() const {
        std::ifstream in(m_count);
        std::string text;
        std::getline(in, text);
        // A missing file also reads as "0". A test that must know a connection was made has to
        // wait for the file first.
        return text.empty() ? "0" : text;
    }

private:
    [[noreturn]] static void serve(const fs::path& folder, const fs::path& socket, const fs::path& countFile,
                                   int ready) {
        // The identity changes before anything is created, so the folder and the socket belong to
        // the other user. The group goes first, while the process may still change it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
        ::umask(0);
        ::mkdir(folder.c_str(), 0777);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
            ::_exit(11);
        (void)::write(ready, "y", 1);
        // The text claims that a charge limit was set, so its appearance in the client's output
        // would show that the client had believed this server.
        auto frame =
            platform::ipc::encodeReplyFrame(1, platform::ipc::Json::array({true, "已设置充电限制为 95%", false, ""}));
        const std::string reply = frame ? *frame : std::string();
        // Adds up over all connections, so the file holds a running total.
        std::size_t total = 0;
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            char buffer[4096];
            pollfd p{client, POLLIN, 0};
            // Reads until the client closes or has been quiet for 300 ms, with each piece starting
            // the 300 ms again.
            while (::poll(&p, 1, 300) == 1) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
            }
            // Written even when the total is 0, so that the file's existence marks a connection
            // seen. The temporary stream closes at the end of the statement, which puts the count
            // on disk before the reply goes out.
            std::ofstream(countFile) << total << "\n";
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    fs::path m_count;
    pid_t m_pid = -1;
    bool m_listening = false;
};

struct ClientRun {
    int exit = -1;
    std::string output;
};

// Runs the built client as a separate process and returns its exit code with its logged output.
// The code is -1 if it has not ended within 15 s.
ClientRun runShortcuts(const fs::path& log, std::vector<std::string> arguments) {
    voltaro::testing::Process client(voltaro::testing::buildDir() / "app/shortcuts/voltaro-shortcuts",
                                     std::move(arguments), log);
    auto exit = client.waitExit(15s);
    return {exit.value_or(-1), client.log()};
}

class RuntimeFolderAsRootTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    // A folder like /tmp, where anyone may make the runtime folder first.
    fs::path shared = makeTemporaryFolder("voltaro-shared");

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        // mkdtemp makes a folder for its owner alone; 01777 lets the other user create entries in
        // it, as the tests need.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(shared, ec);
    }
};

TEST_F(RuntimeFolderAsRootTest, AFolderAnotherUserMadeFirstIsRefusedForAPrivateOne) {
    // With this variable gone, XDG_RUNTIME_DIR decides the folder, which the check of
    // userRuntimeDir() below confirms.
    sandbox.env().unset("VOLTARO_RUNTIME_DIR");
    sandbox.env().set("XDG_RUNTIME_DIR", shared.string());
    const fs::path squatted = shared / "voltaro";
    // The other user takes the name before the application asks for it. The count file lies in the
    // shared folder because that user has to be able to write it.
    StandIn standIn(squatted, squatted / kIntentsSocketName, shared / "received");
    ASSERT_TRUE(standIn.listening());
    ASSERT_EQ(paths::userRuntimeDir(), squatted);

    // The application's side: the squatted folder is refused, a private one is made.
    auto folder = paths::privateUserRuntimeDir();
    ASSERT_TRUE(folder) << folder.errorMessage();
    EXPECT_EQ(*folder, paths::privateRuntimeFallbackDir());
    EXPECT_EQ(ownerOf(*folder), ::geteuid());
    EXPECT_EQ(modeOf(*folder), 0700u);
    // The socket path has to follow the change of folder, or the server would still be placed in
    // the refused one.
    auto socket = intentsSocketPath();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), *folder);

    // Without the application the client finds no one: not the stand-in.
    auto unanswered = runShortcuts(sandbox.root() / "client-1.log", {"run", "SetChargeLimitIntent", "limit=95"});
    EXPECT_EQ(unanswered.exit, 4) << unanswered.output;
    EXPECT_EQ(unanswered.output.find("已设置充电限制"), std::string::npos) << unanswered.output;

    // With it, the client reaches the application in its private folder.
    voltaro::testing::MainQueueThread main;
    ActionEnvironment environment;
    environment.battery = [] { return std::optional<BatteryReading>(BatteryReading{57.9, 30, true, true}); };
    {
        // The block ends the server before the main queue it uses is stopped.
        IntentsServer server(main.runtime(), environment, *socket);
        ASSERT_TRUE(server.start());
        auto answered = runShortcuts(sandbox.root() / "client-2.log", {"run", "GetBatteryPercentageIntent"});
        EXPECT_EQ(answered.exit, 0) << answered.output;
        // The reading of 57.9 is shown as 57: the fraction is cut off, not rounded.
        const std::string said = "当前电量为 57%\n";
        // The sizes are unsigned, so a shorter output would make the subtraction below wrap and
        // substr throw. The end alone is compared because the output also names the folder.
        ASSERT_GE(answered.output.size(), said.size());
        EXPECT_EQ(answered.output.substr(answered.output.size() - said.size()), said);
        EXPECT_NE(answered.output.find(folder->string()), std::string::npos) << "says where: " << answered.output;
    }
    main.stop();
    EXPECT_EQ(standIn.bytesReceived(), "0") << "nothing was sent to the other user's socket";
}

TEST_F(RuntimeFolderAsRootTest, AServerOfAnotherUserIsRefusedBeforeAByteIsSent) {
    // A private folder of this user that holds another user's socket all the same.
    const fs::path own = sandbox.root() / "own-run";
    // The folder itself passes the check, so what is left to stop the client is the identity of
    // the server behind the socket.
    ASSERT_TRUE(paths::ensurePrivateFolder(own));
    sandbox.env().set("VOLTARO_RUNTIME_DIR", own.string());
    StandIn standIn(shared / "theirs", shared / "theirs" / kIntentsSocketName, shared / "received");
    ASSERT_TRUE(standIn.listening());
    // The other user cannot create a socket in this private folder, so it is made elsewhere and
    // moved in by root. A listening Unix socket can be reached under its new name after a rename.
    ASSERT_EQ(::rename((shared / "theirs" / kIntentsSocketName).c_str(), (own / kIntentsSocketName).c_str()), 0);

    auto refused = runShortcuts(sandbox.root() / "client.log", {"run", "SetChargeLimitIntent", "limit=95"});
    EXPECT_EQ(refused.exit, 4) << refused.output;
    EXPECT_NE(refused.output.find("拒绝连接"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("uid 65534"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("已设置充电限制"), std::string::npos) << refused.output;
    // This wait has to come before the count is read: without the file the count would be "0" even
    // if the client had never connected.
    EXPECT_TRUE(voltaro::testing::eventually([&] { return fs::exists(shared / "received"); }, 10s))
        << "the stand-in saw the connection";
    EXPECT_EQ(standIn.bytesReceived(), "0") << "not a byte was sent";
}

}  // namespace
