/*
 * Exercises the small Objective-C runtime layer: classes and methods with type encodings,
 * frameworks opened through registered loaders, and error and string objects. Classes and
 * frameworks are registered by name, so the tests remove what they register.
 */
#include "platform/objc_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

namespace objc = platform::objc;

// Serves as a placeholder body for the methods below. It is never called here, so the casts to IMP
// do no harm.
bool answer(objc::id, objc::SEL) {
    return true;
}

// Takes ownership of the text and frees it after copying. Null becomes "(none)", and freeing null
// is harmless.
std::string copied(char* text) {
    std::string out = text ? text : "(none)";
    std::free(text);
    return out;
}

TEST(ObjcRuntimeTest, MethodsCarryTheirEncodings) {
    objc::Class cls = objc::defineClass("VoltaroTestClass");
    ASSERT_TRUE(objc::addMethod(cls, "setValue:error:", reinterpret_cast<objc::IMP>(&answer), "B32@0:8C16^@24"));
    ASSERT_TRUE(objc::addMethod(objc::metaClass(cls), "alloc", reinterpret_cast<objc::IMP>(&answer), "@@:"));
    // "B" lacks the receiver and selector, and "B@:^" ends in a pointer with no target type, so
    // both are rejected.
    EXPECT_FALSE(objc::addMethod(cls, "broken", reinterpret_cast<objc::IMP>(&answer), "B"));
    EXPECT_FALSE(objc::addMethod(cls, "broken", reinterpret_cast<objc::IMP>(&answer), "B@:^"));

    objc::Method m = objc::instanceMethod(cls, "setValue:error:");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(objc::argumentCount(m), 4u);
    EXPECT_EQ(copied(objc::copyReturnType(m)), "B");
    EXPECT_EQ(copied(objc::copyArgumentType(m, 0)), "@");
    // Indexes 0 and 1 are the receiver and the selector, so the first declared argument is 2. With
    // four in total, index 4 is past the end.
    EXPECT_EQ(copied(objc::copyArgumentType(m, 2)), "C") << "offsets are not part of the type";
    EXPECT_EQ(copied(objc::copyArgumentType(m, 3)), "^@");
    EXPECT_EQ(objc::copyArgumentType(m, 4), nullptr);
    EXPECT_EQ(objc::instanceMethod(cls, "alloc"), nullptr) << "class methods live on the metaclass";
    EXPECT_NE(objc::instanceMethod(objc::metaClass(cls), "alloc"), nullptr);
    EXPECT_EQ(objc::lookUpClass("VoltaroTestClass"), cls);
    EXPECT_EQ(objc::classOf(objc::classObject(cls)), objc::metaClass(cls));
    objc::removeClass("VoltaroTestClass");
    EXPECT_EQ(objc::lookUpClass("VoltaroTestClass"), nullptr);
}

TEST(ObjcRuntimeTest, FrameworksOpenThroughTheirLoaderOnce) {
    int loads = 0;
    // The first load makes the counter 1 and fails, the second makes it 2 and succeeds. The third
    // open doesn't run the loader, so the counter stays at 2.
    objc::registerFramework("/Test/Framework", [&] { return ++loads > 1; });
    EXPECT_EQ(objc::openFramework("/Test/Framework"), nullptr) << "a failed load opens nothing";
    EXPECT_NE(objc::openFramework("/Test/Framework"), nullptr);
    EXPECT_NE(objc::openFramework("/Test/Framework"), nullptr);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(objc::openFramework("/Test/Other"), nullptr);
    objc::unregisterFramework("/Test/Framework");
    EXPECT_EQ(objc::openFramework("/Test/Framework"), nullptr);
}

TEST(ObjcRuntimeTest, ErrorsAndStrings) {
    objc::id error = objc::makeError("domain", 3, "it failed");
    EXPECT_EQ(objc::errorDescription(error), "it failed");
    objc::id text = objc::makeString("Voltaro");
    EXPECT_EQ(objc::stringValue(text), "Voltaro");
    // A string object is not an error, so its description is empty.
    EXPECT_EQ(objc::errorDescription(text), "");
    objc::release(error);
    objc::release(text);
    objc::release(nullptr);
}

}  // namespace
