# shellcheck shell=sh disable=SC2034,SC2154 # variables shared with the caller
# The real-browser rig, shared by scripts/run and the real_browser test (sourced, POSIX sh):
# a virtual display when there is none, a throwaway certificate, the local https site,
# Debian's Chromium standing in for Edge in a Wine prefix, and the end of all of it.
# Everything started is recorded and ended by rig_stop, on every path out.

# The caller sets rigRepo, the repository's root.
rigHere=$rigRepo/tests/browser

# rig_start WORK: a fresh folder for the rig's files.
rig_start() {
  rigWork=$1
  rm -rf "$rigWork"
  mkdir -p "$rigWork"
  rigPids=""
  rigPrefix=""
  # Chromium's crash handlers name no profile; the ones that are new at the end are ours.
  rigCrashHandlers=" $(pgrep -f chrome_crashpad_handler | tr '\n' ' ') "
  trap 'rig_stop' EXIT
  trap 'exit 130' INT TERM
}

rig_stop() {
  status=$?
  # The browsers: every Chromium that runs with a profile inside the rig's prefix.
  if [ -n "$rigPrefix" ]; then
    pkill -f -- "--user-data-dir=$rigPrefix/" 2>/dev/null || true
    pkill -f -- "chromium.*$rigWork/" 2>/dev/null || true
    WINEPREFIX=$rigPrefix wineserver -k 2>/dev/null || true
  fi
  for pid in $rigPids $(pgrep -f chrome_crashpad_handler); do
    case $rigCrashHandlers in
      *" $pid "*) ;;
      *) kill "$pid" 2>/dev/null || true ;;
    esac
  done
  for pid in $rigPids; do
    wait "$pid" 2>/dev/null || true
  done
  return "$status"
}

rig_track() { rigPids="$rigPids $1"; }

# rig_display usual|virtual: DISPLAY as it is when an X server answers there, else (or always,
# with "virtual") a new virtual one. Sets rigDisplay, and rigVirtual to yes or no.
rig_display() {
  if [ "${1:-}" != virtual ] && [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
    rigDisplay=$DISPLAY
    rigVirtual=no
    return 0
  fi
  # -noreset: an X server resets whenever its last client leaves, and refuses connections
  # meanwhile. The rig polls with xdotool, so a browser starting just then found "Missing X
  # server" and exited (measured: 20 of 400 connections refused beside such polling without
  # it, 0 of 400 with it).
  Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$rigWork/display" \
    2>"$rigWork/xvfb.log" &
  rig_track $!
  i=0
  while [ ! -s "$rigWork/display" ] && [ "$i" -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ -s "$rigWork/display" ] || { echo "rig: Xvfb did not start" >&2; return 1; }
  rigDisplay=":$(cat "$rigWork/display")"
  rigVirtual=yes
}

# rig_site PORT SECONDS: the test site on https://127.0.0.1:PORT/, with a certificate made
# now, its key's hash in rigSpki; requests are logged to $rigWork/requests.
rig_site() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$rigWork/site.key" -out "$rigWork/site.crt" 2>/dev/null
  rigSpki=$(openssl x509 -in "$rigWork/site.crt" -pubkey -noout |
    openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
  : >"$rigWork/requests"
  python3 "$rigHere/site.py" "$1" "$rigWork/site.crt" "$rigWork/site.key" \
    "$rigWork/requests" "$2" 2>"$rigWork/site.log" &
  rig_track $!
  i=0
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "rig: the site did not come up on port $1" >&2; return 1; }
    sleep 0.1
  done
}

# rig_prefix PREFIX: a Wine prefix with the stand-in at Edge's install path.
rig_prefix() {
  rigPrefix=$(realpath -m "$1")
  "$rigRepo/scripts/wine-run" "$rigPrefix" hostname.exe >/dev/null
  edge="$rigPrefix/drive_c/Program Files (x86)/Microsoft/Edge/Application"
  mkdir -p "$edge"
  cp "$rigHere/edge-standin" "$edge/msedge.exe"
  chmod +x "$edge/msedge.exe"
}

# rig_launch EXE: starts the launcher as a double-click would, with the prefix's own
# environment; returns its exit status. Wine's error channel stays on: a start that Wine
# itself refuses (seen once in a full run beside the soak: an exit status of 1) says why.
rig_launch() {
  BRINDLEMOOR_WINEDEBUG=err+all \
    BRINDLEMOOR_STANDIN_DISPLAY=$rigDisplay BRINDLEMOOR_STANDIN_SPKI=$rigSpki \
    BRINDLEMOOR_STANDIN_LOG=$rigWork/browser.log \
    "$rigRepo/scripts/wine-run" "$rigPrefix" "$1"
}

# The browser windows on the display, mapped ones only, one id a line.
rig_windows() {
  DISPLAY=$rigDisplay xdotool search --onlyvisible --class chromium 2>/dev/null || true
}

# rig_wait_windows COUNT SECONDS: waits until COUNT windows are mapped.
rig_wait_windows() {
  i=0
  while [ "$(rig_windows | wc -l)" -lt "$1" ]; do
    i=$((i + 1))
    [ "$i" -lt $(($2 * 10)) ] || return 1
    sleep 0.1
  done
}

# rig_shot WINDOW FILE.ppm: the window's pixels, or the whole screen for "root".
rig_shot() {
  if [ "$1" = root ]; then
    DISPLAY=$rigDisplay xwd -silent -root | xwdtopnm >"$2" 2>/dev/null
  else
    DISPLAY=$rigDisplay xwd -silent -id "$1" | xwdtopnm >"$2" 2>/dev/null
  fi
}

# The profile folder of the prefix's own LocalAppData for the one-word name NAME.
rig_profile() {
  echo "$rigPrefix/drive_c/users/$(id -un)/AppData/Local/$1/Browser"
}
