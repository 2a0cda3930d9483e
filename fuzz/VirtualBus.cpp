// Every fuzz target talks to the virtual cameras registered in its own process, never to the
// machine's HID devices.
#include "HidCalls.h"
#include "VirtualHid.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SelectHid(&VirtualHid::Calls());
    return 0;
}
