#!/usr/bin/env bash
# Updates on a drive too small for some of them: a tmpfs of a size drawn for each seed.
# Every run that says the update fits must end well (never for lack of room), and every
# run that would not fit must be refused before it writes anything: the installation is
# then exactly as it was. The runs install a first version of a generated client and then
# update it to a second, so both kinds of plan (new files; replacements beside their
# backups) meet too little room.
#
#   small_disk.sh NGINX_DIR CLI PACK [WINE_RUN]
#
# Needs root (it mounts tmpfs); SEEDS (default 50) sets how many drives are tried.
set -uo pipefail

NGINX_DIR=$1
CLI=$2
PACK=$3
WINE_RUN=${4:-}
SEEDS=${QUOR_SMALL_DISK_SEEDS:-50}
PORT=$(cat "$NGINX_DIR/port")

if [[ $EUID -ne 0 ]]; then
  echo "small disk: needs root to mount tmpfs"
  exit 77
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quor-small-disk.XXXXXX")
RUN_ID="small-disk-$$-$RANDOM"
WWW="$NGINX_DIR/www/$RUN_ID"
MNT="$WORK/drive"
mkdir -p "$WWW" "$MNT"
cleanup() {
  mountpoint -q "$MNT" && umount "$MNT"
  rm -rf "$WORK" "$WWW"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$WORK/config"

host_path() {
  if [[ -n $WINE_RUN ]]; then "$(dirname "$WINE_RUN")/wine-path" "$1"; else printf '%s\n' "$1"; fi
}
run_program() {
  local program=$1
  shift
  if [[ -n $WINE_RUN ]]; then "$WINE_RUN" "$program" "$@"; else "$program" "$@"; fi
}

failed=0
passed=0
refused=0
fitted=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    tr -d '\r' <"$WORK/out.log" | tail -n 4 | sed 's/^/  | /'
  fi
}

# A client for seed $1, version $2, in $WORK/client: files of sizes drawn from the seed;
# the second version changes a third of them, adds some and drops some.
make_client() {
  rm -rf "$WORK/client"
  python3 - "$WORK/client" "$1" "$2" <<'PY'
import os, random, sys
root, seed, version = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
count = rng.randint(3, 40)
words = [b"quest ", b"loot ", b"guild ", b"dragon ", b"potion ", b"sword "]
for i in range(count + (version - 1) * rng.randint(0, 5)):
    size = int(rng.choice([rng.randint(1, 4000), rng.randint(4000, 60000), rng.randint(60000, 400000)]))
    if version == 2 and i < count and i % 5 == 4:
        continue  # dropped
    edited = version == 2 and i % 3 == 0
    data = bytearray()
    local = random.Random(seed * 1000 + i)
    while len(data) < size:
        data += local.choice(words) if local.random() < 0.7 else bytes([local.randrange(256)])
    data = bytes(data[:size])
    if edited:
        data = data[: size // 2] + b"edited" + data[size // 2 + 6 :]
    folder = os.path.join(root, "d%d" % (i % 4))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%03d.dat" % i), "wb") as out:
        out.write(data)
PY
}

# The installation's files and their content, for "nothing changed".
snapshot() { (cd "$MNT/inst" 2>/dev/null && find . -type f -exec md5sum {} + | sort -k2); }

for ((seed = 1; seed <= SEEDS; seed++)); do
  make_client "$seed" 1
  run_program "$PACK" build "$(host_path "$WORK/client")" "$(host_path "$WWW/$seed")" --jobs 2 -q \
    >"$WORK/pack.log" 2>&1 || { echo "FAILED: quorpack for seed $seed"; failed=$((failed + 1)); continue; }
  total=$(du -sb "$WORK/client" | cut -f1)
  # From far too small to roomy: 30% to 300% of the client's bytes, at least 1 MiB.
  size=$(python3 -c "import random; r = random.Random($seed); print(max(1 << 20, int($total * r.uniform(0.3, 3.0))) // 4096 * 4096)")
  mount -t tmpfs -o "size=$size" tmpfs "$MNT" || { echo "FAILED: mount"; exit 1; }
  mkdir -p "$MNT/inst"
  cat >"$WORK/options.xml" <<XML
<options><uid>$RUN_ID-$seed</uid><patchlist>http://127.0.0.1:$PORT/$RUN_ID/$seed/patchlist.xml</patchlist></options>
XML
  for version in 1 2; do
    if [[ $version -eq 2 ]]; then
      make_client "$seed" 2
      run_program "$PACK" build "$(host_path "$WORK/client")" "$(host_path "$WWW/$seed")" --jobs 2 -q \
        >"$WORK/pack.log" 2>&1
    fi
    before=$(snapshot)
    run_program "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$MNT/inst")" \
      --cancel-on-error >"$WORK/out.log" 2>&1 </dev/null
    status=$?
    if grep -qF "Недостаточно места на диске" "$WORK/out.log"; then
      refused=$((refused + 1))
      check "seed $seed, version $version: a refused update fails" test $status -eq 1
      check "seed $seed, version $version: a refused update writes nothing" \
        test "$(snapshot)" == "$before"
      break  # the next version would start from a partial installation
    fi
    fitted=$((fitted + 1))
    check "seed $seed, version $version: an update that fits ends well ($size bytes)" \
      test $status -eq 0
    check "seed $seed, version $version: nothing fails for lack of room" \
      bash -c "! tr -d '\r' <'$WORK/out.log' | grep -qE 'нет места|No space|disk is full'"
    check "seed $seed, version $version: the installation is the client" \
      diff -r "$WORK/client" "$MNT/inst" -x '$QUORUPDATER.HOME'
    [[ $status -eq 0 ]] || break
  done
  umount "$MNT"
done

echo "small disk: $passed passed, $failed failed ($SEEDS drives: $fitted updates fitted, $refused refused)"
# Drives drawn from too small to roomy: both kinds must have been met, or the test tried
# nothing.
check "some updates fitted and some were refused" test $fitted -gt 0 -a $refused -gt 0
[[ $failed -eq 0 ]]
