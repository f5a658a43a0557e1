#pragma once
// Reading a keyed archive (the archiver's layout: "$archiver", "$top", "$objects"; objects refer
// to each other by UID, kept as {"CF$UID": n} by platform/plist.h) written by another program.
// The reader never trusts the archive: every UID is checked against "$objects", an object met
// again on its own path is refused (so a cycle cannot loop), arrays are bounded by the caller's
// count, and a file above kMaxFileBytes is refused before it is parsed (as is, when the caller
// names its bound, a binary file whose top array is longer). Callers walk only the
// shape they expect, object by object, carrying a Path from the top object down.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/value.h"

namespace platform::keyed_archive {

inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// The objects entered on the way from the top object to the one being read.
class Path {
public:
    bool contains(std::uint64_t uid) const;
    void push(std::uint64_t uid) { m_uids.push_back(uid); }

private:
    std::vector<std::uint64_t> m_uids;
};

// An archived object: its dictionary of fields and the name of its class.
struct Object {
    std::uint64_t uid = 0;
    const Dictionary* fields = nullptr;
    std::string className;
};

class Reader {
public:
    // The archive in a parsed property list (which the reader holds by copy).
    static Result<Reader> open(Value archive);
    // The archive in a property list's bytes (any format); larger than kMaxFileBytes is refused.
    static Result<Reader> open(std::string_view bytes);
    // The same for a caller that reads the object under "$top"'s `key` as an array of no more
    // than `maxMembers`: a binary list whose array holds more is refused from its outline before
    // the parse, as arrayMembers() would refuse it after.
    static Result<Reader> openForTopArray(std::string_view bytes, std::string_view key, std::size_t maxMembers);

    // The object named under "$top" (normally "root"), entered on a fresh path.
    Result<Object> topObject(std::string_view key, Path& path) const;
    // The object the reference (a UID) names; refused when already on the path. The object is
    // added to the returned path's copy, which the caller carries down.
    Result<Object> object(const Value& reference, Path& path) const;
    // The members of an array object ("NSArray" or "NSMutableArray", "NS.objects"): their UIDs
    // checked, no more than maxCount of them.
    Result<std::vector<Value>> arrayMembers(const Object& array, std::size_t maxCount) const;
    // A field of an object: an inline value, or the scalar a UID names ("$null" gives None). A
    // reference to a dictionary or array is refused: the caller reads those with object().
    Result<Value> scalarField(const Object& object, std::string_view key, const Path& path) const;

private:
    explicit Reader(Value archive) : m_archive(std::move(archive)) {}
    Result<std::uint64_t> uid(const Value& reference) const;
    const Array& objects() const { return *m_archive["$objects"].arrayPtr(); }

    Value m_archive;
};

}  // namespace platform::keyed_archive
