#!/usr/bin/env python3
"""Checks a run of pcdconv on the published postal-code files.

Usage: check_published.py WORKDIR STDOUT_FILE [--windows]
       check_published.py --outputs


WORKDIR holds the inputs as unpacked (KEN_ALL.CSV, JIGYOSYO.CSV) and the
result/ that the program wrote; STDOUT_FILE is what it printed. Every
expected byte is worked out here, from the inputs, with a CSV reader and a
copy of the prefecture table of its own: nothing is taken from the program.
With --outputs it prints the names of the files that a run writes in
result/, in the order it writes them, one a line with a TAB and the step
that writes it.
"""
import hashlib
import os
import sys

# Row order of the conversion DB file; the romanized names give the file
# and data-set names.
PREFECTURES = [
    ("北海道", "hokkaido"), ("青森県", "aomori"), ("岩手県", "iwate"), ("宮城県", "miyagi"),
    ("秋田県", "akita"), ("山形県", "yamagata"), ("福島県", "fukushima"), ("茨城県", "ibaragi"),
    ("栃木県", "tochigi"), ("群馬県", "gunma"), ("埼玉県", "saitama"), ("千葉県", "chiba"),
    ("東京都", "tokyo"), ("神奈川県", "kanagawa"), ("山梨県", "yamanashi"), ("長野県", "nagano"),
    ("新潟県", "niigata"), ("富山県", "toyama"), ("石川県", "ishikawa"), ("福井県", "fukui"),
    ("岐阜県", "gifu"), ("静岡県", "shizuoka"), ("愛知県", "aichi"), ("三重県", "mie"),
    ("滋賀県", "shiga"), ("京都府", "kyoto"), ("大阪府", "osaka"), ("兵庫県", "hyogo"),
    ("奈良県", "nara"), ("和歌山県", "wakayama"), ("鳥取県", "tottori"), ("島根県", "shimane"),
    ("岡山県", "okayama"), ("広島県", "hiroshima"), ("山口県", "yamaguchi"), ("徳島県", "tokushima"),
    ("香川県", "kagawa"), ("愛媛県", "ehime"), ("高知県", "kochi"), ("福岡県", "fukuoka"),
    ("佐賀県", "saga"), ("長崎県", "nagasaki"), ("熊本県", "kumamoto"), ("大分県", "oita"),
    ("宮崎県", "miyazaki"), ("鹿児島県", "kagoshima"), ("沖縄県", "okinawa"),
]

# Every file that a run leaves in result/, in the order it writes them, and
# the step that writes it.
OUTPUTS = [(f"{roman}.pcd", 1) for _, roman in PREFECTURES] + [("jigyosyo.pcd", 2), ("zipmap.pcd", 3),
                                                              ("SHA256SUMS", 3)]


def fields(line):
    """A line's fields, byte by byte: every double quote is dropped and turns
    quoting on or off, a comma outside quotes ends a field, every other byte
    is kept. So "A""B" is AB, and no Shift-JIS byte is ever taken apart."""
    out, field, quoted = [], bytearray(), False
    for c in line:
        if c == 0x22:
            quoted = not quoted
        elif c == 0x2C and not quoted:
            out.append(bytes(field))
            field = bytearray()
        else:
            field.append(c)
    out.append(bytes(field))
    return out


def records(path):
    """The records of a published file as lists of byte strings."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw.endswith(b"\r\n"), f"{path}: expected CR LF at the end"
    for line in raw.split(b"\r\n")[:-1]:
        yield fields(line)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def prefix_value(line):
    """The first three bytes read as C's strtol reads a decimal number."""
    b = line[:3]
    i = 0
    while i < len(b) and b[i] in b" \t\n\v\f\r":
        i += 1
    sign = 1
    if i < len(b) and b[i] in b"+-":
        sign = -1 if b[i] == ord("-") else 1
        i += 1
    n = 0
    while i < len(b) and 48 <= b[i] <= 57:
        n = n * 10 + b[i] - 48
        i += 1
    return sign * n


def main():
    if sys.argv[1:] == ["--outputs"]:
        print("\n".join(f"{name}\t{step}" for name, step in OUTPUTS))
        return 0
    work, stdout_file = sys.argv[1], sys.argv[2]
    windows = "--windows" in sys.argv[3:]
    sep = "\\" if windows else "/"
    eol = b"\r\n" if windows else b"\n"
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(what)
            # Say where the first difference is, in bytes and in lines.
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            line = got[:at].count(b"\n") + 1
            print(f"FAIL {what}: {len(got)} bytes, {len(want)} expected; first difference at byte {at}, "
                  f"line {line}: got {got[at:at + 60]!r}, want {want[at:at + 60]!r}")

    by_name = {name.encode("cp932"): roman for name, roman in PREFECTURES}

    # Prefecture files: every record in its prefecture's file, in input order.
    ken_lines = {roman: [] for _, roman in PREFECTURES}
    order = []  # prefectures in the order they start in the input
    count = 0
    for f in records(f"{work}/KEN_ALL.CSV"):
        roman = by_name[f[6]]
        if not order or order[-1] != roman:
            order.append(roman)
        ken_lines[roman].append(b"\t".join([f[1], f[2], f[6], f[7], f[8]]) + b"\r\n")
        count += 1
    for _, roman in PREFECTURES:
        check(f"result/{roman}.pcd", read(f"{work}/result/{roman}.pcd"), b"".join(ken_lines[roman]))
    print(f"address records: {count}, in {len(order)} stretches")

    # Business-office file: one line per office, in input order.
    offices = [b"\t".join([f[8], f[7], f[2], f[3] + f[4] + f[5] + f[6]]) + b"\r\n"
               for f in records(f"{work}/JIGYOSYO.CSV")]
    check("result/jigyosyo.pcd", read(f"{work}/result/jigyosyo.pcd"), b"".join(offices))
    print(f"office records: {len(offices)}")

    # Conversion DB file: each distinct prefix once, with the first prefecture
    # in table order that holds it.
    seen, index, echo = set(), [], []
    for _, roman in PREFECTURES:
        echo.append(f"file=result{sep}{roman}.pcd".encode() + eol)
        for line in ken_lines[roman]:
            n = prefix_value(line)
            if n in seen:
                continue
            seen.add(n)
            text = (f"-{-n:03d}" if n < 0 else f"{n:03d}") + f"\tpn_{roman}"
            index.append(text.encode() + b"\r\n")
            echo.append(text.encode() + eol)
    check("result/zipmap.pcd", read(f"{work}/result/zipmap.pcd"), b"".join(index))
    print(f"prefixes: {len(index)}")

    # SHA256SUMS: the SHA-256 of every other output, sorted by name, LF.
    listed = sorted(n for n, _ in OUTPUTS if n != "SHA256SUMS")
    sums = b"".join(hashlib.sha256(read(f"{work}/result/{n}")).hexdigest().encode() + b"  " + n.encode() + b"\n"
                    for n in listed)
    check("result/SHA256SUMS", read(f"{work}/result/SHA256SUMS"), sums)

    check("names in result/", "\n".join(sorted(os.listdir(f"{work}/result"))).encode(),
          "\n".join(sorted(name for name, _ in OUTPUTS)).encode())

    want_out = b"".join(f"file={roman}.pcd".encode() + eol for roman in order) + b"".join(echo)
    check("standard output", read(stdout_file), want_out)

    if failures:
        print(f"{len(failures)} failed: {', '.join(failures)}")
        return 1
    print("published files: all outputs correct")
    return 0


if __name__ == "__main__":
    sys.exit(main())
