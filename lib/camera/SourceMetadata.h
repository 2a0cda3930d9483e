// The camera's 30-byte status record. It arrives embedded in the metadata words of every raw
// frame and as the first 30 bytes of the camera's HID status reply. Multi-byte fields are kept as
// bytes because their byte order differs from field to field (see the helpers below).
#ifndef IMGPROC_SOURCEMETADATA_H
#define IMGPROC_SOURCEMETADATA_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
typedef struct _SOURCE_METADATA {
    uint8_t TempProc[2];          /* processor temperature, not decoded from frames */
    uint8_t TempChip[2];          /* big-endian from hardware revision 20 on, little-endian below */
    uint8_t TempFlag[2];          /* big-endian */
    uint8_t I2C_exp_front;
    uint8_t TempBox[2];           /* housing temperature, big-endian */
    uint8_t PifIn[2];             /* analog PIF input, big-endian, value shifted left by 2 */
    uint8_t FlagState;            /* TFlagState 0..3; other values read as open */
    uint8_t Usb_Speed;
    uint8_t HouseTemp[2];         /* big-endian */
    uint8_t FwCypVers[2];         /* little-endian */
    uint8_t FwMspVers[2];
    uint8_t Handling[2];          /* first byte: 0x10 digital PIF input, 0x20 variant flag */
    uint8_t FrameCounter[4];      /* hardware frame counter, big-endian */
    uint8_t CountReadRequest[2];
    uint8_t CountReadResponse[2];
    uint8_t ReadCommand;
} _SOURCE_METADATA;
#pragma pack(pop)

#define SOURCE_METADATA_SIZE 30
#define SOURCE_METADATA_DIGITAL_PIF_IN 0x10
#define SOURCE_METADATA_VARIANT_FLAG 0x20

#ifdef __cplusplus
static_assert(sizeof(_SOURCE_METADATA) == SOURCE_METADATA_SIZE, "status record is 30 bytes");
static_assert(offsetof(_SOURCE_METADATA, TempBox) == 7, "TempBox");
static_assert(offsetof(_SOURCE_METADATA, FlagState) == 11, "FlagState");
static_assert(offsetof(_SOURCE_METADATA, HouseTemp) == 13, "HouseTemp");
static_assert(offsetof(_SOURCE_METADATA, FwCypVers) == 15, "FwCypVers");
static_assert(offsetof(_SOURCE_METADATA, Handling) == 19, "Handling");
static_assert(offsetof(_SOURCE_METADATA, FrameCounter) == 21, "FrameCounter");
static_assert(offsetof(_SOURCE_METADATA, ReadCommand) == 29, "ReadCommand");

inline uint16_t SourceMetadataBE16(const uint8_t* b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint16_t SourceMetadataLE16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t SourceMetadataBE32(const uint8_t* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
#endif

#endif
