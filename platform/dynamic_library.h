#pragma once
// Libraries opened at run time by path, their functions looked up by name (dlopen, dlsym,
// dlclose), and the images already loaded into the process (RTLD_DEFAULT) for functions the
// system may or may not export. It stands in for the dynamic loader where a caller binds a
// private system library itself: a stand-in library can be missing, or lack one function, and
// the caller must cope as it would on a Mac.
//
// It is not a plugin system for our own code. The installed LibraryProvider backend
// (platform/backends.h; the simulator's in platform/sim/) answers which functions a library
// exports; each open asks it again, so a library that disappears is missed by the next open.
// Thread-safe.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dl {

struct Library;
using Handle = Library*;
using Symbols = std::map<std::string, void*, std::less<>>;

class LibraryProvider {
public:
    virtual ~LibraryProvider() = default;
    // The exported functions by name, or none when no library can be opened at the path now.
    virtual std::optional<Symbols> load(const std::string& path) = 0;
    // The functions of the images already loaded (the process and the system's own libraries).
    virtual Symbols defaultImages() = 0;
};

enum class Binding { Lazy, Now };

// A handle owned by the caller, or null when no library is at the path (or its loader failed).
Handle open(const std::string& path, Binding binding = Binding::Lazy);
// The handle for the images already loaded; never null, never closed.
Handle defaultImages();
// The function's address, or null when the library does not export it.
void* symbol(Handle handle, std::string_view name);
void close(Handle handle);

template <class F>
F symbolAs(Handle handle, std::string_view name) {
    return reinterpret_cast<F>(symbol(handle, name));
}

}  // namespace platform::dl
