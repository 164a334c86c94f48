#!/usr/bin/env bash
# A print system for the end-to-end print tests: CUPS with a default queue "tessaro-test" whose backend
# writes every job, unchanged (PDF straight through), into a folder.
#
#   bash tests/print-system.sh start   prints the folder the jobs land in
#   bash tests/print-system.sh stop
#
# Needs root (it installs cups-daemon and cups-client when missing and adds a CUPS backend).
set -euo pipefail

state=${TESSARO_PRINT_STATE:-/tmp/tessaro-print}
jobs=$state/jobs
queue=tessaro-test
backend=/usr/lib/cups/backend/tessarojobs

start() {
    if ! command -v cupsd >/dev/null || ! command -v lpadmin >/dev/null; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -q cups-daemon cups-client >&2 ||
            { apt-get update -q >&2 && apt-get install -y -q cups-daemon cups-client >&2; }
    fi
    mkdir -p "$state" "$jobs"
    chown lp "$jobs"
    chmod 0755 "$state"

    # Run as user lp by cupsd: "$6" is the job file when given, else the job comes on standard input.
    cat > "$backend" <<'SH'
#!/bin/sh
if [ $# -eq 0 ]; then
    echo 'direct tessarojobs "Unknown" "Tessaro test jobs"'
    exit 0
fi
dir=${DEVICE_URI#tessarojobs:}
out="$dir/job-$1"
if [ $# -ge 6 ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
printf '%s' "$3" > "$out.title"
mv "$out.part" "$out.pdf"
SH
    chown root:root "$backend"
    chmod 0755 "$backend"

    cat > "$state/tessaro-test.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESSARO.PPD"
*Manufacturer: "Tessaro"
*Product: "(Tessaro test printer)"
*ModelName: "Tessaro test printer"
*ShortNickName: "Tessaro test printer"
*NickName: "Tessaro test printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "12 12 583 830"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
PPD

    if ! lpstat -r 2>/dev/null | grep -q "is running"; then
        mkdir -p /run/cups
        /usr/sbin/cupsd -f > "$state/cupsd.log" 2>&1 &
        echo $! > "$state/cupsd.pid"
        for _ in $(seq 1 100); do
            lpstat -r 2>/dev/null | grep -q "is running" && break
            sleep 0.1
        done
    fi
    lpstat -r | grep -q "is running" || { echo "cupsd did not start" >&2; exit 1; }

    lpadmin -p "$queue" -E -v "tessarojobs:$jobs" -P "$state/tessaro-test.ppd"
    lpadmin -d "$queue"
    lpoptions -d "$queue" >/dev/null
    echo "$jobs"
}

stop() {
    lpadmin -x "$queue" 2>/dev/null || true
    if [ -f "$state/cupsd.pid" ]; then
        pid=$(cat "$state/cupsd.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        rm -f "$state/cupsd.pid"
    fi
    rm -f "$backend"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
