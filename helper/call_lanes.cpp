#include "helper/call_lanes.h"

#include <deque>
#include <mutex>

namespace voltaro::helper {

class CallLanes::Lane : public std::enable_shared_from_this<Lane> {
public:
    std::deque<platform::Task> work;  // guarded by the state's mutex
    bool waiting = false;             // in the state's turn order
};

namespace {
thread_local CallLanes::Lane* t_current = nullptr;
}

struct CallLanes::State : std::enable_shared_from_this<State> {
    explicit State(platform::Executor& queue) : main(queue) {}

    platform::Executor& main;
    std::mutex mutex;
    std::deque<std::shared_ptr<Lane>> turns;  // lanes with work, the next to run first
    bool scheduled = false;                   // a turn is posted to the main queue

    void scheduleLocked() {
        if (scheduled || turns.empty()) return;
        scheduled = true;
        main.post([self = shared_from_this()] { self->runOneTurn(); });
    }

    // One call of the lane whose turn it is; the lane goes to the back when it holds more.
    void runOneTurn() {
        platform::Task work;
        {
            std::lock_guard lock(mutex);
            scheduled = false;
            if (turns.empty()) return;
            auto lane = std::move(turns.front());
            turns.pop_front();
            work = std::move(lane->work.front());
            lane->work.pop_front();
            if (lane->work.empty())
                lane->waiting = false;
            else
                turns.push_back(std::move(lane));
            scheduleLocked();
        }
        work();
    }
};

CallLanes::CallLanes(platform::Executor& main) : m_state(std::make_shared<State>(main)) {}

std::shared_ptr<CallLanes::Lane> CallLanes::openLane() {
    return std::make_shared<Lane>();
}

void CallLanes::post(platform::Task work) {
    if (t_current) return post(*t_current, std::move(work));
    m_state->main.post(std::move(work));
}

void CallLanes::post(Lane& lane, platform::Task work) {
    std::lock_guard lock(m_state->mutex);
    lane.work.push_back(std::move(work));
    if (!lane.waiting) {
        lane.waiting = true;
        // Kept while it has work, even when its connection has ended meanwhile.
        m_state->turns.push_back(lane.shared_from_this());
    }
    m_state->scheduleLocked();
}

CallLanes::Scope::Scope(Lane& lane) : m_previous(t_current) {
    t_current = &lane;
}

CallLanes::Scope::~Scope() {
    t_current = m_previous;
}

}  // namespace voltaro::helper
