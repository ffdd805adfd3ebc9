// Stream utilities.
#include <gtest/gtest.h>

#include <boost/iostreams/stream.hpp>

#include "CommonBase/CharsetCodePages.h"
#include "CommonBase/HResultException.h"
#include "StreamTestSupport.h"
#include "TempFolder.h"
#include "winplat/mapi.h"
#include "winplat/utf16.h"

using namespace streamUtils;

namespace {

// Runs the body and expects an HResultException whose code is hr and whose message holds both
// "StreamUtils(" and ", function:". This checks which function raised the error, not just the
// code, so a null stream reported by detail::checkStream is told apart from one reported by the
// caller. A body that returns normally gives a non-fatal failure, and the test goes on.
template <typename Body>
void expectRaise(Body body, HRESULT hr, const std::string& function) {
    try {
        body();
        ADD_FAILURE() << "no exception, expected " << function;
    } catch (const HResultException& e) {
        EXPECT_EQ(e.getHResult(), hr) << e.what();
        EXPECT_NE(std::string(e.what()).find("StreamUtils("), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(", " + function + ":"), std::string::npos) << e.what();
    }
}

// Expected stream content is compared as bytes, so wide text is turned into its byte form first.
// The Devices test shows this is two bytes per unit.
std::string utf16(const std::wstring& text) {
    return winplat::wideToBytes(text);
}

// Puts the bytes into a fresh memory stream, converts them into an empty one and reads the
// target's whole content back as wide text, so each call starts with both streams at position 0.
std::wstring convert(const std::string& bytes, unsigned codePage) {
    StreamRef source(memoryStream(bytes));
    StreamRef target(memoryStream());
    multibyteToUnicode(source.get(), target.get(), codePage);
    std::string out = streamContent(target.get());
    return winplat::bytesToWide(out.data(), out.size());
}

// Works like convert, but both sides are UTF-16 bytes and the raw result is returned, so tests
// compare byte strings.
std::string escaped(const std::string& utf16Text) {
    StreamRef source(memoryStream(utf16Text));
    StreamRef target(memoryStream());
    replaceHtmlEntities(source.get(), target.get());
    return streamContent(target.get());
}

}  // namespace

TEST(StreamUtils, ExactReadsPositionsAndSizes) {
    StreamRef stream(memoryStream("abcdef"));
    char buffer[8] = {};
    streamUtils::detail::readData(stream.get(), buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Only "ef" is left after the 4-byte read, so asking for 3 fails with STG_E_READFAULT instead
    // of returning a short read.
    expectRaise([&] { streamUtils::detail::readData(stream.get(), buffer, 3); }, STG_E_READFAULT,
                "streamUtils::detail::readData");
    // A null buffer is refused by readData itself, while a null stream is refused by
    // detail::checkStream, as the function names in the messages show.
    expectRaise([&] { streamUtils::detail::readData(stream.get(), nullptr, 1); }, E_INVALIDARG,
                "streamUtils::detail::readData");
    expectRaise([&] { streamUtils::detail::readData(nullptr, buffer, 1); }, E_INVALIDARG,
                "streamUtils::detail::checkStream");

    // Back to 0, because the position after the failed read is not pinned down.
    rewind(stream.get());
    std::vector<char> terminated;
    // The vector form reads one byte less than the size and ends it with a NUL: a size of 4 gives
    // "abc" plus the terminator.
    streamUtils::detail::readData(stream.get(), terminated, 4);
    EXPECT_STREQ(terminated.data(), "abc");
    // A buffer without room for the terminator is refused, not overrun.
    expectRaise([&] { streamUtils::detail::readData(stream.get(), terminated, 0); }, E_INVALIDARG,
                "streamUtils::detail::readData");

    // -2 from the end of the 6-byte stream lands at 4, and +1 from there at 5; both the int32_t
    // and the int64_t overloads are used.
    seek(stream.get(), int32_t(-2), STREAM_SEEK_END);
    EXPECT_EQ(pos(stream.get()), 4u);
    seek(stream.get(), int64_t(1), STREAM_SEEK_CUR);
    EXPECT_EQ(longPos(stream.get()), 5u);
    expectRaise([&] { seek(nullptr, int32_t(0), STREAM_SEEK_SET); }, E_INVALIDARG, "streamUtils::seek");
    // Seeking from 5 to before the start is refused with STG_E_INVALIDFUNCTION.
    expectRaise([&] { seek(stream.get(), int64_t(-100), STREAM_SEEK_CUR); }, STG_E_INVALIDFUNCTION,
                "streamUtils::seek");
    EXPECT_EQ(getStreamSize(stream.get()), 6u);
    // A memory stream accepts a position past its end and past 2^32. longPos reports it, but the
    // 32-bit pos raises MAPI_E_TOO_BIG; 0xFFFFFFFF is the largest position pos still returns.
    seek(stream.get(), int64_t(0x100000000ll), STREAM_SEEK_SET);
    EXPECT_EQ(longPos(stream.get()), 0x100000000ull);
    expectRaise([&] { pos(stream.get()); }, MAPI_E_TOO_BIG, "streamUtils::pos");
    seek(stream.get(), int64_t(0xFFFFFFFFll), STREAM_SEEK_SET);
    EXPECT_EQ(pos(stream.get()), 0xFFFFFFFFu);

    // The scripted stream's reported size is set directly through statSize, to test the 32-bit
    // limit of getStreamSize without 4 GiB of data.
    ScriptedStream huge("", SIZE_MAX, S_OK);
    huge.statSize = 0xFFFFFFFFull;
    EXPECT_EQ(getStreamSize(&huge), 0xFFFFFFFFu);
    huge.statSize = 0x100000000ull;
    expectRaise([&] { getStreamSize(&huge); }, MAPI_E_TOO_BIG, "streamUtils::getStreamSize");
    expectRaise([&] { getStreamSize(nullptr); }, E_INVALIDARG, "streamUtils::getStreamSize");
}

TEST(StreamUtils, CopyKeepsOrMovesThePosition) {
    StreamRef source(memoryStream("0123456789"));
    StreamRef target(memoryStream());
    seek(source.get(), int32_t(3), STREAM_SEEK_SET);
    // With true, copy puts the source back at 3 after copying "3456789". With false, it leaves the
    // source at its end (10).
    EXPECT_EQ(copy(source.get(), target.get(), true), S_OK);
    EXPECT_EQ(streamContent(target.get()), "3456789");
    EXPECT_EQ(longPos(source.get()), 3u);
    // The target's position is at its end after the first copy, so the second copy appends:
    // "3456789" twice.
    EXPECT_EQ(copy(source.get(), target.get(), false), S_OK);
    EXPECT_EQ(longPos(source.get()), 10u);
    EXPECT_EQ(streamContent(target.get()), "34567893456789");
    // Copying a stream onto itself is refused by copy, while a null target is caught by
    // detail::checkStream.
    expectRaise([&] { copy(source.get(), source.get(), false); }, E_INVALIDARG, "streamUtils::copy");
    expectRaise([&] { copy(source.get(), nullptr, false); }, E_INVALIDARG,
                "streamUtils::detail::checkStream");
}

TEST(StreamUtils, WritingText) {
    StreamRef stream(memoryStream());
    writeStr(stream.get(), "ab");
    writeStr(stream.get(), L"c\u00e9");
    writeStr(stream.get(), std::string("d"));
    writeStr(stream.get(), std::wstring(L"e"));
    writeStr(stream.get(), static_cast<const char*>(nullptr));
    writeStr(stream.get(), "xyz", 2);
    writeStr(stream.get(), uint32_t(0x04030201));
    writeStr(stream.get(), uint16_t(0x0605));
    EXPECT_EQ(streamContent(stream.get()), std::string("abc\0\xe9\0"
                                                       "de\0xy\x01\x02\x03\x04\x05\x06",
                                                       17));
    IStream* readOnly = nullptr;
    // With this set of flags, the created stream refuses writes, as the STG_E_ACCESSDENIED below
    // shows. The guard releases it whatever the checks find.
    ASSERT_EQ(createStream(MemoryStream, &readOnly, true, false, false), S_OK);
    StreamRef guard(readOnly);
    expectRaise([&] { writeStr(readOnly, "x"); }, STG_E_ACCESSDENIED, "streamUtils::detail::writeStr");
    expectRaise([&] { writeStr(nullptr, "x"); }, E_INVALIDARG, "streamUtils::detail::checkStream");
}

TEST(StreamUtils, CreateStreamKinds) {
    TempFolder folder;
    IStream* untouched = reinterpret_cast<IStream*>(0x1234);
    // An unknown kind returns E_INVALIDARG and leaves the out-pointer as it was. The sentinel is
    // only compared, never used.
    EXPECT_EQ(createStream(3, &untouched, false, false, false), E_INVALIDARG);
    EXPECT_EQ(untouched, reinterpret_cast<IStream*>(0x1234));
    for (int kind : {MemoryStream, TempFileStream, AdaptiveStream}) {
        IStream* stream = nullptr;
        // Every kind, seeded with the same 4 bytes, reads back the same content; the caller owns
        // the returned reference and releases it.
        ASSERT_EQ(createStream(kind, &stream, "seed", 4, false, false, false), S_OK) << kind;
        EXPECT_EQ(streamContent(stream), "seed");
        stream->Release();
    }
    IStream* adaptive = nullptr;
    // The one-argument form gives a stream that takes writes straight away.
    EXPECT_EQ(createStream(&adaptive), S_OK);
    writeStr(adaptive, "z");
    EXPECT_EQ(streamContent(adaptive), "z");
    adaptive->Release();
}

TEST(StreamUtils, CodePagesToUtf16) {
    std::string high;
    // Builds every byte from 0x20 to 0xFF except the five unassigned ones. None of the skipped
    // bytes is below 0x80, so 0x80 sits at index 0x60, which is why wide[0x80 - 0x20] is its
    // character.
    for (int b = 0x20; b < 0x100; ++b) {
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) {  // unassigned in 1252
            high += static_cast<char>(b);
        }
    }
    std::wstring wide = convert(high, 1252);
    ASSERT_EQ(wide.size(), high.size());  // one unit per byte
    EXPECT_EQ(wide[0x80 - 0x20], L'\u20AC');
    EXPECT_EQ(wide.back(), L'\u00FF');
    EXPECT_EQ(convert("\x80", 0), L"\u20AC");  // code page 0 is 1252

    // A double-byte character split by the 4096-byte piece border.
    std::string sjis(4095, 'a');
    sjis += "\x82\xA0";  // HIRAGANA LETTER A
    sjis += "b";
    std::wstring japanese = convert(sjis, 932);
    ASSERT_EQ(japanese.size(), 4097u);
    EXPECT_EQ(japanese[4095], L'\u3042');
    EXPECT_EQ(japanese[4096], L'b');

    // An invalid byte is skipped; a character outside the BMP is not representable.
    EXPECT_EQ(convert("a\xff"
                      "b",
                      65001),
              L"ab");
    EXPECT_EQ(convert("x\xC3\xA9y", 65001), L"x\u00e9y");
    EXPECT_EQ(convert("", 65001), L"");

    // The output goes at the target's position.
    StreamRef source(memoryStream("hi"));
    // The target holds "[]" as 4 bytes and is moved to byte 2. The 4 bytes of "hi" overwrite "]"
    // and extend the stream, giving "[hi" rather than an insertion.
    StreamRef target(memoryStream(utf16(L"[]")));
    seek(target.get(), int32_t(2), STREAM_SEEK_SET);
    multibyteToUnicode(source.get(), target.get(), 1252);
    EXPECT_EQ(streamContent(target.get()), utf16(L"[hi"));
}

TEST(StreamUtils, CodePagesWithoutAConverter) {
    // Every code page with a converter name opens its converter.
    size_t named = 0;
    // Every code page from 1 to 0xFFFF that has a converter name must open its converter and
    // convert. The count pins the size of the name table, so adding or removing a name means
    // changing 75.
    for (unsigned codePage = 1; codePage <= 0xFFFF; ++codePage) {
        if (getIconvNameFromCodePage(codePage) != nullptr) {
            ++named;
            EXPECT_NO_THROW(convert("ab", codePage)) << codePage;
        }
    }
    EXPECT_EQ(named, 75u);

    StreamRef source(memoryStream("abc"));
    StreamRef target(memoryStream());
    // EBCDIC: no converter name at all.
    EXPECT_THROW(multibyteToUnicode(source.get(), target.get(), 37), IConvException);
    try {
        // The source is rewound because the first failed attempt may have moved it.
        rewind(source.get());
        multibyteToUnicode(source.get(), target.get(), 37);
    } catch (const IConvException& e) {
        EXPECT_STREQ(e.what(), "Can't open iconv converter.");
    }
    // The converter failed to open before anything was written, so the target stays empty.
    EXPECT_EQ(streamContent(target.get()), "");
    // A null source is reported by multibyteToUnicode itself, not by detail::checkStream.
    expectRaise([&] { multibyteToUnicode(nullptr, target.get(), 1252); }, E_INVALIDARG,
                "streamUtils::multibyteToUnicode");
}

// The code pages whose converters are not the C library's own, read in
// pieces of one to three bytes; the expected text is Python's codecs', for
// Mac Hebrew and Mac Thai Perl's with Apple's variant tags dropped.
TEST(StreamUtils, CodePagesOfOurOwnConvertersInSmallPieces) {
    const std::string mac = "\x41\x80\xA2\xC6\xDB\xF0\xFF";
    const struct {
        unsigned codePage;
        std::string bytes;
        std::wstring text;
    } rows[] = {
        {10000, mac, L"A\u00C4\u00A2\u2206\u20AC\uF8FF\u02C7"},
        {10004, mac, L"A\u00C4\"\u0626[\u0650\u06D2"},
        {10006, mac, L"A\u00C4\u0394\u03A4\u03AD\u03C0\u00AD"},
        {10010, mac, L"A\u00C4\u00A2\u2206\u20AC\uF8FF\u02C7"},
        {10017, mac, L"A\u0410\u0490\u2206\u045F\u0440\u00A4"},
        {10029, mac, L"A\u00C4\u0118\u2206\u0158\u016B\u02C7"},
        {10079, mac, L"A\u00C4\u00A2\u2206\u20AC\uF8FF\u02C7"},
        {10081, mac, L"A\u00C4\u00A2\u2206\u011F\uF8FF\u02C7"},
        {10082, mac, L"A\u00C4\u00A2\u0106\u20AC\u0111\u02C7"},
        {10005, "\xF9\xEC\xE5\xED\xAC\x20\x81\xC0\xDE\xC2\xA6\xA1",
         L"\u05E9\u05DC\u05D5\u05DD, \u05F2\u05B7\u05DC\u05B9\u05B8\uF89B\u20AA!"},
        {10021, "\xCA\xC7\xD1\xCA\xB4\xD5\x88\x93\x41\xA1",
         L"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E48\u0E47A\u0E01"},
        {52936, "a~{VPND~}b~~c~\nd~{VP", L"a\u4E2D\u6587b~cd\u4E2D"},
        {50221, "a\x1b$BCf\x1b$(D+1\x1b(J\\\x1b(B\\", L"a\u4E2D\u00E9\u00A5\\"},
    };
    for (const auto& row : rows) {
        for (size_t piece = 1; piece <= 3; ++piece) {
            // Each row runs three times, once for each piece size from 1 to 3, so every sequence,
            // escape and shift gets split at every possible place at least once.
            SCOPED_TRACE(std::to_string(row.codePage) + " in pieces of " + std::to_string(piece));
            ScriptedStream source(row.bytes, SIZE_MAX, S_OK, piece);
            StreamRef target(memoryStream());
            multibyteToUnicode(&source, target.get(), row.codePage);
            EXPECT_EQ(streamContent(target.get()), utf16(row.text));
            // Whatever references the conversion takes on the source, it gives back.
            EXPECT_EQ(source.refs, 1u);
        }
    }
    // A bad escape is skipped byte by byte, as for any code page; a cut
    // character at the end is dropped.
    EXPECT_EQ(convert("a~xb~{VP~}~", 52936), L"axb\u4E2D");
    EXPECT_EQ(convert("\x1b$ACf\x1b$BC", 50221), L"$ACf");
    // A byte of two units, many of them in one piece: the text is twice as
    // long as the bytes, none of it lost.
    std::wstring twice;
    for (int i = 0; i < 3000; ++i) {
        twice += L"\u05F2\u05B7";
    }
    // Each byte gives two units, so 3000 bytes give 6000 units, and the output outgrows the input
    // within a single piece.
    const std::wstring long1 = convert(std::string(3000, '\x81'), 10005);
    EXPECT_EQ(long1.size(), twice.size());
    EXPECT_TRUE(long1 == twice);
    // 3000 + 1 + 3000 bytes give 6000 + 1 + 6000 = 12001 units, with the single unit for the
    // middle byte in between.
    const std::wstring long2 = convert(std::string(3000, '\x81') + "\x90" + std::string(3000, '\x81'), 10005);
    EXPECT_EQ(long2.size(), 2 * twice.size() + 1);
    EXPECT_TRUE(long2 == twice + L"\u00EA" + twice);
    // The middle bytes produce nothing at all, while the 'a' and 'b' around them survive.
    EXPECT_EQ(convert("a\x90\xFF\x9F"
                      "b",
                      10021),
              L"ab");
}

TEST(StreamUtils, HtmlEntities) {
    EXPECT_EQ(escaped(utf16(L"a<b&c")), utf16(L"a&lt;b&amp;c"));
    EXPECT_EQ(escaped(utf16(L"\"'>")), utf16(L"&quot;&#039;&gt;"));
    // Each line break, written as CR LF, LF CR, a lone CR or a lone LF, becomes one "<br>\r\n". In
    // "2\n\r3", the LF CR pair is a single break.
    EXPECT_EQ(escaped(utf16(L"\n")), utf16(L"<br>\r\n"));
    EXPECT_EQ(escaped(utf16(L"1\r\n2\n\r3\r4\n5")), utf16(L"1<br>\r\n2<br>\r\n3<br>\r\n4<br>\r\n5"));
    EXPECT_EQ(escaped(utf16(L"\r\n\r\n")), utf16(L"<br>\r\n<br>\r\n"));
    // LF CR pairs first, so "\n\r\n" is the pair "\n\r" followed by a lone "\n": two breaks.
    EXPECT_EQ(escaped(utf16(L"\n\r\n")), utf16(L"<br>\r\n<br>\r\n"));
    // Non-ASCII units and surrogate pairs pass through unchanged.
    EXPECT_EQ(escaped(utf16(L"caf\u00e9 \U0001F600")), utf16(L"caf\u00e9 \U0001F600"));
    EXPECT_EQ(escaped(""), "");

    // Pairs and units split by the 65,536-byte read stay whole.
    std::wstring text(32767, L'x');
    text += L"\r\n&";
    EXPECT_TRUE(escaped(utf16(text)) == utf16(std::wstring(32767, L'x') + L"<br>\r\n&amp;"));
    std::wstring breaks(32767, L'\r');
    // Trace: the first 32766 CRs are lone breaks; the last CR joins the first "\n", which ends the
    // first read, for break 32767; the final "\n" is break 32768.
    breaks += L"\n\n";  // the read border falls inside the run of breaks
    std::wstring expectedBreaks;
    for (int i = 0; i < 32767; ++i) {
        expectedBreaks += L"<br>\r\n";
    }
    EXPECT_TRUE(escaped(utf16(breaks)) == utf16(expectedBreaks + L"<br>\r\n"));
    // Reads of an odd number of bytes split units; they are put together again.
    std::wstring mixed;
    for (int i = 0; i < 30000; ++i) {
        mixed += (i % 3 == 0) ? L"\r\n" : (i % 3 == 1) ? L"<\u00e9" : L"q";
    }
    ScriptedStream pieces(utf16(mixed), SIZE_MAX, S_OK, 65535);
    StreamRef piecesTarget(memoryStream());
    replaceHtmlEntities(&pieces, piecesTarget.get());
    std::string whole = escaped(utf16(mixed));
    EXPECT_EQ(whole.size(), 2u * (10000 * 6 + 10000 * 5 + 10000));
    EXPECT_TRUE(streamContent(piecesTarget.get()) == whole);

    StreamRef stream(memoryStream("ab"));
    // Using the same stream as both source and target is refused by replaceHtmlEntities.
    expectRaise([&] { replaceHtmlEntities(stream.get(), stream.get()); }, E_INVALIDARG,
                "streamUtils::replaceHtmlEntities");
    // A failing read is reported, not taken as the end.
    ScriptedStream failing(utf16(std::wstring(50000, L'a')), 70000, STG_E_READFAULT);
    StreamRef target(memoryStream());
    expectRaise([&] { replaceHtmlEntities(&failing, target.get()); }, STG_E_READFAULT,
                "streamUtils::replaceHtmlEntities");
}

TEST(StreamUtils, Devices) {
    StreamRef stream(memoryStream());
    {
        // The inner scope destroys the boost stream so that its buffer is flushed before the
        // content is checked.
        boost::iostreams::stream<ComStreamDeviceT<wchar_t>> out(stream.get());
        out << L"wide\u00e9";
    }
    EXPECT_EQ(streamContent(stream.get()), utf16(L"wide\u00e9"));
    rewind(stream.get());
    ComStreamDeviceT<wchar_t> device(stream.get());
    wchar_t units[10] = {};
    // read counts units: 5 units are returned from 10 bytes, and at the end it returns -1, the
    // boost end-of-input value.
    EXPECT_EQ(device.read(units, 10), 5);
    EXPECT_EQ(std::wstring(units, 5), L"wide\u00e9");
    EXPECT_EQ(device.read(units, 10), -1);
    // One unit from the start is byte 2 in the underlying stream.
    EXPECT_EQ(device.seek(1, std::ios_base::beg), 1);  // counted in units
    EXPECT_EQ(longPos(stream.get()), 2u);
    EXPECT_THROW(ComStreamDeviceT<char>(nullptr), HResultException);

    ComStreamDeviceT<char> bytes(stream.get());
    // The char device counts bytes: the end is at 10, and writing "!!" there grows the stream to
    // 12.
    EXPECT_EQ(bytes.seek(0, std::ios_base::end), 10);
    EXPECT_EQ(bytes.write("!!", 2), 2);
    EXPECT_EQ(getStreamSize(stream.get()), 12u);
}
