#!/usr/bin/env python3
"""Builds the source-code fingerprints ("fpdb.conf" and its *.lm files).

The daemon's source-code classifier reads them from the folder "LM" in
/opt/quorvex/share/apps/kvx-client; the repository keeps the generated files
in data/fpdb/ and the install step copies that folder there.

How the files are made:
  * every sample in data/fpdb-samples/ (one per language, and one of plain
    notes and lists as "text/plain") is normalised exactly as the classifier
    normalises its input (comments, strings and comment lines collapsed to
    short markers) and turned into a fingerprint of 400 ranked n-grams by
    libexttextcat itself (fp_Create/fp_Print, called through ctypes), so the
    fingerprints match what the classifier computes at run time;
  * the natural-language fingerprints of libexttextcat-data listed in PROSE
    are copied under the category "text/plain", so that prose stays plain;
    their licence (BSD, WiseGuys Internet B.V.) is copied beside them as
    prose-lm.COPYRIGHT and must ship with them.

Regenerate (Debian 12, packages libexttextcat-2.0-0 and libexttextcat-data):
    python3 scripts/make-fpdb.py            # writes data/fpdb/
    python3 scripts/make-fpdb.py --out DIR  # elsewhere
After changing a sample or the classifier's normalisation, regenerate and
commit data/fpdb/ together with the change; the classifier tests check the
committed files against the samples.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "data", "fpdb-samples")
LANGUAGE_MODELS = "/usr/share/libexttextcat"
LANGUAGE_MODELS_COPYRIGHT = "/usr/share/doc/libexttextcat-data/copyright"
MAX_NGRAMS = 400
SAMPLE_SIZE = 14000

# sample file -> category (a MIME type)
CODE = [
    ("c.c", "text/x-c"),
    ("cpp.cpp", "text/x-c++"),
    ("cs.cs", "text/x-cs"),
    ("java.java", "text/x-java"),
    ("javascript.js", "text/javascript"),
    ("python.py", "text/x-python"),
    ("shell.sh", "text/x-shellscript"),
    ("perl.pl", "text/x-perl"),
    ("php.php", "text/x-php"),
    ("ruby.rb", "text/x-ruby"),
    ("go.go", "text/x-go"),
    ("sql.sql", "text/x-sql"),
    ("batch.bat", "text/x-msdos-batch"),
    ("powershell.ps1", "text/x-powershell"),
    ("plain-notes.txt", "text/plain"),  # lists, notes and key: value lines
]

# libexttextcat-data language models kept as "text/plain"
PROSE = ["en", "de", "fr", "es", "it", "pt", "nl"]

KEPT_HASH = ("!", "if", "include", "else", "elif", "endif", "define", "undef", "pragma")


def normalize(data: bytes) -> bytes:
    """Same rules as SourceCodeClassifier::normalize."""
    s = bytearray(data.split(b"\0", 1)[0])
    n = len(s)
    r = w = 0
    while r < n:
        c = s[r:r + 1]
        nxt = s[r + 1:r + 2]
        skip_to = None
        marker = None
        stop = False
        if c == b"/" and nxt == b"*":
            end = s.find(b"*/", r + 2)
            if end < 0:
                stop = True
            else:
                skip_to, marker = end + 2, b"/* */"
        elif c == b"/" and nxt == b"/":
            end = s.find(b"\n", r + 2)
            if end < 0:
                stop = True
            else:
                skip_to, marker = end + 1, b"//\n"
        elif c == b"{" and nxt == b"-":
            end = s.find(b"-}", r + 2)
            if end >= 0:
                skip_to, marker = end + 2, b"{- -}"
        elif c == b"-" and nxt == b"-":
            end = s.find(b"\n", r + 2)
            if end < 0:
                stop = True
            else:
                skip_to, marker = end + 1, b"--\n"
        elif c == b"\n" and nxt in (b"#", b"%", b"!"):
            kept = nxt == b"#" and any(s.startswith(k.encode(), r + 2) for k in KEPT_HASH)
            if not kept:
                end = s.find(b"\n", r + 2)
                if end < 0:
                    stop = True
                else:
                    skip_to, marker = end, b"\n" + nxt
        elif s.startswith(b'"""', r) or s.startswith(b"'''", r):
            end = s.find(c * 3, r + 3)
            if end < 0:
                stop = True
            else:
                skip_to, marker = end + 3, c * 6
        elif c in (b'"', b"'"):
            ends = [e for e in (s.find(c, r + 1), s.find(b"\n", r + 1)) if e >= 0]
            if not ends:
                stop = True
            else:
                skip_to, marker = min(ends) + 1, c * 2
        if stop:
            break
        if skip_to is None:
            s[w] = s[r]
            w += 1
            r += 1
            continue
        if skip_to >= n:
            break
        if len(marker) <= skip_to - w:
            s[w:w + len(marker)] = marker
            w += len(marker)
        r = skip_to
    return bytes(s[:w])


def load_libraries():
    name = ctypes.util.find_library("exttextcat-2.0") or "libexttextcat-2.0.so.0"
    tc = ctypes.CDLL(name)
    tc.fp_Init.restype = ctypes.c_void_p
    tc.fp_Init.argtypes = [ctypes.c_char_p]
    tc.fp_Create.restype = ctypes.c_int
    tc.fp_Create.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint]
    tc.fp_Print.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    tc.fp_Done.argtypes = [ctypes.c_void_p]
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.fopen.restype = ctypes.c_void_p
    libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.fclose.argtypes = [ctypes.c_void_p]
    return tc, libc


def write_fingerprint(tc, libc, text: bytes, path: str) -> None:
    handle = tc.fp_Init(None)
    if not handle:
        sys.exit("fp_Init failed")
    try:
        if tc.fp_Create(handle, text, len(text), MAX_NGRAMS) == 0:
            sys.exit("fp_Create failed for " + path)
        out = libc.fopen(path.encode(), b"w")
        if not out:
            sys.exit("cannot write " + path)
        tc.fp_Print(handle, out)
        libc.fclose(out)
    finally:
        tc.fp_Done(handle)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "data", "fpdb"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    tc, libc = load_libraries()

    lines = ["# Source-code fingerprints: file, category (MIME type).",
             "# Generated by scripts/make-fpdb.py; do not edit."]
    for sample, category in CODE:
        with open(os.path.join(SAMPLES, sample), "rb") as f:
            text = normalize(f.read()[:SAMPLE_SIZE])
        fp_name = os.path.splitext(sample)[0] + ".lm"
        write_fingerprint(tc, libc, text, os.path.join(args.out, fp_name))
        lines.append(f"{fp_name}\t{category}")
    for lang in PROSE:
        fp_name = f"prose-{lang}.lm"
        shutil.copyfile(os.path.join(LANGUAGE_MODELS, f"{lang}.lm"), os.path.join(args.out, fp_name))
        lines.append(f"{fp_name}\ttext/plain")
    shutil.copyfile(LANGUAGE_MODELS_COPYRIGHT, os.path.join(args.out, "prose-lm.COPYRIGHT"))
    with open(os.path.join(args.out, "fpdb.conf"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {len(CODE) + len(PROSE)} fingerprints to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
