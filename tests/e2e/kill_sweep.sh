#!/usr/bin/env bash
# Kills the console updater at every file-system step of an update (or at a sample of
# them), then runs it once more normally, and checks that nothing is ever lost and that
# the second run always ends with the installation as listed and nothing left over.
#
#   kill_sweep.sh NGINX_DIR CLI_STEPS PACK [WINE_RUN]
#
# NGINX_DIR  the folder of a running scripts/nginx-fixture server
# CLI_STEPS  the console updater built with the step counter (quorupdater-cli-steps)
# PACK       quorpack
# WINE_RUN   scripts/wine-run when the programs are Windows ones
# QUOR_SWEEP_STEPS  how many kill points to try, spread evenly over all of them (default
#                   all of them)
#
# The update installs files, replaces files (some in new folders) and removes the archives
# of files the new list no longer names from the local archive cache.
set -uo pipefail

NGINX_DIR=$1
CLI=$2
PACK=$3
WINE_RUN=${4:-}
WANTED=${QUOR_SWEEP_STEPS:-0}
PORT=$(cat "$NGINX_DIR/port")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quor-sweep.XXXXXX")
RUN_ID="sweep-$$-$RANDOM"
WWW="$NGINX_DIR/www/$RUN_ID"
BASE_URL="http://127.0.0.1:$PORT/$RUN_ID"
mkdir -p "$WWW"
trap 'rm -rf "$WORK" "$WWW"' EXIT

host_path() {
  if [[ -n $WINE_RUN ]]; then "$(dirname "$WINE_RUN")/wine-path" "$1"; else printf '%s\n' "$1"; fi
}
run_program() {
  if [[ -n $WINE_RUN ]]; then "$WINE_RUN" "$@"; else "$@"; fi
}
pack() {  # pack CLIENT_DIR OUT_DIR
  run_program "$PACK" build "$(host_path "$1")" "$(host_path "$2")" --jobs 2 >"$WORK/pack.log" 2>&1
}

# --- two versions of a client ------------------------------------------------------------
V1="$WORK/v1"
V2="$WORK/v2"
mkdir -p "$V1/system" "$V1/data/maps" "$V1/old"
printf 'settings 1\n' >"$V1/system/game.ini"
head -c 300000 /dev/urandom >"$V1/data/big.pak"
seq 1 5000 >"$V1/data/maps/level1.map"
printf 'read me\n' >"$V1/readme.txt"
printf 'to be dropped\n' >"$V1/old/gone.txt"
cp -a "$V1" "$V2"
printf 'settings 2, longer\n' >"$V2/system/game.ini"
head -c 250000 /dev/urandom >"$V2/data/big.pak"
seq 1 6000 >"$V2/data/maps/level1.map"
mkdir -p "$V2/newdir/deeper"
printf 'added\n' >"$V2/newdir/deeper/added.txt"
head -c 40000 /dev/urandom >"$V2/data/new.dat"
rm -r "$V2/old"
pack "$V1" "$WWW/v1" && pack "$V2" "$WWW/v2" || { echo "sweep: quorpack failed"; cat "$WORK/pack.log"; exit 1; }

options() {  # options VERSION UID
  cat >"$WORK/options.xml" <<XML
<options><uid>$2</uid><patchlist>$BASE_URL/$1/patchlist.xml</patchlist><use_local_cache/></options>
XML
}
update() {  # update HOME [ENV...]: the exit code goes to $status
  local home=$1
  shift
  if [[ -n $WINE_RUN ]]; then
    env "$@" "$WINE_RUN" "$CLI" --options "$(host_path "$WORK/options.xml")" \
      --home "$(host_path "$home")" >"$WORK/out.log" 2>&1 </dev/null
  else
    env "$@" "$CLI" --options "$WORK/options.xml" --home "$home" >"$WORK/out.log" 2>&1 </dev/null
  fi
  status=$?
}

# --- the installation before the update, and its stored state -----------------------------
# Natively the stored state is a folder that is copied with the installation; under Wine it
# is the prefix's registry, so there every kill point starts from a state of its own (a new
# uid) without stored records, which changes nothing of the swaps to be put right.
BASE="$WORK/base"
mkdir -p "$BASE"
export XDG_CONFIG_HOME="$WORK/config-base"
options v1 "$RUN_ID"
update "$BASE"
[[ $status -eq 0 ]] || { echo "sweep: installing v1 failed"; cat "$WORK/out.log"; exit 1; }

INSTALL="$WORK/install"
fresh_copy() {  # fresh_copy UID: the installation before the update, as the update finds it
  rm -rf "$INSTALL" "$WORK/config"
  cp -a "$BASE" "$INSTALL"
  if [[ -z $WINE_RUN ]]; then
    cp -a "$WORK/config-base" "$WORK/config"
    export XDG_CONFIG_HOME="$WORK/config"
  fi
  options v2 "$1"
}

# The update, killed at step N. Natively the program kills itself (SIGKILL). Under Wine a
# program that terminates itself from one of several busy threads can hang in its own exit,
# so there it marks the step and waits, and is killed from outside at once (SIGKILL of its
# processes).
killed_update() {  # STEP
  if [[ -z $WINE_RUN ]]; then
    update "$INSTALL" QUOR_KILL_AT_STEP="$1"
    return
  fi
  local marker="$WORK/killed" pid
  rm -f "$marker"
  env QUOR_KILL_AT_STEP="$1" QUOR_KILL_MARKER="$(host_path "$marker")" "$WINE_RUN" "$CLI" \
    --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$INSTALL")" \
    >"$WORK/out.log" 2>&1 </dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [[ ! -e $marker ]]; do sleep 0.05; done
  # Its processes are the ones whose command line names this sweep's folder.
  [[ -e $marker ]] && pkill -KILL -f -- "${WORK##*/}"
  wait "$pid" 2>/dev/null
  status=$?
}

# The backup name of a listed file: its last extension replaced by ".quorbak".
backup_of() {
  local name=$1 base=${1##*/}
  if [[ $base == *.* ]]; then printf '%s.quorbak\n' "${name%.*}"; else printf '%s.quorbak\n' "$name"; fi
}

failures=0
fail() { echo "FAILED at step $1: $2"; failures=$((failures + 1)); }

# No file of the old installation may be gone together with its backup.
check_nothing_lost() {  # STEP
  local name
  while IFS= read -r name; do
    [[ -e $INSTALL/$name || -e $INSTALL/$(backup_of "$name") ]] ||
      fail "$1" "$name is gone and so is its backup"
  done < <(cd "$V1" && find . -type f -printf '%P\n')
}

# After the run that follows: every listed file as published, nothing left over.
check_as_listed() {  # STEP
  local name left
  while IFS= read -r name; do
    cmp -s "$V2/$name" "$INSTALL/$name" || fail "$1" "$name differs from the list"
  done < <(cd "$V2" && find . -type f -printf '%P\n')
  left=$(cd "$INSTALL" && find . \( -name '*.quorbak' -o -name '*.quornew' -o -name '*.part' -o \
    \( -name '*.lzma' -not -path './$QUORUPDATER.CACHE/*' \) -o -name '*~[0-9]*' \) -print)
  [[ -z $left ]] || fail "$1" "left over: $left"
  # The cache holds the archives of listed files only (natively, where the old state came
  # along, the archive of every listed file).
  local cached expected extra
  cached=$(cd "$INSTALL/\$QUORUPDATER.CACHE/$2" 2>/dev/null && find . -type f -printf '%P\n' | sort)
  expected=$(cd "$V2" && find . -type f -printf '%P.lzma\n' | sort)
  extra=$(comm -23 <(printf '%s\n' "$cached") <(printf '%s\n' "$expected") | tr '\n' ' ')
  [[ -z ${extra// /} ]] || fail "$1" "the cache holds archives of unlisted files: $extra"
  [[ -n $WINE_RUN || $cached == "$expected" ]] ||
    fail "$1" "the cache lacks archives: $(comm -13 <(printf '%s\n' "$cached") <(printf '%s\n' "$expected") | tr '\n' ' ')"
}

# --- how many steps the update takes --------------------------------------------------------
count_uid=$RUN_ID
[[ -n $WINE_RUN ]] && count_uid="$RUN_ID-count"
fresh_copy "$count_uid"
update "$INSTALL" QUOR_STEPS_FILE="$(host_path "$WORK/steps")"
[[ $status -eq 0 ]] || { echo "sweep: the update itself failed"; cat "$WORK/out.log"; exit 1; }
check_as_listed 0 "$count_uid"
total=$(tr -dc '0-9' <"$WORK/steps")
[[ $total -gt 0 ]] || { echo "sweep: no steps counted"; exit 1; }

if [[ $WANTED -le 0 || $WANTED -ge $total ]]; then
  steps=$(seq 1 "$total")
else
  steps=$(awk -v n="$WANTED" -v t="$total" 'BEGIN { for (i = 0; i < n; i++) print 1 + int(i * (t - 1) / (n - 1)) }' | sort -un)
fi

tried=0
for step in $steps; do
  uid=$RUN_ID
  [[ -n $WINE_RUN ]] && uid="$RUN_ID-$step"
  fresh_copy "$uid"
  killed_update "$step"
  [[ $status -ne 0 ]] || fail "$step" "the run was not killed"
  check_nothing_lost "$step"
  update "$INSTALL"
  [[ $status -eq 0 ]] || fail "$step" "the run after the kill failed ($status): $(tr -d '\r' <"$WORK/out.log" | tail -n 2)"
  check_as_listed "$step" "$uid"
  tried=$((tried + 1))
done

echo "kill sweep: $total kill points, $tried tried, $failures failures"
[[ $failures -eq 0 ]]
