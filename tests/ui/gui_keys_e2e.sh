#!/usr/bin/env bash
# kestrel.exe driven with real keys (xdotool on the X display Wine draws on), as a D-pad and
# keyboard user drives it, on a fresh SA-11x0 and a fresh PXA-2x0 handheld (no kestrel.cnf;
# the probe kernel on the card as corvid.gz): from the Boot button the keys go to the tab
# strip, turn the pages with Down, Down and Up to the Option page, check Auto Boot and type
# 12 into its seconds field, turn back to the Main page with Ctrl+Shift+Tab, choose
# "\Storage Card\" in the directory box with Down, find the Boot button again with Tab and
# Shift+Tab, and press it with Return. The first Boot must hand over (the platform is the
# handheld's own), kestrel.cnf must hold 12 seconds, and the host build's kestrel must boot the
# hand-off image in QEMU to "probe: all checks passed".
#   gui_keys_e2e.sh HOST_KESTREL WINE_RUN WINE_PREFIX KESTREL_EXE PROBE_SA11X0 PROBE_PXA2X0
set -u

[ $# -eq 6 ] || { echo "usage: $0 HOST_KESTREL WINE_RUN WINE_PREFIX KESTREL_EXE PROBE_SA11X0 PROBE_PXA2X0" >&2; exit 64; }
host=$1 wine_run=$2 prefix=$3 exe=$4 probe_sa=$5 probe_pxa=$6
for f in "$host" "$exe" "$probe_sa" "$probe_pxa"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (the host program comes from: cmake --preset host && cmake --build --preset host --target kestrel)" >&2; exit 1; }
done
for tool in xvfb-run xdotool; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (make deps)" >&2; exit 1; }
done

# The keys need the display the program draws on: the rest of the script runs inside one.
if [ -z "${KESTREL_KEYS_INNER:-}" ]; then
  export KESTREL_KEYS_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$@"
fi

work=$(mktemp -d /tmp/kestrel-gui-keys-XXXXXX)
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
status=0

# A little-endian 32-bit word of a file at a byte offset.
word() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

boot() {
  local platform=$1 probe=$2 cpu=$3
  local dir="$work/$(echo "$platform" | tr -c 'A-Za-z0-9' '_')"
  local hh="$dir/handheld" image="$dir/handoff.img" out="$dir/kestrel.exe.log"
  mkdir -p "$dir"
  echo "== $platform"
  "$host" handheld init "$hh" --platform "$platform" >/dev/null || { echo "FAIL: handheld init"; return 1; }
  gzip -n -9 -c "$probe" >"$hh/Storage Card/corvid.gz" || return 1

  KESTREL_HANDHELD="Z:$hh" KESTREL_HANDOFF="Z:$image" KESTREL_MESSAGE_BOX=yes \
    timeout 180 "$wine_run" --prefix "$prefix" -- "$exe" >"$out" 2>&1 &
  program=$!
  local window=""
  for _ in $(seq 1 240); do
    window=$(xdotool search --name '^KESTREL Build' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.5
  done
  [ -n "$window" ] || { echo "FAIL: the window did not appear"; cat "$out"; return 1; }
  sleep 2
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.5
  # Boot -> tab strip; Main -> Option -> Console -> Option; Auto Boot on; 12 seconds; back to
  # Main (the focus goes to the directory box); entry 4 of the list; to the page's last
  # control, the tab strip, Cancel, Boot; press it.
  xdotool key --delay 250 shift+Tab Down Down Up Tab space Tab 1 2 ctrl+shift+Tab Down Down Down Down \
    shift+Tab Tab shift+Tab shift+Tab Return
  wait "$program"
  local rc=$?
  program=""
  cat "$out"
  if [ $rc -ne 0 ]; then echo "FAIL: kestrel.exe exited with $rc (124: still running after 180 s)"; return 1; fi
  [ -s "$image" ] || { echo "FAIL: kestrel.exe exited with 0 but wrote no hand-off image"; return 1; }
  local cnf="$hh/Storage Card/kestrel.cnf"
  [ "$(word "$cnf" 1616)" = 12 ] || { echo "FAIL: kestrel.cnf holds $(word "$cnf" 1616) auto-boot seconds, not 12"; return 1; }
  [ "$(word "$cnf" 1064)" = "$cpu" ] || { echo "FAIL: kestrel.cnf names the processor $(word "$cnf" 1064), not $cpu"; return 1; }

  local run="$dir/qemu.log"
  "$host" handoff run "$image" --timeout 120 >"$run" 2>&1
  rc=$?
  grep -E '^probe: ' "$run"
  if [ $rc -ne 0 ]; then echo "FAIL: kestrel handoff run exited with $rc"; tail -n 20 "$run"; return 1; fi
  grep -qx 'probe: all checks passed' "$run" || { echo "FAIL: no \"probe: all checks passed\""; return 1; }
  echo "ok: $platform"
}

boot "Compaq iPAQ H3600" "$probe_sa" $((0x0C108000)) || status=1
boot "Compaq iPAQ H3900" "$probe_pxa" $((0x0C204000)) || status=1
exit $status
