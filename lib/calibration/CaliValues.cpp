/*
 * Looks up an element's text, parses it and checks its range; the first failure is stored as a
 * message that makes later lookups return at once.
 */
#include "CaliValues.h"

#include <cstdio>

#include "Linux_IO.h"
#include "SimpleXML_Linux.h"

std::string CaliValues::Number(double v) {
    char text[32];
    // Six significant digits: 1234567 shows as 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

bool CaliValues::Value(const wchar_t* key, const CaliRule& rule, double* value) {
    std::wstring text;
    // An absent element is not refused, so the caller's field keeps its default.
    if (Refused() || !m_xml.GetText(key, &text)) return false;
    int64_t whole = 0;
    const bool parsed = rule.whole ? SimpleXML::ParseWhole(text, &whole) : SimpleXML::ParseReal(text, value);
    if (rule.whole) *value = static_cast<double>(whole);
    // NaN fails both comparisons and is refused too.
    if (parsed && *value >= rule.lo && *value <= rule.hi) return true;
    const std::string kind = rule.meaning != nullptr ? std::string(rule.meaning)
                                                     : std::string(rule.whole ? "a whole number" : "a number") +
                                                           " from " + Number(rule.lo) + " to " + Number(rule.hi);
    Refuse(WideToPath(key) + " \"" + SimpleXML::Shown(text) + "\" is not " + kind);
    return false;
}

void CaliValues::Refuse(const std::string& why) {
    if (!Refused()) m_refusal = m_where + why;
}

// "OpticsDef 1" becomes the prefix "OpticsDef 1: "; an empty string removes it.
void CaliValues::At(const std::string& where) { m_where = where.empty() ? where : where + ": "; }
