#!/usr/bin/env python3
"""Live progress of the demo, read from the engine's JSON Lines export.

  progress.py RUN_DIR TOPOLOGY [--bound SECONDS]

Prints one line whenever the figures change (at most every few seconds):
hosts found, scans done and pending, hosts classified, elapsed time. When
every lab host is found and its scan plan is done (and every host with an
expected class, host.<name>.expected_class in the topology, has a class, or
the last answers have had a moment to come), or after the bound, prints one table of all hosts and the time each got its first
classification, then ends. The engine's console stays the user's.
"""
import json
import os
import sys
import time

POLL_SECONDS = 2
LINE_EVERY_SECONDS = 5
ANSWER_GRACE_SECONDS = 15


def read_topology(path):
    facts = {}
    with open(path, encoding="utf-8") as topology:
        for line in topology:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, value = line.split("=", 1)
            facts[key] = value
    return facts


def lab_hosts(facts):
    """(name, ip, mac, expected class or '') of every lab host but the agent."""
    hosts = []
    for name in (facts["local_hosts"] + " " + facts["remote_hosts"]).split():
        if name == facts["agent"]:
            continue
        hosts.append((name, facts["host.%s.ip" % name], facts["host.%s.mac" % name].upper(),
                      facts.get("host.%s.expected_class" % name, "")))
    return hosts


def read_devices(path):
    devices = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as export:
            for line in export:
                try:
                    device = json.loads(line)
                except ValueError:
                    continue
                if device.get("ip"):
                    devices[device["ip"]] = device
    except OSError:
        pass
    return devices


def best(device):
    answers = device.get("classifications") or []
    return answers[0] if answers else {}


def minutes(seconds):
    return "%d:%02d" % (seconds // 60, seconds % 60)


def write_summary(path, hosts, devices, first_answer, started):
    """The table's facts as tab-separated lines, for scripts (the demo's test)."""
    with open(path + ".tmp", "w", encoding="utf-8") as summary:
        summary.write("host\tip\tfound\tclass\texpected\tfirst_answer_seconds\n")
        for name, ip, _, expected in hosts:
            device = devices.get(ip)
            first = "%d" % (first_answer[ip] - started) if ip in first_answer else ""
            summary.write("\t".join([name, ip, "yes" if device else "no", best(device or {}).get("class", ""),
                                      expected, first]) + "\n")
    os.replace(path + ".tmp", path)


def print_table(hosts, devices, first_answer, started):
    rows = [("host", "IP", "MAC", "names", "open ports", "vendor", "model", "class", "score", "expected",
             "first answer")]
    for name, ip, mac, expected in hosts:
        device = devices.get(ip, {})
        answer = best(device)
        names = sorted(set(device.get("dns_names", []) + device.get("netbios_names", []) +
                           device.get("dhcp_host_names", [])))
        ports = ["%d/tcp" % p for p in device.get("tcp_ports", [])] + \
                ["%d/udp" % p for p in device.get("udp_ports", [])]
        found = device.get("mac") or ("" if not device else "?")
        first = minutes(int(first_answer[ip] - started)) if ip in first_answer else "-"
        rows.append((name, ip if device else ip + " (not found)", found, " ".join(names), " ".join(ports),
                     answer.get("vendor", ""), answer.get("model", ""), answer.get("class", ""),
                     str(answer.get("score", "")) if answer else "", expected or "(none)", first))
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    print()
    for index, row in enumerate(rows):
        print("  ".join(text.ljust(widths[column]) for column, text in enumerate(row)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    print(flush=True)


def main():
    run_dir, topology = sys.argv[1], sys.argv[2]
    bound = 600
    if len(sys.argv) > 4 and sys.argv[3] == "--bound":
        bound = int(sys.argv[4])
    hosts = lab_hosts(read_topology(topology))
    export = os.path.join(run_dir, "output", "devices.jsonl")
    started = time.time()
    first_answer = {}
    last_figures = None
    last_line = 0.0
    plans_done_at = None
    while True:
        now = time.time()
        devices = read_devices(export)
        found = [ip for _, ip, _, _ in hosts if ip in devices]
        done = sum(devices[ip].get("scans", {}).get("done", 0) for ip in found)
        pending = sum(devices[ip].get("scans", {}).get("pending", 0) for ip in found)
        for ip in found:
            if ip not in first_answer and best(devices[ip]).get("class"):
                first_answer[ip] = now
        classified = sum(1 for ip in found if best(devices[ip]).get("class"))
        figures = (len(found), done, pending, classified)
        if figures != last_figures and now - last_line >= LINE_EVERY_SECONDS:
            print("[demo %s] hosts found %d/%d, scans done %d, pending %d, hosts classified %d/%d" %
                  (minutes(int(now - started)), len(found), len(hosts), done, pending, classified, len(hosts)),
                  flush=True)
            last_figures, last_line = figures, now
        expected = [ip for _, ip, _, cls in hosts if cls]
        every_expected_class = all(best(devices.get(ip, {})).get("class") for ip in expected)
        plans_done = len(found) == len(hosts) and all(
            devices[ip].get("scans", {}).get("pending", 1) == 0 and devices[ip].get("scans", {}).get("done", 0) > 0
            for ip in found)
        if not plans_done:
            plans_done_at = None
        elif plans_done_at is None:
            plans_done_at = now
        # The last answers are asked for as the plans end: give them a moment.
        settled = plans_done_at is not None and now - plans_done_at >= ANSWER_GRACE_SECONDS
        if (plans_done and every_expected_class) or settled or now - started > bound:
            if now - started > bound:
                print("[demo] stopped waiting after %s; the table shows what is known." % minutes(bound))
            devices = read_devices(export)
            print_table(hosts, devices, first_answer, started)
            write_summary(os.path.join(run_dir, "demo-table.tsv"), hosts, devices, first_answer, started)
            print("The engine goes on; its console takes commands (help, device list, exit).", flush=True)
            return 0
        time.sleep(POLL_SECONDS)


if __name__ == "__main__":
    sys.exit(main())
