// The wrapper's configuration file as arbitrary text, read by the wrapper on a calibrated virtual
// camera: whatever fov and range it names, the wrapper either runs on an optics and a range of the
// calibration or refuses (not ready); it never runs on anything else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "Imager.h"
#include "Log.h"
#include "VirtualCameraRegistry.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t kSerial = 20815;

struct Bench {
    TempDir dir;
    CalibrationSet set{kSerial, FormatFileWriter::Layouts().front().width, FormatFileWriter::Layouts().front().height};
    ScopedVirtualCamera camera{kSerial, 20, 2213};
    Bench() {
        if (!set.Write(dir.Path())) abort();
        SetLogLevel(-1);  // the refusals are the expected outcome
    }
};

Bench& TheBench() {
    static Bench* bench = new Bench();
    return *bench;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bench& b = TheBench();
    const std::string path = b.dir.Write("imager.xml", std::string(reinterpret_cast<const char*>(data), size));
    calorix::ImagerSetup setup;
    setup.configDirectory = setup.applDirectory = setup.caliDirectory = b.dir.Path();
    const VirtualLayout& layout = FormatFileWriter::Layouts().front();
    calorix::Imager imager(kSerial, static_cast<uint32_t>(layout.rawWidth), static_cast<uint32_t>(layout.rawHeight),
                           static_cast<uint32_t>(layout.rawRate), path.c_str(), setup);
    if (!imager.isReady()) return 0;
    const GlobalVars& g = imager.processing()->Global;
    if (g.FOV != CalibrationSet::Fov || b.set.RangeIndex(g.TempRangeMin, g.TempRangeMax) < 0) abort();
    return 0;
}
