// The WQL parser: the queries it understands and what they mean, and the ones it refuses.
#include "platform/sim/Wql.h"

#include <gtest/gtest.h>

#include <string>

namespace kdx::sim
{
namespace
{

// Truncates each wide character to a char; used only for trace and failure messages, where a
// garbled non-ASCII character does no harm.
std::string Narrow(std::wstring_view text)
{
    return std::string(text.begin(), text.end());
}

TEST(Wql, UnderstoodQueriesAreParsedIntoClassAndCondition)
{
    using EKind = WqlLiteral::EKind;
    struct Case
    {
        std::wstring query;
        std::wstring className;
        std::wstring property; // empty: no WHERE
        // For queries without WHERE, kind and text are never checked, because the loop skips to
        // the next case.
        EKind kind;
        std::wstring text; // the literal as WMI compares it
    };
    // Keywords match in any case, and any whitespace, or none around '*', may separate tokens. A
    // C++ literal with four backslashes puts two in the query, which the parser reads as one.
    // -9223372036854775808, the smallest 64-bit value, is accepted, while one past the largest is
    // refused in the next test.
    const Case cases[] = {
        {L"SELECT * FROM Win32_NetworkAdapter", L"Win32_NetworkAdapter", L"", EKind::String, L""},
        {L"select * from Device", L"Device", L"", EKind::String, L""},
        {L"SeLeCt*FrOm Device", L"Device", L"", EKind::String, L""},
        {L"  SELECT\t*\r\nFROM\nDevice  ", L"Device", L"", EKind::String, L""},
        {L"SELECT * FROM __InstanceCreationEvent", L"__InstanceCreationEvent", L"", EKind::String, L""},
        {L"SELECT * FROM Device WHERE Vendor = 'Orvant'", L"Device", L"Vendor", EKind::String, L"Orvant"},
        {L"SELECT * FROM Device WHERE Vendor='Orvant'", L"Device", L"Vendor", EKind::String, L"Orvant"},
        {L"SELECT * FROM Device where Vendor = \"Orvant\"", L"Device", L"Vendor", EKind::String, L"Orvant"},
        {L"SELECT * FROM Device WHERE Vendor = ''", L"Device", L"Vendor", EKind::String, L""},
        // The engine's own query for an instance ID, backslashes escaped.
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PNPDeviceID = 'USB\\\\VID_17E9&PID_4306\\\\X'",
         L"Win32_NetworkAdapter", L"PNPDeviceID", EKind::String, L"USB\\VID_17E9&PID_4306\\X"},
        {L"SELECT * FROM MSNdis_StatusMediaConnect WHERE InstanceName = 'Dock \\'A\\' \"2\"'",
         L"MSNdis_StatusMediaConnect", L"InstanceName", EKind::String, L"Dock 'A' \"2\""},
        {L"SELECT * FROM Device WHERE Model = \"say \\\"hi\\\" 'there'\"", L"Device", L"Model", EKind::String,
         L"say \"hi\" 'there'"},
        {L"SELECT * FROM Device WHERE Model = 'SELECT * FROM x WHERE'", L"Device", L"Model", EKind::String,
         L"SELECT * FROM x WHERE"},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE Index = 12", L"Win32_NetworkAdapter", L"Index",
         EKind::Integer, L"12"},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE Index=-3", L"Win32_NetworkAdapter", L"Index",
         EKind::Integer, L"-3"},
        {L"SELECT * FROM X WHERE N = -9223372036854775808", L"X", L"N", EKind::Integer,
         L"-9223372036854775808"},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PhysicalAdapter = true", L"Win32_NetworkAdapter",
         L"PhysicalAdapter", EKind::Boolean, L"TRUE"},
        {L"SELECT * FROM Win32_NetworkAdapter WHERE PhysicalAdapter = FALSE", L"Win32_NetworkAdapter",
         L"PhysicalAdapter", EKind::Boolean, L"FALSE"},
    };
    for (const Case& c : cases)
    {
        // Names the query in any failure reported inside this iteration.
        SCOPED_TRACE(Narrow(c.query));
        WqlParseResult result = ParseWql(c.query);
        // An ASSERT here ends the whole test, so a refused query hides every later case; the error
        // text is printed to show why.
        ASSERT_TRUE(result.query.has_value()) << Narrow(result.error);
        EXPECT_EQ(result.query->className, c.className);
        if (c.property.empty())
        {
            EXPECT_FALSE(result.query->where.has_value());
            continue;
        }
        ASSERT_TRUE(result.query->where.has_value());
        EXPECT_EQ(result.query->where->property, c.property);
        EXPECT_EQ(result.query->where->value.kind, c.kind);
        // Booleans come back upper-case whatever case was written; integers come back as written,
        // with their sign.
        EXPECT_EQ(result.query->where->value.AsText(), c.text);
    }
}

TEST(Wql, QueriesItDoesNotUnderstandAreRefusedWithAReason)
{
    // Each query must be refused whole. After WHERE, only one '=' comparison between a property
    // and a quoted, numeric or boolean literal may follow. AND, OR, a trailing comment or
    // semicolon, a second literal, NULL, a bare word, a spaced minus sign, an unknown escape such
    // as \V and a non-ASCII letter in the class name all fail.
    const std::wstring queries[] = {
        L"",
        L"   ",
        L"SELECT",
        L"SELECT *",
        L"SELECT * FROM",
        L"SELECT Name FROM Win32_NetworkAdapter",
        L"SELECT *, Name FROM Win32_NetworkAdapter",
        L"DELETE * FROM Device",
        L"SELECT * Device",
        L"SELECT * FROM 9Device",
        L"SELECT * FROM WHERE",
        L"SELECT * FROM Device WHERE",
        L"SELECT * FROM Device WHERE Vendor",
        L"SELECT * FROM Device WHERE Vendor =",
        L"SELECT * FROM Device WHERE Vendor 'Orvant'",
        L"SELECT * FROM Device WHERE Vendor == 'Orvant'",
        L"SELECT * FROM Device WHERE Vendor <> 'Orvant'",
        L"SELECT * FROM Device WHERE Vendor = Orvant",
        L"SELECT * FROM Device WHERE 'Orvant' = Vendor",
        L"SELECT * FROM Device WHERE Vendor = 'Orvant",
        L"SELECT * FROM Device WHERE Vendor = \"Orvant'",
        L"SELECT * FROM Device WHERE Vendor = 'Orvant\\'",
        L"SELECT * FROM Device WHERE Vendor = 'USB\\VID'",
        L"SELECT * FROM Device WHERE Vendor = 'Orvant' AND Model = 'X'",
        L"SELECT * FROM Device WHERE Vendor = 'Orvant' OR 1 = 1",
        L"SELECT * FROM Device WHERE Vendor = 'Orvant' --",
        L"SELECT * FROM Device WHERE Vendor = 'Orvant';",
        L"SELECT * FROM Device WHERE Vendor = 'a' 'b'",
        L"SELECT * FROM Device WHERE Vendor = NULL",
        L"SELECT * FROM Device WHERE Index = 12abc",
        L"SELECT * FROM Device WHERE Index = 9223372036854775808",
        L"SELECT * FROM Device WHERE Index = - 3",
        L"SELECT * FROM Device Device",
        L"SELECT * FROM Device WHERE FROM = 'x'",
        L"SELECT * FROM D\u00e9vice",
    };
    for (const std::wstring& query : queries)
    {
        SCOPED_TRACE(Narrow(query));
        WqlParseResult result = ParseWql(query);
        EXPECT_FALSE(result.query.has_value());
        // Every refusal, whatever its cause, must carry a position.
        EXPECT_NE(result.error.find(L"at position"), std::wstring::npos) << Narrow(result.error);
    }
}

TEST(Wql, ErrorsNameWhereTheQueryWentWrong)
{
    // Positions are zero-based offsets of the first offending character: here the backslash is at
    // index 40, after 'USB' at 37 to 39.
    EXPECT_EQ(ParseWql(L"SELECT * FROM Device WHERE Vendor = 'USB\\VID'").error,
              L"unknown escape in a string at position 40");
    // 'extra' starts at index 21, right after 'Device' at 14 to 19 and a space, where only WHERE
    // may follow.
    EXPECT_EQ(ParseWql(L"SELECT * FROM Device extra").error, L"WHERE expected at position 21");
    // B at index 35 follows a complete comparison, where only the end of the query may come.
    EXPECT_EQ(ParseWql(L"SELECT * FROM Device WHERE A = 'x' B").error,
              L"end of query expected at position 35");
}

TEST(Wql, NamesCompareWithoutRegardToCaseButOtherwiseExactly)
{
    // Letters compare without case, and two empty names are equal.
    EXPECT_TRUE(WqlEqualsIgnoreCase(L"Win32_NetworkAdapter", L"WIN32_networkadapter"));
    EXPECT_TRUE(WqlEqualsIgnoreCase(L"", L""));
    EXPECT_FALSE(WqlEqualsIgnoreCase(L"Device", L"Devices"));
    // No trimming: a trailing space makes the names differ, as does a different non-letter
    // character.
    EXPECT_FALSE(WqlEqualsIgnoreCase(L"Device ", L"Device"));
    EXPECT_FALSE(WqlEqualsIgnoreCase(L"A_B", L"A-B"));
}

} // namespace
} // namespace kdx::sim
