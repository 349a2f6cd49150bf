// The WQL parser: any text (the input as UTF-8) is understood or refused with a reason, never more. And any
// name the service puts into a query's string literal reads back as that name, whatever it holds.
#include "platform/sim/Utf16.h"
#include "platform/sim/Wql.h"
#include "service/engine/WqlText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kdx::sim;
    std::wstring text = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));

    WqlParseResult result = ParseWql(text);
    if (result.query.has_value() == !result.error.empty())
    {
        std::abort(); // a query comes with no error, a refusal with one
    }

    std::wstring query = L"SELECT * FROM Win32_NetworkAdapter WHERE Name = '" + EscapeWqlString(text) + L"'";
    WqlParseResult named = ParseWql(query);
    if (!named.query || !named.query->where || named.query->where->value.kind != WqlLiteral::EKind::String ||
        named.query->where->value.text != text)
    {
        std::abort();
    }
    return 0;
}
