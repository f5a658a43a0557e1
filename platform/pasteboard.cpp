/*
 * Holds one process-wide pasteboard behind a mutex; the getter and the installer share a
 * function-local static that is never left null.
 */
#include "platform/pasteboard.h"

#include <mutex>

namespace platform {

namespace {

std::mutex& pasteboardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Pasteboard>& installed() {
    // Built on first use, so even static initializers can reach it.
    static std::shared_ptr<Pasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
    return pasteboard;
}

}  // namespace

Pasteboard& generalPasteboard() {
    std::lock_guard lock(pasteboardMutex());
    return *installed();
}

void installGeneralPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
    std::lock_guard lock(pasteboardMutex());
    installed() = pasteboard ? std::move(pasteboard) : std::make_shared<RecordingPasteboard>();
}

}  // namespace platform
