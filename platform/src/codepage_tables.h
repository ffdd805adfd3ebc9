// Single-byte code pages of the converters, generated from Python's codecs and
// from Apple's tables in Perl's Encode by platform/tools/make_codepage_tables.py.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace winplat::detail {

// Decoding table entries for a byte without a character, and for one whose
// characters are in the page's sequences. Neither is a character any page
// has.
constexpr uint16_t kNoUnit = 0xFFFF;
constexpr uint16_t kSequence = 0xFFFE;

struct SingleBytePage {
    struct Pair {
        uint16_t unit;
        uint8_t byte;
    };
    // A byte of several characters. It encodes back from them only where the
    // first has no byte of its own: the encoder looks for a sequence only then.
    struct Sequence {
        uint8_t byte;
        uint8_t count;
        uint16_t units[2];
    };
    const char* name;
    const uint16_t* decode;  // 256 units
    const Pair* encode;      // sorted by unit
    size_t encodeCount;
    const Sequence* sequences;  // sorted by byte
    size_t sequenceCount;
};

extern const SingleBytePage kSingleBytePages[];
extern const size_t kSingleBytePageCount;

}  // namespace winplat::detail
