/*
 * Holds a process-wide registry of classes and frameworks behind one mutex. Opening a framework
 * runs its loader, which defines classes and adds methods; callers then look up a class by name,
 * fetch a method by selector, compare its encoded types and take the implementation pointer.
 * Classes and methods are handed out as raw pointers into the registry, which stay valid because
 * class records are kept for good.
 */
#include "platform/objc_runtime.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::objc {

struct MethodRecord {
    std::string selector;
    std::vector<std::string> types;  // return type, then receiver, selector and arguments
    IMP imp = nullptr;
};

struct ClassRecord {
    std::string name;
    ClassRecord* meta = nullptr;
    Object object;  // the class object; its isa is the metaclass
    std::map<std::string, MethodRecord, std::less<>> methods;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ClassRecord*, std::less<>> classes;
    // Records are never freed: a caller may still hold a Class or Method of a replaced class.
    std::vector<std::unique_ptr<ClassRecord>> storage;
    std::map<std::string, FrameworkLoader, std::less<>> frameworks;
    std::map<std::string, bool, std::less<>> loaded;
};

Registry& registry() {
    // Allocated once and never destroyed, so the registry remains usable while other static
    // objects are torn down at exit.
    static Registry* r = new Registry;
    return *r;
}

// Splits "B@:^@" into {"B", "@", ":", "^@"}; nothing for a malformed encoding.
std::optional<std::vector<std::string>> splitEncoding(const std::string& types) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < types.size()) {
        std::size_t start = i;
        while (i < types.size() && std::strchr("rnNoORV", types[i])) ++i;
        while (i < types.size() && types[i] == '^') ++i;
        // Qualifiers or '^' with no type after them make the encoding malformed.
        if (i >= types.size()) return std::nullopt;
        const char open = types[i];
        if (open == '{' || open == '(' || open == '[') {
            const char close = open == '{' ? '}' : open == '(' ? ')' : ']';
            // Counts nesting of the same bracket kind, so "{a={b=i}}" is one token that ends at
            // the second '}'. Running out of text before the depth returns to 0 is malformed.
            int depth = 0;
            for (; i < types.size(); ++i) {
                if (types[i] == open) ++depth;
                if (types[i] == close && --depth == 0) break;
            }
            if (i >= types.size()) return std::nullopt;
        }
        ++i;
        while (i < types.size() && types[i] >= '0' && types[i] <= '9') ++i;  // offsets, if given
        // The offset digits were skipped to reach the next type and are stripped from the token
        // below: "B16@0:8" gives "B", "@" and ":". Digits inside brackets stay, since such a token
        // ends in its bracket.
        std::string token = types.substr(start, i - start);
        while (!token.empty() && token.back() >= '0' && token.back() <= '9') token.pop_back();
        out.push_back(token);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

char* copyString(const std::string& s) {
    // Uses malloc because callers release the copy with free. The extra byte carries the
    // terminator, and the result is null if the allocation fails.
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

id makeError(std::string domain, std::int64_t code, std::string localizedDescription) {
    auto* error = new ErrorObject;
    // The class is null when no "NSError" has been defined; the object is still usable, and
    // release() still deletes it.
    error->isa = lookUpClass("NSError");
    error->domain = std::move(domain);
    error->code = code;
    error->localizedDescription = std::move(localizedDescription);
    return error;
}

id makeString(std::string value) {
    auto* s = new StringObject;
    s->isa = lookUpClass("NSString");
    s->value = std::move(value);
    return s;
}

id makeDictionary(Dictionary entries) {
    auto* d = new DictionaryObject;
    d->isa = lookUpClass("NSDictionary");
    d->entries = std::move(entries);
    return d;
}

const Dictionary* dictionaryValue(id object) {
    // A dynamic_cast of a null pointer yields null, so one test covers both a missing object and
    // one of another kind. The returned pointer refers into the object and ends with its release.
    auto* d = dynamic_cast<DictionaryObject*>(object);
    return d ? &d->entries : nullptr;
}

std::string stringValue(id object) {
    auto* s = dynamic_cast<StringObject*>(object);
    return s ? s->value : std::string();
}

std::string errorDescription(id error) {
    auto* e = dynamic_cast<ErrorObject*>(error);
    return e ? e->localizedDescription : std::string();
}

void release(id object) {
    if (!object) return;
    // A class object's class is a metaclass (which has no metaclass); it lives in the registry.
    if (object->isa && object->isa->meta == nullptr) return;
    delete object;
}

void registerFramework(const std::string& path, FrameworkLoader loader) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.frameworks[path] = std::move(loader);
    // Forgets the earlier load, so the next open runs the new loader.
    r.loaded.erase(path);
}

void unregisterFramework(const std::string& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.frameworks.erase(path);
    r.loaded.erase(path);
}

void* openFramework(const std::string& path) {
    auto& r = registry();
    FrameworkLoader loader;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.frameworks.find(path);
        if (it == r.frameworks.end()) return nullptr;
        auto done = r.loaded.find(path);
        // The handle is the address of the map's own entry. Map nodes do not move, so it lasts
        // until the framework is unregistered, and later opens return the same one without running
        // the loader.
        if (done != r.loaded.end() && done->second) return &it->second;
        loader = it->second;
    }
    // The loader registers classes, which takes the lock itself.
    const bool ok = loader ? loader() : true;
    std::lock_guard lock(r.mutex);
    // Looked up again because the lock was released while the loader ran and the path may have
    // been unregistered meanwhile. A failed loader leaves the path unmarked, so a later open tries
    // again.
    auto it = r.frameworks.find(path);
    if (!ok || it == r.frameworks.end()) return nullptr;
    r.loaded[path] = true;
    return &it->second;
}

Class lookUpClass(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}

Class metaClass(Class cls) {
    return cls ? cls->meta : nullptr;
}

id classObject(Class cls) {
    return cls ? &cls->object : nullptr;
}

Class classOf(id object) {
    return object ? object->isa : nullptr;
}

const std::string& className(Class cls) {
    static const std::string empty;
    return cls ? cls->name : empty;
}

Class defineClass(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto cls = std::make_unique<ClassRecord>();
    auto meta = std::make_unique<ClassRecord>();
    cls->name = name;
    meta->name = name;
    // The metaclass keeps its own meta null, which is the mark release() uses to recognise a class
    // object.
    cls->meta = meta.get();
    cls->object.isa = meta.get();
    Class result = cls.get();
    // Redefining a name only redirects the lookup; a Class obtained earlier still points to the
    // old record with its old methods.
    r.classes[name] = result;
    r.storage.push_back(std::move(cls));
    r.storage.push_back(std::move(meta));
    return result;
}

void removeClass(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Drops the name only. The record stays in storage, so pointers already handed out keep
    // working.
    r.classes.erase(name);
}

bool addMethod(Class cls, const std::string& selector, IMP imp, const std::string& types) {
    if (!cls || selector.empty() || !imp) return false;
    auto split = splitEncoding(types);
    // The shortest valid encoding has three tokens: return type, receiver "@" and selector ":".
    // "v@:" passes, while "v@" is refused.
    if (!split || split->size() < 3 || (*split)[1] != "@" || (*split)[2] != ":") return false;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Replacing a selector overwrites its record in place, so a Method fetched earlier then shows
    // the new types and implementation.
    cls->methods[selector] = MethodRecord{selector, std::move(*split), imp};
    return true;
}

Method instanceMethod(Class cls, SEL selector) {
    if (!cls || !selector) return nullptr;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Searches only the given class, with no superclass step. For a class method, pass the result
    // of metaClass().
    auto it = cls->methods.find(std::string_view(selector));
    return it == cls->methods.end() ? nullptr : &it->second;
}

unsigned argumentCount(Method method) {
    // The return type is not counted: "B@:^@" has four tokens and gives 3.
    return method ? static_cast<unsigned>(method->types.size() - 1) : 0;
}

char* copyReturnType(Method method) {
    return method ? copyString(method->types.front()) : nullptr;
}

char* copyArgumentType(Method method, unsigned index) {
    // Index 0 is the receiver, stored one place after the return type. For "B@:^@" index 2 gives
    // "^@", and index 3 is past the end and gives null.
    if (!method || index + 1 >= method->types.size()) return nullptr;
    return copyString(method->types[index + 1]);
}

IMP implementation(Method method) {
    return method ? method->imp : nullptr;
}

}  // namespace platform::objc
