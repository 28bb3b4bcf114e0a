#!/usr/bin/env python3
"""Makes the fuzz targets' seeds that are not kept in the tree.

  url             every input of the URL Standard's test data (packages/url/tests/data), with its
                  base when it has one, and every domain of its domain-to-ASCII data as a host, a
                  domain and an opaque host
  signature       real minisign key pairs made here like the dev key (minisign -G -W), signatures
                  over a few payloads in both forms (hashed and legacy), as files and as base64
  registry_value  text, multi-string, number and binary values

Writes <out>/<target>/<n> and, last, <out>/made.
"""

import argparse
import base64
import hashlib
import json
import pathlib
import shutil
import subprocess
import tempfile


def write(folder: pathlib.Path, data: bytes) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def url_seeds(source: pathlib.Path, out: pathlib.Path) -> None:
    data = source / "packages/url/tests/data"
    for case in json.loads((data / "urltestdata.json").read_text(encoding="utf-8")):
        if not isinstance(case, dict):
            continue
        text = case["input"].encode("utf-8", "surrogatepass")
        if case.get("base") is None:
            write(out, b"U" + text)
        else:
            write(out, b"B" + text + b"\0" + case["base"].encode("utf-8", "surrogatepass"))
    for case in json.loads((data / "toascii.json").read_text(encoding="utf-8")):
        if not isinstance(case, dict):
            continue
        text = case["input"].encode("utf-8", "surrogatepass")
        for mode in (b"H", b"D", b"O"):
            write(out, mode + text)


def signature_seeds(minisign: str, out: pathlib.Path) -> None:
    with tempfile.TemporaryDirectory() as temp:
        work = pathlib.Path(temp)

        def run(*args: str) -> None:
            subprocess.run([minisign, *args], cwd=work, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)

        for name in ("a", "b"):
            run("-G", "-W", "-f", "-p", f"{name}.pub", "-s", f"{name}.key")
        payloads = {"empty": b"", "small": b"MZ demo installer\n", "binary": bytes(range(256)) * 4}
        for label, payload in payloads.items():
            (work / label).write_bytes(payload)
            for form in ([], ["-l"]):
                run("-S", *form, "-s", "a.key", "-m", label, "-x", f"{label}.sig",
                    "-t", f"file:{label}")
                key = (work / "a.pub").read_bytes()
                other_key = (work / "b.pub").read_bytes()
                sig = (work / f"{label}.sig").read_bytes()
                write(out, b"F" + key + b"\0" + sig + b"\0" + payload)
                write(out, b"F" + other_key + b"\0" + sig + b"\0" + payload)
                write(out, b"T" + base64.b64encode(key) + b"\0" + base64.b64encode(sig) + b"\0"
                      + payload)


def registry_seeds(out: pathlib.Path) -> None:
    def utf16(text: str) -> bytes:
        return text.encode("utf-16-le", "surrogatepass")

    write(out, bytes([1]) + utf16("C:\\Users\\me\\Tovarine\\Apps\\Tovarine Brell\0"))
    write(out, bytes([1]) + utf16("1.4.0\0"))
    write(out, bytes([2]) + utf16("%LOCALAPPDATA%\\Tovarine\0"))
    write(out, bytes([7]) + utf16("one\0two\0\0"))
    write(out, bytes([1]) + utf16("broken \ud800 surrogate\0"))
    write(out, bytes([1]) + b"\x41\x00\x42")
    write(out, bytes([4]) + b"\x01\x00\x00\x00")
    write(out, bytes([11]) + b"\x01\x00\x00\x00\x00\x00\x00\x00")
    write(out, bytes([3]) + b"\x00\x01\x02")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--minisign", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()

    if args.out.exists():
        shutil.rmtree(args.out)
    url_seeds(args.source, args.out / "url")
    signature_seeds(args.minisign, args.out / "signature")
    registry_seeds(args.out / "registry_value")
    (args.out / "made").write_text("")


if __name__ == "__main__":
    main()
