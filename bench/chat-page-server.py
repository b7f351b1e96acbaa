#!/usr/bin/env python3
"""Serves a chat page on 127.0.0.1 (an ephemeral port, written to PORTFILE) for a Chromium window standing in for
the Claude desktop app (run with --force-renderer-accessibility, --host-resolver-rules="MAP claude.ai 127.0.0.1" and
--app=http://claude.ai:PORT/chat/ID, started so that Wispdeck takes it for the Claude app).

usage: chat-page-server.py PORTFILE SHAPE MESSAGES LIFETIME ID

SHAPE divs      MESSAGES messages in plain <div> containers (a sidebar of 30 links, message buttons, lists, code
                blocks), the prompt box and an approval prompt at the very end: the stand-in page of
                ../shared/fixtures/claude-app/long-chat-server.py;
      articles  tests/fixtures/claude-app/long-chat.html, MESSAGES messages in <article>s, the approval the list's
                last item and the composer after it;
      plain     the same page in plain containers alone;
      scroll    tests/fixtures/claude-app/moving-chat.html, MESSAGES messages in plain <div>s inside a scrolling
                container (a node of its own in the browser's tree), the approval its last item; it also moves in
                place to other chats ("goto ID N on|off") and renders its container anew ("render on|off").
Nothing on a page changes until told: GET /send?c=COMMAND hands COMMAND ("approval off", "approval on", "message")
to the page, which asks for its commands on /cmd (held open until one comes). The server stops by itself after
LIFETIME seconds."""
import http.server, os, sys, threading, urllib.parse

portfile, shape, messages, lifetime, chat = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
root = os.path.dirname(os.path.abspath(__file__))

APPROVAL = ("<section id='approval' aria-label='Tool request'><h2>Claude wants to use Bash</h2><p>Run: make test</p>"
            "<button>Deny</button><button>Allow once</button><button>Allow always</button></section>")
TAIL = ("<div><textarea aria-label='Write your prompt to Claude'></textarea>"
        "<button>Model: Opus 4.1 High</button><button aria-label='Send message'>Send</button></div>")
# The divs page's side of the commands, as long-chat.html has its own.
DRIVE = """<script>
const approval = document.getElementById('approval').outerHTML;
let done = 0, added = 0;
function run(command) {
  const prompt = document.getElementById('approval');
  if (command === 'approval off' && prompt) prompt.remove();
  if (command === 'approval on' && !prompt) document.querySelector('main').insertAdjacentHTML('beforeend', approval);
  if (command === 'message')
    document.querySelector('.thread').insertAdjacentHTML('beforeend', "<div class='msg user'><p>A new message " + added +
      "</p><div><button>Show message actions for You said: A new message " + (added++) + "</button></div></div>");
  done++;
}
function drive() {
  fetch('/cmd?done=' + done, {cache: 'no-store'}).then(r => r.ok ? r.text() : Promise.reject())
    .then(run, () => new Promise(wake => setTimeout(wake, 1000))).then(drive);
}
drive();
</script>"""


def divs_page(n):
    h = ["<!doctype html><html><head><meta charset='utf-8'><title>Long chat - Claude</title></head><body>",
         "<nav aria-label='Sidebar'><button>New chat</button><ul>"]
    h += ["<li><a href='/recents/%d'>Recent chat number %d</a></li>" % (i, i) for i in range(30)]
    h.append("</ul></nav><main><div class='thread'>")
    for i in range(n):
        if i % 2 == 0:
            h.append("<div class='msg user'><p>Please look at item %d and fix it</p><div><button>Show message actions "
                     "for You said: Please look at item %d</button><button>Edit</button></div></div>" % (i, i))
        else:
            h.append("<div class='msg claude'><div><button>Ran tests</button><button>Read notes.md</button></div>"
                     "<p>Here is what I found in <code>file.cpp</code>:</p><ul><li>first point</li><li>second point</li>"
                     "</ul><pre><code>int x = %d;</code></pre><div><button>Copy</button><button>Retry</button>"
                     "<button aria-label='Good response'></button><button aria-label='Bad response'></button></div></div>" % i)
    h.append("</div>" + TAIL + APPROVAL + "</main>" + DRIVE + "</body></html>")
    return "".join(h).encode()


if shape == "divs":
    PAGE = divs_page(messages)
elif shape == "scroll":
    with open(os.path.join(root, "..", "tests", "fixtures", "claude-app", "moving-chat.html"), "rb") as f:
        PAGE = f.read().replace(b"query.get('n') || 100", b"query.get('n') || %d" % messages)
else:
    with open(os.path.join(root, "..", "tests", "fixtures", "claude-app", "long-chat.html"), "rb") as f:
        PAGE = f.read()
    # The page takes its length and shape from its address; the served one is set here instead.
    PAGE = PAGE.replace(b"query.get('n') || 80", b"query.get('n') || %d" % messages)
    if shape == "plain":
        PAGE = PAGE.replace(b"query.get('shape') === 'plain'", b"true")

commands = []
ready = threading.Condition()


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/cmd":
            with ready:
                ready.wait_for(lambda: commands, timeout=lifetime)
                command = commands.pop(0) if commands else ""
            return self.reply(200, command.encode())
        if url.path == "/send":
            with ready:
                commands.append(urllib.parse.parse_qs(url.query).get("c", [""])[0])
                ready.notify_all()
            return self.reply(200, b"sent\n")
        if url.path == "/chat/" + chat:
            return self.reply(200, PAGE)
        self.reply(404, b"not here")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(portfile + ".tmp", portfile)
threading.Timer(lifetime, server.shutdown).start()
server.serve_forever(poll_interval=0.5)
