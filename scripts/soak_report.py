#!/usr/bin/env python3
"""The assertion table of a soak run (scripts/soak.sh): reads the work directory's
collector events, proxy events, timeline and resource samples. Exit status 1 when
an assertion fails."""
import collections
import json
import os
import statistics
import sys

BASE_PACK = 12296  # SMBasePack, every 5 s
BASE_INTERVAL_MS = 5000
# After the server returns (from the moment it listens): the agent's 3 s pause between
# connection attempts, during which it may be when the server comes back, then 3 s.
RETURN_LIMIT_MS = 3000 + 3000
# How long each fault may keep the agent off a clean connection, from its injection
# (from the accept for "silent"): the handshake's 30 s read deadline, the 60 s silence
# rule checked every 30 s, the 30 s write deadline once the socket buffers are full.
FAULT_LIMIT_MS = {
    "silent": 40000,
    "stop_reading": 200000,
    "cut_up": 10000,
    "cut_down": 10000,
    "garbage": 100000,
    "truncated": 100000,
    "oversized": 10000,
    "wrong_pcode": 10000,
}


def lines(path):
    out = []
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def main():
    w, alive_fail = sys.argv[1], sys.argv[2] == "1"
    events = lines(os.path.join(w, "events.jsonl"))
    proxy = lines(os.path.join(w, "proxy.jsonl"))
    timeline = lines(os.path.join(w, "timeline.jsonl"))
    samples = []
    if os.path.exists(os.path.join(w, "samples.txt")):
        with open(os.path.join(w, "samples.txt")) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 4 and all(p.isdigit() for p in parts):
                    samples.append(tuple(int(p) for p in parts))
    rows = []

    def row(name, ok, detail):
        rows.append((name, "PASS" if ok else "FAIL", detail))

    run = next((t for t in timeline if t["what"] == "run"), {})
    end = next((t for t in timeline if t["what"] == "end"), None)
    end_ts = end["ts"] if end else max((t["ts"] for t in timeline), default=0)

    # 1. Alive.
    dead = [t for t in timeline if t["what"] == "agent_dead"]
    row("agent alive the whole run", not alive_fail and not dead,
        "checked every second" + (f"; dead at {dead[0]['ts']}" if dead else ""))

    # 2. First pack after each return of the server (restart phase), from the moment the
    # returned collector listens (it may take a while to start on a loaded machine).
    ups = [t for t in timeline if t["what"] == "collector_up" and t.get("phase") == "A"][1:]
    downs = sorted(t["ts"] for t in timeline if t["what"] == "collector_down")
    listens = sorted(e["ts"] for e in events if e.get("event") == "listening")
    pack_ts = sorted(e["ts"] for e in events if e.get("event") == "pack" and e["ts"] <= end_ts)
    lat, late = [], []
    for up in ups:
        nxt = next((d for d in downs if d > up["ts"]), end_ts)
        # The collector may listen before the harness has noted its start: the first
        # listening after the stop before.
        before = max((d for d in downs if d <= up["ts"]), default=0)
        since = next((t for t in listens if t > before), None)
        if since is None or since > nxt:
            late.append((up["ts"], "never listened"))
            continue
        first = next((p for p in pack_ts if p >= since), None)
        if first is None or first > nxt:
            late.append((since, None))
            continue
        lat.append(first - since)
        if first - since > RETURN_LIMIT_MS:
            late.append((since, first - since))
    detail = f"{len(ups)} returns"
    if lat:
        detail += f"; first pack after median {statistics.median(lat)/1000:.1f} s, max {max(lat)/1000:.1f} s"
    detail += f" after it listens (limit {RETURN_LIMIT_MS/1000:.0f} s = 3 s + 3 s back-off)"
    if late:
        detail += f"; late: {late[:5]}"
    row("first pack after each server return", bool(ups) and not late, detail)

    # 3. Resources flat.
    if samples:
        t0 = samples[0][0]
        span = samples[-1][0] - t0
        warm = min(120000, span * 15 // 100)
        # Long runs take the send queue to its bound first (see soak.sh): warm until then.
        warm_done = next((t["ts"] for t in timeline if t["what"] == "warm_done"), None)
        if warm_done is not None:
            warm = max(warm, warm_done - t0 + 10000)
        win = min(600000, (span - warm) // 3)
        first = [s for s in samples if t0 + warm <= s[0] < t0 + warm + win]
        last = [s for s in samples if s[0] >= samples[-1][0] - win]
        for idx, name, unit in ((1, "RSS", "KiB"), (2, "threads", ""), (3, "open descriptors", "")):
            a = statistics.median(s[idx] for s in first) if first else 0
            b = statistics.median(s[idx] for s in last) if last else 0
            # ±5 % as asked of a 30-minute run; short runs end before the heap settles.
            slack = max(a * (0.05 if span >= 20 * 60000 else 0.10), 0 if idx == 1 else 2)
            ok = bool(first and last) and abs(b - a) <= slack
            peak = max(s[idx] for s in samples)
            row(f"{name} flat", ok,
                f"median {a:g}{unit} in the first {win/60000:.1f} min after {warm/60000:.1f} min warm-up, "
                f"{b:g}{unit} in the last; peak {peak}{unit}; allowed ±{slack:g}")
    else:
        row("resources flat", False, "no samples")

    # 4. Decode errors at the collector.
    instance = 0
    decode_errors = collections.Counter()
    other_errors = collections.Counter()
    for e in events:
        if e.get("event") == "listening":
            instance += 1
        if e.get("event") != "error":
            continue
        why = e.get("error", "")
        if (e.get("action") == "dropped" or why.startswith("bad hello") or why.startswith("first frame")
                or why.startswith("frame for another") or "cypher level" in why):
            decode_errors[why[:60]] += 1
        else:
            other_errors[why[:40]] += 1
    npacks = sum(1 for e in events if e.get("event") == "pack")
    row("no decode error at the collector", not decode_errors,
        f"{npacks} packs decoded; decode errors {dict(decode_errors)}; "
        f"connection-level {dict(other_errors.most_common(4))}")

    # 5. No base pack lost while a connection was up: one per 5 s cycle.
    instance = 0
    per_conn = collections.defaultdict(list)
    by_type = collections.Counter()
    for e in events:
        if e.get("event") == "listening":
            instance += 1
        if e.get("event") == "pack":
            code = e["pack"].get("code")
            by_type[code] += 1
            if code == BASE_PACK:
                per_conn[(instance, e.get("conn"))].append((e["ts"], e["pack"].get("fields", {}).get("Time", 0)))
    gaps, cycles, dups = [], 0, 0
    for key, got in per_conn.items():
        got.sort()
        cycles += len(got)
        for (a, ta), (b, tb) in zip(got, got[1:]):
            if b - a > BASE_INTERVAL_MS * 3 // 2:
                gaps.append((key, a, b - a))
            if ta and ta == tb:
                dups += 1
    row("no base-task cycle lost while connected", cycles > 0 and not gaps and not dups,
        f"{cycles} base packs over {len(per_conn)} connections; gaps over 7.5 s: {len(gaps)} {gaps[:3]}; "
        f"same Time twice: {dups}; packs by type {dict(sorted(by_type.items()))}")

    # 6. Faults of the proxy: each ended by the agent within its limit.
    faults = [t for t in timeline if t["what"] == "fault"]
    results = collections.defaultdict(list)
    bad = []
    by_conn = collections.defaultdict(dict)
    for p in proxy:
        if "conn" in p:
            by_conn[p["conn"]].setdefault(p["event"], p)
    accepts = [p for p in proxy if p.get("event") == "accepted"]
    for p in accepts:
        f = p["fault"]
        if f == "none":
            continue
        info = by_conn[p["conn"]]
        start = info.get("injected", p if f == "silent" else None)
        if start is None:
            results[f].append("not reached")
            continue
        if f == "wrong_key":
            # The session must outlive dropped frames: open for 15 s after the first (the
            # harness then ends it for the next fault).
            closed = info.get("closed")
            life = closed["ts"] - start["ts"] if closed else None
            survived = life is None or life >= 15000
            results[f].append("kept" if survived else f"lost after {life/1000:.1f} s ({closed.get('reason')})")
            if not survived:
                bad.append(f)
            continue
        nxt = next((a for a in accepts if a["ts"] > start["ts"] and a["fault"] == "none"), None)
        if nxt is None:
            results[f].append("no clean reconnection seen")
            # Only a fault that the end of the run cut short may lack one.
            if end_ts - start["ts"] > FAULT_LIMIT_MS.get(f, 10000):
                bad.append(f)
            continue
        took = nxt["ts"] - start["ts"]
        closed = info.get("closed", {}).get("reason", "")
        # A server that stops reading is to be left by the agent (its write deadline), not
        # ended by the server or the proxy.
        by_agent = f != "stop_reading" or closed in ("agent closed", "agent gone")
        results[f].append(f"{took/1000:.1f}s" + ("" if closed in ("", "cut", "agent closed", "agent gone")
                                                 else f" ({closed})"))
        if took > FAULT_LIMIT_MS.get(f, 10000) or closed in ("hold ended", "kicked") or not by_agent:
            bad.append(f)
    missed = [t["fault"] for t in timeline if t["what"] == "fault_missed"]
    row("every fault recovered within its limit", not bad and not missed and bool(faults),
        f"{len(faults)} faults injected: {dict(results)}" + (f"; failed: {bad}" if bad else "")
        + (f"; missed {missed}" if missed else ""))

    # 7. The agent follows the last valid configuration file.
    checks = [t for t in timeline if t["what"] == "confcheck"]
    answered = [t for t in checks if t["got"] != ""]
    stale = [t for t in answered if str(t["want"]) != t["got"]]
    row("agent follows the last valid configuration", bool(answered) and not stale,
        f"{len(checks)} checks, {len(answered)} answered, stale {[(t['want'], t['got']) for t in stale][:5]}")

    # 8. Configuration write-back under SIGKILL.
    kr = next((t for t in timeline if t["what"] == "killruns"), None)
    if kr:
        row("config write-back under SIGKILL parses, old or new", kr["bad"] == 0 and kr["runs"] > 0,
            f"{kr['runs']} runs: {kr['ok']} whole ({kr['old']} still old), {kr['bad']} broken, "
            f"killed while write-backs streamed {kr.get('during', '?')}, "
            f".bak left behind {kr['bak_left']}")

    # Notes from the agent log.
    log = os.path.join(w, "bin", "error.log")
    notes = collections.Counter()
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            for line in f:
                for needle in ("TcpSession.Send Write Failed", "Closing connection LastPackReceived",
                               "Error KRE197", "Config file not loaded", "panic", "fault"):
                    if needle in line:
                        notes[needle] += 1
    reqs = [t for t in timeline if t["what"] == "request"]
    req_fail = collections.Counter(t["id"] for t in reqs if t["rc"] != 0)
    confs = collections.Counter(t["shape"] for t in timeline if t["what"] == "conf")

    print()
    print(f"soak seed {run.get('seed')}, {run.get('minutes')} min, {len(ups) + 1} collector starts in the "
          f"restart phase, configuration writes {dict(confs)}, {len(reqs)} control requests "
          f"(unanswered by id: {dict(req_fail)})")
    print(f"agent log: {dict(notes)}")
    width = max(len(r[0]) for r in rows)
    print(f"\n| {'assertion'.ljust(width)} | result | detail |")
    print(f"|{'-' * (width + 2)}|--------|--------|")
    for name, res, detail in rows:
        print(f"| {name.ljust(width)} | {res}   | {detail} |")
    failed = [r for r in rows if r[1] == "FAIL"]
    print("\nsoak: " + ("FAILED: " + ", ".join(r[0] for r in failed) if failed else "all assertions passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
