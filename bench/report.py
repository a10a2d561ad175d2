#!/usr/bin/env python3
"""Turns the raw outputs of the benchmarks in RAW_DIR into one table of figures against
their targets, printed as text and written as JSON.

    report.py RAW_DIR RESULTS_JSON

Google Benchmark programs leave <name>.json (their own JSON output); the plain programs
leave <name>.txt with one "name value unit" line per figure. A figure whose output is
missing is reported as "not measured" and counts as missed. Standard library only.
"""

import json
import os
import sys

# (group, figure, source, key, field, scale, unit, comparison, target, basis of the target)
#   source: a Google Benchmark output (key = benchmark name, field = its time or counter)
#           or a "name value unit" file (key = figure name, field unused); a key "A - B"
#           is the growth of A over B
#   comparison: "<" below the target is met, ">=" at least the target is met,
#               "=" exactly the target, "info" no target (shown for reading the others)
ROWS = [
    ("link", "poll rate at 25 Hz, --wire, 20 s", "bench_link", "link.wire_25hz.rate", None, 1, "Hz", ">=", 24.9, "stated"),
    ("link", "sd of sample spacing at 25 Hz, --wire", "bench_link", "link.wire_25hz.spacing_sd", None, 1, "ms", "<", 2.0, "stated"),
    ("link", "rate shown in the footer, 25 Hz, --wire", "bench_link", "link.wire_25hz.shown_rate", None, 1, "Hz", ">=", 24.5, "stated"),
    ("link", "rate shown in the footer, at most", "bench_link", "link.wire_25hz.shown_rate", None, 1, "Hz", "<", 25.5, "stated"),
    ("link", "poll thread CPU per cycle, 25 Hz, --wire", "bench_link", "link.wire_25hz.poll_cpu", None, 1, "µs", "info", None, ""),
    ("link", "poll rate at 25 Hz, --wire --latency 16", "bench_link", "link.latency16_25hz.rate", None, 1, "Hz", ">=", 24.5, "stated"),
    ("link", "sd of sample spacing, --latency 16", "bench_link", "link.latency16_25hz.spacing_sd", None, 1, "ms", "info", None, ""),
    ("link", "poll rate at interval 0, --wire", "bench_link", "link.wire_max.rate", None, 1, "Hz", "info", None, ""),
    ("link", "interval 0: share of the wire-time limit", "bench_link", "link.wire_max_fraction", None, 1, "%", ">=", 90.0, "stated"),

    ("recording", "append, full rings", "bench_core", "BM_append_full", "cpu_time", 1, "ns", "<", 1000.0, "stated"),
    ("recording", "allocations per append, full rings", "bench_core", "BM_append_full", "allocs/append", 1, "", "=", 0.0, "stated"),
    ("recording", "memory of a full recording (180000)", "bench_core", "BM_fill_recording", "MB", 1, "MB", "<", 16.0, "stated"),
    ("recording", "visible_count, 60 s of 180000", "bench_core", "BM_visible_count/60", "cpu_time", 1e-3, "µs", "<", 5.0, "derived"),
    ("recording", "tail, 60 s window (1500 samples)", "bench_core", "BM_tail_window", "cpu_time", 1e-3, "µs", "<", 15.0, "derived"),
    ("recording", "tail, whole recording (180000)", "bench_core", "BM_tail_whole", "cpu_time", 1, "µs", "info", None, ""),
    ("recording", "since + nearest in 180000", "bench_core", "BM_since_and_nearest", "cpu_time", 1e-3, "µs", "<", 1.0, "derived"),
    ("recording", "analyse, 180000 samples", "bench_core", "BM_analyse_full", "cpu_time", 1, "ms", "<", 20.0, "stated"),

    ("drawing", "redraw, following 60 s (1500 samples)", "bench_view", "BM_RedrawFollowing60s", "median_ms", 1, "ms", "<", 3.0, "stated"),
    ("drawing", "redraw, whole recording (180000)", "bench_view", "BM_RedrawWholeRecording", "median_ms", 1, "ms", "<", 24.0, "stated"),
    ("drawing", "first redraw after a run was loaded", "bench_view", "BM_RedrawWholeRecordingFresh", "median_ms", 1, "ms", "info", None, ""),
    ("drawing", "V–I plane update", "bench_view", "BM_PlaneUpdate", "median_ms", 1, "ms", "<", 1.0, "derived"),
    ("drawing", "hover update", "bench_view", "BM_HoverUpdate", "median_ms", 1, "ms", "<", 3.3, "derived"),
    ("drawing", "readings + banner, one sample", "bench_view", "BM_ReadoutsAndBanner", "median_ms", 1, "ms", "<", 0.2, "stated"),
    ("cursors", "reading between cursors, 180000 samples", "bench_cursors", "BM_cursor_read_full", "cpu_time", 1, "µs", "<", 200.0, "stated"),
    ("cursors", "cursor index append, full rings", "bench_cursors", "BM_cursor_append_full", "cpu_time", 1, "ns", "<", 1000.0, "stated"),
    ("cursors", "allocations per index append", "bench_cursors", "BM_cursor_append_full", "allocs/append", 1, "", "=", 0.0, "stated"),
    ("cursors", "drag step: layer + readout, CPU", "bench_cursors", "BM_cursor_drag", "median_cpu_ms", 1, "ms", "info", None, ""),
    ("cursors", "drag at 60 steps/s, GUI thread", "bench_cursors", "BM_cursor_drag", "cpu_pct_at_60hz", 1, "%", "<", 10.0, "stated"),
    ("drawing", "_on_sample, one sample", "bench_window", "BM_OnSample", "median_ms", 1, "ms", "<", 0.5, "derived"),

    ("runs", "save_run, 180000 rows", "bench_runs", "save_long_run", "real_time", 1, "ms", "<", 160.0, "stated"),
    ("runs", "load_run, 180000 rows", "bench_runs", "load_long_run", "real_time", 1, "ms", "<", 130.0, "stated"),
    ("runs", "load_run, CPU time", "bench_runs", "load_long_run", "cpu_time", 1, "ms", "info", None, ""),
    ("runs", "list_runs, 100 runs of 20000 rows", "bench_runs", "list_hundred_runs", "real_time", 1, "ms", "<", 50.0, "stated"),
    ("runs", "list_runs from cold, 5000 runs of 100 rows", "bench_runs", "list_five_thousand_runs", "real_time", 1, "ms", "<", 250.0, "stated"),
    ("runs", "history panel, start to first paint, empty folder", "bench_history", "BM_PanelStart/0", "median_ms", 1, "ms", "info", None, ""),
    ("runs", "history panel, start to first paint, 5000 runs", "bench_history", "BM_PanelStart/5000", "median_ms", 1, "ms", "info", None, ""),
    ("runs", "history panel, start growth for 5000 runs", "bench_history", "BM_PanelStart/5000 - BM_PanelStart/0", "median_ms", 1, "ms", "<", 150.0, "stated"),
    ("runs", "history panel, start growth, GUI thread CPU", "bench_history", "BM_PanelStart/5000 - BM_PanelStart/0", "median_cpu_ms", 1, "ms", "info", None, ""),
    ("runs", "history panel, memory growth for 5000 runs", "bench_history", "BM_PanelStart/5000 - BM_PanelStart/0", "rss_mb", 1, "MB", "<", 10.0, "stated"),
    ("runs", "list update after storing a run (5000 listed)", "bench_history", "BM_SaveUpdate", "median_ms", 1, "ms", "<", 20.0, "stated"),
    ("runs", "  … GUI CPU until quiet, the watch's look included", "bench_history", "BM_SaveUpdate", "median_gui_cpu_ms", 1, "ms", "info", None, ""),
    ("runs", "list update after renaming a run (5000 listed)", "bench_history", "BM_RenameUpdate", "median_ms", 1, "ms", "<", 20.0, "stated"),
    ("runs", "  … GUI CPU until quiet, the watch's look included", "bench_history", "BM_RenameUpdate", "median_gui_cpu_ms", 1, "ms", "info", None, ""),
    ("runs", "list update after deleting a run (5000 listed)", "bench_history", "BM_DeleteUpdate", "median_ms", 1, "ms", "<", 20.0, "stated"),
    ("runs", "  … GUI CPU until quiet, the watch's look included", "bench_history", "BM_DeleteUpdate", "median_gui_cpu_ms", 1, "ms", "info", None, ""),
    ("runs", "look at an unchanged folder of 5000 runs", "bench_history", "BM_FolderCheck", "median_ms", 1, "ms", "info", None, ""),
    ("runs", "XLSX export, 180000 rows", "bench_runs", "export_long_run_xlsx", "real_time", 1, "ms", "<", 2500.0, "stated"),
    ("runs", "CSV export, 180000 rows", "bench_runs", "export_long_run_csv", "real_time", 1, "ms", "<", 100.0, "stated"),
    ("runs", "CSV export, CPU time", "bench_runs", "export_long_run_csv", "cpu_time", 1, "ms", "info", None, ""),
    ("journal", "writer CPU, 90000 rows (1 h at 25 Hz)", "bench_journal", "journal_writer_hour", "writer_cpu_s", 1, "s", "<", 1.0, "stated"),
    ("journal", "store from journal at Stopp, 180000 rows", "bench_journal", "store_long_run_from_journal", "store_ms", 1, "ms", "info", None, ""),
    ("journal", "  … as a share of save_run of the rows", "bench_journal", "store_long_run_from_journal", "ratio", 1, "×", "<", 1.5, "stated"),
    ("journal", "recover a journal of 180000 rows", "bench_journal", "recover_long_journal", "real_time", 1, "ms", "<", 1000.0, "stated"),
    ("journal", "resident memory growth, 24 h at 25 Hz", "bench_window", "BM_RecordingMemory24h", "rss_growth_mb", 1, "MB", "<", 10.0, "stated"),

    ("program", "start to first sample shown", "bench_program_empty", "program.startup_ms", None, 1, "ms", "<", 1500.0, "stated"),
    ("program", "CPU, 60 s at 25 Hz, 1 min then Alles", "bench_program_empty", "program.cpu_pct", None, 1, "%", "<", 15.0, "stated"),
    ("program", "CPU, full buffer, 60 s, 1 min then Alles", "bench_program_full", "program.cpu_pct", None, 1, "%", "<", 15.0, "stated"),
    ("program", "CPU, full buffer, Alles half", "bench_program_full", "program.cpu_alles_pct", None, 1, "%", "<", 15.0, "stated"),
    ("program", "resident memory, full buffer", "bench_program_full", "program.rss_mb", None, 1, "MB", "<", 200.0, "stated"),
    ("program", "peak resident memory, full buffer", "bench_program_full", "program.hwm_mb", None, 1, "MB", "info", None, ""),
    ("program", "kelvra binary (external): CPU, 1 min view", "kelvra_external", "external.cpu_pct", None, 1, "%", "<", 15.0, "stated"),
    ("program", "kelvra binary (external): resident memory", "kelvra_external", "external.rss_mb", None, 1, "MB", "info", None, ""),
    ("program", "poll rate in the program", "bench_program_full", "program.rate_hz", None, 1, "Hz", "info", None, ""),
]

# Google Benchmark reports times in the unit the benchmark asked for; scale to that base.
TIME_UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
WANT_NS = {"ns": 1.0, "µs": 1e3, "ms": 1e6, "s": 1e9}


def load_gbench(path):
    """Benchmark name -> entry; the median aggregate where repetitions were run."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        # Fixed iteration counts and repetitions show in the name ("/iterations:300").
        name = "/".join(p for p in b.get("run_name", b["name"]).split("/")
                        if not p.split(":")[0] in ("iterations", "repeats", "min_time", "real_time"))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                out[name] = b
        elif name not in out:
            out[name] = b
    return out


def load_lines(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                try:
                    out[parts[0]] = float(parts[1])
                except ValueError:
                    pass
    return out


def value_of(raw_dir, cache, source, key, field, unit):
    # "A - B": the growth of one figure over another of the same source.
    if " - " in key:
        a, b = (value_of(raw_dir, cache, source, k, field, unit) for k in key.split(" - ", 1))
        return None if a is None or b is None else a - b
    if source not in cache:
        js, txt = os.path.join(raw_dir, source + ".json"), os.path.join(raw_dir, source + ".txt")
        cache[source] = ("g", load_gbench(js)) if os.path.exists(js) else ("t", load_lines(txt)) if os.path.exists(txt) else ("t", {})
    kind, data = cache[source]
    if kind == "t":
        return data.get(key)
    entry = data.get(key)
    if entry is None or field not in entry:
        return None
    value = float(entry[field])
    if field in ("real_time", "cpu_time"):
        value *= TIME_UNIT_NS[entry.get("time_unit", "ns")] / WANT_NS.get(unit, 1.0)
    return value


def verdict(value, op, target):
    if op == "info":
        return "info"
    if value is None:
        return "missed"
    if op == "<":
        return "ok" if value < target else "missed"
    if op == ">=":
        return "ok" if value >= target else "missed"
    return "ok" if abs(value - target) < 1e-9 else "missed"


def fmt(value):
    if value is None:
        return "not measured"
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    if abs(value) >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def main():
    raw_dir, out_path = sys.argv[1], sys.argv[2]
    meta = load_lines(os.path.join(raw_dir, "machine.txt")) if os.path.exists(os.path.join(raw_dir, "machine.txt")) else {}
    cache = {}
    rows = []
    for group, figure, source, key, field, scale, unit, op, target, basis in ROWS:
        value = value_of(raw_dir, cache, source, key, field, unit)
        if value is not None and field not in ("real_time", "cpu_time"):
            value *= scale
        rows.append({
            "group": group, "figure": figure, "measured": value, "unit": unit,
            "comparison": op, "target": target, "target_basis": basis,
            "result": verdict(value, op, target),
        })
    header = ("group", "figure", "measured", "target", "")
    lines = []
    for r in rows:
        target = "—" if r["comparison"] == "info" else f"{'<' if r['comparison'] == '<' else '≥' if r['comparison'] == '>=' else '='} {fmt(r['target'])}"
        measured = fmt(r["measured"]) + (f" {r['unit']}" if r["measured"] is not None and r["unit"] else "")
        lines.append((r["group"], r["figure"], measured, target + (f" {r['unit']}" if r["unit"] and r["comparison"] != "info" else ""),
                      "" if r["result"] == "info" else r["result"]))
    widths = [max(len(h), *(len(l[i]) for l in lines)) for i, h in enumerate(header)]
    def row_text(cells):
        return "| " + " | ".join(c.ljust(widths[i]) for i, c in enumerate(cells)) + " |"
    print(row_text(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for l in lines:
        print(row_text(l))
    missed = [r["figure"] for r in rows if r["result"] == "missed"]
    load = " ".join(f"{meta[k]:.2f}" for k in ("load_before_1", "load_before_5", "load_before_15") if k in meta)
    print()
    print(f"{len(rows) - len(missed) - sum(r['result'] == 'info' for r in rows)} met, {len(missed)} missed"
          + (f"; load average before the run: {load}" if load else "")
          + (f", after: {meta['load_after_1']:.2f}" if "load_after_1" in meta else ""))
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"machine": meta, "rows": rows}, f, ensure_ascii=False, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
