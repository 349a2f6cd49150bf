/*
 * Parses a resource-compiler script, with a header of #define lines, into SimResources: its string
 * table, icon file names, menus and dialog templates. ParseResourceScript first runs CLexer over
 * the header, whose directives ReadDirective turns into a map of defines. It then lexes the
 * script, whose own #define lines go into the same map. CScriptReader walks the script's tokens
 * only after both files are fully lexed, so a name defined anywhere in either file can be used
 * throughout the script. Names resolve first from those defines and then from a built-in table of
 * style and language constants. LANGUAGE statements, version information, manifests and resources
 * of numbered types are read and dropped, and malformed script text throws CResourceScriptError
 * with a file name and line.
 */
#include "platform/sim/SimResources.h"

#include "platform/Desktop.h"
#include "platform/Text.h"
#include "platform/sim/Utf16.h"

#include <cctype>
#include <optional>

namespace kdx::sim
{

namespace
{

// The style and language names a script may use, with their values.
const std::map<std::string, int64_t, std::less<>>& KnownNames()
{
    // Built once, on first use, as a function-local static. Term looks here only after the
    // defines, so a #define of the same name wins. DS_SHELLFONT is DS_SETFONT | DS_FIXEDSYS (0x40
    // | 0x8), and SUBLANG_DEFAULT and SUBLANG_ENGLISH_US share the value 1.
    static const std::map<std::string, int64_t, std::less<>> names = {
        {"WS_POPUP", 0x80000000},  {"WS_CHILD", 0x40000000},  {"WS_VISIBLE", 0x10000000},
        {"WS_CAPTION", 0xC00000},  {"WS_BORDER", 0x800000},   {"WS_DLGFRAME", 0x400000},
        {"WS_SYSMENU", 0x80000},   {"WS_GROUP", 0x20000},     {"WS_TABSTOP", 0x10000},
        {"DS_FIXEDSYS", 0x8},      {"DS_SETFONT", 0x40},      {"DS_MODALFRAME", 0x80},
        {"DS_CENTER", 0x800},      {"DS_SHELLFONT", 0x48},    {"SS_LEFT", 0x0},
        {"SS_CENTER", 0x1},        {"SS_RIGHT", 0x2},         {"SS_ICON", 0x3},
        {"SS_NOPREFIX", 0x80},     {"SS_CENTERIMAGE", 0x200}, {"LANG_NEUTRAL", 0},
        {"SUBLANG_NEUTRAL", 0},    {"LANG_ENGLISH", 0x09},    {"SUBLANG_ENGLISH_US", 0x01},
        {"SUBLANG_DEFAULT", 0x01}, {"VS_VERSION_INFO", 1},    {"RT_MANIFEST", 24},
    };
    return names;
}

// CLexer::Tokens appends one End token as the last token of every list, and CScriptReader relies
// on it being there.
enum class ETokenKind
{
    Name,
    Number,
    String,
    Punct,
    End,
};

struct CToken
{
    ETokenKind kind = ETokenKind::End;
    std::string text; // a name, a string's contents (escapes resolved), or the punctuation
    // Set only for Number tokens, from ParseNumber.
    int64_t number = 0;
    // The line the token starts on; CScriptReader reports errors with the current token's line.
    uint32_t line = 0;
};

// Splits a script into tokens; preprocessor lines are handed to onDirective instead.
class CLexer
{
  public:
    // Keeps a view of the text and a reference to the name, so both must outlive the lexer; every
    // caller here uses a lexer only within the statement that creates it.
    CLexer(std::string_view text, const std::string& name) : m_text(text), m_name(name) {}

    // Scans the text in one pass, calling onDirective at once for each directive line it meets,
    // and ends the list with an End token whose text, "end of file", appears in errors when input
    // runs out. m_at and m_line are never reset, so a second call yields only End.
    template <class OnDirective> std::vector<CToken> Tokens(OnDirective onDirective)
    {
        std::vector<CToken> tokens;
        // True at the start of the text and after each newline; skipped whitespace leaves it set,
        // so an indented # still starts a directive.
        bool lineStart = true;
        while (m_at < m_text.size())
        {
            char c = m_text[m_at];
            // Lines are counted here and inside block comments; the // and directive branches stop
            // on the newline so that this branch counts it and sets lineStart.
            if (c == '\n')
            {
                ++m_line;
                ++m_at;
                lineStart = true;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c)))
            {
                ++m_at;
                continue;
            }
            if (c == '/' && Peek(1) == '/')
            {
                SkipTo('\n');
                continue;
            }
            if (c == '/' && Peek(1) == '*')
            {
                SkipComment();
                continue;
            }
            if (c == '#' && lineStart)
            {
                // The directive runs from the # to the end of its line, or of the text, without
                // the newline. For "#define A 1\n", onDirective gets "#define A 1" and the current
                // line, and m_at is left on the newline.
                size_t end = m_text.find('\n', m_at);
                std::string_view directive =
                    m_text.substr(m_at, end == std::string_view::npos ? end : end - m_at);
                onDirective(directive, m_line);
                m_at = end == std::string_view::npos ? m_text.size() : end;
                continue;
            }
            // Once a token has been read, a later # on the same line is a Punct token, not a
            // directive.
            lineStart = false;
            tokens.push_back(Next());
        }
        tokens.push_back(CToken{ETokenKind::End, "end of file", 0, m_line});
        return tokens;
    }

    // Reports the line the lexer has reached; for an unclosed comment that is the text's last
    // line.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw CResourceScriptError(m_name, m_line, what);
    }

  private:
    // Answers '\0' past the end, so look-ahead needs no bounds check by the caller.
    char Peek(size_t ahead) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }

    void SkipTo(char c)
    {
        while (m_at < m_text.size() && m_text[m_at] != c)
        {
            ++m_at;
        }
    }

    void SkipComment()
    {
        m_at += 2;
        while (m_at < m_text.size() && !(m_text[m_at] == '*' && Peek(1) == '/'))
        {
            m_line += m_text[m_at] == '\n' ? 1 : 0;
            ++m_at;
        }
        if (m_at >= m_text.size())
        {
            Fail("a comment is not closed");
        }
        m_at += 2;
    }

    CToken Next()
    {
        CToken token;
        token.line = m_line;
        char c = m_text[m_at];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            token.kind = ETokenKind::Name;
            while (m_at < m_text.size() &&
                   (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_'))
            {
                token.text += m_text[m_at++];
            }
            return token;
        }
        // A number takes the whole run of letters and digits, so suffixes and hex digits stay with
        // it: "0x1Fu" is one token, and "12ab" is refused by ParseNumber rather than split into a
        // number and a name.
        if (std::isdigit(static_cast<unsigned char>(c)))
        {
            token.kind = ETokenKind::Number;
            size_t end = m_at;
            while (end < m_text.size() && std::isalnum(static_cast<unsigned char>(m_text[end])))
            {
                ++end;
            }
            token.text = std::string(m_text.substr(m_at, end - m_at));
            m_at = end;
            token.number = ParseNumber(token.text);
            return token;
        }
        if (c == '"')
        {
            token.kind = ETokenKind::String;
            token.text = ReadString();
            return token;
        }
        // Every other character is a one-character Punct token, including "," "|" "+" "-" "{" "}"
        // and any stray character.
        token.kind = ETokenKind::Punct;
        token.text = std::string(1, c);
        ++m_at;
        return token;
    }

    // Strips any run of L and U suffixes, then parses as hex only after a 0x or 0X prefix,
    // otherwise as decimal, so "010" is ten. Example: "0x1Fu" becomes "0x1F" and parses to 31. A
    // text std::stoll does not consume completely is refused.
    int64_t ParseNumber(std::string text) const
    {
        while (!text.empty() &&
               (text.back() == 'L' || text.back() == 'l' || text.back() == 'U' || text.back() == 'u'))
        {
            text.pop_back();
        }
        // At least one digit must follow the prefix: "0x" alone is parsed as decimal, stops after
        // "0", and is refused.
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        size_t used = 0;
        int64_t value = 0;
        try
        {
            value = std::stoll(text, &used, hex ? 16 : 10);
        }
        catch (const std::exception&)
        {
            // A value outside int64_t or an unparsable text makes stoll throw; it is folded into
            // the same refusal as trailing characters.
            used = 0;
        }
        if (text.empty() || used != text.size())
        {
            Fail("\"" + text + "\" is not a number");
        }
        return value;
    }

    // Reads from the opening quote to the closing one on the same line, resolving escapes.
    // Example: the script text "say ""hi""\n" gives say "hi" followed by a newline character.
    std::string ReadString()
    {
        std::string text;
        // Skips the opening quote.
        ++m_at;
        for (;;)
        {
            if (m_at >= m_text.size() || m_text[m_at] == '\n')
            {
                Fail("a string is not closed on its line");
            }
            char c = m_text[m_at++];
            if (c == '"')
            {
                if (Peek(0) == '"') // "" stands for one quote
                {
                    text += '"';
                    ++m_at;
                    continue;
                }
                return text;
            }
            if (c != '\\')
            {
                text += c;
                continue;
            }
            // A backslash as the text's last character gives '\0', which falls to the refusal
            // below.
            char escaped = m_at < m_text.size() ? m_text[m_at++] : '\0';
            switch (escaped)
            {
                case 'n':
                    text += '\n';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case '\\':
                case '"':
                    text += escaped;
                    break;
                default:
                    Fail(std::string("unknown escape \\") + escaped + " in a string");
            }
        }
    }

    std::string_view m_text;
    const std::string& m_name;
    // Index of the next character to read.
    size_t m_at = 0;
    // One-based, as error messages show it.
    uint32_t m_line = 1;
};

// Recursive-descent reader over the token list. Take never moves past the final End token, so a
// reader that runs out of input keeps seeing End and fails with "end of file" in its message
// instead of indexing past the vector.
class CScriptReader
{
  public:
    // Takes tokens and defines by value; only the name is held by reference and must outlive the
    // reader.
    CScriptReader(std::vector<CToken> tokens, std::map<std::string, int64_t, std::less<>> defines,
                  const std::string& name)
        : m_tokens(std::move(tokens)), m_defines(std::move(defines)), m_name(name)
    {
    }

    // LANGUAGE and its two expressions are read and dropped, so resources are not kept per
    // language. Any other statement that is not STRINGTABLE must start with a resource number.
    SimResources Read()
    {
        SimResources resources;
        while (Current().kind != ETokenKind::End)
        {
            if (IsName("LANGUAGE"))
            {
                Take();
                Expression();
                Expect(",");
                Expression();
            }
            else if (IsName("STRINGTABLE"))
            {
                Take();
                ReadStringTable(resources);
            }
            else
            {
                ReadResource(resources);
            }
        }
        return resources;
    }

  private:
    const CToken& Current() const { return m_tokens[m_at]; }
    // Returns a copy, so the caller may keep it after moving on; at the last token it returns End
    // and stays there.
    CToken Take() { return m_tokens[m_at < m_tokens.size() - 1 ? m_at++ : m_at]; }
    bool IsName(std::string_view name) const
    {
        return Current().kind == ETokenKind::Name && Current().text == name;
    }
    bool IsPunct(std::string_view punct) const
    {
        return Current().kind == ETokenKind::Punct && Current().text == punct;
    }
    // BEGIN and { are interchangeable, as are END and }.
    bool IsBegin() const { return IsName("BEGIN") || IsPunct("{"); }
    bool IsEnd() const { return IsName("END") || IsPunct("}"); }

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw CResourceScriptError(m_name, Current().line, what);
    }

    std::string Describe(const CToken& token) const
    {
        // Strings are shown as "a string"; any other token by its text in quotes.
        return token.kind == ETokenKind::String ? "a string" : "\"" + token.text + "\"";
    }

    void Expect(std::string_view punct)
    {
        if (!IsPunct(punct))
        {
            Fail("expected \"" + std::string(punct) + "\", found " + Describe(Current()));
        }
        Take();
    }
    bool Accept(std::string_view punct)
    {
        if (IsPunct(punct))
        {
            Take();
            return true;
        }
        return false;
    }
    void ExpectBegin()
    {
        if (!IsBegin())
        {
            Fail("expected BEGIN, found " + Describe(Current()));
        }
        Take();
    }

    std::wstring String()
    {
        if (Current().kind != ETokenKind::String)
        {
            Fail("expected a string, found " + Describe(Current()));
        }
        return Utf8ToWide(Take().text);
    }

    // One operand: an optional unary minus, an optional NOT, then a number or a name, with no
    // parentheses. The minus is applied before NOT, so "-NOT 1" is ~(-1), which is 0; "NOT
    // WS_VISIBLE" gives ~0x10000000 as an int64_t.
    int64_t Term()
    {
        bool negate = Accept("-");
        bool invert = false;
        if (IsName("NOT"))
        {
            Take();
            invert = true;
        }
        const CToken& token = Current();
        int64_t value = 0;
        if (token.kind == ETokenKind::Number)
        {
            value = token.number;
        }
        else if (token.kind == ETokenKind::Name)
        {
            auto defined = m_defines.find(token.text);
            auto known = KnownNames().find(token.text);
            if (defined != m_defines.end())
            {
                value = defined->second;
            }
            else if (known != KnownNames().end())
            {
                value = known->second;
            }
            else
            {
                Fail("unknown name \"" + token.text + "\"");
            }
        }
        else
        {
            Fail("expected a number or a name, found " + Describe(token));
        }
        // The token is taken only once it is accepted, so the failures above report the offending
        // token's line.
        Take();
        value = negate ? -value : value;
        return invert ? ~value : value;
    }

    // Combines terms with | and + strictly left to right, with no precedence between them:
    // "WS_CHILD | WS_VISIBLE + 1" is (0x40000000 | 0x10000000) + 1, which is 0x50000001.
    int64_t Expression()
    {
        int64_t value = Term();
        while (IsPunct("|") || IsPunct("+"))
        {
            bool plus = Take().text == "+";
            int64_t next = Term();
            value = plus ? value + next : value | next;
        }
        return value;
    }

    // A resource's number: a number or a name of the header, 1 to 65535.
    uint32_t ResourceNumber()
    {
        // A single Term, not an Expression: in "1+1 ICON" the + is then read as the resource type
        // and refused.
        int64_t value = Term();
        if (value < 1 || value > 0xFFFF)
        {
            Fail("resource number " + std::to_string(value) + " is out of range");
        }
        return static_cast<uint32_t>(value);
    }

    // Tokens between STRINGTABLE and BEGIN are skipped. Each entry is an id expression, an
    // optional comma and a string; the id is cast to uint32_t, so -1 becomes 0xFFFFFFFF. With
    // IDS_TITLE defined as 100, the entry IDS_TITLE, "Setup" stores strings[100] = L"Setup". A
    // repeated id throws with the line its entry starts on.
    void ReadStringTable(SimResources& resources)
    {
        while (!IsBegin())
        {
            if (Current().kind == ETokenKind::End)
            {
                Fail("STRINGTABLE without BEGIN");
            }
            Take(); // memory options
        }
        Take();
        while (!IsEnd())
        {
            uint32_t line = Current().line;
            auto id = static_cast<uint32_t>(Expression());
            Accept(",");
            if (!resources.strings.emplace(id, String()).second)
            {
                throw CResourceScriptError(m_name, line,
                                           "string " + std::to_string(id) + " is defined twice");
            }
        }
        // Consumes the END.
        Take();
    }

    // Reads one "number TYPE ..." statement. Icons, menus and dialogs are stored under their
    // number, a later one with the same number replacing the earlier. A numeric type, as in 1 24
    // "app.manifest", or RT_MANIFEST is read with its file name and dropped.
    void ReadResource(SimResources& resources)
    {
        uint32_t id = ResourceNumber();
        const CToken type = Current();
        if (type.kind == ETokenKind::Number || (type.kind == ETokenKind::Name && type.text == "RT_MANIFEST"))
        {
            Take();
            String(); // a resource of a numbered type, from a file: not looked at
            return;
        }
        if (type.kind != ETokenKind::Name)
        {
            Fail("expected a resource type, found " + Describe(type));
        }
        Take();
        if (type.text == "ICON")
        {
            // What is stored is the file name the script gives, not image data.
            resources.icons[id] = String();
        }
        else if (type.text == "MENU" || type.text == "MENUEX")
        {
            // BEGIN must follow the type directly; options between MENU and BEGIN are refused.
            ExpectBegin();
            resources.menus[id] = MenuItems();
        }
        else if (type.text == "DIALOG" || type.text == "DIALOGEX")
        {
            resources.dialogs[id] = Dialog();
        }
        else if (type.text == "VERSIONINFO")
        {
            SkipVersionInfo();
        }
        else
        {
            Fail("resource type \"" + type.text + "\" is not understood");
        }
    }

    // The items up to the END of the block already opened.
    std::vector<SimMenuItem> MenuItems()
    {
        // Called just after a block's BEGIN; each call consumes its own END, and a POPUP calls it
        // again for its nested block.
        std::vector<SimMenuItem> items;
        while (!IsEnd())
        {
            SimMenuItem item;
            if (IsName("POPUP"))
            {
                Take();
                item.text = String();
                // A popup's own options follow its text; it has no id.
                item.flags = kMfPopup | MenuOptions();
                ExpectBegin();
                item.items = MenuItems();
            }
            else if (IsName("MENUITEM"))
            {
                Take();
                if (IsName("SEPARATOR"))
                {
                    Take();
                    item.flags = kMfSeparator;
                }
                else
                {
                    item.text = String();
                    Expect(",");
                    // The command id, cast to uint32_t.
                    item.id = static_cast<uint32_t>(Expression());
                    item.flags = MenuOptions();
                }
            }
            else
            {
                Fail("expected POPUP, MENUITEM or END in a menu, found " + Describe(Current()));
            }
            items.push_back(std::move(item));
        }
        Take();
        return items;
    }

    // Reads flags, each optionally preceded by a comma, until a token that is not a known option,
    // which is left in place. "MENUITEM "&Open", 10, CHECKED GRAYED" gives kMfChecked | kMfGrayed.
    // A comma before a non-option is consumed as well, so a trailing comma passes.
    uint32_t MenuOptions()
    {
        uint32_t flags = 0;
        for (;;)
        {
            Accept(",");
            if (IsName("GRAYED"))
            {
                flags |= kMfGrayed;
            }
            else if (IsName("INACTIVE"))
            {
                flags |= kMfDisabled;
            }
            else if (IsName("CHECKED"))
            {
                flags |= kMfChecked;
            }
            else if (IsName("MENUBREAK") || IsName("MENUBARBREAK") || IsName("HELP"))
            {
                // placement only
            }
            else
            {
                return flags;
            }
            Take();
        }
    }

    // The Expression result cast to 32 bits.
    int32_t Int() { return static_cast<int32_t>(Expression()); }

    // Reads x, y, cx, cy and an optional help id that is dropped, then STYLE, EXSTYLE, CAPTION and
    // FONT in any order until BEGIN, a repeated one overwriting the earlier value. Any other
    // statement there is refused. Controls follow until END.
    SimDialogTemplate Dialog()
    {
        SimDialogTemplate dialog;
        dialog.x = Int();
        Expect(",");
        dialog.y = Int();
        Expect(",");
        dialog.cx = Int();
        Expect(",");
        dialog.cy = Int();
        if (Accept(","))
        {
            Int(); // help id
        }
        while (!IsBegin())
        {
            if (IsName("STYLE"))
            {
                Take();
                dialog.style = static_cast<uint32_t>(Expression());
            }
            else if (IsName("EXSTYLE"))
            {
                Take();
                dialog.exStyle = static_cast<uint32_t>(Expression());
            }
            else if (IsName("CAPTION"))
            {
                Take();
                dialog.caption = String();
            }
            else if (IsName("FONT"))
            {
                Take();
                dialog.fontSize = static_cast<uint32_t>(Int());
                Expect(",");
                dialog.fontName = String();
                while (Accept(","))
                {
                    // Any further FONT fields are read and dropped.
                    Int(); // weight, italic, character set
                }
            }
            else
            {
                Fail("expected STYLE, EXSTYLE, CAPTION, FONT or BEGIN in a dialog, found " +
                     Describe(Current()));
            }
        }
        Take();
        while (!IsEnd())
        {
            dialog.controls.push_back(Control());
        }
        Take();
        return dialog;
    }

    // Reads one control statement. kind starts as the statement's name and changes only for
    // CONTROL; style values are read and dropped, except that CONTROL looks at its style to spot
    // icons.
    SimDialogControl Control()
    {
        if (Current().kind != ETokenKind::Name)
        {
            Fail("expected a control, found " + Describe(Current()));
        }
        SimDialogControl control;
        control.kind = Utf8ToWide(Current().text);
        std::string kind = Take().text;
        if (kind == "CONTROL")
        {
            // CONTROL text, id, class, style, x, y, cx, cy [, extended style]
            control.text = Current().kind == ETokenKind::String ? String() : std::to_wstring(Expression());
            Expect(",");
            control.id = Int();
            Expect(",");
            std::wstring className = String();
            Expect(",");
            auto style = static_cast<uint32_t>(Expression());
            // A static control showing an icon is what the ICON statement makes.
            bool icon = EqualsIgnoreCase(className.c_str(), L"Static") && (style & 0xF) == 0x3;
            control.kind = icon ? L"ICON" : className;
            // The four coordinates follow the style, each after a comma, in the order x, y, cx,
            // cy.
            for (int32_t* value : {&control.x, &control.y, &control.cx, &control.cy})
            {
                Expect(",");
                *value = Int();
            }
            while (Accept(","))
            {
                Expression();
            }
            return control;
        }
        if (kind == "ICON")
        {
            control.text = Current().kind == ETokenKind::String ? String() : std::to_wstring(Expression());
        }
        else if (kind == "LTEXT" || kind == "CTEXT" || kind == "RTEXT" || kind == "PUSHBUTTON" ||
                 kind == "DEFPUSHBUTTON")
        {
            control.text = String();
        }
        else
        {
            Fail("control \"" + kind + "\" is not understood");
        }
        Expect(",");
        control.id = Int();
        Expect(",");
        control.x = Int();
        Expect(",");
        control.y = Int();
        // Width and height are optional as a pair; without them cx and cy keep SimDialogControl's
        // defaults, and a width without a height is refused.
        if (Accept(","))
        {
            control.cx = Int();
            Expect(",");
            control.cy = Int();
            while (Accept(","))
            {
                Expression(); // style, extended style
            }
        }
        return control;
    }

    // FILEVERSION and the other fixed lines, then one block with nested blocks.
    void SkipVersionInfo()
    {
        // Skips the fixed lines up to the first BEGIN, then counts depth: that BEGIN makes it 1,
        // each BEGIN or { adds 1, each END or } takes 1, and reading stops after the token that
        // brings it to 0. BEGIN BLOCK "StringFileInfo" BEGIN ... END END goes 1, 2, 1, 0; an "END"
        // inside a string is a String token and never counts.
        while (!IsBegin())
        {
            if (Current().kind == ETokenKind::End)
            {
                Fail("VERSIONINFO without BEGIN");
            }
            Take();
        }
        int depth = 0;
        do
        {
            if (Current().kind == ETokenKind::End)
            {
                Fail("VERSIONINFO without END");
            }
            depth += IsBegin() ? 1 : IsEnd() ? -1 : 0;
            Take();
        } while (depth > 0);
    }

    std::vector<CToken> m_tokens;
    // Names from #define lines of both files; consulted before KnownNames.
    std::map<std::string, int64_t, std::less<>> m_defines;
    const std::string& m_name;
    // Index of the current token; never past the final End.
    size_t m_at = 0;
};

// `#define NAME VALUE` with a number (or a negative number); other directives are refused except #include
// and #pragma, which the resource compiler's preprocessor handles.
void ReadDirective(std::string_view directive, uint32_t line, const std::string& name,
                   std::map<std::string, int64_t, std::less<>>& defines)
{
    // Lexes the text after the # with a fresh lexer, so "# define" with a space is accepted too.
    // Only define, a name, an optional '-', one number and End are accepted: "#define IDD_MAIN
    // 101" is four tokens, "#define X -1" five. A directive with nothing after the # leaves only
    // End and is refused.
    std::string text(directive);
    std::vector<CToken> tokens = CLexer(text.substr(1), name).Tokens([](std::string_view, uint32_t) {});
    if (tokens.empty() || tokens[0].kind != ETokenKind::Name)
    {
        throw CResourceScriptError(name, line, "a directive without a name");
    }
    const std::string& word = tokens[0].text;
    // Nothing is read for #include; the script's names must come from the header given to
    // ParseResourceScript.
    if (word == "include" || word == "pragma")
    {
        return;
    }
    if (word != "define" || tokens.size() < 4 || tokens[1].kind != ETokenKind::Name)
    {
        throw CResourceScriptError(name, line,
                                   "only #define NAME NUMBER, #include and #pragma are understood");
    }
    bool negative = tokens[2].kind == ETokenKind::Punct && tokens[2].text == "-";
    const CToken& value = tokens[negative ? 3 : 2];
    if (value.kind != ETokenKind::Number || tokens.size() != (negative ? 5u : 4u))
    {
        throw CResourceScriptError(name, line, "#define " + tokens[1].text + " is not a number");
    }
    // A later #define of the same name replaces the earlier one, including one from the header.
    defines[tokens[1].text] = negative ? -value.number : value.number;
}

} // namespace

SimResources ParseResourceScript(std::string_view script, std::string_view header,
                                 const std::string& scriptName, const std::string& headerName)
{
    // Shared by both lexers' directive callbacks; the header's entries are in it before the script
    // is lexed.
    std::map<std::string, int64_t, std::less<>> defines;
    std::vector<CToken> rest = CLexer(header, headerName)
                                   .Tokens([&](std::string_view directive, uint32_t line)
                                           { ReadDirective(directive, line, headerName, defines); });
    // rest always ends with End, so more than one token means the header has text outside
    // directives; the error points at the first such token.
    if (rest.size() > 1)
    {
        throw CResourceScriptError(headerName, rest[0].line, "a header holds only directives");
    }
    std::vector<CToken> tokens = CLexer(script, scriptName)
                                     .Tokens([&](std::string_view directive, uint32_t line)
                                             { ReadDirective(directive, line, scriptName, defines); });
    // The reader lives only in this statement, so the reference it keeps to scriptName stays
    // valid.
    return CScriptReader(std::move(tokens), std::move(defines), scriptName).Read();
}

} // namespace kdx::sim
