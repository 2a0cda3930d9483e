/*
 * Cuts each raw frame of a video stream into output images and decodes the status words embedded
 * in it. Init picks a text definition by frame size and rate, or falls back to a one-to-one copy,
 * and turns its blocks into index tables and runs. Process then runs the chain once per subframe,
 * and Processing checks for a frozen stream, arranges or lends the pixels and reads the metadata.
 * The definition in pFormatDef, owned by this stage, links these steps, so no frame is cut until
 * Init has set one.
 */
#include "OpSrc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ImagerHID.h"
#include "Linux_IO.h"

const _GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

bool operator==(const _GUID& a, const _GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

const char* const kHeaderLine = "[ImgProc format definition file]";
// The record's size in 16-bit words, the unit in which raw frames and index tables count.
const int32_t kStatusWords = SOURCE_METADATA_SIZE / 2;
// A definition file holds a few formats of a few lines each: a few kilobytes.
constexpr size_t MaxFormatFileBytes = 1024 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Stops at the first value that cannot be read, so a and b may already be overwritten when the
// result is false.
bool ReadThree(const char* value, int32_t* a, int32_t* b, int32_t* c) {
    return OpSource::GetValue(&value, a) && OpSource::GetValue(&value, b) && OpSource::GetValue(&value, c);
}

// The "(" and ")" of the next group at or after from; false when there is no "(" or it is not closed.
bool FindGroup(const char* from, const char** open, const char** close) {
    *open = std::strchr(from, '(');
    if (*open == nullptr) return false;
    *close = std::strchr(*open + 1, ')');
    return *close != nullptr;
}

// GetBlock has already refused letters other than s, d and m, so the last return stands for 's'.
SubframeEntryType EntryType(char letter) {
    if (letter == 'm') return sfetMetadata;
    if (letter == 'd') return sfetData;
    return sfetSkip;
}

// Checks a definition against the raw frame it cuts: the data runs must fill the output image
// exactly and no data or metadata word may lie outside the raw frame. Skip runs are not read and
// may reach past it. On success the number of metadata words is stored.
bool ValidateSubframe(SubframeDef& sf, const FormatDef& def) {
    // Widened before multiplying, because the sides come from a file and their product can exceed
    // 32 bits.
    const int64_t rawWords = static_cast<int64_t>(def.In.Width) * def.In.Height;
    const int64_t outWords = static_cast<int64_t>(def.Out.Width) * def.Out.Height;
    // Index tables hold 32-bit word indexes, and the output image must fit a buffer's byte size.
    if (rawWords <= 0 || rawWords > INT32_MAX) return false;
    if (def.Out.Width <= 0 || def.Out.Height <= 0 || outWords > INT32_MAX / 2) return false;
    int64_t data = 0;
    int64_t metadata = 0;
    for (const SubframeBlock& b : sf.blocks) {
        if (b.offset < 0 || b.count < 0) return false;
        int64_t span = 0;
        int64_t usedEnd = 0;  // end of the last data or metadata run within one repetition
        int64_t blockData = 0;
        int64_t blockMetadata = 0;
        for (const SubframeEntry& e : b.entries) {
            if (e.pixelcount < 0) return false;
            span += e.pixelcount;
            if (e.type == sfetData) blockData += e.pixelcount;
            if (e.type == sfetMetadata) blockMetadata += e.pixelcount;
            if (e.type != sfetSkip && e.pixelcount > 0) usedEnd = span;
            // Bounding the span here and the repetition count below keeps the products of the
            // range test well inside 64 bits.
            if (span > rawWords) return false;
        }
        // A block that is never repeated or consists of skips reads nothing, so its position does
        // not matter.
        if (b.count == 0 || usedEnd == 0) continue;
        if (b.count > rawWords) return false;
        // The last repetition counts only up to its last used word. With 8 raw words, offset 1,
        // count 2 and entries of 3 data and 1 skip, span is 4 and usedEnd 3: 1 + 1 * 4 + 3 = 8
        // still fits, although the final skip ends at 9.
        if (b.offset + (b.count - 1) * span + usedEnd > rawWords) return false;
        data += b.count * blockData;
        metadata += b.count * blockMetadata;
        if (data > outWords || metadata > INT32_MAX) return false;
    }
    // Too few data words are refused as well, since the remaining output pixels would have no
    // source word.
    if (data != outWords) return false;
    sf.metadatasize = static_cast<int32_t>(metadata);
    return true;
}

// Reads one "Def" value into sf: false when the line has no group, a group cannot be read or the
// definition does not fit the raw frame.
enum class DefResult { ok, noGroup, malformed };

// Works in two passes: the first counts the bracket groups so that the block list can be sized,
// the second lets GetBlock fill one block per group. The caller treats the two failures
// differently: noGroup puts the parser into its error state, malformed ends the parsing at once.
DefResult ReadDefinition(const char* value, SubframeDef& sf, const FormatDef& def) {
    size_t groups = 0;
    const char* p = value;
    while (std::strlen(p) >= 2) {
        const char* open = nullptr;
        const char* close = nullptr;
        if (!FindGroup(p, &open, &close)) {
            // No further "(" means that the groups are counted; a "(" without its ")" spoils the
            // whole line.
            if (open == nullptr) break;
            return DefResult::noGroup;
        }
        ++groups;
        p = close + 1;
    }
    if (groups == 0) return DefResult::noGroup;
    sf.blocks.assign(groups, SubframeBlock{});
    const char* cursor = value;
    for (SubframeBlock& block : sf.blocks)
        if (!OpSource::GetBlock(&cursor, &block)) return DefResult::malformed;
    if (!ValidateSubframe(sf, def)) return DefResult::malformed;
    // Whether this buffer is empty later decides if Processing decodes metadata at all, so a
    // definition without metadata words keeps the values copied from the stage before.
    sf.metadata_tmpbuffer.assign(static_cast<size_t>(sf.metadatasize), 0);
    return DefResult::ok;
}

}  // namespace

OpSource::OpSource(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, ConfigCali* cali,
                   IPDeviceType device)
    : OpBase(prev, op, name, global), DeviceType(device), Cali(cali) {}

OpSource::~OpSource() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (pFormatDef != nullptr) ReleaseFormatDefinition(&pFormatDef);
}

// ---- Format definition file ----------------------------------------------------------------

const char* OpSource::GetKey(const char* line, const char* key) {
    // Returns the text behind the key, or null when the line does not contain it. The "=" is
    // optional: "In = 160 121 120" and "In 160 121 120" both yield "160 121 120".
    if (std::strstr(line, key) == nullptr) return nullptr;
    const char* v = SkipBlanks(line + std::strlen(key));
    if (*v == '=') v = SkipBlanks(v + 1);
    return v;
}

// Reads an unsigned decimal number and moves the cursor past it and the blanks behind it. On
// failure neither the cursor nor the value changes. There is no sign handling, so "-1" is refused.
bool OpSource::GetValue(const char** cursor, int32_t* value) {
    const char* p = SkipBlanks(*cursor);
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit accumulator cannot overflow however long the
        // digit string is.
        if (v > INT32_MAX) return false;
    }
    *value = static_cast<int32_t>(v);
    *cursor = SkipBlanks(p);
    return true;
}

// Parses one group such as "(0 120 d:160 m:4)": start at word 0 and repeat 120 times 160 data
// words followed by 4 metadata words. The cursor moves behind the ")" only on success, which lets
// the caller read group after group.
bool OpSource::GetBlock(const char** cursor, SubframeBlock* block) {
    const char* open = nullptr;
    const char* close = nullptr;
    if (!FindGroup(*cursor, &open, &close) || close == open + 1) return false;
    size_t entries = 0;
    for (const char* c = open + 1; c < close; ++c) {
        if (*c != ':') continue;
        // Each colon needs its type letter directly in front of it; checking this now makes the
        // look at colon[-1] below valid.
        if (c < open + 2 || (c[-1] != 's' && c[-1] != 'd' && c[-1] != 'm')) return false;
        ++entries;
    }
    if (entries == 0) return false;
    const char* p = open + 1;
    if (!GetValue(&p, &block->offset) || !GetValue(&p, &block->count)) return false;
    block->entries.assign(entries, SubframeEntry{});
    for (SubframeEntry& e : block->entries) {
        // GetValue stops at the ")" at the latest, so p never passes close and the length given to
        // memchr cannot wrap around.
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(close - p)));
        if (colon == nullptr) return false;
        e.type = EntryType(colon[-1]);
        p = colon + 1;
        if (!GetValue(&p, &e.pixelcount)) return false;
    }
    *cursor = close + 1;
    return true;
}

// Removes both CR and LF, so that files with Windows line ends parse the same. Blanks at the end
// stay.
void OpSource::Trim(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

// Text that does not supply all eleven fields gives GUID_NULL. TranslateVideoConfig in turn takes
// a zero first field as a format that was not found.
_GUID OpSource::ParseGuid(const char* text) {
    unsigned v[11] = {};
    if (std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &v[6], &v[7], &v[8], &v[9], &v[10]) != 11)
        return GUID_NULL;
    _GUID g{};
    g.Data1 = v[0];
    g.Data2 = static_cast<uint16_t>(v[1]);
    g.Data3 = static_cast<uint16_t>(v[2]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(v[3 + i]);
    return g;
}

void OpSource::CleanUp(FormatDef* def) { def->name.clear(); }

// A line-driven state machine: each state waits for its own key and ignores other lines, so the
// keys must come in the order Guid, Name, Channels, In, Out, SFrames, Def. Header and version
// lines must have been seen before anything counts. The first format that matches and has all its
// subframes is returned; def may hold partial contents after a failure.
int32_t OpSource::ParseFormatDefinitions(FILE* file, FormatDef* def, IPFormatParseType type, const _GUID& guid,
                                         const VideoConfig& request, IPDeviceType device) {
    enum State { sFormat = 0, sGuid, sName, sChannels, sIn, sOut, sSFrames, sDef, sError = 100 };
    int state = sFormat;
    bool header = false;
    bool version = false;
    int32_t channel = 0;
    int32_t wantedSubframes = 0;
    // Room for MaxLineLength characters, the line end and the terminating zero. A longer line
    // arrives without its line end, is still too long after Trim and ends the parsing as a
    // failure.
    char line[MaxLineLength + 2];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        Trim(line);
        if (std::strlen(line) > MaxLineLength) break;
        if (line[0] == '\0' || line[0] == '#') continue;
        if (std::strstr(line, kHeaderLine) != nullptr) {
            header = true;
            continue;
        }
        if (!header) continue;
        if (std::strstr(line, "Version") != nullptr) {
            version = true;
            continue;
        }
        if (!version) continue;
        // Tested ahead of the switch, so it closes a format in whatever state the parser is, and
        // the search goes on with the next "[Format]".
        if (std::strstr(line, "[Format end]") != nullptr) {
            state = sFormat;
            continue;
        }
        const char* v = nullptr;
        int32_t a = 0, b = 0, c = 0;
        switch (state) {
            case sFormat:
                if (std::strstr(line, "[Format]") != nullptr) {
                    CleanUp(def);
                    state = sGuid;
                }
                break;
            case sGuid:
                if ((v = GetKey(line, "Guid")) != nullptr) {
                    def->guid = ParseGuid(v);
                    state = sName;
                }
                break;
            case sName:
                if ((v = GetKey(line, "Name")) != nullptr) {
                    def->name = v;
                    state = sChannels;
                }
                break;
            case sChannels:
                if ((v = GetKey(line, "Channels")) != nullptr) {
                    state = GetValue(&v, &a) && a != 0 ? sIn : sError;
                    channel = 0;
                }
                break;
            case sIn:
                if ((v = GetKey(line, "In")) != nullptr) {
                    if (!ReadThree(v, &a, &b, &c)) {
                        state = sError;
                        break;
                    }
                    // The file states whole frame rates, so the requested one is truncated first:
                    // 120.82 matches a definition with 120. A mismatch is no error, the parser
                    // just looks for the next format.
                    const bool match = type == ParseByGUID
                                           ? def->guid == guid
                                           : a == request.Width && b == request.Height &&
                                                 std::trunc(request.Framerate) == static_cast<double>(c);
                    if (!match) {
                        state = sFormat;
                        break;
                    }
                    def->In = VideoConfig{a, b, static_cast<double>(c)};
                    state = sOut;
                }
                break;
            case sOut:
                // The counter advances only on "Out" lines, because the key is tested first.
                // Device 0 therefore takes the first "Out" line of the format and device 1 the
                // second.
                if ((v = GetKey(line, "Out")) != nullptr && channel++ == static_cast<int32_t>(device)) {
                    if (!ReadThree(v, &a, &b, &c)) {
                        state = sError;
                        break;
                    }
                    def->Out = VideoConfig{a, b, static_cast<double>(c)};
                    state = sSFrames;
                }
                break;
            case sSFrames:
                if ((v = GetKey(line, "SFrames")) != nullptr) {
                    if (!GetValue(&v, &wantedSubframes)) {
                        state = sError;
                        break;
                    }
                    // A definition without subframes produces nothing and cannot be cut.
                    if (wantedSubframes < 1) return E_INVALIDARG;
                    // An earlier format may have left subframes behind before it was abandoned;
                    // they must not count towards this one.
                    def->subframes.clear();
                    state = sDef;
                }
                break;
            case sDef:
                if ((v = GetKey(line, "Def")) != nullptr) {
                    def->subframes.emplace_back();
                    DefResult r = ReadDefinition(v, def->subframes.back(), *def);
                    if (r == DefResult::malformed) return E_INVALIDARG;
                    if (r == DefResult::noGroup) {
                        state = sError;
                        break;
                    }
                    // Done as soon as the announced number of definitions is read, without waiting
                    // for "[Format end]".
                    if (SubframesCount(def) == wantedSubframes) return S_OK;
                }
                break;
            default:
                CleanUp(def);
                return E_INVALIDARG;
        }
    }
    CleanUp(def);
    return E_INVALIDARG;
}

// Allocates *def before anything can fail, so the caller has to release it after an error too. A
// definition already held in *def is overwritten, not freed, which is why Init releases the old
// one first.
int32_t OpSource::LoadFormatFromFile(FormatDef** def, IPFormatParseType type, _GUID guid, VideoConfig request,
                                     IPDeviceType device) {
    if (def == nullptr) return E_POINTER;
    *def = new FormatDef();
    wchar_t path[IMGPROC_DIR_LENGTH + 32];
    if (!CreateConfigFilepath(path, Global->ApplDirectory, static_cast<int16_t>(sizeof path / sizeof path[0]),
                              L"Formats", L".def"))
        return E_FAIL;
    std::string text;
    if (ReadFileBounded(WideToPath(path), MaxFormatFileBytes, &text) != S_OK) return E_FAIL;
    FILE* file = OpenMemoryStream(text);
    if (file == nullptr) return E_FAIL;
    int32_t result = ParseFormatDefinitions(file, *def, type, guid, request, device);
    std::fclose(file);
    return result;
}

int32_t OpSource::ReleaseFormatDefinition(FormatDef** def) {
    if (def == nullptr || *def == nullptr) return E_POINTER;
    delete *def;
    *def = nullptr;
    return S_OK;
}

// Builds a definition that copies the raw frame unchanged: one block with a data run of width
// words, repeated height times. For 160 x 121 that is 121 runs of 160, which FindRuns later joins
// into a single run of 19360 words.
int32_t OpSource::DefaultFormatDefinition(FormatDef** def, int32_t width, int32_t height) {
    if (def == nullptr) return E_POINTER;
    auto* d = new FormatDef();
    d->name = "DefaultFormat";
    d->In = d->Out = VideoConfig{width, height, 0.0};
    d->subframes.resize(1);
    SubframeBlock block;
    block.count = height;
    block.entries.push_back(SubframeEntry{sfetData, width});
    d->subframes[0].blocks.push_back(block);
    *def = d;
    return S_OK;
}

// ---- Channel configurations ----------------------------------------------------------------

int32_t OpSource::TranslateVideoConfig(VideoConfig request, VideoConfig* out, IPDeviceType device) {
    // Filled by the load even when that fails, which is what allows the guid to be looked at below
    // without a null test.
    FormatDef* def = nullptr;
    int32_t result = LoadFormatFromFile(&def, ParseByFormat, GUID_NULL, request, device);
    if (result >= 0 && out != nullptr) *out = def->Out;
    if (def->guid.Data1 == 0) result = E_FAIL;
    ReleaseFormatDefinition(&def);
    return result;
}

// Translates the request for device 0 and then device 1, at most two whatever is wanted. read is
// updated after each success, so on an error it tells how many entries of outs are valid, but it
// stays untouched when the first one fails or nothing is wanted.
int32_t OpSource::GetVideoConfig(const VideoConfig* request, VideoConfig* outs, int32_t wanted, int32_t* read) {
    if (request == nullptr || outs == nullptr || read == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (wanted <= 0) return S_OK;
    const int32_t channels = wanted < 2 ? wanted : 2;
    for (int32_t i = 0; i < channels; ++i) {
        int32_t result = TranslateVideoConfig(*request, &outs[i], static_cast<IPDeviceType>(i));
        if (result < 0) return result;
        *read = i + 1;
    }
    return S_OK;
}

// Tells the model from the raw frame geometry alone, except that 164 x 120 at 100 frames per
// second also needs a hardware revision below 20. The result selects where DecodeMetadata takes
// the status from.
TChipModel OpSource::DetectChipModel(VideoConfig config) const {
    if (config.Width == 160 && config.Height == 121) return UL_02_15_2;
    if (config.Width == 164 && config.Height == 120 && config.Framerate == 100.0)
        return Global->HWRev < 20 ? UL_02_15_1 : UnknownChipModel;
    return UnknownChipModel;
}

_GUID OpSource::GetGuid(VideoConfig config) {
    // Compares whole hundredths of a frame per second, so that 32.004 still counts as 3200 and no
    // exact floating-point match of the rate is needed.
    const double rate = std::trunc(config.Framerate * 100.0);
    if (config.Width == 160 && config.Height == 121 && (rate == 12000.0 || rate == 12082.0))
        return ParseGuid("{7A9AAE14-E7AE-485F-B73A-946F94C06100}");
    if (config.Width == 164 && config.Height == 120 && rate == 10000.0)
        return ParseGuid("{7A9AAE14-E7AE-485F-B73A-946F94C061AB}");
    if (config.Width == 760 && config.Height == 480 && rate == 3200.0)
        return ParseGuid("{BC46143A-F587-442B-B2A5-85CEF8CACA87}");
    if (config.Width == 384 && config.Height == 288 && rate == 6600.0)
        return ParseGuid("{AEF45D39-5BD2-4918-AF00-B3EE9542B1CE}");
    return GUID_NULL;
}

// ---- Initialisation ------------------------------------------------------------------------

int32_t OpSource::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const BufferConfig& in = *Prev->Buffer->config;
    // An input without an interval has no frame rate (and nothing to divide by).
    const double rate = in.AvgTimePerFrame > 0 ? static_cast<double>(10000000 / in.AvgTimePerFrame) : 0.0;
    // The integer division cuts the rate to whole frames per second: an interval of 82768 gives
    // 120, not 120.82. A definition is looked up with that value.
    const VideoConfig request{in.Width, in.Height, rate};
    ChipModel = DetectChipModel(request);
    if (pFormatDef != nullptr) ReleaseFormatDefinition(&pFormatDef);
    const bool loaded = LoadFormatFromFile(&pFormatDef, ParseByFormat, GUID_NULL, request, DeviceType) >= 0;
    if (!loaded) {
        // The model was only guessed from the size; without a matching definition the guess is
        // dropped, and with it the path that asks the device for its status.
        ChipModel = UnknownChipModel;
        // A failed load leaves its allocated definition behind, which has to go before the pointer
        // is reused.
        ReleaseFormatDefinition(&pFormatDef);
        DefaultFormatDefinition(&pFormatDef, in.Width, in.Height);
    } else if (DeviceType == devVisible) {
        Global->HasVisibleStream = true;
    }
    if (pFormatDef->In.Width != in.Width || pFormatDef->In.Height != in.Height) {
        // Without a definition the frames are refused instead of being cut with a foreign one.
        ReleaseFormatDefinition(&pFormatDef);
        return E_INVALIDARG;
    }

    BufferConfig out(in);
    out.Width = pFormatDef->Out.Width;
    out.Height = pFormatDef->Out.Height;
    // The subframes share the time of their raw frame: an interval of 200000 cut into two gives
    // 100000 each. The count is at least 1, as the parser refuses less and the default definition
    // has one.
    out.AvgTimePerFrame = in.AvgTimePerFrame / SubframesCount(pFormatDef);
    // A definition may describe a frame that no camera delivers.
    if (BufferConfig::Check(out.GetFrameConfig()) != S_OK) {
        ReleaseFormatDefinition(&pFormatDef);
        return E_INVALIDARG;
    }
    out.Size = out.Width * out.Height;
    out.ImageSize = static_cast<int32_t>(static_cast<int64_t>(out.Size) * out.BitCount / 8);
    if (DeviceType == devVisible && !loaded) RemoveEvents();
    // Before the stages below are initialised: the reader of the image asks for it in its Init.
    PrepareArranging(out.Width * out.Height);
    // Any earlier agreement to lend is withdrawn before the stages below are initialised, since it
    // referred to the previous definition and raw buffer. The reader has to ask again through
    // LendImage.
    m_imageLent = false;
    m_lentRaw = nullptr;
    int32_t result = InitOwnBuffer(out, ipdtEnergy);
    if (result < 0) return result;
    // A visible channel without a definition still gets its buffer from the default one, but the
    // caller is told so with E_FRAMEFORMAT.
    return DeviceType == devVisible && !loaded ? E_FRAMEFORMAT : S_OK;
}

// Unrolls each subframe's blocks into two lists of raw word positions, where entry k names the
// source of output pixel or metadata word k. A block with offset 0, count 2 and entries of 2 data
// and 1 metadata words gives the data positions 0, 1, 3, 4 and the metadata positions 2, 5.
int32_t OpSource::PrepareArranging(int32_t pixelCount) {
    if (pFormatDef == nullptr) return S_OK;
    const size_t n = pixelCount > 0 ? static_cast<size_t>(pixelCount) : 0;
    for (SubframeDef& sf : pFormatDef->subframes) {
        sf.aDataIndex.clear();
        sf.aDataIndex.reserve(n);
        sf.aMetadataIndex.clear();
        sf.aMetadataIndex.reserve(static_cast<size_t>(sf.metadatasize));
        for (const SubframeBlock& b : sf.blocks) {
            uint32_t i = static_cast<uint32_t>(b.offset);
            for (int32_t r = 0; r < b.count; ++r) {
                for (const SubframeEntry& e : b.entries) {
                    std::vector<uint32_t>* table = e.type == sfetData       ? &sf.aDataIndex
                                                   : e.type == sfetMetadata ? &sf.aMetadataIndex
                                                                            : nullptr;
                    // Skipped words move the raw position but leave no entry in either table.
                    if (table == nullptr) {
                        i += static_cast<uint32_t>(e.pixelcount);
                        continue;
                    }
                    for (int32_t k = 0; k < e.pixelcount; ++k) table->push_back(i++);
                }
            }
        }
        // The tables match the output by construction of a validated definition; their sizes are
        // pinned all the same, so that the gather can never run past them.
        sf.aDataIndex.resize(n, 0);
        sf.aMetadataIndex.resize(static_cast<size_t>(sf.metadatasize), 0);
        FindRuns(sf);
    }
    return S_OK;
}

// Joins neighbouring output pixels whose raw words are neighbours too. The positions 0, 1, 3, 4
// become two runs of 2 words, from raw word 0 to output 0 and from raw word 3 to output 2. An
// empty list afterwards means that ArrangePixels gathers by index and that the image cannot be
// lent.
void OpSource::FindRuns(SubframeDef& sf) {
    sf.dataRuns.clear();
    const std::vector<uint32_t>& index = sf.aDataIndex;
    for (size_t o = 0; o < index.size(); ++o) {
        if (!sf.dataRuns.empty()) {
            IndexRun& last = sf.dataRuns.back();
            if (index[o] == last.in + last.count) {
                ++last.count;
                continue;
            }
        }
        sf.dataRuns.push_back({static_cast<uint32_t>(o), index[o], 1});
    }
    // Short runs cost more in loop overhead than the gather they replace.
    if (sf.dataRuns.size() * MinMeanRunLength > index.size()) sf.dataRuns.clear();
    sf.dataRuns.shrink_to_fit();
}

// Writes the whole output image, either run by run or pixel by pixel through the index table,
// applying the mask in both cases. The two buffers must not overlap, as __restrict promises the
// compiler.
void OpSource::ArrangePixels(const SubframeDef& sf, const uint16_t* __restrict in, uint16_t* __restrict out,
                             uint16_t mask) const {
    if (sf.dataRuns.empty()) {
        const uint32_t* __restrict index = sf.aDataIndex.data();
        // Equals the length of the index table, since Init sizes both from the output width and
        // height.
        const int32_t n = Size;
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(in[index[i]] & mask);
        return;
    }
    for (const IndexRun& run : sf.dataRuns) {
        const uint16_t* __restrict src = in + run.in;
        uint16_t* __restrict dst = out + run.out;
        for (uint32_t k = 0; k < run.count; ++k) dst[k] = static_cast<uint16_t>(src[k] & mask);
    }
}

// ---- Frames --------------------------------------------------------------------------------

int32_t OpSource::Process() {
    // Without a visible stream this channel does nothing and reports success, so that the caller
    // does not see an error for each frame.
    if (DeviceType == devVisible && !Global->HasVisibleStream) return S_OK;
    if (pFormatDef == nullptr) return E_UNEXPECTED;
    int32_t result = S_OK;
    // Selects the subframe that Processing cuts and is raised only after the pass has succeeded.
    // The first failing pass ends the frame, and its remaining subframes are dropped.
    SubFrameCounter = 0;
    for (int32_t i = 0; i < SubframesCount(pFormatDef); ++i) {
        try {
            result = OpBase::Process();
        } catch (...) {
            return E_UNEXPECTED;
        }
        if (result < 0) return result;
        ++SubFrameCounter;
    }
    return result;
}

int32_t OpSource::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const auto* in = reinterpret_cast<const uint16_t*>(Prev->Buffer->data);
    auto* out = reinterpret_cast<uint16_t*>(Buffer->data);
    // Subframes share their raw frame: it is checked once.
    if (SubFrameCounter == 0) CheckFrameTimeout(in, Prev->Buffer->config->Size);
    // Clears bit 14, bit 15 or both from the infrared pixels. The metadata words are read from the
    // raw frame and keep these bits.
    uint16_t mask = 0xFFFF;
    if (MaskBit14) mask &= static_cast<uint16_t>(~0x4000);
    if (MaskBit15) mask &= static_cast<uint16_t>(~0x8000);

    FrameMetadata* md = Buffer->metadata;
    *md = *Prev->Buffer->metadata;
    const int32_t subframes = SubframesCount(pFormatDef);
    if (subframes >= 2) {
        // Gives each subframe its own time and a number without gaps: with two subframes, raw
        // frame 7 becomes 14 and 15, and raw frame 8 becomes 16 and 17.
        md->Timestamp += static_cast<int64_t>(SubFrameCounter) * Buffer->config->AvgTimePerFrame;
        md->Counter = static_cast<uint32_t>(subframes) * md->Counter + SubFrameCounter;
    }

    SubframeDef& sf = pFormatDef->subframes[SubFrameCounter];
    // Withdrawn first, so that the loan of the previous frame can never outlive the frame it
    // points into.
    m_lentRaw = nullptr;
    if (LendsThisFrame()) {
        // Buffer's image is not written in this case. Its reader either takes the raw words
        // through LentImage or has them arranged by WriteLentImage.
        m_lentRaw = in;
        m_lentMask = mask;
    } else if (DeviceType == devIR) {
        ArrangePixels(sf, in, out, mask);
    } else {
        CopyVisibleRuns(sf, in, out);
    }
    if (!sf.metadata_tmpbuffer.empty()) DecodeMetadata(sf, in);
    return 0;
}

// Asked by the reader of the image during its initialisation. Lending needs an infrared channel
// with a single subframe, exactly one following stage and pixels that form runs; otherwise the
// image is copied as usual.
bool OpSource::LendImage() {
    m_imageLent = DeviceType == devIR && pFormatDef != nullptr && SubframesCount(pFormatDef) == 1 && Count == 1 &&
                  !pFormatDef->subframes.front().dataRuns.empty();
    return m_imageLent;
}

// Decided anew for each frame, because a frame callback on this stage or the next one can be set
// or removed at run time. While either is set, the image is written to Buffer.
bool OpSource::LendsThisFrame() const { return m_imageLent && OnFrame == nullptr && Next[0]->OnFrame == nullptr; }

// False means that Buffer holds the image. On success the runs and the mask go along with the raw
// pointer, since the reader has to apply both itself; the image is valid only until the next frame
// is processed.
bool OpSource::LentImage(RawImage* image) const {
    if (m_lentRaw == nullptr) return false;
    *image = RawImage{m_lentRaw, &pFormatDef->subframes.front().dataRuns, m_lentMask};
    return true;
}

// Makes up for the copy that Processing left out, with the mask of that frame. Without a loan
// Buffer is already complete and nothing happens.
void OpSource::WriteLentImage() {
    if (m_lentRaw == nullptr) return;
    ArrangePixels(pFormatDef->subframes.front(), m_lentRaw, reinterpret_cast<uint16_t*>(Buffer->data), m_lentMask);
}

// Copies the data runs straight from the blocks, without the index table and without the bit mask.
void OpSource::CopyVisibleRuns(const SubframeDef& sf, const uint16_t* raw, uint16_t* out) const {
    size_t o = 0;
    const size_t limit = static_cast<size_t>(Size > 0 ? Size : 0);
    for (const SubframeBlock& b : sf.blocks) {
        size_t i = static_cast<size_t>(b.offset);
        for (int32_t r = 0; r < b.count; ++r) {
            for (const SubframeEntry& e : b.entries) {
                const size_t n = static_cast<size_t>(e.pixelcount);
                // A run that would pass the end of the output is left out as a whole, while the
                // raw position still moves on so that later runs stay aligned.
                if (e.type == sfetData && o + n <= limit) {
                    std::memcpy(out + o, raw + i, n * sizeof(uint16_t));
                    o += n;
                }
                i += n;
            }
        }
    }
}

// Collects the metadata words of the subframe and turns them into temperatures, flag state,
// process input and hardware counter of the frame in Buffer.
void OpSource::DecodeMetadata(SubframeDef& sf, const uint16_t* raw) {
    uint16_t* tmp = sf.metadata_tmpbuffer.data();
    const uint32_t* index = sf.aMetadataIndex.data();
    for (int32_t k = 0; k < sf.metadatasize; ++k) tmp[k] = raw[index[k]];

    // The status record lies in the words in memory order, low byte first. A definition with
    // fewer words than the record leaves the rest of it zero.
    _SOURCE_METADATA record{};
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    // Surplus words are ignored, so a definition with more metadata than the record cannot write
    // past it.
    const int32_t words = sf.metadatasize < kStatusWords ? sf.metadatasize : kStatusWords;
    for (int32_t k = 0; k < words; ++k) {
        // Splitting by value makes the byte order independent of the host: the word 0x1234 becomes
        // the bytes 0x34, 0x12.
        bytes[2 * k] = static_cast<uint8_t>(tmp[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<uint8_t>(tmp[k] >> 8);
    }

    switch (ChipModel) {
        case UnknownChipModel:
        case UL_02_15_2:
            ReadSourceMetadata(record);
            break;
        case UL_02_15_1: {
            FrameMetadata* md = Buffer->metadata;
            // The device is asked on frames 0 to 19 and then on every 20th, which limits the
            // requests. In between, and after a failed read, the last status kept in m_HIDBuffer
            // is decoded again.
            if (Global->HID != nullptr && (md->Counter < 20 || md->Counter % 20 == 0)) {
                uint8_t status[HIDBufferSize];
                const int32_t n = Global->HID->GetHIDBuffer(status, HIDBufferSize);
                if (n > 0) std::memcpy(m_HIDBuffer, status, std::min(static_cast<size_t>(n), HIDBufferSize));
            }
            _SOURCE_METADATA hidRecord;
            std::memcpy(&hidRecord, m_HIDBuffer, sizeof hidRecord);
            ReadSourceMetadata(hidRecord);
            // Words 0 and 1 are read even when the definition holds fewer metadata words.
            const uint16_t w0 = sf.metadatasize > 0 ? tmp[0] : 0;
            const uint16_t w1 = sf.metadatasize > 1 ? tmp[1] : 0;
            // Has to follow ReadSourceMetadata, which stores a flag state and a hardware counter
            // from the device status. Here the state comes from bit 14 of the first two words of
            // the frame itself: set in w1 and clear in w0 gives 2 * 1 + 0 = 2.
            md->FlagState = static_cast<TFlagState>(2 * ((w1 >> 14) & 1) + ((w0 >> 14) & 1));
            md->CounterHW = md->Counter;
            break;
        }
        default:
            break;
    }
}

// Decodes one status record into the frame's metadata. The hardware revision selects the number
// formats, and the device's calibration is applied on top when one is attached.
void OpSource::ReadSourceMetadata(const _SOURCE_METADATA& m) {
    FrameMetadata* md = Buffer->metadata;
    const uint16_t rev = Global->HWRev;
    // A value outside the four known states counts as open.
    md->FlagState = m.FlagState < 4 ? static_cast<TFlagState>(m.FlagState) : fsFlagOpen;

    if (rev > 20) {
        md->TempChip = SourceMetadataBE16(m.TempChip) * -0.02838844f + 91.9264f;
    } else if (rev == 20) {
        md->TempChip = SourceMetadataBE16(m.TempChip) * 3.3f * 0.000244140625f / -0.029096f + 86.926f;
    } else {
        // Only here is the chip value low byte first. A reading of 12000 gives 12000 * 3300 / 4096
        // = 9667, then (3011.9 - 2550.5) * 0.1, about 46.1 degrees.
        const uint32_t a = (static_cast<uint32_t>(SourceMetadataLE16(m.TempChip)) * 3300u) >> 12;
        md->TempChip = (static_cast<float>(a) * -0.1552f * 1.7f + 3011.9f) * 0.1f;
    }

    auto temperature = [rev](const uint8_t* bytes) {
        const uint16_t x = SourceMetadataBE16(bytes);
        // A signed value in steps of 1/128 degree: 0x1180 is 4480, which gives 35.0.
        if (rev >= 20) return static_cast<float>(static_cast<int16_t>(x)) / 128.0f;
        // Rotates the upper twelve bits down, and values above 2047 are negative. 0x1900 becomes
        // 400, w is 250 and the result 25.0; 0xFFF0 becomes 4095, w is 2559, less 2560 is -1, and
        // the result -0.1.
        const uint16_t v = static_cast<uint16_t>((x >> 4) | (x << 12));
        const int32_t w = 5 * v / 8;
        return static_cast<float>(v <= 2047 ? w : w - 2560) * 0.1f;
    };
    md->TempFlag = temperature(m.TempFlag);
    md->TempBox = temperature(m.TempBox);

    float p = static_cast<float>(SourceMetadataBE16(m.PifIn) >> 2);
    if (ImagerHID* hid = Global->HID) {
        md->TempChip = md->TempChip * hid->TempChipFactor + hid->TempChipOffset;
        md->TempFlag += hid->TempFlagOffset;
        md->TempBox += hid->TempBoxOffset;
        p = p * hid->PifInGain + hid->PifInOffset;
    }
    // A value below 0 after the calibration counts as 0 rather than wrapping to the top of the scale.
    float rounded = std::floor(std::fmin(p + 0.5f, 1023.0f));
    if (!(rounded > 0.0f)) rounded = 0.0f;
    // The limits above leave 0 to 1023, so the conversion cannot overflow and the analog value
    // stays within ten bits. The digital input shares the word in bit 15: input on and analog 513
    // gives 0x8201.
    const uint16_t analog = static_cast<uint16_t>(static_cast<int32_t>(rounded) & 0x3FF);
    const uint16_t digital = (m.Handling[0] & SOURCE_METADATA_DIGITAL_PIF_IN) != 0 ? 0x8000 : 0;
    md->PIFin = static_cast<uint16_t>(digital | analog);
    md->CounterHW = SourceMetadataBE32(m.FrameCounter);
}

// Detects a stream that repeats the same picture by comparing a checksum of one stretch of words
// with that of the previous frame. At an output size of 160 x 120 it covers the raw words 9600 to
// 9759.
void OpSource::CheckFrameTimeout(const uint16_t* raw, int32_t rawWords) {
    const int64_t first = static_cast<int64_t>(Height / 2) * Width;
    int64_t end = first + Width;
    if (end > rawWords) end = rawWords;
    uint32_t s = 0;
    // Weighting with the position makes the sum change also when equal values merely swap places.
    // Unsigned arithmetic wraps by definition, which does no harm in a comparison.
    for (int64_t i = first; i < end; ++i) s += static_cast<uint32_t>(i) * raw[i];
    if (s == m_LastCheckFrameTimeout) {
        // The counter stops at FrozenRepeats, so the error is reported once per standstill and
        // again only after the picture has changed in between.
        if (m_FrameTimeoutCounter < FrozenRepeats) {
            ++m_FrameTimeoutCounter;
            if (m_FrameTimeoutCounter == FrozenRepeats && Global->OnError != nullptr)
                Global->OnError(Global->ImgIndex, ErrorFrozenStream);
        }
    } else {
        m_FrameTimeoutCounter = 0;
    }
    m_LastCheckFrameTimeout = s;
}

// ---- Accessors -----------------------------------------------------------------------------

int32_t OpSource::GetMaskBit14(bool* out) { return GetBool(out, &MaskBit14); }
int32_t OpSource::GetMaskBit15(bool* out) { return GetBool(out, &MaskBit15); }
int32_t OpSource::SetMaskBit14(bool on) { return SetBool(on, &MaskBit14); }
int32_t OpSource::SetMaskBit15(bool on) { return SetBool(on, &MaskBit15); }

int32_t OpSource::GetChipModel(TChipModel* out) {
    if (out == nullptr) return E_FRAMEFORMAT;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *out = ChipModel;
    return S_OK;
}

// Replaces the start of the status that DecodeMetadata uses for the model without its own status
// record in the frame. Longer input is cut to the buffer, and after shorter input the remaining
// bytes keep their old contents.
int32_t OpSource::SetHIDBuffer(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (length <= 0) return S_OK;
    const size_t n = static_cast<size_t>(length) < HIDBufferSize ? static_cast<size_t>(length) : HIDBufferSize;
    std::memcpy(m_HIDBuffer, bytes, n);
    return S_OK;
}
