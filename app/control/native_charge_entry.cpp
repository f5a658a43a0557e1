// XPCClient: the application-side entry points of the system charge limit. They call the
// system charge-limit client in this process (no XPC) and bound each request by 4 s.
#include "app/control/xpc_client_impl.h"

namespace voltaro {

namespace {

using Snapshot = NativeChargeLimitController::Snapshot;
using SnapshotResult = platform::Result<Snapshot>;

constexpr platform::Duration kNativeTimeout = std::chrono::seconds(4);
constexpr const char* kNativeTimeoutText = "系统充电接口响应超时";

// Runs one request of the charging client under the time-out. The client's result and the
// time-out both hop to the main queue; the first to arrive completes, the other is dropped. A
// time-out does not stop the client's work: a late write still changes the system setting.
void nativeRequest(platform::Executor& mainQueue,
                   const std::function<void(NativeChargeLimitController::Completion<Snapshot>)>& operation,
                   std::function<void(SnapshotResult)> completion) {
    auto completed = std::make_shared<bool>(false);  // read and written on the main queue only
    auto finish = [&mainQueue, completed, completion](SnapshotResult result) {
        mainQueue.post([completed, completion, result = std::move(result)]() mutable {
            if (*completed) return;
            *completed = true;
            if (completion) completion(std::move(result));
        });
    };
    mainQueue.postAfter(kNativeTimeout, [finish] {
        finish(NativeChargeLimitController::Failure::unavailable(kNativeTimeoutText));
    });
    if (!operation) {
        finish(NativeChargeLimitController::Failure::unavailable("系统PowerUI充电客户端不可用"));
        return;
    }
    operation([finish](SnapshotResult result) { finish(std::move(result)); });
}

}  // namespace

void XPCClient::readNativeChargeState(NativeSnapshotCompletion completion) {
    nativeRequest(m_impl->main(), m_impl->env.nativeRead, std::move(completion));
}

void XPCClient::setNativeChargeLimit(int limit, BoolMessageCompletion completion) {
    auto set = m_impl->env.nativeSet;
    std::function<void(NativeChargeLimitController::Completion<Snapshot>)> operation;
    if (set) operation = [set, limit](NativeChargeLimitController::Completion<Snapshot> done) { set(limit, std::move(done)); };
    nativeRequest(m_impl->main(), operation, [completion](SnapshotResult result) {
        if (!completion) return;
        if (!result) return completion(false, "系统充电上限未确认：" + result.errorMessage());
        completion(true, "系统充电上限已确认：" +
                             std::to_string(NativeChargeLimitController::effectiveLimit(*result)) + "%");
    });
}

}  // namespace voltaro
