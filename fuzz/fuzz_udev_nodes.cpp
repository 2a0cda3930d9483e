// The capture's udev search with every entry coming from the fuzzer: device nodes, vendor and
// product identifiers and serial numbers as arbitrary texts (absent when a text is empty), in
// any number. The search must pick only a node of the camera's identifiers with a plain decimal
// serial in 32 bits, and give exactly that serial and node.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImagerUVC.h"

namespace {

struct Entry {
    std::string fields[4];
    bool present[4];
};

std::vector<Entry> g_entries;

void Visit(VideoNodeVisitor visit, void* context) {
    for (const Entry& e : g_entries) {
        const auto text = [&](int i) { return e.present[i] ? e.fields[i].c_str() : nullptr; };
        if (!visit(VideoNodeEntry{text(0), text(1), text(2), text(3)}, context)) return;
    }
}

const UdevCalls kUdev{Visit};

// The serial a node of the camera must carry to be chosen: decimal digits only, 1 to 2^32 - 1.
unsigned long Expected(const Entry& e) {
    if (!e.present[0] || !e.present[1] || !e.present[2] || !e.present[3]) return 0;
    if (e.fields[1] != ImagerUVC::Vendor || e.fields[2] != ImagerUVC::Product) return 0;
    const std::string& s = e.fields[3];
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    return v >= 1 && v <= 0xFFFFFFFFull ? static_cast<unsigned long>(v) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Fields are separated by a zero byte, entries by four fields; a field that is the single
    // byte 0x01 is absent.
    g_entries.clear();
    Entry current{};
    int field = 0;
    std::string text;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) {
            text.push_back(static_cast<char>(data[i]));
            continue;
        }
        current.present[field] = text != "\x01";
        current.fields[field] = current.present[field] ? text : std::string();
        text.clear();
        if (++field == 4) {
            g_entries.push_back(current);
            current = Entry{};
            field = 0;
        }
    }
    unsigned long expected = 0;
    std::string node;
    for (const Entry& e : g_entries) {
        expected = Expected(e);
        if (expected != 0) {
            node = e.fields[0];
            break;
        }
    }
    ImagerUVC uvc(nullptr, SystemV4L2(), kUdev);
    const unsigned long found = uvc.FindFirstDevice();
    if (found != expected || (found != 0 && node != uvc.GetPath())) abort();
    return 0;
}
