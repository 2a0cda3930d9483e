// A fuzz input read as a stream of values. Past its end it reads as zeros, so that a target
// never runs short of input however short the input is.
#ifndef IMGPROC_FUZZ_FUZZBYTES_H
#define IMGPROC_FUZZ_FUZZBYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Left() const { return m_size; }
    uint8_t Byte() {
        if (m_size == 0) return 0;
        --m_size;
        return *m_data++;
    }
    // Copies up to n bytes into dst; the number copied.
    size_t Copy(void* dst, size_t n) {
        if (n > m_size) n = m_size;
        if (n > 0) std::memcpy(dst, m_data, n);
        m_data += n;
        m_size -= n;
        return n;
    }
    // Four bytes, the first the most significant.
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    // Any bit pattern of T (NaN and infinities included for floating point).
    template <class T>
    T Value() {
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& b : bytes) b = Byte();
        T v{};
        std::memcpy(&v, bytes, sizeof(T));
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

#endif
