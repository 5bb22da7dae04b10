#!/usr/bin/env python3
"""Classification quality on real traffic: a capture file and its labels.

Starts the bundled service (kelvane-classifyd) on loopback over HTTPS with a
throw-away CA made for this run, runs `tollard -r CAPTURE` against it in a
scratch folder (nothing is sent on any network: -r only reads the file, and
the service listens on 127.0.0.1), reads the engine's devices.jsonl and
compares each labelled device's best answer with its label.

  realeval [--tollard PATH] [--classifyd PATH] [--rules DIR]... [--keep DIR]
           LABELS CAPTURE [CAPTURE...]

LABELS is a tab-separated file: mac, product, maker, class, kind ('#'
lines are comments), as ../shared/data/smart-home/labels.tsv. The figures
follow the profile evaluation (bench/classeval):
  - vendor accuracy: answered vendor is the label's maker (case, spaces and
    punctuation aside; a brand's owner in parentheses is accepted, and a
    module's maker, "(Tuya module)", is accepted and counted apart);
  - class accuracy: the answered class is acceptable: the finer class the
    label's kind maps to, or the label's class (its coarse family);
  - wrong classes: a class answered that is not acceptable;
  - no class is neither right nor wrong (it lowers accuracy only);
  - model rate: devices answered with a model (printed beside the product).
A labelled device that never shows in the capture is listed and not scored
(the labels cover two captures of one home, not every device in each); one
that shows but gets no answer counts as answered with nothing.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOLLARD = "@TOLLARD_PATH@"
CLASSIFYD = "@CLASSIFYD_PATH@"

# The labels' kinds and the service's finer classes (server/rules/classes.txt):
# a video doorbell is a camera; a sprinkler controller is a garden appliance.
KIND_CLASSES = {
    "plug": "smart_plug",
    "light": "light",
    "bulb": "light",
    "sensor": "sensor",
    "hub": "hub",
    "bridge": "hub",
    "thermostat": "thermostat",
    "lock": "lock",
    "alarm": "alarm",
    "siren": "alarm",
    "appliance": "appliance",
    "controller": "appliance",
    "vacuum": "appliance",
    "scale": "health",
    "health": "health",
    "speaker": "voice_assistant",
    "voice_assistant": "voice_assistant",
    "doorbell": "camera",
    "camera": "camera",
    "phone": "phone",
    "tablet": "tablet",
    "tv": "smart_tv",
    "printer": "printer",
    "computer": "computer",
    "media_player": "media_player",
}


def folded(name):
    return re.sub(r"[^a-z0-9]", "", name.lower())


class Label:
    def __init__(self, fields):
        self.mac = fields[0].strip().lower()
        self.product, self.maker, self.coarse, self.kind = (f.strip() for f in fields[1:5])
        self.acceptable = {self.coarse}
        if self.kind in KIND_CLASSES:
            self.acceptable.add(KIND_CLASSES[self.kind])
        elif self.kind:
            self.acceptable.add(self.kind)
        # "Blink (Amazon)": the brand or its owner; "HBN (Tuya module)": the
        # brand, or the module's maker (counted apart); "Google Nest": the
        # brand's owner or the brand alone.
        brand, _, inner = self.maker.partition("(")
        brand, inner = brand.strip(), inner.rstrip(")").strip()
        self.vendors = {folded(brand)} | {folded(w) for w in brand.split() if len(brand.split()) > 1}
        self.module_vendors = set()
        if inner.lower().endswith(" module"):
            self.module_vendors.add(folded(inner[: -len(" module")]))
        elif inner:
            self.vendors.add(folded(inner))


def read_labels(path):
    labels = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 5:
                labels.append(Label(fields))
    return labels


def make_certificates(folder):
    """A CA for this run only and a certificate for 127.0.0.1 signed by it."""
    run = lambda *args: subprocess.run(args, cwd=folder, check=True, capture_output=True, timeout=60)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", "ca.key", "-out",
        "RootCert.pem", "-subj", "/CN=realeval CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
        "/CN=localhost")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "RootCert.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def start_service(folder, classifyd, rules):
    """The service on 127.0.0.1, any free port; returns (process, port)."""
    argv = [classifyd, "--cert", "server.pem", "--key", "server.key", "--https-host", "127.0.0.1",
            "--https-port", "0", "--no-http", "--db", "feedback.db", "--workers", "2"]
    for directory in rules:
        argv += ["--rules", directory]
    log = open(os.path.join(folder, "classifyd.log"), "w+")
    process = subprocess.Popen(argv, cwd=folder, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        log.seek(0)
        found = re.search(r"HTTPS on 127\.0\.0\.1:(\d+)", log.read())
        if found:
            return process, int(found.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.1)
    log.seek(0)
    process.kill()
    process.wait(timeout=10)
    raise RuntimeError("kelvane-classifyd did not start:\n" + log.read())


def stop_service(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


def replay(folder, tollard, port, captures):
    """tollard -r in the scratch folder; returns its devices, keyed by MAC."""
    with open(os.path.join(folder, "scanner.conf"), "w") as f:
        f.write(f"classification_server=127.0.0.1:{port}\nreport_dir={folder}/output\n"
                f"logfile={folder}/scanner.log\n")
    result = subprocess.run([tollard, "-c", "scanner.conf", "-r", *captures], cwd=folder, capture_output=True,
                            text=True, errors="replace", timeout=900)
    with open(os.path.join(folder, "tollard.out"), "w") as f:
        f.write(result.stdout + result.stderr)
    if result.returncode != 0:
        raise RuntimeError(f"tollard -r ended with status {result.returncode}:\n{result.stderr[-2000:]}")
    devices = {}
    with open(os.path.join(folder, "output", "devices.jsonl"), encoding="utf-8", errors="replace") as f:
        for line in f:
            device = json.loads(line)
            if device.get("mac"):
                devices[device["mac"].lower()] = device
    summary = [l for l in result.stdout.splitlines() if "frames" in l and ("devices" in l or "/s" in l)]
    return devices, summary


def best_answer(device):
    if not device or not device.get("classifications"):
        return 0, "", "", ""
    best = max(device["classifications"], key=lambda c: c.get("score", 0))
    return best.get("score", 0), best.get("vendor", ""), best.get("class", ""), best.get("model", "")


def evidence_sent(device):
    """The evidence families a device gave beyond its addresses, with counts:
    what its answer could draw on."""
    counts = {name: n for name, n in (device or {}).get("evidence", {}).items()
              if name not in ("ip_address", "mac_address", "subnet")}
    return ", ".join(f"{name} {n}" for name, n in sorted(counts.items())) or "its addresses only"


def evaluate(labels, devices):
    rows, tally = [], dict(vendor=0, module_vendor=0, right=0, wrong=0, none=0, model=0, seen=0)
    for label in labels:
        device = devices.get(label.mac)
        if device is None:
            rows.append((label, False, 0, "", "", "", "", "", ""))
            continue
        tally["seen"] += 1
        score, vendor, klass, model = best_answer(device)
        if folded(vendor) in label.vendors and vendor:
            vendor_mark = "ok"
            tally["vendor"] += 1
        elif vendor and folded(vendor) in label.module_vendors:
            vendor_mark = "ok (module maker)"
            tally["vendor"] += 1
            tally["module_vendor"] += 1
        else:
            vendor_mark = "WRONG" if vendor else "none"
        if not klass:
            class_mark = "none"
            tally["none"] += 1
        elif klass in label.acceptable:
            class_mark = "ok"
            tally["right"] += 1
        else:
            class_mark = "WRONG"
            tally["wrong"] += 1
        tally["model"] += bool(model)
        rows.append((label, device is not None, score, vendor, vendor_mark, klass, class_mark, model,
                     evidence_sent(device)))
    return rows, tally


def report(title, labels, rows, tally, summary, extra_devices):
    n = tally["seen"]
    print(f"== {title}")
    for line in summary:
        print(f"   tollard: {line.strip()}")
    print(f"   {n} of {len(labels)} labelled devices in the capture; {extra_devices} other devices in the capture (not scored)")
    print(f"   {'mac':17}  {'expected vendor / class':40}  {'answered vendor / class / model (score)':s}")
    for label, seen, score, vendor, vendor_mark, klass, class_mark, model, sent in rows:
        expected = f"{label.maker} / {'|'.join(sorted(label.acceptable))}"
        if not seen:
            answered = "(not in the capture: not scored)"
        else:
            answered = (f"{vendor or '-'} [{vendor_mark}] / {klass or '-'} [{class_mark}] / {model or '-'} "
                        f"({score})")
        print(f"   {label.mac:17}  {expected:40}  {answered}")
        print(f"   {'':17}  {'  ' + label.product:40}  {'  evidence: ' + sent if seen else ''}")
    rate = lambda k: tally[k] / n if n else 0.0
    print(f"   vendor accuracy  {rate('vendor'):.3f}  ({tally['vendor']} of {n}; {tally['module_vendor']} of them "
          f"by the module's maker; {(tally['vendor'] - tally['module_vendor']) / n if n else 0:.3f} without those)")
    print(f"   class accuracy   {rate('right'):.3f}  ({tally['right']} of {n} with an acceptable class)")
    print(f"   wrong classes    {rate('wrong'):.3f}  ({tally['wrong']} of {n})")
    print(f"   no class         {rate('none'):.3f}  ({tally['none']} of {n})")
    print(f"   model rate       {rate('model'):.3f}  ({tally['model']} of {n} answered with a model)")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("labels")
    parser.add_argument("captures", nargs="+")
    parser.add_argument("--tollard", default=TOLLARD)
    parser.add_argument("--classifyd", default=CLASSIFYD)
    parser.add_argument("--rules", action="append", default=[], help="extra rule directory for the service")
    parser.add_argument("--together", action="store_true", help="read all captures in one run (else one run each)")
    parser.add_argument("--keep", help="keep the scratch folders under this directory")
    args = parser.parse_args()
    for program in (args.tollard, args.classifyd):
        if not os.access(program, os.X_OK):
            sys.exit(f"realeval: {program} is not an executable program (build tollard and kelvane-classifyd)")
    labels = read_labels(args.labels)
    if not labels:
        sys.exit(f"realeval: no labels in {args.labels}")
    runs = [args.captures] if args.together else [[c] for c in args.captures]
    scratch = tempfile.mkdtemp(prefix="realeval-", dir=args.keep)
    ok = True
    try:
        make_certificates(scratch)
        service, port = start_service(scratch, args.classifyd, args.rules)
        try:
            for index, captures in enumerate(runs):
                folder = os.path.join(scratch, f"run{index}")
                os.makedirs(folder)
                shutil.copy(os.path.join(scratch, "RootCert.pem"), folder)
                try:
                    devices, summary = replay(folder, args.tollard, port, [os.path.abspath(c) for c in captures])
                except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
                    print(f"== {' '.join(captures)}: {e}")
                    ok = False
                    continue
                rows, tally = evaluate(labels, devices)
                extra = len(set(devices) - {label.mac for label in labels})
                report(" + ".join(os.path.basename(c) for c in captures), labels, rows, tally, summary, extra)
        finally:
            stop_service(service)
    finally:
        if args.keep:
            print(f"scratch folders kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
