#include "OpREA_UserDef.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Linux_IO.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The whole of a regular file of at most `limit` bytes; opened without blocking, so that a FIFO
// or device in the table's place cannot stall the caller.
int32_t ReadBoundedFile(const std::string& path, size_t limit, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return E_ACCESSDENIED;
    struct stat st {};
    int32_t result = S_OK;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = E_ACCESSDENIED;
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        result = E_INVALIDARG;
    } else {
        text->assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (done < text->size()) {
            const ssize_t got = read(fd, &(*text)[done], text->size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // A file that shrank while it was read is taken as far as it goes.
        text->resize(done);
    }
    close(fd);
    return result;
}

// Reading numbers the way "%d" and "%f" do, independent of the locale: blanks skipped, an
// optional sign, and the number; what follows it is left for the caller.
const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

const char* ReadInt(const char* p, const char* end, int32_t* value) {
    p = SkipBlanks(p, end);
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
    const auto r = std::from_chars(p, end, *value);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

const char* ReadDouble(const char* p, const char* end, double* value) {
    p = SkipBlanks(p, end);
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
    const auto r = std::from_chars(p, end, *value);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

// n integers separated by ';'; true when all n were read.
bool ReadInts(const std::string& line, int32_t* values, int n) {
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            if (p >= end || *p != ';') return false;
            ++p;
        }
        p = ReadInt(p, end, &values[i]);
        if (p == nullptr) return false;
    }
    return true;
}

// "%d;%d;%d;%d;%f;%d;%d" with a decimal comma accepted.
bool ReadRect(std::string line, OpREA_UserDef::ArrangeRect* r) {
    std::replace(line.begin(), line.end(), ',', '.');
    int32_t first[4];
    int32_t last[2];
    // The four integers, the angle, then the two integers, each part after its ';'.
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (p >= end || *p++ != ';')) return false;
        if ((p = ReadInt(p, end, &first[i])) == nullptr) return false;
    }
    if (p >= end || *p++ != ';') return false;
    if ((p = ReadDouble(p, end, &r->degrees)) == nullptr) return false;
    for (int i = 0; i < 2; ++i) {
        if (p >= end || *p++ != ';') return false;
        if ((p = ReadInt(p, end, &last[i])) == nullptr) return false;
    }
    r->x = first[0];
    r->y = first[1];
    r->w = first[2];
    r->h = first[3];
    r->outX = last[0];
    r->outY = last[1];
    return std::isfinite(r->degrees);
}

bool IsComment(const std::string& line) { return line.empty() || line[0] == '#'; }

// Output pixels of [out, out + |extent|) inside [0, limit).
int64_t Covered(int32_t out, int32_t extent, int32_t limit) {
    const int64_t lo = std::max<int64_t>(out, 0);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(out) + std::llabs(static_cast<int64_t>(extent)), limit);
    return hi > lo ? hi - lo : 0;
}

}  // namespace

// The table's lines, one at a time, without their line ends; a line longer than MaxLine ends
// the reading as the end of the file does.
class OpREA_UserDef::Lines {
public:
    explicit Lines(const std::string& text) : m_text(text) {}

    bool Next(std::string* line) {
        if (m_done || m_pos >= m_text.size()) return false;
        size_t end = m_text.find('\n', m_pos);
        if (end == std::string::npos) end = m_text.size();
        size_t stop = end;
        if (stop > m_pos && m_text[stop - 1] == '\r') --stop;
        if (stop - m_pos > MaxLine) {
            m_done = true;
            return false;
        }
        line->assign(m_text, m_pos, stop - m_pos);
        m_pos = end + 1;
        return true;
    }

    bool NextContent(std::string* line) {
        while (Next(line))
            if (!IsComment(*line)) return true;
        return false;
    }

private:
    const std::string& m_text;
    size_t m_pos = 0;
    bool m_done = false;
};

int32_t OpREA_UserDef::ReadArrangeTable(const wchar_t* path, ArrangeTable* table) {
    std::string text;
    const int32_t result = ReadBoundedFile(WideToPath(path), MaxFileBytes, &text);
    return result != S_OK ? result : ParseArrangeTable(text, table);
}

int32_t OpREA_UserDef::ParseArrangeTable(const std::string& text, ArrangeTable* table) {
    Lines lines(text);
    std::string line;
    int32_t size[3];
    if (!lines.NextContent(&line) || !ReadInts(line, size, 3)) return E_INVALIDARG;
    const int32_t w = size[0];
    const int32_t h = size[1];
    if (w < 1 || h < 1 || w > MaxSide || h > MaxSide || static_cast<int64_t>(w) * h > MaxPixels) return E_INVALIDARG;
    if (size[2] != 1 && size[2] != 4) return E_INVALIDARG;
    ArrangeTable read;
    read.width = w;
    read.height = h;
    read.points = size[2];
    if (lines.NextContent(&line)) {
        std::transform(line.begin(), line.end(), line.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        if (line == "mode=pixelbypixel") read.mode = tmPixelByPixel;
        if (line == "mode=arrangerectangles") read.mode = tmArrangeRectangles;
    }
    int32_t result = S_OK;
    if (read.mode == tmPixelByPixel) Read_ArrangeConfig_PixelByPixel(lines, &read);
    if (read.mode == tmArrangeRectangles) result = Read_ArrangeConfig_ArrangeRectangles(lines, &read);
    if (result == S_OK) *table = std::move(read);
    return result;
}

void OpREA_UserDef::Read_ArrangeConfig_PixelByPixel(Lines& lines, ArrangeTable* table) {
    const size_t pixels = static_cast<size_t>(table->width) * static_cast<size_t>(table->height);
    std::string line;
    while (table->pixels.size() < pixels && lines.Next(&line)) {
        int32_t xy[2];
        const bool valid = ReadInts(line, xy, 2);
        table->pixels.push_back(ArrangePixel{valid ? xy[0] : 0, valid ? xy[1] : 0, valid});
    }
}

int32_t OpREA_UserDef::Read_ArrangeConfig_ArrangeRectangles(Lines& lines, ArrangeTable* table) {
    std::string line;
    int64_t coverage = 0;
    while (lines.NextContent(&line)) {
        ArrangeRect r{};
        if (!ReadRect(line, &r)) continue;
        // Bounds the work of building the map, so that a table cannot keep the caller for hours.
        coverage += Covered(r.outX, r.w, table->width) * Covered(r.outY, r.h, table->height);
        if (coverage > MaxCoverage) return E_INVALIDARG;
        table->rects.push_back(r);
    }
    return S_OK;
}

void OpREA_UserDef::BuildMap(const ArrangeTable& table, int32_t w, int32_t h) {
    CreateArrangeFixedArray(table.width, table.height, table.points);
    if (table.mode == tmNone) {
        // Without a valid mode the input is copied at the size line's size. Where the sizes
        // differ, each output pixel shows the input pixel at its own position, and the output
        // beyond the input is invalid: a byte copy would shift every row.
        Reset_ArrangeConfig();
        if (table.width == w && table.height == h) return;
        ArrangeMode = amNearest;
        for (int32_t y = 0; y < std::min(table.height, h); ++y) {
            for (int32_t x = 0; x < std::min(table.width, w); ++x) {
                ArrangeEntry& e = ArrangeArray[y * table.width + x];
                e.Count = 1;
                e.Valid = true;
            }
        }
        return;
    }
    ArrangeMode = amNearest;
    for (size_t i = 0; i < table.pixels.size(); ++i) {
        const ArrangePixel& p = table.pixels[i];
        if (!p.valid) continue;
        // A point beyond the source is matched as OpREA matches its points: a column not below
        // the width is column 0, likewise rows (and so are negative ones, as there); here
        // already, since the table's numbers need not fit a point's 16 bits.
        const int32_t x = p.x >= 0 && p.x < w ? p.x : 0;
        const int32_t y = p.y >= 0 && p.y < h ? p.y : 0;
        ArrangeEntry& e = ArrangeArray[i];
        ArrangePoints[e.First] = ArrangePoint{static_cast<int16_t>(x), static_cast<int16_t>(y), x + w * y, FullWeight};
        e.Count = 1;
        e.Valid = true;
    }
    for (const ArrangeRect& r : table.rects) {
        if (r.degrees != 0.0) {
            CreateRotatedRectanglePoints(w, h, r.x, r.y, r.w, r.h, r.degrees * kPi / 180.0, r.outX, r.outY);
        } else {
            CreateRectanglePoints(w, h, r.x, r.y, r.w, r.h, r.outX, r.outY);
        }
    }
}

int32_t OpREA_UserDef::LoadArrangeTable(int32_t w, int32_t h) {
    ArrangeTable table;
    const int32_t result = ReadArrangeTable(ArrangeTableFilename, &table);
    if (result == S_OK) BuildMap(table, w, h);
    return result;
}

int32_t OpREA_UserDef::Init(OpBase*) {
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        int32_t w = 0, h = 0;
        TakeParentSize(&w, &h);
        // A table that has become unreadable since it was set leaves the frames untouched.
        if (ArrangeTableFilename[0] != L'\0' && w > 0 && h > 0 && LoadArrangeTable(w, h) == S_OK) {
            CreateOwnBuffer(ipdtEnergy);
        } else {
            AdoptParentBuffer();
        }
    }
    return Reinit();
}

int32_t OpREA_UserDef::SetArrangeTableFilename(const wchar_t* name) {
    if (name == nullptr) return E_POINTER;
    const size_t n = wcsnlen(name, NameLength);
    if (n >= NameLength) return E_INVALIDARG;
    // Read before the lock is taken, so that frames do not wait for the file.
    ArrangeTable table;
    const int32_t result = n == 0 ? S_OK : ReadArrangeTable(name, &table);
    if (result != S_OK) return result;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (n == 0) {
        ArrangeTableFilename[0] = L'\0';
        return S_OK;
    }
    wmemcpy(ArrangeTableFilename, name, n + 1);
    if (!Bypass && MapInW > 0 && MapInH > 0 && table.width == BufW && table.height == BufH)
        BuildMap(table, MapInW, MapInH);
    return S_OK;
}

int32_t OpREA_UserDef::GetArrangeTableFilename(wchar_t* name) {
    if (name == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    wmemcpy(name, ArrangeTableFilename, NameLength);
    return S_OK;
}
