/*
 * Draws the selected pattern over the parent's own buffer, which Init shares, so no copy is made.
 * The setter and Processing take the same lock, so a pattern change applies from the next frame.
 */
#include "OpTestPattern.h"

OpTestPattern::OpTestPattern(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

int32_t OpTestPattern::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return OpBase::Init(&Prev->Buffer);
}

int32_t OpTestPattern::SetTestPattern(TTestPattern pattern) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    m_pattern = pattern;
    return S_OK;
}

int32_t OpTestPattern::GetTestPattern(TTestPattern* pattern) {
    if (pattern == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *pattern = m_pattern;
    return S_OK;
}

int32_t OpTestPattern::Noise() {
    // xorshift32: cheap, allocation-free and good enough for test noise.
    m_noiseState ^= m_noiseState << 13;
    m_noiseState ^= m_noiseState >> 17;
    m_noiseState ^= m_noiseState << 5;
    // The remainder runs from 0 to 100, which the subtraction centres on zero.
    return static_cast<int32_t>(m_noiseState % 101u) - 50;
}

int32_t OpTestPattern::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (m_pattern == tpOff) return 0;
    auto* pixels = reinterpret_cast<uint16_t*>(Buffer->data);
    const int32_t w = Buffer->config->Width;
    const int32_t h = Buffer->config->Height;
    const bool staircase = m_pattern != tpNoise;
    const bool noise = m_pattern != tpStaircase;
    // Images narrower than four columns would have no column step; they get one step per column.
    const int32_t step = w / 4 > 0 ? w / 4 : 1;
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* row = pixels + static_cast<size_t>(y) * w;
        if (staircase) {
            // Four bands 400 apart, each continued by column steps of 100: at width 8 the top band
            // runs 0, 0, 100, 100 up to 300, and the next starts at 400.
            const int32_t base = y < h / 4 ? 0 : y < h / 2 ? 400 : y < 3 * h / 4 ? 800 : 1200;
            for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(base + 100 * (x / step));
        }
        if (noise) {
            // With tpNoise no staircase was drawn, so the noise is added to the parent's image.
            for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(row[x] + Noise());
        }
    }
    return 0;
}
