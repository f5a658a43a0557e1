#include "platform/dynamic_library.h"

#include "platform/backends.h"

namespace platform::dl {

struct Library {
    Symbols symbols;
    bool isDefault = false;
};

namespace {

Library& defaultLibrary() {
    static Library library{{}, true};
    return library;
}

}  // namespace

Handle open(const std::string& path, Binding) {
    auto symbols = libraryProvider().load(path);
    if (!symbols) return nullptr;
    return new Library{std::move(*symbols), false};
}

Handle defaultImages() {
    return &defaultLibrary();
}

void* symbol(Handle handle, std::string_view name) {
    if (!handle) return nullptr;
    // The loaded images are asked each time: what the process exports follows the installed
    // backend, while a library keeps what it had when it was opened.
    const Symbols symbols = handle->isDefault ? libraryProvider().defaultImages() : Symbols{};
    const Symbols& table = handle->isDefault ? symbols : handle->symbols;
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

void close(Handle handle) {
    if (handle && !handle->isDefault) delete handle;
}

}  // namespace platform::dl
