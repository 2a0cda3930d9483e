// Minimal reader for the small XML documents of the kit (calibration configuration, wrapper
// configuration). Not a general parser: the root element's text is kept as one wide string with
// the line breaks and comments removed, and every lookup is a literal substring search for a tag,
// steered by a small stack of node ranges.
#ifndef IMGPROC_SIMPLEXML_LINUX_H
#define IMGPROC_SIMPLEXML_LINUX_H

#include <cstdint>
#include <string>

class SimpleXML {
public:
    static constexpr int StackSize = 256;
    // A descent is refused from this level on, so the deepest level reached is MaxLevel.
    static constexpr uint16_t MaxLevel = 254;
    // Longest line read; a longer line ends the reading.
    static constexpr size_t MaxLineLength = 4095;
    // Longest path accepted, in characters.
    static constexpr size_t MaxPathLength = 260;

    // Numbers are read with a decimal point whatever the process's locale, which stays as it is.
    SimpleXML();

    // Reads the root element of dir + "/" + name + ".xml"; an empty directory is the "Imager"
    // folder below the working directory (created when missing).
    bool Open(const wchar_t* dir, const wchar_t* name, const wchar_t* root);
    bool Open(const wchar_t* path, const wchar_t* root);
    // The same for a document's bytes in memory.
    bool OpenText(std::string bytes, const wchar_t* root);

    bool SetNode();
    bool SetNode(const wchar_t* name);
    bool SetNode(const wchar_t* name, int index);
    bool ResetNode();
    int GetNodeCount(const wchar_t* name);
    int GetKey(const wchar_t* name, int start, int end, bool closing) const;
    // False, with the value unchanged, when the element is missing or its text, blanks around it
    // aside, is not a number of the kind: for GetInt a decimal whole number within an int
    // ("010" is 10; "12abc", "0x1F", "2.5" and "1e2" are none), for GetFloat a finite decimal
    // number within a float ("1,5", "nan", "inf" and "1e39" are none).
    bool GetInt(const wchar_t* name, int* value);
    bool GetFloat(const wchar_t* name, float* value);
    // The text of the named element as it stands; false when the element is missing.
    bool GetText(const wchar_t* name, std::wstring* text);

    // The number text holds, blanks around it aside: a decimal whole number with an optional
    // sign, and a finite decimal number with an optional sign, fraction and exponent.
    static bool ParseWhole(const std::wstring& text, int64_t* value);
    static bool ParseReal(const std::wstring& text, double* value);
    // An element's text as a message shows it: at most 40 characters, anything but printable
    // ASCII as "?".
    static std::string Shown(const std::wstring& text);

    // Number of characters of the root element's content.
    int FileSize = 0;
    int Begin[StackSize] = {};
    int End[StackSize] = {};
    uint16_t NodeIndex = 0;
    // The root element's content without line breaks.
    std::wstring Data;
};

#endif
