#pragma once
// What the popover's content uses of the charge service and the helper link, as one narrow
// port: the published limit, modes and switches it shows and the three commands it sends. The
// application adapts the real charge service and XPCClient.shared (status_bar_component.cpp);
// tests give a recording stand-in.
#include "app/control/charge_service.h"
#include "platform/published.h"

namespace voltaro::menubar {

class PopoverChargeService {
public:
    virtual ~PopoverChargeService() = default;
    virtual platform::Published<int>& chargeLimit() = 0;
    virtual platform::Published<bool>& autoDischargeEnabled() = 0;
    virtual platform::Published<int>& fullChargeRestoreLimit() = 0;
    virtual platform::Published<bool>& allowChargeLimitsBelow80() = 0;
    virtual platform::Published<bool>& isDischarging() = 0;
    virtual platform::Published<bool>& isSailingModeEnabled() = 0;
    virtual platform::Published<control::ChargeMode>& chargeMode() = 0;
    // XPCClient.isConnected: the helper connection is verified.
    virtual platform::Published<bool>& helperConnected() = 0;
    virtual bool isNativeChargeLimitSupported() const = 0;

    virtual void setChargeLimit(int limit) = 0;
    virtual void setAutoDischarge(bool enabled) = 0;
    virtual void toggleFullCharge() = 0;
};

}  // namespace voltaro::menubar
