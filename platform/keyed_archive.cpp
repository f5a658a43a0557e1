/*
 * Opens a keyed archive and resolves its object references on demand. Opening checks the outer
 * layout once, and the later reads rely on it. topObject() starts an empty path, object() adds
 * each object it enters, and arrayMembers() and scalarField() read the fields of an object found
 * that way. In these reads a reference passes through uid() before it indexes the object table,
 * and a refusal comes back as an error Result.
 */
#include "platform/keyed_archive.h"

#include <algorithm>
#include <limits>

#include "platform/plist.h"

namespace platform::keyed_archive {

bool Path::contains(std::uint64_t uid) const {
    return std::find(m_uids.begin(), m_uids.end(), uid) != m_uids.end();
}

Result<Reader> Reader::open(Value archive) {
    if (archive["$archiver"].asString() != std::optional<std::string>("NSKeyedArchiver"))
        return makeError("keyed archive: not written by the keyed archiver");
    if (!archive["$top"].isDictionary()) return makeError("keyed archive: no \"$top\" dictionary");
    // objects() dereferences the array pointer unchecked, so no Reader may be built before this
    // test.
    if (!archive["$objects"].isArray()) return makeError("keyed archive: no \"$objects\" array");
    return Reader(std::move(archive));
}

Result<Reader> Reader::open(std::string_view bytes) {
    if (bytes.size() > kMaxFileBytes) return makeError("keyed archive: larger than 1 MiB");
    auto parsed = plist::parse(bytes);
    if (!parsed) return parsed.error();
    return open(std::move(*parsed));
}

namespace {

// The members of the array object under "$top"'s key, counted from the list's outline; nullopt
// when the list is not binary or not of the archiver's shape there, which the parse then judges.
std::optional<std::uint64_t> topArrayCount(std::string_view bytes, std::string_view key) {
    // Follows "$top", the key, its UID, the object and "NS.objects" in turn; a step that finds
    // nothing makes the later ones nullopt too.
    auto outline = plist::BinaryOutline::of(bytes);
    if (!outline) return std::nullopt;
    auto top = outline->valueForKey(outline->top(), "$top");
    auto objects = outline->valueForKey(outline->top(), "$objects");
    auto reference = top ? outline->valueForKey(*top, key) : std::nullopt;
    auto uid = reference ? outline->uid(*reference) : std::nullopt;
    auto array = objects && uid ? outline->arrayItem(*objects, *uid) : std::nullopt;
    auto members = array ? outline->valueForKey(*array, "NS.objects") : std::nullopt;
    return members ? outline->arrayCount(*members) : std::nullopt;
}

}  // namespace

Result<Reader> Reader::openForTopArray(std::string_view bytes, std::string_view key, std::size_t maxMembers) {
    if (bytes.size() > kMaxFileBytes) return makeError("keyed archive: larger than 1 MiB");
    // With maxMembers 100, a count of 101 stops here and 100 goes on. An unknown count goes on as
    // well, so the caller still needs the bound in arrayMembers().
    if (auto count = topArrayCount(bytes, key); count && *count > maxMembers)
        return makeError("keyed archive: too many members");
    return open(bytes);
}

Result<std::uint64_t> Reader::uid(const Value& reference) const {
    const Dictionary* d = reference.dictionaryPtr();
    if (!d || d->size() != 1) return makeError("keyed archive: expected an object reference");
    auto n = reference["CF$UID"].asInt();
    // The sign is tested before the cast, which would turn -1 into a huge index. With 3 objects,
    // UIDs 0 to 2 pass and 3 is refused.
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= objects().size())
        return makeError("keyed archive: object reference outside \"$objects\"");
    return static_cast<std::uint64_t>(*n);
}

Result<Object> Reader::topObject(std::string_view key, Path& path) const {
    path = Path{};
    return object(m_archive["$top"][key], path);
}

Result<Object> Reader::object(const Value& reference, Path& path) const {
    auto n = uid(reference);
    if (!n) return n.error();
    if (path.contains(*n)) return makeError("keyed archive: an object refers back to itself");
    const Value& entry = objects()[*n];
    if (!entry.isDictionary()) return makeError("keyed archive: expected an object");
    // Nothing removes an entry again, so siblings each need their own copy of the parent's path.
    // If members 2 and 3 both name object 4, one shared path would refuse the second visit to 4
    // although there is no cycle.
    path.push(*n);
    // The class is itself an object on the path: a class that names the object is refused.
    auto classUid = uid(entry["$class"]);
    if (!classUid) return classUid.error();
    if (path.contains(*classUid)) return makeError("keyed archive: an object refers back to itself");
    auto name = objects()[*classUid]["$classname"].asString();
    if (!name) return makeError("keyed archive: a class without a name");
    // The fields pointer refers into this reader's archive, so the Object must not outlive the
    // Reader.
    return Object{*n, entry.dictionaryPtr(), std::move(*name)};
}

Result<std::vector<Value>> Reader::arrayMembers(const Object& array, std::size_t maxCount) const {
    if (array.className != "NSArray" && array.className != "NSMutableArray")
        return makeError("keyed archive: expected an array, found " + array.className);
    auto it = array.fields->find("NS.objects");
    if (it == array.fields->end() || !it->second.isArray()) return makeError("keyed archive: an array without members");
    const Array& members = *it->second.arrayPtr();
    // Tested before the loop and the copy, so an oversized list costs neither.
    if (members.size() > maxCount) return makeError("keyed archive: too many members");
    for (const auto& m : members)
        if (auto n = uid(m); !n) return n.error();
    return members;
}

Result<Value> Reader::scalarField(const Object& object, std::string_view key, const Path& path) const {
    auto it = object.fields->find(key);
    // An absent field reads as None, just like a reference to "$null", so a caller cannot tell the
    // two apart.
    if (it == object.fields->end()) return Value();
    const Value& v = it->second;
    if (!v.isDictionary()) {
        if (v.isArray()) return makeError("keyed archive: an inline array in a field");
        return v;
    }
    auto n = uid(v);
    if (!n) return n.error();
    if (path.contains(*n)) return makeError("keyed archive: an object refers back to itself");
    const Value& target = objects()[*n];
    if (target.isDictionary() || target.isArray()) return makeError("keyed archive: a field names an object");
    if (target.asString() == std::optional<std::string>("$null")) return Value();
    return target;
}

}  // namespace platform::keyed_archive
