/*
 * Tests the conversion between an in-memory registry tree (RegTreeKey holding RegTreeValue
 * entries) and the text .reg format. FormatRegFile writes a tree, ParseRegFile reads text back
 * into one, and WriteRegFile, ReadRegFile and CSimRegistry carry this to and from disk. The tests
 * pin the exact output layout and check round trips, where parsing the formatted text gives an
 * equal tree and formatting that tree again gives the same bytes. They also cover the variants a
 * reader must accept. Malformed input must be refused with a CRegFileError naming the file, line
 * and problem, and failed loads and writes must leave the files as they were.
 */
#include "platform/sim/RegFile.h"

#include "ScopedTempDir.h"
#include "platform/sim/RegNames.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/Utf16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kdx::sim
{
namespace
{

using test::CScopedTempDir;
using test::ReadBytes;
using test::WriteBytes;

std::vector<uint8_t> Wide(std::wstring_view text)
{
    // Whatever bytes RegStringBytes gives are cut to text.size() wchar_t units, so the terminator
    // goes and the test can store string data that lacks one; FormatRegFile writes such a value as
    // hex(1) instead of quoted text, as "Bare" shows below.
    std::vector<uint8_t> bytes = RegStringBytes(text);
    bytes.resize(text.size() * sizeof(wchar_t)); // without the terminator
    return bytes;
}

RegTreeKey Root()
{
    // The tree root carries the machine hive's name; every parse result in these tests is compared
    // against a tree built from this.
    RegTreeKey root;
    root.name = std::wstring(kHKeyLocalMachineName);
    return root;
}

std::string Utf16LeWithBom(const std::string& utf8)
{
    // A UTF-16LE byte order mark followed by each UTF-16 unit low byte first, so 'A' (0x41)
    // becomes the bytes 41 00; this feeds the parser the same content in its other accepted
    // encoding.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : WideToUtf16(Utf8ToWide(utf8)))
    {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

const std::string kHead = "Windows Registry Editor Version 5.00\n\n";

// "\k\k...": a key path of that many levels under HKEY_LOCAL_MACHINE.
std::string Path(size_t levels)
{
    std::string path;
    for (size_t i = 0; i < levels; ++i)
    {
        path += "\\k";
    }
    return path;
}

TEST(RegFileTest, WritesTheSystemsFormat)
{
    // Values come out in the order they were set and subkeys sorted without regard to case
    // ("alpha" before "Zeta", though 'Z' sorts before 'a' in ASCII). A parent with no values, here
    // SOFTWARE, still gets its own section followed by a blank line.
    RegTreeKey root = Root();
    RegTreeKey& kdx = root.OpenOrCreateSubkey(L"SOFTWARE").OpenOrCreateSubkey(L"Kdx");
    std::vector<uint8_t> blob;
    for (uint8_t i = 0; i < 30; ++i)
    {
        blob.push_back(i);
    }
    // The empty name is the key's default value, written as a bare @.
    kdx.SetValue({L"", kRegSz, RegStringBytes(L"default")});
    kdx.SetValue({L"Path", kRegSz, RegStringBytes(L"C:\\Tools\\\"x\"")});
    kdx.SetValue({L"Count", kRegDword, RegDwordBytes(42)});
    kdx.SetValue({L"Big", kRegQword, RegQwordBytes(1)});
    kdx.SetValue({L"Blob", kRegBinary, blob});
    kdx.SetValue({L"Multi", kRegMultiSz, RegMultiStringBytes({L"a", L"b"})});
    kdx.SetValue({L"Exp", kRegExpandSz, RegStringBytes(L"%A%")});
    // A type with no text form of its own is written as hex(N), with N in lowercase hex; "Empty"
    // shows that zero bytes give "hex:" with nothing after it.
    kdx.SetValue({L"Raw", 0x12345, {0xAB}});
    kdx.SetValue({L"Empty", kRegBinary, {}});
    kdx.SetValue({L"Bare", kRegSz, Wide(L"hi")});
    kdx.OpenOrCreateSubkey(L"Zeta");
    kdx.OpenOrCreateSubkey(L"alpha").SetValue({L"n", kRegDword, RegDwordBytes(1)});

    // The "Blob" line breaks after 22 bytes: the 11 characters of "Blob"=hex: plus 22 bytes at
    // three characters each make 77, and the trailing backslash makes 78; continuation lines start
    // with two spaces.
    EXPECT_EQ(FormatRegFile(root),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kdx]\n"
              "@=\"default\"\n"
              "\"Path\"=\"C:\\\\Tools\\\\\\\"x\\\"\"\n"
              "\"Count\"=dword:0000002a\n"
              "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
              "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
              "  16,17,18,19,1a,1b,1c,1d\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
              "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
              "\"Raw\"=hex(12345):ab\n"
              "\"Empty\"=hex:\n"
              "\"Bare\"=hex(1):68,00,69,00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kdx\\alpha]\n"
              "\"n\"=dword:00000001\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kdx\\Zeta]\n"
              "\n");
}

TEST(RegFileTest, LongHexDataWrapsAtTheSameWidthOnEveryLine)
{
    RegTreeKey root = Root();
    // 100 bytes fill four full lines and part of a fifth.
    root.OpenOrCreateSubkey(L"K").SetValue({L"b", kRegBinary, std::vector<uint8_t>(100, 0x5A)});
    std::string text = FormatRegFile(root);
    size_t start = text.find("\"b\"=");
    ASSERT_NE(start, std::string::npos);
    std::vector<std::string> lines;
    // Collects the value's physical lines, stopping after the first one that does not end in a
    // continuation backslash.
    for (size_t end = text.find('\n', start); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (lines.back().back() != '\\')
        {
            break;
        }
    }
    // 23 bytes after the 8 characters of the name, 25 on each continuation line: no line passes 78 columns.
    const size_t bytesPerLine[] = {23, 25, 25, 25, 2};
    // 23 + 3 * 25 + 2 = 100, so these five lines account for every byte.
    ASSERT_EQ(lines.size(), std::size(bytesPerLine));
    for (size_t i = 0; i < lines.size(); ++i)
    {
        size_t count = 0;
        // Counts non-overlapping "5a" pairs; each byte is written as exactly these two characters.
        for (size_t pos = lines[i].find("5a"); pos != std::string::npos; pos = lines[i].find("5a", pos + 2))
        {
            ++count;
        }
        EXPECT_EQ(count, bytesPerLine[i]) << lines[i];
        if (i + 1 < lines.size())
        {
            // Worked: "b"=hex: is 8 characters, 8 + 23 * 3 = 77 and the backslash makes 78; a
            // continuation line is 2 + 25 * 3 + 1 = 78.
            EXPECT_EQ(lines[i].size(), 78u) << lines[i];
            EXPECT_EQ(lines[i].substr(lines[i].size() - 2), ",\\");
        }
        if (i > 0)
        {
            EXPECT_EQ(lines[i].substr(0, 4), "  5a");
        }
    }
    // Wrapping must not change the data: parsing the wrapped text gives back the tree it came
    // from.
    EXPECT_EQ(ParseRegFile(text, "wrapped.reg"), root);
}

TEST(RegFileTest, EveryTypeRoundTrips)
{
    // A value stored directly on the root, not in a subkey, must round-trip as well.
    RegTreeKey root = Root();
    root.SetValue({L"OnTheRoot", kRegDword, RegDwordBytes(3)});
    RegTreeKey& key =
        root.OpenOrCreateSubkey(L"SOFTWARE").OpenOrCreateSubkey(L"Gr\u00FC\u00DFe \u65E5\u672C");
    std::wstring emoji = L"smile ";
    emoji.push_back(static_cast<wchar_t>(0x1F600));
    key.SetValue({L"", kRegSz, RegStringBytes(L"the default")});
    key.SetValue({L"Sz", kRegSz, RegStringBytes(L"Gr\u00FC\u00DFe, \u65E5\u672C")});
    key.SetValue({L"Emoji", kRegSz, RegStringBytes(emoji)});
    key.SetValue({L"SzEmpty", kRegSz, RegStringBytes(L"")});
    // These four values have string type but data that is not one terminated string (none, no
    // terminator, two terminators, a NUL inside); the round trip must still give back exactly
    // these bytes.
    key.SetValue({L"SzNoData", kRegSz, {}});
    key.SetValue({L"SzBare", kRegSz, Wide(L"no terminator")});
    key.SetValue({L"SzTwoTerminators", kRegSz, Wide(std::wstring(L"x\0\0", 3))});
    key.SetValue({L"SzInnerNul", kRegSz, RegStringBytes(std::wstring(L"a\0b", 3))});
    // Escaping of CR, LF, quote and backslash, including a trailing backslash that must not be
    // read as escaping the closing quote.
    key.SetValue({L"SzEscapes", kRegSz, RegStringBytes(L"line 1\r\nline \"2\" \\ end\\")});
    key.SetValue({L"Expand", kRegExpandSz, RegStringBytes(L"%ProgramFiles%\\\u00C9t\u00E9")});
    key.SetValue({L"Multi", kRegMultiSz, RegMultiStringBytes({L"one", L"\u0434\u0432\u0430", emoji})});
    // A multi-string with no strings at all.
    key.SetValue({L"MultiEmpty", kRegMultiSz, RegMultiStringBytes({})});
    key.SetValue({L"Dword", kRegDword, RegDwordBytes(0xFFFFFFFF)});
    // Two bytes of dword-typed data, shorter than a dword, must come back as they are.
    key.SetValue({L"DwordShort", kRegDword, {1, 2}});
    key.SetValue({L"Qword", kRegQword, RegQwordBytes(0x8000000000000001ull)});
    key.SetValue({L"Binary", kRegBinary, std::vector<uint8_t>(300, 0xEE)});
    key.SetValue({L"BinaryEmpty", kRegBinary, {}});
    // kRegNone with one zero byte and the unknown type 0xFFFF0011 check that types without a text
    // form keep their data.
    key.SetValue({L"None", kRegNone, {0}});
    key.SetValue({L"Other", 0xFFFF0011, {9, 8, 7}});
    // Quotes, backslashes and a newline test escaping in value names; a value literally named "@"
    // must stay apart from the default value, which is written as a bare @.
    key.SetValue({L"name \"quoted\" \\ back\\slash\nnewline", kRegDword, RegDwordBytes(1)});
    key.SetValue({L"@", kRegSz, RegStringBytes(L"not the default")});
    key.OpenOrCreateSubkey(L"Empty Key");
    key.OpenOrCreateSubkey(L"\u00C4hnlich]"); // a section ends at the line's last ']'

    const std::string text = FormatRegFile(root);
    RegTreeKey parsed = ParseRegFile(text, "round-trip.reg");
    EXPECT_EQ(parsed, root);
    // Byte-identical re-formatting shows that FormatRegFile's output depends only on the tree, not
    // on how the tree was built.
    EXPECT_EQ(FormatRegFile(parsed), text) << "the same tree gives the same bytes";
}

TEST(RegFileTest, ReadsWhatTheSystemsEditorWrites)
{
    // Each line tests a variant the reader accepts: CRLF endings, ';' comment lines, a hex value
    // continued on an indented line, a value set and then deleted with =-, an upper-case DWORD
    // with fewer than 8 digits, spaces around the name and '=', single-digit bytes with a trailing
    // comma, and a section header naming an existing key in other case with a trailing backslash
    // and trailing spaces.
    const std::string content = "Windows Registry Editor Version 5.00\r\n"
                                "\r\n"
                                "; written by hand\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
                                "\"s\"=\"x\"\r\n"
                                "\"h\"=hex(2):25,00,\\\r\n"
                                "   41,00,00,00\r\n"
                                "\"gone\"=dword:1\r\n"
                                "\"gone\"=-\r\n"
                                "\"d\"=DWORD:A\r\n"
                                "  \"b\" = hex:0A,b,\r\n"
                                "\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B\\C]\r\n"
                                "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\B]\r\n"
                                "[hkey_local_machine\\software\\a\\]   \r\n"
                                "@=\"def\"\r\n"
                                "\"s\"=\"y\"\r\n";
    // Traced through the content: SOFTWARE\B\C is created and then removed together with B by the
    // [-...] line, so B is absent; "gone" is deleted; "s" is overwritten with "y" by the later
    // section for the same key; dword:A reads as 10; hex(2):25,00,41,00,00,00 is the terminated
    // string "%A".
    RegTreeKey expected = Root();
    RegTreeKey& a = expected.OpenOrCreateSubkey(L"SOFTWARE").OpenOrCreateSubkey(L"A");
    a.SetValue({L"s", kRegSz, RegStringBytes(L"y")});
    a.SetValue({L"h", kRegExpandSz, RegStringBytes(L"%A")});
    a.SetValue({L"d", kRegDword, RegDwordBytes(10)});
    a.SetValue({L"b", kRegBinary, {0x0A, 0x0B}});
    a.SetValue({L"", kRegSz, RegStringBytes(L"def")});

    struct Encoding
    {
        const char* name;
        std::string bytes;
    };
    std::string lf = content;
    // Turns each CRLF into LF by erasing the CR; the search resumes at pos because the LF now sits
    // there.
    for (size_t pos = lf.find("\r\n"); pos != std::string::npos; pos = lf.find("\r\n", pos))
    {
        lf.erase(pos, 1);
    }
    // The same content in four encodings must parse to the same tree.
    const Encoding encodings[] = {
        {"UTF-8, CRLF", content},
        {"UTF-8, LF", lf},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + content},
        {"UTF-16LE with BOM", Utf16LeWithBom(content)},
    };
    for (const Encoding& encoding : encodings)
    {
        EXPECT_EQ(ParseRegFile(encoding.bytes, "in.reg"), expected) << encoding.name;
    }
}

TEST(RegFileTest, HexDataWithNoBytesIsAnEmptyValueOfItsType)
{
    // For each type, "hex(N):" with no bytes gives a value of type N with empty data; snprintf
    // writes N in lowercase hex, as hex(7) for kRegMultiSz in the output above, and the
    // reformatted tree must parse back unchanged.
    for (uint32_t type : {kRegSz, kRegExpandSz, kRegMultiSz, kRegBinary, kRegDword, kRegNone})
    {
        char line[40];
        std::snprintf(line, sizeof(line), "\"v\"=hex(%x):\n", type);
        RegTreeKey parsed = ParseRegFile(kHead + "[HKEY_LOCAL_MACHINE\\A]\n" + line, "in.reg");
        const RegTreeValue* value = parsed.FindSubkey(L"A")->FindValue(L"v");
        ASSERT_NE(value, nullptr) << line;
        EXPECT_EQ(value->type, type) << line;
        EXPECT_TRUE(value->data.empty()) << line;
        EXPECT_EQ(ParseRegFile(FormatRegFile(parsed), "again.reg"), parsed) << line;
    }
}

TEST(RegFileTest, KeysAsDeepAsTheRegistryGoesLoad)
{
    // 512 levels of "k" are accepted; the malformed cases below refuse 513.
    RegTreeKey parsed =
        ParseRegFile(kHead + "[HKEY_LOCAL_MACHINE" + Path(512) + "]\n\"v\"=dword:1\n", "in.reg");
    const RegTreeKey* key = &parsed;
    // Descends one "k" at a time and stops early if a level is missing, so the null check below
    // catches a short path.
    for (int level = 0; level < 512 && key != nullptr; ++level)
    {
        key = key->FindSubkey(L"k");
    }
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->FindValue(L"v"), nullptr);
}

TEST(RegFileTest, NonAsciiTextReadsFromUtf16Files)
{
    const std::string content = "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xC3\x84pfel]\r\n"
                                "\"\xE6\x97\xA5\"=\"Gr\xC3\xBC\xC3\x9F"
                                "e\"\r\n";
    // The key is looked up under a name that differs from the stored one only in case, including a
    // non-ASCII letter, while the stored name keeps the spelling from the file.
    RegTreeKey parsed = ParseRegFile(Utf16LeWithBom(content), "in.reg");
    const RegTreeKey* key = parsed.FindSubkey(L"SOFTWARE")->FindSubkey(L"\u00E4PFEL");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, L"\u00C4pfel");
    ASSERT_NE(key->FindValue(L"\u65E5"), nullptr);
    EXPECT_EQ(key->FindValue(L"\u65E5")->data, RegStringBytes(L"Gr\u00FC\u00DFe"));
}

// One refused input: what names the case, content is the whole file, line is the 1-based line the
// error must report, and problem is a substring the message must contain.
struct MalformedCase
{
    const char* what;
    std::string content;
    uint32_t line;
    const char* problem;
};

class RegFileMalformedTest : public testing::TestWithParam<MalformedCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileMalformedTest,
    testing::Values(
        MalformedCase{"no header", "[HKEY_LOCAL_MACHINE\\A]\n", 1, "first line"},
        MalformedCase{"old header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n", 1, "first line"},
        MalformedCase{"empty file", "", 1, "first line"},
        MalformedCase{"value before a section", kHead + "\"a\"=dword:1\n", 3, "before the first [key]"},
        MalformedCase{"section without ]", kHead + "[HKEY_LOCAL_MACHINE\\A\n", 3, "must end with ']'"},
        MalformedCase{"another root", kHead + "[HKEY_CURRENT_USER\\A]\n", 3,
                      "only keys under HKEY_LOCAL_MACHINE"},
        MalformedCase{"root prefix only", kHead + "[HKEY_LOCAL_MACHINEX\\A]\n", 3, "only keys under"},
        MalformedCase{"empty key name", kHead + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3, "empty key name"},
        MalformedCase{"key path deeper than the registry goes",
                      kHead + "[HKEY_LOCAL_MACHINE" + Path(513) + "]\n", 3,
                      "513 levels (the registry allows 512)"},
        MalformedCase{"deletion deeper than the registry goes",
                      kHead + "[-HKEY_LOCAL_MACHINE" + Path(30000) + "]\n", 3, "30000 levels"},
        MalformedCase{"delete the root", kHead + "[-HKEY_LOCAL_MACHINE]\n", 3, "cannot be deleted"},
        MalformedCase{"value under a deletion", kHead + "[-HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\"\n", 4,
                      "under a deleted"},
        MalformedCase{"unclosed name", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a=dword:1\n", 4,
                      "no closing quote"},
        MalformedCase{"missing =", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\" dword:1\n", 4, "expected '='"},
        MalformedCase{"unclosed text", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\n", 4, "no closing quote"},
        MalformedCase{"text after text", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\" c\n", 4,
                      "after the closing"},
        MalformedCase{"unknown escape", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"C:\\Temp\"\n", 4,
                      "unknown escape '\\T'"},
        MalformedCase{"bad dword", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:12345678g\n", 4, "dword:"},
        MalformedCase{"long dword", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 4, "1 to 8"},
        MalformedCase{"empty dword", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:\n", 4, "1 to 8"},
        MalformedCase{"bad byte", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,0g\n", 4, "bad byte '0g'"},
        MalformedCase{"three-digit byte", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:100\n", 4, "bad byte"},
        MalformedCase{"empty byte", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,,02\n", 4, "bad byte ''"},
        MalformedCase{"bad byte on a continuation line",
                      kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,02,\\\n  03,\\\n  zz\n", 6,
                      "bad byte 'zz'"},
        MalformedCase{"continuation at the end", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\", 4,
                      "ends inside a continued line"},
        MalformedCase{"bad hex type", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(x):01\n", 4, "hex(N)"},
        MalformedCase{"unclosed hex type", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(2:01\n", 4, "hex(N)"},
        MalformedCase{"unknown data", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=str:\"x\"\n", 4,
                      "expected \"text\""},
        MalformedCase{"stray text", kHead + "[HKEY_LOCAL_MACHINE\\A]\nname=1\n", 4,
                      "expected a [key] section"},
        MalformedCase{"invalid UTF-8", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"\xC3\x28\"\n", 4,
                      "invalid UTF-8"},
        MalformedCase{"big-endian UTF-16", std::string("\xFE\xFF\x00W", 4), 1, "big-endian"},
        MalformedCase{"UTF-16 cut in half", std::string("\xFF\xFEW\x00\n\x00x", 7), 2, "half a character"}),
    [](const testing::TestParamInfo<MalformedCase>& info)
    {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_', turning "no header" into no_header.
        std::string name;
        for (char c : std::string(info.param.what))
        {
            name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        }
        return name;
    });

TEST_P(RegFileMalformedTest, IsRefusedWithFileLineAndProblemAndLeftAlone)
{
    const MalformedCase& c = GetParam();
    CScopedTempDir dir;
    const std::filesystem::path file = dir.Path() / "machine.reg";
    WriteBytes(file, c.content);
    try
    {
        // The constructor loads the file, so a refused file throws here and the FAIL is never
        // reached.
        CSimRegistry registry(file);
        FAIL() << "the file was accepted";
    }
    catch (const CRegFileError& error)
    {
        EXPECT_EQ(error.File(), file);
        EXPECT_EQ(error.Line(), c.line);
        EXPECT_NE(error.Problem().find(c.problem), std::string::npos) << error.Problem();
        // The message joins file, line and problem as file:line: problem.
        EXPECT_EQ(std::string(error.what()),
                  file.string() + ":" + std::to_string(c.line) + ": " + error.Problem());
    }
    // The refused file keeps its bytes, and nothing else, such as a temporary file, appears beside
    // it.
    EXPECT_EQ(ReadBytes(file), c.content);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"machine.reg"});
}

TEST(RegFileTest, ARefusedLoadWritesNothingAfterwards)
{
    CScopedTempDir dir;
    const std::filesystem::path good = dir.Path() / "good.reg";
    const std::filesystem::path bad = dir.Path() / "bad.reg";
    const std::string badContent = kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=oops\n";
    WriteBytes(bad, badContent);
    // The registry starts on good.reg, which the write below creates; goodContent holds its state
    // before the refused load.
    CSimRegistry registry(good);
    registry.WriteDword(L"SOFTWARE\\A", L"v", 1);
    const std::string goodContent = ReadBytes(good);

    // A refused Load throws without taking any of the bad file's tree.
    EXPECT_THROW(registry.Load(bad), CRegFileError);
    EXPECT_FALSE(registry.BackingFile());
    EXPECT_EQ(registry.ReadDword(L"SOFTWARE\\A", L"v"), 1u) << "the tree is as it was";

    // With no backing file this write changes only memory, so both files keep their bytes.
    registry.WriteDword(L"SOFTWARE\\A", L"v", 2);
    EXPECT_EQ(ReadBytes(bad), badContent);
    EXPECT_EQ(ReadBytes(good), goodContent);
}

TEST(RegFileTest, WritingReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    CScopedTempDir dir;
    const std::filesystem::path file = dir.Path() / "machine.reg";
    RegTreeKey root = Root();
    root.OpenOrCreateSubkey(L"SOFTWARE").SetValue({L"v", kRegDword, RegDwordBytes(1)});

    // WriteRegFile stores exactly FormatRegFile's bytes and leaves only the target file in the
    // directory.
    WriteRegFile(file, root);
    EXPECT_EQ(ReadBytes(file), FormatRegFile(root));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"machine.reg"});

    // A reader that opened the old file keeps reading the old file: it was replaced, not rewritten in place.
    WriteBytes(file, "old content");
    // Opened on the old content before the write and read only after it.
    std::ifstream oldReader(file, std::ios::binary);
    WriteRegFile(file, root);
    std::string seenByOldReader((std::istreambuf_iterator<char>(oldReader)),
                                std::istreambuf_iterator<char>());
    EXPECT_EQ(seenByOldReader, "old content");
    EXPECT_EQ(ReadBytes(file), FormatRegFile(root));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"machine.reg"});
}

TEST(RegFileTest, AFailedWriteNamesTheFile)
{
    CScopedTempDir dir;
    // The parent directory does not exist, so the write cannot create its file.
    const std::filesystem::path file = dir.Path() / "missing" / "machine.reg";
    try
    {
        WriteRegFile(file, Root());
        FAIL() << "written into a missing directory";
    }
    catch (const CRegFileError& error)
    {
        EXPECT_EQ(error.File(), file);
        EXPECT_EQ(error.Line(), 0u);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
    // The failed write creates neither the directory nor any file, and reading the path afterwards
    // is refused with CRegFileError as well.
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_THROW(ReadRegFile(file), CRegFileError);
}

} // namespace
} // namespace kdx::sim
