#pragma once
// A scripted HTTP transport for tests: each address answers from its own queue of scripted
// results (the last one repeats), on the main queue after the scripted delay, and every request
// is recorded with the time it was made.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/runtime.h"

namespace voltaro::testing {

class ScriptedHttpTransport final : public platform::HttpTransport {
public:
    struct Recorded {
        platform::HttpRequest request;
        platform::MonoTime at;
    };

    explicit ScriptedHttpTransport(platform::Executor& main) : m_main(main) {}

    void script(const std::string& url, std::vector<platform::HttpResult> answers, platform::Duration delay = {}) {
        m_answers[url] = {std::deque<platform::HttpResult>(answers.begin(), answers.end()), delay};
    }
    static platform::HttpResult ok(std::string body, int status = 200) {
        return platform::HttpResponse{status, std::move(body)};
    }

    void get(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override {
        m_requests.push_back({request, m_main.clock().now()});
        auto it = m_answers.find(request.url);
        platform::HttpResult answer = platform::urlError(platform::URLErrorCode::CannotFindHost);
        platform::Duration delay{};
        if (it != m_answers.end() && !it->second.answers.empty()) {
            answer = it->second.answers.front();
            delay = it->second.delay;
            if (it->second.answers.size() > 1) it->second.answers.pop_front();
        }
        m_main.postAfter(delay, [completion = std::move(completion), answer] { completion(answer); });
    }

    const std::vector<Recorded>& requests() const { return m_requests; }

private:
    struct Script {
        std::deque<platform::HttpResult> answers;
        platform::Duration delay{};
    };
    platform::Executor& m_main;
    std::map<std::string, Script> m_answers;
    std::vector<Recorded> m_requests;
};

}  // namespace voltaro::testing
