/*
 * Finds a camera's device node among the udev entries and copies its frames out of the driver's
 * buffers. The path comes from the constructor or a Find call, and OpenDevice needs it; Start,
 * GetFrame, Stop and CloseDevice follow in that order. After each GetFrame that returns true the
 * caller owes one ReleaseFrame, which gives the buffer back.
 */
#include "ImagerUVC.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace {

struct Search {
    unsigned long requested;
    unsigned long found;
    std::string path;
};

// The serial attribute as a number; 0 when it is absent, not a plain decimal number, or too large.
unsigned long ParseSerial(const char* text) {
    // Requiring a digit first shuts out the blanks and signs that strtol would accept.
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 0xFFFFFFFFL) return 0;
    return static_cast<unsigned long>(value);
}

bool VisitNode(const VideoNodeEntry& e, void* context) {
    Search& s = *static_cast<Search*>(context);
    if (e.devnode == nullptr || e.idVendor == nullptr || e.idProduct == nullptr) return true;
    if (std::strcmp(e.idVendor, ImagerUVC::Vendor) != 0 || std::strcmp(e.idProduct, ImagerUVC::Product) != 0)
        return true;
    const unsigned long serial = ParseSerial(e.serial);
    // A camera without a usable serial is passed over even when any will do, because 0 is also the
    // answer for none found.
    if (serial == 0 || (s.requested != 0 && s.requested != serial)) return true;
    s.found = serial;
    s.path = e.devnode;
    return false;
}

}  // namespace

ImagerUVC::ImagerUVC(const char* path, const V4L2Calls& v4l2, const UdevCalls& udev)
    : m_device(std::make_unique<VideoDevice>(v4l2)), m_udev(udev) {
    if (path != nullptr) m_path = path;
}

ImagerUVC::~ImagerUVC() = default;

unsigned long ImagerUVC::FindFirstDevice() { return FindDevice(0); }

unsigned long ImagerUVC::FindDeviceBySerial(unsigned long serial) { return FindDevice(serial); }

unsigned long ImagerUVC::FindDevice(unsigned long serial) {
    m_path.clear();
    Search s{serial, 0, {}};
    m_udev.forEachVideoNode(VisitNode, &s);
    // A search without a match leaves the path empty, so OpenDevice fails instead of opening an
    // earlier find.
    m_path = s.path;
    return s.found;
}

const char* ImagerUVC::GetPath() const { return m_path.c_str(); }

int ImagerUVC::OpenDevice() {
    if (m_path.empty() || m_device->open_device(m_path.c_str()) != 0) {
        LogMessage(llError, "cannot open the video device %s", m_path.c_str());
        return -1;
    }
    // The size has to be known before the buffers are set up, and each failure from here on closes
    // the device again.
    if (m_device->get_framesize(&m_width, &m_height, &m_frequency) != 0) {
        LogMessage(llError, "video device %s: cannot query its image format", m_path.c_str());
        m_device->close_device();
        return -1;
    }
    if (m_device->init_device(m_width, m_height) != 0) {
        LogMessage(llError, "video device %s: cannot set up its capture buffers", m_path.c_str());
        m_device->close_device();
        return -1;
    }
    return 0;
}

int ImagerUVC::Start() { return m_device->start_capturing(); }

int ImagerUVC::Stop() { return m_device->stop_capturing(); }

int ImagerUVC::CloseDevice() { return m_device->close_device(); }

bool ImagerUVC::GetFrame(void* destination) {
    if (m_device->get_frame(&m_bufferStart, &m_bufferLength) != 0) return false;
    // Two bytes a pixel: 640 x 480 needs 614400. The cast comes first so that the product is not
    // computed in 32 bits.
    const size_t size = static_cast<size_t>(m_width) * m_height * 2;
    if (m_bufferLength < size) {
        // Given back here, as a caller told false has no frame to release.
        m_device->release_frame();
        return false;
    }
    std::memcpy(destination, m_bufferStart, size);
    return true;
}

int ImagerUVC::ReleaseFrame() { return m_device->release_frame(); }
