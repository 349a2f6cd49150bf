/*
 * Converts between a RegTreeKey tree rooted at HKEY_LOCAL_MACHINE and .reg text. Writing goes
 * FormatRegFile, then FormatKey recursively per key, then FormatValue per value, which picks the
 * "text", dword: or hex form; WriteRegFile hands the bytes to WriteFileAtomically. Reading goes
 * ReadRegFile, then ParseRegFile, then DecodeLines, which picks the encoding by byte order mark
 * and splits into lines, then CRegTextParser. In the parser each section line sets a current-key
 * pointer that the following value lines write into. Every problem is thrown as CRegFileError with
 * a 1-based line number, or 0 for file access.
 */
#include "platform/sim/RegFile.h"

#include "platform/sim/AtomicFile.h"
#include "platform/sim/RegNames.h"
#include "platform/sim/Utf16.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace kdx::sim
{

namespace
{
constexpr std::wstring_view kHeader = L"Windows Registry Editor Version 5.00";
// Hex data lines end by this column, then ",\": the width the system's editor wraps at.
constexpr size_t kHexLineWidth = 77;
// The system's registry is at most this many keys deep; deeper paths are refused before a tree that deep is
// built (its code walks keys recursively).
constexpr size_t kMaxKeyDepth = 512;

std::string Describe(const std::filesystem::path& file, uint32_t line, const std::string& problem)
{
    return file.string() + (line == 0 ? std::string() : ":" + std::to_string(line)) + ": " + problem;
}

// Data of these types is wchar_t in memory but UTF-16LE in hex(N) text, so FormatValue and
// ParseValue convert only for them.
bool IsStringType(uint32_t type)
{
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

std::wstring_view TrimLeft(std::wstring_view text)
{
    while (!text.empty() && IsBlank(text.front()))
    {
        text.remove_prefix(1);
    }
    return text;
}

std::wstring_view TrimRight(std::wstring_view text)
{
    while (!text.empty() && IsBlank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// Compares with registry name rules (RegUpcase), so "hkey_local_machine" and "DWORD:" match too.
bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size() && RegNamesEqual(text.substr(0, prefix.size()), prefix);
}

// Answers -1 for anything but 0-9, a-f, A-F; callers treat a negative digit as failure.
int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
    {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f')
    {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F')
    {
        return c - L'A' + 10;
    }
    return -1;
}

// 1 to maxDigits hex digits and nothing else.
std::optional<uint32_t> ParseHexNumber(std::wstring_view text, size_t maxDigits)
{
    // No trimming happens here, so a blank anywhere fails; callers trim first where blanks are
    // allowed. With maxDigits at most 8, the shifts below never lose bits.
    if (text.empty() || text.size() > maxDigits)
    {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (wchar_t c : text)
    {
        int digit = HexDigit(c);
        if (digit < 0)
        {
            return std::nullopt;
        }
        // Each digit shifts in four bits, e.g. "1f" gives 0x1 then 0x1f.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

// Error messages are std::string, so names are shown in UTF-8 between single quotes.
std::string Quote(std::wstring_view text)
{
    return "'" + WideToUtf8(text) + "'";
}

// --- Writing ---

std::wstring Escape(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    // Produces exactly the four escapes ParseQuoted accepts, so escaped text reads back unchanged.
    for (wchar_t c : text)
    {
        switch (c)
        {
            case L'\\':
                out += L"\\\\";
                break;
            case L'"':
                out += L"\\\"";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::vector<uint8_t> WideDataToUtf16Le(const std::vector<uint8_t>& data)
{
    // Goes through wide text to UTF-16 units, then writes each unit low byte first; unit 0x00E9
    // becomes e9,00.
    std::u16string units = WideToUtf16(RegBytesToWide(data));
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::vector<uint8_t> Utf16LeToWideData(const std::vector<uint8_t>& bytes)
{
    // bytes.size() / 2 drops a trailing odd byte, so 5 bytes give 2 units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
    {
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    std::wstring wide = Utf16ToWide(units);
    std::vector<uint8_t> data(wide.size() * sizeof(wchar_t));
    if (!data.empty()) // hex(1): with no bytes: an empty vector has no buffer, which memcpy must not be given
    {
        std::memcpy(data.data(), wide.data(), data.size());
    }
    return data;
}

// "text" reads back as the text and one terminator; only data of exactly that shape may be written so.
std::optional<std::wstring> AsPlainText(const RegTreeValue& value)
{
    // Only REG_SZ data holding a whole number of wchar_t, at least one, can be written as "text".
    if (value.type != kRegSz || value.data.empty() || value.data.size() % sizeof(wchar_t) != 0)
    {
        return std::nullopt;
    }
    std::wstring text = RegBytesToWide(value.data);
    // The last character must be the single terminator that reading "text" adds back.
    if (text.back() != L'\0')
    {
        return std::nullopt;
    }
    text.pop_back();
    // Any character WideToUtf16 reports invalid, or a NUL before the end, would not read back byte
    // for byte, so such data falls back to hex(1).
    size_t invalid = 0;
    WideToUtf16(text, &invalid);
    if (invalid != 0 || text.find(L'\0') != std::wstring::npos)
    {
        return std::nullopt;
    }
    return text;
}

// lineStart is where the current output line begins; for the first line that is the start of the
// value line, so the name and the "hex...:" prefix count toward the width. A wrap happens after a
// comma when another "xx," would pass kHexLineWidth. Continuation lines start with two blanks and
// hold 25 bytes: 2 + 3 * 25 = 77.
void AppendHex(std::string& out, size_t lineStart, const std::vector<uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
        // The last byte gets no comma and no wrap, so hex data never ends in ",\".
        if (i + 1 == bytes.size())
        {
            break;
        }
        out.push_back(',');
        if (out.size() - lineStart + 3 > kHexLineWidth)
        {
            out += "\\\n  ";
            // Minus 2 points at the indent, so the two blanks count toward the new line's width.
            lineStart = out.size() - 2;
        }
    }
}

void FormatValue(std::string& out, const RegTreeValue& value)
{
    // Recorded before the name is written, so AppendHex measures the first line from its very
    // start.
    size_t lineStart = out.size();
    // An empty name is the default value, written as @.
    out += value.name.empty() ? std::string("@") : "\"" + WideToUtf8(Escape(value.name)) + "\"";
    out += '=';
    if (std::optional<std::wstring> text = AsPlainText(value))
    {
        out += "\"" + WideToUtf8(Escape(*text)) + "\"";
    }
    else if (value.type == kRegDword && value.data.size() == sizeof(uint32_t))
    {
        uint32_t number = 0;
        std::memcpy(&number, value.data.data(), sizeof(number));
        char buffer[16];
        // Pads to eight digits: 1 becomes dword:00000001.
        std::snprintf(buffer, sizeof(buffer), "dword:%08x", number);
        out += buffer;
    }
    else
    {
        if (value.type == kRegBinary)
        {
            out += "hex:";
        }
        else
        {
            char buffer[24];
            // The type is lowercase hex without padding, e.g. 7 gives "hex(7):"; 24 bytes hold
            // "hex(ffffffff):".
            std::snprintf(buffer, sizeof(buffer), "hex(%x):", value.type);
            out += buffer;
        }
        AppendHex(out, lineStart, IsStringType(value.type) ? WideDataToUtf16Le(value.data) : value.data);
    }
    out += '\n';
}

void FormatKey(std::string& out, const RegTreeKey& key, const std::wstring& path, bool bRoot)
{
    // Every non-root key gets a section even without values, so empty keys survive a round trip;
    // the root's section is left out when it has no values, but its subkeys are still visited.
    if (!bRoot || !key.values.empty())
    {
        out += "[" + WideToUtf8(path) + "]\n";
        for (const RegTreeValue& value : key.values)
        {
            FormatValue(out, value);
        }
        out += '\n';
    }
    for (const RegTreeKey& subkey : key.subkeys)
    {
        // Depth first: a key's section comes before its subkeys' sections. The recursion is as
        // deep as the tree, which the parser caps at kMaxKeyDepth.
        FormatKey(out, subkey, path + L"\\" + subkey.name, false);
    }
}

// --- Reading ---

std::vector<std::wstring> SplitLines(std::wstring_view text)
{
    // Always answers at least one line; a trailing '\n' gives a final empty line, so "a\nb\n"
    // gives "a", "b", "".
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (true)
    {
        size_t end = text.find(L'\n', start);
        lines.emplace_back(
            text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
        if (end == std::wstring_view::npos)
        {
            return lines;
        }
        start = end + 1;
    }
}

std::vector<std::wstring> DecodeLines(std::string_view bytes, const std::filesystem::path& file)
{
    // Bytes FF FE start UTF-16LE, FE FF is refused, and anything else is UTF-8, with an optional
    // EF BB BF skipped.
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    std::vector<std::wstring> lines;
    if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE)
    {
        // Units start after the two mark bytes; an odd trailing byte is left out here and reported
        // below.
        std::u16string units((bytes.size() - 2) / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
        {
            units[i] = static_cast<char16_t>(byteAt(2 + 2 * i) | (byteAt(3 + 2 * i) << 8));
        }
        lines = SplitLines(Utf16ToWide(units));
        if (bytes.size() % 2 != 0)
        {
            // The half character is at the end, so the error names the last line.
            throw CRegFileError(file, static_cast<uint32_t>(lines.size()),
                                "the UTF-16 text ends in half a character");
        }
    }
    else if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF)
    {
        throw CRegFileError(file, 1, "big-endian UTF-16 is not supported (save as UTF-16LE or UTF-8)");
    }
    else
    {
        if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF)
        {
            bytes.remove_prefix(3);
        }
        size_t start = 0;
        // The <= bound gives a final empty line after a trailing '\n', as SplitLines does. Empty
        // input gives one empty line, which then fails the header check. Decoding line by line
        // lets an invalid UTF-8 error name its line.
        while (start <= bytes.size())
        {
            size_t end = bytes.find('\n', start);
            std::string_view piece =
                bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            size_t invalid = 0;
            lines.push_back(Utf8ToWide(piece, &invalid));
            if (invalid != 0)
            {
                throw CRegFileError(file, static_cast<uint32_t>(lines.size()), "invalid UTF-8 text");
            }
            if (end == std::string_view::npos)
            {
                break;
            }
            start = end + 1;
        }
    }
    for (std::wstring& line : lines)
    {
        // Removes one CR per line, so CRLF and LF files parse alike.
        if (!line.empty() && line.back() == L'\r')
        {
            line.pop_back();
        }
    }
    return lines;
}

// Builds a tree from decoded lines; Parse moves m_root out, so it is called once per parser.
class CRegTextParser
{
  public:
    CRegTextParser(const std::filesystem::path& file, std::vector<std::wstring> lines)
        : m_file(file), m_lines(std::move(lines))
    {
        // The root stands for HKEY_LOCAL_MACHINE; sections name paths below it.
        m_root.name = std::wstring(kHKeyLocalMachineName);
    }

    RegTreeKey Parse()
    {
        // Trailing blanks after the header are tolerated.
        if (m_lines.empty() || TrimRight(m_lines[0]) != kHeader)
        {
            Fail(1, "the first line must be \"Windows Registry Editor Version 5.00\"");
        }
        for (size_t i = 1; i < m_lines.size(); ++i)
        {
            std::wstring_view text = TrimRight(TrimLeft(m_lines[i]));
            // A ';' counts as a comment only as the first character after leading blanks.
            if (text.empty() || text.front() == L';')
            {
                continue;
            }
            if (text.front() == L'[')
            {
                ParseSection(text, LineNumber(i));
            }
            else if (text.front() == L'"' || text.front() == L'@')
            {
                // ParseValue answers the index of the last line it consumed, so continuation lines
                // are not parsed again.
                i = ParseValue(i);
            }
            else
            {
                Fail(LineNumber(i), "expected a [key] section, a value or a comment, found " + Quote(text));
            }
        }
        return std::move(m_root);
    }

  private:
    // Where each physical line of a continued value starts in the joined text.
    struct Segment
    {
        size_t offset;
        uint32_t line;
    };

    // Turns a 0-based line index into the 1-based number used in errors.
    static uint32_t LineNumber(size_t index) { return static_cast<uint32_t>(index + 1); }

    [[noreturn]] void Fail(uint32_t line, std::string problem) const
    {
        throw CRegFileError(m_file, line, std::move(problem));
    }

    static uint32_t LineAt(const std::vector<Segment>& segments, size_t offset)
    {
        uint32_t line = segments.front().line;
        for (const Segment& segment : segments)
        {
            if (segment.offset <= offset)
            {
                line = segment.line;
            }
        }
        return line;
    }

    void ParseSection(std::wstring_view text, uint32_t line)
    {
        // text is trimmed and starts with '[', so a lone "[" fails here as well.
        if (text.back() != L']')
        {
            Fail(line, "a [key] section must end with ']'");
        }
        std::wstring_view inner = text.substr(1, text.size() - 2);
        bool bDelete = !inner.empty() && inner.front() == L'-';
        if (bDelete)
        {
            inner.remove_prefix(1);
        }
        size_t rootLength = kHKeyLocalMachineName.size();
        // The root name must match case-insensitively and be followed by '\' or the end, so
        // "HKEY_LOCAL_MACHINEX" is refused.
        if (!StartsWithIgnoreCase(inner, kHKeyLocalMachineName) ||
            (inner.size() > rootLength && inner[rootLength] != L'\\'))
        {
            Fail(line, "only keys under HKEY_LOCAL_MACHINE can be loaded, found " + Quote(inner));
        }
        std::optional<std::vector<std::wstring_view>> names =
            SplitRegPath(inner.substr(std::min(rootLength + 1, inner.size())));
        if (!names)
        {
            Fail(line, "an empty key name in " + Quote(inner));
        }
        if (names->size() > kMaxKeyDepth)
        {
            Fail(line, "a key path of " + std::to_string(names->size()) + " levels (the registry allows " +
                           std::to_string(kMaxKeyDepth) + ")");
        }
        if (!bDelete)
        {
            RegTreeKey* pKey = &m_root;
            for (std::wstring_view name : *names)
            {
                // Missing keys along the path are created and existing ones reopened, so a
                // repeated section adds to the same key.
                pKey = &pKey->OpenOrCreateSubkey(name);
            }
            m_pCurrent = pKey;
            m_bDeletedSection = false;
            return;
        }
        if (names->empty())
        {
            Fail(line, "HKEY_LOCAL_MACHINE itself cannot be deleted");
        }
        RegTreeKey* pParent = &m_root;
        // Walks to the parent without creating keys; when an ancestor is missing there is nothing
        // to delete and this is no error.
        for (size_t i = 0; i + 1 < names->size() && pParent != nullptr; ++i)
        {
            pParent = pParent->FindSubkey((*names)[i]);
        }
        if (pParent != nullptr)
        {
            pParent->DeleteSubkey(names->back());
        }
        // With no current key, value lines after a [-key] are refused until the next section.
        m_pCurrent = nullptr;
        m_bDeletedSection = true;
    }

    // Reads a quoted name or text starting at pos (the opening quote); pos ends after the closing quote.
    std::wstring ParseQuoted(std::wstring_view text, size_t& pos, const std::vector<Segment>& segments) const
    {
        // Only \\, \", \n and \r are accepted; any other escape, including a backslash at the very
        // end, fails at the line LineAt finds for it.
        std::wstring out;
        for (size_t i = pos + 1; i < text.size(); ++i)
        {
            wchar_t c = text[i];
            if (c == L'"')
            {
                pos = i + 1;
                return out;
            }
            if (c != L'\\')
            {
                out.push_back(c);
                continue;
            }
            wchar_t next = i + 1 < text.size() ? text[i + 1] : L'\0';
            switch (next)
            {
                case L'\\':
                case L'"':
                    out.push_back(next);
                    break;
                case L'n':
                    out.push_back(L'\n');
                    break;
                case L'r':
                    out.push_back(L'\r');
                    break;
                default:
                    Fail(LineAt(segments, i),
                         "an unknown escape " + Quote(text.substr(i, 2)) + " in quoted text");
            }
            ++i;
        }
        // Reported at the line of the opening quote.
        Fail(LineAt(segments, pos), "quoted text has no closing quote");
    }

    std::vector<uint8_t> ParseHexBytes(std::wstring_view text, size_t offset,
                                       const std::vector<Segment>& segments) const
    {
        // Items are comma-separated, 1 or 2 hex digits each after trimming. "hex:" with nothing
        // after it gives no bytes, since the loop does not run. One trailing comma is allowed
        // after at least one byte ("01,02,"), but an empty item elsewhere, as in "01,,02" or a
        // lone ",", fails.
        std::vector<uint8_t> bytes;
        size_t pos = offset;
        while (pos < text.size())
        {
            size_t comma = text.find(L',', pos);
            size_t end = comma == std::wstring_view::npos ? text.size() : comma;
            std::wstring_view item = TrimRight(TrimLeft(text.substr(pos, end - pos)));
            bool bLastAndEmpty = item.empty() && comma == std::wstring_view::npos && !bytes.empty();
            if (!bLastAndEmpty)
            {
                std::optional<uint32_t> byte = ParseHexNumber(item, 2);
                if (!byte)
                {
                    Fail(LineAt(segments, pos), "a bad byte " + Quote(item) + " in hex data");
                }
                bytes.push_back(static_cast<uint8_t>(*byte));
            }
            if (comma == std::wstring_view::npos)
            {
                break;
            }
            pos = comma + 1;
        }
        return bytes;
    }

    // Parses the value starting at line index; answers the index of its last line.
    size_t ParseValue(size_t index)
    {
        // Any line whose trimmed text ends in '\' joins the next line, the backslash removed, so
        // "01,02,\" and "03" become "01,02,03".
        uint32_t first = LineNumber(index);
        if (m_pCurrent == nullptr)
        {
            Fail(first, m_bDeletedSection ? "a value under a deleted [-key]"
                                          : "a value before the first [key] section");
        }
        std::wstring text;
        std::vector<Segment> segments;
        std::wstring_view piece = TrimRight(TrimLeft(m_lines[index]));
        while (true)
        {
            // Recorded before the piece is appended, so its offset is where this line's text
            // begins.
            segments.push_back(Segment{text.size(), LineNumber(index)});
            bool bContinued = !piece.empty() && piece.back() == L'\\';
            if (bContinued)
            {
                piece.remove_suffix(1);
            }
            text += piece;
            if (!bContinued)
            {
                break;
            }
            // A continuation on the last line has nowhere to go.
            if (++index == m_lines.size())
            {
                Fail(LineNumber(index - 1), "the file ends inside a continued line");
            }
            piece = TrimRight(TrimLeft(m_lines[index]));
        }

        RegTreeValue value;
        size_t pos = 0;
        // text is never empty here: Parse calls this only for a line starting with '"' or '@'.
        if (text.front() == L'@')
        {
            pos = 1;
        }
        else
        {
            value.name = ParseQuoted(text, pos, segments);
        }
        while (pos < text.size() && IsBlank(text[pos]))
        {
            ++pos;
        }
        if (pos == text.size() || text[pos] != L'=')
        {
            Fail(LineAt(segments, pos), "expected '=' after the value name");
        }
        ++pos;
        while (pos < text.size() && IsBlank(text[pos]))
        {
            ++pos;
        }
        std::wstring_view data = std::wstring_view(text).substr(pos);

        // "-" deletes the value, which for @ is the default value, whose name is empty.
        if (data == L"-")
        {
            m_pCurrent->DeleteValue(value.name);
        }
        else if (!data.empty() && data.front() == L'"')
        {
            size_t end = pos;
            std::wstring content = ParseQuoted(text, end, segments);
            // The joined text is already trimmed, so anything at all after the closing quote
            // fails.
            if (!TrimLeft(std::wstring_view(text).substr(end)).empty())
            {
                Fail(LineAt(segments, end), "text after the closing quote");
            }
            value.type = kRegSz;
            value.data = RegStringBytes(content);
            m_pCurrent->SetValue(std::move(value));
        }
        else if (StartsWithIgnoreCase(data, L"dword:"))
        {
            // The digits must follow "dword:" directly, with no blanks: dword:ff gives 255.
            std::optional<uint32_t> number = ParseHexNumber(data.substr(6), 8);
            if (!number)
            {
                Fail(first, "dword: needs 1 to 8 hex digits, found " + Quote(data.substr(6)));
            }
            value.type = kRegDword;
            value.data = RegDwordBytes(*number);
            m_pCurrent->SetValue(std::move(value));
        }
        else if (StartsWithIgnoreCase(data, L"hex:") || StartsWithIgnoreCase(data, L"hex("))
        {
            // For "hex:" the colon is at 3; for "hex(7):" the ')' is at 5, and the colon must be
            // right after it, at 6.
            size_t colon = data.find(L':');
            value.type = kRegBinary;
            // The prefix checks above leave only ':' or '(' at index 3.
            if (data[3] == L'(')
            {
                size_t close = data.find(L')');
                // An empty "hex():" or one without ')' fails, as does a type of more than 8
                // digits.
                std::optional<uint32_t> type = close == std::wstring_view::npos
                                                   ? std::nullopt
                                                   : ParseHexNumber(data.substr(4, close - 4), 8);
                if (!type || colon != close + 1)
                {
                    Fail(first,
                         "hex(N): needs a type of 1 to 8 hex digits, found " + Quote(data.substr(0, colon)));
                }
                value.type = *type;
            }
            // The offset is into the joined text, so LineAt can name the line holding a bad byte.
            std::vector<uint8_t> bytes = ParseHexBytes(text, pos + colon + 1, segments);
            value.data = IsStringType(value.type) ? Utf16LeToWideData(bytes) : std::move(bytes);
            m_pCurrent->SetValue(std::move(value));
        }
        else
        {
            Fail(first, "expected \"text\", dword:, hex: or hex(N): after '=', found " + Quote(data));
        }
        // For a one-line value this is the index passed in.
        return index;
    }

    // A reference to the caller's path; the parser must not outlive it, which holds in
    // ParseRegFile.
    const std::filesystem::path& m_file;
    std::vector<std::wstring> m_lines;
    RegTreeKey m_root;
    RegTreeKey* m_pCurrent = nullptr; // the key of the current section; null before one and in [-key]
    // Only picks the message when a value has no current key.
    bool m_bDeletedSection = false;
};
} // namespace

// what() carries the combined "file:line: problem" text, while the parts stay available one by
// one.
CRegFileError::CRegFileError(std::filesystem::path file, uint32_t line, std::string problem)
    : std::runtime_error(Describe(file, line, problem)), m_file(std::move(file)), m_line(line),
      m_problem(std::move(problem))
{
}

std::string FormatRegFile(const RegTreeKey& root)
{
    // The header is followed by a blank line, then the sections.
    std::string out = WideToUtf8(kHeader) + "\n\n";
    FormatKey(out, root, std::wstring(kHKeyLocalMachineName), true);
    return out;
}

RegTreeKey ParseRegFile(std::string_view bytes, const std::filesystem::path& fileName)
{
    // The parser is a temporary that lives until the end of this statement, so its reference to
    // fileName stays valid.
    return CRegTextParser(fileName, DecodeLines(bytes, fileName)).Parse();
}

RegTreeKey ReadRegFile(const std::filesystem::path& file)
{
    // Binary mode keeps CR bytes and byte order marks for DecodeLines to handle.
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        throw CRegFileError(file, 0, std::string("cannot open: ") + std::strerror(errno));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as a failure: reaching the end of the file sets eof and fail, which are
    // expected here.
    if (in.bad())
    {
        throw CRegFileError(file, 0, "cannot read");
    }
    return ParseRegFile(bytes, file);
}

void WriteRegFile(const std::filesystem::path& file, const RegTreeKey& root)
{
    try
    {
        WriteFileAtomically(file, FormatRegFile(root));
    }
    catch (const std::system_error& error)
    {
        throw CRegFileError(file, 0, error.what());
    }
}

} // namespace kdx::sim
