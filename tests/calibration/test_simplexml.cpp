/*
 * Checks the SimpleXML reader by writing small documents to a temporary directory and opening
 * them. Open reduces a document to the lines between the root's tags, joined into Data. SetNode()
 * without a key then starts at level 0, and SetNode with a key goes one level down to an element,
 * whose bounds stand in Begin and End at that level; ResetNode goes back up. GetInt, GetFloat and
 * GetText look a key up from the current node and report by their return value whether they found
 * a usable one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "SimpleXML_Linux.h"
#include "support/TempDir.h"

namespace {

// Writes a document and opens it with the given root.
bool OpenText(SimpleXML& xml, const TempDir& dir, const std::string& text, const wchar_t* root = L"CaliData") {
    // Repeated calls in one test write to the same name, so the document must be written before
    // Open and an earlier one is gone afterwards.
    dir.Write("doc.xml", text);
    return xml.Open(dir.WideFile("doc.xml").c_str(), root);
}

}  // namespace

// A library must not change its caller's locale; numbers still read with a decimal point.
TEST(SimpleXML, LeavesTheProcessLocaleAloneAndReadsADecimalPoint) {
    TempDir dir;
    const char* const locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8"};
    int tried = 0;
    for (const char* name : locales) {
        if (setlocale(LC_ALL, name) == nullptr) continue;  // not generated on this machine
        ++tried;
        // Copied into a string because a later setlocale call may overwrite the buffer the
        // returned pointer refers to.
        const std::string before = setlocale(LC_ALL, nullptr);
        SimpleXML xml;
        ASSERT_TRUE(OpenText(xml, dir, "<CaliData>\n<Gain>13.055</Gain>\n</CaliData>\n"));
        EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
        xml.SetNode();
        float gain = 0;
        ASSERT_TRUE(xml.GetFloat(L"Gain", &gain)) << name;
        // German and French write a decimal comma, so a parser that followed the locale would stop
        // at the point and give 13.
        EXPECT_FLOAT_EQ(gain, 13.055f) << name;
    }
    // The locale belongs to the whole process; later tests in this binary would otherwise run in
    // the last one tried.
    setlocale(LC_ALL, "C");
    // The "C" locale exists on every system, so at least one pass must have run.
    EXPECT_GE(tried, 1);
}

// A value is the whole text of its element, blanks around it aside: a decimal whole number, or a
// finite decimal number. Anything that only begins with one is none.
TEST(SimpleXML, ValuesAreWholeDecimalNumbers) {
    TempDir dir;
    SimpleXML xml;
    ASSERT_TRUE(OpenText(xml, dir,
                         "<CaliData>\n"
                         "<Blank> 3400 </Blank>\n<Octal>010</Octal>\n<Hex>0x1F</Hex>\n<Neg>-5</Neg>\n<Plus>+7</Plus>\n"
                         "<Junk>x</Junk>\n<Attr unit=\"x\">3400</Attr>\n<Trail>12abc</Trail>\n<Signs>+-3</Signs>\n"
                         "<Float> 2.5 </Float>\n<Exp>1e2</Exp>\n<Empty></Empty>\n<Big>4294967319</Big>\n"
                         "<Comma>1,5</Comma>\n<NaN>nan</NaN>\n<Inf>-inf</Inf>\n<Huge>1e308</Huge>\n<Point>-.5</Point>\n"
                         "<HexFloat>0x1p3</HexFloat>\n<Tab>\t42\t</Tab>\n"
                         "</CaliData>\n"));
    xml.SetNode();
    struct Case {
        const wchar_t* key;
        bool isInt;
        int intValue;
        bool isFloat;
        float floatValue;
    };
    // Octal reads as ten, not eight: leading zeros do not change the base. Big is 2^32 + 23, which
    // would wrap to 23 in 32 bits, so it is no int but still a float. Huge fits a double but
    // exceeds the largest float, about 3.4e38, and is refused instead of becoming infinity.
    const Case cases[] = {
        {L"Blank", true, 3400, true, 3400},  {L"Octal", true, 10, true, 10},   {L"Hex", false, 0, false, 0},
        {L"Neg", true, -5, true, -5},         {L"Plus", true, 7, true, 7},      {L"Junk", false, 0, false, 0},
        {L"Attr", false, 0, false, 0},        {L"Trail", false, 0, false, 0},   {L"Signs", false, 0, false, 0},
        {L"Float", false, 0, true, 2.5f},     {L"Exp", false, 0, true, 100},    {L"Empty", false, 0, false, 0},
        {L"Big", false, 0, true, 4294967319.0f}, {L"Comma", false, 0, false, 0}, {L"NaN", false, 0, false, 0},
        {L"Inf", false, 0, false, 0},         {L"Huge", false, 0, false, 0},    {L"Point", false, 0, true, -0.5f},
        {L"HexFloat", false, 0, false, 0},    {L"Tab", true, 42, true, 42},     {L"Missing", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        // 77 occurs nowhere among the expected values, so finding it afterwards proves that a
        // failed read left the output alone.
        int i = 77;
        EXPECT_EQ(xml.GetInt(c.key, &i), c.isInt) << c.key;
        EXPECT_EQ(i, c.isInt ? c.intValue : 77) << c.key;
        float f = 77;
        EXPECT_EQ(xml.GetFloat(c.key, &f), c.isFloat) << c.key;
        EXPECT_FLOAT_EQ(f, c.isFloat ? c.floatValue : 77.0f) << c.key;
        // A lookup, found or not, must leave the caller at the node where it was.
        EXPECT_EQ(xml.NodeIndex, 0) << c.key;
    }
    EXPECT_FALSE(xml.GetInt(L"Blank", nullptr));
    std::wstring text;
    EXPECT_TRUE(xml.GetText(L"Trail", &text));
    EXPECT_EQ(text, L"12abc");
    EXPECT_FALSE(xml.GetText(L"Missing", &text));
    // The escape character becomes a question mark, so a value shown in a message cannot steer a
    // terminal; the printable rest stays.
    EXPECT_EQ(SimpleXML::Shown(L"a\x1b[2Jb"), "a?[2Jb");
    // Of 50 characters the first 40 are kept and three dots added, 43 in all.
    EXPECT_EQ(SimpleXML::Shown(std::wstring(50, L'x')), std::string(40, 'x') + "...");
}

// Comments say nothing: an element inside one is not there, and the lines around a comment keep
// their places.
TEST(SimpleXML, CommentsAreSkipped) {
    TempDir dir;
    SimpleXML xml;
    ASSERT_TRUE(OpenText(xml, dir,
                         "<!-- <CaliData> -->\n<CaliData>\n<!-- <A>1</A> -->\n<B>2</B><!-- multi\nline <C>3</C>\n -->"
                         "<D>4</D>\n<!-- not closed\n<E>5</E>\n</CaliData>\n"));
    xml.SetNode();
    int v = 0;
    EXPECT_FALSE(xml.GetInt(L"A", &v));
    EXPECT_TRUE(xml.GetInt(L"B", &v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(xml.GetInt(L"C", &v));
    EXPECT_TRUE(xml.GetInt(L"D", &v));
    EXPECT_EQ(v, 4);
    EXPECT_FALSE(xml.GetInt(L"E", &v));
    // The comment that is never closed swallows the rest of the document, the closing root tag
    // included, yet what came before it is kept.
    EXPECT_EQ(xml.Data, L"<B>2</B><D>4</D>");
}

TEST(SimpleXML, OpenKeepsOnlyTheLinesInsideTheRoot) {
    TempDir dir;
    SimpleXML xml;
    // Byte-order mark and declaration before the root, attributes on the root, text after it.
    ASSERT_TRUE(OpenText(xml, dir,
                         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<CaliData version=\"2\">\n"
                         "  <A>1</A>\n  <B>2</B>\n</CaliData>\n<C>3</C>\n"));
    EXPECT_EQ(xml.Data, L"  <A>1</A>  <B>2</B>");
    // FileSize counts the characters kept in Data, not the bytes on disk.
    EXPECT_EQ(xml.FileSize, static_cast<int>(xml.Data.size()));

    // Text on the root's own lines is lost.
    ASSERT_TRUE(OpenText(xml, dir, "<CaliData><Main>\n<TecA>1</TecA>\n</Main></CaliData>\n"));
    // Both Main tags share a line with a root tag and go with it, so TecA is left without a parent
    // and is read straight from the root.
    EXPECT_EQ(xml.Data, L"<TecA>1</TecA>");
    xml.SetNode();
    EXPECT_FALSE(xml.SetNode(L"Main"));
    int tec = 0;
    EXPECT_TRUE(xml.GetInt(L"TecA", &tec));
    EXPECT_EQ(tec, 1);

    // Without a closing root the content runs to the end; a last line without newline counts.
    ASSERT_TRUE(OpenText(xml, dir, "<CaliData>\r\n<A>1</A>\r\n<B>2</B>"));
    // Just the newline is removed from each line; the carriage return before it stays in the text.
    EXPECT_EQ(xml.Data, L"<A>1</A>\r<B>2</B>");

    // A root written on one line with everything else is dropped with its contents.
    ASSERT_TRUE(OpenText(xml, dir, "<CaliData><A>1</A></CaliData>\n"));
    EXPECT_TRUE(xml.Data.empty());
}

TEST(SimpleXML, DocumentsWithoutContentOpenEmpty) {
    TempDir dir;
    // Empty, without tags, with another root, and with a root tag that never ends: all four count
    // as opened, so callers notice the lack of content through failing lookups.
    const char* texts[] = {"", "no tag at all\n", "<Other>\n<A>1</A>\n</Other>\n", "\n\n<CaliData"};
    for (const char* text : texts) {
        SimpleXML xml;
        EXPECT_TRUE(OpenText(xml, dir, text)) << text;
        EXPECT_EQ(xml.FileSize, 0) << text;
        xml.SetNode();
        int v = 5;
        EXPECT_FALSE(xml.GetInt(L"A", &v)) << text;
        EXPECT_EQ(v, 5);
        EXPECT_EQ(xml.GetNodeCount(L"A"), 0);
    }
}

TEST(SimpleXML, OpenFailsForMissingOrUnreadableFiles) {
    TempDir dir;
    SimpleXML xml;
    EXPECT_FALSE(xml.Open(dir.WideFile("missing.xml").c_str(), L"CaliData"));
    // A directory can exist at the path and still not be read as a document.
    EXPECT_FALSE(xml.Open(dir.WidePath().c_str(), L"CaliData"));
    EXPECT_FALSE(xml.Open(nullptr, L"CaliData"));
    const std::wstring tooLong = dir.WidePath() + L"/" + std::wstring(300, L'a');
    EXPECT_FALSE(xml.Open(tooLong.c_str(), L"CaliData"));

    // The three-argument form reads dir/name.xml, also for a directory name outside ASCII.
    const std::wstring sub = dir.WidePath() + L"/Kalibrierung-\u00e4";
    EXPECT_FALSE(xml.Open(sub.c_str(), L"Cali-7", L"CaliData"));  // the folder is created, the file is not
    // The two bytes c3 a4 are the UTF-8 form of the wide character U+00E4 above, so both names
    // must lead to the same folder.
    dir.Write("Kalibrierung-\xc3\xa4/Cali-7.xml", "<CaliData>\n<A>4</A>\n</CaliData>\n");
    ASSERT_TRUE(xml.Open(sub.c_str(), L"Cali-7", L"CaliData"));
    xml.SetNode();
    int a = 0;
    EXPECT_TRUE(xml.GetInt(L"A", &a));
    EXPECT_EQ(a, 4);
}

TEST(SimpleXML, LineLongerThanTheLimitEndsTheContent) {
    TempDir dir;
    SimpleXML xml;
    // The tags take 3 + 4 = 7 characters, which makes the line exactly as long as the limit, its
    // newline not counted.
    const std::string fits = "<A>" + std::string(SimpleXML::MaxLineLength - 7, '1') + "</A>";
    ASSERT_EQ(fits.size(), SimpleXML::MaxLineLength);
    ASSERT_TRUE(OpenText(xml, dir, "<CaliData>\n" + fits + "\n<B>2</B>\n" + fits + "x\n<C>3</C>\n</CaliData>\n"));
    // The first long line and the 8 characters of B. Of the line that is one character too long
    // nothing is kept, not even a cut piece.
    EXPECT_EQ(xml.Data.size(), SimpleXML::MaxLineLength + 8);
    xml.SetNode();
    int v = 0;
    EXPECT_TRUE(xml.GetInt(L"B", &v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(xml.GetInt(L"C", &v));
}

TEST(SimpleXML, DescentsSearchForwardButCountingStaysInside) {
    TempDir dir;
    SimpleXML xml;
    ASSERT_TRUE(OpenText(xml, dir,
                         "<CaliData>\n<Ranges>\n<R>0</R><R>1</R><R>2</R>\n</Ranges>\n<R>3</R>\n"
                         "<Other><Fid>9</Fid></Other>\n</CaliData>\n"));
    xml.SetNode();
    ASSERT_TRUE(xml.SetNode(L"Ranges"));
    EXPECT_EQ(xml.GetNodeCount(L"R"), 3);
    // Indexes count from 0 and the search runs on past the end of Ranges, so index 3 finds the R
    // after it although the count inside is 3.
    ASSERT_TRUE(xml.SetNode(L"R", 3));
    EXPECT_EQ(xml.Data.substr(xml.Begin[2], xml.End[2] - xml.Begin[2]), L"3");
    EXPECT_TRUE(xml.ResetNode());
    EXPECT_FALSE(xml.SetNode(L"R", 4));
    EXPECT_FALSE(xml.SetNode(L"R", -1));
    // The failed descents have not moved the node: it is still Ranges at level 1.
    EXPECT_EQ(xml.NodeIndex, 1);
    // A key outside the node is still found.
    int fid = 0;
    EXPECT_TRUE(xml.GetInt(L"Fid", &fid));
    EXPECT_EQ(fid, 9);
    EXPECT_TRUE(xml.ResetNode());
    // The first ResetNode returned to level 0, and there is nothing above that.
    EXPECT_FALSE(xml.ResetNode());
    EXPECT_EQ(xml.GetNodeCount(L"R"), 4);

    // With false, GetKey gives the position just after the opening tag, here 8; with true, the
    // start of the closing tag, here 8 + 3 * 8 = 32. Together they enclose the element's text.
    const int ranges = xml.GetKey(L"Ranges", 0, -1, false);
    EXPECT_EQ(ranges, static_cast<int>(std::wstring(L"<Ranges>").size()));
    EXPECT_EQ(xml.GetKey(L"Ranges", 0, -1, true), static_cast<int>(xml.Data.find(L"</Ranges>")));
    // Position 8 already lies behind the one opening tag, so nothing is found; a start far past
    // the end also gives -1.
    EXPECT_EQ(xml.GetKey(L"Ranges", ranges, 0, false), -1);
    EXPECT_EQ(xml.GetKey(L"Ranges", 1 << 30, 0, true), -1);
}

TEST(SimpleXML, StackStopsAtLevel254) {
    TempDir dir;
    SimpleXML xml;
    std::string nested;
    // 300 levels exceed MaxLevel, so the loop below ends at the limit and not for want of
    // elements. The whole nest stands on one line, which must stay within MaxLineLength to be
    // kept.
    for (int i = 0; i < 300; ++i) nested += "<a>";
    nested += "<v>1</v>";
    for (int i = 0; i < 300; ++i) nested += "</a>";
    ASSERT_TRUE(OpenText(xml, dir, "<CaliData>\n" + nested + "\n</CaliData>\n"));
    xml.SetNode();
    int levels = 0;
    while (xml.SetNode(L"a")) ++levels;
    EXPECT_EQ(levels, SimpleXML::MaxLevel);
    EXPECT_EQ(xml.NodeIndex, SimpleXML::MaxLevel);
    EXPECT_FALSE(xml.SetNode(L"a", 0));
    // Deeper elements of that name still exist here, but at the last level the count is 0.
    EXPECT_EQ(xml.GetNodeCount(L"a"), 0);
    int v = 0;
    // Reading a value needs a free level too: it fails on the full stack and works again after one
    // ResetNode.
    EXPECT_FALSE(xml.GetInt(L"v", &v));
    EXPECT_TRUE(xml.ResetNode());
    EXPECT_TRUE(xml.GetInt(L"v", &v));
    EXPECT_EQ(v, 1);
}
