#!/usr/bin/env bash
# The Claude app bridge's quiet cost in the running app. Starts, on a private X display (Xvfb) with a private session
# bus and its accessibility bus enabled, a Chromium window standing in for the Claude app (run under the app's
# program name) on a chat page served from loopback (bench/chat-page-server.py), waits until the page is shown,
# then starts the built wispdeck in a temporary home. Once the app shows the approval at the end of the chat (its
# first read), it samples every thread's CPU each second for QUIET_SECONDS, nothing on the page changing, and
# prints per second the CPU of every thread but the GUI thread (the process's main thread), then the average,
# the longest run of 3 s or more above 10 % of a core, and each thread's share. Afterwards it checks that the
# approval is still shown, and times how long the app takes to see the approval go, come back, and a new message
# (each asked of the page at once; read from /debug/state every 20 ms).
#
# Goal: every thread but the GUI thread at most 0.5 % of one core on average over 330 s, the same at 350 and at 700
# messages; no run of 3 s or more above 10 % of a core; each change seen within 1 s.
# Usage: bench/bridge_quiet.sh [build dir]. QUIET_SHAPE: divs (the default: messages in plain <div>s, the approval
# after the composer), articles (tests/fixtures/claude-app/long-chat.html: messages in <article>s, the approval the
# list's last item), plain (that page in plain containers) or scroll (tests/fixtures/claude-app/moving-chat.html:
# messages in plain <div>s inside a scrolling container, the approval its last item; the page then also moves in
# place to other chats and renders its container anew, and the time until the app follows is printed). QUIET_MESSAGES (350), QUIET_SECONDS (330).
# QUIET_PER_SECOND=0 leaves out the per-second lines. Each run has its own display, buses and (where it can be made)
# process namespace: several may run at once.
set -euo pipefail
# The app finds the Claude app among the machine's processes: a run has a process namespace of its own where one can
# be made, so that runs at once (and tests that run Chromium under that name) do not take each other's browser.
if [ -z "${QUIET_ALONE:-}" ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    QUIET_ALONE=1 exec unshare --pid --fork --kill-child --mount-proc "$0" "$@"
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${WISPDECK_BUILD_DIR:-$root/build}}"
shape="${QUIET_SHAPE:-divs}"
messages="${QUIET_MESSAGES:-350}"
seconds="${QUIET_SECONDS:-330}"
per_second="${QUIET_PER_SECOND:-1}"
chat="0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"

source "$root/bench/private-display.sh"

start_session_bus
# Assistive technology on before the browser starts, as on a desktop with a screen reader.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

python3 "$root/bench/chat-page-server.py" "$work/web-port" "$shape" "$messages" $((seconds + 600)) "$chat" &
pids+=($!)
wait_for_file "$work/web-port" || { echo "the page server did not start" >&2; exit 1; }
web="$(cat "$work/web-port")"

start_claude_browser "http://claude.ai:$web/chat/$chat"
# The page is shown, and its tree built, before the app starts.
sleep 10

started="$(date +%s%N)"
start_app "$work/home"
[ -n "$app_port" ] || { echo "wispdeck did not start" >&2; cat "$work/app.log" >&2; exit 1; }
shows_approval() {
    [[ "$(get /debug/state)" == *chatApproval* ]]
}
for _ in $(seq 1200); do
    shows_approval && break
    sleep 0.05
done
shows_approval || { echo "the approval at the end of the chat was never shown" >&2; exit 1; }
first_read_ms=$((($(date +%s%N) - started) / 1000000))

echo "page: $shape, $messages messages; approval shown ${first_read_ms} ms after start; sampling $seconds s"
# Per second: every thread's CPU from the scheduler's own account (/proc/PID/task/TID/schedstat, in ns).
python3 - "$app" "$seconds" "$per_second" <<'PY'
import os, sys, time
pid, seconds, per_second = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1"
def sample():
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns = int(f.read().split()[0])
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue
        out[int(tid)] = (name, ns)
    return out
first = previous = sample()
start = time.monotonic()
seconds_over, run, longest, peak, totals = [], 0, 0, 0.0, {}
for second in range(1, seconds + 1):
    time.sleep(max(0.0, start + second - time.monotonic()))
    now = sample()
    others = 0
    for tid, (name, ns) in now.items():
        spent = ns - previous.get(tid, (name, 0))[1]
        if tid != pid:
            others += spent
    previous = now
    percent = 100.0 * others / 1e9
    peak = max(peak, percent)
    run = run + 1 if percent > 10 else 0
    longest = max(longest, run)
    if per_second:
        print("  %3d s  %6.2f %%" % (second, percent))
elapsed = time.monotonic() - start
last = previous
gui = last.get(pid, ("", 0))[1] - first.get(pid, ("", 0))[1]
others = sum(ns - first.get(tid, (name, 0))[1] for tid, (name, ns) in last.items() if tid != pid)
print("every thread but the GUI thread: %.3f %% of one core on average over %.0f s; peak %.1f %% in a second; "
      "longest run above 10 %%: %d s%s" % (100.0 * others / 1e9 / elapsed, elapsed, peak, longest,
                                             " (over the goal)" if longest >= 3 else ""))
print("GUI thread: %.3f %% of one core" % (100.0 * gui / 1e9 / elapsed))
for tid, (name, ns) in sorted(last.items()):
    spent = ns - first.get(tid, (name, 0))[1]
    if spent > 0:
        print("  %-7d %-16s %7.3f %%" % (tid, name + (" (GUI)" if tid == pid else ""), 100.0 * spent / 1e9 / elapsed))
PY

if shows_approval; then
    echo "after the window: the approval at the end is still shown"
else
    echo "after the window: the approval at the end is NOT shown"
fi
# How long until the app sees a change: the time from the page's command to the state that shows it. Five rounds,
# each at another moment of the app's one-second timer.
seen() {
    local what="$1" want="$2" t0 state
    t0="$(date +%s%N)"
    curl -s -m 5 "http://127.0.0.1:$web/send?c=${what// /%20}" >/dev/null
    for _ in $(seq 250); do
        state="$(get /debug/state)"
        case "$want" in
        gone) [[ "$state" != *chatApproval* ]] && break ;;
        shown) [[ "$state" == *chatApproval* ]] && break ;;
        !*) [[ "$state" != *"${want#!}"* ]] && break ;;
        *) [[ "$state" == *"$want"* ]] && break ;;
        esac
        sleep 0.02
    done
    printf ' %d' $((($(date +%s%N) - t0) / 1000000))
}
# The last user message of the chat is the agent's task in the state.
if [ "$shape" = divs ] || [ "$shape" = scroll ]; then
    message_text() { echo "task=A new message $1"; }
else
    message_text() { echo "task=hello $((messages + $1))"; }
fi
gone=() shown=() added=()
for round in 0 1 2 3 4; do
    sleep "0.$((round * 2 + 1))"
    gone+=("$(seen "approval off" gone)")
    sleep 0.4
    shown+=("$(seen "approval on" shown)")
    sleep 0.3
    added+=("$(seen message "$(message_text "$round")")")
done
echo "changes seen after (ms, five rounds): approval gone${gone[*]}; approval shown${shown[*]}; new message${added[*]}"

if [ "$shape" = scroll ]; then
    # The app moves between chats without loading a page, and renders a chat anew: each card as the app shows it.
    other=1c2d3e4f-5061-7283-94a5-b6c7d8e9f0a1 short=2d3e4f50-6172-8394-a5b6-c7d8e9f0a1b2
    moves="$(seen "goto $other $messages on" "chatApproval·Chat 1c2d");"
    moves+="$(seen "render off" "!chatApproval·Chat 1c2d");"
    moves+="$(seen "approval on" "chatApproval·Chat 1c2d");"
    moves+="$(seen "goto $short 3 on" "chatApproval·Chat 2d3e")"
    echo "in place (ms): to another chat, its card shown${moves%%;*}; the container replaced, the card gone$(
        echo "$moves" | cut -d';' -f2); the approval again$(echo "$moves" | cut -d';' -f3); to a short chat$(
        echo "$moves" | cut -d';' -f4)"
fi
