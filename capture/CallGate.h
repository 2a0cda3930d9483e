// The calls inside one camera of the C interface: each call passes the gate while the camera is
// open, and closing the gate waits until the calls inside have left, so that the camera is freed
// only when nothing uses it any more.
#ifndef THERMAL_CAPTURE_CALLGATE_H
#define THERMAL_CAPTURE_CALLGATE_H

#include <condition_variable>
#include <mutex>

class CallGate {
public:
    // A call inside the gate for the life of the pass; not Entered() once the gate is closing.
    class Pass {
    public:
        explicit Pass(CallGate& gate) : m_gate(gate), m_entered(gate.Enter()) {}
        ~Pass() {
            if (m_entered) m_gate.Leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool Entered() const { return m_entered; }

    private:
        CallGate& m_gate;
        bool m_entered;
    };

    // No call enters from now on; returns when the last one inside has left.
    void Close();

private:
    bool Enter();
    void Leave();

    std::mutex m_lock;
    std::condition_variable m_left;
    int m_inside = 0;
    bool m_closing = false;
};

#endif
