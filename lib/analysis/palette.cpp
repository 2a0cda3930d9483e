/*
 * Fills a colour palette from a text file or from a built-in table, holding each colour twice, as
 * YUV and as RGB, at the same index. A load reads the whole file within a size limit, splits it
 * into lines, takes header keywords up to the "Data:" line and then reads colour entries from the
 * same reader. Each entry is converted as it is stored, which keeps the two tables in step.
 * Loading drops the old tables first and a refused load leaves none, so the result must be checked
 * before the tables are used.
 */
#include "palette.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Linux_IO.h"

const _GUID GUID_DEFAULTPALETTE = {0x89BA55A8, 0x1A9C, 0x4237, {0xA0, 0x98, 0xE7, 0xF9, 0x3C, 0x57, 0x6A, 0xB5}};

// Black through dark blue, violet, magenta, red and orange to yellow and white.
const TYUVPixel acDefaultPalette[DefaultPaletteCount] = {
    {16, 128, 128}, {17, 131, 128}, {18, 134, 128}, {19, 137, 128}, {20, 140, 128}, {20, 143, 127}, {21, 146, 127}, {22, 149, 127},
    {23, 152, 127}, {24, 156, 127}, {25, 159, 127}, {26, 162, 127}, {26, 165, 126}, {27, 168, 126}, {28, 171, 126}, {29, 174, 126},
    {30, 177, 126}, {31, 177, 127}, {32, 177, 128}, {33, 177, 130}, {34, 177, 131}, {35, 177, 132}, {36, 178, 133}, {37, 178, 135},
    {38, 178, 136}, {38, 178, 137}, {39, 178, 138}, {40, 178, 139}, {41, 178, 141}, {42, 178, 142}, {43, 178, 143}, {44, 178, 144},
    {45, 178, 146}, {46, 179, 147}, {47, 179, 148}, {48, 179, 149}, {49, 179, 150}, {50, 179, 152}, {51, 179, 153}, {52, 179, 154},
    {52, 179, 155}, {53, 179, 156}, {54, 179, 158}, {55, 180, 159}, {56, 180, 160}, {57, 180, 161}, {58, 180, 163}, {59, 180, 164},
    {60, 180, 165}, {61, 179, 166}, {61, 179, 167}, {62, 178, 168}, {63, 178, 169}, {63, 177, 170}, {64, 177, 171}, {65, 176, 172},
    {65, 176, 173}, {66, 175, 174}, {67, 175, 175}, {67, 174, 176}, {68, 174, 177}, {69, 173, 178}, {69, 173, 179}, {70, 172, 180},
    {70, 172, 182}, {71, 171, 183}, {72, 170, 184}, {72, 170, 185}, {73, 169, 186}, {74, 169, 187}, {74, 168, 188}, {75, 168, 189},
    {76, 167, 190}, {76, 167, 191}, {77, 166, 192}, {78, 166, 193}, {78, 165, 194}, {79, 165, 195}, {80, 164, 196}, {80, 164, 197},
    {81, 163, 198}, {82, 161, 198}, {83, 159, 198}, {83, 157, 198}, {84, 156, 198}, {85, 154, 199}, {86, 152, 199}, {87, 150, 199},
    {88, 148, 199}, {88, 146, 199}, {89, 144, 199}, {90, 142, 199}, {91, 140, 200}, {92, 139, 200}, {92, 137, 200}, {93, 135, 200},
    {94, 133, 200}, {95, 131, 200}, {96, 129, 200}, {96, 127, 200}, {97, 126, 200}, {98, 124, 201}, {99, 122, 201}, {100, 120, 201},
    {100, 118, 201}, {101, 116, 201}, {102, 114, 201}, {103, 112, 201}, {104, 110, 202}, {105, 109, 202}, {105, 107, 202}, {106, 105, 202},
    {107, 103, 202}, {108, 102, 202}, {109, 100, 201}, {110, 99, 201}, {111, 98, 201}, {112, 96, 201}, {112, 95, 200}, {113, 94, 200},
    {114, 92, 200}, {115, 91, 199}, {116, 90, 199}, {117, 89, 199}, {118, 87, 199}, {119, 86, 198}, {120, 85, 198}, {121, 83, 198},
    {122, 82, 198}, {122, 81, 197}, {123, 79, 197}, {124, 78, 197}, {125, 77, 196}, {126, 75, 196}, {127, 74, 196}, {128, 73, 196},
    {129, 72, 195}, {130, 70, 195}, {131, 69, 195}, {131, 68, 194}, {132, 66, 194}, {133, 65, 194}, {134, 64, 194}, {135, 62, 193},
    {136, 61, 193}, {137, 60, 192}, {138, 60, 192}, {139, 59, 191}, {140, 58, 191}, {141, 58, 190}, {142, 57, 190}, {143, 56, 189},
    {144, 56, 188}, {146, 55, 188}, {147, 54, 187}, {148, 54, 187}, {149, 53, 186}, {150, 52, 186}, {151, 52, 185}, {152, 51, 185},
    {153, 50, 184}, {154, 50, 183}, {155, 49, 183}, {156, 49, 182}, {157, 48, 182}, {158, 47, 181}, {159, 47, 181}, {160, 46, 180},
    {162, 45, 180}, {163, 45, 179}, {164, 44, 178}, {165, 43, 178}, {166, 43, 177}, {167, 42, 177}, {168, 41, 176}, {169, 41, 176},
    {170, 40, 175}, {171, 40, 174}, {172, 40, 174}, {173, 41, 173}, {174, 41, 172}, {175, 41, 171}, {176, 41, 171}, {177, 42, 170},
    {178, 42, 169}, {179, 42, 169}, {180, 42, 168}, {181, 42, 167}, {182, 43, 166}, {183, 43, 166}, {184, 43, 165}, {185, 43, 164},
    {186, 44, 164}, {187, 44, 163}, {188, 44, 162}, {189, 44, 161}, {190, 44, 161}, {191, 45, 160}, {192, 45, 159}, {193, 45, 158},
    {194, 45, 158}, {195, 45, 157}, {196, 46, 156}, {197, 46, 156}, {198, 46, 155}, {199, 46, 154}, {200, 47, 153}, {201, 47, 153},
    {202, 47, 152}, {203, 50, 151}, {204, 53, 150}, {206, 55, 149}, {207, 58, 148}, {208, 61, 148}, {209, 64, 147}, {210, 67, 146},
    {212, 70, 145}, {213, 72, 144}, {214, 75, 143}, {215, 78, 142}, {216, 81, 142}, {217, 84, 141}, {219, 86, 140}, {220, 89, 139},
    {221, 92, 138}, {222, 94, 137}, {223, 97, 137}, {224, 99, 136}, {225, 102, 135}, {226, 104, 135}, {227, 106, 134}, {228, 109, 133},
    {228, 111, 133}, {229, 114, 132}, {230, 116, 131}, {231, 118, 131}, {232, 121, 130}, {233, 123, 129}, {234, 126, 129}, {235, 128, 128},
};

namespace {

// Counted without the newline: a line of 79 characters is read, one of 80 ends the reading.
constexpr size_t kMaxLine = 79;

enum class Format { None, RGB, YUV };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Reads a regular file of at most maxSize bytes without blocking on a FIFO or device in its place.
bool ReadBoundedFile(const std::string& path, int64_t maxSize, std::string* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The open descriptor is checked, not the path, so type and size belong to the very file that
    // is read below. A file of exactly maxSize bytes still passes.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxSize;
    if (ok) {
        out->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may deliver less than asked or be interrupted by a signal, so the loop resumes at
        // done until the size is reached, the file ends early or an error occurs.
        while (done < out->size()) {
            const ssize_t got = read(fd, &(*out)[done], out->size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // Removes the zero bytes left over from resize when the file ended early or a read failed
        // part way; the bytes read so far still count as success.
        out->resize(done);
    }
    close(fd);
    return ok;
}

// Splits text into lines; a line of more than kMaxLine characters ends the reading, as does the end.
class LineReader {
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit LineReader(const std::string& text) : m_text(text) {}

    bool Next(std::string* line) {
        if (m_pos >= m_text.size()) return false;
        size_t end = m_text.find('\n', m_pos);
        if (end == std::string::npos) end = m_text.size();
        // The length is tested before the content, so an overlong '#' line stops the reading too.
        // Moving to the end makes later calls return false as well.
        if (end - m_pos > kMaxLine) {
            m_pos = m_text.size();
            return false;
        }
        line->assign(m_text, m_pos, end - m_pos);
        // Steps over the newline. Without a final newline this lands one past the size, hence the
        // >= test above: for "ab\ncd" the position goes 0, 3, 6 with a size of 5.
        m_pos = end + 1;
        return true;
    }

private:
    const std::string& m_text;
    size_t m_pos = 0;
};

// The rest of a keyword line after any blanks, copied into a 32-byte field (a longer value is cut
// to 31 characters). False when the rest is empty.
bool TakeText(const char* rest, char (&field)[32]) {
    rest = SkipBlanks(rest);
    if (*rest == '\0') return false;
    std::strncpy(field, rest, sizeof field - 1);
    // strncpy writes no terminator when the value has 31 or more characters.
    field[sizeof field - 1] = '\0';
    return true;
}

// Braces and dashes are dropped before parsing, so digits are dealt out by count alone, 8, 4, 4
// and then eight pairs. "{12-34}" becomes "1234", which all goes into Data1 as 0x1234 and leaves
// the rest 0.
_GUID ParseId(const char* rest) {
    std::string hex;
    for (const char* p = SkipBlanks(rest); *p != '\0'; ++p)
        if (*p != '{' && *p != '}' && *p != '-') hex += *p;
    unsigned v[11] = {};
    // Fields that are missing stay 0; a missing Data1 fails the load.
    std::sscanf(hex.c_str(), "%8x%4x%4x%2x%2x%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                &v[7], &v[8], &v[9], &v[10]);
    _GUID id{};
    id.Data1 = v[0];
    id.Data2 = static_cast<uint16_t>(v[1]);
    id.Data3 = static_cast<uint16_t>(v[2]);
    for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<uint8_t>(v[3 + i]);
    return id;
}

// An integer in the forms "%i" reads (decimal, 0x hexadecimal, 0 octal, leading blanks and a
// sign), saturated to 64 bits. False without digits.
bool ReadInt(const char** p, long long* value) {
    // Base 0 lets the prefix choose the notation, so "010" gives 8 and "0x10" gives 16.
    char* end = nullptr;
    *value = std::strtoll(*p, &end, 0);
    if (end == *p) return false;
    *p = end;
    return true;
}

// "%i;%i;%i" from the line's first character, each value cut to its low 8 bits.
bool ReadEntry(const char* line, uint8_t (&values)[3]) {
    for (int k = 0; k < 3; ++k) {
        // The separator must follow the number directly, while blanks after it are skipped by
        // ReadInt: "1; 2;3" is read, "1 ;2;3" is not. Text after the third value is ignored.
        if (k > 0 && *line++ != ';') return false;
        long long v = 0;
        if (!ReadInt(&line, &v)) return false;
        // Values wrap instead of being clamped: 300 becomes 44 and -1 becomes 255.
        values[k] = static_cast<uint8_t>(static_cast<unsigned long long>(v) & 0xFF);
    }
    return true;
}

}  // namespace

void TYUVPalette::Release() {
    delete[] YUV;
    delete[] RGB;
    // Nulling the pointers makes a second call harmless, which matters because loads and the
    // destructor both come here. Count, Name and ID are left as they are.
    YUV = nullptr;
    RGB = nullptr;
}

void TYUVPalette::LoadDefault() {
    Release();
    Count = DefaultPaletteCount;
    YUV = new TYUVPixel[DefaultPaletteCount];
    RGB = new TRGBPixel[DefaultPaletteCount];
    for (int32_t i = 0; i < DefaultPaletteCount; ++i) {
        YUV[i] = acDefaultPalette[i];
        // With the studio-range formula the first entry {16, 128, 128} gives RGB 0, 0, 0 and the
        // last, {235, 128, 128}, gives 255, 255, 255.
        RGB[i] = YUV2RGB(acDefaultPalette[i]);
    }
    std::strcpy(Name, "Iron");
    ID = GUID_DEFAULTPALETTE;
}

// An unreadable file still goes through the text parser, so the previous palette is dropped in
// that case too.
int32_t TYUVPalette::LoadPaletteFromFile(const wchar_t* path) {
    std::string text;
    // A file that cannot be read is taken as an empty file, which fails the load.
    if (path == nullptr || !ReadBoundedFile(WideToPath(path), MaxFileSize, &text)) text.clear();
    return LoadPaletteFromText(text);
}

int32_t TYUVPalette::LoadPaletteFromText(const std::string& text) {
    // The checks further down rely on these resets to notice a missing keyword. Group is neither
    // reset nor required, so it keeps its old value when the text has no "Group:" line.
    Release();
    ID = GUID_NULL;
    Name[0] = '\0';
    Count = 0;

    // Both loops share this reader: the second one starts at the line after "Data:". Leaving the
    // first loop by break keeps data false, which fails the load.
    LineReader lines(text);
    std::string line;
    Format format = Format::None;
    bool data = false;
    while (!data && lines.Next(&line)) {
        const char* s = line.c_str();
        if (s[0] == '#') continue;
        const char* key = nullptr;
        // A keyword may stand anywhere in the line, and the first one in the order tested here
        // wins: "Group: ID:5" sets Group to "ID:5" and leaves ID alone. Lines without a keyword
        // are skipped.
        if ((key = std::strstr(s, "Name:")) != nullptr) {
            if (!TakeText(key + 5, Name)) break;
        } else if ((key = std::strstr(s, "Group:")) != nullptr) {
            if (!TakeText(key + 6, Group)) break;
        } else if ((key = std::strstr(s, "FCC:")) != nullptr) {
            const char* word = SkipBlanks(key + 4);
            // The whole rest of the line must match, so even a trailing blank after the format
            // name fails the load.
            if (std::strcmp(word, "RGB") == 0)
                format = Format::RGB;
            else if (std::strcmp(word, "YUV") == 0)
                format = Format::YUV;
            else
                break;
        } else if ((key = std::strstr(s, "ID:")) != nullptr) {
            ID = ParseId(key + 3);
        } else if ((key = std::strstr(s, "Count:")) != nullptr) {
            const char* p = SkipBlanks(key + 6);
            long long count = 0;
            // A negative or oversized count is kept as -1, which the check below refuses.
            if (ReadInt(&p, &count)) Count = count >= 0 && count <= MaxCount ? static_cast<int32_t>(count) : -1;
        } else if (std::strstr(s, "Data:") != nullptr) {
            data = true;
        }
    }
    // Refusing here, before anything is allocated, leaves both tables null as Release set them.
    if (format == Format::None || Name[0] == '\0' || Count <= 0 || !data) return PALETTE_LOAD_FAILED;

    YUV = new TYUVPixel[static_cast<size_t>(Count)];
    RGB = new TRGBPixel[static_cast<size_t>(Count)];
    int32_t stored = 0;
    bool tooMany = false;
    while (lines.Next(&line)) {
        if (line[0] == '#') continue;
        uint8_t v[3];
        if (!ReadEntry(line.c_str(), v)) break;
        // Tested before storing, so no write goes past the arrays. Only a further line that parses
        // as an entry counts as too many; with a Count of 2, two entries followed by a blank line
        // are accepted, three entries are not.
        if (stored == Count) {
            tooMany = true;
            break;
        }
        if (format == Format::RGB) {
            RGB[stored] = RGBPIXEL(v[0], v[1], v[2]);
            // The table in the file's own format keeps the exact values and the other is derived
            // from it: RGB 255;255;255 yields YUV 235, 128, 128.
            YUV[stored] = RGB2YUV(RGB[stored]);
        } else {
            YUV[stored] = YUVPIXEL(v[0], v[1], v[2]);
            RGB[stored] = YUV2RGB(YUV[stored]);
        }
        ++stored;
    }
    if (tooMany || stored != Count || ID.Data1 == 0) {
        Release();
        return PALETTE_LOAD_FAILED;
    }
    return S_OK;
}
