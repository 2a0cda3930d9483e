// Raw source: cuts each raw frame of the camera into image data and embedded metadata, as the
// arrangement of the format definition file (or the built-in default) describes, decodes the
// metadata into the frame's FrameMetadata and watches for a frozen stream.
#ifndef IMGPROC_OPSRC_H
#define IMGPROC_OPSRC_H

#include <cstdio>
#include <string>
#include <vector>

#include "OpBase.h"
#include "SourceMetadata.h"

class ConfigCali;

/* Plain records (VideoConfig, which the C interface passes, is in OperationTypes.h). */
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} _GUID;

extern const _GUID GUID_NULL;
bool operator==(const _GUID& a, const _GUID& b);

enum SubframeEntryType : int32_t { sfetSkip = 0, sfetData = 1, sfetMetadata = 2 };
enum IPFormatParseType : int32_t { ParseByGUID = 0, ParseByFormat = 1 };
enum TChipModel : int32_t { UnknownChipModel = 0, UL_02_15_2 = 1, UL_02_15_1 = 2, Omnivision = 3 };

// A run of consecutive raw words of one kind.
struct SubframeEntry {
    SubframeEntryType type = sfetSkip;
    int32_t pixelcount = 0;
};

// One parenthesised group of a definition: from word `offset` on, the entries repeat `count`
// times back to back.
struct SubframeBlock {
    int32_t offset = 0;
    int32_t count = 0;
    std::vector<SubframeEntry> entries;
};

// How one output frame is cut from a raw frame, with the index tables built at initialisation.
// Consecutive raw words that land on consecutive output pixels.
struct IndexRun {
    uint32_t out;
    uint32_t in;
    uint32_t count;
};

// An image as it lies in a raw frame: runs of its words, each word taken with the mask.
struct RawImage {
    const uint16_t* raw = nullptr;
    const std::vector<IndexRun>* runs = nullptr;
    uint16_t mask = 0xFFFF;
};

struct SubframeDef {
    std::vector<SubframeBlock> blocks;
    int32_t metadatasize = 0;
    std::vector<uint16_t> metadata_tmpbuffer;
    std::vector<uint32_t> aDataIndex;
    std::vector<uint32_t> aMetadataIndex;
    // aDataIndex as runs, when its runs are long enough to be copied as such; empty otherwise.
    std::vector<IndexRun> dataRuns;
};

// One raw stream arrangement.
struct FormatDef {
    _GUID guid{};
    std::string name;  // empty: no name
    VideoConfig In{};
    VideoConfig Out{};
    std::vector<SubframeDef> subframes;
};

class OpSource : public OpBase {
public:
    static constexpr size_t HIDBufferSize = 256;
    // Longest line of the format definition file; a longer one ends the reading.
    static constexpr size_t MaxLineLength = 4095;
    // Identical middle-line checksums in a row after which the stream counts as frozen.
    static constexpr uint16_t FrozenRepeats = 5;
    static constexpr uint16_t ErrorFrozenStream = 256;
    // Mean run length below which the image is gathered pixel by pixel.
    static constexpr size_t MinMeanRunLength = 8;

    OpSource(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, ConfigCali* cali,
             IPDeviceType device);
    ~OpSource() override;

    int32_t Process() override;
    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // Loads the arrangement for the request from the format definition file of ApplDirectory. A
    // definition is always placed in *def (also on failure); the caller releases it.
    int32_t LoadFormatFromFile(FormatDef** def, IPFormatParseType type, _GUID guid, VideoConfig request,
                               IPDeviceType device);
    // The reader itself, over an open text stream, into an empty definition.
    static int32_t ParseFormatDefinitions(FILE* file, FormatDef* def, IPFormatParseType type, const _GUID& guid,
                                          const VideoConfig& request, IPDeviceType device);
    static int32_t ReleaseFormatDefinition(FormatDef** def);
    static int32_t DefaultFormatDefinition(FormatDef** def, int32_t width, int32_t height);

    int32_t TranslateVideoConfig(VideoConfig request, VideoConfig* out, IPDeviceType device);
    int32_t GetVideoConfig(const VideoConfig* request, VideoConfig* outs, int32_t wanted, int32_t* read);
    TChipModel DetectChipModel(VideoConfig config) const;
    static _GUID GetGuid(VideoConfig config);
    void ReadSourceMetadata(const _SOURCE_METADATA& md);
    void CheckFrameTimeout(const uint16_t* raw, int32_t rawWords);

    int32_t GetMaskBit14(bool* out);
    int32_t GetMaskBit15(bool* out);
    int32_t SetMaskBit14(bool on);
    int32_t SetMaskBit15(bool on);
    int32_t GetChipModel(TChipModel* out);
    int32_t SetHIDBuffer(const uint8_t* bytes, int32_t length);
    int32_t PrepareArranging(int32_t pixelCount);

    // The image of the raw frame lent to the one stage that reads this stage's image (the flag
    // stage, through the metadata stage, which passes it on unchanged), so that the image is read
    // once, from the raw frame, instead of being copied here first. The stage asks at its Init;
    // true when the format gives the image as runs of the raw frame. A frame with a frame
    // callback here or at the metadata stage is copied as before, for the callback.
    bool LendImage();
    // On a frame whose image is lent: true, and the image in the raw frame.
    bool LentImage(RawImage* image) const;
    // Writes a lent frame's image into this stage's buffer after all, for a reader of the buffer.
    void WriteLentImage();

    // Parsing steps of the reader, over zero-terminated line text.
    // The value of key in line (key, blanks, optional "=", blanks), or null when the line does
    // not hold the key.
    static const char* GetKey(const char* line, const char* key);
    // Reads a non-negative decimal number and steps over it and the blanks after it.
    static bool GetValue(const char** cursor, int32_t* value);
    // Reads the group that starts at the next "(" at or after *cursor and steps past its ")".
    static bool GetBlock(const char** cursor, SubframeBlock* block);
    // Cuts the line end (and trailing blanks) off a line read from the file.
    static void Trim(char* line);
    static _GUID ParseGuid(const char* text);
    // Forgets the name of the definition being parsed.
    static void CleanUp(FormatDef* def);

    uint8_t m_HIDBuffer[HIDBufferSize] = {};
    TChipModel ChipModel = UnknownChipModel;
    bool MaskBit14 = true;
    bool MaskBit15 = true;
    uint32_t m_LastCheckFrameTimeout = 0;
    uint16_t m_FrameTimeoutCounter = 0;
    uint16_t SubFrameCounter = 0;
    IPDeviceType DeviceType;
    FormatDef* pFormatDef = nullptr;
    ConfigCali* Cali;

private:
    void DecodeMetadata(SubframeDef& sf, const uint16_t* raw);
    void CopyVisibleRuns(const SubframeDef& sf, const uint16_t* raw, uint16_t* out) const;
    static void FindRuns(SubframeDef& sf);
    // The image words of sf, masked, in output order.
    void ArrangePixels(const SubframeDef& sf, const uint16_t* in, uint16_t* out, uint16_t mask) const;
    static int32_t SubframesCount(const FormatDef* def) { return static_cast<int32_t>(def->subframes.size()); }
    bool LendsThisFrame() const;

    bool m_imageLent = false;
    // The raw frame of a frame whose image is lent, and the mask of its words.
    const uint16_t* m_lentRaw = nullptr;
    uint16_t m_lentMask = 0xFFFF;
};

#endif
