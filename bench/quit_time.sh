#!/usr/bin/env bash
# How long the running app takes to quit while its bridge is busy with a long chat. Starts the built wispdeck in a
# temporary home on a private X display (Xvfb) and a private session bus (whose accessibility bus starts on
# demand), beside a Chromium copy that runs under the Claude app's program name and shows a chat of QUIT_MESSAGES
# messages (700) whose approval prompt is its last item. Each case ends the app with SIGTERM at a busy moment and
# prints the milliseconds from the signal to the process's end, and its exit status:
#   first-read   1.5 s after start-up: the mirror's first read of the long chat
#   dump         during /debug/claude-ui, a read of every window of the app
#   usage        during /debug/refresh-usage, a detailed usage read that presses the app's buttons
#   typing       during /debug/probe-typing, which types into the chat's message box and waits between tries
#   quiet        the chat read and its approval card shown, nothing changing
#
# Goal: each under 500 ms. Usage: bench/quit_time.sh [build dir]. QUIT_RUNS (3) repeats each case.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${WISPDECK_BUILD_DIR:-$root/build}}"
messages="${QUIT_MESSAGES:-700}"
runs="${QUIT_RUNS:-3}"
chat="0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"

source "$root/bench/private-display.sh"

start_session_bus
# Assistive technology on before the browser starts, as on a desktop with a screen reader.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

# The chat page, served from loopback; the page's requests for commands are held open and never answered.
python3 - "$root/tests/fixtures/claude-app/long-chat.html" >"$work/web-port" 2>/dev/null <<'EOF' &
import http.server, sys, threading, time
page = open(sys.argv[1], 'rb').read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith('/cmd'):
            time.sleep(3600)
            return
        self.send_response(200)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
pids+=($!)
wait_for_file "$work/web-port" || { echo "the page server did not start" >&2; exit 1; }
port="$(head -1 "$work/web-port")"

start_claude_browser "http://claude.ai:$port/chat/$chat?n=$messages"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Waits until the approval at the end of the chat is on a card: the whole chat has been read.
wait_read() {
    for _ in $(seq 240); do
        [[ "$(get /debug/state)" == *chatApproval* ]] && return 0
        sleep 0.5
    done
    echo "the chat was never read" >&2
    return 1
}
# SIGTERM now; the time until the process has ended, and its status (killed after 5 s when it never ends).
term() {
    local t0 t1 status
    t0="$(now_ms)"
    kill -TERM "$app"
    for _ in $(seq 500); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.01
    done
    if kill -0 "$app" 2>/dev/null; then
        kill -KILL "$app"
        wait "$app" 2>/dev/null || true
        echo "$1: still running 5 s after SIGTERM (killed)"
        return
    fi
    t1="$(now_ms)"
    status=0
    wait "$app" || status=$?
    echo "$1: $((t1 - t0)) ms (exit $status)"
}

# The browser builds its tree once the page has loaded.
sleep 8
for run in $(seq "$runs"); do
    start_app "$work/home-first-$run"
    sleep 1.5
    term first-read

    for case in dump usage typing quiet; do
        start_app "$work/home-$case-$run"
        wait_read
        case "$case" in
        dump) get /debug/claude-ui >/dev/null & ;;
        usage) get /debug/refresh-usage >/dev/null ;;
        typing) get "/debug/probe-typing?session=$chat" >/dev/null & ;;
        quiet) ;;
        esac
        sleep 0.4
        term "$case"
    done
done
