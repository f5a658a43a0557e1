/*
 * Asks a list of manifest addresses one at a time until one yields releases. Each answer goes from
 * the transport to the parsing executor and back to the main one; a failure leads to a paused
 * retry, the next address or the end. The position in the list, the attempt number and the
 * remembered error live in one run object, which its pending callbacks keep alive.
 */
#include "app/updater/manifest_fetch.h"

#include <memory>
#include <optional>

#include "app/updater/update_manifest_parser.h"

namespace voltaro::updater {

namespace {

// Nothing but the callbacks owns a run, so each of them has to capture a shared pointer to it. The
// executors are held by reference and must outlive the run.
struct FetchRun : std::enable_shared_from_this<FetchRun> {
    std::shared_ptr<platform::HttpTransport> transport;
    platform::Executor& main;
    platform::Executor& parsing;
    std::vector<std::string> urls;
    std::function<bool()> includePrerelease;
    std::function<void(FetchResult)> completion;
    std::size_t index = 0;
    // Counts from 1 and starts again for each address.
    std::size_t attempt = 1;
    // The failure of the latest address that was given up while others remained.
    std::optional<platform::NetworkError> lastError;

    FetchRun(std::shared_ptr<platform::HttpTransport> t, platform::Executor& m, platform::Executor& background,
             std::vector<std::string> u, std::function<bool()> p, std::function<void(FetchResult)> c)
        : transport(std::move(t)),
          main(m),
          parsing(background),
          urls(std::move(u)),
          includePrerelease(std::move(p)),
          completion(std::move(c)) {}

    bool isLast() const { return index + 1 == urls.size(); }

    void finish(FetchResult result) {
        // Moved out first, so that what the callback captured is released when this call returns,
        // not when the last reference to the run goes.
        auto done = std::move(completion);
        if (done) done(std::move(result));
    }

    void runAttempt() {
        transport->get(manifestRequest(urls[index]),
                       [self = shared_from_this()](platform::HttpResult answer) { self->onAnswer(std::move(answer)); });
    }

    void onAnswer(platform::HttpResult answer) {
        if (auto* error = std::get_if<platform::NetworkError>(&answer)) return onFailure(*error);
        auto& response = std::get<platform::HttpResponse>(answer);
        // An answer without a status code is taken as a success. Statuses outside 200 to 299
        // become errors, so a 304 counts as a failure too.
        if (response.statusCode && (*response.statusCode < 200 || *response.statusCode >= 300))
            return onFailure(updaterError(*response.statusCode, "HTTP " + std::to_string(*response.statusCode)));
        // A body of megabytes takes longer than a frame to read: never on the main queue.
        parsing.post([self = shared_from_this(), body = std::move(response.body), prerelease = includePrerelease()] {
            auto releases = UpdateManifestParser::parseReleases(body, prerelease);
            self->main.post([self, releases = std::move(releases)]() mutable { self->onParsed(std::move(releases)); });
        });
    }

    void onParsed(std::vector<UpdateReleaseInfo> releases) {
        // An answer that parses to nothing is not retried; the run moves straight on. If the last
        // address is also empty, an earlier failure is reported in preference to the general
        // message: with A timing out and B empty, the caller sees A's timeout.
        if (!releases.empty()) return finish(std::move(releases));
        if (!isLast()) return nextAddress();
        finish(lastError ? *lastError : updaterError(-1, kNoUpdateInformation));
    }

    void onFailure(const platform::NetworkError& error) {
        std::optional<std::int64_t> statusCode;
        // Only a code from the updater's own domain is passed on as an HTTP status; a transport
        // error's number would mean something else to the retry rule.
        if (error.domain == kUpdaterErrorDomain) statusCode = error.code;
        // The first attempt and three retries: failures 1, 2 and 3 use checkDelays 0, 1 and 2, and
        // a fourth failure gives the address up. A higher limit needs more entries in checkDelays.
        if (attempt < 4 && UpdateRetryPolicy::shouldRetry(statusCode, error)) {
            const double pause = UpdateRetryPolicy::checkDelays[attempt - 1];
            ++attempt;
            main.postAfter(platform::seconds(pause), [self = shared_from_this()] { self->runAttempt(); });
            return;
        }
        if (isLast()) return finish(error);
        lastError = error;
        nextAddress();
    }

    void nextAddress() {
        ++index;
        attempt = 1;
        runAttempt();
    }
};

}  // namespace

platform::HttpRequest manifestRequest(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", kUpdaterUserAgent}, {"Accept", kManifestAccept}};
    request.idleTimeout = kManifestTimeout;
    request.totalTimeout = kManifestTotalTimeout;
    request.maxBodyBytes = kMaxManifestBytes;
    return request;
}

void fetchManifestWithFallback(std::shared_ptr<platform::HttpTransport> transport, platform::Executor& main,
                               platform::Executor& parsing, std::vector<std::string> urls,
                               std::function<bool()> includePrerelease, std::function<void(FetchResult)> completion) {
    // Posted, not called, so the completion does not run inside the caller's own call. The run
    // relies on this test as well, since it reads the first address without checking.
    if (urls.empty()) {
        main.post([completion = std::move(completion)] { completion(updaterError(-1, kNoUpdateInformation)); });
        return;
    }
    auto run = std::make_shared<FetchRun>(std::move(transport), main, parsing, std::move(urls),
                                          std::move(includePrerelease), std::move(completion));
    run->runAttempt();
}

}  // namespace voltaro::updater
