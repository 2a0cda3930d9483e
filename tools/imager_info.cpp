// Lists the thermal cameras attached to this machine with their identity and temperatures.
#include <cstdio>

#include "ImagerInfo.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        fprintf(stderr, "usage: %s\nLists the attached cameras with serial number, hardware "
                        "and firmware revision and their chip, flag and housing temperatures.\n",
                argv[0]);
        return 2;
    }
    return imager_info::Run(stdout, stderr);
}
