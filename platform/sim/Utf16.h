// Text conversion where text leaves the process: wchar_t (UTF-32 on Linux) to and from UTF-16 code units (the
// registry files) and UTF-8 (JSON, .reg files written by the simulated notebook). Invalid input never fails:
// each invalid unit or sequence becomes U+FFFD, and the optional count tells the caller how many there were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kdx::sim
{

inline constexpr wchar_t kReplacementCharacter = 0xFFFD;

// Characters outside Unicode (surrogate values, above U+10FFFF) become U+FFFD.
std::u16string WideToUtf16(std::wstring_view text, size_t* pInvalid = nullptr);
// Pairs join into one character; a lone surrogate becomes U+FFFD.
std::wstring Utf16ToWide(std::u16string_view text, size_t* pInvalid = nullptr);

std::string WideToUtf8(std::wstring_view text, size_t* pInvalid = nullptr);
// Overlong forms, encoded surrogates, values above U+10FFFF, stray and truncated sequences become U+FFFD
// (one per maximal invalid subpart, as Unicode recommends).
std::wstring Utf8ToWide(std::string_view text, size_t* pInvalid = nullptr);

} // namespace kdx::sim
