#!/usr/bin/python3
"""Speed of general HTML tokenizers packaged for Debian on the same pages as
HtmlParserBench, for comparison. Nothing here is linked into the program.

Optional packages: libgumbo1 (libgumbo-dev), python3-html5lib. Python's own
html.parser is always there. Each is timed in CPU seconds of this process.

Usage: /usr/bin/python3 compare_html_tokenizers.py [page.html ...] (the
system Python, which sees the Debian packages)
"""
import ctypes
import ctypes.util
import os
import sys
import time
from html.parser import HTMLParser

HERE = os.path.dirname(os.path.abspath(__file__))
LINK_ATTRS = {"href", "src", "background", "action", "target", "url"}


class LinkCollector(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = 0

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in LINK_ATTRS and value:
                self.links += 1


def cpu_best(fn, rounds):
    best = None
    result = None
    for _ in range(rounds):
        start = time.process_time()
        result = fn()
        spent = time.process_time() - start
        best = spent if best is None else min(best, spent)
    return best, result


def report(name, size, seconds, links):
    extra = f" {links / seconds:12.0f} links/s ({links} links)" if links is not None else ""
    print(f"  {name:34s} {size / 1e6 / seconds:9.1f} MB/s{extra}")


def python_html_parser(text):
    p = LinkCollector()
    p.feed(text)
    p.close()
    return p.links


def html5lib_tokens(text):
    from html5lib._tokenizer import HTMLTokenizer

    links = 0
    for token in HTMLTokenizer(text):
        if token.get("type") == 3:  # start tag
            data = token.get("data") or []
            for item in (data.items() if isinstance(data, dict) else data):
                if item[0] in LINK_ATTRS and item[1]:
                    links += 1
    return links


def gumbo_parser():
    path = ctypes.util.find_library("gumbo")
    if not path:
        return None
    lib = ctypes.CDLL(path)
    lib.gumbo_parse.restype = ctypes.c_void_p
    lib.gumbo_parse.argtypes = [ctypes.c_char_p]
    lib.gumbo_destroy_output.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    options = ctypes.c_void_p.in_dll(lib, "kGumboDefaultOptions")

    def parse(data):
        out = lib.gumbo_parse(data)
        lib.gumbo_destroy_output(ctypes.addressof(options), out)
        return None

    return parse


def generated_page(target):
    # Same mix of markup as HtmlParserBench's generated page (not byte-equal).
    import random

    rng = random.Random(12345)
    words = ["alpha", "beta", "gamma", "delta", "photo", "album", "night", "river", "city"]
    parts = ["<!DOCTYPE html>\n<html><head><title>Generated page</title>\n</head><body>\n"]
    size = len(parts[0])
    n = 0
    while size < target:
        n += 1
        k = rng.randrange(6)
        w = rng.choice(words)
        if k == 0:
            s = f'<p class="text">{w} {w} &amp; {w}.</p>\n'
        elif k == 1:
            s = f'<div class="item"><a href="/album/{n}/{w}.html" title="{w}"><img src="//img.example.com/t/{n % 500}/{n}.jpg" alt="{w}" width=120></a></div>\n'
        elif k == 2:
            s = f"<li><a href='https://other.example.org/{w}?id={n}&amp;p=2#c'>{w} {w}</a></li>\n"
        elif k == 3:
            s = f'<!-- block {n} <a href="/hidden"> -->\n'
        elif k == 4:
            s = f'<td background="/bg/{n % 40}.gif"><span>{w}</span></td><a href="mailto:x@example.com">mail</a>\n'
        else:
            s = f'<iframe src="/frame/{n}.html"></iframe><embed src="/media/{n}.swf">\n'
        parts.append(s)
        size += len(s)
    parts.append("</body></html>\n")
    return "".join(parts).encode()


def main():
    files = sys.argv[1:] or [os.path.join(HERE, "data", "gallery.html")]
    pages = [("generated page", generated_page(10 * 1000 * 1000))]
    for f in files:
        with open(f, "rb") as fh:
            pages.append((os.path.basename(f), fh.read()))
    gumbo = gumbo_parser()
    try:
        import html5lib  # noqa: F401

        have_html5lib = True
    except ImportError:
        have_html5lib = False

    for name, data in pages:
        big = len(data) > 4_000_000
        text = data.decode("utf-8", "replace")
        print(f"{name}: {len(data) / 1e6:.2f} MB")
        if gumbo:
            secs, _ = cpu_best(lambda: gumbo(data), 2 if big else 5)
            report("gumbo (C, parse to tree)", len(data), secs, None)
        else:
            print("  gumbo: not installed (libgumbo-dev)")
        secs, links = cpu_best(lambda: python_html_parser(text), 1 if big else 3)
        report("python html.parser (tokenizer)", len(data), secs, links)
        if have_html5lib and not big:
            secs, links = cpu_best(lambda: html5lib_tokens(text), 1)
            report("html5lib (tokenizer)", len(data), secs, links)
        elif not have_html5lib:
            print("  html5lib: not installed (python3-html5lib)")


if __name__ == "__main__":
    main()
