"""The comparison lines of scripts/bench, made from the benchmark programs' JSON output.

usage: ratios.py FOLDER [FILTER]
FOLDER holds <program>.json as written by --benchmark_out and, for the search reply, python_ms.txt (the time
bench/search_reply_python.py printed). FILTER chooses programs as in scripts/bench. A comparison whose
figures are missing says so instead of its ratio, and one whose bound does not hold says OVER; the exit
status is 1 then.

Runs on the python3 of a fresh Debian 12 (3.11): f-string expressions hold no backslash.
"""
import json
import os
import sys


def times(folder, program):
    """Benchmark name -> its run (skipped runs left out); of a repeated benchmark, the median of its repetitions."""
    with open(os.path.join(folder, program + ".json")) as f:
        runs = json.load(f)["benchmarks"]
    out = {r["name"]: r for r in runs
           if not r.get("error_occurred") and "real_time" in r and r.get("run_type") != "aggregate"}
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "median":
            out[r["run_name"]] = r
    return out


def search_reply(folder):
    runs = times(folder, "bench_searchReply")
    ours = runs["BM_walkSearchReply"]
    with open(os.path.join(folder, "python_ms.txt")) as f:
        python_ms = float(f.read())
    cpp_ms = ours["real_time"]
    size = int(ours["reply_bytes"])
    return (f"search reply, {size} bytes: Python json {python_ms:.3f} ms, Corvid {cpp_ms:.3f} ms"
            f" -> {python_ms / cpp_ms:.1f}x faster")


EXTRAS_BOUND = 1.3


def search_reply_extras(folder):
    """The further values of each place may cost at most EXTRAS_BOUND times the five texts alone (CPU time, as for
    the floor: at half a millisecond a walk, a shared machine's stretching of real time outweighs the difference)."""
    runs = times(folder, "bench_searchReply")
    with_ms = runs["BM_walkSearchReply"]["cpu_time"]
    without_ms = runs["BM_walkSearchReplyFiveTextsOnly"]["cpu_time"]
    size = int(runs["BM_walkSearchReply"]["reply_bytes"])
    ratio = with_ms / without_ms
    verdict = "within" if ratio <= EXTRAS_BOUND else "OVER"
    return (f"search reply extras (CPU), {size} bytes: five texts {without_ms:.3f} ms, with extras {with_ms:.3f} ms"
            f" -> {ratio:.2f}x ({verdict} the {EXTRAS_BOUND}x bound)"), ratio <= EXTRAS_BOUND


SEARCH_REPLY_FLOOR_BOUND = 1.5


def search_reply_floor(folder):
    """Walking the reply may cost at most SEARCH_REPLY_FLOOR_BOUND times simdjson's bare parse of the same body (CPU
    time: both run on one thread, and a shared machine stretches their real time unevenly)."""
    runs = times(folder, "bench_searchReply")
    ours = runs["BM_walkSearchReply"]["cpu_time"]
    floor = runs["BM_bareParseFloor"]["cpu_time"]
    size = int(runs["BM_walkSearchReply"]["reply_bytes"])
    ratio = ours / floor
    verdict = "within" if ratio <= SEARCH_REPLY_FLOOR_BOUND else "OVER"
    return (f"search reply against simdjson's bare parse (CPU), {size} bytes: parse {floor:.3f} ms, walk {ours:.3f} ms"
            f" -> {ratio:.2f}x ({verdict} the {SEARCH_REPLY_FLOOR_BOUND}x bound)"), ratio <= SEARCH_REPLY_FLOOR_BOUND


EXTRACTION_FLOOR_BOUND = 3.0


def email_extraction_floor(folder):
    """Extraction over the page may cost at most EXTRACTION_FLOOR_BOUND times one memchr pass for "@" over its UTF-8
    bytes (CPU time, as above)."""
    runs = times(folder, "bench_emailExtraction")
    ours = runs["BM_Extraction_Ours"]["cpu_time"]
    floor = runs["BM_FloorMemchr"]["cpu_time"]
    size = int(runs["BM_FloorMemchr"]["page_bytes"])
    ratio = ours / floor
    verdict = "within" if ratio <= EXTRACTION_FLOOR_BOUND else "OVER"
    return (f"e-mail extraction against one memchr pass for '@' (CPU), {size} bytes: memchr {floor:.3f} ms,"
            f" Corvid {ours:.3f} ms -> {ratio:.2f}x ({verdict} the {EXTRACTION_FLOOR_BOUND:.0f}x bound)"
            ), ratio <= EXTRACTION_FLOOR_BOUND


def email_extraction(folder):
    runs = times(folder, "bench_emailExtraction")
    std_ms = runs["BM_Extraction_StdRegex/iterations:3"]["real_time"]
    ours_ms = runs["BM_Extraction_Ours"]["real_time"]
    return (f"e-mail extraction, 1 MB page: std::regex {std_ms:.1f} ms, Corvid {ours_ms:.2f} ms"
            f" -> {std_ms / ours_ms:.0f}x faster")


XLSX_FLOOR_BOUND = 4.0


def xlsx_floor(folder):
    """The xlsx export of the benchmark's records may take at most XLSX_FLOOR_BOUND times reading and decoding the
    same records (real time, as the user waits; CPU time beside it)."""
    runs = times(folder, "bench_export")
    floor = runs["BM_readFloor/min_time:2.000/process_time"]
    ours = runs["BM_export/xlsx/min_time:2.000/process_time"]
    ratio = ours["real_time"] / floor["real_time"]
    cpu_ratio = ours["cpu_time"] / floor["cpu_time"]
    verdict = "within" if ratio <= XLSX_FLOOR_BOUND else "OVER"
    return (f"xlsx export against reading the same records, {int(ours['records'])} records: read"
            f" {floor['real_time']:.0f} ms, xlsx {ours['real_time']:.0f} ms -> {ratio:.2f}x (CPU {cpu_ratio:.2f}x)"
            f" ({verdict} the {XLSX_FLOOR_BOUND:.0f}x bound)"), ratio <= XLSX_FLOOR_BOUND


def intake_side_table(folder):
    """Intake with the place values in the side table may cost at most EXTRAS_BOUND times intake without it."""
    runs = times(folder, "bench_intake")
    before = runs["BM_intake_withoutSideTable/iterations:20000"]["real_time"]
    now = runs["BM_intake_indexed/iterations:20000"]["real_time"]
    ratio = now / before
    verdict = "within" if ratio <= EXTRAS_BOUND else "OVER"
    return (f"intake, 20 000 listings: without side table {before:.1f} us, with all place values {now:.1f} us"
            f" -> {ratio:.2f}x ({verdict} the {EXTRAS_BOUND}x bound)"), ratio <= EXTRAS_BOUND


STORE_FLOOR_BOUND = 2.0


def store_floor(folder):
    """The store's insert with its duplicate test and side row against a plain insert into the table without extra
    indexes (CPU time per listing), at each size and under each rule: a reply's 20 listings in one commit against
    plain inserts committed 20 at a time, at most STORE_FLOOR_BOUND times; beside it, one commit per listing against
    plain inserts committed one at a time (the window's single listings and the import), for comparison."""
    runs = times(folder, "bench_store")
    lines, held = [], True
    for stored in (10000, 100000, 1000000):
        # Per listing: the reply benchmarks time a whole reply.
        floor = runs[f"BM_FloorInsertReply/stored:{stored}"]["cpu_time"] / 20
        single_floor = runs[f"BM_FloorInsert/stored:{stored}/indexed:0"]["cpu_time"]
        for rule, name in ((1, "title"), (0, "website")):
            ours = runs[f"BM_StoreAddReply/stored:{stored}/byTitle:{rule}"]["cpu_time"] / 20
            ratio = ours / floor
            single = runs[f"BM_StoreAddRow/stored:{stored}/byTitle:{rule}"]["cpu_time"]
            ok = ratio <= STORE_FLOOR_BOUND
            held = held and ok
            lines.append(f"store one listing, {stored} stored, {name} rule: reply commit {ours:.2f} us against the"
                         f" floor {floor:.2f} us (20 per commit) -> {ratio:.2f}x ({'within' if ok else 'OVER'} the"
                         f" {STORE_FLOOR_BOUND}x bound); one commit per listing {single:.2f} us against"
                         f" {single_floor:.2f} us -> {single / single_floor:.2f}x")
    return "\n".join(lines), held


TEAM_GOAL = 3.0


def team_store(folder):
    """Four corvid-collect processes on one team store must store at least TEAM_GOAL times the listings per minute
    of one; the one-step insert is set beside a plain insert."""
    runs = times(folder, "bench_teamStore")
    one = runs["BM_teamCollect/1/iterations:1/manual_time"]["listings_per_minute"]
    four = runs["BM_teamCollect/4/iterations:1/manual_time"]["listings_per_minute"]
    add = runs["BM_teamAddRow/10000"]["real_time"]
    plain = runs["BM_teamPlainInsert/10000"]["real_time"]
    ratio = four / one
    verdict = "meets" if ratio >= TEAM_GOAL else "OVER"
    return (f"team store: 1 process {one:.0f} listings/min, 4 processes {four:.0f} -> {ratio:.1f}x ({verdict} the"
            f" {TEAM_GOAL:.0f}x goal); insert with duplicate test {add:.0f} us, plain insert {plain:.0f} us"
            f" -> {add / plain:.2f}x"), ratio >= TEAM_GOAL


COLLECT_GOAL = 5.0


def collect_rate(folder):
    """corvid-collect on four map pages must store at least COLLECT_GOAL times the listings per minute of the window."""
    runs = times(folder, "bench_collectRate")
    window = runs["BM_windowCollect/iterations:1/manual_time"]
    batch = runs["BM_batchCollect/iterations:1/manual_time"]
    ratio = batch["listings_per_minute"] / window["listings_per_minute"]
    verdict = "meets" if ratio >= COLLECT_GOAL else "OVER"
    return (f"collection, replies after 400-1200 ms: window {window['listings_per_minute']:.0f} listings/min,"
            f" corvid-collect --parallel 4 {batch['listings_per_minute']:.0f} listings/min"
            f" ({batch['rss_per_page_mb']:.0f} MB per map page) -> {ratio:.1f}x ({verdict} the {COLLECT_GOAL:.0f}x goal)"
            ), ratio >= COLLECT_GOAL


TODAY_BOUND = 1.2


def collect_rate_today(folder):
    """corvid-collect on today's page (a results feed behind the consent wall) may take at most TODAY_BOUND times
    the time per listing of the classic page, with the same replies and reply delays."""
    runs = times(folder, "bench_collectRate")
    classic = runs["BM_batchCollect/iterations:1/manual_time"]
    today = runs["BM_batchCollectToday/iterations:1/manual_time"]
    ratio = classic["listings_per_minute"] / today["listings_per_minute"]
    held = ratio <= TODAY_BOUND and today["listings"] == classic["listings"]
    verdict = "within" if held else "OVER"
    return (f"collection on today's page: classic {classic['listings_per_minute']:.0f} listings/min"
            f" ({classic['listings']:.0f} listings), today {today['listings_per_minute']:.0f} listings/min"
            f" ({today['listings']:.0f} listings) -> {ratio:.2f}x ({verdict} the {TODAY_BOUND}x bound)"), held


EMAIL_PASS_GOAL = 10.0


def email_pass(folder):
    """The fast e-mail pass must visit at least EMAIL_PASS_GOAL times the websites per minute of the browser pass
    over the same farm, and find on no site fewer addresses than it."""
    with open(os.path.join(folder, "emailPassRate.json")) as f:
        run = json.load(f)
    browser = run["browser_per_minute"]
    fast = run["fast_per_minute"]
    fewer = int(run["sites_with_fewer"])
    ratio = fast / browser
    held = ratio >= EMAIL_PASS_GOAL and fewer == 0
    verdict = "reaches" if held else "MISSES"
    return (f"e-mail passes, {int(run['websites'])} websites: browser pass {browser:.1f}/min, fast pass {fast:.1f}/min"
            f" -> {ratio:.1f}x; addresses {int(run['browser_addresses'])} and {int(run['fast_addresses'])},"
            f" sites with fewer {fewer} ({verdict} the {EMAIL_PASS_GOAL:.0f}x goal)"), held


VERIFY_SECONDS = 3.0
VERIFY_GOAL = 30.0
VERIFY_AT_ONCE = 40


def verify(folder):
    """The mail-domain check of 2000 domains, each question answered after 50 ms, must end within VERIFY_SECONDS
    with at least VERIFY_AT_ONCE domains at once, and be VERIFY_GOAL times faster than one blocking lookup at a time
    (a sample of the same domains, extrapolated to all)."""
    with open(os.path.join(folder, "bench_verify.json")) as f:
        runs = {r["name"]: r for r in json.load(f)["benchmarks"]}
    ours = runs["BM_verifyConcurrent/iterations:1/manual_time"]
    sample = runs["BM_verifyBlockingSample/iterations:1/manual_time"]
    seconds = ours["real_time"] / {"ms": 1e3, "s": 1.0}[ours["time_unit"]]
    blocking = sample["extrapolated_seconds"]
    at_once = int(ours["domains_at_once"])
    ratio = blocking / seconds
    held = seconds <= VERIFY_SECONDS and ratio >= VERIFY_GOAL and at_once >= VERIFY_AT_ONCE
    verdict = "meets" if held else "MISSES"
    return (f"mail-domain check, {int(ours['domains'])} domains answered after 50 ms: {seconds:.2f} s, {at_once} at"
            f" once; one blocking lookup at a time {sample['ms_per_domain']:.1f} ms per domain"
            f" ({int(sample['sample'])} sampled) -> {blocking:.0f} s for all -> {ratio:.0f}x ({verdict} the"
            f" {VERIFY_SECONDS:.0f} s and {VERIFY_GOAL:.0f}x goals)"), held


DETAILS_GOAL = 3.5   # place replies per second, 4 at once against one at a time
DETAILS_PARSE_BOUND = 2.0


def details(folder):
    """Place details of 1000 stored places, each reply answered after 100 ms: DETAILS_GOAL times the replies per
    second of one fetch at a time; the parse of one real-sized reply at most DETAILS_PARSE_BOUND times simdjson's
    bare parse of the same body."""
    with open(os.path.join(folder, "bench_details.json")) as f:
        runs = {r["name"]: r for r in json.load(f)["benchmarks"]}
    four = runs["BM_detailsFourAtOnce/iterations:1/manual_time"]
    one = runs["BM_detailsOneAtATimeSample/iterations:1/manual_time"]
    parse = runs["BM_parsePlaceReply"]
    bare = runs["BM_parsePlaceReplyBareSimdjson"]
    speedup = four["replies_per_second"] / one["replies_per_second"]
    parse_ratio = parse["real_time"] / bare["real_time"]
    held = speedup >= DETAILS_GOAL and parse_ratio <= DETAILS_PARSE_BOUND
    verdict = "meets" if held else "MISSES"
    return (f"place details, {int(four['places'])} places answered after 100 ms: 4 at once"
            f" {four['replies_per_second']:.1f} replies/s, one at a time {one['replies_per_second']:.1f} replies/s"
            f" ({int(one['places'])} sampled) -> {speedup:.2f}x; parse of a {int(parse['reply_bytes'])} byte reply"
            f" {parse['real_time']:.0f} us against simdjson's bare {bare['real_time']:.0f} us -> {parse_ratio:.2f}x"
            f" ({verdict} the {DETAILS_GOAL}x and {DETAILS_PARSE_BOUND}x bounds)"), held


AREA_CITY_BOUND = 0.9  # adaptive result pages against the best uniform grid's, on the city world
AREA_BOUND = 1.5       # on every world
AREA_COVERAGE = 0.99


def area(folder):
    """The adaptive sweep: 99% coverage everywhere, at most AREA_CITY_BOUND times the best uniform grid's result
    pages on the city world and AREA_BOUND times on every world, fewer than the 1 km grid wherever that reaches
    99%; the program's own run of the city world reaches 99% too."""
    with open(os.path.join(folder, "areaSweep.json")) as f:
        worlds = json.load(f)["worlds"]
    lines = []
    held = True
    for w in worlds:
        ratio = w["adaptive_pages"] / w["best_pages"]
        bound = AREA_CITY_BOUND if w["world"] == "city" else AREA_BOUND
        ok = (w["adaptive_coverage"] >= AREA_COVERAGE and ratio <= bound
              and (w["km_coverage"] < AREA_COVERAGE or w["adaptive_pages"] < w["km_pages"]))
        if "program_pages" in w:
            ok = ok and w["program_coverage"] >= AREA_COVERAGE
        held = held and ok
        verdict = "within" if ok else "OVER"
        lines.append(f"area sweep, {w['world']} world: best uniform grid {w['best_cell_m']} m {w['best_pages']} pages,"
                     f" 1 km grid {w['km_pages']} pages ({w['km_coverage'] * 100:.1f}%), adaptive"
                     f" {w['adaptive_pages']} pages ({w['adaptive_coverage'] * 100:.1f}%) -> {ratio:.2f}x"
                     f" ({verdict} the {bound}x bound)")
    return "\n".join(lines), held


COMPARISONS = [("searchReply", search_reply), ("searchReplyExtras", search_reply_extras),
               ("searchReplyFloor", search_reply_floor),
               ("emailExtraction", email_extraction), ("emailExtractionFloor", email_extraction_floor),
               ("export", xlsx_floor), ("intake", intake_side_table),
               ("store", store_floor), ("teamStore", team_store), ("collectRate", collect_rate),
               ("collectRateToday", collect_rate_today), ("emailPass", email_pass), ("verify", verify),
               ("area", area), ("details", details)]


def main():
    folder = sys.argv[1]
    wanted = sys.argv[2] if len(sys.argv) > 2 else ""
    status = 0
    for name, line in COMPARISONS:
        if wanted not in name:
            continue
        try:
            result = line(folder)
            # A line may come with its verdict: a bound that does not hold fails the run.
            if isinstance(result, tuple):
                result, held = result
                status = status if held else 1
            print(result)
        except (OSError, KeyError, ValueError, ZeroDivisionError) as e:
            print(f"{name}: no ratio, figures missing ({type(e).__name__}: {e})")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
