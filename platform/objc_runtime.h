#pragma once
// A small object runtime: classes found by name, methods looked up by selector, each method
// carrying its type encoding, and frameworks that are "opened" by path. It stands in for the
// part of the Objective-C runtime that callers of private system classes rely on: look the
// class up at run time, check a method's argument count and type encodings, then call its
// implementation through a function pointer of the verified signature.
//
// It is not an object system for our own code. Backends (platform/sim/) register a framework
// path whose loader adds the classes; tests may register classes of their own. Encodings use
// the runtime's one-character codes ("@" object, ":" selector, "B" bool, "C" unsigned char,
// "c" char, "Q" unsigned 64-bit, "v" void, "^@" pointer to object, ...), without offsets.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/value.h"

namespace platform::objc {

struct ClassRecord;
struct MethodRecord;
using Class = ClassRecord*;
using Method = const MethodRecord*;
using SEL = const char*;
using IMP = void (*)();

// Every object knows its class. Objects handed out through out-parameters (errors) belong to
// the receiver of the out-parameter, who releases them.
struct Object {
    Class isa = nullptr;
    virtual ~Object() = default;
};
using id = Object*;

// An error object, as a framework reports it through an "^@" out-parameter.
struct ErrorObject : Object {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
};
id makeError(std::string domain, std::int64_t code, std::string localizedDescription);

// A string object, as passed for an "@" argument that takes a string.
struct StringObject : Object {
    std::string value;
};
id makeString(std::string value);

// A dictionary object, as a method answers a dictionary for an "@" return: keys are texts,
// values plain values (numbers, Booleans, texts). The caller owns the answer and releases it.
struct DictionaryObject : Object {
    Dictionary entries;
};
id makeDictionary(Dictionary entries);
// The dictionary's entries; null for null or a non-dictionary object.
const Dictionary* dictionaryValue(id object);
// The string's text; empty for null or a non-string object.
std::string stringValue(id object);
// The error's description; empty for null or a non-error object.
std::string errorDescription(id error);
void release(id object);

// Frameworks: the loader runs on the first successful open and registers the classes.
using FrameworkLoader = std::function<bool()>;
void registerFramework(const std::string& path, FrameworkLoader loader);
void unregisterFramework(const std::string& path);
// A handle for the framework at this path, or null when none is known or its loader failed.
void* openFramework(const std::string& path);

// Classes. A class object is itself an object whose class is the metaclass; class methods
// ("alloc") live on the metaclass.
Class lookUpClass(const std::string& name);
Class metaClass(Class cls);
id classObject(Class cls);
Class classOf(id object);
const std::string& className(Class cls);
// Creates (or replaces) a class of this name with no methods.
Class defineClass(const std::string& name);
void removeClass(const std::string& name);
// Adds a method; `types` is the full encoding, return type first, then "@:" and the
// arguments ("B@:^@"). Replaces a method of the same selector. False for a malformed encoding.
bool addMethod(Class cls, const std::string& selector, IMP imp, const std::string& types);

Method instanceMethod(Class cls, SEL selector);
unsigned argumentCount(Method method);  // receiver and selector included
// Copies are allocated with malloc and released with free by the caller; null when absent.
char* copyReturnType(Method method);
char* copyArgumentType(Method method, unsigned index);
IMP implementation(Method method);

}  // namespace platform::objc
