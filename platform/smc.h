#pragma once
// The system management controller's user client: the `AppleSMC` service of the registry,
// opened with connection type 0, called through struct method 2 with one fixed 80-byte call
// record in and one out. This header names the record's layout, the commands and the result
// bytes, and opens the connection; what a key means is the caller's business (services decode
// the bytes, the backend only stores and serves them).
//
// The record is little-endian on every field wider than a byte; the key and the data type are
// four characters packed with the first character in the most significant byte. A backend is
// an iokit::Registry with an "AppleSMC" service whose UserClient answers selector 2.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/iokit.h"
#include "platform/result.h"

namespace platform::smc {

inline constexpr std::uint32_t kStructSelector = 2;
inline constexpr std::size_t kCallRecordSize = 80;
inline constexpr std::size_t kMaxValueBytes = 32;

inline constexpr std::uint8_t kCommandReadKey = 5;
inline constexpr std::uint8_t kCommandWriteKey = 6;
inline constexpr std::uint8_t kCommandKeyInfo = 9;

inline constexpr std::uint8_t kResultSuccess = 0;
inline constexpr std::uint8_t kResultKeyNotFound = 0x84;
// Any other result byte is a failure; the simulator answers this one for an injected fault.
inline constexpr std::uint8_t kResultError = 0x01;

// Byte offsets of the fields.
inline constexpr std::size_t kOffsetKey = 0;
inline constexpr std::size_t kOffsetDataSize = 28;
inline constexpr std::size_t kOffsetDataType = 32;
inline constexpr std::size_t kOffsetResult = 40;
inline constexpr std::size_t kOffsetCommand = 42;
inline constexpr std::size_t kOffsetBytes = 48;

// A four-character name as its 32-bit code, first character most significant; any other
// length gives 0 (which the controller does not know).
std::uint32_t fourCharCode(std::string_view name);
// The four characters of a code (zero bytes kept as they are).
std::string fourCharString(std::uint32_t code);

// The 80-byte call record with accessors at the documented offsets.
struct CallRecord {
    std::array<std::uint8_t, kCallRecordSize> bytes{};

    std::uint32_t key() const { return read32(kOffsetKey); }
    void setKey(std::uint32_t code) { write32(kOffsetKey, code); }
    std::uint32_t dataSize() const { return read32(kOffsetDataSize); }
    void setDataSize(std::uint32_t size) { write32(kOffsetDataSize, size); }
    std::uint32_t dataType() const { return read32(kOffsetDataType); }
    void setDataType(std::uint32_t code) { write32(kOffsetDataType, code); }
    std::uint8_t result() const { return bytes[kOffsetResult]; }
    void setResult(std::uint8_t r) { bytes[kOffsetResult] = r; }
    std::uint8_t command() const { return bytes[kOffsetCommand]; }
    void setCommand(std::uint8_t c) { bytes[kOffsetCommand] = c; }
    std::span<std::uint8_t, kMaxValueBytes> value() {
        return std::span<std::uint8_t, kMaxValueBytes>(bytes.data() + kOffsetBytes, kMaxValueBytes);
    }
    std::span<const std::uint8_t, kMaxValueBytes> value() const {
        return std::span<const std::uint8_t, kMaxValueBytes>(bytes.data() + kOffsetBytes, kMaxValueBytes);
    }

    std::uint32_t read32(std::size_t offset) const;
    void write32(std::size_t offset, std::uint32_t v);
};

// Opens the first "AppleSMC" service of the registry with connection type 0.
Result<std::unique_ptr<iokit::UserClient>> openConnection(iokit::Registry& registry);

// One struct-method call; the error names a failed call (its IOReturn in hex). The result
// byte of the reply is the caller's to read.
Result<CallRecord> call(iokit::UserClient& connection, const CallRecord& request);
// Several calls of one connection, in order, in one request where the backend can
// (UserClient::callStructMethods): one result per request, each as call() gives it.
std::vector<Result<CallRecord>> callAll(iokit::UserClient& connection, std::span<const CallRecord> requests);

}  // namespace platform::smc
