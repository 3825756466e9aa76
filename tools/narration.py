"""Deterministic generator of Vietnamese narration scripts.

`narration_script(size, seed)` returns exactly `size` code points of script
text: paragraphs of sentences made of Vietnamese syllables with their tones,
capitalised names, place phrases, abbreviations, initials, numbers, decimals,
dates, amounts, URLs, e-mail addresses, quotations, ellipses, line and
paragraph breaks, a few typing slips (double spaces, a space before a comma,
CR LF) and now and then a long sentence that a section size of a few hundred
characters has to cut.  The stream depends only on the seed, so a smaller
script is a prefix of a larger one made with the same seed.

The profile-guided build trains on these scripts (training_text.py), and the
benchmarks (bench/) measure on them.
"""

from __future__ import annotations

import random

DEFAULT_SEED = 20240512

SYLLABLES = tuple(
    """
    một hai ba bốn năm sáu bảy tám chín mười người nước sông thành phố những được trong của
    và có là không này cho với đã sẽ đến từ ngày tháng lịch sử văn hóa kinh tế xã hội con
    đường núi biển đảo cầu chợ làng quê mùa xuân hạ thu đông gió mưa nắng trời đất nhà cửa
    học sinh thầy cô bạn bè gia đình cha mẹ anh chị em ông bà câu chuyện kể rằng xưa bây giờ
    hôm nay mai sau trước khi nếu thì vì nên nhưng mà còn cũng rất lắm quá nhiều ít lớn nhỏ
    cao thấp dài ngắn đẹp mới cũ xanh đỏ vàng trắng đen tìm hiểu khám phá hành trình du
    phát triển công nghệ khoa giáo dục sức khỏe bệnh viện trường đại thư bảo tàng di tích
    chùa đền lễ hội truyền thống ẩm thực phở bún bánh chưng cơm cá tôm rau quả xoài dừa lúa
    gạo cà phê trà mắm muối đường sữa thịt gà vịt heo bò dân tộc miền bắc trung nam tây
    vùng đồng bằng cao nguyên rừng suối thác hang động vịnh bãi cát sóng thuyền bè chài lưới
    nghề thủ công gốm sứ lụa dệt may tre nứa mây đan nón lá áo dài khăn chiến tranh hòa bình
    độc lập tự do hạnh phúc yêu thương nhớ quên mơ ước hy vọng niềm vui nỗi buồn giận thương
    xót cảm động bất ngờ thú vị kỳ diệu huyền bí cổ kính hiện đại sầm uất yên tĩnh náo nhiệt
    chậm rãi nhanh chóng lặng lẽ rực rỡ thơ mộng hùng vĩ mênh mông bao la chênh vênh ngoằn
    ngoèo khúc khuỷu quanh co thẳng tắp rộng rãi chật hẹp ấm áp lạnh lẽo oi bức mát mẻ
    nghìn triệu tỷ phần trăm đồng giá tiền vé chuyến xe tàu máy bay cảng ga bến trạm
    """.split()
)

SURNAMES = ("Nguyễn", "Trần", "Lê", "Phạm", "Hoàng", "Huỳnh", "Phan", "Vũ", "Võ", "Đặng", "Bùi", "Đỗ", "Hồ")
MIDDLE_NAMES = ("Văn", "Thị", "Hữu", "Minh", "Thanh", "Ngọc", "Quốc", "Đức", "Thu", "Xuân")
GIVEN_NAMES = (
    "An",
    "Bình",
    "Châu",
    "Dũng",
    "Giang",
    "Hải",
    "Hương",
    "Khánh",
    "Lan",
    "Minh",
    "Nam",
    "Oanh",
    "Phúc",
    "Quân",
    "Sơn",
    "Tâm",
    "Uyên",
    "Việt",
    "Yến",
)
TITLES = ("Dr.", "GS.", "TS.", "PGS.", "BS.", "ThS.", "Mr.", "Mrs.")
PLACE_NAMES = (
    "sông Hồng",
    "sông Cửu Long",
    "thành phố Hồ Chí Minh",
    "thành phố Đà Nẵng",
    "hồ Gươm",
    "hồ Tây",
    "núi Bà Đen",
    "núi Ba Vì",
    "chợ Bến Thành",
    "đảo Phú Quốc",
    "đảo Cát Bà",
    "phố Hàng Bạc",
    "đường Lê Lợi",
    "cầu Long Biên",
    "biển Mỹ Khê",
    "Hà Nội",
    "Huế",
    "Hội An",
    "Đà Lạt",
    "Vũng Tàu",
    "Bà Rịa – Vũng Tàu",
    "TP.HCM",
    "Tp. Cần Thơ",
)
URLS = (
    "https://www.dulich-vietnam.example/tin-tuc/2024/05/bai-viet-123.html",
    "http://bao.example.vn/van-hoa?id=42&trang=3",
    "www.lichsu.example.vn",
    "https://vi.wikipedia.example/wiki/Sông_Hồng",
    "https://kênh.example.vn/video/abc.def",
    "mailto:hoidap@dulich.example.vn",
)
EMAILS = (
    "lienhe@dulich.example.vn",
    "nguyen.van.an@example.com",
    "ban-bien-tap@bao.example.vn",
    "hỗ.trợ@kênh.example.vn",
)
HOOKS = ("Bạn có biết", "Tại sao", "Hãy tưởng tượng", "Có bao giờ bạn tự hỏi", "Điều gì khiến")
CALLS_TO_ACTION = (
    "Hãy đăng ký kênh và chia sẻ video này với bạn bè",
    "Đừng quên theo dõi để xem tập tiếp theo",
    "Bình luận bên dưới cho chúng tôi biết suy nghĩ của bạn",
    "Truy cập trang web để đặt hàng ngay hôm nay",
)
TURNS = ("Thế nhưng", "Bất ngờ thay", "Nhưng rồi", "Điều quan trọng nhất là")
CONCLUSIONS = ("Tóm lại", "Cuối cùng", "Như vậy", "Vì vậy", "Nhìn chung")


# Astral characters (stored at four bytes per code point) that scripts written
# for video narration carry: pictographs used as markers and bullets.
ASTRAL = ("🎬", "👉", "🌊", "📌", "🔥", "🇻🇳", "😊", "🏞️", "📍")


class _Writer:
    def __init__(self, seed: int, astral: bool = False) -> None:
        self.rng = random.Random(seed)
        # A stream of its own, so that the astral series is the two-byte
        # series with markers added (the other choices are the same).
        self.marks = random.Random(seed ^ 0xA57A1) if astral else None

    # -- pieces ---------------------------------------------------------------
    def words(self, low: int, high: int) -> str:
        rng = self.rng
        return " ".join(rng.choices(SYLLABLES, k=rng.randint(low, high)))

    def name(self) -> str:
        rng = self.rng
        roll = rng.random()
        given = rng.choice(GIVEN_NAMES)
        surname = rng.choice(SURNAMES)
        middle = rng.choice(MIDDLE_NAMES)
        if roll < 0.15:
            return f"{surname[0]}. {middle[0]}. {given}"  # initials: "N. V. An"
        if roll < 0.35:
            return f"{rng.choice(TITLES)} {given}"
        if roll < 0.7:
            return f"{surname} {middle} {given}"
        return f"{surname} {given}"

    def number(self) -> str:
        rng = self.rng
        roll = rng.random()
        if roll < 0.3:
            return str(rng.randint(1, 99))
        if roll < 0.45:
            return str(rng.randint(1900, 2030))
        if roll < 0.6:
            return f"{rng.randint(1, 9)},{rng.randint(1, 9)}"
        if roll < 0.7:
            return f"{rng.randint(1, 9)}.{rng.randint(10, 99)}"
        if roll < 0.85:
            return f"{rng.randint(1, 99)}%"
        return f"{rng.randint(1, 999)}.{rng.randint(0, 999):03d}"

    def date(self) -> str:
        rng = self.rng
        day, month, year = rng.randint(1, 28), rng.randint(1, 12), rng.randint(1945, 2030)
        roll = rng.random()
        if roll < 0.35:
            return f"{day:02d}/{month:02d}/{year}"
        if roll < 0.7:
            return f"ngày {day} tháng {month} năm {year}"
        if roll < 0.85:
            return f"{year}-{month:02d}-{day:02d}"
        return f"{day} tháng {month}"

    def amount(self) -> str:
        rng = self.rng
        roll = rng.random()
        if roll < 0.3:
            return f"{rng.randint(1, 999)}.000 USD"
        if roll < 0.45:
            return f"${rng.randint(1, 500)}"
        if roll < 0.6:
            return f"{rng.randint(5, 95)}đ"
        if roll < 0.75:
            return f"{rng.randint(10, 999)}.000 đồng"
        if roll < 0.85:
            return f"€{rng.randint(1, 99)}"
        if roll < 0.93:
            return f"VND {rng.randint(1, 99)}.000.000"
        return f"{rng.randint(1, 9)},{rng.randint(1, 9)} triệu đồng"

    def chunk(self) -> str:
        rng = self.rng
        roll = rng.random()
        if roll < 0.50:
            return self.words(2, 6)
        if roll < 0.60:
            return self.name()
        if roll < 0.70:
            return rng.choice(PLACE_NAMES)
        if roll < 0.76:
            return self.number()
        if roll < 0.81:
            return self.date()
        if roll < 0.86:
            return self.amount()
        if roll < 0.88:
            return rng.choice(URLS)
        if roll < 0.90:
            return rng.choice(EMAILS)
        if roll < 0.94:
            quote = self.words(2, 5)
            return f"“{quote}”" if rng.random() < 0.6 else f"«{quote}»"
        if roll < 0.96:
            return self.words(1, 3) + " v.v."
        if roll < 0.98:
            return self.words(1, 3) + rng.choice(("...", "…"))
        return self.words(1, 3) + " (" + self.words(1, 3) + ")"

    def sentence(self, long: bool) -> str:
        rng = self.rng
        parts: list[str] = []
        count = rng.randint(40, 120) if long else rng.randint(1, 5)
        if rng.random() < 0.06:
            parts.append(rng.choice(HOOKS))
        elif rng.random() < 0.04:
            parts.append(rng.choice(TURNS))
        elif rng.random() < 0.04:
            parts.append(rng.choice(CONCLUSIONS) + ",")
        else:
            parts.append(self.words(1, 3))
        for _ in range(count):
            piece = self.chunk()
            if rng.random() < (0.1 if long and rng.random() < 0.5 else 0.25):
                parts[-1] += rng.choice((",", ",", ",", ";", ":", " —", " –"))
            parts.append(piece)
        text = " ".join(parts)
        text = text[0].upper() + text[1:]
        roll = rng.random()
        if roll < 0.78:
            end = "."
        elif roll < 0.86:
            end = "?"
        elif roll < 0.91:
            end = "!"
        elif roll < 0.94:
            end = "..."
        elif roll < 0.96:
            end = "…"
        else:
            end = "?!"
        if text[-1] in ".…":
            end = "" if end in (".", "...", "…") else end
        text += end
        if rng.random() < 0.05:
            text = f"“{text}”"
        return text

    def paragraph(self) -> str:
        rng = self.rng
        out: list[str] = []
        for _ in range(rng.randint(2, 8)):
            if rng.random() < 0.03:
                sentence = rng.choice(CALLS_TO_ACTION) + "."
            else:
                sentence = self.sentence(long=rng.random() < 0.04)
            if out:
                roll = rng.random()
                if roll < 0.1:
                    out.append("\n")
                elif roll < 0.12:
                    out.append("  ")
                elif roll < 0.13:
                    out.append("\r\n")
                else:
                    out.append(" ")
            if rng.random() < 0.01:
                sentence = sentence.replace(", ", " , ", 1)
            out.append(sentence)
            if self.marks is not None and self.marks.random() < 0.15:
                out.append(" " + self.marks.choice(ASTRAL))
        if self.marks is not None and self.marks.random() < 0.3:
            out.insert(0, self.marks.choice(ASTRAL) + " ")
        return "".join(out)


def narration_script(size: int, seed: int = DEFAULT_SEED, astral: bool = False) -> str:
    """Exactly `size` code points of generated script (a prefix of the stream).

    The script has no astral character, so the host stores it at two bytes
    per code point; with `astral`, pictographs outside the Basic Multilingual
    Plane are added now and then (four bytes per code point)."""
    writer = _Writer(seed, astral)
    parts: list[str] = []
    total = 0
    while total < size:
        paragraph = writer.paragraph()
        parts.append(paragraph)
        parts.append("\n\n")
        total += len(paragraph) + 2
    return "".join(parts)[:size]
