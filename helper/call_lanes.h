#pragma once
// CallLanes: the helper's main queue shared by every connection's calls in turns. The service
// does its work on the main queue; each connection's calls wait there in a lane of their own,
// and the main queue runs one call of each lane in turn. So a client with hundreds of calls
// accepted (one that never reads its replies, say) delays another client's next call by at most
// one of its own, instead of by all of them.
//
// A connection's queue marks its lane current while it dispatches a request (Scope); work the
// service posts meanwhile joins that lane. Work posted with no lane current goes to the main
// queue directly. Lanes keep their order: a lane's work runs in the order it was posted.
#include <memory>

#include "platform/executor.h"

namespace voltaro::helper {

class CallLanes {
public:
    class Lane;

    // Copies are handles to the same lanes.
    explicit CallLanes(platform::Executor& main);

    std::shared_ptr<Lane> openLane();
    // Into the current lane when one is, else straight onto the main queue. Any thread.
    void post(platform::Task work);
    // Into this lane, after what it already holds. Any thread.
    void post(Lane& lane, platform::Task work);

    // Makes `lane` current on this thread while it lives.
    class Scope {
    public:
        explicit Scope(Lane& lane);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Lane* m_previous;
    };

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace voltaro::helper
