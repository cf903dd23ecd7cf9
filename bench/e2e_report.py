"""The end-to-end bench's cases as entries, its table on stdout (each goal beside its measured ratio,
PASS or MISS; a miss fails nothing), and its cases merged into the bench's JSON list."""

import json
import os

import e2e_floor
import e2e_load

MIB = 1024 * 1024

# The most each ratio may be: flthost / its fair peer, flthost / its floor.
GOALS = {
    "4k peer": 0.7,          # every single 3840 x 2160 frame, against oiiotool or OpenCV
    "4k floor": 1.25,        # the same, against its floor
    "sequence floor": 1.3,   # 24 frames in one command, against their floor
    "start-up": 1.2,         # bin/flthost against plain wine, warm
    "start-up idle": 1.1,    # after 3 s idle against the same run warm
    "start-up cold": 1.1,    # with no Wine server, against plain wine the same way
    "memory": 1.0,           # peak against the bound
}
SCALING_GOAL = 0.7  # with --jobs N: at least this share of N x the rate of one worker


def entry(name, size, series, peer=None, peer_series=None, goal=None, **extra):
    """One case: flthost's runs, and its peer's beside them (ratio = flthost / peer)."""
    width, height = size
    case = {"case": name, "width": width, "height": height, "status": "ok", "runs": len(series.times),
            "median_ms": series.median, "min_ms": series.minimum, "cpu_ms": series.cpu_median,
            "peak_bytes": series.peak or None, "peer": peer, "peer_ms": None, "peer_cpu_ms": None, "ratio": None,
            "goal": goal, "peer_peak_bytes": None, "floor_ms": None, "floor_ratio": None, "floor_goal": None}
    if series.error:
        case["status"] = series.error
    if peer_series is not None:
        case["peer_ms"] = peer_series.median
        case["peer_cpu_ms"] = peer_series.cpu_median
        case["peer_command_ms"] = peer_series.command_median
        case["peer_peak_bytes"] = peer_series.peak or None
        if peer_series.error:
            case["status"] = "peer " + peer_series.error
        elif series.median and peer_series.median:
            case["ratio"] = series.median / peer_series.median
    case.update(extra)
    return case


def set_floor(case, parts, goal):
    """Adds the floor (its parts in milliseconds) and the ratio of the case's median to it."""
    case["floor_parts"] = parts
    case["floor_ms"] = e2e_floor.total(parts)
    case["floor_goal"] = goal
    if case["floor_ms"] and case.get("median_ms"):
        case["floor_ratio"] = case["median_ms"] / case["floor_ms"]


def set_before(case, rev, series=None, reason=None, note=None):
    """Adds the earlier build's run of the same command: its median, after/before, or why there is none
    (`reason`), and `note` on how its output differs."""
    case.update({"before_rev": rev, "before_ms": None, "before_ratio": None, "before_peak_bytes": None,
                 "before_status": "ok", "before_note": note})
    if reason is None and series is not None and series.error:
        reason = "before " + series.error
    if reason is not None:
        case["before_status"] = reason
        return
    case["before_ms"] = series.median
    case["before_cpu_ms"] = series.cpu_median
    case["before_peak_bytes"] = series.peak or None
    case["before_runs"] = len(series.times)
    if case.get("median_ms") and series.median:
        case["before_ratio"] = case["median_ms"] / series.median


def _mark(value, goal, at_least=False):
    if value is None or goal is None:
        return None
    return "PASS" if (value >= goal if at_least else value <= goal) else "MISS"


def verdicts(case):
    """PASS or MISS for each goal the case has: against its peer, its floor, and where given its output's
    size, pixel type and scaling."""
    if case.get("status") != "ok":
        return ""
    marks = [_mark(case.get("ratio"), case.get("goal")), _mark(case.get("floor_ratio"), case.get("floor_goal")),
             _mark(case.get("scaling"), case.get("scaling_goal"), at_least=True)]
    if case.get("size_goal") and case.get("out_bytes") and case.get("peer_out_bytes"):
        marks.append("PASS" if case["out_bytes"] <= case["peer_out_bytes"] else "MISS")
    if case.get("pixel_goal"):
        marks.append("PASS" if case.get("out_pixel") == case["pixel_goal"] else "MISS")
    return "/".join(m for m in marks if m)


def _number(value, scale=1.0, digits=1):
    return "" if value is None else f"{value / scale:.{digits}f}"


def _goal(value):
    return "" if value is None else f"<={value:.2f}"


COLUMNS = (("case", -30), ("size", 9), ("runs", 4), ("median ms", 9), ("cpu ms", 7), ("peer", -30), ("peer ms", 8),
           ("whole ms", 8), ("ratio", 5), ("goal", 6), ("floor ms", 8), ("floor x", 7), ("goal", 6),
           ("before", 8), ("after/before", 12), ("peak MiB", 8), ("out MB", 7), ("peer MB", 7), ("verdict", -14),
           ("load", -32), ("note", 0))


def _row(values, columns=COLUMNS):
    cells = []
    for (_, width), value in zip(columns, values):
        cells.append(f"{value:<{-width}}" if width < 0 else f"{value:>{width}}" if width else value)
    return " ".join(cells).rstrip()


def _cells(case):
    size = f"{case['width']}x{case['height']}" if case["width"] else ""
    load = case.get("load")
    load_text = e2e_load.describe(load) + (f" ({case['attempts']} tries)" if case.get("attempts", 1) > 1 else "") \
        if load else ""
    note = case.get("note", "")
    if "before_rev" in case:
        why = [] if case["before_status"] == "ok" else [case["before_status"]]
        extra = "; ".join(why + ([case["before_note"]] if case.get("before_note") else []))
        note = "; ".join(n for n in (note, extra) if n)
    if case.get("floor_parts"):
        note = (note + "; " if note else "") + "floor " + e2e_floor.describe(case["floor_parts"])
    return [case["case"], size, case["runs"], _number(case["median_ms"]), _number(case.get("cpu_ms"), 1, 0),
            case.get("peer") or "", _number(case.get("peer_ms")), _number(case.get("peer_command_ms")),
            _number(case.get("ratio"), 1, 2), _goal(case.get("goal")), _number(case.get("floor_ms")),
            _number(case.get("floor_ratio"), 1, 2), _goal(case.get("floor_goal")),
            _before_ms(case), _number(case.get("before_ratio"), 1, 2),
            _number(case.get("peak_bytes"), MIB), _number(case.get("out_bytes"), 1e6),
            _number(case.get("peer_out_bytes"), 1e6), verdicts(case), load_text, note]


def _before_ms(case):
    if "before_rev" not in case:
        return ""
    return "n/a" if case["before_status"] != "ok" else _number(case.get("before_ms"))


def print_table(cases):
    """The table; the before columns only where a case has an earlier build's run beside it."""
    shown = [i for i, (name, _) in enumerate(COLUMNS)
             if name not in ("before", "after/before") or any("before_rev" in c for c in cases)]
    pick = lambda values: [values[i] for i in shown]  # noqa: E731
    print()
    print(_row(pick([name for name, _ in COLUMNS]), pick(COLUMNS)))
    for case in cases:
        if case["status"] != "ok":
            size = f"{case['width']}x{case['height']}" if case["width"] else ""
            print(f"{case['case']:<30} {size:>9} {case['status']}")
            continue
        print(_row(pick(_cells(case)), pick(COLUMNS)))
    print("\nratio = flthost / peer (whole ms: the peer's whole command, where its time is taken inside it); "
          "floor x = flthost / floor; a MISS fails nothing")
    revs = {c["before_rev"] for c in cases if "before_rev" in c}
    if revs:
        print(f"before = the same command with the build of {', '.join(sorted(revs))}, run alternately with "
              "flthost in the same rounds; after/before = flthost / before")


def merge_json(path, cases):
    """Replaces the end-to-end cases of the JSON list at `path` (bench.exe's cases stay) with `cases`."""
    existing = []
    if os.path.exists(path):
        with open(path) as source:
            existing = [c for c in json.load(source) if not str(c.get("case", "")).startswith("e2e ")]
    for case in cases:
        case["verdict"] = verdicts(case)
    with open(path + ".tmp", "w") as out:
        out.write("[\n" + ",\n".join("  " + json.dumps(c) for c in existing + cases) + "\n]\n")
    os.replace(path + ".tmp", path)
