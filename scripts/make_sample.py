#!/usr/bin/env python3
"""Writes the project's sample inputs, sample/KEN_ALL.CSV and sample/JIGYOSYO.CSV.

Every record is invented: the layout, the encoding (Shift-JIS) and the line
ends (CR LF) are those of the published files, the places are not. Each
prefecture has a few address records, some with a three-digit old code,
and there are a few business offices, each with a doubled quote in its name.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from check_published import PREFECTURES  # noqa: E402

TOWNS = [  # town area, its reading
    ("以下に掲載がない場合", "ｲｶﾆｹｲｻｲｶﾞﾅｲﾊﾞｱｲ"),
    ("表町", "ｵﾓﾃﾏﾁ"),          # 表 has 0x5C as its second byte
    ("緑が丘", "ﾐﾄﾞﾘｶﾞｵｶ"),
    ("ソフト通り", "ｿﾌﾄﾄﾞｵﾘ"),  # so does ソ
]


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "sample")
    ken, offices = [], []
    for row, (name, roman) in enumerate(PREFECTURES):
        prefix = 100 + row * 19
        city = name[:-1] + "見本市" if len(name) == 4 or name[-1] != "道" else name + "見本市"
        city_kana = "ﾐﾎﾝｼ"
        for i, (town, town_kana) in enumerate(TOWNS[: 2 + row % 3]):
            old = f"{prefix:03d}  " if i % 2 == 0 else f"{prefix:03d}{10 + i:02d}"
            zip7 = f"{prefix:03d}{i * 11:04d}"
            ken.append(f'{row + 1:02d}201,"{old}","{zip7}","ｹﾝ","{city_kana}","{town_kana}",'
                       f'"{name}","{city}","{town}",0,0,{i % 2},0,0,0')
        if row % 8 == 0:
            # The office name holds a doubled quote: like every quote, both go.
            offices.append(f'{row + 1:02d}201,"ﾐﾎﾝｼﾔ","株式会社　見本""商事　{name}支店","{name}","{city}",'
                           f'"{TOWNS[1][0]}","１丁目２－３","{prefix:03d}8{row:03d}","{prefix:03d}  ","見本",0,0,0')
    for fname, lines in (("KEN_ALL.CSV", ken), ("JIGYOSYO.CSV", offices)):
        with open(os.path.join(out, fname), "wb") as f:
            f.write("".join(line + "\r\n" for line in lines).encode("cp932"))


if __name__ == "__main__":
    main()
