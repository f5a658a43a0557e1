#pragma once
// The call shapes of the system's private energy-reporting library (IOReport) at
// kIOReportLibraryPath, for a caller that opens it with platform::dl and binds its functions by
// name. The library publishes no interface; these declarations are what its callers rely on.
// Channel dictionaries, channel sets, subscriptions, samples and channels are opaque objects;
// the ones a "Copy" or "Create" function returns belong to the caller, who releases them with
// release(). Strings returned by the getters live as long as the sample that holds the channel.
//
// A backend registers a library at the path (platform/sim/ answers from the simulated Mac).
#include <cstdint>

namespace platform::ioreport {

inline constexpr const char* kIOReportLibraryPath = "/usr/lib/libIOReport.dylib";
// The format code of a simple integer channel.
inline constexpr std::int32_t kIOReportFormatSimple = 1;

class Object {
public:
    virtual ~Object() = default;
};
using ObjectRef = Object*;

// Called once per channel; returns 0 to go on.
using IterateCallback = int (*)(ObjectRef channel, void* context);

using CopyChannelsInGroupFn = ObjectRef (*)(const char* group, const char* subgroup, std::uint64_t a, std::uint64_t b,
                                            std::uint64_t c);
using CreateSubscriptionFn = ObjectRef (*)(const void* allocator, ObjectRef channels, ObjectRef* subscribedChannels,
                                           std::uint64_t channelId, const void* options);
using CreateSamplesFn = ObjectRef (*)(ObjectRef subscription, ObjectRef subscribedChannels, const void* options);
using IterateFn = int (*)(ObjectRef samples, IterateCallback callback, void* context);
using ChannelGetTextFn = const char* (*)(ObjectRef channel);
using ChannelGetFormatFn = std::int32_t (*)(ObjectRef channel);
using SimpleGetIntegerValueFn = std::int64_t (*)(ObjectRef channel, std::int32_t* error);

// The owner's release of an object the library handed out (CFRelease). Null is ignored.
void release(ObjectRef object);

}  // namespace platform::ioreport
