/*
 * Parses the one WQL form the simulated WMI accepts, in two passes. Tokenize turns the text into
 * tokens that always end with an End token, stopping at the first text it cannot read. CParser
 * then walks those tokens with Peek and Take and fills a WqlQuery. Every error is a message ending
 * in the character position of the first problem. When either pass fails, the result carries only
 * that message and no query.
 */
#include "platform/sim/Wql.h"

#include "platform/Text.h"

#include <cwctype>
#include <limits>
#include <vector>

namespace kdx::sim
{

namespace
{

// The kinds of token; End marks the end of the text and is always the last token in the vector.
enum class ETokenKind
{
    Word,
    Star,
    Equals,
    String,
    Integer,
    End,
};

struct Token
{
    ETokenKind kind = ETokenKind::End;
    std::wstring text; // Word: as written; String: unescaped content
    // Set only for Integer tokens, already negated when the text had a leading minus.
    int64_t number = 0;
    // Index of the token's first character, used in error messages; the End token's position is
    // the length of the text.
    size_t position = 0;
};

bool IsSpace(wchar_t c)
{
    // Only these four count as whitespace; any other character, such as a form feed, becomes an
    // "unexpected character" error.
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool IsWordStart(wchar_t c)
{
    // ASCII letters and underscore only, so a name with letters outside ASCII fails to tokenize.
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
}

bool IsWordChar(wchar_t c)
{
    return IsWordStart(c) || (c >= L'0' && c <= L'9');
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// For example, At(7, L"'*' expected") gives "'*' expected at position 7".
std::wstring At(size_t position, std::wstring_view what)
{
    return std::wstring(what) + L" at position " + std::to_wstring(position);
}

// Splits the text into tokens; answers false with the reason for text that is no token.
bool Tokenize(std::wstring_view text, std::vector<Token>& tokens, std::wstring& error)
{
    size_t i = 0;
    while (i < text.size())
    {
        wchar_t c = text[i];
        if (IsSpace(c))
        {
            ++i;
            continue;
        }
        Token token;
        token.position = i;
        if (IsWordStart(c))
        {
            size_t start = i;
            // A word runs to the first character that is not a letter, digit or underscore, so
            // "Win32_Battery" is one word.
            while (i < text.size() && IsWordChar(text[i]))
            {
                ++i;
            }
            token.kind = ETokenKind::Word;
            token.text = std::wstring(text.substr(start, i - start));
        }
        else if (c == L'*')
        {
            token.kind = ETokenKind::Star;
            ++i;
        }
        else if (c == L'=')
        {
            token.kind = ETokenKind::Equals;
            ++i;
        }
        else if (c == L'\'' || c == L'"')
        {
            // A string closes only on the quote that opened it, so 'a"b' holds a"b.
            wchar_t quote = c;
            ++i;
            bool closed = false;
            while (i < text.size())
            {
                wchar_t d = text[i];
                if (d == quote)
                {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == L'\\')
                {
                    // A backslash as the last character leaves closed false, so the text is
                    // reported as "string not closed" at the opening quote.
                    if (i + 1 >= text.size())
                    {
                        break;
                    }
                    wchar_t escaped = text[i + 1];
                    if (escaped != L'\\' && escaped != L'\'' && escaped != L'"')
                    {
                        // The position given is that of the backslash, not of the opening quote.
                        error = At(i, L"unknown escape in a string");
                        return false;
                    }
                    token.text += escaped;
                    i += 2;
                    continue;
                }
                token.text += d;
                ++i;
            }
            if (!closed)
            {
                error = At(token.position, L"string not closed");
                return false;
            }
            token.kind = ETokenKind::String;
        }
        else if (IsDigit(c) || (c == L'-' && i + 1 < text.size() && IsDigit(text[i + 1])))
        {
            bool negative = c == L'-';
            if (negative)
            {
                ++i;
            }
            // Accumulated as a negative number so that the most negative value fits.
            int64_t value = 0;
            constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
            while (i < text.size() && IsDigit(text[i]))
            {
                int digit = text[i] - L'0';
                // Refuses a digit that would take value * 10 - digit below the minimum. For
                // example, in "9223372036854775808" value is -922337203685477580 before the last
                // digit 8, and (kMin + 8) / 10 is the same number, so the step is allowed and
                // value becomes kMin.
                if (value < (kMin + digit) / 10)
                {
                    error = At(token.position, L"number out of range");
                    return false;
                }
                value = value * 10 - digit;
                ++i;
            }
            // Digits followed by a letter or underscore, as in "12ab", are refused instead of
            // being split into 12 and ab.
            if (i < text.size() && IsWordChar(text[i]))
            {
                error = At(token.position, L"malformed number");
                return false;
            }
            // kMin has no positive counterpart: "9223372036854775808" ends here as out of range,
            // while "-9223372036854775808" is kept as is.
            if (!negative && value == kMin)
            {
                error = At(token.position, L"number out of range");
                return false;
            }
            token.kind = ETokenKind::Integer;
            token.number = negative ? value : -value;
        }
        else
        {
            error = At(i, L"unexpected character");
            return false;
        }
        tokens.push_back(std::move(token));
    }
    // The End token lets the parser report "expected" errors at the end of the text and keeps Peek
    // in range.
    Token end;
    end.position = text.size();
    tokens.push_back(end);
    return true;
}

// The list has words this parser never uses, and every one of them is also refused as a class or
// property name.
bool IsKeyword(std::wstring_view word)
{
    for (std::wstring_view keyword : {L"SELECT", L"FROM", L"WHERE", L"TRUE", L"FALSE", L"AND", L"OR", L"NOT",
                                      L"NULL", L"IS", L"LIKE", L"ISA", L"WITHIN", L"GROUP", L"HAVING", L"BY"})
    {
        if (WqlEqualsIgnoreCase(word, keyword))
        {
            return true;
        }
    }
    return false;
}

// Consumes the token vector from the front. Each step method records the first failure in m_error
// through Fail and answers false, and Parse stops at that first false.
class CParser
{
  public:
    explicit CParser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    WqlParseResult Parse()
    {
        WqlParseResult result;
        WqlQuery query;
        // The chain short-circuits, so the message names the first piece that is missing. For
        // example, "SELECT * Win32_Battery" gives "FROM expected at position 9".
        if (!Keyword(L"SELECT") || !Expect(ETokenKind::Star, L"'*' expected") || !Keyword(L"FROM") ||
            !Name(query.className, L"class name expected"))
        {
            result.error = m_error;
            return result;
        }
        // Any token after the class name is taken as the start of a WHERE clause. So "SELECT *
        // FROM A B" gives "WHERE expected at position 16".
        if (Peek().kind != ETokenKind::End)
        {
            WqlCondition condition;
            if (!Keyword(L"WHERE") || !Name(condition.property, L"property name expected") ||
                !Expect(ETokenKind::Equals, L"'=' expected") || !Literal(condition.value))
            {
                result.error = m_error;
                return result;
            }
            query.where = std::move(condition);
        }
        // Reached only after a complete WHERE clause; "SELECT * FROM A WHERE p = 1 x" fails here,
        // at the x.
        if (Peek().kind != ETokenKind::End)
        {
            result.error = At(Peek().position, L"end of query expected");
            return result;
        }
        result.query = std::move(query);
        return result;
    }

  private:
    const Token& Peek() const { return m_tokens[m_next]; }
    // Never advances past the last token, which is End, so Peek and Take stay in range however
    // often they are called at the end.
    const Token& Take() { return m_tokens[m_next < m_tokens.size() - 1 ? m_next++ : m_next]; }

    bool Fail(std::wstring_view what)
    {
        // The position is that of the token that was not accepted.
        m_error = At(Peek().position, what);
        return false;
    }

    bool Keyword(std::wstring_view keyword)
    {
        // Case is ignored, so "select" matches SELECT.
        if (Peek().kind != ETokenKind::Word || !WqlEqualsIgnoreCase(Peek().text, keyword))
        {
            return Fail(std::wstring(keyword) + L" expected");
        }
        Take();
        return true;
    }

    bool Expect(ETokenKind kind, std::wstring_view what)
    {
        if (Peek().kind != kind)
        {
            return Fail(what);
        }
        Take();
        return true;
    }

    bool Name(std::wstring& name, std::wstring_view what)
    {
        // Refusing keywords makes "SELECT * FROM where" fail with "class name expected".
        if (Peek().kind != ETokenKind::Word || IsKeyword(Peek().text))
        {
            return Fail(what);
        }
        name = Take().text;
        return true;
    }

    bool Literal(WqlLiteral& literal)
    {
        // The reference stays valid across Take because the vector is never modified while
        // parsing.
        const Token& token = Peek();
        if (token.kind == ETokenKind::String)
        {
            literal.kind = WqlLiteral::EKind::String;
            literal.text = Take().text;
            return true;
        }
        if (token.kind == ETokenKind::Integer)
        {
            literal.kind = WqlLiteral::EKind::Integer;
            literal.number = Take().number;
            return true;
        }
        if (token.kind == ETokenKind::Word &&
            (WqlEqualsIgnoreCase(token.text, L"TRUE") || WqlEqualsIgnoreCase(token.text, L"FALSE")))
        {
            literal.kind = WqlLiteral::EKind::Boolean;
            // The flag comes from the taken token's text, so "false" or "FALSE" gives false.
            literal.flag = WqlEqualsIgnoreCase(Take().text, L"TRUE");
            return true;
        }
        return Fail(L"literal expected");
    }

    std::vector<Token> m_tokens;
    // Index of the next unread token; it never passes the index of the End token.
    size_t m_next = 0;
    std::wstring m_error;
};

} // namespace

// For example, an Integer of -5 gives "-5", and a Boolean true gives "TRUE".
std::wstring WqlLiteral::AsText() const
{
    switch (kind)
    {
        case EKind::Integer:
            return std::to_wstring(number);
        case EKind::Boolean:
            return flag ? L"TRUE" : L"FALSE";
        case EKind::String:
            break;
    }
    return text;
}

// A tokenizing error returns with only result.error set; otherwise the parser's result, with its
// own error or query, is returned.
WqlParseResult ParseWql(std::wstring_view text)
{
    std::vector<Token> tokens;
    WqlParseResult result;
    if (!Tokenize(text, tokens, result.error))
    {
        return result;
    }
    return CParser(std::move(tokens)).Parse();
}

bool WqlEqualsIgnoreCase(std::wstring_view a, std::wstring_view b)
{
    return EqualsIgnoreCase(a, b);
}

} // namespace kdx::sim
