// Arbitrary reply bytes for every query of the command set, on each hardware revision: every
// query gives a decoded value or its substitute, never a fault or a read past the reply.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ImagerHID.h"
#include "VirtualCameraRegistry.h"

namespace {

// Checks how ImagerHID decodes replies by putting input bytes in place of the camera's own.
// Targets() keeps one virtual camera and one opened imager per revision, and the first input byte
// picks the pair. The rest is cut into chunks; each is injected as the next reply, then RunQuery
// issues one query, with the query index going round in a fixed order. A value outside its allowed
// range aborts the run.
constexpr uint16_t kRevisions[] = {19, 20, 21};
// Has to match RunQuery: cases 0 to 11 plus the default, which is reached as index 12.
constexpr int kQueries = 13;

struct Target {
    std::shared_ptr<VirtualCamera> camera;
    std::unique_ptr<ImagerHID> imager;
};

std::vector<Target>& Targets() {
    static std::vector<Target> targets = [] {
        std::vector<Target> list;
        for (uint16_t rev : kRevisions) {
            // Camera and imager share the serial (revision 19 gives 1019), so each imager asks for
            // its own camera, which must be registered before Init looks for it.
            Target t{std::make_shared<VirtualCamera>(1000u + rev, rev, 2213), nullptr};
            VirtualCameraRegistry::Add(t.camera);
            t.imager.reset(new ImagerHID());
            if (t.imager->Init(VirtualCamera::Vendor, VirtualCamera::Product, 1000u + rev) != 0)
                abort();
            list.push_back(std::move(t));
        }
        return list;
    }();
    return targets;
}

void Check(bool ok) {
    if (!ok) abort();
}

bool Finite(float t) { return std::isfinite(t); }

void RunQuery(int index, ImagerHID& imager) {
    HIDDevice& dev = imager.HIDDev;
    float t = 0;
    uint16_t w = 0;
    uint8_t b = 0;
    switch (index) {
        case 0: dev.GetFlag(&b); break;
        // A nonzero status lets the value pass unchecked; status 0 promises a finite temperature.
        case 1: Check(dev.GetTproc(&t) != 0 || Finite(t)); break;
        case 2: Check(dev.GetTchip(&t) != 0 || Finite(t)); break;
        case 3: Check(dev.GetTFlag(&t) != 0 || Finite(t)); break;
        case 4: Check(dev.GetTBox(&t) != 0 || Finite(t)); break;
        case 5: Check(dev.GetTHouse(&t) != 0 || Finite(t)); break;
        case 6: Check(dev.GetPif(&w) != 0 || w < 16384); break;
        case 7: dev.GetFwCypVers(&w); break;
        case 8: {
            uint8_t block[256];
            uint16_t length = sizeof(block);
            const int32_t result = dev.GetHIDBuf(block, &length);
            // The length goes in as the capacity, 256, and must come back as 64 on success and 0
            // on failure.
            Check(result == 0 ? length == 64 : length == 0);
            break;
        }
        case 9: Check(dev.GetVariantFlag(&b) != 0 || b <= 1); break;
        case 10: {
            _PIF_EEPROM record{};
            Check(dev.GetPifEEPROM(&record) != 0 || record.Size == 17);
            break;
        }
        case 11: {
            // Two queries: the PIF input gets the camera's own reply.
            imager.InitPif();
            imager.GetPifIn(&w);
            Check(w <= 1100);
            Check(imager.GetPIFOutFlagOpen() <= 1100);
            break;
        }
        default: Check(imager.GetShortImagerCaps() <= 1); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Target& target = Targets()[data[0] % 3];
    target.imager->clearglobal();
    target.imager->m_FWCypVers = 0;
    target.camera->ClearReceivedReports();
    // Then chunks: a length byte (1..64 reply bytes follow) per query, queries in turn.
    size_t at = 1;
    for (int query = 0; at < size; query = (query + 1) % kQueries) {
        const size_t length = 1 + data[at++] % 64;
        // The last chunk may be shorter than its length byte says, and it is empty when that byte
        // ends the input.
        const size_t take = length < size - at ? length : size - at;
        target.camera->InjectNextReply(std::vector<uint8_t>(data + at, data + at + take));
        at += take;
        RunQuery(query, *target.imager);
    }
    return 0;
}
