#pragma once
// HelperLink: the one connection of the XPC client to the helper's Mach service, as the client
// sees it: interruption and invalidation handlers, resume, invalidate, and typed proxies bound
// to an error handler. The production link is an ipc::Connection with the protocol's generated
// proxy (openHelperLink); tests give the client an in-process helper behind this interface.
//
// A link keeps the connection's promise: every call through one of its proxies ends exactly
// once, in its reply or in that proxy's error handler, and both may run on any thread.
#include <functional>
#include <memory>
#include <string>

#include "helper/helper_protocol.h"
#include "platform/result.h"

namespace voltaro {

class HelperLink {
public:
    using ErrorHandler = std::function<void(const platform::Error&)>;
    virtual ~HelperLink() = default;

    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void resume() = 0;
    // Ends the link for good; pending calls fail and the invalidation handler runs once.
    virtual void invalidate() = 0;
    virtual std::shared_ptr<helper::HelperProtocol> remoteObjectProxy(ErrorHandler errorHandler) = 0;
};

// The link to the Mach service over the platform's XPC layer (privileged option).
std::shared_ptr<HelperLink> openHelperLink(const std::string& machServiceName);

}  // namespace voltaro
