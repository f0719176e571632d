#!/usr/bin/env python3
"""Builds the catalog snapshot that is compiled into nemra from the curated title table.

    python3 tools/make_catalog_snapshot.py [--input catalog-merged.jsonl.gz]
                                           [--output data/catalog-snapshot.json.gz]
                                           [--version 2026-12-15T10:30]

Input: gzip JSON Lines, one title per line, with the keys kind ("movie", "tv", "anime"),
tmdb, mal, title_ru, original, year, poster, backdrop, rating, votes, pop, genres_ru,
overview_ru and status ("ongoing", "ended" or ""). Other keys are ignored; in particular the
English synopsis is never used, the catalog speaks Russian only.

Output: gzip of one JSON object {"version", "titles", "shelves"}:
  * ids: "m" + TMDB id for films, "t" + TMDB id for series, "a" + MAL (= Shikimori) id for anime;
  * title keys id, k, t, o, y, p, b, r, v, g, pop, d; empty strings, zeros and empty lists are
    left out (except id, k, t); titles sorted by id as strings;
  * version: the local date and time of the run, to the minute, so that string order is time
    order; --version overrides it (reproducing an earlier build).

Shelves, in display order (ties broken by id so that a rerun on the same table gives the same
lists):
  trending        films and series released this year or last year ("this year" is the newest
                  year in the table, never past the current one), by popularity;      59
  now_playing     films of this year, by popularity;                                 40
  popular_movies  films by popularity;                                               60
  popular_tv      series by popularity;                                              37
  on_air          series still running (status "ongoing"), by popularity;            21
  top_movies      films with at least 3,000 votes, by rating;                        60
  top_tv          series with at least 1,000 votes, by rating;                       57
  anime_ongoing   the most recent anime (newest year first, then popularity);        49
  anime_top       anime with popularity >= 20 (about 20,000 MyAnimeList members; anime
                  carry no vote counts), by score;                                   50

Python 3 standard library only. A newer table is a rerun of this tool, nothing by hand.
"""
import argparse
import datetime
import gzip
import io
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_INPUT = os.path.join(HERE, "..", "..", "shared", "data", "catalog-merged.jsonl.gz")
DEFAULT_OUTPUT = os.path.join(HERE, "..", "data", "catalog-snapshot.json.gz")

KIND_LETTER = {"movie": "m", "tv": "t", "anime": "a"}


def title_id(row):
    kind = row["kind"]
    num = row["mal"] if kind == "anime" else row["tmdb"]
    if not isinstance(num, int) or num <= 0:
        raise ValueError("title without a usable id: %r" % (row,))
    return KIND_LETTER[kind] + str(num)


def text(v):
    return v.strip() if isinstance(v, str) else ""


def number(v):
    return v if isinstance(v, (int, float)) and not isinstance(v, bool) else 0


def make_title(row):
    kind = row.get("kind")
    if kind not in KIND_LETTER:
        raise ValueError("unknown kind %r" % (kind,))
    t = {"id": title_id(row), "k": kind, "t": text(row.get("title_ru"))}
    if not t["t"]:
        raise ValueError("title %s has no Russian title" % t["id"])
    genres = [text(g) for g in (row.get("genres_ru") or []) if text(g)]
    for g in genres:
        if "," in g:
            raise ValueError("genre with a comma in %s: %r" % (t["id"], g))
    fields = [
        ("o", text(row.get("original"))),
        ("y", int(number(row.get("year")))),
        ("p", text(row.get("poster"))),
        ("b", text(row.get("backdrop")) if kind != "anime" else ""),
        ("r", float(number(row.get("rating")))),
        ("v", int(number(row.get("votes"))) if kind != "anime" else 0),
        ("g", genres),
        ("pop", float(number(row.get("pop")))),
        ("d", text(row.get("overview_ru"))),
    ]
    for key, value in fields:
        if value:
            t[key] = value
    return t


def by(key_fn):
    """Sort key: key_fn descending, then id ascending."""
    return lambda t: (tuple(-x for x in key_fn(t)), t["id"])


def take(titles, pred, key_fn, n):
    return [t["id"] for t in sorted((t for t in titles if pred(t)), key=by(key_fn))[:n]]


def make_shelves(titles, now):
    films = [t for t in titles if t["k"] == "movie"]
    this_year = min(now.year, max((t.get("y", 0) for t in films), default=now.year))
    pop = lambda t: (t.get("pop", 0.0),)
    rating = lambda t: (t.get("r", 0.0), t.get("v", 0), t.get("pop", 0.0))
    kind = lambda *ks: (lambda t: t["k"] in ks)
    return [
        ("trending", "В тренде",
         take(titles, lambda t: t["k"] in ("movie", "tv") and t.get("y", 0) >= this_year - 1, pop, 59)),
        ("now_playing", "Сейчас в кино",
         take(titles, lambda t: t["k"] == "movie" and t.get("y", 0) == this_year, pop, 40)),
        ("popular_movies", "Популярные фильмы", take(titles, kind("movie"), pop, 60)),
        ("popular_tv", "Популярные сериалы", take(titles, kind("tv"), pop, 37)),
        ("on_air", "Новые серии", take(titles, lambda t: t["k"] == "tv" and t.get("_status") == "ongoing", pop, 21)),
        ("top_movies", "Лучшие фильмы", take(titles, lambda t: t["k"] == "movie" and t.get("v", 0) >= 3000, rating, 60)),
        ("top_tv", "Лучшие сериалы", take(titles, lambda t: t["k"] == "tv" and t.get("v", 0) >= 1000, rating, 57)),
        ("anime_ongoing", "Аниме: онгоинги",
         take(titles, kind("anime"), lambda t: (t.get("y", 0), t.get("pop", 0.0)), 49)),
        ("anime_top", "Аниме: лучшее",
         take(titles, lambda t: t["k"] == "anime" and t.get("pop", 0.0) >= 20, rating, 50)),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--input", default=DEFAULT_INPUT)
    ap.add_argument("--output", default=DEFAULT_OUTPUT)
    ap.add_argument("--version", help="snapshot version, YYYY-MM-DDTHH:MM (default: now)")
    args = ap.parse_args()

    now = datetime.datetime.now()
    version = args.version or now.strftime("%Y-%m-%dT%H:%M")
    try:
        datetime.datetime.strptime(version, "%Y-%m-%dT%H:%M")
    except ValueError:
        sys.exit("bad --version %r: want YYYY-MM-DDTHH:MM" % version)

    titles = []
    seen = set()
    with gzip.open(args.input, "rt", encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.strip():
                continue
            row = json.loads(line)
            t = make_title(row)
            if t["id"] in seen:
                sys.exit("line %d: repeated id %s" % (n, t["id"]))
            seen.add(t["id"])
            t["_status"] = text(row.get("status"))
            titles.append(t)
    titles.sort(key=lambda t: t["id"])

    shelves = make_shelves(titles, now)
    for t in titles:
        del t["_status"]

    doc = {
        "version": version,
        "titles": titles,
        "shelves": [{"id": i, "name": name, "ids": ids} for i, name, ids in shelves],
    }
    raw = json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    buf = io.BytesIO()
    # mtime 0 and no file name: the same table and version give the same bytes.
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, compresslevel=9, mtime=0) as gz:
        gz.write(raw)
    with open(args.output, "wb") as out:
        out.write(buf.getvalue())

    kinds = {k: sum(1 for t in titles if t["k"] == k) for k in KIND_LETTER}
    print("version %s: %d titles (%d films, %d series, %d anime), %d with a poster, %d with a synopsis"
          % (version, len(titles), kinds["movie"], kinds["tv"], kinds["anime"],
             sum(1 for t in titles if t.get("p")), sum(1 for t in titles if t.get("d"))))
    for i, name, ids in shelves:
        print("  %-15s %-20s %d" % (i, name, len(ids)))
    print("%s: %d bytes (%d uncompressed)" % (args.output, len(buf.getvalue()), len(raw)))


if __name__ == "__main__":
    main()
