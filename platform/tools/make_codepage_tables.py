#!/usr/bin/env python3
"""Writes the converters' single-byte code-page tables and the golden file
their tests compare against: most pages from Python's codecs, Mac Hebrew and
Mac Thai (which Python lacks) from Apple's tables as Perl's Encode carries
them.

    python3 platform/tools/make_codepage_tables.py

writes platform/src/codepage_tables.cpp and
platform/tests/data/converters_golden.txt. The build uses the checked-in
results and never runs this script, nor Perl.

Apple's tables, as Perl has them, become pages by these rules:
- Every Mac page is ASCII in 0x00-0x7F. Perl leaves out 0x7F, and on the
  right-to-left pages the left-to-right copies of the punctuation the page
  repeats in its upper half; those bytes decode to ASCII, as on the pages
  made from Python's codecs.
- Apple marks some bytes' characters with a private-use tag of its own
  (U+F860-U+F87F: a variant of a character, a grouping hint). Tags are
  dropped: such a byte decodes to the characters alone, one or several.
- A byte whose only character is one of Apple's private-use characters
  (U+F880-U+F8FF: Mac Hebrew's 0xC2-0xC5, as Mac Roman's Apple logo at 0xF0)
  keeps it: it is what the text holds, and it encodes back.
- A character encodes to the lowest byte that gives it alone and untagged:
  ASCII to itself, a Thai tone mark to its plain byte, never to a variant.
- A byte of several characters encodes back from them as that byte only
  where its first character has no byte of its own (Mac Hebrew's U+05F2
  U+05B7 to 0x81); otherwise its characters are written one by one (Mac
  Hebrew's U+05DC U+05B9 to 0xEC 0xDD). Either way, every text a page
  decodes encodes to bytes that decode to that text.
- A byte above 0x7F that Apple maps to nothing has no character.
Applied to Perl's tables of the Mac pages Python has, these rules must give
exactly the tables made from Python's codecs; the script checks that.
"""

import codecs
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES_OUT = os.path.join(HERE, "..", "src", "codepage_tables.cpp")
GOLDEN_OUT = os.path.join(HERE, "..", "tests", "data", "converters_golden.txt")

# Pages served by tables of our own: converter name, Python codec. The C
# library either lacks them or has an older revision (MACINTOSH and MAC-IS
# differ from Apple's current Roman and Icelandic pages).
TABLE_PAGES = [
    ("MACROMAN", "mac_roman"),
    ("MACARABIC", "mac_arabic"),
    ("MACGREEK", "mac_greek"),
    ("MACROMANIA", "mac_romanian"),
    ("MACICELAND", "mac_iceland"),
    ("MACTURKISH", "mac_turkish"),
    ("MACCROATIAN", "mac_croatian"),
]

# Perl's names of the same pages, against which the rules for Apple's
# tables are checked.
PERL_NAMES = {
    "MACROMAN": "MacRoman",
    "MACARABIC": "MacArabic",
    "MACGREEK": "MacGreek",
    "MACROMANIA": "MacRomanian",
    "MACICELAND": "MacIcelandic",
    "MACTURKISH": "MacTurkish",
    "MACCROATIAN": "MacCroatian",
}

# Pages Python lacks, from Apple's tables in Perl's Encode: converter name,
# Perl's name.
APPLE_PAGES = [
    ("MACHEBREW", "MacHebrew"),
    ("MACTHAI", "MacThai"),
]

# Apple's private-use tags, and the most characters a byte may decode to.
APPLE_TAGS = range(0xF860, 0xF880)
MOST_UNITS = 2

# Each byte as Perl decodes it, and that text as Perl encodes it.
PERL_DUMP = r"""
use strict;
use Encode ();
my $page = shift;
Encode::find_encoding($page) or die "Perl's Encode has no $page\n";
for my $byte (0 .. 255) {
    my $text = eval { Encode::decode($page, chr($byte), Encode::FB_CROAK) };
    my $copy = $text;  # encode consumes what it converts under FB_CROAK
    my $back = defined $text ? eval { Encode::encode($page, $copy, Encode::FB_CROAK) } : undef;
    print defined $text ? join("+", map { sprintf "%04X", ord } split //, $text) : "-", " ",
        defined $back ? uc unpack("H*", $back) : "-", "\n";
}
"""

# Pages the C library serves under another name: converter name, Python codec,
# bytes where the page differs from that codec. Python has no Mac Ukrainian;
# it is Mac Cyrillic as it stood before the euro took 0xFF.
ALIAS_PAGES = [
    ("MACCENTRALEUROPE", "mac_latin2", {}),
    ("MACUKRAINE", "mac_cyrillic", {0xFF: 0x00A4}),
]

# Texts for the stateful converters. Decoding cases are bytes, encoding cases
# text; each is answered by Python's codec.
STATEFUL_CASES = {
    ("HZ-GB-2312", "hz"): {
        "decode": [
            b"ab~{VPND~}cd",  # into GB mode and back
            b"~{VP~}\n~{ND~}",  # GB mode closed before a line break
            b"a~~b~{VP~}~~",  # tilde
            b"a~\nb",  # line continuation
            b"~{VP",  # ends in GB mode
            b"~{VP\nND~}",  # a line break inside GB mode
            b"a~xb",  # bad escape
            b"~{VP~{ND~}",  # GB mode opened twice
            b"~}ab",  # closed while not open
            b"~{V\x80~}",  # a high byte in GB mode
            b"a\xc4b",  # a high byte in ASCII mode
            b"ab~{VPN",  # cut character
            b"ab~",  # cut escape
        ],
        "encode": [
            "\u4e2d\u6587",
            "a\u4e2d\n\u6587b",
            "a~b",
            "x\u4e2d~\u6587",
            "\u4e2d\u20ac",  # not in GB 2312
            "a\ud83d\ude00",  # outside the BMP
        ],
    },
    ("ISO-2022-JP-1", "iso2022_jp_1"): {
        "decode": [
            b"a\x1b$BCf\x1b(Bb",  # JIS X 0208
            b"\x1b$(D+1\x1b$BCf\x1b(B",  # JIS X 0212, then JIS X 0208
            b"\x1b(J\\~\x1b(B\\~",  # JIS X 0201 Roman
            b"\x1b$@Cf\x1b(B",  # the 1978 designation
            b"\x1b$(BCf\x1b(B",  # JIS X 0208 through the long form
            b"\x1b$BCf",  # ends in a double-byte set
            b"a\x1b$ACf\x1b(B",  # GB 2312: an escape JP-1 lacks
            b"a\x1b(I1\x1b(B",  # half-width katakana: one more
            b"a\x1b$(C!!",  # KS C 5601: one more
            b"\x1b$BC\x1b(B",  # a character cut by an escape
            b"a\x1b$",  # cut escape
            b"\x1b$BCfC",  # cut character
        ],
        "encode": [
            "a\u4e2db",
            "\u00e9\u4e2d",
            "\u00a5a\u203e",
            "ab",
            "a\uff71",  # half-width katakana
            "\u4e2d\u20ac",
        ],
    },
}


def decode_byte(codec, b, overrides):
    if b in overrides:
        return overrides[b]
    try:
        text = bytes([b]).decode(codec)
    except UnicodeDecodeError:
        return None
    assert len(text) == 1 and ord(text) <= 0xFFFF
    return ord(text)


def page_table(codec, overrides=None):
    """256 units (None: no character) and the encoding pairs. The lowest byte
    that decodes to a character encodes it, so ASCII stays ASCII where a page
    repeats punctuation in its upper half (Python's mac_arabic encodes those
    to the upper copy)."""
    overrides = overrides or {}
    decode = [decode_byte(codec, b, overrides) for b in range(256)]
    encode = {}
    for b, u in enumerate(decode):
        if u is not None and u not in encode:
            encode[u] = b
    return decode, encode


def perl_table(perl_name):
    """Perl's answer for each byte: (characters or None, Perl's encoding of
    them or None)."""
    result = subprocess.run(
        ["perl", "-e", PERL_DUMP, perl_name], check=True, capture_output=True, text=True
    ).stdout.split("\n")
    rows = []
    for line in result[:256]:
        text, back = line.split()
        rows.append(
            (
                None if text == "-" else tuple(int(u, 16) for u in text.split("+")),
                None if back == "-" else bytes.fromhex(back),
            )
        )
    assert len(rows) == 256, perl_name
    return rows


def apple_page(perl_name):
    """A page from Apple's table by the rules above: 256 entries of the
    characters each byte decodes to (None: no character), the byte each
    character encodes to, and the bytes of several characters that encode
    back as themselves."""
    decode = []
    plain = {}  # the lowest byte giving the character alone and untagged
    for b, (text, _) in enumerate(perl_table(perl_name)):
        if text is None:
            text = (b,) if b < 0x80 else None
            if text is not None:
                plain.setdefault(b, b)
        elif len(text) > 1:
            text = tuple(u for u in text if u not in APPLE_TAGS)
            # A tag or private-use character beside Apple's characters is
            # no case the rules know.
            if not text or any(0xE000 <= u <= 0xF8FF for u in text):
                sys.exit(f"{perl_name} 0x{b:02X}: no rule for {text}")
        elif text[0] in APPLE_TAGS:
            sys.exit(f"{perl_name} 0x{b:02X}: a tag alone")
        elif text[0] not in plain:
            plain[text[0]] = b
        if text is not None and (
            len(text) > MOST_UNITS or any(0xD800 <= u <= 0xDFFF or u >= 0xFFFE for u in text)
        ):
            sys.exit(f"{perl_name} 0x{b:02X}: {text} does not fit the table")
        decode.append(text)
    sequences = {}
    for b, text in enumerate(decode):
        if text is not None and len(text) > 1 and text[0] not in plain:
            if any(s[0] == text[0] for s in sequences.values()):
                sys.exit(f"{perl_name} 0x{b:02X}: two sequences open with U+{text[0]:04X}")
            sequences[b] = text
    return decode, plain, sequences


def encode_text(units, encode, sequences):
    """The bytes of `units` as the converter writes them, or None where a
    character has no byte."""
    out = bytearray()
    i = 0
    while i < len(units):
        if units[i] in encode:
            out.append(encode[units[i]])
            i += 1
            continue
        for b, seq in sequences.items():
            if tuple(units[i : i + len(seq)]) == seq:
                out.append(b)
                i += len(seq)
                break
        else:
            return None
    return bytes(out)


def check_apple_rules():
    """The rules applied to Perl's tables of the pages Python has give
    Python's tables, and every text of a page from Apple's tables encodes to
    bytes that decode to it."""
    for page, codec in TABLE_PAGES:
        decode, encode, sequences = apple_page(PERL_NAMES[page])
        py_decode, py_encode = page_table(codec)
        py_decode = [None if u is None else (u,) for u in py_decode]
        if sequences or decode != py_decode or encode != py_encode:
            sys.exit(
                f"{page}: Perl's {PERL_NAMES[page]} by the rules differs from Python's {codec}"
            )
    for page, perl_name in APPLE_PAGES:
        decode, encode, sequences = apple_page(perl_name)
        for b, text in enumerate(decode):
            back = None if text is None else encode_text(text, encode, sequences)
            if text is not None and (back is None or decode_bytes(back, decode) != text):
                sys.exit(f"{page} 0x{b:02X}: {text} does not encode back")


def decode_bytes(data, decode):
    return sum((decode[b] for b in data), ())


def hexes(data):
    return data.hex().upper() if data else "-"


def run_decode(codec, data):
    try:
        return data.decode(codec).encode("utf-16-le"), "ok", len(data)
    except UnicodeDecodeError as e:
        kind = "EINVAL" if "incomplete" in e.reason else "EILSEQ"
        done = codecs.getincrementaldecoder(codec)().decode(data[: e.start], final=False)
        return done.encode("utf-16-le"), kind, e.start


def run_encode(codec, text):
    units = text.encode("utf-16-le", "surrogatepass")
    try:
        return text.encode(codec), "ok", len(units)
    except UnicodeEncodeError as e:
        done = codecs.getincrementalencoder(codec)().encode(text[: e.start], final=False)
        return done, "EILSEQ", len(text[: e.start].encode("utf-16-le", "surrogatepass"))


def c_name(page):
    return "k" + page.title().replace("-", "")


def all_pages():
    """Every page of ours: name, where it comes from, the characters of each
    byte (None: none) and the byte of each character."""
    pages = []
    for page, codec in TABLE_PAGES:
        decode, encode = page_table(codec)
        decode = [None if u is None else (u,) for u in decode]
        pages.append((page, f"Python's {codec}", decode, encode))
    for page, perl_name in APPLE_PAGES:
        decode, encode, _ = apple_page(perl_name)
        pages.append((page, f"Apple's table in Perl's {perl_name}", decode, encode))
    return pages


def write_tables():
    lines = [
        "// Generated by platform/tools/make_codepage_tables.py from Python's codecs and Perl's",
        "// Encode; do not edit.",
        '#include "codepage_tables.h"',
        "",
        "namespace winplat::detail {",
        "",
        "namespace {",
        "",
    ]
    pages = all_pages()
    for page, source, decode, encode in pages:
        n = c_name(page)
        lines.append(f"// {page}: {source}.")
        lines.append(f"constexpr uint16_t {n}Decode[256] = {{")
        for row in range(0, 256, 8):
            cells = ", ".join(
                "kNoUnit" if t is None else f"0x{t[0]:04X}" if len(t) == 1 else "kSequence"
                for t in decode[row : row + 8]
            )
            lines.append(f"    {cells},")
        lines.append("};")
        pairs = sorted(encode.items())
        lines.append(f"constexpr SingleBytePage::Pair {n}Encode[] = {{")
        for i in range(0, len(pairs), 6):
            cells = " ".join(f"{{0x{u:04X}, 0x{b:02X}}}," for u, b in pairs[i : i + 6])
            lines.append(f"    {cells}")
        lines.append("};")
        sequences = [(b, t) for b, t in enumerate(decode) if t is not None and len(t) > 1]
        if sequences:
            lines.append(f"constexpr SingleBytePage::Sequence {n}Sequences[] = {{")
            for b, t in sequences:
                units = ", ".join(f"0x{u:04X}" for u in t)
                lines.append(f"    {{0x{b:02X}, {len(t)}, {{{units}}}}},")
            lines.append("};")
        lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("const SingleBytePage kSingleBytePages[] = {")
    for page, _, decode, _ in pages:
        n = c_name(page)
        several = any(t is not None and len(t) > 1 for t in decode)
        sequences = f"{n}Sequences, std::size({n}Sequences)" if several else "nullptr, 0"
        lines.append(f'    {{"{page}", {n}Decode, {n}Encode, std::size({n}Encode), {sequences}}},')
    lines.append("};")
    lines.append("const size_t kSingleBytePageCount = std::size(kSingleBytePages);")
    lines.append("")
    lines.append("}  // namespace winplat::detail")
    with open(TABLES_OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    # The project's layout, so that a fresh run leaves no difference.
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", TABLES_OUT], check=True)


def units_text(units):
    return "-" if units is None else "+".join(f"{u:04X}" for u in units)


def write_golden():
    out = [
        "# Generated by platform/tools/make_codepage_tables.py from Python's codecs and Perl's",
        "# Encode; do not edit.",
        "# byte PAGE BYTE UNIT ENCODED: the byte decoded and its unit encoded back (- for none).",
        "# apple PAGE BYTE APPLE APPLE_ENCODED TEXT ENCODED: the byte as Perl's Encode decodes it",
        "# (units joined by +) and encodes that back, then the byte as the page decodes it and",
        "# that text encoded back (- for none).",
        "# decode|encode PAGE INPUT OUTPUT RESULT OFFSET: hex bytes (UTF-16LE on the wide side),",
        "# the result as iconv answers and the input offset where it stopped.",
    ]
    for page, codec, overrides in [(p, c, {}) for p, c in TABLE_PAGES] + ALIAS_PAGES:
        decode, encode = page_table(codec, overrides)
        for b, u in enumerate(decode):
            unit = "-" if u is None else f"{u:04X}"
            back = "-" if u is None or u not in encode else f"{encode[u]:02X}"
            out.append(f"byte {page} {b:02X} {unit} {back}")
    for page, perl_name in APPLE_PAGES:
        decode, encode, sequences = apple_page(perl_name)
        for b, ((apple, apple_back), text) in enumerate(zip(perl_table(perl_name), decode)):
            back = None if text is None else encode_text(text, encode, sequences)
            out.append(
                f"apple {page} {b:02X} {units_text(apple)} {hexes(apple_back)}"
                f" {units_text(text)} {hexes(back)}"
            )
    for (page, codec), cases in STATEFUL_CASES.items():
        for data in cases["decode"]:
            result, kind, offset = run_decode(codec, data)
            out.append(f"decode {page} {hexes(data)} {hexes(result)} {kind} {offset}")
        for text in cases["encode"]:
            result, kind, offset = run_encode(codec, text)
            units = text.encode("utf-16-le", "surrogatepass")
            out.append(f"encode {page} {hexes(units)} {hexes(result)} {kind} {offset}")
    with open(GOLDEN_OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    check_apple_rules()
    write_tables()
    write_golden()
