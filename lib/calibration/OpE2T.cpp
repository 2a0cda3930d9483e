/*
 * Turns each frame's 16-bit energies into temperature codes by table lookup and, in difference
 * mode, subtracts a reference image from the result. Init sets up the output buffer and the number
 * of pixels to convert; Processing then runs the lookup, the difference and a pending file write,
 * in that order. The setters change tables, matrix, reference and the capture and write flags
 * under g_mtx, and the next frame picks them up. StdTable and TableOffset are folded into
 * m_ByEnergy, so a change to either needs BuildEnergyLookup. While DiffMode is on, either
 * DiffCapture is set or DiffImage holds a full reference, which ApplyDifference relies on.
 */
#include "OpE2T.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "CameraFiles.h"
#include "Linux_IO.h"
#include "Log.h"
#include "WideLanes.h"

namespace {

constexpr int32_t LastIndex = OpEnergy2Temp::EnergyTableSize - 1;
// -32768 has the bit pattern 0x8000, the same as InvalidPixel, so the marker looks alike in signed
// energies and unsigned temperatures.
constexpr int16_t InvalidEnergy = std::numeric_limits<int16_t>::min();
// Header of the reference image file: width and height, signed 16-bit each.
constexpr size_t FileHeaderSize = 4;
// Bytes beyond the image are not used; a file may carry up to this many.
constexpr size_t TrailingBytes = 1024 * 1024;
constexpr int16_t PathLength = 4096;

// Entries to copy for a caller's count: at most one table; false for a negative count.
bool EntryCount(int32_t count, size_t* n) {
    // Zero is accepted and copies nothing; a count of 20000 is cut to 19384.
    if (count < 0) return false;
    *n = static_cast<size_t>(std::min(count, OpEnergy2Temp::EnergyTableSize));
    return true;
}

// Built from single bytes, so the file reads the same on a host of either byte order: bytes 0x80
// 0x02 give 640.
int16_t ReadLE16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The value goes through uint16_t first so that a negative one splits into its plain bit pattern:
// -1 is written as FF FF.
void WriteLE16(uint8_t* p, int16_t v) {
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// The per-pixel lookup; tableOf(i) gives the table of pixel i. The table is read before the
// validity test so that the loop has no branch.
template <class TableOf>
void LookUpPixels(const int16_t* energies, uint16_t* out, size_t n, int32_t offset, TableOf tableOf) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t e = energies[i];
        // The sum is taken in 32 bits and clamped, so every energy yields a valid index. With
        // offset 3000, energy 20000 gives 23000 and reads entry 19383; the invalid marker gives
        // -29768 and reads entry 0, a value the next line discards.
        const uint16_t v = tableOf(i)[std::clamp(offset + e, 0, LastIndex)];
        out[i] = e == InvalidEnergy ? OpEnergy2Temp::InvalidPixel : v;
    }
}

// One load per pixel from a table over every 16-bit energy, eight pixels at a time: their energies
// come in two 64-bit words, and each table load goes straight into its lane of the eight
// temperatures, which leave in one 16-byte store. That takes about four fifths of the time of
// eight loads and eight 16-bit stores; a gather, which processors without fast gathers emulate
// lane by lane, is slower still.
typedef uint16_t EightCodes __attribute__((vector_size(16)));

// The bit position of 16-bit word k in a 64-bit word read from memory.
constexpr int WordShift(int k) { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 16 * k : 48 - 16 * k; }

// Each 16-bit lane is used unsigned as the index, the same mapping BuildEnergyLookup fills by:
// energy -1 is entry 65535. The offset, the clamp and the invalid marker are already in the table,
// so nothing is tested here.
void LookUpByEnergy(const int16_t* __restrict energies, uint16_t* __restrict out, size_t n,
                    const uint16_t* __restrict byEnergy) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t low = 0;
        uint64_t high = 0;
        // memcpy loads the words without demanding 8-byte alignment or breaking the aliasing
        // rules.
        std::memcpy(&low, energies + i, sizeof low);
        std::memcpy(&high, energies + i + 4, sizeof high);
        EightCodes codes;
        for (int k = 0; k < 4; ++k) codes[k] = byEnergy[(low >> WordShift(k)) & 0xFFFF];
        for (int k = 0; k < 4; ++k) codes[4 + k] = byEnergy[(high >> WordShift(k)) & 0xFFFF];
        std::memcpy(out + i, &codes, sizeof codes);
    }
    // The last one to seven pixels, when n is not a multiple of eight.
    for (; i < n; ++i) out[i] = byEnergy[static_cast<uint16_t>(energies[i])];
}

// Each pixel's temperature minus the reference's, plus zero, with the codes read as Code (unsigned
// in tenths, signed otherwise) and held within [lowest, highest], so that no difference wraps.
template <typename Code>
void SubtractReference(uint16_t* out, const int16_t* ref, size_t n, int32_t zero, int32_t lowest, int32_t highest) {
    // Works in place. With unsigned codes and zero 1000, a pixel of 3000 against a reference of
    // 3050 gives 950: the zero point keeps a negative difference representable in an unsigned
    // code. The invalid test compares raw bit patterns, so it holds for either Code, and it
    // overrides whatever the subtraction made of a marker.
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = out[i];
        const auto r = static_cast<uint16_t>(ref[i]);
        const int32_t d = static_cast<Code>(v) + zero - static_cast<Code>(r);
        const auto held = static_cast<uint16_t>(std::clamp(d, lowest, highest));
        out[i] = (v == OpEnergy2Temp::InvalidPixel || r == OpEnergy2Temp::InvalidPixel) ? OpEnergy2Temp::InvalidPixel
                                                                                         : held;
    }
}

}  // namespace

OpEnergy2Temp::OpEnergy2Temp(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable*)
    : OpBase(prev, op, name, global) {
    // Until a table is set or the tables are reset, every energy converts to the invalid marker.
    std::fill(std::begin(StdTable), std::end(StdTable), InvalidPixel);
    BuildEnergyLookup();
}

// The loop counter is 32 bits wide because an int16_t could never pass 32767 and end the loop.
// With offset 3000, energy -3000 takes StdTable[0] and lands in entry 62536. Apart from the
// constructor, callers hold g_mtx, since LookUp reads the result during a frame.
void OpEnergy2Temp::BuildEnergyLookup() {
    for (int32_t e = std::numeric_limits<int16_t>::min(); e <= std::numeric_limits<int16_t>::max(); ++e) {
        const uint16_t v = StdTable[std::clamp(TableOffset + e, 0, LastIndex)];
        m_ByEnergy[static_cast<uint16_t>(e)] = e == InvalidEnergy ? InvalidPixel : v;
    }
}

OpEnergy2Temp::~OpEnergy2Temp() = default;

int32_t OpEnergy2Temp::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const BufferConfig& in = *Prev->Buffer->config;
    const int32_t pixels = std::max(in.Size, 0);
    // Limited by both the pixel count and the bytes the input really holds, two per pixel, so that
    // LookUp does not read past it: 307200 pixels with an ImageSize of 600000 bytes give 300000.
    m_pixels = in.ImageSize > 0 ? static_cast<size_t>(std::min(pixels, in.ImageSize / 2)) : 0;
    // This comparison has to see the earlier geometry, so it comes before the own buffer is set
    // up.
    if (in.Width != Width || in.Height != Height) {
        AltIndexMatrix.clear();
        DiffImage.clear();
        // The reference is now empty, and only a capture makes Processing size it again before
        // ApplyDifference indexes it.
        DiffCapture = DiffMode;
    }
    BufferConfig config(in);
    config.BitCount = 16;
    config.ImageSize = pixels * 2;
    const int32_t result = InitOwnBuffer(config, ipdtTemp);
    auto* out = reinterpret_cast<uint16_t*>(Buffer->data);
    // Processing writes only the first m_pixels entries; any beyond them keep this marker.
    std::fill(out, out + pixels, InvalidPixel);
    return result;
}

// m_ByEnergy covers the standard table alone, so the fast path applies only when no alternative
// can be chosen. Otherwise each pixel picks its table and computes its index; all tables share
// TableOffset.
void OpEnergy2Temp::LookUp(const int16_t* energies, uint16_t* out) const {
    const int32_t offset = TableOffset;
    if (AltTableCount == 0 || AltIndexMatrix.empty()) {
        LookUpByEnergy(energies, out, m_pixels, m_ByEnergy.data());
        return;
    }
    const uint16_t* alt = AltTables.data();
    const int16_t* matrix = AltIndexMatrix.data();
    // A negative entry turns into 32768 or more, beyond every count: one comparison selects the
    // standard table for it and for entries past a count that was lowered after the matrix.
    const auto count = static_cast<uint32_t>(AltTableCount);
    LookUpPixels(energies, out, m_pixels, offset, [&](size_t i) {
        const uint32_t k = static_cast<uint16_t>(matrix[i]);
        return k < count ? alt + static_cast<size_t>(k) * EnergyTableSize : StdTable;
    });
}

void OpEnergy2Temp::ApplyDifference(uint16_t* out) {
    const auto zero = static_cast<uint16_t>(DiffZero);
    int16_t* ref = DiffImage.data();
    // On the capture frame the temperatures become the reference bit for bit, and the output is
    // what subtracting a frame from itself would give: the zero point at every valid pixel.
    if (DiffCapture) {
        for (size_t i = 0; i < m_pixels; ++i) {
            const uint16_t v = out[i];
            ref[i] = static_cast<int16_t>(v);
            out[i] = v == InvalidPixel ? InvalidPixel : zero;
        }
        return;
    }
    // The mode decides how the same 16 bits are read: unsigned in mode 1, signed otherwise. The
    // reference is read the same way as the frame, so it has to come from the same mode for the
    // difference to mean anything.
    const uint16_t mode = Global->TempRangeDecimal;
    if (mode == 1)
        SubtractReference<uint16_t>(out, ref, m_pixels, zero, LowestTempCode(mode), HighestTempCode(mode));
    else
        SubtractReference<int16_t>(out, ref, m_pixels, zero, LowestTempCode(mode), HighestTempCode(mode));
}

// The order matters: the reference is sized before ApplyDifference fills it, DiffCapture is
// cleared only after that, and the write comes last so that the file gets the reference captured
// in this very frame. g_mtx is held throughout, including the file write and both callbacks, so a
// slow callback holds up the setters as well as the frame.
int32_t OpEnergy2Temp::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *Buffer->metadata = *Prev->Buffer->metadata;
    // Keeps the capacity of an earlier reference, so that a new capture does not allocate.
    if (DiffCapture) DiffImage.assign(static_cast<size_t>(std::max(Size, 0)), static_cast<int16_t>(InvalidPixel));
    auto* out = reinterpret_cast<uint16_t*>(Buffer->data);
    LookUp(reinterpret_cast<const int16_t*>(Prev->Buffer->data), out);
    if (DiffMode) ApplyDifference(out);
    DiffCapture = false;
    if (DiffWrite) {
        const int32_t written = WriteDifferenceImage();
        // Cleared whatever the result, so a failed write is reported once and not retried on each
        // frame.
        DiffWrite = false;
        // The reference is in use either way; only the file may hold an older one.
        if (written != S_OK) LogMessage(llError, "the difference image could not be stored: its file is unchanged");
        if (written == S_OK && OnWriteDiffImageReady != nullptr) OnWriteDiffImageReady(Global->ImgIndex);
        if (OnWriteDiffImageDone != nullptr) OnWriteDiffImageDone(Global->ImgIndex, written);
    }
    return 0;
}

int32_t OpEnergy2Temp::GetEnergyTableSize(int32_t* size) {
    if (size == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *size = EnergyTableSize;
    return S_OK;
}

int32_t OpEnergy2Temp::ResetEnergyTables() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Entry 0 becomes 62536, which is -3000 when read as signed, and entry 3000 becomes 0. With
    // the offset of 3000, energy e therefore converts to e itself within -3000 to 16383, and to
    // the nearer end outside it.
    for (int32_t i = 0; i < EnergyTableSize; ++i) StdTable[i] = static_cast<uint16_t>(i - IdentityOffset);
    for (int32_t k = 0; k < AltTableCount; ++k)
        std::copy(std::begin(StdTable), std::end(StdTable), AltTables.begin() + static_cast<ptrdiff_t>(k) * EnergyTableSize);
    TableOffset = IdentityOffset;
    // Has to follow both the table and the offset, as it reads the two together.
    BuildEnergyLookup();
    DiffZero = 0;
    return S_OK;
}

int32_t OpEnergy2Temp::SetStdEnergyTable(const uint16_t* table, int32_t count, int32_t offset) {
    if (table == nullptr) return E_POINTER;
    size_t n = 0;
    if (!EntryCount(count, &n) || offset < 0 || offset > std::numeric_limits<uint16_t>::max()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // A count below the table size replaces only the first n entries; the rest keep their earlier
    // values.
    std::copy(table, table + n, StdTable);
    TableOffset = static_cast<uint16_t>(offset);
    BuildEnergyLookup();
    // Taken from the mode at this moment: a later change of TempRangeDecimal reaches DiffZero only
    // when a standard table is set again.
    DiffZero = Global->TempRangeDecimal == 1 ? 1000 : 0;
    return S_OK;
}

int32_t OpEnergy2Temp::GetStdEnergyTable(uint16_t* table, int32_t count, uint16_t* offset) {
    if (table == nullptr || offset == nullptr) return E_POINTER;
    size_t n = 0;
    if (!EntryCount(count, &n)) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    std::copy(StdTable, StdTable + n, table);
    *offset = TableOffset;
    return S_OK;
}

int32_t OpEnergy2Temp::SetAltEnergyTableCount(int32_t count) {
    if (count < 0 || count > std::numeric_limits<int16_t>::max()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // An unchanged count keeps the tables and their contents.
    if (count == AltTableCount) return S_OK;
    // Swapping with an empty vector really releases the memory, which assign or clear would not,
    // so old and new tables never coexist. The count goes to 0 with it: if the allocation fails,
    // LookUp falls back to the standard table instead of indexing tables that are gone. The
    // largest count needs about 1.27 GB, so failure is a real case.
    std::vector<uint16_t>().swap(AltTables);
    AltTableCount = 0;
    try {
        AltTables.assign(static_cast<size_t>(count) * EnergyTableSize, InvalidPixel);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    AltTableCount = count;
    return S_OK;
}

int32_t OpEnergy2Temp::GetAltEnergyTableCount(int32_t* count) { return GetINT(count, &AltTableCount); }

int32_t OpEnergy2Temp::SetAltEnergyTable(const uint16_t* table, int32_t count, int32_t index) {
    if (table == nullptr) return E_POINTER;
    size_t n = 0;
    if (!EntryCount(count, &n)) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Checked under the lock, because another thread may change the count until then.
    if (index < 0 || index >= AltTableCount) return E_FAIL;
    std::copy(table, table + n, AltTables.begin() + static_cast<ptrdiff_t>(index) * EnergyTableSize);
    return S_OK;
}

int32_t OpEnergy2Temp::GetAltEnergyTable(uint16_t* table, int32_t count, int32_t index) {
    if (table == nullptr) return E_POINTER;
    size_t n = 0;
    if (!EntryCount(count, &n)) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index < 0 || index >= AltTableCount) return E_FAIL;
    const auto first = AltTables.begin() + static_cast<ptrdiff_t>(index) * EnergyTableSize;
    std::copy(first, first + static_cast<ptrdiff_t>(n), table);
    return S_OK;
}

int32_t OpEnergy2Temp::SetAltEnergyTable_IndexMatrix(const int16_t* matrix, int32_t width, int32_t height) {
    if (matrix == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (width != Width || height != Height || Size <= 0) return E_FAIL;
    AltIndexMatrix.assign(matrix, matrix + Size);
    // Entries at or above the present count are rewritten to -1 for good, so raising the count
    // later does not bring them back; set the count before the matrix. Entries that were in range
    // stay stored when the count is lowered and select their table again once it is raised.
    for (int16_t& k : AltIndexMatrix)
        if (k >= AltTableCount) k = -1;
    return S_OK;
}

int32_t OpEnergy2Temp::SetDifferenceMode(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Calling this with true while the mode is already on takes a fresh reference from the next
    // frame.
    DiffImage.clear();
    DiffMode = on;
    DiffCapture = on;
    return S_OK;
}

int32_t OpEnergy2Temp::GetDifferenceMode(bool* on) { return GetBool(on, &DiffMode); }

int32_t OpEnergy2Temp::SetDifferenceImage(const int16_t* image, int32_t width, int32_t height) {
    if (image == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (width != Width || height != Height || Size <= 0) return E_FAIL;
    DiffImage.assign(image, image + Size);
    DiffMode = true;
    // Cancels a pending capture, which would otherwise overwrite the caller's image at the next
    // frame.
    DiffCapture = false;
    return S_OK;
}

int32_t OpEnergy2Temp::GetDifferenceImage(int16_t* image, int32_t count) {
    if (image == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Between a capture request and the frame that serves it the reference is empty, so the size
    // test fails then too.
    if (count != Size || Size <= 0 || DiffImage.size() != static_cast<size_t>(Size)) return E_FAIL;
    std::copy(DiffImage.begin(), DiffImage.end(), image);
    return S_OK;
}

int32_t OpEnergy2Temp::GetDifferenceImageSize(uint16_t* width, uint16_t* height) {
    if (width == nullptr || height == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *width = static_cast<uint16_t>(Width);
    *height = static_cast<uint16_t>(Height);
    return S_OK;
}

// Only requests the work: the capture and the write happen in the next Processing, and the outcome
// arrives through the callbacks, not through this return value.
int32_t OpEnergy2Temp::StoreDifferenceImage() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    DiffImage.clear();
    DiffMode = true;
    DiffCapture = true;
    DiffWrite = true;
    return S_OK;
}

int32_t OpEnergy2Temp::LoadDifferenceImage() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return ReadDifferenceImage();
}

int32_t OpEnergy2Temp::SetCallback_OnWriteDiffImageReady(fpOnWriteDiffImageReady callback) {
    return SetCallback(callback, &OnWriteDiffImageReady);
}

int32_t OpEnergy2Temp::SetCallback_OnWriteDiffImageDone(fpOnWriteDiffImageDone callback) {
    return SetCallback(callback, &OnWriteDiffImageDone);
}

bool OpEnergy2Temp::DiffImagePath(std::string* path, bool toWrite) const {
    wchar_t wide[PathLength];
    const bool formed =
        toWrite ? CreateConfigFilepath(wide, Global->ConfigDirectory, PathLength,
                                       CameraFileName(L"DiffImg", Global->SerialNumber).c_str(), L".dat")
                : CameraFileToRead(wide, Global->ConfigDirectory, PathLength, L"DiffImg", Global->SerialNumber, L".dat");
    if (!formed) return false;
    *path = WideToPath(wide);
    return true;
}

int32_t OpEnergy2Temp::ReadDifferenceImage() {
    std::string path;
    if (Size <= 0 || !DiffImagePath(&path)) return E_FAIL;
    const auto pixels = static_cast<size_t>(Size);
    // For 640 x 480 this is 4 + 614400 = 614404 bytes. The size is tested before the header is
    // read, so a short file is rejected without touching bytes it lacks.
    const size_t expected = FileHeaderSize + 2 * pixels;
    std::vector<uint8_t> bytes;
    if (ReadFileBounded(path, expected + TrailingBytes, &bytes) != S_OK || bytes.size() < expected ||
        ReadLE16(&bytes[0]) != Width || ReadLE16(&bytes[2]) != Height)
        return E_FAIL;
    // Decoded into a separate vector and swapped in at the end, so that no step before the swap
    // disturbs the reference in use.
    std::vector<int16_t> image(pixels);
    for (size_t i = 0; i < pixels; ++i) image[i] = ReadLE16(&bytes[FileHeaderSize + 2 * i]);
    DiffImage.swap(image);
    DiffMode = true;
    DiffCapture = false;
    // A store still waiting for its frame is dropped, since the capture it depended on is
    // cancelled as well.
    DiffWrite = false;
    return S_OK;
}

// Fails when the reference does not match the current pixel count, as when difference mode was
// switched off between the store request and the frame. Otherwise it writes the width, the height
// and then the pixels row after row as stored, the layout ReadDifferenceImage expects.
int32_t OpEnergy2Temp::WriteDifferenceImage() {
    const auto pixels = static_cast<size_t>(std::max(Size, 0));
    // The file holds the geometry in 16 bits.
    if (pixels == 0 || DiffImage.size() != pixels || Width > std::numeric_limits<int16_t>::max() ||
        Height > std::numeric_limits<int16_t>::max())
        return E_FAIL;
    std::string path;
    if (!DiffImagePath(&path, true)) return E_FAIL;
    std::vector<uint8_t> bytes(FileHeaderSize + 2 * pixels);
    WriteLE16(&bytes[0], static_cast<int16_t>(Width));
    WriteLE16(&bytes[2], static_cast<int16_t>(Height));
    for (size_t i = 0; i < pixels; ++i) WriteLE16(&bytes[FileHeaderSize + 2 * i], DiffImage[i]);
    return WriteFileAtomic(path, bytes.data(), bytes.size()) ? S_OK : E_FAIL;
}
