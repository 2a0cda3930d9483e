/*
 * Keeps the program-wide choice of HID call table in an atomic pointer, where null stands for the
 * system's hidapi and is resolved on reading.
 */
#include "HidCalls.h"

#include <hidapi/hidapi.h>

#include <atomic>

namespace {

std::atomic<const HidCalls*> g_selected{nullptr};

}  // namespace

const HidCalls& SystemHid() {
    static const HidCalls calls{hid_enumerate, hid_free_enumeration, hid_open_path,
                                hid_write,     hid_read_timeout,     hid_close};
    return calls;
}

// Stores the pointer, not a copy, so the table must outlive its use.
void SelectHid(const HidCalls* calls) { g_selected.store(calls); }

const HidCalls& SelectedHid() {
    const HidCalls* calls = g_selected.load();
    return calls ? *calls : SystemHid();
}
