#!/usr/bin/env bash
# Makes the fuzz dictionaries (fuzz/dicts/*.dict) and capture seeds from a real
# session: the agent at cypher level 0 (bodies travel as plain packs) against the
# development collector through the fault proxy's capture, with a few control
# requests, for CAPTURE_SECONDS (default 40); NO_BUILD=1 uses the binaries as they are. Tokens come from the captured frames
# and packs, the configuration file the agent wrote back, and the heartbeat.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build}
CAPTURE_SECONDS=${CAPTURE_SECONDS:-40}
[ "${NO_BUILD:-0}" = 1 ] || cmake --build "$BUILD" -j"$(nproc)" --target ostrel-agent ostrel-collector ostrel-faultproxy >/dev/null

W=$(mktemp -d /tmp/ostrel-capture.XXXXXX)
mkdir -p "$W/home" "$W/bin" "$W/frames"
cp "$BUILD/ostrel-agent" "$W/bin/"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
CPORT=$(port)
PPORT=$(port)
KEY=$("$BUILD/ostrel-collector" license --pcode 1616)
echo "viewable" > "$W/viewable.log"
cat > "$W/home/ostrel.conf" <<CONF
license=$KEY
ostrel.server.host=127.0.0.1
ostrel.server.port=$PPORT
cypher_level=0
webview.allow.capture=$W/viewable.log
tcp.check.1=127.0.0.1:$CPORT
CONF
"$BUILD/ostrel-collector" serve --listen "127.0.0.1:$CPORT" --license "$KEY" --cypher-level 0 \
  --out "$W/events.jsonl" --control "$W/ctl.sock" >/dev/null 2>&1 &
pids+=($!)
"$BUILD/ostrel-faultproxy" --listen "127.0.0.1:$PPORT" --target "127.0.0.1:$CPORT" --seed 1 \
  --capture "$W/frames" >/dev/null 2>&1 &
pids+=($!)
OSTREL_HOME=$W/home OSTREL_PIPE=$W/home/heartbeat.sock "$W/bin/ostrel-agent" foreground >/dev/null 2>&1 &
pids+=($!)
sleep 12
req() { timeout 15 "$BUILD/ostrel-collector" request --control "$W/ctl.sock" "$@" >/dev/null 2>&1 || true; }
req 4
req 14 'config={"capture.key":"a\\b ${x} #!"}'
req 22
req 23 "file=$W/viewable.log" pos=0 length=100
req 28
req 33 cmd=list
req 38 cmd=list
sleep "$CAPTURE_SECONDS"

python3 - "$W" "$ROOT" <<'PY'
import glob, json, os, struct, sys
w, root = sys.argv[1:]
frames = {}
for path in sorted(glob.glob(os.path.join(w, "frames", "*.bin"))):
    frames[os.path.basename(path)] = open(path, "rb").read()

def esc(b):
    return "".join("\\x%02x" % c if c < 0x20 or c >= 0x7f or c in (0x22, 0x5c) else chr(c) for c in b)

def text(s):  # the wire's length-prefixed text (short form)
    b = s.encode()
    return bytes([len(b)]) + b if len(b) < 254 else None

class Dict:
    def __init__(self):
        self.tokens = []
    def add(self, b):
        if b and len(b) <= 64 and b not in self.tokens:
            self.tokens.append(b)
    def write(self, name, note):
        os.makedirs(os.path.join(root, "fuzz", "dicts"), exist_ok=True)
        with open(os.path.join(root, "fuzz", "dicts", name + ".dict"), "w") as f:
            f.write("# %s\n# Made by scripts/fuzz-dicts.sh from a captured session.\n" % note)
            for i, t in enumerate(self.tokens):
                f.write('t%d="%s"\n' % (i, esc(t)))

# Words of the packs: type codes, header bytes, every key and short text the collector decoded.
words = set()
codes = set()
TEXT_PACK = 1792
def walk(v, values):
    if isinstance(v, dict):
        for k, x in v.items():
            words.add(k)
            walk(x, values)
    elif isinstance(v, list):
        for x in v:
            walk(x, values)
    elif values and isinstance(v, str) and 0 < len(v) <= 40:
        words.add(v)
for line in open(os.path.join(w, "events.jsonl")):
    e = json.loads(line)
    if "pack" in e and isinstance(e["pack"], dict):
        code = e["pack"].get("code")
        if code is not None:
            codes.add(code)
        # Keys only from replies and text packs: their texts are the host's command
        # lines and settings, which stay out of the repository.
        walk(e["pack"].get("fields", {}), e.get("event") == "pack" and code != TEXT_PACK)

packs = Dict()
for c in sorted(codes):
    packs.add(struct.pack(">h", c if c < 32768 else c - 65536))
for name, b in frames.items():
    if len(b) > 22 and b[1] in (0, 1, 2):
        body = b[22:]
        packs.add(body[:2])
        packs.add(body[2:10])  # header fields after the type code
for word in sorted(words):
    t = text(word)
    if t:
        packs.add(t)
for n in (0, 1, 127, 128, 255, 256, 65535, 65536, 0x7FFFFFFF):
    packs.add(struct.pack(">i", n))
packs.add(b"\xff\xff\xff\xff")
packs.add(b"\xfe")  # long text length mark
packs.add(b"\xff")  # longest length mark
packs.write("to_pack_fuzz", "Pack bytes: type codes, header fields, keys and texts of real packs.")
packs.write("read_value_fuzz", "Value bytes: the texts and keys of real packs, lengths.")
packs.write("collector_decode_fuzz", "Agent pack bodies as the collector decodes them.")

frame = Dict()
for name, b in frames.items():
    frame.add(b[:2])       # lead byte and code
    frame.add(b[2:10])     # project code
    frame.add(b[10:14])    # agent id
    frame.add(b[14:18])    # transfer key
    frame.add(b[18:22])    # length
    if len(b) > 22:
        frame.add(b[22:30])
for lvl in (0, 128, 192, 256):
    frame.add(bytes([1, (lvl // 8) % 256, 0, 0]))
for n in (1024, 1025, 8 * 1024 * 1024, 8 * 1024 * 1024 + 1, -1):
    frame.add(struct.pack(">i", n))
frame.add(text("HELLO"))
frame.write("handshake_fuzz", "Frames: headers, codes, keys and lengths of a captured session.")

props = Dict()
conf = open(os.path.join(w, "home", "ostrel.conf"), "rb").read()
# The session's access key stays out of the repository.
conf = b"\n".join(b"license=KEY" if l.startswith(b"license=") else l for l in conf.splitlines()) + b"\n"
for line in conf.splitlines():
    if b"=" in line:
        k, v = line.split(b"=", 1)
        props.add(k)
        props.add(k + b"=")
        props.add(v[:32])
for t in (b"=", b":", b"\\", b"\\\n", b"\\\r\n", b"${", b"}", b"\\u00e9", b"#", b"!", b"\r\n", b" ", b"\t",
          b"\xc3\xa9", b"\xe9", b"${license}", b"true", b"false"):
    props.add(t)
props.write("properties_fuzz", "Properties: keys and values of a configuration the agent wrote back.")

hb = Dict()
for t in (b"\x5b\x9b", b"\x00\x00\x00\x0d", b"\x00\x00\x08\x00", b"\x00\x00\x08\x01", b"\x01\x01",
          b"\x06Health", b"\x32\x02OK", b"\x32\x07PROBLEM", b"\x32", b"OK", b"PROBLEM"):
    hb.add(t)
hb.write("heartbeat_fuzz", "Heartbeats: the child's messages, their magic, lengths and map entries.")

# Captured bodies as seeds.
for name, b in frames.items():
    if 22 < len(b) <= 4096 and b[1] in (0, 1, 2) and b[22:24] != b"\x07\x00":
        for target in ("to_pack_fuzz", "collector_decode_fuzz"):
            d = os.path.join(root, "fuzz", "seeds", target)
            os.makedirs(d, exist_ok=True)
            open(os.path.join(d, "captured-" + name), "wb").write(b[22:])
    d = os.path.join(root, "fuzz", "seeds", "handshake_fuzz")
    os.makedirs(d, exist_ok=True)
    if len(b) <= 4096 and b[22:24] != b"\x07\x00":
        open(os.path.join(d, "captured-" + name), "wb").write(b)
d = os.path.join(root, "fuzz", "seeds", "properties_fuzz")
os.makedirs(d, exist_ok=True)
open(os.path.join(d, "captured-ostrel.conf"), "wb").write(b"\x00" + conf)
print("dictionaries from %d frames, %d pack codes, %d words" % (len(frames), len(codes), len(words)))
PY
