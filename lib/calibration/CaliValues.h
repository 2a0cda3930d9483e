// The values of one calibration file as they are read, each checked against what it can mean: a
// whole or a real number within the range its quantity allows. The first value that cannot be
// right ends the reading, and the refusal names it, where it stands in the file and its text.
#ifndef IMGPROC_CALIVALUES_H
#define IMGPROC_CALIVALUES_H

#include <cstdint>
#include <string>

class SimpleXML;

// What a value can be: a whole or a real number from lo to hi, or, where the range alone does not
// say it, what meaning names.
struct CaliRule {
    bool whole;
    double lo;
    double hi;
    const char* meaning = nullptr;
};

class CaliValues {
public:
    explicit CaliValues(SimpleXML& xml) : m_xml(xml) {}

    // Reads the element key of the current node into field when it is there and fits rule; true
    // when it was read. Once a value is refused, nothing more is read.
    template <typename T>
    bool Read(const wchar_t* key, const CaliRule& rule, T* field) {
        double value = 0;
        if (!Value(key, rule, &value)) return false;
        *field = static_cast<T>(value);
        return true;
    }
    // Refuses the file for a reason that no single value gives (values that do not fit together).
    void Refuse(const std::string& why);
    // Where the values read next stand, for the refusal: "OpticsDef 1", say.
    void At(const std::string& where);
    bool Refused() const { return !m_refusal.empty(); }
    const std::string& Refusal() const { return m_refusal; }
    // A value as a refusal shows it.
    static std::string Number(double v);

private:
    bool Value(const wchar_t* key, const CaliRule& rule, double* value);

    SimpleXML& m_xml;
    std::string m_where;
    std::string m_refusal;
};

#endif
