// A stand-in for VoltaroFetch that misbehaves as its request's path says, for the tests of the
// application's transport: output that is no frame, a frame too long, a frame cut short, an
// unknown event, no answer at all, frames after the last one, a body of another length than
// reported or beyond the bound, an error of a foreign domain, silence, and a download that
// writes part of its file and dies.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/http_child_protocol.h"
#include "platform/ipc/wire.h"

namespace {

namespace child = platform::http_child;

void put(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(5);
        done += static_cast<std::size_t>(n);
    }
}

void send(const child::Event& event) {
    put(*child::encodeEvent(event));
}

std::string path(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

int main() {
    platform::ipc::FrameReader reader;
    std::optional<std::string> body;
    char buffer[4096];
    while (!(body = reader.next())) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return 2;
        if (!reader.append({buffer, static_cast<std::size_t>(n)})) return 2;
    }
    auto request = child::decodeRequest(*body);
    if (!request) return 2;
    const std::string what = path(request->http.url);
    if (what == "/not-a-frame") {
        put("HTTP/1.1 200 OK\r\n\r\n{}");
    } else if (what == "/too-long") {
        put(std::string("\x7f\xff\xff\xff", 4));
    } else if (what == "/cut-short") {
        put(child::encodeEvent(child::Progress{1, 2})->substr(0, 6));
    } else if (what == "/unknown-event") {
        put(*platform::ipc::encodeFrame(platform::ipc::Json{{"status", 200}}));
    } else if (what == "/no-answer") {
        return 3;
    } else if (what == "/after-the-end") {
        send(child::End{200, 0});
        send(child::Progress{1, 1});
    } else if (what == "/other-length") {
        send(child::BodyChunk{"abc"});
        send(child::End{200, 10});
    } else if (what == "/beyond-the-bound") {
        send(child::BodyChunk{std::string(request->http.maxBodyBytes + 1, 'x')});
        send(child::End{200, request->http.maxBodyBytes + 1});
    } else if (what == "/foreign-error") {
        send(child::Failure{"ElsewhereDomain", 1});
    } else if (what == "/silence") {
        while (true) ::pause();
    } else if (what == "/part-then-crash") {
        if (::write(child::kDownloadDescriptor, "partial", 7) != 7) return 4;
        send(child::Progress{7, 100});
        ::raise(SIGKILL);
    }
    return 0;
}
