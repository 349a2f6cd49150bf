/*
 * Compares registry names without regard to case and splits key paths. RegUpcase maps ASCII
 * directly and other characters through a UTF-8 locale made on first use. RegNamesEqual and
 * RegNameLess apply it to each character. SplitRegPath and StripHKeyLocalMachine return views into
 * the caller's string, so the results must not outlive it.
 */
#include "platform/sim/RegNames.h"

#include <algorithm>
#include <cstdint>
#include <locale.h>
#include <wctype.h>

namespace kdx::sim
{

namespace
{
// The "C" locale upper-cases ASCII only; the system upper-cases every letter. A UTF-8 locale object (not the
// process locale, which the programs' formatting depends on) gives the simple Unicode mapping.
class CUtf8Locale
{
  public:
    // newlocale answers a null locale on failure; RegUpcase then leaves non-ASCII characters
    // unchanged.
    CUtf8Locale() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
    CUtf8Locale(const CUtf8Locale&) = delete;
    CUtf8Locale& operator=(const CUtf8Locale&) = delete;
    ~CUtf8Locale()
    {
        if (m_locale != locale_t{})
        {
            freelocale(m_locale);
        }
    }
    locale_t Get() const { return m_locale; }

  private:
    locale_t m_locale;
};

locale_t Utf8Locale()
{
    // A function-local static: created on first call with thread-safe initialization, freed at
    // program exit.
    static const CUtf8Locale s_locale;
    return s_locale.Get();
}
} // namespace

wchar_t RegUpcase(wchar_t c)
{
    // ASCII never reaches the locale, so it upper-cases the same even when the locale is missing.
    if (c >= L'a' && c <= L'z')
    {
        return static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (c < 0x80)
    {
        return c;
    }
    locale_t locale = Utf8Locale();
    if (locale == locale_t{})
    {
        return c;
    }
    return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
}

bool RegNamesEqual(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return RegUpcase(x) == RegUpcase(y); });
}

bool RegNameLess(std::wstring_view a, std::wstring_view b)
{
    // Compares as uint32_t, so the order does not depend on whether wchar_t is signed; a prefix
    // sorts before the longer name.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](wchar_t x, wchar_t y)
        { return static_cast<uint32_t>(RegUpcase(x)) < static_cast<uint32_t>(RegUpcase(y)); });
}

std::optional<std::vector<std::wstring_view>> SplitRegPath(std::wstring_view path)
{
    std::vector<std::wstring_view> names;
    // An empty path answers no names, meaning the root; a leading backslash or an empty name
    // between backslashes answers nullopt. One trailing backslash is allowed: "a\b\" gives "a",
    // "b".
    if (path.empty())
    {
        return names;
    }
    if (path.front() == L'\\')
    {
        return std::nullopt;
    }
    if (path.back() == L'\\')
    {
        path.remove_suffix(1);
    }
    size_t start = 0;
    while (true)
    {
        size_t end = path.find(L'\\', start);
        std::wstring_view name =
            path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        if (name.empty())
        {
            return std::nullopt;
        }
        names.push_back(name);
        if (end == std::wstring_view::npos)
        {
            return names;
        }
        start = end + 1;
    }
}

std::wstring_view StripHKeyLocalMachine(std::wstring_view path)
{
    // The prefix is stripped only when the end or a backslash follows it; "HKEY_LOCAL_MACHINEX\a"
    // comes back whole.
    if (path.size() >= kHKeyLocalMachineName.size() &&
        RegNamesEqual(path.substr(0, kHKeyLocalMachineName.size()), kHKeyLocalMachineName))
    {
        std::wstring_view rest = path.substr(kHKeyLocalMachineName.size());
        if (rest.empty())
        {
            return rest;
        }
        if (rest.front() == L'\\')
        {
            return rest.substr(1);
        }
    }
    return path;
}

} // namespace kdx::sim
