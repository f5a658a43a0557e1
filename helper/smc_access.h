#pragma once
// The SMC access layer: free functions with integer result codes over the AppleSMC user client
// (platform/smc.h). It opens and closes the connection, asks for a key's type and size, reads
// and writes raw value bytes, decodes the common value formats, tells the architecture and the
// machine model, and holds the two built-in key maps. It keeps no state beyond the caller's
// connection record, logs nothing and takes no lock; SMCController serialises its use.
//
// The record remembers each key's type and size from its first key info, so a read or a write
// is one call to the controller: a key's type and size do not change while it exists. The
// memory goes when the connection opens or closes and whenever a read or write fails;
// smc_get_key_info and smc_key_exists always ask the controller.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/iokit.h"

namespace voltaro::helper {

// Result codes.
inline constexpr std::int32_t kSMCSuccess = 0;
inline constexpr std::int32_t kSMCError = -1;
inline constexpr std::int32_t kSMCKeyNotFound = -2;
inline constexpr std::int32_t kSMCNotOpened = -3;
inline constexpr std::int32_t kSMCInvalidParameter = -4;
inline constexpr std::int32_t kSMCUnsupportedType = -5;

// A key's type (four characters, first most significant) and size, as key info gave them.
struct SMCKeyInfo {
    std::uint32_t dataType = 0;
    std::uint8_t dataSize = 0;
};

struct SMCConnection {
    std::uint32_t conn = 0;  // the connection handle; 0 while closed
    bool opened = false;
    std::unique_ptr<platform::iokit::UserClient> client;    // what the handle stands for
    std::unordered_map<std::uint32_t, SMCKeyInfo> keyInfo;  // by key code
};

struct SMCKeyData_t {
    char key[5] = {};
    char dataType[5] = {};
    std::uint8_t dataSize = 0;
    std::uint8_t bytes[32] = {};
};

using SMCArchitecture = std::uint32_t;
inline constexpr SMCArchitecture kSMCArchitectureUnknown = 0;
inline constexpr SMCArchitecture kSMCArchitectureAppleSilicon = 1;
inline constexpr SMCArchitecture kSMCArchitectureIntel = 2;

struct SMCKeyMap {
    const char* chargeControlKey;
    const char* batteryTempKey;
    const char* batteryVoltageKey;
    const char* remainingCapacityKey;
    const char* fullChargeCapacityKey;
    const char* designCapacityKey;
    const char* cycleCountKey;
    const char* chargingCurrentKey;
    const char* dischargingCurrentKey;
    const char* adapterStatusKey;
};

extern const SMCKeyMap kAppleSiliconKeyMap;
extern const SMCKeyMap kIntelKeyMap;

std::int32_t smc_open(SMCConnection* connection);
void smc_close(SMCConnection* connection);
std::int32_t smc_get_key_info(SMCConnection* connection, const char* key, SMCKeyData_t* output);
std::uint32_t smc_key_to_uint32(const char* key);
std::int32_t smc_read_key(SMCConnection* connection, const char* key, SMCKeyData_t* output);
// The keys' values as smc_read_key reads each (`results[i]` its result code), in two requests at
// most where the backend can make several calls in one: the types and sizes not yet known, then
// the values.
void smc_read_keys(SMCConnection* connection, const char* const* keys, std::size_t count, SMCKeyData_t* outputs,
                   std::int32_t* results);
std::int32_t smc_write_key(SMCConnection* connection, const char* key, const SMCKeyData_t* value);
bool smc_key_exists(SMCConnection* connection, const char* key);

std::int32_t smc_read_uint8(SMCConnection* connection, const char* key, std::uint8_t* output);
std::int32_t smc_read_uint16(SMCConnection* connection, const char* key, std::uint16_t* output);
std::int32_t smc_read_uint32(SMCConnection* connection, const char* key, std::uint32_t* output);
std::int32_t smc_read_hex16(SMCConnection* connection, const char* key, std::uint16_t* output);
std::int32_t smc_read_fpe2(SMCConnection* connection, const char* key, double* output);
std::int32_t smc_read_sp78(SMCConnection* connection, const char* key, double* output);
std::int32_t smc_read_flt(SMCConnection* connection, const char* key, double* output);
// A value as read (smc_read_key) in the typed readers' formats: kSMCUnsupportedType when it is
// shorter than the format.
std::int32_t smc_value_uint8(const SMCKeyData_t& data, std::uint8_t* output);
std::int32_t smc_value_uint16(const SMCKeyData_t& data, std::uint16_t* output);
std::int32_t smc_value_uint32(const SMCKeyData_t& data, std::uint32_t* output);
std::int32_t smc_value_fpe2(const SMCKeyData_t& data, double* output);
std::int32_t smc_value_sp78(const SMCKeyData_t& data, double* output);
std::int32_t smc_value_flt(const SMCKeyData_t& data, double* output);
std::int32_t smc_write_uint8(SMCConnection* connection, const char* key, std::uint8_t value);
std::int32_t smc_write_uint16(SMCConnection* connection, const char* key, std::uint16_t value);

SMCArchitecture smc_get_architecture();
bool is_apple_silicon();
std::int32_t get_machine_model(char* buffer, std::size_t length);
const SMCKeyMap* smc_get_keymap();
const SMCKeyMap* smc_get_apple_silicon_keymap();
const SMCKeyMap* smc_get_intel_keymap();
const char* smc_strerror(std::int32_t code);

// The value decodings of the typed readers, on the value bytes as the SMC delivers them.
std::uint16_t smc_decode_uint16(const std::uint8_t* bytes);
std::uint32_t smc_decode_uint32(const std::uint8_t* bytes);
double smc_decode_fpe2(const std::uint8_t* bytes);
double smc_decode_sp78(const std::uint8_t* bytes);
double smc_decode_flt(const std::uint8_t* bytes);
// The architecture a machine name ("arm64", "x86_64h", ...) stands for.
SMCArchitecture smc_architecture_from_machine(const char* machine);

}  // namespace voltaro::helper
