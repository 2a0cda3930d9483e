// File names reach the library as wide strings and leave it as UTF-8: any byte sequence must
// convert without a fault, and valid text must survive the round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Linux_IO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::wstring wide = PathToWide(bytes.c_str());
    std::string narrow = WideToPath(wide.c_str());
    if (PathToWide(narrow.c_str()) != wide) abort();
    return 0;
}
