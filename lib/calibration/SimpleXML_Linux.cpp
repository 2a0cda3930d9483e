#include "SimpleXML_Linux.h"

#include <wchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>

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

// Comments say nothing: each is removed, all but its line breaks, so that the lines around it
// stay as they were. One that is not closed runs to the end.
void RemoveComments(std::string* text) {
    std::string kept;
    kept.reserve(text->size());
    size_t from = 0;
    for (;;) {
        const size_t open = text->find("<!--", from);
        kept.append(*text, from, open == std::string::npos ? std::string::npos : open - from);
        if (open == std::string::npos) break;
        const size_t close = text->find("-->", open + 4);
        const size_t end = close == std::string::npos ? text->size() : close + 3;
        kept.append(static_cast<size_t>(std::count(text->begin() + static_cast<std::ptrdiff_t>(open),
                                                   text->begin() + static_cast<std::ptrdiff_t>(end), '\n')),
                    '\n');
        from = end;
    }
    text->swap(kept);
}

// The text without the blanks around it, as ASCII; false when it holds anything else.
bool Trimmed(const std::wstring& text, std::string* out) {
    const wchar_t* blanks = L" \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    out->clear();
    if (first == std::wstring::npos) return false;
    const size_t last = text.find_last_not_of(blanks);
    for (size_t i = first; i <= last; ++i) {
        if (text[i] <= 0 || text[i] >= 0x80) return false;
        out->push_back(static_cast<char>(text[i]));
    }
    return true;
}

// An optional sign, which from_chars does not take but for a minus; another sign may not follow.
bool Unsigned(std::string* s, bool* negative) {
    *negative = !s->empty() && (*s)[0] == '-';
    if (!s->empty() && ((*s)[0] == '+' || (*s)[0] == '-')) s->erase(0, 1);
    return !s->empty() && (*s)[0] != '+' && (*s)[0] != '-';
}

}  // namespace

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
    return OpenText(std::move(bytes), root);
}

bool SimpleXML::OpenText(std::string bytes, const wchar_t* root) {
    if (bytes.size() > static_cast<size_t>(MaxDocumentBytes)) return false;
    RemoveComments(&bytes);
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

bool SimpleXML::GetText(const wchar_t* name, std::wstring* text) {
    if (text == nullptr || !SetNode(name)) return false;
    text->assign(Data, static_cast<size_t>(Begin[NodeIndex]),
                 static_cast<size_t>(End[NodeIndex] - Begin[NodeIndex]));
    ResetNode();
    return true;
}

bool SimpleXML::ParseWhole(const std::wstring& text, int64_t* value) {
    std::string s;
    bool negative = false;
    if (!Trimmed(text, &s) || !Unsigned(&s, &negative)) return false;
    uint64_t magnitude = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, magnitude, 10);
    if (r.ec != std::errc() || r.ptr != end || magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool SimpleXML::ParseReal(const std::wstring& text, double* value) {
    std::string s;
    bool negative = false;
    // Digits, a point and an exponent only: no hexadecimal, no "inf" or "nan".
    if (!Trimmed(text, &s) || s.find_first_not_of("+-0123456789.eE") != std::string::npos || !Unsigned(&s, &negative))
        return false;
    double parsed = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, parsed, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(parsed)) return false;
    *value = negative ? -parsed : parsed;
    return true;
}

std::string SimpleXML::Shown(const std::wstring& text) {
    constexpr size_t kShownLength = 40;
    std::string shown;
    for (size_t i = 0; i < text.size() && i < kShownLength; ++i)
        shown.push_back(text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '?');
    return text.size() > kShownLength ? shown + "..." : shown;
}

bool SimpleXML::GetInt(const wchar_t* name, int* value) {
    std::wstring text;
    int64_t parsed = 0;
    if (value == nullptr || !GetText(name, &text) || !ParseWhole(text, &parsed) ||
        parsed < std::numeric_limits<int>::min() || parsed > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool SimpleXML::GetFloat(const wchar_t* name, float* value) {
    std::wstring text;
    double parsed = 0;
    if (value == nullptr || !GetText(name, &text) || !ParseReal(text, &parsed) ||
        std::fabs(parsed) > std::numeric_limits<float>::max())
        return false;
    *value = static_cast<float>(parsed);
    return true;
}
