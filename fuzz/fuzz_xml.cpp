// Any document must open and answer every lookup without a fault, with node ranges that stay
// inside the content and a stack that stays within its levels.
#include <cstdint>
#include <cstdlib>

#include "../tests/support/FuzzInputFile.h"
#include "SimpleXML_Linux.h"

namespace {

// Level 0 has no range to check. From level 1 on, Begin <= End must hold and both must lie within
// 0 to FileSize.
void CheckLevel(const SimpleXML& xml) {
    const int level = xml.NodeIndex;
    if (level > SimpleXML::MaxLevel) abort();
    if (level > 0 && !(0 <= xml.Begin[level] && xml.Begin[level] <= xml.End[level] && xml.End[level] <= xml.FileSize))
        abort();
}

void Explore(SimpleXML& xml) {
    static const wchar_t* const names[] = {L"Main", L"TecA", L"Temperature", L"Optics", L"OpticsDef",
                                           L"TemperatureRange", L"fov", L"a", L""};
    xml.SetNode();
    // Nodes entered for one name are not left again before the next name is tried; the loop at the
    // end leaves them.
    for (const wchar_t* name : names) {
        int i = 0;
        float f = 0;
        xml.GetInt(name, &i);
        xml.GetFloat(name, &f);
        xml.GetNodeCount(name);
        if (xml.SetNode(name)) CheckLevel(xml);
        if (xml.SetNode(name, 2)) CheckLevel(xml);
    }
    // Entering the same name up to 300 times presses on the level limit; the loop ends at the
    // first refusal.
    for (int i = 0; i < 300 && xml.SetNode(L"a"); ++i) CheckLevel(xml);
    xml.GetNodeCount(L"a");
    while (xml.ResetNode()) CheckLevel(xml);
    // Once ResetNode reports nothing more to leave, the stack must be back at level 0.
    if (xml.NodeIndex != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile file("doc.xml");
    file.Write(data, size);
    // Open has to succeed whichever root name is asked for, and the content it keeps may not be
    // longer than the input.
    for (const wchar_t* root : {L"CaliData", L"imager"}) {
        SimpleXML xml;
        if (!xml.Open(file.WidePath().c_str(), root)) abort();
        if (xml.FileSize != static_cast<int>(xml.Data.size()) || xml.Data.size() > size) abort();
        Explore(xml);
    }
    return 0;
}
