#include "helper/smc_access.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/smc.h"
#include "platform/sysctl.h"

namespace voltaro::helper {

namespace smc = platform::smc;

// The names are positional, so their order has to follow the fields of SMCKeyMap in both tables.
// "BC0 " keeps its trailing space because a key has four characters.
const SMCKeyMap kAppleSiliconKeyMap = {"CH0B", "TB0T", "BV01", "B0RM", "BFCL", "B0FC", "B0CT", "B0CH", "B0DC", "B0AC"};
const SMCKeyMap kIntelKeyMap = {"BC0 ", "TB0T", "BB0V", "BRRC", "BRMC", "BDSC", "BRSC", "B0CH", "B0DC", "B0AC"};

namespace {

// Starts at 1 because 0 marks a closed connection. Atomic, so connections opened on different
// threads get different numbers.
std::atomic<std::uint32_t> g_nextHandle{1};

bool usable(const SMCConnection* connection) {
    return connection && connection->opened && connection->client;
}

// A missing key keeps its own code, so callers can tell it from a failed call.
std::int32_t codeForResult(std::uint8_t result) {
    return result == smc::kResultKeyNotFound ? kSMCKeyNotFound : kSMCError;
}

// A call's reply as a result code: a failed call or a failing result byte becomes -1 or -2.
std::int32_t resultOf(const platform::Result<smc::CallRecord>& r) {
    if (!r) return kSMCError;
    if (r->result() != smc::kResultSuccess) return codeForResult(r->result());
    return kSMCSuccess;
}

// One call.
std::int32_t perform(SMCConnection* connection, const smc::CallRecord& request, smc::CallRecord* reply) {
    auto r = smc::call(*connection->client, request);
    const std::int32_t code = resultOf(r);
    if (code == kSMCSuccess) *reply = *r;
    return code;
}

struct Answer {
    std::int32_t result = kSMCError;
    smc::CallRecord reply;
};

// Several calls in one request where the backend can, each answered as perform() would.
std::vector<Answer> callAll(SMCConnection* connection, const std::vector<smc::CallRecord>& requests) {
    std::vector<Answer> answers(requests.size());
    if (requests.empty()) return answers;
    auto replies = smc::callAll(*connection->client, requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        answers[i].result = resultOf(replies[i]);
        if (answers[i].result == kSMCSuccess) answers[i].reply = *replies[i];
    }
    return answers;
}

smc::CallRecord keyInfoRequest(std::uint32_t code) {
    smc::CallRecord request;
    request.setKey(code);
    request.setCommand(smc::kCommandKeyInfo);
    return request;
}

void copyName(char* out, const char* name) {
    // Clearing all five bytes first leaves the fifth as the terminator, and zeros after a name
    // shorter than four characters.
    std::memset(out, 0, 5);
    std::strncpy(out, name, 4);
}

void fillInfo(SMCKeyData_t* output, const char* key, const SMCKeyInfo& info) {
    copyName(output->key, key);
    const std::string type = smc::fourCharString(info.dataType);
    std::memcpy(output->dataType, type.data(), 4);
    output->dataType[4] = '\0';
    output->dataSize = info.dataSize;
}

// A key info reply remembered for the connection and given to the caller's record.
void rememberInfo(SMCConnection* connection, const char* key, const smc::CallRecord& reply, SMCKeyData_t* output) {
    const SMCKeyInfo info{reply.dataType(), static_cast<std::uint8_t>(reply.dataSize() & 0xFF)};
    connection->keyInfo[smc_key_to_uint32(key)] = info;
    fillInfo(output, key, info);
}

// The key's type and size: remembered, else asked once (key info's own result on failure).
std::int32_t knownInfo(SMCConnection* connection, const char* key, SMCKeyData_t* output) {
    // Saves one round trip per read or write once a key's type and size are known.
    auto found = connection->keyInfo.find(smc_key_to_uint32(key));
    if (found == connection->keyInfo.end()) return smc_get_key_info(connection, key, output);
    fillInfo(output, key, found->second);
    return kSMCSuccess;
}

// A failed read or write may mean the controller changed under us: ask it again next time.
std::int32_t forgetOnFailure(SMCConnection* connection, std::int32_t result) {
    // Drops the entries of all keys, not just the failed one, since a changed controller could
    // make any of them stale.
    if (result != kSMCSuccess) connection->keyInfo.clear();
    return result;
}

bool copyString(char* buffer, std::size_t length, const platform::Result<std::string>& value) {
    if (!value) return false;
    // Needs a length of at least 1, as 0 would wrap around; get_machine_model() checks this.
    // Longer text is cut to leave room for the terminator.
    const std::size_t n = std::min(value->size(), length - 1);
    std::memcpy(buffer, value->data(), n);
    buffer[n] = '\0';
    return true;
}

template <class T>
std::int32_t decodeTyped(const SMCKeyData_t& data, T* output, std::size_t minimum, T (*decode)(const std::uint8_t*)) {
    if (!output) return kSMCInvalidParameter;
    if (data.dataSize < minimum) return kSMCUnsupportedType;
    *output = decode(data.bytes);
    return kSMCSuccess;
}

template <class T>
std::int32_t readTyped(SMCConnection* connection, const char* key, T* output,
                       std::int32_t (*value)(const SMCKeyData_t&, T*)) {
    if (!output) return kSMCInvalidParameter;
    SMCKeyData_t data;
    const std::int32_t r = smc_read_key(connection, key, &data);
    if (r != kSMCSuccess) return r;
    return value(data, output);
}

std::uint8_t decodeByte(const std::uint8_t* bytes) {
    return bytes[0];
}

}  // namespace

// High byte first: 0x12 0x34 gives 0x1234.
std::uint16_t smc_decode_uint16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t smc_decode_uint32(const std::uint8_t* bytes) {
    // Each byte is widened before the shift; without that, a first byte of 0x80 or more would be
    // shifted into the sign bit of an int.
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

double smc_decode_fpe2(const std::uint8_t* bytes) {
    // The integer counts quarters: bytes 0x00 0x64 are 100, which gives 25.0.
    return static_cast<std::int16_t>(smc_decode_uint16(bytes)) * 0.25;
}

double smc_decode_sp78(const std::uint8_t* bytes) {
    // The high byte is the signed whole part and the low byte counts 256ths: 0x1E 0x80 gives 30.5,
    // and 0xFF 0x80 gives -0.5.
    return static_cast<std::int16_t>(smc_decode_uint16(bytes)) / 256.0;
}

// Low byte first, unlike the integer decoders: 00 00 80 3F forms 0x3F800000, which is 1.0. The
// bits are copied with memcpy because reading them through a float pointer would be undefined
// behaviour.
double smc_decode_flt(const std::uint8_t* bytes) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[2]) << 16) |
                               (static_cast<std::uint32_t>(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::int32_t smc_open(SMCConnection* connection) {
    if (!connection) return kSMCInvalidParameter;
    // Everything is reset before connecting, so a failed open leaves a closed connection, and
    // reopening drops the earlier client and its remembered keys.
    connection->conn = 0;
    connection->opened = false;
    connection->client.reset();
    connection->keyInfo.clear();
    auto client = smc::openConnection(platform::iokit::registry());
    if (!client) return kSMCError;
    connection->client = std::move(*client);
    connection->conn = g_nextHandle.fetch_add(1);
    connection->opened = true;
    return kSMCSuccess;
}

void smc_close(SMCConnection* connection) {
    // Closing a null, closed or never opened connection does nothing, so a second close is
    // harmless.
    if (!connection || !connection->opened) return;
    connection->client.reset();
    connection->keyInfo.clear();
    connection->conn = 0;
    connection->opened = false;
}

std::uint32_t smc_key_to_uint32(const char* key) {
    return key ? smc::fourCharCode(key) : 0;
}

std::int32_t smc_get_key_info(SMCConnection* connection, const char* key, SMCKeyData_t* output) {
    if (!key || !output || !usable(connection)) return kSMCInvalidParameter;
    const std::uint32_t code = smc_key_to_uint32(key);
    smc::CallRecord reply;
    const std::int32_t r = perform(connection, keyInfoRequest(code), &reply);
    if (r != kSMCSuccess) {
        connection->keyInfo.erase(code);
        return r;
    }
    rememberInfo(connection, key, reply, output);
    return kSMCSuccess;
}

std::int32_t smc_read_key(SMCConnection* connection, const char* key, SMCKeyData_t* output) {
    std::int32_t result = kSMCInvalidParameter;
    smc_read_keys(connection, &key, 1, output, &result);
    return result;
}

void smc_read_keys(SMCConnection* connection, const char* const* keys, std::size_t count, SMCKeyData_t* outputs,
                   std::int32_t* results) {
    if (!results) return;
    for (std::size_t i = 0; i < count; ++i) results[i] = kSMCInvalidParameter;
    if (!keys || !outputs || !usable(connection)) return;
    // The types and sizes not yet known, asked together.
    std::vector<std::size_t> asking;
    std::vector<smc::CallRecord> requests;
    for (std::size_t i = 0; i < count; ++i) {
        if (!keys[i]) continue;
        results[i] = kSMCSuccess;
        const std::uint32_t code = smc_key_to_uint32(keys[i]);
        auto known = connection->keyInfo.find(code);
        if (known != connection->keyInfo.end()) {
            fillInfo(&outputs[i], keys[i], known->second);
            continue;
        }
        asking.push_back(i);
        requests.push_back(keyInfoRequest(code));
    }
    auto infos = callAll(connection, requests);
    for (std::size_t n = 0; n < asking.size(); ++n) {
        const std::size_t i = asking[n];
        results[i] = infos[n].result;
        if (results[i] == kSMCSuccess) rememberInfo(connection, keys[i], infos[n].reply, &outputs[i]);
    }
    // Then the values of every key whose type and size are known.
    std::vector<std::size_t> reading;
    requests.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (!keys[i] || results[i] != kSMCSuccess) continue;
        smc::CallRecord request;
        request.setKey(smc_key_to_uint32(keys[i]));
        request.setCommand(smc::kCommandReadKey);
        request.setDataSize(outputs[i].dataSize);
        reading.push_back(i);
        requests.push_back(request);
    }
    auto values = callAll(connection, requests);
    bool failed = false;
    for (std::size_t n = 0; n < reading.size(); ++n) {
        const std::size_t i = reading[n];
        results[i] = values[n].result;
        if (results[i] != kSMCSuccess) {
            failed = true;
            continue;
        }
        const std::size_t size = std::min<std::size_t>(outputs[i].dataSize, smc::kMaxValueBytes);
        std::memset(outputs[i].bytes, 0, sizeof outputs[i].bytes);
        std::memcpy(outputs[i].bytes, values[n].reply.value().data(), size);
    }
    forgetOnFailure(connection, failed ? kSMCError : kSMCSuccess);
}

std::int32_t smc_write_key(SMCConnection* connection, const char* key, const SMCKeyData_t* value) {
    if (!key || !value || !usable(connection)) return kSMCInvalidParameter;
    SMCKeyData_t info;
    // A key the controller does not know ends here with its own error, before any write is sent.
    const std::int32_t found = knownInfo(connection, key, &info);
    if (found != kSMCSuccess) return found;
    smc::CallRecord request;
    request.setKey(smc_key_to_uint32(key));
    request.setCommand(smc::kCommandWriteKey);
    // The caller's size wins; 0 means the size the controller reported for the key.
    request.setDataSize(value->dataSize != 0 ? value->dataSize : info.dataSize);
    const std::size_t n = std::min<std::size_t>(value->dataSize, smc::kMaxValueBytes);
    std::memcpy(request.value().data(), value->bytes, n);
    smc::CallRecord reply;
    return forgetOnFailure(connection, perform(connection, request, &reply));
}

bool smc_key_exists(SMCConnection* connection, const char* key) {
    SMCKeyData_t info;
    // Any failure answers false, an unopened connection included, so false alone does not prove
    // the key is absent.
    return smc_get_key_info(connection, key, &info) == kSMCSuccess;
}

std::int32_t smc_value_uint8(const SMCKeyData_t& data, std::uint8_t* output) {
    return decodeTyped<std::uint8_t>(data, output, 1, &decodeByte);
}
std::int32_t smc_value_uint16(const SMCKeyData_t& data, std::uint16_t* output) {
    return decodeTyped<std::uint16_t>(data, output, 2, &smc_decode_uint16);
}
std::int32_t smc_value_uint32(const SMCKeyData_t& data, std::uint32_t* output) {
    return decodeTyped<std::uint32_t>(data, output, 4, &smc_decode_uint32);
}
std::int32_t smc_value_fpe2(const SMCKeyData_t& data, double* output) {
    return decodeTyped<double>(data, output, 2, &smc_decode_fpe2);
}
std::int32_t smc_value_sp78(const SMCKeyData_t& data, double* output) {
    return decodeTyped<double>(data, output, 2, &smc_decode_sp78);
}
std::int32_t smc_value_flt(const SMCKeyData_t& data, double* output) {
    return decodeTyped<double>(data, output, 4, &smc_decode_flt);
}

std::int32_t smc_read_uint8(SMCConnection* connection, const char* key, std::uint8_t* output) {
    return readTyped<std::uint8_t>(connection, key, output, &smc_value_uint8);
}

std::int32_t smc_read_uint16(SMCConnection* connection, const char* key, std::uint16_t* output) {
    return readTyped<std::uint16_t>(connection, key, output, &smc_value_uint16);
}

std::int32_t smc_read_hex16(SMCConnection* connection, const char* key, std::uint16_t* output) {
    return smc_read_uint16(connection, key, output);
}

std::int32_t smc_read_uint32(SMCConnection* connection, const char* key, std::uint32_t* output) {
    return readTyped<std::uint32_t>(connection, key, output, &smc_value_uint32);
}

std::int32_t smc_read_fpe2(SMCConnection* connection, const char* key, double* output) {
    return readTyped<double>(connection, key, output, &smc_value_fpe2);
}

std::int32_t smc_read_sp78(SMCConnection* connection, const char* key, double* output) {
    return readTyped<double>(connection, key, output, &smc_value_sp78);
}

std::int32_t smc_read_flt(SMCConnection* connection, const char* key, double* output) {
    return readTyped<double>(connection, key, output, &smc_value_flt);
}

std::int32_t smc_write_uint8(SMCConnection* connection, const char* key, std::uint8_t value) {
    SMCKeyData_t data;
    // The name is copied only when there is one; smc_write_key() then refuses the null key.
    if (key) copyName(data.key, key);
    data.dataSize = 1;
    data.bytes[0] = value;
    return smc_write_key(connection, key, &data);
}

std::int32_t smc_write_uint16(SMCConnection* connection, const char* key, std::uint16_t value) {
    SMCKeyData_t data;
    if (key) copyName(data.key, key);
    data.dataSize = 2;
    // High byte first, the order smc_decode_uint16() reads: 0x1234 is sent as 0x12 0x34.
    data.bytes[0] = static_cast<std::uint8_t>(value >> 8);
    data.bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
    return smc_write_key(connection, key, &data);
}

// Compares prefixes only, so a longer name such as "arm64e" counts as Apple silicon too.
SMCArchitecture smc_architecture_from_machine(const char* machine) {
    if (!machine) return kSMCArchitectureUnknown;
    if (std::strncmp(machine, "arm64", 5) == 0) return kSMCArchitectureAppleSilicon;
    if (std::strncmp(machine, "x86_64", 6) == 0) return kSMCArchitectureIntel;
    return kSMCArchitectureUnknown;
}

SMCArchitecture smc_get_architecture() {
    auto machine = platform::sysctl().string(platform::SysctlName::Machine);
    if (!machine || machine->empty()) return kSMCArchitectureUnknown;
    return smc_architecture_from_machine(machine->c_str());
}

bool is_apple_silicon() {
    return smc_get_architecture() == kSMCArchitectureAppleSilicon;
}

std::int32_t get_machine_model(char* buffer, std::size_t length) {
    // The zero length has to be refused here because copyString() subtracts 1 from it.
    if (!buffer || length == 0) return kSMCInvalidParameter;
    // The model name is preferred and the machine name is the fallback. A text cut to fit the
    // buffer still counts as success.
    if (copyString(buffer, length, platform::sysctl().string(platform::SysctlName::Model))) return kSMCSuccess;
    if (copyString(buffer, length, platform::sysctl().string(platform::SysctlName::Machine))) return kSMCSuccess;
    return kSMCError;
}

const SMCKeyMap* smc_get_keymap() {
    // Only a definite Intel answer selects the Intel table; an unknown architecture gets the Apple
    // silicon one.
    return smc_get_architecture() == kSMCArchitectureIntel ? &kIntelKeyMap : &kAppleSiliconKeyMap;
}

const SMCKeyMap* smc_get_apple_silicon_keymap() {
    return &kAppleSiliconKeyMap;
}

const SMCKeyMap* smc_get_intel_keymap() {
    return &kIntelKeyMap;
}

// Returns string literals, so the caller must not free them. Unlisted codes get a text as well,
// never null.
const char* smc_strerror(std::int32_t code) {
    switch (code) {
        case kSMCSuccess:
            return "Success";
        case kSMCError:
            return "General SMC error";
        case kSMCKeyNotFound:
            return "SMC key not found";
        case kSMCNotOpened:
            return "SMC connection not opened";
        case kSMCInvalidParameter:
            return "Invalid parameter";
        case kSMCUnsupportedType:
            return "Unsupported data type or size";
        default:
            return "Unknown error";
    }
}

}  // namespace voltaro::helper
