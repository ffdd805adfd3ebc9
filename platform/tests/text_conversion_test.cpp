/*
 * Tests the platform's Windows-style text functions: conversions between byte code pages and
 * 16-bit units, ordinal string comparison, and case mapping of buffers. Two helpers do the usual
 * two-pass conversion, first asking for the size with no buffer and then filling a buffer of
 * exactly that size, so most tests compare whole strings. Tests about buffer sizes, refused
 * arguments and last-error codes call the functions directly. Those tests reset the last error to
 * 0 first, so a code left by an earlier call cannot satisfy the check. Failures are forced through
 * winplat::inject.
 */
#include <gtest/gtest.h>

#include <string>

#include "winplat/inject.h"
#include "winplat/kernel.h"
#include "winplat/text.h"

namespace {

// The size query returns the number of units needed, or 0 on failure. A failure gives L"<fail>",
// which no expected string equals, so it shows up as a mismatch. Empty input also lands here,
// because a count of 0 is refused. The filling call must report the same count as the query.
std::wstring toWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n == 0) {
        return L"<fail>";
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    return out;
}

// Works like toWide in the other direction. The default character and the used-default pointer go
// to both passes, so the caller reads the flag as the filling call left it.
std::string toBytes(UINT cp, const std::wstring& text, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr, DWORD flags = 0) {
    const int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      defaultChar, usedDefault);
    if (n == 0) {
        return "<fail>";
    }
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), n,
                                  defaultChar, usedDefault),
              n);
    return out;
}

// Byte values 1 to 255 sit at index b-1, so byte 0x80 is checked at wide[0x7F]. A size of 255
// shows that each byte becomes exactly one unit. Converting back with the flag cleared shows that
// every mapping reverses exactly. The last line shows that CP_ACP and page 1252 decode alike.
TEST(TextConversion, AnsiIsWindows1252WithEveryByteMappedBothWays) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::wstring wide = toWide(CP_ACP, all);
    ASSERT_EQ(wide.size(), 255u);
    for (wchar_t c : wide) {
        EXPECT_GT(c, 0);
        EXPECT_LE(c, 0xFFFF);
    }
    EXPECT_EQ(wide[0x80 - 1], 0x20AC);
    EXPECT_EQ(wide[0x9F - 1], 0x0178);
    EXPECT_EQ(wide[0xE9 - 1], 0x00E9);  // sign of char does not leak into the unit
    EXPECT_EQ(wide[0xFF - 1], 0x00FF);
    // The five bytes 1252 leaves undefined map to the same code points.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(wide[static_cast<size_t>(b - 1)], b) << b;
    }
    // The flag starts TRUE so the test sees the call clear it, rather than a FALSE that was never
    // touched.
    BOOL used = TRUE;
    EXPECT_EQ(toBytes(CP_ACP, wide, &used), all);
    EXPECT_FALSE(used);
    EXPECT_EQ(toWide(1252, all), wide);
}

TEST(TextConversion, AnsiUnmappableBecomesDefaultCharacterPerUnit) {
    BOOL used = FALSE;
    EXPECT_EQ(toBytes(CP_ACP, L"a\u0416b", &used), "a?b");
    EXPECT_TRUE(used);
    // A C1 control other than the five, and each half of a surrogate pair.
    EXPECT_EQ(toBytes(CP_ACP, L"\u0080x\xD83D\xDE00", &used), "?x??");
    EXPECT_TRUE(used);
    EXPECT_EQ(toBytes(CP_ACP, L"\u20ACz", &used, "*"), "\x80z");
    EXPECT_FALSE(used);
    EXPECT_EQ(toBytes(CP_ACP, L"\u0416", &used, "*"), "*");
    EXPECT_TRUE(used);
    // Bits above the 16-bit unit are ignored.
    const std::wstring masked(1, static_cast<wchar_t>(0x10041));
    // 0x10041 keeps only its low 16 bits, 0x0041, which is 'A'.
    EXPECT_EQ(toBytes(CP_ACP, masked), "A");
}

// The 10 bytes hold sequences of 1, 2, 3 and 4 bytes. The 4-byte one becomes a surrogate pair,
// giving 5 units. The strict flags give the same results on valid input.
TEST(TextConversion, Utf8RoundTripAndSurrogatePairs) {
    const std::string utf8 = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::wstring wide = toWide(CP_UTF8, utf8);
    EXPECT_EQ(wide, std::wstring(L"h\u00E9\u20AC\xD83D\xDE00"));
    EXPECT_EQ(toBytes(CP_UTF8, wide), utf8);
    EXPECT_EQ(toWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), wide);
    EXPECT_EQ(toBytes(CP_UTF8, wide, nullptr, nullptr, WC_ERR_INVALID_CHARS), utf8);
}

// In lenient mode each bad or cut-off sequence becomes one U+FFFD. In strict mode the same input
// fails with ERROR_NO_UNICODE_TRANSLATION. A lone low surrogate encodes leniently as EF BF BD, the
// UTF-8 form of U+FFFD.
TEST(TextConversion, Utf8BadInputBecomesReplacementOrIsRefused) {
    EXPECT_EQ(toWide(CP_UTF8,
                     "a\xFF"
                     "b"),
              L"a\uFFFD"
              L"b");
    EXPECT_EQ(toWide(CP_UTF8, "a\xE2\x82"), L"a\uFFFD");
    // The sequence yields U+FFFD and then 'x', so decoding picks up again right after the refused
    // bytes.
    EXPECT_EQ(toWide(CP_UTF8, "\xED\xA0\x80x").back(), L'x');  // an encoded surrogate is refused
    EXPECT_EQ(toWide(CP_UTF8, "\xED\xA0\x80x").front(), 0xFFFD);
    // A real U+FFFD in the input is not an error.
    EXPECT_EQ(toWide(CP_UTF8, "\xEF\xBF\xBD", MB_ERR_INVALID_CHARS), L"\uFFFD");

    SetLastError(0);
    const char bad[] = "a\xFF";
    wchar_t out[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    const std::wstring lone = L"x\xDC00y";
    EXPECT_EQ(toBytes(CP_UTF8, lone), "x\xEF\xBF\xBDy");
    SetLastError(0);
    char narrow[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, narrow, 8, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// With -1, "abc" needs 4 units counting the terminator, so a buffer of 3 fails with
// ERROR_INSUFFICIENT_BUFFER. U+00E9 is 2 UTF-8 bytes plus the NUL, which makes 3.
TEST(TextConversion, SizesTerminatorAndShortBuffers) {
    wchar_t wide[8];
    // -1 counts and converts the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    std::fill(std::begin(wide), std::end(wide), L'#');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::wstring(wide), L"abc");
    // An explicit count converts exactly that, no terminator.
    std::fill(std::begin(wide), std::end(wide), L'#');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 8), 3);
    // The fourth slot still holds '#', so no terminator was written.
    EXPECT_EQ(wide[3], L'#');

    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9", -1, narrow, 3, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "\xC3\xA9");
}

// Case pairs a result with the last error read right after the call. All the calls in each list
// run while the list is built, before the loop starts; since each keeps its own error, their order
// does not matter.
TEST(TextConversion, RefusedArgumentsCodePagesAndFlags) {
    wchar_t wide[8];
    char narrow[8];
    struct Case {
        int result;
        DWORD error;
    };
    auto mb = [&](UINT cp, DWORD flags, const char* s, int n, wchar_t* out, int size) {
        SetLastError(0);
        const int r = MultiByteToWideChar(cp, flags, s, n, out, size);
        return Case{r, GetLastError()};
    };
    auto wc = [&](UINT cp, DWORD flags, const wchar_t* s, int n, char* out, int size, LPCSTR def,
                  LPBOOL used) {
        SetLastError(0);
        const int r = WideCharToMultiByte(cp, flags, s, n, out, size, def, used);
        return Case{r, GetLastError()};
    };
    const DWORD param = ERROR_INVALID_PARAMETER;
    const DWORD flags = ERROR_INVALID_FLAGS;
    // Each of these is refused as a bad parameter: a null source, a count of 0 or -2, a null
    // output with a non-zero size, a negative size, and an unknown page. Also refused are page
    // 1200, and a default character or used-flag pointer with UTF-8.
    for (const Case& c :
         {mb(CP_ACP, 0, nullptr, 1, wide, 8), mb(CP_ACP, 0, "a", 0, wide, 8), mb(CP_ACP, 0, "a", -2, wide, 8),
          mb(CP_ACP, 0, "a", 1, nullptr, 8), mb(CP_ACP, 0, "a", 1, wide, -1), mb(12345, 0, "a", 1, wide, 8),
          mb(1200, 0, "a", 1, wide, 8), wc(CP_ACP, 0, nullptr, 1, narrow, 8, nullptr, nullptr),
          wc(CP_ACP, 0, L"a", 0, narrow, 8, nullptr, nullptr),
          wc(CP_ACP, 0, L"a", 1, nullptr, 8, nullptr, nullptr),
          wc(12345, 0, L"a", 1, narrow, 8, nullptr, nullptr),
          wc(CP_UTF8, 0, L"a", 1, narrow, 8, "?", nullptr)}) {
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.error, param);
    }
    BOOL used = FALSE;
    const Case usedOnUtf8 = wc(CP_UTF8, 0, L"a", 1, narrow, 8, nullptr, &used);
    EXPECT_EQ(usedOnUtf8.result, 0);
    EXPECT_EQ(usedOnUtf8.error, param);
    // Flags that do not fit the page give ERROR_INVALID_FLAGS instead. The examples are
    // composition flags on UTF-8 or ANSI, strict errors on ANSI, and no-best-fit on UTF-8.
    for (const Case& c :
         {mb(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8), mb(CP_ACP, MB_COMPOSITE, "a", 1, wide, 8),
          wc(CP_ACP, WC_ERR_INVALID_CHARS, L"a", 1, narrow, 8, nullptr, nullptr),
          wc(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, narrow, 8, nullptr, nullptr)}) {
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.error, flags);
    }
}

// A page that maps one way must map back. With page 1251, U+00E9 has no byte, so it becomes '?'
// and sets the flag.
TEST(TextConversion, NumberedCodePagesThroughIconv) {
    EXPECT_EQ(toWide(1251, "\xC0\xE1"), L"\u0410\u0431");
    EXPECT_EQ(toBytes(1251, L"\u0410\u0431"), "\xC0\xE1");
    BOOL used = FALSE;
    EXPECT_EQ(toBytes(1251, L"x\u00E9", &used), "x?");
    EXPECT_TRUE(used);

    // Page 932 uses two bytes, 0x82 0xA0, for one unit. Cutting that pair after its first byte is
    // the case the next lines test.
    EXPECT_EQ(toWide(932, "a\x82\xA0"), L"a\u3042");
    EXPECT_EQ(toBytes(932, L"a\u3042", &used), "a\x82\xA0");
    EXPECT_FALSE(used);
    // A cut double-byte character: '?' with flags 0, refused when strict.
    EXPECT_EQ(toWide(932, "a\x82"), L"a?");
    SetLastError(0);
    wchar_t wide[4];
    // Strict mode turns the same cut-off pair into a refusal rather than '?'.
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x82", 2, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    // EBCDIC pages under their IBM numbers.
    EXPECT_EQ(toWide(37, "\xC1\xC2"), L"AB");
    EXPECT_EQ(toWide(20273, "\x4A"), L"\u00C4");
    EXPECT_EQ(toBytes(20273, L"\u00C4A"), "\x4A\xC1");

    // Pages the C library lacks come from the platform's own converters.
    EXPECT_EQ(toWide(CP_MACCP, "\xC6\xF0"), L"\u2206\uF8FF");
    EXPECT_EQ(toBytes(10006, L"\u0394x", &used), "\xA2x");
    EXPECT_FALSE(used);
    // The output opens the double-byte run with "~{" and closes it with "~}" around the bytes for
    // U+4E2D.
    EXPECT_EQ(toWide(52936, "a~{VP~}"), L"a\u4E2D");
    // The default character follows a return to ASCII.
    EXPECT_EQ(toBytes(52936, L"\u4E2D\u20AC", &used), "~{VP~}?");
    EXPECT_TRUE(used);

    // The OEM page is 437.
    EXPECT_EQ(toWide(CP_OEMCP, "\x82\x9B"), L"\u00E9\u00A2");
    EXPECT_EQ(toBytes(CP_OEMCP, L"\u00E9"), "\x82");
}

// Each Mac code page number reaches its own page: a byte that differs from
// page to page decodes to that page's character and encodes back to it.
TEST(TextConversion, EveryMacCodePageNumberReachesItsPage) {
    // Each row holds a page, its bytes and the text they decode to. Page 10005 appears twice
    // because byte 0x81 decodes to two units. The flag starts TRUE to catch a call that leaves it
    // unset.
    struct Row {
        UINT cp;
        const char* bytes;
        const wchar_t* text;
    };
    const Row rows[] = {
        {10000, "\xDE", L"\uFB01"},  {10004, "\xF0", L"\u0650"},
        {10005, "\xE0", L"\u05D0"},  {10005, "\x81", L"\u05F2\u05B7"},
        {10006, "\xDE", L"\u03CC"},  {10007, "\xF0", L"\u0440"},
        {10010, "\xDE", L"\u021A"},  {10017, "\xA2", L"\u0490"},
        {10021, "\xA1", L"\u0E01"},  {10029, "\xDE", L"\u0159"},
        {10079, "\xDE", L"\u00DE"},  {10081, "\xDE", L"\u015E"},
        {10082, "\xDE", L"\u00C6"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cp);
        EXPECT_EQ(toWide(row.cp, row.bytes), row.text);
        BOOL used = TRUE;
        EXPECT_EQ(toBytes(row.cp, row.text, &used), row.bytes);
        EXPECT_FALSE(used);
    }
    // A byte that is two characters needs room for both.
    wchar_t wide[2] = {L'x', L'x'};
    SetLastError(0);
    // The size query reports 2 units for the one byte, so a buffer of 1 fails. wide[0] stays 'x',
    // which shows that nothing partial was written.
    EXPECT_EQ(MultiByteToWideChar(10005, 0, "\x81", 1, nullptr, 0), 2);
    EXPECT_EQ(MultiByteToWideChar(10005, 0, "\x81", 1, wide, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(wide[0], L'x');
    // Mac Thai's bytes without a character: '?' with flags 0, refused when strict.
    EXPECT_EQ(toWide(10021, "\xA1\x90"), L"\u0E01?");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(10021, MB_ERR_INVALID_CHARS, "\xFC", 1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

// The second identical call returns 2, 'a' plus the terminator, so the armed failure covers only
// one call.
TEST(TextConversion, InjectedFailureSetsLastError) {
    winplat::inject::Scope scope;
    winplat::inject::arm("MultiByteToWideChar", ERROR_OUTOFMEMORY);
    wchar_t wide[4];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", -1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", -1, wide, 4), 2);

    winplat::inject::arm("WideCharToMultiByte", ERROR_INVALID_FLAGS);
    char narrow[4];
    // The last error is not reset here. The expected code differs from the ERROR_OUTOFMEMORY set
    // earlier, so a stale value would still fail the check.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a", -1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// Comparison goes by unit value. 'A' (0x41) is below 'a' (0x61), so "ABC" is less than "abc"
// unless case is ignored. A prefix orders before the longer string, as with "ab" against "abc".
// Ignoring case also folds U+00E9 and U+0436.
TEST(TextCompare, OrdinalWithAndWithoutCase) {
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"ABC", -1, L"abc", -1), CSTR_EQUAL);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"ABC", -1, L"abc", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"abc", -1, L"ABD", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"abc", -1, L"ab", -1), CSTR_GREATER_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"\u00E9\u0436", -1, L"\u00C9\u0416", -1),
              CSTR_EQUAL);
    // Units compare unsigned: non-ASCII orders after ASCII.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"\u00E9", -1, L"z", -1), CSTR_GREATER_THAN);
    // Counts compare exactly that many units, a NUL included.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"abcX", 3, L"abcY", 3), CSTR_EQUAL);
    // The count of 4 includes the NUL, so the comparison reaches 'c' against 'd'.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"ab\0c", 4, L"ab\0d", 4), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"ab", 2, L"abc", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"", 0, L"", -1), CSTR_EQUAL);

    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "\xE9t\xE9", -1, "\xC9T\xC9", -1),
              CSTR_EQUAL);
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "\x80", -1, "z", -1), CSTR_GREATER_THAN);
    // Only the first 2 bytes of each string are compared, so "ab" against "AB".
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "abcd", 2, "ABxx", 2), CSTR_EQUAL);

    EXPECT_LT(lstrcmpiW(L"alpha", L"BETA"), 0);
    EXPECT_EQ(lstrcmpiW(L"Gamma", L"gAMMA"), 0);
    EXPECT_GT(lstrcmpiA("delta", "ALPHA"), 0);
    // A null string orders before any string, and two nulls are equal.
    EXPECT_LT(lstrcmpiW(nullptr, L"x"), 0);
    EXPECT_GT(lstrcmpiA("x", nullptr), 0);
    EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
}

TEST(TextCompare, FailuresGiveZeroAndLastError) {
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, L"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // The unknown flag bit 0x40000000 is refused as a bad flag, not as a bad parameter.
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0x40000000, "a", -1, "a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    winplat::inject::Scope scope;
    winplat::inject::arm("CompareStringW", ERROR_OUTOFMEMORY);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, L"a", -1, L"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
}

// A count of 9 covers a, b, c, é, ж, ß, both surrogate halves, and 'x'. ß has no single-unit
// capital, so it stays, and the surrogates pass through unchanged. The "yz" beyond the count are
// left alone. The return value is the count that was passed in.
TEST(TextCase, WideBuffersMapUnicodeInPlaceWithinCount) {
    std::wstring s = L"abc\u00E9\u0436\u00DF\xD83D\xDE00xyz";
    EXPECT_EQ(CharUpperBuffW(s.data(), 9), 9u);
    EXPECT_EQ(s, std::wstring(L"ABC\u00C9\u0416\u00DF\xD83D\xDE00Xyz"));
    EXPECT_EQ(CharLowerBuffW(s.data(), static_cast<DWORD>(s.size())), s.size());
    EXPECT_EQ(s, std::wstring(L"abc\u00E9\u0436\u00DF\xD83D\xDE00xyz"));
    // A null buffer returns 0.
    EXPECT_EQ(CharUpperBuffW(nullptr, 3), 0u);
    std::wstring y = L"\u00FF";
    CharUpperBuffW(y.data(), 1);
    // Uppercase U+00FF maps to U+0178, which lies outside Latin-1.
    EXPECT_EQ(y[0], 0x0178);
}

// Mapping goes through page 1252 byte by byte: 0xE9 becomes 0xC9, 0xFF becomes 0x9F, and 0x9A
// becomes 0x8A. Bytes 0xB5 and 0xDF stay as they are.
TEST(TextCase, AnsiBuffersMapThroughTheAnsiPage) {
    std::string s = "ab\xE9\xFF\x9A\xB5\xDF";
    EXPECT_EQ(CharUpperBuffA(s.data(), static_cast<DWORD>(s.size())), s.size());
    // y-diaeresis and s-caron have capitals in 1252; micro sign and sharp s do not.
    EXPECT_EQ(s, "AB\xC9\x9F\x8A\xB5\xDF");
    // A count of 2 lowercases only "AB", so 0xC9, 0x9F and 0x8A stay capital until the full-length
    // call below.
    EXPECT_EQ(CharLowerBuffA(s.data(), 2), 2u);
    EXPECT_EQ(s, "ab\xC9\x9F\x8A\xB5\xDF");
    CharLowerBuffA(s.data(), static_cast<DWORD>(s.size()));
    EXPECT_EQ(s, "ab\xE9\xFF\x9A\xB5\xDF");
}

}  // namespace
