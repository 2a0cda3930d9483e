// A pixel correction alone under a device root, with its calibration directory in a temporary
// folder: the range -20..100 of field of view 30 for the given serial number.
#ifndef IMGPROC_TESTS_CORRECTIONCHAIN_H
#define IMGPROC_TESTS_CORRECTIONCHAIN_H

#include <memory>
#include <string>

#include "OpCorr.h"
#include "OpDev.h"
#include "support/TempDir.h"

struct CorrectionChain {
    CorrectionChain(int32_t w, int32_t h, int32_t serial, REFERENCE_TIME interval) : global{}, width(w), height(h) {
        dirWide = dir.WidePath();
        global.SerialNumber = serial;
        global.FOV = 30;
        global.TempRangeMin = -20;
        global.TempRangeMax = 100;
        global.TempRangeDecimal = 1;
        global.CaliDirectory = &dirWide[0];
        FrameConfig fc{w, h, 16, interval};
        BufferConfig config(&fc);
        input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        corr = std::make_unique<OpCorr>(device.get(), opCorr, L"# Correction", &global, &table);
    }
    ~CorrectionChain() {
        corr.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
        delete[] global.MissingCaliFilename;
    }
    CorrectionChain(const CorrectionChain&) = delete;
    CorrectionChain& operator=(const CorrectionChain&) = delete;

    // Where the correction looks for its calibration data.
    std::string CaliPath() const {
        return dir.File("Cali-" + std::to_string(global.SerialNumber) + "-30-M20-100.dat");
    }

    TempDir dir;
    std::wstring dirWide;
    GlobalVars global;
    int32_t width, height;
    ProcessingBuffer* input = nullptr;
    TempTable* table = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpCorr> corr;
};

#endif
