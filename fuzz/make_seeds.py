#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: fuzz/<product>/corpus/<target>/.

The targets read their inputs through FuzzedDataProvider, which takes
integers from the end of the input (most significant byte first, as many
bytes as the range needs) and strings and byte runs from the front. The
Encoder below builds inputs the same way round, so that each seed means
what it says: a valid WAVE file of each encoding with its read settings, a
real command line, each engine id with a format it accepts, a document
tree shaped like a fingerprint.

Run it from anywhere: python3 fuzz/make_seeds.py
"""

import base64
import math
import os
import re
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Encoder:
    """The input that makes FuzzedDataProvider answer the given values."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # integer bytes in the order they are consumed

    def integer(self, value, low, high, size=8):
        span = high - low
        if not low <= value <= high:
            raise ValueError("%d outside %d..%d" % (value, low, high))
        count = 0
        while count < size and (span >> (8 * count)) > 0:
            count += 1
        offset = value - low
        for shift in reversed(range(count)):
            self.back.append((offset >> (8 * shift)) & 0xFF)
        return self

    def boolean(self, value):
        return self.integer(1 if value else 0, 0, 255, 1)

    def u32(self, value):
        return self.integer(value & 0xFFFFFFFF, 0, 0xFFFFFFFF, 4)

    def i32(self, value):
        return self.integer(value & 0xFFFFFFFF, 0, 0xFFFFFFFF, 4)

    def string(self, text, max_length):
        """ConsumeRandomLengthString: backslashes doubled, ended by '\\' and another byte."""
        raw = text.encode("latin-1")
        if len(raw) > max_length:
            raise ValueError("string longer than the target reads")
        self.front += raw.replace(b"\\", b"\\\\")
        if len(raw) < max_length:
            self.front += b"\\;"
        return self

    def data(self, raw):
        self.front += raw
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


# WAVE files ---------------------------------------------------------------

def chunk(ident, body, pad=True, size=None):
    out = ident + struct.pack("<I", len(body) if size is None else size) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def fmt(tag, channels, rate, bits, extra=b""):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
                 + extra)


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tone(samples, bits=8, channels=1):
    out = bytearray()
    for n in range(samples):
        v = 0.5 * math.sin(n * 0.21) + 0.3 * math.sin(n * 0.047)
        for c in range(channels):
            w = v if c == 0 else -v
            if bits == 8:
                out.append(int(128 + 120 * w))
            elif bits == 16:
                out += struct.pack("<h", int(30000 * w))
            elif bits == 32:
                out += struct.pack("<f", w)
    return bytes(out)


def wav_files():
    return {
        "pcm8_mono": riff(fmt(1, 1, 8000, 8), chunk(b"data", tone(400))),
        "pcm16_stereo": riff(fmt(1, 2, 44100, 16), chunk(b"data", tone(200, 16, 2))),
        "alaw": riff(fmt(6, 1, 8000, 8), chunk(b"data", bytes(range(256)))),
        "mulaw_stereo": riff(fmt(7, 2, 11025, 8), chunk(b"data", bytes(range(255, -1, -1)))),
        "float32": riff(fmt(3, 1, 48000, 32), chunk(b"data", tone(64, 32))),
        "pcm24": riff(fmt(1, 1, 8000, 24), chunk(b"data", bytes(30))),
        "adpcm": riff(fmt(2, 1, 8000, 4), chunk(b"data", bytes(16))),
        "extensible": riff(fmt(0xFFFE, 2, 48000, 16, struct.pack("<H", 22) + bytes(22)),
                           chunk(b"data", bytes(16))),
        "fmt_extended": riff(fmt(1, 1, 22050, 16, struct.pack("<H", 0)),
                             chunk(b"data", tone(50, 16))),
        "fmt_long": riff(fmt(1, 1, 16000, 8, bytes(30)), chunk(b"data", tone(60))),
        "fmt_short": riff(chunk(b"fmt ", struct.pack("<HHI", 1, 1, 8000)),
                          chunk(b"data", bytes(8))),
        "chunks_around": riff(chunk(b"LIST", b"INFOISFT\x05\0\0\0vok\0\0"),
                              fmt(1, 1, 8000, 8), chunk(b"fact", struct.pack("<I", 100)),
                              chunk(b"data", tone(101)), chunk(b"junk", b"x" * 7),
                              chunk(b"data", tone(33))),
        "odd_unpadded": riff(fmt(1, 1, 8000, 8), chunk(b"data", tone(7), pad=False),
                             chunk(b"data", tone(9), pad=False)),
        "data_first": riff(chunk(b"data", tone(20)), fmt(1, 1, 8000, 8)),
        "tiny_chunks": riff(fmt(7, 1, 8000, 8), *[chunk(b"data", bytes([i])) for i in range(40)]),
        "empty_data": riff(fmt(1, 1, 8000, 8), chunk(b"data", b""), chunk(b"data", b"\x80" * 4)),
        "data_claims_more": riff(fmt(1, 1, 8000, 8), chunk(b"data", tone(40), size=0x7FFFFFFF)),
        "data_claims_all": riff(fmt(1, 1, 8000, 8), chunk(b"data", tone(40), size=0xFFFFFFFF)),
        "skip_huge": riff(fmt(1, 1, 8000, 8), chunk(b"LIST", b"", size=0xFFFFFFFF)),
        "truncated_header": riff(fmt(1, 2, 44100, 16), chunk(b"data", bytes(8)))[:30],
        "not_wave": b"RIFF\x10\0\0\0AVI LIST\x04\0\0\0abcd",
    }


def seeds_wav():
    # Requests: (selector, value) as pick_request reads them.
    def request(enc, kind, value=0):
        enc.integer(kind, 0, 3)
        if kind == 1:
            enc.integer(value, 1, 64)
        elif kind == 2:
            enc.integer(value, 1, 1 << 16)
        elif kind == 3:
            enc.u32(value)

    plans = [
        [(0, 0)],
        [(1, 7), (1, 64), (2, 1000)],
        [(2, 4096)],
        [(3, 0xFFFFFFFF), (1, 1)],
        [(1, 3), (0, 0), (2, 2), (3, 100000)],
    ]
    seeds = {}
    for i, (name, wav) in enumerate(sorted(wav_files().items())):
        plan = plans[i % len(plans)]
        for driver in (False, True):
            tail = Encoder()
            if driver:
                request(tail, *plan[0])
            else:
                tail.integer(len(plan), 1, 8)
                for step in plan:
                    request(tail, *step)
            enc = Encoder().boolean(driver).integer(len(tail.back), 0, 40)
            enc.back += tail.back
            enc.data(wav)
            seeds["%s_%s" % (name, "driver" if driver else "direct")] = enc.bytes()
    return seeds


# Command lines ------------------------------------------------------------

def cli_tokens():
    source = open(os.path.join(HERE, "vok", "fuzz_cli.cpp")).read()
    table = re.search(r"kTokens\[\] = \{(.*?)\};", source, re.S).group(1)
    literals = re.findall(r'"((?:[^"\\]|\\.)*)"', table)
    return [bytes(t, "latin-1").decode("unicode_escape") for t in literals]


def seeds_cli():
    tokens = cli_tokens()
    lines = {
        "default": ["-f", "s.wav"],
        "stream4_blocks": ["-a", "Stream4", "-n", "1", "-f", "s.wav"],
        "filefixed": ["-f", "l.wav", "-a", "FileFixed"],
        "filefloat_to_file": ["-a", "FileFloat", "-f", "l.wav", "-o", "out.xml"],
        "continuous": ["-f", "l.wav", "-c", "-n", "1"],
        "continuous_single_reads": ["-c", "-a", "Stream4", "-n", "-1", "-f", "l.wav"],
        "zuserver": ["-f", "s.wav", "-om", "zuserver", "-o", "out.xml"],
        "zuserver_filefloat": ["-om", "zuserver", "-a", "FileFloat", "-f", "l.wav"],
        "help": ["-help"],
        "help_wins": ["-help", "-a", "Bogus"],
        "nothing": [],
        "too_short": ["-f", "t.wav"],
        "too_short_filefixed": ["-f", "s.wav", "-a", "FileFixed"],
        "data_lies": ["-f", "k.wav", "-c"],
        "pcm24": ["-f", "w.wav"],
        "missing": ["-f", "missing.wav", "-o", "out.xml"],
        "blocks_suffix": ["-f", "s.wav", "-n", "3x"],
        "blocks_space": ["-f", "s.wav", "-n", " 7"],
        "blocks_not_a_number": ["-f", "s.wav", "-n", "seven"],
        "blocks_overflow": ["-n", "2147483648", "-f", "s.wav"],
        "quoted_split": ["-f", "\"s.wav", "x\"", "-a", "Stream1"],
        "quoted_empty": ["-f", "\"\"", "s.wav"],
        "quoted_whole": ["-f", "\"s.wav\""],
        "output_is_input": ["-f", "s.wav", "-o", "s.wav"],
        "output_folder": ["-f", "s.wav", "-o", "."],
        "input_folder": ["-f", ".."],
        "unknown_option": ["-x"],
        "case_sensitive": ["-F", "s.wav"],
        "duplicate": ["-c", "-c"],
        "value_missing": ["-f"],
        "output_missing": ["-f", "s.wav", "-o"],
        "output_empty": ["-f", "s.wav", "-o", ""],
        "mode_missing": ["-f", "s.wav", "-om"],
        "algorithm_missing": ["-a"],
        "algorithm_lower_case": ["-a", "stream1", "-f", "s.wav"],
        "continuous_filefloat": ["-c", "-a", "FileFloat", "-f", "l.wav"],
        "value_is_option": ["-f", "-a"],
        "blocks_zero": ["-n", "0", "-f", "s.wav", "-c"],
    }
    seeds = {}
    for name, args in lines.items():
        enc = Encoder().integer(len(args), 0, 10)
        for arg in args:
            if arg in tokens:
                enc.integer(tokens.index(arg), 0, len(tokens))
            else:
                enc.integer(len(tokens), 0, len(tokens)).string(arg, 24)
        seeds[name] = enc.bytes()
    return seeds


# Engine -------------------------------------------------------------------

RATES = [8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000]


def pattern(period, bytes_per_sample, channels):
    """One period of a two-tone signal in the engine's sample layout."""
    out = bytearray()
    for n in range(period):
        w = 2 * math.pi * n / period
        v = 0.5 * math.sin(3 * w) + 0.3 * math.sin(17 * w)
        for c in range(channels):
            if bytes_per_sample == 1:
                out.append(int(128 + 110 * v) & 0xFF)
            else:
                out += struct.pack("<h", int(25000 * v))
    return bytes(out)


def seeds_engine():
    # (id, rate index or raw rate, type, channels, failing allocation, audio bytes, cuts)
    cases = {
        "filefixed_8k_u8": (1, 0, 1, 1, 0, 125000, []),
        "filefloat_odd_rate_s16": (2, 3000, 2, 1, 0, 100000, [4096, 1, 333]),
        "filefloat_44k_stereo_alaw": (2, 6, 3, 2, 0, 1300000, [65536]),
        "filefixed_fail_alloc": (1, 1, 4, 1, 3, 170000, []),
        "stream1_8k_u8": (3, 0, 1, 1, 0, 30000, [1000, 7, 0, 5000]),
        "stream1_44k_stereo_s16": (3, 6, 2, 2, 0, 640000, [4, 3, 100000]),
        "stream4_16k_mulaw": (4, 2, 4, 1, 0, 120000, [2048] * 4),
        "stream4_fail_alloc": (4, 0, 3, 2, 9, 60000, []),
        "id5_48k_s16": (5, 7, 2, 1, 0, 340000, [17]),
        "id5_22k_stereo_u8": (5, 3, 1, 2, 0, 160000, []),
        "unknown_id": (0, 0, 2, 1, 0, 100, []),
        "bad_rate": (3, 12000, 2, 1, 0, 100, []),
        "bad_type": (3, 0, 5, 1, 0, 100, []),
        "bad_channels": (4, 0, 2, 3, 0, 100, []),
        "odd_bytes_s16": (3, 0, 2, 2, 0, 30001, [3, 5]),
    }
    seeds = {}
    for name, (ident, rate, kind, channels, fail_at, wanted, cuts) in cases.items():
        enc = Encoder().integer(ident, 0, 6)
        if rate < len(RATES):
            enc.boolean(True).integer(rate, 0, 7)
        else:
            enc.boolean(False).u32(rate)
        enc.integer(kind, 0, 5).integer(channels, 0, 3)
        enc.boolean(fail_at != 0)
        if fail_at:
            enc.integer(fail_at, 1, 40)
        hz = RATES[rate] if rate < len(RATES) else rate
        per_second = hz * (channels or 1) * (2 if kind == 2 else 1)
        longest = min(6000000 if ident <= 2 else 1500000, per_second * (20 if ident <= 2 else 8))
        enc.integer(wanted, 0, longest)
        enc.integer(len(cuts), 0, 16)
        for cut in cuts:
            enc.integer(cut, 0, 1 << 20)
        bytes_per_sample = 2 if kind == 2 else 1
        enc.data(pattern(97 if ident <= 2 else 331, bytes_per_sample, max(channels, 1)))
        seeds[name] = enc.bytes()
    return seeds


# Query document -----------------------------------------------------------

NAMES = ["A", "B", "AB", "A.B", "FP_BLOCK", "x-1", "_"]


class Tree:
    """The operations of fuzz_query_xml, encoded in its reading order."""

    def __init__(self, fail_at, layout, root, value):
        self.enc = Encoder().integer(fail_at, 0, 60)
        for flag in layout:
            self.enc.boolean(flag)
        self.name(root).text(value)
        self.depth = 1

    def name(self, name):
        self.enc.integer(NAMES.index(name), 0, len(NAMES) - 1)
        return self

    def text(self, text):
        self.enc.integer(len(text), 0, 24)
        for ch in text:
            self.enc.integer(0x1F if ch == "\n" else ord(ch), 0x1F, 0x7E)
        return self

    def op(self, number):
        self.enc.integer(number, 0, 6)
        return self

    def child(self, name, value, enter=False):
        self.op(0).name(name).text(value)
        if self.depth < 32:
            self.enc.boolean(enter)
            self.depth += 1 if enter else 0
        return self

    def up(self):
        self.depth = max(1, self.depth - 1)
        return self.op(1)

    def value(self, text):
        return self.op(2).text(text)

    def attribute(self, name, text):
        return self.op(3).name(name).text(text)

    def number_attribute(self, name, number):
        self.op(4).name(name)
        self.enc.i32(number)
        return self

    def path(self, names, text, append):
        self.op(5).name(names[0])
        self.enc.integer(len(names) - 1, 0, 2)
        for name in names[1:]:
            self.name(name)
        self.text(text)
        self.enc.boolean(append)
        return self

    def path_uint(self, name, number):
        self.op(6).name(name)
        self.enc.u32(number)
        return self


def seeds_query():
    seeds = {}
    layouts = [(True, True, True), (True, False, True), (False, True, False), (False, False, False)]
    for i, layout in enumerate(layouts):
        t = Tree(0, layout, "A", "")
        t.attribute("B", "1.0").child("AB", "", enter=True).path(["A", "B"], "Stream1", False)
        t.path_uint("x-1", 256).child("FP_BLOCK", "AAECAwQF+/=", enter=False)
        t.child("FP_BLOCK", "zz09", enter=True).number_attribute("_", -2147483648).up()
        t.up().value("a&<b> \"q\" 'p'\nline 2")
        seeds["fingerprint_shape_%d" % i] = t.enc.bytes()
    t = Tree(0, (True, True, True), "FP_BLOCK", "root value")
    for depth in range(6):
        t.child(NAMES[depth % len(NAMES)], "v%d" % depth, enter=True)
    t.path(["A", "AB", "A.B"], "deep", True).path(["A", "AB", "A.B"], "again", True)
    seeds["deep_paths"] = t.enc.bytes()
    t = Tree(0, (False, True, True), "_", "")
    t.attribute("A", "").attribute("A", "replaced").number_attribute("B", 0).path_uint("B", 7)
    seeds["attributes_replaced"] = t.enc.bytes()
    for fail_at in (1, 2, 5, 9):
        t = Tree(fail_at, (True, True, True), "A", "x")
        t.child("B", "y", enter=True).attribute("AB", "z").path(["A.B", "_"], "w", False).up()
        t.value("after")
        seeds["failing_allocation_%d" % fail_at] = t.enc.bytes()
    return seeds


# Fingerprint documents (the engine's decoders, vokid) ----------------------------

def byte_code():
    source = open(os.path.join(HERE, "..", "libvok", "algo", "stream", "bw_codes.cpp")).read()
    table = re.search(r"kByteCodes\[256\] = \{(.*?)\};", source, re.S).group(1)
    codes = [(int(c, 16), int(n)) for c, n in re.findall(r"\{0x([0-9a-f]+), (\d+)\}", table)]
    assert len(codes) == 256
    return codes


def encode_block(words, masks):
    """A block as the engine writes it: two runs, then zero padding."""
    codes = byte_code()
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    for run in (words, masks):
        put(run[0], 32)
        for previous, word in zip(run, run[1:]):
            x = previous ^ word
            for shift in (0, 8, 16, 24):
                put(*codes[(x >> shift) & 0xFF])
    bits.extend([0] * (-len(bits) % 8))
    return bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))


def streaming_document(blocks, block_length=3):
    lines = ['<?xml version="1.0" encoding="UTF-8" ?>', '<ZUVOK_FP_QUERY VERSION="1.0">',
             "  <ALGORITHM>", "    <NAME>Velmora</NAME>", "    <VERSION>1.1</VERSION>",
             "    <QUERY>Velmora&quot;1.1</QUERY>",
             "    <BLOCK_LENGTH>%d</BLOCK_LENGTH>" % block_length,
             "    <FORMAT>COMPRESSED</FORMAT>", "  </ALGORITHM>", "  <FP_BLOCKS>"]
    for ord_, (words, masks) in enumerate(blocks, 1):
        lines.append('    <FP_BLOCK TYPE="BINARY" ENCODING="BASE64" ORD="%d">%s</FP_BLOCK>'
                     % (ord_, base64.b64encode(encode_block(words, masks)).decode()))
    lines += ["  </FP_BLOCKS>", "</ZUVOK_FP_QUERY>"]
    return "\n".join(lines) + "\n"


def server_query(document, kind):
    escaped = document.replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    return ('<ZUSERVER_QUERY_LIST><ZUSERVER_QUERY ID="1" OUT="ALBUM_RESPONSE">'
            '<FPDATA TYPE="%s">%s</FPDATA></ZUSERVER_QUERY></ZUSERVER_QUERY_LIST>\n\n\n\n\n'
            % (kind, escaped))


def quiet_words(count):
    state = [0x48cf0057, 0x781f152f, 0x10957ee4, 0xfd0384bd, 0x9531d5ec, 0x6c6a402d,
             0x83f89404, 0x557dd81c, 0x6ed2f778, 0x39d7d9be, 0x946e3926, 0xc2a74802,
             0x87a27cde, 0xa3f98b6d, 0x3585928e, 0x613bc6d7, 0xc88839f5, 0xae4be83b,
             0x760a5489, 0x915d38f5, 0xcb5163a5, 0x0f269727, 0x9a55a0de, 0x0cde6a94,
             0x6a5601c1, 0x4e1464af, 0xdfd686e6, 0x03d7a999, 0xc4986592, 0xf8894b3f,
             0xfd760d83, 0xc9f2d701]
    index, words = 0, []
    for _ in range(count):
        at = lambda step: state[(index + step) % 32]
        word = at(4) ^ at(6) ^ at(2) ^ at(31) ^ at(1) ^ at(0)
        index = (index - 1) % 32
        state[index] = word
        words.append(word)
    return words


def vok_documents():
    golden = os.path.join(HERE, "..", "tests", "vok", "cli", "golden")
    return {name: open(os.path.join(golden, "sample.%s.xml" % name)).read()
            for name in ("Stream1", "Stream4", "FileFixed", "FileFloat")}


def seeds_decode_xml():
    """Documents vok writes, raw and wrapped, one after another, and damaged."""
    vok = vok_documents()
    stream1, stream4, fixed = vok["Stream1"], vok["Stream4"], vok["FileFixed"]
    first_block = re.search(r'ORD="1">([^<]*)<', stream1).group(1)
    mask14, mask8 = 0xFFFC0000, 0xFF000000
    ramp = [(i * 0x01010101) & 0xFFFFFFFF for i in range(256)]
    silent = quiet_words(257)[1:]
    nine = [0xFF800000] + [mask14] * 85
    seeds = {
        "stream1": stream1,
        "stream4_filefloat": stream4 + vok["FileFloat"],
        "zuvok_then_qdv": server_query(stream1, "ZUVOK") + server_query(stream4, "QDV"),
        "qdv_filefixed": server_query(fixed, "QDV") + fixed,
        "quiet_then_ramp": streaming_document([(silent, [mask8] * 86), (ramp, [mask8] * 86)]),
        "six_second_blocks": server_query(streaming_document([(ramp, [mask8] * 86)], 6), "QDV"),
        "no_blocks": streaming_document([]) + streaming_document([], 6),
        "comments_and_references": stream1.replace("<ALGORITHM>", "<!-- c --><ALGORITHM>")
                                          .replace("<FORMAT>COMPRESSED", "<FORMAT>&#67;OMPRESSED"),
        "cut": stream1[:700],
        "bad_character": stream1.replace(first_block, "*" + first_block[1:]),
        "byte_too_many": stream1.replace(
            first_block, base64.b64encode(base64.b64decode(first_block) + b"\0").decode()),
        "nine_weak_bits": streaming_document([(ramp, nine)]),
        "mixed_variants": streaming_document([(ramp, [mask14] * 86), (ramp, [mask8] * 86)]),
        "ord_out_of_order": stream1.replace('ORD="2"', 'ORD="3"'),
        "stream4_as_zuvok": server_query(stream4, "ZUVOK"),
        "filefixed_as_zuvok": server_query(fixed, "ZUVOK"),
        "value_too_large": re.sub(r" \d+</FP_BLOCK>", " 65536</FP_BLOCK>", fixed),
    }
    return {name: text.encode("latin-1") for name, text in seeds.items()}


def seeds_decoder():
    """The documents of the whole-text target, each fed in chunks of 1 and 98,
    of 64 and 971, and of 7 and 9 bytes with its eighth allocation failing;
    and the pieces the decoder itself refuses."""
    documents = seeds_decode_xml()
    stream1 = vok_documents()["Stream1"]
    blocks = re.search(r"  <FP_BLOCKS>.*</FP_BLOCKS>\n", stream1, re.S).group(0)
    documents["blocks_before_algorithm"] = stream1.replace(blocks, "").replace(
        "  <ALGORITHM>", blocks + "  <ALGORITHM>").encode("latin-1")
    documents["comments_between"] = ("<?xml version='1.0'?><!-- a -->" + stream1 +
                                     "<!-- b -->\n" + stream1).encode("latin-1")
    seeds = {}
    for name, text in documents.items():
        for prefix, chunks in ((bytes([0, 1, 0]), "1_98"), (bytes([63, 10, 0]), "64_971"),
                               (bytes([6, 0, 8]), "7_1_fail8")):
            seeds["%s_%s" % (name, chunks)] = prefix + text
    return seeds


def seeds_vokid_document():
    vok = vok_documents()
    mask14, mask8 = 0xFFFC0000, 0xFF000000
    ramp = [(i * 0x01010101) & 0xFFFFFFFF for i in range(256)]
    silent = quiet_words(257)[1:]
    seeds = {
        "vok_stream1": vok["Stream1"],
        "vok_stream4": vok["Stream4"],
        "vok_filefixed": vok["FileFixed"],
        "vok_filefloat": vok["FileFloat"],
        "zuvok_query": server_query(vok["Stream1"], "ZUVOK"),
        "qdv_queries": server_query(vok["Stream4"], "QDV") + server_query(vok["FileFixed"], "QDV"),
        "concatenated": vok["Stream1"] + vok["FileFloat"] + vok["Stream4"],
        "ramp_stream1": streaming_document([(ramp, [mask14] * 86)]),
        "quiet_stream4": streaming_document([(silent, [mask8] * 86), (ramp, [mask8] * 86)]),
        "six_second_blocks": streaming_document([(ramp, [mask8] * 86)], 6),
        "no_blocks": streaming_document([]),
        "cut": vok["Stream1"][:700],
    }
    return {name: text.encode("latin-1") for name, text in seeds.items()}


def seeds_vokid_lookup():
    """Query bodies: what vok writes, lists of several queries with and
    without declarations, each reason a query is refused for, and bodies
    that are no lists at all."""
    vok = vok_documents()
    stream1, stream4, fixed = vok["Stream1"], vok["Stream4"], vok["FileFixed"]

    def escaped(text):
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

    def query(ident, kind, document, extra=""):
        return ('<ZUSERVER_QUERY ID="%s" OUT="ALBUM_RESPONSE">%s<FPDATA TYPE="%s">%s</FPDATA>'
                "</ZUSERVER_QUERY>" % (ident, extra, kind, escaped(document)))

    def listed(*queries):
        return "<ZUSERVER_QUERY_LIST>%s</ZUSERVER_QUERY_LIST>\n" % "".join(queries)

    seeds = {
        "vok_zuvok": server_query(stream1, "ZUVOK"),
        "vok_qdv_three": (server_query(stream4, "QDV") + server_query(fixed, "QDV") +
                          server_query(vok["FileFloat"], "QDV")),
        "one_list_three_queries": listed(query("a", "ZUVOK", stream1), query("b&amp;c", "QDV", stream4),
                                         query("c", "QDV", fixed)),
        "declarations": ('<?xml version="1.0" encoding="UTF-8"?>\n' + listed(query("1", "QDV", fixed)))
                        * 2,
        "cdata_and_comment": ("<ZUSERVER_QUERY_LIST><!-- q --><ZUSERVER_QUERY ID='x'><FPDATA TYPE='QDV'>"
                              "<![CDATA[%s]]></FPDATA></ZUSERVER_QUERY></ZUSERVER_QUERY_LIST>" % fixed),
        "type_mismatches": listed(query("1", "ZUVOK", stream4), query("2", "QDV", stream1),
                                  query("3", "XYZ", fixed)),
        "two_documents": listed(query("1", "QDV", fixed + fixed)),
        "six_second_blocks": listed(query("1", "QDV", stream4.replace(
            "<BLOCK_LENGTH>3<", "<BLOCK_LENGTH>6<"))),
        "no_blocks": listed(query("1", "QDV", streaming_document([]))),
        "long_id": listed(query("i" * 65, "QDV", fixed)),
        "id_references": listed(query("&#x1F3B5;&lt;&#10;", "QDV", fixed)),
        "no_fpdata": listed('<ZUSERVER_QUERY ID="1"/>', '<ZUSERVER_QUERY ID="2"><X/></ZUSERVER_QUERY>'),
        "element_in_fpdata": listed('<ZUSERVER_QUERY ID="1"><FPDATA TYPE="QDV">%s</FPDATA>'
                                    "</ZUSERVER_QUERY>" % fixed.split("\n", 1)[1]),
        "cut": server_query(stream1, "ZUVOK")[:900],
        "raw_document": fixed,
        "unclosed_list": "<ZUSERVER_QUERY_LIST><ZUSERVER_QUERY ID='1'/>",
        "junk_after": server_query(fixed, "QDV") + "junk",
        "nested": listed(query("1", "QDV", fixed, "<a>" * 14 + "</a>" * 14)),
    }
    return {name: text.encode("utf-8") for name, text in seeds.items()}


# vokid's index records --------------------------------------------------------

def crc32(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def index_header(version, step, commits=0):
    head = b"VOKIDIDX" + struct.pack("<IIIQ", version, 32, step, commits)
    return head + struct.pack("<I", crc32(head))


def sealed(track_id, fields):
    """A record of format version 2 or 3: its fields, then the CRC-32 of
    its track id and its fields."""
    return fields + struct.pack("<I", crc32(struct.pack("<I", track_id) + fields))


def meta_pages(page_size, last_pages, transactions):
    """The store's two meta pages, 64-bit layout: page header, magic,
    version, map address and size, two database records (the first's
    first word the page size), last page, transaction id."""
    pages = b""
    for number, (last, txn) in enumerate(zip(last_pages, transactions)):
        page = struct.pack("<QHHI", number, 0, 8, 0)
        page += struct.pack("<IIQQ", 0xBEEFC0DE, 1, 0, 1 << 20)
        page += struct.pack("<IHH5Q", page_size, 8, 0, 0, 0, 0, 0, 2 ** 64 - 1)
        page += struct.pack("<IHH5Q", 0, 0, 0, 0, 0, 0, 0, 2 ** 64 - 1)
        page += struct.pack("<QQ", last, txn)
        pages += page + b"\0" * (page_size - len(page))
    return pages


def track_record(path, title, artist, album="", values=None):
    """A track record's fields in format version 3: sizes and counts, four
    texts, the album, then the count of FileFloat values (0 or 30) and the
    values, 16 bits each."""
    out = struct.pack("<QqdII", 4000000, 1700000000 * 10 ** 9, 183.5, 15616, 7700)
    for text in ("Stream1", path, title, artist, album):
        raw = text.encode("utf-8")
        out += struct.pack("<I", len(raw)) + raw
    values = values or []
    return out + struct.pack("<B%dH" % len(values), len(values), *values)


def stored_sequence(blocks):
    words = [(i * 0x9E3779B1) & 0xFFFFFFFF for i in range(256 * blocks)]
    masks = [0xFFFC0000] * (86 * blocks)
    quiet = bytes([0x0F] + [0] * (32 * blocks - 1))
    return (struct.pack("<I", len(words)) + struct.pack("<%dI" % len(words), *words)
            + struct.pack("<%dI" % len(masks), *masks) + quiet)


def popcount(value):
    return bin(value).count("1")


def packed_block(words, masks, quiet):
    """A block of the packed form (format version 4): bits lowest first.
    Word 0 raw, then each word's change from the one before: 0; 10 p;
    110 p p; 1110 p p p (positions of 5 bits, ascending); 1111 and the
    change raw. Kept mask 0 raw, then each change: 0; 10 p p; 110 p p p p;
    111 and the change raw. 0 for no quiet frame, else 1 and a bit per
    frame. Zero bits to a whole byte."""
    bits = []

    def field(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    def positions(change):
        for p in range(32):
            if change >> p & 1:
                field(p, 5)

    field(words[0], 32)
    for before, word in zip(words, words[1:]):
        change = before ^ word
        k = popcount(change)
        if k < 4:
            bits.extend([1] * k + [0])
            positions(change)
        else:
            bits.extend([1, 1, 1, 1])
            field(change, 32)
    field(masks[0], 32)
    for before, mask in zip(masks, masks[1:]):
        change = before ^ mask
        k = popcount(change)
        if k in (0, 2, 4):
            bits.extend([1] * (k // 2) + [0])
            positions(change)
        else:
            bits.extend([1, 1, 1])
            field(change, 32)
    bits.append(1 if any(quiet) else 0)
    if any(quiet):
        bits.extend(1 if q else 0 for q in quiet)
    bits.extend([0] * (-len(bits) % 8))
    return bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))


def packed_sequence(blocks, quiet_block=None):
    """The packed form's fields: the count, the table of the blocks'
    offsets (from the table's end), the blocks. Words that change by 0 to
    5 bits in turn, kept masks of 14 bits by 0, 2, 4 or 6."""
    table, body = b"", b""
    word = 0x12345678
    for block in range(blocks):
        words, masks = [], []
        for i in range(256):
            for bit in range(i % 6):
                word ^= 1 << ((i * 7 + bit * 11) % 32)
            words.append(word)
        mask = 0x3FFF
        for k in range(86):
            swaps = (k + block) % 4
            mask ^= ((1 << swaps) - 1) | (((1 << swaps) - 1) << 14)
            masks.append(mask)
        quiet = [block == quiet_block and i % 9 == 0 for i in range(256)]
        table += struct.pack("<I", len(body))
        body += packed_block(words, masks, quiet)
    return struct.pack("<I", 256 * blocks) + table + body


def seeds_vokid_index():
    seeds = {
        "header": b"\0" + index_header(1, 2),
        "header_version_2": b"\0" + index_header(2, 2, 17),
        "header_step_16": b"\0" + index_header(1, 16),
        "data_file": b"\1" + meta_pages(4096, (3, 5), (1, 2)) + b"\0" * (4 * 4096),
        "data_file_truncated": b"\1" + meta_pages(4096, (3, 9), (1, 2)),
        "data_file_small_pages": b"\1" + meta_pages(512, (2, 2), (4, 3)) + b"\0" * 512,
        "track": b"\2" + sealed(7, track_record("/music/a.mp3", "Title", "")),
        "track_unicode": b"\2" + sealed(7, track_record("/m\u00fcsic/\u00e9t\u00e9.flac", "",
                                                         "Artist")),
        "track_values": b"\2" + sealed(7, track_record("/music/b.flac", "T", "A", "Album",
                                                        [(i * 2203) % 65536 for i in range(30)])),
        "sequence": b"\3" + sealed(7, stored_sequence(1)),
        "sequence_two_blocks": b"\3" + sealed(7, stored_sequence(2)),
        # The first byte's 9, 15, 21: format versions 4, 1 and 2.
        "sequence_packed": b"\x09" + sealed(7, packed_sequence(1)),
        "sequence_packed_quiet": b"\x09" + sealed(7, packed_sequence(3, quiet_block=1)),
        "sequence_version_1": b"\x0f" + stored_sequence(1),
        "sequence_version_2": b"\x15" + sealed(7, stored_sequence(2)),
        # 27: the packed form's fields, which the target seals.
        "sequence_packed_fields": b"\x1b" + packed_sequence(2, quiet_block=0),
        "location_scheme": b"\4" + b"postgresql://localhost/music",
        "location_password": b"\4" + b"postgresql://me:secret@host/db?password=x&sslmode=require",
        "location_path": b"\4" + b"/home/me/music.idx",
        "location_path_like_uri": b"\4" + b"./my+db://x",
        "store_unchanged": b"\5",
    }
    # The store's data file damaged: five bytes a mutation (what: 0 flip,
    # 1 set, 2 zero the page, 3 swap pages, 4 cut short, 5 extend; the
    # page; the offset in it, 16 bits; the value).
    mutation = lambda what, page, offset, value: struct.pack("<BBHB", what, page, offset, value)
    for page in range(12):
        seeds["store_page_%d_header" % page] = b"\5" + mutation(0, page, 11, 0x05)
        seeds["store_page_%d_body" % page] = b"\5" + mutation(0, page, 100 + 37 * page, 0x40)
    seeds["store_meta_txnid"] = b"\5" + mutation(1, 1, 136, 0x7F)
    seeds["store_zero_page"] = b"\5" + mutation(2, 3, 0, 0)
    seeds["store_swap_pages"] = b"\5" + mutation(3, 4, 9, 0)
    seeds["store_cut_short"] = b"\5" + mutation(4, 5, 100, 0)
    seeds["store_extended"] = b"\5" + mutation(5, 0, 0xFF, 200)
    seeds["store_two_flips"] = b"\5" + mutation(0, 2, 20, 1) + mutation(0, 6, 3000, 0x80)
    return seeds


# The engine's stages (fuzz_support.h's Signal and the per-stage targets) ------

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


def signed32(enc, value):
    return enc.integer(value, INT32_MIN, INT32_MAX, 4)


def signal(enc, values, width=4, gains=(0,), segment=1 << 16):
    """Signal: a pattern of `width`-byte values, each segment at its gain."""
    enc.integer([1, 2, 4].index(width), 0, 2)
    enc.integer(segment, 1, 1 << 16)
    enc.integer(len(gains), 1, 4)
    for gain in gains:
        enc.integer(gain, -31, 31)
    enc.data(b"".join(int(v).to_bytes(width, "little", signed=True) for v in values))
    return enc


def sine(count, periods, amplitude):
    return [round(amplitude * math.sin(2 * math.pi * periods * n / count)) for n in range(count)]


# Patterns worth starting from: silence, the extremes, an impulse, tones.
SIGNALS = {
    "silence": dict(values=[0]),
    "most_negative": dict(values=[INT32_MIN]),
    "full_scale_alternation": dict(values=[INT32_MAX, INT32_MIN]),
    "minus_one": dict(values=[-1]),
    "impulse": dict(values=[1 << 30] + [0] * 255),
    "tone": dict(values=sine(240, 7, 30000), width=2, gains=(12,)),
    "two_tones_quiet": dict(values=[a + b for a, b in zip(sine(200, 3, 90), sine(200, 41, 30))],
                            width=1),
    "loud_then_quiet": dict(values=sine(97, 5, 120), width=1, gains=(24, 0, -8), segment=64),
    "noise": dict(values=[(n * 1103515245 + 12345) % 2 ** 31 - 2 ** 30 for n in range(61)]),
}


def seeds_stream_frame():
    seeds = {}
    histories = [(0, [0] * 32, 0), (INT32_MIN, [INT32_MAX] * 32, 31),
                 (129, [(-1) ** k * 2 ** (k % 31) for k in range(32)], 7)]
    for i, (name, sig) in enumerate(SIGNALS.items()):
        ident = 3 + i % 3
        exponent, history, index = histories[i % len(histories)]
        enc = Encoder().integer(0, 0, 3).integer(ident, 3, 5)
        signed32(enc, exponent)
        for v in history:
            signed32(enc, v)
        enc.integer(index, 0, 31)
        seeds["frame_%s_id%d" % (name, ident)] = signal(enc, **sig).bytes()
    for weak in (0, 8, 14, 32):
        enc = Encoder().integer(1, 0, 3).integer(weak, 0, 32)
        values = [0] * 8 + [INT32_MIN, INT32_MAX, 1, -1] + list(range(-10, 10))
        seeds["ranking_w%d" % weak] = signal(enc, values).bytes()
    for name, exponent, values in (("silence", 127, [0]), ("loud", -28, [INT32_MIN, 7]),
                                   ("edge", 40, sine(70, 3, 5000))):
        enc = Encoder().integer(2, 0, 3).boolean(name == "loud").integer(exponent, -28, 127)
        seeds["quiet_%s" % name] = signal(enc, values).bytes()
    for name in ("full_scale_alternation", "impulse", "tone", "noise"):
        enc = Encoder().integer(3, 0, 3).integer(3, 3, 5)
        for k in (0, 1, 512, 1024):
            enc.integer(k, 0, 1024)
        seeds["transform_%s" % name] = signal(enc, **SIGNALS[name]).bytes()
    return seeds


def seeds_stream_block():
    ramp = [(i * 0x01010101) & 0xFFFFFFFF for i in range(512)]
    blocks = {
        # 1424 bits: every repeated word costs four 1-bit codes.
        "all_equal": (0x00, [0x12345678]),
        "ramp": (0xFF, ramp),
        # XORs of 0x3f in every byte take the 16-bit codes.
        "longest_codes": (0xA5, [0, 0x3F3F3F3F]),
        "generator_words": (0x00, quiet_words(512)),
        "single_bits": (0x81, [1 << (i % 32) for i in range(97)]),
    }
    seeds = {}
    for name, (stale, words) in blocks.items():
        enc = Encoder().integer(stale, 0, 255, 1)
        seeds[name] = signal(enc, [w - 2 ** 32 if w >= 2 ** 31 else w for w in words]).bytes()
    return seeds


SAMPLE_TYPES = {1: "u8", 2: "s16", 3: "alaw", 4: "mulaw"}


def audio_pattern(kind, channels, period=331):
    return pattern(period, 2 if kind == 2 else 1, channels)


def seeds_stream_input():
    seeds = {}
    for row, rate in enumerate(RATES):
        for channels in (1, 2):
            kind = 1 + (row + channels) % 4
            enc = Encoder().integer(row, 0, 7).integer(kind, 1, 4).boolean(channels == 2)
            enc.integer(6000 - 600 * row, 0, 6000)
            cuts = [1, 1023, 2, 0, 640][: 1 + (row + channels) % 5]
            enc.integer(len(cuts), 0, 16)
            for cut in cuts:
                enc.integer(cut, 0, 1 << 12)
            enc.data(audio_pattern(kind, channels))
            seeds["%d_%s_%dch" % (rate, SAMPLE_TYPES[kind], channels)] = enc.bytes()
    # Full-scale 16-bit alternation: the largest step between filter outputs.
    enc = Encoder().integer(0, 0, 7).integer(2, 1, 4).boolean(True).integer(3000, 0, 6000)
    enc.integer(0, 0, 16).data(struct.pack("<4h", 32767, 32767, -32768, -32768))
    seeds["8000_s16_full_scale_alternation"] = enc.bytes()
    return seeds


def seeds_sfp_input():
    seeds = {}
    for i, rate in enumerate(RATES + [4000, 12000, 96000]):
        both = rate in RATES
        for channels in (1, 2):
            kind = 1 + (i + channels) % 4
            enc = Encoder().boolean(both)
            enc.integer((RATES if both else [4000, 12000, 96000]).index(rate), 0,
                        7 if both else 2)
            enc.integer(kind, 1, 4).boolean(channels == 2).boolean(channels == 1)
            longest = 9000 if rate == 11025 else 2048
            enc.integer(longest - 50 * i, 0, longest)
            plan = [(1, 0), (300, 7), (0, 1), (4097, 0)][: (i + channels) % 4]
            enc.integer(len(plan), 0, 8)
            for cut, room in plan:
                enc.integer(cut, 0, 5000).integer(room, 0, 4096)
            enc.integer(3 * channels, 0, 4096)
            enc.data(audio_pattern(kind, channels, 97 + i))
            seeds["%d_%s_%dch" % (rate, SAMPLE_TYPES[kind], channels)] = enc.bytes()
    return seeds


def seeds_sfp_frame():
    frames = {
        "silence": (0, dict(values=[0])),
        "flat_large": (1, dict(values=[1 << 30, (1 << 30) + 5000])),
        "flat_beyond_resampling": (16384, dict(values=[INT32_MAX])),
        "full_scale_alternation": (32767, dict(values=[INT32_MAX, INT32_MIN])),
        # Square waves of period 2048 line the transform's roundings up at X[1].
        "square_2048": (7, dict(values=[2 ** 29] * 1024 + [-2 ** 29] * 1024)),
        "tone": (100, dict(values=sine(240, 7, 30000), width=2, gains=(14,))),
        "noise": (20000, SIGNALS["noise"]),
        "two_levels": (3, dict(values=[1, 0, 0, 1, 1, 1, 0], width=1, gains=(20,))),
        "impulse": (12345, dict(values=[1 << 30] + [0] * 4095)),
        # Quiet frames whose frequency FileFixed measured as 0 or clamped
        # (each weighted square taken >> 16): -1, 0 in turn (the fuzzer's
        # find), +-1/8 of a 16-bit step in turn, a slow sine of 4 steps.
        "frequency_sub_step": (0, dict(values=[-1, 0], width=1)),
        "frequency_quiet_alternation": (5, dict(values=[8, -8], width=1, gains=(8,))),
        "frequency_quiet_slow_sine": (9, dict(values=sine(1257, 10, 65536))),
    }
    seeds = {}
    for name, (start, sig) in frames.items():
        seeds[name] = signal(Encoder().integer(start, 0, 32767), **sig).bytes()
    return seeds


def seeds_fixed_math():
    pairs = {
        "zeros": (0, 0), "ones": (1, 1), "most_negative": (0x80000000, 0x80000000),
        "all_ones": (0xFFFFFFFF, 0xFFFFFFFF), "mixed_signs": (0x7FFFFFFF, 0x80000001),
        # The reciprocal's worst arguments.
        "reciprocal_low": (0x8000B501, 3), "reciprocal_high": (0x80E4F585, 12 << 28),
        "isqrt_top": (0xFFFFFFFE, 0x40000000),
    }
    return {name: Encoder().u32(a).u32(b).bytes() for name, (a, b) in pairs.items()}


def seeds_stream_paths_frames():
    seeds = {}
    for i, (name, sig) in enumerate(SIGNALS.items()):
        ident = 3 + i % 3
        widest = i % 2 == 0
        # The target takes the count modulo the path's lanes (8 or 16).
        count = [1, 8, 16, 3, 9, 7][i % 6]
        enc = Encoder().boolean(widest).integer(ident, 3, 5).integer(count, 1, 16)
        signed32(enc, [0, INT32_MIN, 129][i % 3])
        for k in range(32):
            signed32(enc, [0, INT32_MAX, -k][i % 3])
        enc.integer(i % 32, 0, 31)
        seeds["%s_%d" % (name, count)] = signal(enc, **sig).bytes()
    return seeds


def seeds_stream_paths_audio():
    seeds = {}
    for ident in (3, 4, 5):
        for row in (0, 3, 6, 7):
            kind = 1 + (ident + row) % 4
            channels = 1 + row % 2
            enc = Encoder().integer(ident, 3, 5).integer(row, 0, 7)
            enc.integer(kind, 1, 4).boolean(channels == 2)
            enc.integer(250 - 40 * (ident - 3), 0, 255).u32(0x5A5A0000 + row)
            enc.integer(20000 - 1000 * row, 0, 20000)
            cuts = [700, 1, 0, 5000, 333][: 1 + row % 5]
            enc.integer(len(cuts), 0, 16)
            for cut in cuts:
                enc.integer(cut, 0, 1 << 13)
            enc.data(audio_pattern(kind, channels))
            seeds["id%d_%d_%s_%dch" % (ident, RATES[row], SAMPLE_TYPES[kind],
                                        channels)] = enc.bytes()
    return seeds


def main():
    # (product folder, target): seeds
    targets = {
        ("vokid", "fuzz_vokid_index"): seeds_vokid_index(),
        ("vokid", "fuzz_vokid_document"): seeds_vokid_document(),
        ("vokid", "fuzz_vokid_lookup"): seeds_vokid_lookup(),
        ("vok", "fuzz_wav"): seeds_wav(),
        ("vok", "fuzz_cli"): seeds_cli(),
        ("libvok", "fuzz_engine"): seeds_engine(),
        ("libvok", "fuzz_query_xml"): seeds_query(),
        ("libvok", "fuzz_decode_xml"): seeds_decode_xml(),
        ("libvok", "fuzz_decoder"): seeds_decoder(),
        ("libvok", "fuzz_stream_frame"): seeds_stream_frame(),
        ("libvok", "fuzz_stream_block"): seeds_stream_block(),
        ("libvok", "fuzz_stream_input"): seeds_stream_input(),
        ("libvok", "fuzz_sfp_input"): seeds_sfp_input(),
        ("libvok", "fuzz_sfp_frame"): seeds_sfp_frame(),
        ("libvok", "fuzz_fixed_math"): seeds_fixed_math(),
        ("libvok", "fuzz_stream_paths_frames"): seeds_stream_paths_frames(),
        ("libvok", "fuzz_stream_paths_audio"): seeds_stream_paths_audio(),
    }
    for (product, target), seeds in targets.items():
        folder = os.path.join(HERE, product, "corpus", target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in sorted(seeds.items()):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
        print("%s: %d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
