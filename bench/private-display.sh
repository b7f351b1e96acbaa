# Sourced by the benchmarks that run the built app: a temporary folder `work`, the processes started into `pids`
# (ended in reverse order on exit, with the folder), and a private X display (Xvfb) in DISPLAY for Qt's xcb.
work="$(mktemp -d)"
pids=()
finish() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        if kill -0 "${pids[i]}" 2>/dev/null; then
            kill "${pids[i]}" 2>/dev/null || true
            wait "${pids[i]}" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap finish EXIT

# A display of our own: its number comes back on a pipe.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME WISPDECK_SETTINGS AT_SPI_BUS_ADDRESS

# A private session bus (its accessibility bus starts on demand) in DBUS_SESSION_BUS_ADDRESS.
start_session_bus() {
    rm -f "$work/bus-address"
    dbus-daemon --session --nofork --print-address=1 >"$work/bus-address" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/bus-address" ] && break
        sleep 0.1
    done
    export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus-address")"
}

# Waits up to 10 s for a file to have content; false when it does not.
wait_for_file() {
    for _ in $(seq 100); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    [ -s "$1" ]
}

# Starts a browser showing the address $1 as the Claude app, into `pids`. It runs under the Claude app's program name,
# which is how the app is recognised among the processes: a link to its program (hard, so that the process's own path
# carries the name; a copy where that cannot be) beside links to its resources, which it finds next to its program.
# "$work/no-apps" is an empty folder for a data home without desktop entries.
start_claude_browser() {
    mkdir -p "$work/browser" "$work/no-apps"
    for file in /usr/lib/chromium/*; do
        ln -s "$file" "$work/browser/"
    done
    rm "$work/browser/chromium"
    ln /usr/lib/chromium/chromium "$work/browser/claude-desktop" 2>/dev/null ||
        cp /usr/lib/chromium/chromium "$work/browser/claude-desktop"
    "$work/browser/claude-desktop" --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --disable-dev-shm-usage --password-store=basic \
        --disable-features=HttpsUpgrades --force-renderer-accessibility \
        --host-resolver-rules="MAP claude.ai 127.0.0.1" --user-data-dir="$work/profile" \
        --app="$1" >/dev/null 2>&1 &
    pids+=($!)
}

# Starts the built app ($build/wispdeck) in the fresh home $1, into `pids`; sets `app`, and `app_port` and `token`
# once its server has written them (both empty when it did not within 10 s). `get PATH` asks its server.
start_app() {
    local home="$1"
    mkdir -p "$home"
    # No desktop entries: the browser is then known by its program name alone.
    HOME="$home" XDG_DATA_DIRS="$work/no-apps" "$build/wispdeck" >"$work/app.log" 2>&1 &
    app=$!
    pids+=($app)
    app_port=""
    token=""
    for _ in $(seq 200); do
        app_port="$(cat "$home/.local/share/Wispdeck/port" 2>/dev/null || true)"
        token="$(cat "$home/.local/share/Wispdeck/token" 2>/dev/null || true)"
        [ -n "$app_port" ] && [ -n "$token" ] && return 0
        sleep 0.05
    done
    app_port=""
}
get() {
    curl -s -m 30 -H "x-wispdeck-token: $token" "http://127.0.0.1:$app_port$1" || true
}
