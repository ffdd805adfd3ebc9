/*
 * Wraps COM IStream calls in helpers that raise an HResultException on failure rather than return
 * an HRESULT, and builds text conversions on top of them. The raise and check helpers take the
 * caller's line through a __builtin_LINE default argument, so each report names the line that made
 * the call. ComStreamDeviceT adapts an IStream to a boost iostreams device that counts in
 * characters. multibyteToUnicode feeds a char device through IConvConverter into a wide device,
 * turning code-page bytes into UTF-16LE. replaceHtmlEntities reads UTF-16LE in chunks, escapes
 * markup characters and line breaks with one regex, and carries odd bytes and trailing breaks
 * between chunks.
 */
#include "CommonBase/StreamUtils.h"

#include <errno.h>

#include <boost/iostreams/copy.hpp>
#include <boost/regex.hpp>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "CommonBase/CharsetCodePages.h"
#include "CommonBase/DataStream.h"
#include "CommonBase/HResultException.h"
#include "CommonBase/StringUtils.h"
#include "winplat/converter.h"
#include "winplat/mapi.h"
#include "winplat/utf16.h"

namespace streamUtils {

namespace {

constexpr const char* kFile = "CommonBase\\StreamUtils";

// The default argument is evaluated at each call site, so line is the caller's line, not this one.
[[noreturn]] void raise(HRESULT hr, const char* function, int line = __builtin_LINE()) {
    raiseHResult(hr, 2, kFile, line, function, nullptr);
}

void check(HRESULT hr, const char* function, int line = __builtin_LINE()) {
    if (FAILED(hr)) {
        raise(hr, function, line);
    }
}

// Narrows a byte count to the ULONG that IStream::Read and Write take, going through size_cast
// first.
ULONG byteCount(size_t count) {
    return static_cast<ULONG>(size_cast(count));
}

}  // namespace

// ---------------------------------------------------------------------------
namespace detail {

// Entries call this so that a null stream raises E_INVALIDARG before anything is called through
// it.
void checkStream(IStream* stream) {
    if (!stream) {
        raise(E_INVALIDARG, "streamUtils::detail::checkStream");
    }
}

// A short read counts as an error: fewer than count bytes, as at end of stream, raises
// STG_E_READFAULT, so callers get either every byte or an exception.
void readData(IStream* stream, void* buffer, ULONG count) {
    checkStream(stream);
    if (!buffer) {
        raise(E_INVALIDARG, "streamUtils::detail::readData");
    }
    ULONG got = 0;
    check(stream->Read(buffer, count, &got), "streamUtils::detail::readData");
    if (got < count) {
        raise(STG_E_READFAULT, "streamUtils::detail::readData");
    }
}

// Fills buffer with size zero bytes and reads size - 1 of them, so the last byte stays a
// terminator; with size 5, four bytes are read and buffer[4] stays 0.
void readData(IStream* stream, std::vector<char>& buffer, ULONG size) {
    checkStream(stream);
    // Room for the terminator is needed; a count of size - 1 would wrap.
    if (size == 0) {
        raise(E_INVALIDARG, "streamUtils::detail::readData");
    }
    buffer.assign(size, 0);
    readData(stream, buffer.data(), size - 1);
}

// A null data pointer writes nothing and is not an error, which is how null strings pass through
// the writeStr overloads; the count actually written is not checked.
void writeStr(IStream* stream, const void* data, size_t byteCount) {
    checkStream(stream);
    if (!data) {
        return;
    }
    check(stream->Write(data, streamUtils::byteCount(byteCount), nullptr), "streamUtils::detail::writeStr");
}

}  // namespace detail

// ---------------------------------------------------------------------------
void rewind(IStream* stream) {
    detail::checkStream(stream);
    LARGE_INTEGER zero{};
    check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "streamUtils::rewind");
}

void seek(IStream* stream, int32_t move, DWORD origin) {
    seek(stream, static_cast<int64_t>(move), origin);
}

void seek(IStream* stream, int64_t move, DWORD origin) {
    if (!stream) {
        raise(E_INVALIDARG, "streamUtils::seek");
    }
    LARGE_INTEGER distance;
    distance.QuadPart = move;
    check(stream->Seek(distance, origin, nullptr), "streamUtils::seek");
}

// Seeking 0 bytes from the current position leaves the stream where it is and reports that
// position.
uint64_t longPos(IStream* stream) {
    if (!stream) {
        raise(E_INVALIDARG, "streamUtils::longPos");
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    check(stream->Seek(zero, STREAM_SEEK_CUR, &position), "streamUtils::longPos");
    return position.QuadPart;
}

// Raises MAPI_E_TOO_BIG rather than truncating when the position does not fit 32 bits, as at
// exactly 4 GiB.
uint32_t pos(IStream* stream) {
    uint64_t position = longPos(stream);
    if (position > 0xFFFFFFFFu) {
        raise(MAPI_E_TOO_BIG, "streamUtils::pos");
    }
    return static_cast<uint32_t>(position);
}

// STATFLAG_NONAME makes Stat skip the name, so no name string is allocated that would need
// freeing; sizes over 32 bits raise MAPI_E_TOO_BIG.
uint32_t getStreamSize(IStream* stream) {
    if (!stream) {
        raise(E_INVALIDARG, "streamUtils::getStreamSize");
    }
    STATSTG stat{};
    check(stream->Stat(&stat, STATFLAG_NONAME), "streamUtils::getStreamSize");
    if (stat.cbSize.QuadPart > 0xFFFFFFFFu) {
        raise(MAPI_E_TOO_BIG, "streamUtils::getStreamSize");
    }
    return static_cast<uint32_t>(stat.cbSize.QuadPart);
}

// Copies the source from its current position to its end into target, at target's own position; a
// stream copied into itself raises E_INVALIDARG. With keepPosition the source position is read
// before the copy and restored after it; without it, the source is left at its end. The returned
// HRESULT is always a success code, because failures raise.
HRESULT copy(IStream* source, IStream* target, bool keepPosition) {
    detail::checkStream(source);
    detail::checkStream(target);
    if (source == target) {
        raise(E_INVALIDARG, "streamUtils::copy");
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER saved{};
    if (keepPosition) {
        check(source->Seek(zero, STREAM_SEEK_CUR, &saved), "streamUtils::copy");
    }
    ULARGE_INTEGER all;
    // The largest possible count makes CopyTo run until the source ends.
    all.QuadPart = std::numeric_limits<ULONGLONG>::max();
    HRESULT hr = source->CopyTo(target, all, nullptr, nullptr);
    check(hr, "streamUtils::copy");
    if (keepPosition) {
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(saved.QuadPart);
        hr = source->Seek(back, STREAM_SEEK_SET, nullptr);
        check(hr, "streamUtils::copy");
    }
    return hr;
}

// ---------------------------------------------------------------------------
void writeStr(IStream* stream, const char* text) {
    // Writes the bytes without the terminating NUL; null text writes nothing.
    detail::writeStr(stream, text, text ? std::strlen(text) : 0);
}

void writeStr(IStream* stream, const wchar_t* text) {
    // Null text still goes through detail::writeStr, so a null stream raises E_INVALIDARG just as
    // it does for other text.
    if (!text) {
        detail::writeStr(stream, nullptr, 0);
        return;
    }
    writeStr(stream, std::wstring(text));
}

void writeStr(IStream* stream, const std::string& text) {
    detail::writeStr(stream, text.data(), text.size());
}

// Wide text is written as the bytes wideToBytes gives, without a terminator.
void writeStr(IStream* stream, const std::wstring& text) {
    std::string bytes = winplat::wideToBytes(text);
    detail::writeStr(stream, bytes.data(), bytes.size());
}

void writeStr(IStream* stream, const void* data, size_t byteCount) {
    detail::writeStr(stream, data, byteCount);
}

// Writes the value's in-memory bytes, so the byte order is the machine's.
void writeStr(IStream* stream, uint32_t value) {
    detail::writeStr(stream, &value, sizeof(value));
}

void writeStr(IStream* stream, uint16_t value) {
    detail::writeStr(stream, &value, sizeof(value));
}

// ---------------------------------------------------------------------------
HRESULT createStream(int kind, IStream** out, bool readOnly, bool autoCommit, bool commitOnRelease) {
    return createStream(kind, out, nullptr, 0, readOnly, autoCommit, commitOnRelease);
}

// Picks the DataStream backing by kind; an unknown kind returns E_INVALIDARG without raising.
HRESULT createStream(int kind, IStream** out, const void* content, size_t contentSize, bool readOnly,
                     bool autoCommit, bool commitOnRelease) {
    switch (kind) {
        case MemoryStream:
            return DataStream::create<MemoryStreamData>(readOnly, autoCommit, commitOnRelease, out, content,
                                                        contentSize);
        case TempFileStream:
            return DataStream::create<TempFileStreamData>(readOnly, autoCommit, commitOnRelease, out, content,
                                                          contentSize);
        case AdaptiveStream:
            return DataStream::create<AdaptiveStreamData>(readOnly, autoCommit, commitOnRelease, out, content,
                                                          contentSize);
        default:
            return E_INVALIDARG;
    }
}

// The default stream is adaptive, writable and committed on release; unlike the other overloads it
// raises on failure, so a returned hr is a success code.
HRESULT createStream(IStream** out) {
    HRESULT hr = createStream(AdaptiveStream, out, false, false, true);
    check(hr, "streamUtils::createStream");
    return hr;
}

// ---------------------------------------------------------------------------
template <typename Ch>
ComStreamDeviceT<Ch>::ComStreamDeviceT(IStream* stream) : stream_(stream) {
    // A null stream raises before AddRef; the device holds one reference for its lifetime, and the
    // destructor releases it.
    if (!stream_) {
        raise(E_INVALIDARG, sizeof(Ch) == 1 ? "streamUtils::ComStreamDeviceT<char>::ComStreamDeviceT"
                                            : "streamUtils::ComStreamDeviceT<wchar_t>::ComStreamDeviceT");
    }
    stream_->AddRef();
}

template <typename Ch>
ComStreamDeviceT<Ch>::ComStreamDeviceT(const ComStreamDeviceT& other) : stream_(other.stream_) {
    stream_->AddRef();
}

template <typename Ch>
ComStreamDeviceT<Ch>& ComStreamDeviceT<Ch>::operator=(const ComStreamDeviceT& other) {
    // AddRef comes before Release, so assigning a device to itself cannot drop the last reference
    // before it is taken again.
    other.stream_->AddRef();
    stream_->Release();
    stream_ = other.stream_;
    return *this;
}

template <typename Ch>
ComStreamDeviceT<Ch>::~ComStreamDeviceT() {
    stream_->Release();
}

namespace {
// Bytes per character in the stream: wide text is stored as UTF-16LE.
template <typename Ch>
constexpr size_t kUnit = sizeof(Ch) == 1 ? 1 : 2;
}  // namespace

template <typename Ch>
std::streamsize ComStreamDeviceT<Ch>::read(Ch* buffer, std::streamsize n) {
    const char* function = sizeof(Ch) == 1 ? "streamUtils::ComStreamDeviceT<char>::read"
                                           : "streamUtils::ComStreamDeviceT<wchar_t>::read";
    // n counts characters and each wide character takes two bytes, so n = 4 asks the stream for 8
    // bytes.
    size_t bytes = static_cast<size_t>(n) * kUnit<Ch>;
    ULONG got = 0;
    if constexpr (sizeof(Ch) == 1) {
        check(stream_->Read(buffer, byteCount(bytes), &got), function);
    } else {
        std::vector<uint8_t> raw(bytes);
        check(stream_->Read(raw.data(), byteCount(bytes), &got), function);
        // Bytes pair up little-endian, so bytes 0x41 then 0x00 give unit 0x0041.
        for (size_t i = 0; i + 1 < got; i += 2) {
            buffer[i / 2] = static_cast<Ch>(raw[i] | (raw[i + 1] << 8));
        }
    }
    // A read that gets nothing returns -1, which boost iostreams takes as end of stream.
    if (got == 0) {
        return -1;
    }
    return static_cast<std::streamsize>(got / kUnit<Ch>);
}

template <typename Ch>
std::streamsize ComStreamDeviceT<Ch>::write(const Ch* buffer, std::streamsize n) {
    const char* function = sizeof(Ch) == 1 ? "streamUtils::ComStreamDeviceT<char>::write"
                                           : "streamUtils::ComStreamDeviceT<wchar_t>::write";
    ULONG put = 0;
    if constexpr (sizeof(Ch) == 1) {
        check(stream_->Write(buffer, byteCount(static_cast<size_t>(n)), &put), function);
    } else {
        // Wide text goes out as the bytes wideToBytes gives, and put is divided by two to give
        // characters.
        std::string bytes = winplat::wideToBytes(std::wstring_view(buffer, static_cast<size_t>(n)));
        check(stream_->Write(bytes.data(), byteCount(bytes.size()), &put), function);
    }
    return static_cast<std::streamsize>(put / kUnit<Ch>);
}

template <typename Ch>
boost::iostreams::stream_offset ComStreamDeviceT<Ch>::seek(boost::iostreams::stream_offset offset,
                                                           std::ios_base::seekdir way) {
    const char* function = sizeof(Ch) == 1 ? "streamUtils::ComStreamDeviceT<char>::seek"
                                           : "streamUtils::ComStreamDeviceT<wchar_t>::seek";
    // Maps the iostreams direction to the IStream origin; any other direction raises E_INVALIDARG.
    DWORD origin = 0;
    if (way == std::ios_base::beg) {
        origin = STREAM_SEEK_SET;
    } else if (way == std::ios_base::cur) {
        origin = STREAM_SEEK_CUR;
    } else if (way == std::ios_base::end) {
        origin = STREAM_SEEK_END;
    } else {
        raise(E_INVALIDARG, function);
    }
    // Offsets count characters, like read and write.
    LARGE_INTEGER move;
    // For the wide device, an offset of 3 moves 6 bytes, and a byte position of 10 is returned as
    // 5.
    move.QuadPart = offset * static_cast<boost::iostreams::stream_offset>(kUnit<Ch>);
    ULARGE_INTEGER position{};
    check(stream_->Seek(move, origin, &position), function);
    return static_cast<boost::iostreams::stream_offset>(position.QuadPart / kUnit<Ch>);
}

// The member templates are defined only in this file, so both character types are instantiated
// here for other files to link against.
template class ComStreamDeviceT<char>;
template class ComStreamDeviceT<wchar_t>;

// ---------------------------------------------------------------------------
namespace {

// Converts the bytes written to it from a code page to UTF-16 units written to
// the wide device; an incomplete sequence at the end of a piece waits for the
// next piece.
class IConvConverter {
  public:
    typedef char char_type;
    // Being both a sink and closable makes boost::iostreams::copy call close once input ends, and
    // that flushes the converter.
    struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

    IConvConverter(ComStreamDeviceT<wchar_t>& output, unsigned codePage)
        : output_(&output), codePage_(codePage) {}

    // The converter opens on the first write, so a code page without one fails only once bytes
    // arrive. Each call appends to the pending bytes, converts what it can, and reports all n
    // bytes as taken.
    std::streamsize write(const char* data, std::streamsize n) {
        if (!converter_) {
            open();
        }
        pending_.append(data, static_cast<size_t>(n));
        convert(false);
        return n;
    }

    // Converts whatever is pending with last set, which also resets a stateful converter, then
    // drops the converter; a second close does nothing.
    void close() {
        if (!converter_) {
            return;
        }
        convert(true);
        pending_.clear();
        converter_.reset();
    }

    // Closes the converter when a failure leaves the conversion early.
    void abandon() { converter_.reset(); }

  private:
    void open() {
        // Code page 0 is read as 1252. A page that getIconvNameFromCodePage does not know, or a
        // converter that fails to open, throws IConvException.
        const char* name = getIconvNameFromCodePage(codePage_ == 0 ? 1252 : codePage_);
        // Code pages without a converter name cannot be opened either.
        if (!name) {
            throw IConvException();
        }
        // The target comes first: UTF-16LE units come out and the code page's bytes go in.
        auto converter = std::make_unique<winplat::Converter>("UCS-2LE", name);
        if (!converter->ok()) {
            throw IConvException();
        }
        converter_ = std::move(converter);
    }

    // Runs the converter over all of pending_ into a local buffer and writes each full or final
    // buffer to the wide device. An illegal sequence skips one byte and conversion carries on.
    // E2BIG writes the buffer out and reuses it. EINVAL leaves the incomplete tail pending. Any
    // other error discards every pending byte and returns.
    void convert(bool last) {
        // Room for a unit a byte; where a page's bytes give more (Mac
        // Hebrew's ligatures), the full buffer is written out and filled again.
        std::vector<char> out(2 * pending_.size() + 16);
        char* in = pending_.data();
        size_t inLeft = pending_.size();
        while (true) {
            char* to = out.data();
            size_t outLeft = out.size();
            int stop = 0;  // E2BIG, EINVAL (the tail stays pending) or a failure
            while (inLeft > 0) {
                // A result other than -1 means the converter took all the input.
                if (converter_->convert(&in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1)) {
                    break;
                }
                if (errno != EILSEQ) {
                    stop = errno;
                    break;
                }
                // On EILSEQ the offending byte is stepped over and conversion retried, so bad
                // bytes drop out of the text.
                ++in;
                --inLeft;
            }
            if (stop != 0 && stop != E2BIG && stop != EINVAL) {
                pending_.clear();
                return;
            }
            if (last && stop != E2BIG) {
                // Return a stateful encoding to its initial state.
                converter_->convert(nullptr, nullptr, &to, &outLeft);
            }
            size_t produced = static_cast<size_t>(to - out.data());
            // A buffer holding less than one whole unit writes nothing.
            if (produced >= 2) {
                std::wstring units = winplat::bytesToWide(out.data(), produced);
                output_->write(units.data(), static_cast<std::streamsize>(units.size()));
            }
            // Only a full buffer that made progress loops again; produced 0 after E2BIG would
            // otherwise loop forever.
            if (stop != E2BIG || produced == 0) {
                break;
            }
        }
        // Keeps only the unconsumed tail: with 5 pending bytes and inLeft 1 after EINVAL, 4 bytes
        // are erased and 1 waits for the next write.
        pending_.erase(0, pending_.size() - inLeft);
    }

    // Not owned; the wide device must outlive this converter.
    ComStreamDeviceT<wchar_t>* output_;
    unsigned codePage_;
    std::string pending_;
    std::unique_ptr<winplat::Converter> converter_;
};

}  // namespace

void multibyteToUnicode(IStream* source, IStream* target, unsigned codePage) {
    if (!source || !target) {
        raise(E_INVALIDARG, "streamUtils::multibyteToUnicode");
    }
    ComStreamDeviceT<char> input(source);
    ComStreamDeviceT<wchar_t> output(target);
    IConvConverter converter(output, codePage);
    try {
        // boost::ref makes copy use this converter rather than a copy of it, so abandon acts on
        // the same object. Bytes are read 4096 at a time from the source's current position.
        boost::iostreams::copy(input, boost::ref(converter), 4096);
    } catch (...) {
        // Dropping the converter means a later close finds none and returns without converting.
        converter.abandon();
        throw;
    }
}

// ---------------------------------------------------------------------------
namespace {

// Holds the pattern, its replacement format and the compiled expression, built together once.
struct HtmlEntities {
    std::wstring pattern;
    std::wstring format;
    boost::wregex expression;
};

const HtmlEntities& htmlEntities() {
    // A function-local static is initialised only once, on first use, even when several threads
    // call this.
    static const HtmlEntities entities = [] {
        HtmlEntities made;
        // Groups one to five catch the five markup characters. Group six catches a line break,
        // trying the two-unit pairs before a single CR or LF, so each pair becomes one break.
        made.pattern = L"(\\&)|(\\\")|(')|(<)|(>)|(\\xd\\xa|\\xa\\xd|\\xd|\\xa)";
        // Each (?N...) emits its text only when group N matched; every kind of break becomes <br>
        // followed by CR LF.
        made.format = L"(?1&amp;)(?2&quot;)(?3&#039;)(?4&lt;)(?5&gt;)(?6<br>\r\n)";
        made.expression = boost::wregex(made.pattern, boost::regex_constants::perl);
        return made;
    }();
    return entities;
}

bool isBreak(wchar_t c) {
    return c == L'\r' || c == L'\n';
}

// True when the last unit is a CR or LF that is not paired with the unit before it. Breaks in the
// final run pair from the run's start: in a CR LF CR tail the final CR is alone, in a CR LF tail
// nothing is, and in CR CR the second CR is alone.
bool endsWithLoneBreak(const std::wstring& text) {
    size_t n = text.size();
    size_t i = n;
    while (i > 0 && isBreak(text[i - 1])) {
        --i;
    }
    while (i < n) {
        if (i + 1 < n && text[i] != text[i + 1] && isBreak(text[i + 1])) {
            i += 2;  // CR LF or LF CR
        } else if (i + 1 == n) {
            return true;
        } else {
            ++i;
        }
    }
    return false;
}

}  // namespace

// Reads all of source from its start as UTF-16LE and writes the escaped text, also as UTF-16LE, at
// target's current position.
void replaceHtmlEntities(IStream* source, IStream* target) {
    detail::checkStream(source);
    detail::checkStream(target);
    if (source == target) {
        raise(E_INVALIDARG, "streamUtils::replaceHtmlEntities");
    }
    rewind(source);
    const HtmlEntities& entities = htmlEntities();
    std::vector<uint8_t> chunk(65536);
    std::wstring carried;  // units held back for the next chunk
    uint8_t oddByte = 0;
    bool hasOddByte = false;
    // Escapes one piece with format_all so that the conditional format applies, then writes it; an
    // empty piece writes nothing.
    auto emit = [&](const std::wstring& text) {
        if (text.empty()) {
            return;
        }
        std::wstring replaced = boost::regex_replace(text, entities.expression, entities.format,
                                                     boost::match_default | boost::format_all);
        std::string bytes = winplat::wideToBytes(replaced);
        check(target->Write(bytes.data(), byteCount(bytes.size()), nullptr),
              "streamUtils::replaceHtmlEntities");
    };
    while (true) {
        ULONG got = 0;
        HRESULT hr = source->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
        check(hr, "streamUtils::replaceHtmlEntities");
        // A read that gets nothing means end of stream.
        if (got == 0) {
            break;
        }
        std::string bytes;
        if (hasOddByte) {
            bytes.push_back(static_cast<char>(oddByte));
        }
        bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
        // A chunk that ends halfway through a unit keeps its last byte for the next chunk: 65537
        // collected bytes convert 65536 and hold one back.
        hasOddByte = (bytes.size() % 2) != 0;
        if (hasOddByte) {
            oddByte = static_cast<uint8_t>(bytes.back());
            bytes.pop_back();
        }
        std::wstring text = carried + winplat::bytesToWide(bytes.data(), bytes.size());
        carried.clear();
        // A lone CR or LF at the chunk's end may pair with the next chunk's
        // first unit: hold it back. Breaks pair from the left, so only the
        // last unit of the final run of breaks can still change.
        if (endsWithLoneBreak(text)) {
            carried.push_back(text.back());
            text.pop_back();
        }
        emit(text);
        // A success other than S_OK, such as S_FALSE on a short read, is taken as end of stream
        // once the chunk has been used.
        if (hr != S_OK) {
            break;
        }
    }
    // The held-back break is escaped on its own once input ends.
    emit(carried);
}

}  // namespace streamUtils
