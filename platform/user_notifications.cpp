/*
 * Holds the process's current notification centre behind one mutex and implements two centres: one
 * that refuses everything and stands in while no other is installed, and one that records requests
 * in memory. The recording centre does its work in tasks posted to its executor, so a request
 * changes nothing until that executor runs it. Its setters and readers act at once on the calling
 * thread, under the same mutex the tasks take.
 */
#include "platform/user_notifications.h"

#include <algorithm>

namespace platform {

namespace {

// With no centre installed every notice is refused, as a user who never allowed them.
class AbsentUserNotificationCenter final : public UserNotificationCenter {
public:
    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
        if (completion) completion(NotificationSettings{AuthorizationStatus::Denied});
    }
    void requestAuthorization(unsigned, std::function<void(bool, std::string)> completion) override {
        if (completion) completion(false, "no notification service");
    }
    void add(NotificationRequest, std::function<void(std::string)> completion) override {
        if (completion) completion("no notification service");
    }
};

// Guards the pointer in installed(), not the centre it points to.
std::mutex g_centerMutex;
// Hands out a reference, so callers must hold g_centerMutex for as long as they use it. The static
// inside is built on first use and starts as the refusing centre.
std::shared_ptr<UserNotificationCenter>& installed() {
    static std::shared_ptr<UserNotificationCenter> center = std::make_shared<AbsentUserNotificationCenter>();
    return center;
}

}  // namespace

std::shared_ptr<UserNotificationCenter> currentUserNotificationCenter() {
    std::lock_guard lock(g_centerMutex);
    return installed();
}

// Returns the centre it replaces so a caller can put it back later. Null installs a refusing
// centre again, so currentUserNotificationCenter() never returns null.
std::shared_ptr<UserNotificationCenter> setUserNotificationCenter(std::shared_ptr<UserNotificationCenter> center) {
    std::lock_guard lock(g_centerMutex);
    auto previous = installed();
    installed() = center ? std::move(center) : std::make_shared<AbsentUserNotificationCenter>();
    return previous;
}

RecordingUserNotificationCenter::RecordingUserNotificationCenter(Executor& callbackQueue, AuthorizationStatus status)
    : m_queue(callbackQueue), m_status(status) {}

void RecordingUserNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
    // The task keeps a plain this, so the centre must outlive whatever is still queued. The status
    // is read when the task runs, so a change made after the call but before that is what the
    // completion sees.
    m_queue.post([this, completion = std::move(completion)] {
        if (completion) completion(NotificationSettings{authorizationStatus()});
    });
}

void RecordingUserNotificationCenter::requestAuthorization(unsigned options,
                                                           std::function<void(bool, std::string)> completion) {
    m_queue.post([this, options, completion = std::move(completion)] {
        // Carried out of the locked block so the completion runs without the mutex; it may then
        // call back into this centre without deadlocking.
        bool granted;
        {
            std::lock_guard lock(m_mutex);
            ++m_authorizationRequests;
            m_lastOptions = options;
            // Only an undecided state takes the prepared answer. A Denied centre stays denied even
            // when m_answer is Authorized, though the request is still counted.
            if (m_status == AuthorizationStatus::NotDetermined) m_status = m_answer;
            granted = m_status == AuthorizationStatus::Authorized || m_status == AuthorizationStatus::Provisional;
        }
        if (completion) completion(granted, "");
    });
}

void RecordingUserNotificationCenter::add(NotificationRequest request, std::function<void(std::string)> completion) {
    m_queue.post([this, request = std::move(request), completion = std::move(completion)] {
        {
            std::lock_guard lock(m_mutex);
            m_added.push_back(request);
            // Erasing before appending moves a replaced notice to the end: adding a, b, a leaves
            // b, a in m_shown and a, b, a in m_added. The authorisation status is not consulted
            // here.
            std::erase_if(m_shown, [&](const NotificationRequest& r) { return r.identifier == request.identifier; });
            m_shown.push_back(request);
        }
        if (completion) completion("");
    });
}

void RecordingUserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void RecordingUserNotificationCenter::setAnswerToRequest(AuthorizationStatus status) {
    std::lock_guard lock(m_mutex);
    m_answer = status;
}

AuthorizationStatus RecordingUserNotificationCenter::authorizationStatus() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::vector<NotificationRequest> RecordingUserNotificationCenter::added() const {
    std::lock_guard lock(m_mutex);
    return m_added;
}

std::vector<NotificationRequest> RecordingUserNotificationCenter::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

int RecordingUserNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(m_mutex);
    return m_authorizationRequests;
}

unsigned RecordingUserNotificationCenter::lastRequestedOptions() const {
    std::lock_guard lock(m_mutex);
    return m_lastOptions;
}

}  // namespace platform
