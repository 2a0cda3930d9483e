// The main function of the test programs: their cameras are the virtual cameras of the process.
#include <gtest/gtest.h>

#include "VirtualHid.h"

int main(int argc, char** argv) {
    SelectHid(&VirtualHid::Calls());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
