// The WQL the simulated WMI understands: `SELECT * FROM Class [WHERE Property = literal]`.
//
// Keywords compare without regard to case; whitespace (space, tab, CR, LF) may stand anywhere between tokens
// and is needed only between words. A literal is a string in single or double quotes, in which a backslash
// escapes a backslash or either quote (any other escape is refused), a decimal integer (optionally negative),
// or TRUE / FALSE. Anything else, including trailing text, is a query the parser does not understand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdx::sim
{

struct WqlLiteral
{
    enum class EKind
    {
        String,
        Integer,
        Boolean,
    };
    EKind kind = EKind::String;
    std::wstring text; // String: the unescaped content
    int64_t number = 0;
    bool flag = false;

    // The literal as WMI compares it with a property's text: a string as it is, an integer in decimal,
    // a boolean as TRUE or FALSE.
    std::wstring AsText() const;
};

struct WqlCondition
{
    std::wstring property;
    WqlLiteral value;
};

struct WqlQuery
{
    std::wstring className;
    std::optional<WqlCondition> where;
};

struct WqlParseResult
{
    std::optional<WqlQuery> query; // nothing when the text is not understood
    std::wstring error;            // why, with the character position, when it is not
};

WqlParseResult ParseWql(std::wstring_view text);

// Letter by letter without regard to case, as WMI compares strings, class names and property names.
bool WqlEqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

} // namespace kdx::sim
