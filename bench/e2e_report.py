"""The end-to-end bench's table on stdout, and its cases merged into the bench's JSON list."""

import json
import os

MIB = 1024 * 1024


def verdicts(case):
    """ok or MISS for each goal the case has: its ratio, and where given its output's size or pixel type
    and its scaling."""
    if case.get("status") != "ok":
        return ""
    marks = []
    if case.get("goal") is not None and case.get("ratio") is not None:
        marks.append("ok" if case["ratio"] <= case["goal"] else "MISS")
    if case.get("size_goal") and case.get("out_bytes") and case.get("peer_out_bytes"):
        marks.append("ok" if case["out_bytes"] <= case["peer_out_bytes"] else "MISS")
    if case.get("pixel_goal"):
        marks.append("ok" if case.get("out_pixel") == case["pixel_goal"] else "MISS")
    if case.get("scaling_goal") is not None and case.get("scaling") is not None:
        marks.append("ok" if case["scaling"] >= case["scaling_goal"] else "MISS")
    return "/".join(marks)


def _number(value, scale=1.0, digits=1):
    return "" if value is None else f"{value / scale:.{digits}f}"


def print_table(cases):
    print()
    print(f"{'case':<24} {'size':>9} {'runs':>4} {'median ms':>10} {'cpu ms':>9} {'peer':<26} {'peer ms':>9} "
          f"{'peer cpu':>9} {'ratio':>6} "
          f"{'goal':>6} {'peak MiB':>9} {'peer MiB':>9} {'out MB':>8} {'peer MB':>8} {'verdict':>12}  note")
    for case in cases:
        size = f"{case['width']}x{case['height']}" if case["width"] else ""
        if case["status"] != "ok":
            print(f"{case['case']:<24} {size:>9} {case['status']}")
            continue
        goal = case.get("goal")
        print(f"{case['case']:<24} {size:>9} {case['runs']:>4} {_number(case['median_ms']):>10} "
              f"{_number(case.get('cpu_ms'), 1, 0):>9} {case.get('peer') or '':<26} {_number(case.get('peer_ms')):>9} "
              f"{_number(case.get('peer_cpu_ms'), 1, 0):>9} {_number(case.get('ratio'), 1, 2):>6} "
              f"{'' if goal is None else ('<= %.2f' % goal):>6} {_number(case.get('peak_bytes'), MIB):>9} "
              f"{_number(case.get('peer_peak_bytes'), MIB):>9} {_number(case.get('out_bytes'), 1e6):>8} "
              f"{_number(case.get('peer_out_bytes'), 1e6):>8} {verdicts(case):>12}  {case.get('note', '')}")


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
