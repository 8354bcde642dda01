#!/usr/bin/env python3
"""Writes encoding_cases.tsv: reference conversions computed by Python's codecs.

Run once by hand (python3 make_encoding_cases.py > encoding_cases.tsv); the
tests only read the committed file.

Each line: encoding, operation, input, expected (tab separated).
  encoding   "ascii", "8bit", "utf-8", "utf-7", "utf-16le", "utf-16be", or
             "cp<N>" for the code page N (IdTextEncoding(N)).
  operation  "encode": input is UTF-16 code units (4 hex digits each),
             expected the bytes (2 hex digits each);
             "decode": input is bytes, expected UTF-16 code units.
Empty input or output is written as "-".

Only cases where our rules and Python's agree are written:
  - UTF-8 decoding replaces each maximal subpart of an ill-formed sequence
    by one U+FFFD, as Python's errors="replace" does. Encoding an unpaired
    surrogate differs (we write U+FFFD, Python "?"): not here.
  - UTF-7: our encoder writes the same direct characters as Python's. For
    ill-formed input only cases where both decoders agree are listed: Python
    keeps unpaired surrogates and drops the character that ends a bad base64
    run, we replace the one and keep the other.
  - ASCII and 8-bit encode one "?" per UTF-16 unit, Python one per code
    point, so no characters outside the BMP are encoded here.
  - Code pages: only characters every converter maps the same way (the
    operating system's tables differ from Python's in best-fit and
    undefined bytes).
"""

import random
import sys

rng = random.Random(6582)


def units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return "".join("%02X%02X" % (data[i + 1], data[i]) for i in range(0, len(data), 2)) or "-"


def hexbytes(data):
    return data.hex().upper() or "-"


rows = []


def encode_case(name, text, codec, errors="strict"):
    rows.append((name, "encode", units(text), hexbytes(text.encode(codec, errors))))


def decode_case(name, data, codec, errors="strict"):
    rows.append((name, "decode", hexbytes(data), units(data.decode(codec, errors))))


SAMPLES = [
    "",
    "Hello, World!",
    "GET /index.html HTTP/1.1\r\n",
    "h\u00e9llo w\u00f6rld",
    "\u20acuro \u00a3 \u00a5",
    "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8",
    "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
    "\u0161\u0107\u017e\u0142\u0105",
    "a+b-c~d\\e",
    "tab\there\r\nnext\x00nul\x7f",
    "\u4e2d\u6587\u6c49\u5b57",
    "\ud55c\uad6d\uc5b4",
    "\u2500\u2502\u00b0\u00b1\u00b7",
]
ASTRAL = ["\U0001f600 smile", "\U00010000\U0010ffff", "x\U0001d11ey"]

# ------------------------------------------------------------------ ASCII
for s in SAMPLES:
    encode_case("ascii", s, "ascii", "replace")
decode_case("ascii", bytes(range(256)), "ascii", "replace")
decode_case("ascii", b"abc\x80\xff", "ascii", "replace")

# ------------------------------------------------------------------ 8-bit
for s in SAMPLES:
    encode_case("8bit", s, "latin-1", "replace")
decode_case("8bit", bytes(range(256)), "latin-1")

# ------------------------------------------------------------------ UTF-8
for s in SAMPLES + ASTRAL + ["\u007f\u0080\u07ff\u0800\ufffd\uffff"]:
    encode_case("utf-8", s, "utf-8")
    decode_case("utf-8", s.encode("utf-8"), "utf-8")
MALFORMED_UTF8 = [
    b"\xc3\x28", b"\xa0\xa1", b"\xe2\x28\xa1", b"\xe2\x82\x28", b"\xf0\x28\x8c\xbc",
    b"\xf0\x90\x28\xbc", b"\xf0\x28\x8c\x28", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf",
    b"\xe0\x9f\xbf", b"\xf0\x80\x80\xaf", b"\xf0\x8f\xbf\xbf", b"\xf8\x88\x80\x80\x80",
    b"\xfc\x84\x80\x80\x80\x80", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xed\xa0\x80\xed\xb0\x80",
    b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff", b"\xfe\xff", b"\xe2\x82", b"\xf0\x9f\x98",
    b"\xc3", b"\x80", b"\xbf\x80", b"\xe0\x80", b"\xf0\x80\x80", b"\xe1\x80\xe2\xf0\x91\x92\xf1\xbfA",
    b"a\xf1\x80\x80\xe1\x80\xc2b\x80c\x80\xbfd", b"\xf4\x8f\xbf\xbf\xf4\x90", b"ok\xe2\x82\xacok\xe2",
    b"\xdf\x7f", b"\xef\xbf\xbe\xef\xbf\xbf",
]
for data in MALFORMED_UTF8:
    decode_case("utf-8", data, "utf-8", "replace")
# Random bytes weighted towards lead and continuation bytes.
POOL = list(range(0x20, 0x7F)) + list(range(0x80, 0xC0)) * 2 + list(range(0xC0, 0x100)) * 2
for _ in range(60):
    data = bytes(rng.choice(POOL) for _ in range(rng.randint(1, 24)))
    decode_case("utf-8", data, "utf-8", "replace")

# ------------------------------------------------------------------ UTF-16
for s in SAMPLES + ASTRAL:
    encode_case("utf-16le", s, "utf-16-le")
    encode_case("utf-16be", s, "utf-16-be")
    decode_case("utf-16le", s.encode("utf-16-le"), "utf-16-le")
    decode_case("utf-16be", s.encode("utf-16-be"), "utf-16-be")

# ------------------------------------------------------------------ UTF-7
for s in SAMPLES + ASTRAL + ["Hi Mom -\u263a-!", "A\u2262\u0391.", "+-", "~\\!", "\u00e9-", "\u00e9 x", "\u00e9a"]:
    encode_case("utf-7", s, "utf-7")
    decode_case("utf-7", s.encode("utf-7"), "utf-7")
CHARS7 = list("abcXYZ019 '(),-./:?!\"#$%&*;<=>@[]^_`{|}+~\\\t\r\n\x00\x01") + [
    "\u00e9", "\u65e5", "\u20ac", "\U0001f600", "\ufeff"]
for _ in range(60):
    s = "".join(rng.choice(CHARS7) for _ in range(rng.randint(1, 12)))
    encode_case("utf-7", s, "utf-7")
    decode_case("utf-7", s.encode("utf-7"), "utf-7")
for data in [b"+AGEAYgBj-", b"+AGEAYgBj", b"Item 3 is +AKM-1.", b"+", b"a+", b"+-", b"+--", b"+A-", b"+AOl-",
             b"+AOkA", b"+AOkAA-", b"+AAA", b"\x80", b"a\xffb", b"+AOk\x80", b"+AOk-AOk", b"+2ADcAA",
             b"+2ADcAAAA-", b"~\\", b"+ZeVnLIqe", b"+ZeVnLIqe."]:
    decode_case("utf-7", data, "utf-7", "replace")

# -------------------------------------------------------------- code pages
# Windows code page -> Python codec, and bytes whose meaning the operating
# systems' tables do not share with Python (left out of the full-range case).
SBCS = {
    437: ("cp437", b""), 850: ("cp850", b""), 866: ("cp866", b""), 1250: ("cp1250", b""),
    1251: ("cp1251", b""), 1252: ("cp1252", b""), 1253: ("cp1253", b""), 20866: ("koi8_r", b""),
    21866: ("koi8_u", b"\xae\xbe"),  # Windows: short U (KOI8-RU)
    28591: ("latin_1", b""), 28592: ("iso8859_2", b""), 28595: ("iso8859_5", b""),
    28605: ("iso8859_15", b""), 37: ("cp037", b""),
}
for cp, (codec, skip) in SBCS.items():
    name = "cp%d" % cp
    ok = []
    for b in range(256):
        if b in skip:
            continue
        try:
            bytes([b]).decode(codec)
            ok.append(b)
        except UnicodeDecodeError:
            pass
    decode_case(name, bytes(ok), codec)
    for s in SAMPLES:
        try:
            s.encode(codec)
        except UnicodeEncodeError:
            continue
        encode_case(name, s, codec)
    # A character no single-byte table has becomes "?".
    encode_case(name, "A\u4e00B", codec, "replace")
DBCS = {932: "cp932", 936: "gbk", 949: "cp949", 950: "cp950"}
for cp, codec in DBCS.items():
    name = "cp%d" % cp
    for s in SAMPLES:
        if s == "\u2500\u2502\u00b0\u00b1\u00b7" or "\x7f" in s:
            continue  # box drawing and DEL differ between the tables
        if cp == 950 and ("\u30c6" in s or "\u00a3" in s):
            continue  # the C library's table has no katakana, no pound and yen
        try:
            data = s.encode(codec)
        except UnicodeEncodeError:
            continue
        encode_case(name, s, codec)
        decode_case(name, data, codec)

out = sys.stdout
out.write("# Generated by make_encoding_cases.py from Python %s's codecs; do not edit.\n" % sys.version.split()[0])
out.write("# encoding\toperation\tinput\texpected\n")
for row in rows:
    out.write("\t".join(row) + "\n")
