"""Markdown table and PNG plots from the raw results of run.py."""

from __future__ import annotations

import math
import os

import peers as peer_table

SIZE_NAMES = {1_000: "1 KB", 10_000: "10 KB", 100_000: "100 KB", 1_000_000: "1 MB", 10_000_000: "10 MB"}
SHORT_NAMES = {
    "_tokens": "tokens",
    "_protected_literal_mask": "mask",
    "extract_protected_tokens": "extract",
    "find_missing_protected_tokens": "missing",
    "revise_script": "revise",
    "segment_vietnamese_text": "segment",
    "estimate_vietnamese_duration/sections": "dur/sect",
    "estimate_vietnamese_duration/text": "dur/text",
    "assign_section_roles": "roles",
    "extract_search_terms": "terms",
    "_literal_spans": "literals",
}


def _size(size: int) -> str:
    return SIZE_NAMES.get(size, f"{size:,} cp")


def _seconds(value: float | None) -> str:
    if value is None:
        return "–"
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.2f} ms"
    return f"{value * 1e6:.1f} µs"


def _ratio(value: float | None) -> str:
    if value is None:
        return "–"
    if value >= 100:
        return f"{value:,.0f}×"
    if value >= 10:
        return f"{value:.1f}×"
    return f"{value:.2f}×"


def _cell(text: str) -> str:
    return text.replace("|", "\\|").replace("\n", "\\n").replace("\r", "\\r")


def _status_cell(status: str) -> str:
    return "ok" if status == "ok" else _cell(status)


def _reference_size(record: dict, preferred: int) -> int | None:
    sizes = [int(size) for size, entry in record["sizes"].items() if entry.get("status") == "ok"]
    if not sizes:
        return None
    if preferred in sizes:
        return preferred
    return max(sizes)


def _table(header: list[str], rows: list[list[str]]) -> list[str]:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def _summary(results: dict) -> list[str]:
    meta = results["meta"]
    reference = meta["adversarial_size"]
    largest = max(meta["sizes"])
    rows = []
    for record in results["cases"].values():
        size = _reference_size(record, reference)
        entry = record["sizes"].get(str(size), {}) if size else {}
        median = entry.get("median")
        mcps = size / median / 1e6 if median else None
        ms_per_mb = median / (entry["utf8_bytes"] / 1e6) * 1e3 if median else None
        exponent = record.get("exponent")
        span = record.get("exponent_range") or [None, None]
        worst = record.get("worst_adversarial")
        worst_entry = record["adversarial"].get(worst, {}) if worst else {}
        worst_text = "–"
        if worst:
            worst_text = f"{_ratio(worst_entry.get('ratio'))} ({_cell(worst)}"
            if worst_entry.get("status") == "stopped":
                worst_text += f", at {_size(worst_entry['measured_size'])}, stopped"
            worst_text += ")"
        steepest = record.get("steepest_adversarial")
        steepest_text = "–"
        if steepest:
            steepest_text = f"{record['adversarial'][steepest]['exponent']:.2f} ({_cell(steepest)})"
        memory = record.get("memory", {})
        traced = memory.get("traced_per_code_point")
        rss = memory.get("rss_per_code_point")
        host = record.get("host", {})
        rows.append(
            [
                _cell(record["label"]) + (" *" if record.get("extra") else ""),
                _status_cell(record["status"]),
                f"{_seconds(median)} @ {_size(size)}" if median else "–",
                f"{ms_per_mb:.2f}" if ms_per_mb is not None else "–",
                f"{mcps:.2f}" if mcps is not None else "–",
                (f"{exponent:.2f} ({_size(span[0])}–{_size(span[1])})" if exponent is not None else "–"),
                _ratio(entry.get("floor_ratio")),
                worst_text,
                steepest_text,
                f"{traced:.1f}" if traced is not None else "–",
                f"{rss:.1f}" if rss is not None else "–",
                _ratio(host.get("speedup")),
            ]
        )
    header = [
        "function",
        "status",
        "median time",
        "ms per MB",
        "M code points/s",
        "scaling exponent",
        "floor ratio",
        f"worst adversarial ratio @ {_size(reference)}",
        f"steepest adversarial slope, {_size(reference // 10)}–{_size(reference)}",
        f"tracemalloc peak / len @ {_size(largest)}",
        f"RSS growth / len @ {_size(largest)}",
        f"host path / native @ {_size(meta['host_size'])}",
    ]
    return _table(header, rows)


def _by_size(results: dict) -> list[str]:
    sizes = results["meta"]["sizes"]
    rows = []
    for record in results["cases"].values():
        row = [_cell(record["label"])]
        for size in sizes:
            entry = record["sizes"].get(str(size))
            if entry is None:
                row.append("–")
            elif entry.get("status") == "ok":
                cell = _seconds(entry["median"]) + f" ({len(entry['samples'])}×"
                if "items" in entry:
                    cell += f", {entry['items']:,} items"
                row.append(cell + ")")
            else:
                row.append(_status_cell(entry.get("status", "–")))
        rows.append(row)
    return _table(["function"] + [_size(size) for size in sizes], rows)


def _floors(results: dict) -> list[str]:
    sizes = results["meta"]["sizes"]
    rows = []
    for record in results["cases"].values():
        row = [_cell(record["label"]), _cell(record["floor_note"])]
        for size in sizes:
            entry = record["sizes"].get(str(size), {})
            row.append(_ratio(entry.get("floor_ratio")))
        rows.append(row)
    return _table(["function", "floor: the same result objects built from"] + [_size(s) for s in sizes], rows)


def _guide(results: dict) -> list[str]:
    rows = []
    for record in results["cases"].values():
        entry = record.get("guide")
        if not entry:
            rows.append([_cell(record["label"]), _status_cell(record["status"]), "–", "–", "–"])
            continue
        if entry.get("status") != "ok":
            rows.append([_cell(record["label"]), _status_cell(entry["status"]), "–", "–", "–"])
            continue
        median = entry["median"]
        rows.append(
            [
                _cell(record["label"]),
                "ok",
                _seconds(median),
                f"{median / (entry['utf8_bytes'] / 1e6) * 1e3:.2f}",
                f"{entry['code_points'] / median / 1e6:.2f}",
            ]
        )
    return _table(["function", "status", "median time", "ms per MB", "M code points/s"], rows)


def _adversarial(results: dict) -> list[str]:
    keys = [key for key, record in results["cases"].items() if record["status"] == "ok"]
    if not keys:
        return ["No function was measured."]
    names = list(results["inputs"].get("adversarial", {}))
    rows = []
    for name in names:
        row = [_cell(name)]
        for key in keys:
            entry = results["cases"][key]["adversarial"].get(name)
            if entry is None:
                row.append("–")
            elif "ratio" in entry and entry.get("status") == "ok":
                row.append(_ratio(entry["ratio"]))
            elif entry.get("status") == "stopped":
                row.append(f"stopped ({entry['predicted']:.0f} s predicted)")
            elif "ratio" in entry:
                row.append(_ratio(entry["ratio"]))
            else:
                status = entry.get("status", "–")
                row.append("skipped" if status.startswith("skipped") else _cell(status))
        rows.append(row)
    return _table(["input"] + [SHORT_NAMES.get(key, key) for key in keys], rows)


def _peers(results: dict) -> list[str]:
    lines: list[str] = []
    items = results["peers"]
    if not items:
        return ["Peers were not measured in this run."]
    labels: list[str] = []
    for item in items.values():
        for label in item["texts"]:
            if label not in labels:
                labels.append(label)
    for task, title in peer_table.TASK_TITLES.items():
        rows = []
        for name, item in items.items():
            if item["task"] != task:
                continue
            row = [_cell(name), item["version"] or "–", _status_cell(item["status"])]
            for label in labels:
                entry = item["texts"].get(label)
                if entry is None:
                    row.append("–")
                elif entry.get("status") == "ok":
                    row.append(f"{entry['seconds_per_mb'] * 1e3:,.1f} ({entry['found']:,})")
                elif entry.get("status") == "skipped":
                    row.append(f"skipped ({entry['predicted']:.0f} s predicted)")
                else:
                    row.append(_status_cell(entry.get("status", "–")))
            row.append(_cell(item["note"]))
            rows.append(row)
        lines += [f"**{title}** — ms per MB of UTF-8 text (pieces found)", ""]
        lines += _table(["tool", "version", "status"] + labels + ["note"], rows)
        lines.append("")
    return lines


def _probes(results: dict) -> list[str]:
    probes = results.get("probes") or {}
    if not probes:
        return ["The splitters were not probed in this run."]
    splitters = list(probes)
    rows = []
    for label, text in peer_table.PROBES:
        row = [_cell(label), _cell(text)]
        for splitter in splitters:
            pieces = probes[splitter].get(label)
            if pieces is None:
                row.append("unavailable")
            elif isinstance(pieces, str):
                row.append(_cell(pieces))
            else:
                row.append(" ‖ ".join(_cell(piece) for piece in pieces))
        rows.append(row)
    return _table(["probe", "text"] + [_cell(name) for name in splitters], rows)


def _not_measured(results: dict) -> list[str]:
    lines = []
    meta = results["meta"]
    for record in results["cases"].values():
        if record["status"] != "ok":
            lines.append(f"- `{record['function']}` ({record['label']}): {record['status']}.")
    for record in results["cases"].values():
        for size, entry in record["sizes"].items():
            if entry.get("status") not in (None, "ok", "not built") and record["status"] == "ok":
                lines.append(f"- {record['label']} at {_size(int(size))}: {entry['status']}.")
        stopped = [name for name, entry in record["adversarial"].items() if entry.get("status") == "stopped"]
        if stopped:
            lines.append(
                f"- {record['label']}: not run at {_size(meta['adversarial_size'])} on "
                + ", ".join(_cell(name) for name in stopped)
                + " (the call was predicted to exceed the time cap; the ratio shown is from the 10× smaller input)."
            )
        failed = [
            f"{_cell(name)} ({entry['status']})"
            for name, entry in record["adversarial"].items()
            if entry.get("status", "").startswith("error")
        ]
        if failed:
            lines.append(f"- {record['label']} failed on: " + "; ".join(failed) + ".")
    for record in results["cases"].values():
        host = record.get("host")
        if not host:
            continue
        if "error" in host:
            lines.append(f"- {record['label']}, host path: {_cell(host['error'])}.")
        elif host.get("host_host_calls") == 0:
            lines.append(f"- {record['label']}: no Python body ran under the testing switch.")
        if host.get("native_host_calls"):
            lines.append(
                f"- {record['label']}: the plain call ran host-path code ({host['native_host_calls']} calls "
                "on a 300-code-point script), so its native body hands some work to the host path."
            )
    for name, item in results["peers"].items():
        if item["status"] != "ok":
            lines.append(f"- peer {name}: {item['status']}.")
    guide = results["inputs"].get("guide", {})
    if not guide.get("code_points"):
        lines.append(f"- real prose: {guide.get('note', 'not available')}.")
    deps = results.get("peer_dependencies")
    if deps is None:
        lines.append(
            "- the peers' dependencies were not re-checked in this run (`--check-peers`); see bench/README.md."
        )
    return lines or ["- nothing: every function and peer was measured."]


def _dependencies(results: dict) -> list[str]:
    deps = results.get("peer_dependencies")
    if not deps:
        return []
    rows = []
    for package, found in deps.items():
        if not found.get("checked"):
            rows.append([package, "check failed", _cell(found.get("error", ""))])
            continue
        heavy = ", ".join(found["heavy"]) or "none"
        rows.append([found.get("requirement", package), heavy, ", ".join(found["would_install"])])
    return [
        "## Peer dependency check",
        "",
        "`pip install --dry-run --ignore-installed` for each peer; deep-learning frameworks looked for: "
        + ", ".join(peer_table.HEAVY_FRAMEWORKS)
        + ".",
        "",
        *_table(["package", "deep-learning framework pulled", "would install"], rows),
        "",
    ]


def write_markdown(results: dict, path: str) -> None:
    meta = results["meta"]
    inputs = results["inputs"]
    guide = inputs.get("guide", {})
    limit_note = (
        f"The library was imported with `MAX_SECTION_COUNT` raised from {meta['contract_section_limit']:,} to "
        f"{meta['section_limit']:,} (`--section-limit`), so that scripts of 1 MB and 10 MB can be segmented."
        if meta["section_limit"] != meta["contract_section_limit"]
        else f"`MAX_SECTION_COUNT` kept at the contract's value {meta['contract_section_limit']:,}."
    )
    generated = ", ".join(
        f"{_size(item['size'])} ({item['code_points']:,} code points, {item['utf8_bytes']:,} bytes)"
        for item in inputs.get("generated", [])
    )
    lines = [
        "# Benchmark results",
        "",
        f"Mode **{meta['mode']}**, run {meta['started']} in {meta.get('seconds', 0):.0f} s; commit "
        f"{meta.get('commit') or 'unknown'}; Python {meta['python']} on {meta['cpu']} ({meta['cpu_count']} cores); "
        f"library `{meta.get('library_file')}`, built {meta.get('library_built')}. Load average (1, 5, 15 min) at the start "
        f"{meta.get('load_at_start')}, at the end {meta.get('load_at_end')}: other work on the machine "
        "slows the calls and widens the spread of the samples.",
        "",
        *(
            [
                "Built from a work tree with uncommitted changes in: "
                + ", ".join(f"`{name}`" for name in meta["changed_sources"])
                + ".",
                "",
            ]
            if meta.get("changed_sources")
            else []
        ),
        f"Generated narration scripts (seed {meta['seed']}"
        + (", with astral pictographs: four bytes per code point" if meta.get("series") == "ucs4" else "")
        + f"): {generated}. "
        "Sizes are counted in code points; 'MB' in 'ms per MB' is 10^6 bytes of UTF-8.",
        "",
        f"Real prose: {guide.get('note')}"
        + (
            f", {guide['code_points']:,} code points ({guide['utf8_bytes']:,} bytes)."
            if guide.get("code_points")
            else "."
        ),
        "",
        limit_note,
        f"`revise_script` is called with the normalising permission `{meta.get('normalising_permission')}`.",
        "",
        "## Summary",
        "",
        f"Times are medians of repeated calls (the collector off during a call). Throughput, floor ratio and "
        f"adversarial ratio at {_size(meta['adversarial_size'])} (or the largest size measured). "
        "The scaling exponent is the least-squares slope of log time over log size. "
        "The floor ratio is the call's time over the time to build the same result objects from precomputed fields. "
        "The adversarial ratio is the time per code point on the worst adversarial input over that on the "
        "generated script of the same size; the steepest adversarial slope is the largest scaling exponent "
        "over the adversarial inputs between the 10× smaller input and the full one. Memory is in bytes per code point of the text: tracemalloc sees only "
        "the host's allocations (objects, not the native code's own buffers); RSS growth is the rise of the "
        "resident high-water mark over one call. Host path / native: how much slower the same call is when "
        "it runs through the library's Python bodies (`_text_testing.python_bodies()`), the host path. "
        "Rows marked * are measured besides the functions asked for.",
        "",
        *_summary(results),
        "",
        "![time per MB](time_per_mb.png)",
        "",
        "## Median time per call by size (samples, items in the result)",
        "",
        *_by_size(results),
        "",
        "## Floor ratios by size",
        "",
        *_floors(results),
        "",
        "## Real prose: Debian New Maintainers' Guide (Vietnamese)",
        "",
        *_guide(results),
        "",
        f"## Adversarial inputs at {_size(meta['adversarial_size'])}",
        "",
        "Time per code point over that of the generated script of the same size "
        "(1.00× = as fast as ordinary text). Columns: "
        + ", ".join(
            f"{SHORT_NAMES.get(key, key)} = `{record['label']}`" for key, record in results["cases"].items()
        )
        + ".",
        "",
        *_adversarial(results),
        "",
        "![adversarial](adversarial.png)",
        "",
        "Inputs: "
        + "; ".join(f"{_cell(name)}: {_cell(aim)}" for name, aim in inputs.get("adversarial", {}).items())
        + ".",
        "",
        "## Peers on the same texts",
        "",
        *_peers(results),
        "![peers](peers.png)",
        "",
        "## How the splitters treat hard cases",
        "",
        "Pieces separated by ‖.",
        "",
        *_probes(results),
        "",
        *_dependencies(results),
        "## Not measured, and why",
        "",
        *_not_measured(results),
        "",
        "## Notes",
        "",
        f"- Inputs of the composite cases: {meta.get('inputs_sections', 'n/a')}; roles: {meta.get('inputs_roles', 'n/a')}.",
        "- `find_missing_protected_tokens` compares each script with a copy in which every ' USD' became ' đô' "
        "and every '2024' became '2025'.",
        "- `estimate_vietnamese_duration (each section)` is one call per section of the script (the sections of "
        "`segment_vietnamese_text`); its time is that of the whole loop.",
        "- A case is 'not built' while its function raises NotImplementedError.",
        "",
    ]
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines))


# -- plots ------------------------------------------------------------------------
def _pyplot():
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    return plt


def plot_time_per_mb(results: dict, path: str) -> bool:
    plt = _pyplot()
    if plt is None:
        return False
    figure, axes = plt.subplots(figsize=(12, 6.5))
    colours = plt.get_cmap("tab20").colors
    markers = "osD^vP*Xhp<>"
    drawn = 0
    for index, record in enumerate(results["cases"].values()):
        points = [
            (entry["utf8_bytes"], entry["median"] / (entry["utf8_bytes"] / 1e6) * 1e3)
            for entry in record["sizes"].values()
            if entry.get("status") == "ok"
        ]
        if not points:
            continue
        points.sort()
        axes.plot(
            [p[0] for p in points],
            [p[1] for p in points],
            marker=markers[index % len(markers)],
            color=colours[(2 * index) % len(colours) if index < 10 else (2 * index + 1) % len(colours)],
            linestyle="--" if record.get("extra") else "-",
            label=" " + record["label"],  # a label starting with "_" would be left out of the legend
        )
        drawn += 1
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("text size (bytes of UTF-8)")
    axes.set_ylabel("ms per MB")
    axes.set_title("Time per MB by size, per function (generated narration scripts)")
    axes.grid(True, which="both", alpha=0.3)
    if drawn:
        axes.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    else:
        axes.text(0.5, 0.5, "no function built yet", transform=axes.transAxes, ha="center")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return True


def plot_peers(results: dict, path: str) -> bool:
    plt = _pyplot()
    if plt is None or not results["peers"]:
        return False
    labels: list[str] = []
    for item in results["peers"].values():
        for label in item["texts"]:
            if label not in labels:
                labels.append(label)
    names = list(results["peers"])
    figure, axes = plt.subplots(figsize=(10, 0.55 * len(names) * max(1, len(labels)) + 1.5))
    height = 0.8 / max(1, len(labels))
    for offset, label in enumerate(labels):
        values = []
        for name in names:
            entry = results["peers"][name]["texts"].get(label, {})
            values.append(entry["seconds_per_mb"] * 1e3 if entry.get("status") == "ok" else 0)
        positions = [index + offset * height for index in range(len(names))]
        bars = axes.barh(positions, values, height=height, label=label)
        for bar, value in zip(bars, values, strict=True):
            if value == 0:
                axes.text(1, bar.get_y() + bar.get_height() / 2, " not measured", va="center", fontsize=7)
    axes.set_yticks([index + height * (len(labels) - 1) / 2 for index in range(len(names))])
    axes.set_yticklabels([f"[{results['peers'][name]['task']}] {name}" for name in names], fontsize=8)
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.set_xlabel("ms per MB (log scale; shorter is faster)")
    axes.set_title("Peers on the same texts")
    axes.grid(True, axis="x", which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return True


def plot_adversarial(results: dict, path: str) -> bool:
    plt = _pyplot()
    if plt is None:
        return False
    keys = [key for key, record in results["cases"].items() if record["adversarial"]]
    names = list(results["inputs"].get("adversarial", {}))
    if not keys or not names:
        return False
    grid = []
    for name in names:
        row = []
        for key in keys:
            entry = results["cases"][key]["adversarial"].get(name, {})
            ratio = entry.get("ratio")
            row.append(math.log10(ratio) if ratio and ratio > 0 else float("nan"))
        grid.append(row)
    figure, axes = plt.subplots(figsize=(1.0 * len(keys) + 4, 0.32 * len(names) + 2))
    image = axes.imshow(grid, cmap="RdYlGn_r", vmin=-1, vmax=2, aspect="auto")
    axes.set_xticks(range(len(keys)))
    axes.set_xticklabels([SHORT_NAMES.get(key, key) for key in keys], rotation=45, ha="right", fontsize=8)
    axes.set_yticks(range(len(names)))
    axes.set_yticklabels(names, fontsize=7)
    for i, row in enumerate(grid):
        for j, value in enumerate(row):
            if not math.isnan(value):
                axes.text(j, i, f"{10**value:.1f}", ha="center", va="center", fontsize=6)
    colour = figure.colorbar(image, ax=axes)
    colour.set_label("log10(adversarial / typical time per code point)")
    axes.set_title(f"Adversarial inputs at {_size(results['meta']['adversarial_size'])}")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return True


def write(results: dict, folder: str) -> None:
    plot_time_per_mb(results, os.path.join(folder, "time_per_mb.png"))
    plot_peers(results, os.path.join(folder, "peers.png"))
    plot_adversarial(results, os.path.join(folder, "adversarial.png"))
    write_markdown(results, os.path.join(folder, "results.md"))
