/*
 * Frees reporting objects through their virtual destructor; null is ignored.
 */
#include "platform/ioreport.h"

namespace platform::ioreport {

void release(ObjectRef object) {
    delete object;
}

}  // namespace platform::ioreport
