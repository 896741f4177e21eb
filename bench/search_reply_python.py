"""The baseline of the reply parser: Python's json module reading the same reply and walking the same paths.

usage: search_reply_python.py REPLY_FILE  -> prints the mean milliseconds per reply
"""
import json
import sys
import time


def text(v):
    if v is None:
        return ""
    if isinstance(v, str):
        return v
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def last_of(lst):
    t = ""
    for i, v in enumerate(lst):
        t = text(v) + (" " if i > 0 else "")
    return t


def clean(site):
    site = site.replace("url/?q=", "")
    cut = site.find("/&sa=")
    if cut >= 0:
        site = site[:cut]
    return site.replace("/url?q=", "")


def walk(raw):
    body = raw.decode("utf-8", "replace").replace('/*""*/', "")
    d = json.loads(body)["d"]
    if not d.startswith(")]}'"):
        return []
    r = json.loads(d[4:])
    out = []
    for entry in r[0][1]:
        if not isinstance(entry, list) or len(entry) != 15 or not isinstance(entry[14], list):
            continue
        p = entry[14]
        title = text(p[11]) if len(p) > 11 else ""
        address = text(p[39]) if len(p) > 39 else ""
        phone = last_of(p[3]) if len(p) > 3 and isinstance(p[3], list) else ""
        site = ""
        if len(p) > 7 and isinstance(p[7], list) and len(p[7]) >= 4:
            site = clean(text(p[7][0]))
        label = last_of(p[13]) if len(p) > 13 and isinstance(p[13], list) else ""
        out.append((title, phone, site, address, label))
    return out


def main():
    raw = open(sys.argv[1], "rb").read()
    assert len(walk(raw)) == 20
    rounds = 0
    began = time.perf_counter()
    while time.perf_counter() - began < 2.0:
        walk(raw)
        rounds += 1
    print(f"{(time.perf_counter() - began) * 1000.0 / rounds:.3f}")


if __name__ == "__main__":
    main()
