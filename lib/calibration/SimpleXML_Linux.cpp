#include "SimpleXML_Linux.h"

#include <locale.h>
#include <wchar.h>

#include <cstdio>
#include <cwchar>

#include "Linux_IO.h"
#include "OperationTypes.h"

namespace {

// Documents are a few kilobytes; the limit keeps every position within an int and the content's
// memory bounded whatever file is handed in.
constexpr long MaxDocumentBytes = 16L * 1024 * 1024;

std::wstring Text(const wchar_t* s) { return s != nullptr ? std::wstring(s) : std::wstring(); }

// Reads one line of at most SimpleXML::MaxLineLength characters into line, without its newline.
// budget is the number of bytes the document may still supply. Returns false when there is no
// line left to process: the end of the file before any character, or a line that is too long.
bool ReadLine(FILE* f, long* budget, std::wstring* line) {
    line->clear();
    while (*budget > 0) {
        int c = getc(f);
        if (c == EOF) break;
        --*budget;
        if (c == '\n') return true;
        if (line->size() == SimpleXML::MaxLineLength) return false;
        // One byte is one character: bytes outside ASCII keep their value as a code point.
        line->push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return !line->empty();
}

}  // namespace

// The "C" locale for reading numbers: a document's decimal point is a point whatever locale the
// program runs in, and the program's locale is left alone.
static locale_t NumberLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

SimpleXML::SimpleXML() = default;

bool SimpleXML::Open(const wchar_t* dir, const wchar_t* name, const wchar_t* root) {
    wchar_t path[MaxPathLength];
    if (!CreateConfigFilepath(path, dir, static_cast<int16_t>(MaxPathLength), name, L".xml")) return false;
    return Open(path, root);
}

bool SimpleXML::Open(const wchar_t* path, const wchar_t* root) {
    if (path == nullptr || wcslen(path) >= MaxPathLength) return false;
    std::string bytes;
    if (ReadFileBounded(WideToPath(path), MaxDocumentBytes, &bytes) != S_OK) return false;
    FILE* f = OpenMemoryStream(bytes);
    if (f == nullptr) return false;
    long budget = static_cast<long>(bytes.size());

    const std::wstring opening = L"<" + Text(root);
    const std::wstring closing = L"</" + Text(root) + L">";
    std::wstring content;
    content.reserve(static_cast<size_t>(budget));

    // Whatever precedes the first '<' (a byte-order mark, for instance) is never text.
    int c = EOF;
    while (budget > 0 && (c = getc(f)) != EOF && c != '<') --budget;
    if (c == '<') ungetc(c, f);

    bool inRoot = false;
    std::wstring line;
    while (ReadLine(f, &budget, &line)) {
        if (!inRoot) {
            // The line of the root's opening tag is dropped whole.
            inRoot = line.find(opening) != std::wstring::npos;
        } else if (line.find(closing) != std::wstring::npos) {
            break;
        } else {
            content += line;
        }
    }
    fclose(f);

    Data.swap(content);
    FileSize = static_cast<int>(Data.size());
    NodeIndex = 0;
    return true;
}

bool SimpleXML::SetNode() {
    NodeIndex = 0;
    Begin[0] = 0;
    End[0] = FileSize;
    return true;
}

bool SimpleXML::SetNode(const wchar_t* name) {
    if (NodeIndex >= MaxLevel) return false;
    const int from = Begin[NodeIndex];
    const int begin = GetKey(name, from, -1, false);
    if (begin < 0) return false;
    const int end = GetKey(name, begin, -1, true);
    if (end < 0) return false;
    ++NodeIndex;
    Begin[NodeIndex] = begin;
    End[NodeIndex] = end;
    return true;
}

bool SimpleXML::SetNode(const wchar_t* name, int index) {
    if (index < 0 || NodeIndex >= MaxLevel) return false;
    int from = Begin[NodeIndex];
    for (int found = 0;; ++found) {
        const int begin = GetKey(name, from, -1, false);
        if (begin < 0) return false;
        const int end = GetKey(name, begin, -1, true);
        if (end < 0) return false;
        if (found == index) {
            ++NodeIndex;
            Begin[NodeIndex] = begin;
            End[NodeIndex] = end;
            return true;
        }
        from = end;
    }
}

bool SimpleXML::ResetNode() {
    if (NodeIndex == 0) return false;
    --NodeIndex;
    return true;
}

int SimpleXML::GetNodeCount(const wchar_t* name) {
    if (NodeIndex >= MaxLevel) return 0;
    const int limit = End[NodeIndex];
    int from = Begin[NodeIndex];
    int count = 0;
    for (;;) {
        const int begin = GetKey(name, from, -1, false);
        if (begin < 0 || begin > limit) break;
        const int end = GetKey(name, begin, -1, true);
        if (end < 0 || end > limit) break;
        ++count;
        from = end;
    }
    return count;
}

// The end argument is part of the interface and deliberately unused: searches run to the end of
// the document.
int SimpleXML::GetKey(const wchar_t* name, int start, int /*end*/, bool closing) const {
    const std::wstring pattern = (closing ? L"</" : L"<") + Text(name) + L">";
    const size_t pos = Data.find(pattern, start > 0 ? static_cast<size_t>(start) : 0);
    if (pos == std::wstring::npos) return -1;
    return static_cast<int>(closing ? pos : pos + pattern.size());
}

bool SimpleXML::NodeText(const wchar_t* name, std::wstring* text) {
    if (!SetNode(name)) return false;
    text->assign(Data, static_cast<size_t>(Begin[NodeIndex]),
                 static_cast<size_t>(End[NodeIndex] - Begin[NodeIndex]));
    ResetNode();
    return true;
}

bool SimpleXML::GetInt(const wchar_t* name, int* value) {
    std::wstring text;
    if (value == nullptr || !NodeText(name, &text)) return false;
    int parsed = 0;
    // Text that does not begin with a number is not one.
    if (swscanf(text.c_str(), L"%i", &parsed) != 1) return false;
    *value = parsed;
    return true;
}

bool SimpleXML::GetFloat(const wchar_t* name, float* value) {
    std::wstring text;
    if (value == nullptr || !NodeText(name, &text)) return false;
    wchar_t* end = nullptr;
    const float parsed = wcstof_l(text.c_str(), &end, NumberLocale());
    if (end == text.c_str()) return false;
    *value = parsed;
    return true;
}
