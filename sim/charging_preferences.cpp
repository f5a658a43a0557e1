/*
 * Turns a list of charge policies into the bytes of a property list and writes them to a file or
 * removes it. followedPolicies derives the list from the machine's settings, archive lays it out
 * as a keyed archive, and chargingPreferencesFile embeds that archive, serialised by itself, in an
 * outer list. An empty optional means that there is to be no file, and writeChargingPreferences
 * answers it by removing the file. Each plist node passes to its parent when it is set or
 * appended, so only the root of a tree is freed.
 */
#include "sim/charging_preferences.h"

#include <plist/plist.h>

#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace sim {

namespace {

using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

// The list's bytes, binary or XML.
std::string bytesOf(plist_t root, bool xml) {
    char* bytes = nullptr;
    uint32_t length = 0;
    if (xml) {
        plist_to_xml(root, &bytes, &length);
    } else {
        plist_to_bin(root, &bytes, &length);
    }
    // Copied by length, because the binary form can hold zero bytes; a conversion that leaves the
    // pointer null gives an empty string.
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    // The buffer belongs to libplist, so it goes back through the free function of the same
    // format, after the copy is made.
    if (bytes) xml ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
    return out;
}

plist_t classObject(const char* name) {
    plist_t c = plist_new_dict();
    plist_dict_set_item(c, "$classname", plist_new_string(name));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string(name));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(c, "$classes", classes);
    return c;
}

using File = ChargingPreferencesSetting::File;

// A keyed archive whose root is an NSArray of ChargeCtrlPolicy objects. Object table:
// 0 "$null", 1 the array, 2 the policy class, 3 the array class, then per policy its object
// and its reason string. The hostile kinds break one rule each.
plist_t archive(const std::vector<ChargePolicyRecord>& policies, File kind) {
    // An object's position in this table is its UID, so the appends must keep their order; moving
    // one would make the references point at other objects.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t array = plist_new_dict();
    plist_t members = plist_new_array();
    const uint64_t policyClass = 2, arrayClass = 3;
    // With two policies the table has 4 + 2 * 2 = 8 entries, 0 to 7, and past is 18, beyond its
    // end.
    const uint64_t past = 4 + 2 * policies.size() + 10;
    // Policy i is object 4 + 2i and its reason follows at 5 + 2i: policy 1 is object 6, its reason
    // object 7.
    for (std::size_t i = 0; i < policies.size(); ++i) plist_array_append_item(members, plist_new_uid(4 + 2 * i));
    if (kind == File::UidOutOfRange) plist_array_append_item(members, plist_new_uid(past));
    if (kind == File::Cycle) plist_array_append_item(members, plist_new_uid(1));  // the array holds itself
    plist_dict_set_item(array, "NS.objects", members);
    plist_dict_set_item(array, "$class", plist_new_uid(arrayClass));
    plist_array_append_item(objects, array);
    // OtherClass changes only the class name; the objects keep their policy fields and still refer
    // to entry 2.
    plist_array_append_item(objects, classObject(kind == File::OtherClass ? "NSDate" : "ChargeCtrlPolicy"));
    plist_array_append_item(objects, classObject("NSArray"));
    for (std::size_t i = 0; i < policies.size(); ++i) {
        plist_t p = plist_new_dict();
        plist_dict_set_item(p, "reason", plist_new_uid(5 + 2 * i));
        plist_dict_set_item(p, "soclimit", plist_new_uint(static_cast<uint64_t>(policies[i].socLimit)));
        plist_dict_set_item(p, "terminated", plist_new_bool(policies[i].terminated ? 1 : 0));
        plist_dict_set_item(p, "$class", plist_new_uid(policyClass));
        plist_array_append_item(objects, p);
        plist_array_append_item(objects, plist_new_string(policies[i].reason.c_str()));
    }
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    return root;
}

}  // namespace

// A limit of 100 adds no entry. With a limit of 90 and optimised charging on, the result is
// manualChargeLimit at 90, then smartChargingLearning at 80; with neither it is empty.
std::vector<ChargePolicyRecord> followedPolicies(const ChargingPolicies& state) {
    std::vector<ChargePolicyRecord> policies;
    if (state.systemChargeLimit < 100) policies.push_back({"manualChargeLimit", state.systemChargeLimit, false});
    if (state.optimizedCharging) policies.push_back({"smartChargingLearning", 80, false});
    return policies;
}

std::optional<std::string> chargingPreferencesFile(const std::vector<ChargePolicyRecord>& policies, File kind) {
    if (kind == File::Missing) return std::nullopt;
    if (kind == File::Garbage) return std::string("bplist00\xff\x13 not a property list");
    PlistPtr root(plist_new_dict(), &plist_free);
    plist_dict_set_item(root.get(), "version", plist_new_uint(1));
    // As XML, the file and the archive it carries are both XML lists.
    const bool xml = kind == File::Xml;
    // NoPolicies leaves the key out, whereas an empty policy list still stores an archive with an
    // empty array.
    if (kind != File::NoPolicies) {
        PlistPtr archived(archive(policies, kind), &plist_free);
        // The archive goes in as a data value, not as a subtree, so a reader has to parse a second
        // list out of these bytes.
        std::string bytes = bytesOf(archived.get(), xml);
        plist_dict_set_item(root.get(), "policies", plist_new_data(bytes.data(), bytes.size()));
    }
    return bytesOf(root.get(), xml);
}

std::string chargingPreferencesFile(const ChargingPolicies& state) {
    // The dereference holds because only File::Missing gives no value.
    return *chargingPreferencesFile(followedPolicies(state), File::Normal);
}

std::optional<std::string> chargingPreferencesContents(const ChargingPreferencesSetting& setting,
                                                       const ChargingPolicies& machine) {
    // While following, the setting's own policies are ignored but its file kind still applies.
    return chargingPreferencesFile(setting.follow ? followedPolicies(machine) : setting.policies, setting.file);
}

platform::Status writeChargingPreferences(const std::filesystem::path& file, const std::optional<std::string>& bytes) {
    std::error_code ec;
    if (!bytes) {
        // Removing a file that is already absent sets no error, so doing it twice succeeds.
        std::filesystem::remove(file, ec);
        if (ec) return platform::makeError("removing " + file.string() + ": " + ec.message());
        return platform::success();
    }
    // An existing folder leaves ec clear, so only a real failure stops before the write.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return platform::makeError("creating " + file.parent_path().string() + ": " + ec.message());
    return platform::files::writeAtomically(file, *bytes);
}

platform::Status writeChargingPreferences(const std::filesystem::path& file, const ChargingPolicies& policies) {
    return writeChargingPreferences(file, std::optional<std::string>(chargingPreferencesFile(policies)));
}

std::filesystem::path chargingPreferencesPath() {
    return platform::paths::systemPath("/Library/Preferences/com.apple.powerd.charging.plist");
}

}  // namespace sim
