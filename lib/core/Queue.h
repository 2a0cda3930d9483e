// Fixed-capacity rings of values; a full ring overwrites its oldest entry. Not thread-safe:
// users guard them.
#ifndef IMGPROC_QUEUE_H
#define IMGPROC_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The oldest entry lies m_count slots behind m_write, so the write position and the count describe
// the whole ring and no read position has to be kept in step.
template <class Entry>
class RingQueue {
public:
    static constexpr int32_t MaxLength = 1000;

    explicit RingQueue(int32_t length) { SetLength(length); }

    // Discards all entries; the capacity is the length limited to 1..1000.
    void SetLength(int32_t length) {
        m_capacity = length < 1 ? 1 : (length > MaxLength ? MaxLength : length);
        m_slots.assign(static_cast<size_t>(m_capacity), Entry{});
        Clear();
    }

    int32_t GetCount() const { return m_count; }
    int32_t GetCapacity() const { return m_capacity; }

    void Clear() {
        m_count = 0;
        m_write = 0;
    }

    // In a full ring the slot at m_write is the oldest entry, so writing there drops it while the
    // count stays. With capacity 3, a fourth entry goes into slot 0, m_write becomes 1, and Peek
    // finds the new oldest at (3 + 1 - 3) % 3 = 1.
    void Enqueue(const Entry& entry) {
        m_slots[static_cast<size_t>(m_write)] = entry;
        m_write = (m_write + 1) % m_capacity;
        if (m_count < m_capacity) ++m_count;
    }

    // Removing only lowers the count. The slot keeps its old value until it is overwritten, and a
    // null entry returns false without removing anything.
    bool Dequeue(Entry* entry) {
        if (!Peek(entry)) return false;
        --m_count;
        return true;
    }

    bool Peek(Entry* entry) const {
        if (m_count == 0 || entry == nullptr) return false;
        *entry = m_slots[static_cast<size_t>((m_capacity + m_write - m_count) % m_capacity)];
        return true;
    }

private:
    int32_t m_capacity = 1;
    int32_t m_write = 0;
    int32_t m_count = 0;
    std::vector<Entry> m_slots;
};

template <class Value>
struct TimedEntry {
    int64_t time;
    Value value;
};

// A ring of time-stamped values with the (time, value) forms of the entry calls.
template <class Value>
class TimedQueue : public RingQueue<TimedEntry<Value>> {
    using Base = RingQueue<TimedEntry<Value>>;

public:
    using Base::Base;
    using Base::Dequeue;
    using Base::Enqueue;
    using Base::Peek;

    void Enqueue(int64_t time, Value value) { Base::Enqueue(TimedEntry<Value>{time, value}); }

    bool Dequeue(int64_t* time, Value* value) { return Deliver(time, value, true); }
    bool Peek(int64_t* time, Value* value) { return Deliver(time, value, false); }

private:
    // The entry is fetched into a local first, so either pointer may be null. A Dequeue with both
    // null still removes the oldest entry.
    bool Deliver(int64_t* time, Value* value, bool remove) {
        TimedEntry<Value> entry{};
        if (!(remove ? Base::Dequeue(&entry) : Base::Peek(&entry))) return false;
        if (time != nullptr) *time = entry.time;
        if (value != nullptr) *value = entry.value;
        return true;
    }
};

typedef TimedEntry<float> FloatEntry;
typedef TimedEntry<uint16_t> UInt16Entry;
typedef TimedQueue<float> FloatQueue;
typedef TimedQueue<uint16_t> UInt16Queue;
typedef RingQueue<int32_t> IntQueue;

#endif
