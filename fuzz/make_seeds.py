#!/usr/bin/env python3
"""Writes the seed inputs in fuzz/corpus/<target>/: small, hand-made cases of each format.

The targets read some parameters through FuzzedDataProvider, which takes integers and booleans
from the end of the input and strings from the front; the seeds are laid out to match.
Run from anywhere; it rewrites the corpus folders it owns.
"""
import base64
import gzip
import io
import pathlib
import shutil
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
HASH = "c9e15763f722f23e98a29decdfae341b98d53056"


def write(target, cases):
    d = ROOT / target
    if d.exists():
        shutil.rmtree(d)
    d.mkdir(parents=True)
    for name, data in cases.items():
        if isinstance(data, str):
            data = data.encode()
        (d / name).write_bytes(data)


def range_case(header, size, if_range=None):
    # Read from the end: bool "any size" (0: small), two bytes of size (most significant
    # last), bool "If-Range"; then the If-Range string and the header from the front.
    tail = bytes([1 if if_range is not None else 0, size & 0xFF, size >> 8, 0])
    head = (if_range.replace("\\", "\\\\") + "\\|") if if_range is not None else ""
    return head.encode() + header.encode() + tail


write("range", {
    "single": range_case("bytes=0-99", 1000),
    "open": range_case("bytes=500-", 1000),
    "suffix": range_case("bytes=-200", 1000),
    "multi": range_case("bytes=0-9, 20-29,-5", 100),
    "empty-items": range_case("bytes=, ,0-0", 10),
    "unsatisfiable": range_case("bytes=2000-3000", 1000),
    "other-unit": range_case("items=0-1", 10),
    "overlap": range_case("bytes=0-99,0-99", 150),
    "if-range": range_case("bytes=0-1", 10, '"etag"'),
    "zero-body": range_case("bytes=-0", 0),
})


def request_case(method, peer, host, target):
    esc = lambda s: s.replace("\\", "\\\\")
    return (esc(peer) + "\\|" + esc(host) + "\\|" + target).encode() + bytes([method])


write("request", {
    "ping": request_case(0, "127.0.0.1", "localhost:9200", "/api/ping"),
    "dot-segments": request_case(0, "192.168.1.20", "192.168.1.5:9200", "/api/../stream/./" + HASH + "/0//a%2Fb.mkv?x=1"),
    "post-progress": request_case(2, "10.0.0.7", "[fe80::1]:9200", "/api/titles/m1/progress?pos=10&q=%D0%B0"),
    "tv-options": request_case(3, "fe80::1%eth0", "[::1]:9200", "/msx/start.json"),
    "rebinding": request_case(0, "::ffff:192.168.0.2", "evil.example:9200", "/img/a/b.jpg"),
    "public-peer": request_case(4, "8.8.8.8", "127.0.0.1", "/api/titles/t2"),
    "no-port": request_case(1, "172.16.0.1", "[::ffff:10.1.2.3]", "/"),
})

write("magnet", {
    "hash": HASH,
    "hash-upper": HASH.upper(),
    "magnet-hex": f"magnet:?xt=urn:btih:{HASH}&dn=Film.2024.1080p.mkv&tr=udp%3A%2F%2Ftracker.example%3A1337%2Fannounce",
    "magnet-base32": "magnet:?xt=urn:btih:" + base64.b32encode(bytes.fromhex(HASH)).decode() + "&tr=http://bt.example/ann?magnet&x.pe=10.0.0.1:6881",
    "magnet-v2": "magnet:?xt=urn:btmh:1220" + "ab" * 32 + "&so=0-2,4",
    "not-magnet": "magnet:?dn=x&xt=urn:sha1:0",
})

DEFAULT_TOML = """listen = "0.0.0.0:9200"
cache_mb = 1024
readahead_mb = 256
upload_kib = 100
idle_drop_secs = 300
extra_trackers = ["http://retracker.local/announce", "udp://tracker.example:6969/announce"]
update_url = "https://nemra.app/catalog"
config_version = 1

[trackers]
rutor = true
nnm = false
"""
write("config", {
    "full": DEFAULT_TOML,
    "layout0": 'listen = "127.0.0.1:9200"\ncache_mb = 512\n',
    "escapes": 'listen = "a\\"b\\\\c\\u00e9\\t"\nextra_trackers = [\'lit\\eral\', """multi\nline"""]\nupdate_url = ""\n',
    "inline-table": 'trackers = { rutor = false }\nupload_kib = 0x10\n',
    "wrong-type": 'cache_mb = "big"\n',
    "wrong-table": 'trackers = 1\n',
    "dates": 'idle_drop_secs = 1979-05-27T07:32:00Z\n',
})


def vint_size(n):
    return bytes([0x01]) + n.to_bytes(7, "big")


def el(ident, body):
    return ident.to_bytes((ident.bit_length() + 7) // 8, "big") + vint_size(len(body)) + body


def short_el(ident, body):
    return ident.to_bytes((ident.bit_length() + 7) // 8, "big") + bytes([0x80 | len(body)]) + body


UNKNOWN = b"\x01\xff\xff\xff\xff\xff\xff\xff"
EBML = el(0x1A45DFA3, el(0x4282, b"matroska"))


def entry(kind, name=b"", lang=b"", ietf=b""):
    body = short_el(0xD7, b"\x01") + short_el(0x83, bytes([kind]))
    if name:
        body += el(0x536E, name)
    if lang:
        body += short_el(0x22B59C, lang)
    if ietf:
        body += short_el(0x22B59D, ietf)
    return short_el(0xAE, body)


tracks = el(0x1654AE6B, entry(1, b"Video") + entry(2, "Дубляж".encode(), b"rus\x00") + entry(2, b"Original", b"", b"en-US"))
info = el(0x1549A966, short_el(0x2AD7B1, b"\x0f\x42\x40"))
cluster = short_el(0x1F43B675, b"\xe7\x81\x00")
write("tracks", {
    "two-audio": b"\x03" + EBML + bytes.fromhex("18538067") + UNKNOWN + info + tracks + cluster,
    "cluster-first": b"\x07" + EBML + bytes.fromhex("18538067") + UNKNOWN + info + cluster + tracks,
    "no-audio": b"\x00" + EBML + bytes.fromhex("18538067") + UNKNOWN + el(0x1654AE6B, entry(1, b"V")),
    "truncated": b"\x10" + (EBML + bytes.fromhex("18538067") + UNKNOWN + tracks)[:-9],
    "webm-void": b"\x01" + el(0x1A45DFA3, el(0x4282, b"webm")) + bytes.fromhex("18538067") + UNKNOWN
    + short_el(0xEC, b"\x00" * 8) + tracks,
    "not-ebml": b"\x02RIFF\x00\x00\x00\x00AVI ",
})

MAGNET = f"magnet:?xt=urn:btih:{HASH}&amp;dn=Film"
RUTOR = f"""<html><body><div id="index"><table width="100%">
<tr class="backgr"><td>Добавлен</td><td>Название</td><td>Размер</td><td>Пиры</td></tr>
<tr class="gai"><td>01&nbsp;Янв&nbsp;24</td><td><a class="downgif" href="{MAGNET}">M</a>
<a href="/torrent/101/film-2024">Фильм / Film (2024) WEB-DL 1080p | Дубляж, LostFilm</a></td>
<td align="right">1.46&nbsp;GB</td><td align="center"><span class="green">12</span>&nbsp;<span class="red">3</span></td></tr>
<tr class="tum"><td>02&nbsp;Фев&nbsp;24</td><td><a href="magnet:?xt=urn:btih:{HASH.upper()}">M</a>
<a href="/torrent/102/s">Сериал [S01-03] HDTV 720p | MVO</a></td><td>700 MB</td>
<td><span class="green">0</span><span class="red">x</span></td></tr>
</table></div></body></html>"""
NNM = """<html><head><meta charset="windows-1251"></head><body>
<table class="forumline tablesorter"><thead><tr><th>Форум</th></tr></thead><tbody>
<tr><td>1</td><td><a href="tracker.php?f=218">Зарубежные Фильмы (HD)</a></td>
<td><a href="viewtopic.php?t=1234567"><b>Фильм (2023) BDRip 2160p HDR HEVC | Двухголосый</b></a></td>
<td>x</td><td>y</td><td><u>1572864000</u> 1.46 GB</td><td class="seedmed"><b> 7 </b></td><td class="leechmed"><b>2</b></td></tr>
<tr><td>1</td><td><a href="tracker.php?f=1">Музыка</a></td><td><a href="viewtopic.php?t=7">Альбом</a></td>
<td></td><td></td><td><u>-5</u></td></tr>
</tbody></table></body></html>"""
TOPIC = f"""<html><body><table><tr><td class="gensmall"><a href="{MAGNET}" title="Примагнитить">magnet</a></td></tr></table></body></html>"""
write("tracker_pages", {
    "rutor": b"\x00" + RUTOR.encode(),
    "nnm": b"\x01" + NNM.encode("cp1251"),
    "nnm-topic": b"\x01" + TOPIC.encode("cp1251"),
    "broken-markup": b"\x00<table><tr class=gai><td><a href='magnet:'>x<a href=/torrent/>  </td><td>1,5 tb",
    "undefined-byte": b"\x01<p>\x98\xa8\xb8</p>",
    # Text after a stray second <html>: the parser merges two text runs of one buffer.
    "stray-second-html-text-merge": base64.b64decode(
        "ATxodG1sPgkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQE8aHRtbD4JCQkJCQkJCQkJCQkJCQk8Ym9keT48dGFibGU+"
        "PHRtcDtkbj1GZXQ8L2E+PC90ZD48L3RyPjwvdGFibGh0bWw+"),
})

SNAPSHOT = ('{"version":"2026.12.01","titles":[{"id":"m1","k":"movie","t":"Фильм","o":"Film","y":2024,'
            '"p":"/p.jpg","b":"/b.jpg","r":7.5,"v":1200,"g":["драма","комедия"],"pop":12.25,"d":"Описание"},'
            '{"id":"a2","k":"anime","t":"Аниме","y":2014.0,"p":"shiki:/x.jpg","r":8,"o":null}],'
            '"shelves":[{"id":"new","name":"Новинки","ids":["m1","a2"]}],"extra":{"ignored":[1,2]}}')
write("catalog_json", {
    "snapshot": SNAPSHOT,
    "snapshot.gz": gzip.compress(SNAPSHOT.encode(), mtime=0),
    "delta": '{"base":"2026.12.01","version":"2026.12.08","upsert":[{"id":"t3","k":"tv","t":"Сериал"}],'
             '"remove":["m1"],"shelves":null}',
    "index": '{"latest":"2026.12.08","deltas":{"2026.12.01":"d/2026.12.01.json.gz","2026.11.24":null}}',
    "wrong-type": '{"titles":[{"id":"m1","y":"2024"}]}',
    "not-object": '[1,2,3]',
    "escapes": '{"version":"\\u0032\\ud83d\\ude00","titles":[{"\\u0069d":"x","r":-0.0,"v":9223372036854775807}]}',
})

def zip_of(entries, links=()):
    """A zip archive in memory: entries are (name, bytes); links are (name, target) stored as
    Unix symbolic links."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 18, 0, 0, 0))
            info.external_attr = (0o100755 if not name.endswith("/") else 0o040755) << 16
            z.writestr(info, body)
        for name, target in links:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 18, 0, 0, 0))
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, target)
    return buf.getvalue()


# First byte even: an entry name for the name rule; odd: a whole archive to unpack.
write("archive", {
    "name-plain": b"\x00nemra/nemra.exe",
    "name-climbs": b"\x00nemra/../../evil",
    "name-drive": b"\x00C:/Windows/evil.exe",
    "name-backslash": b"\x00nemra\\..\\evil",
    "release": b"\x01" + zip_of([("nemra/", b""), ("nemra/nemra.exe", b"MZ" + b"\x00" * 64),
                                  ("nemra/mpv/mpv.exe", b"MZ" + b"\x01" * 64)]),
    "zip-slip": b"\x01" + zip_of([("nemra/nemra.exe", b"MZ"), ("../sibling/evil", b"x")]),
    "link": b"\x01" + zip_of([("nemra/nemra.exe", b"MZ")], links=[("nemra/mpv", "/etc")]),
})
