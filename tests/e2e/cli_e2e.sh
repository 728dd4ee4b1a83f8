#!/usr/bin/env bash
# End-to-end runs of the console updater against a real nginx on 127.0.0.1, with client
# trees published by quorpack. The same script drives the native programs and, through
# Wine, the Windows ones.
#
#   cli_e2e.sh NGINX_DIR CLI PACK PROBE [WINE_RUN]
#
# NGINX_DIR  the folder of a running scripts/nginx-fixture server
# CLI, PACK  quorupdater-cli[.exe] and quorpack[.exe]
# PROBE      the test helper program (quor_child_probe[.exe]) used as game and as updater
# WINE_RUN   scripts/wine-run when the programs are Windows ones
set -uo pipefail

NGINX_DIR=$1
CLI_BUILT=$2
PACK=$3
PROBE=$4
WINE_RUN=${5:-}
PORT=$(cat "$NGINX_DIR/port")
EXE=""
[[ -n $WINE_RUN ]] && EXE=".exe"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quor-e2e.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
RUN_ID="e2e-$$-$RANDOM"
WWW="$NGINX_DIR/www/$RUN_ID"
BASE_URL="http://127.0.0.1:$PORT/$RUN_ID"
mkdir -p "$WWW"
trap 'rm -rf "$WORK" "$WWW"' EXIT
# The native programs keep their state under XDG_CONFIG_HOME; the Windows ones in the Wine
# prefix's registry, apart by installation id.
export XDG_CONFIG_HOME="$WORK/config"

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    # What the last run said, for the log of a run elsewhere (CI).
    [[ -f $WORK/out.log ]] && tr -d '\r' <"$WORK/out.log" | tail -n 5 | sed 's/^/  | /'
  fi
}

# A path as the programs see it.
host_path() {
  if [[ -n $WINE_RUN ]]; then "$(dirname "$WINE_RUN")/wine-path" "$1"; else printf '%s\n' "$1"; fi
}

run_program() {  # run_program NAME ARGS...
  local program=$1
  shift
  if [[ -n $WINE_RUN ]]; then
    "$WINE_RUN" "$program" "$@"
  else
    "$program" "$@"
  fi
}

# A copy of the console updater of its own, so its self-update writes beside it here.
UPDATER_DIR="$WORK/updater"
mkdir -p "$UPDATER_DIR"
CLI="$UPDATER_DIR/quorupdater-cli$EXE"
cp "$CLI_BUILT" "$CLI"

pack() {  # pack CLIENT_DIR OUT_DIR
  run_program "$PACK" build "$(host_path "$1")" "$(host_path "$2")" --jobs 2 >"$WORK/pack.log" 2>&1
}

# Runs one update; its output goes to $WORK/out.log and its exit code to $status.
status=0
update() {
  run_program "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$INSTALL")" \
    "$@" >"$WORK/out.log" 2>&1 </dev/null
  status=$?
}
out_has() { grep -qF -- "$1" "$WORK/out.log"; }
# The updater's own marker of its home folder is the one file an installation has beside
# the client's.
MARKER='$QUORUPDATER.HOME'
same_tree() { diff -r -x "$MARKER" "$CLIENT" "$INSTALL" >/dev/null; }
write_options() {  # write_options EXTRA_XML [UID] [PATCH_LIST_URL]
  cat >"$WORK/options.xml" <<XML
<options><uid>${2:-$RUN_ID}</uid><title>e2e</title><patchlist>${3:-$BASE_URL/client/patchlist.xml}</patchlist>$1</options>
XML
}
# True when the run read no file: no "Проверка NAME" line besides the run's own two.
read_no_file() {
  # (The Windows programs end their lines with CR LF.)
  ! tr -d '\r' <"$WORK/out.log" | grep -E '^Проверка ' |
    grep -qvE '^Проверка (файлов\.\.|завершена успешно!)$'
}
# Requests of this run only (other tests share the server), whose line has all of its words.
access_count() { grep -F -- "/$RUN_ID/" "$NGINX_DIR/access.log" | grep -cF -- "$1" || true; }

# --- a client tree ---------------------------------------------------------------------
CLIENT="$WORK/client"
INSTALL="$WORK/install"
mkdir -p "$CLIENT/system" "$CLIENT/data/maps" "$CLIENT/docs" "$INSTALL"
head -c 3000000 /dev/urandom >"$CLIENT/data/big.pak"
seq 1 20000 >"$CLIENT/data/maps/level1.map"
printf 'game settings\n' >"$CLIENT/system/game.ini"
# A Cyrillic name: its archive must lie on the server under the code page 1251 form of the
# name, which the native quorpack writes; under Wine a program cannot make such a name
# (Wine stores names as UTF-8), so the Windows run uses a plain one.
if [[ -z $WINE_RUN ]]; then NOTES="Привет.txt"; else NOTES="notes.txt"; fi
printf 'привет\n' >"$CLIENT/docs/$NOTES"
printf 'read me\n' >"$CLIENT/readme.txt"
pack "$CLIENT" "$WWW/client"
check "quorpack builds the client" test -f "$WWW/client/patchlist.xml"
write_options ""

# --- fresh install, then the fast path ---------------------------------------------------
update
check "fresh install succeeds" test $status -eq 0
check "fresh install reports success" out_has "Проверка завершена успешно!"
check "fresh install matches the client" same_tree
# The console's own lines are Russian too by default.
check "fresh install names the installation" out_has "Папка игры: $(host_path "$INSTALL")"
check "fresh install tells the plan" out_has "Обновление: файлов — 5, загрузить "
check "fresh install tells what it downloaded" out_has "; обновлено файлов: 5, из них исправлениями: 0"
# In English: the run's texts and the console's.
EN_INSTALL="$WORK/install-en"
mkdir -p "$EN_INSTALL"
write_options "<language>en</language><news>$BASE_URL/news.html</news>" "$RUN_ID-en"
INSTALL_KEPT=$INSTALL
INSTALL=$EN_INSTALL
update
INSTALL=$INSTALL_KEPT
check "an English install succeeds" test $status -eq 0
check "an English install reports success in English" out_has "Check completed successfully!"
check "an English install names the installation" out_has "Installation: $(host_path "$EN_INSTALL")"
check "an English install names the news page" out_has "News: $BASE_URL/news.html"
check "an English install tells the plan" out_has "Update: 5 files, "
check "an English install tells what it downloaded" out_has "; 5 files updated, 0 of them patched by deltas"
# (Bar the Cyrillic file name of the client.)
check "an English install says no Russian word" bash -c \
  "! grep -vF '$NOTES' '$WORK/out.log' | grep -qE 'Проверка|Загруж|Распак|Папка|Обновлен|файл|Новости'"
rm -rf "$EN_INSTALL"
write_options ""

archives_before=$(access_count ".lzma HTTP")
update
check "second run succeeds" test $status -eq 0
check "second run reads no file" read_no_file
check "second run downloads no archive" test "$(access_count ".lzma HTTP")" -eq "$archives_before"

# --- options that are not the operator's: nothing is done with them ------------------------
printf '<options><uid>%s</uid><patchlist>%s' "$RUN_ID" "$BASE_URL/client/patchlist.xml" >"$WORK/options.xml"
update
check "an options file that cannot be read fails the run" test $status -eq 1
check "the run says why" out_has "Error while reading options: "
write_options "" "" "htp://127.0.0.1:$PORT/$RUN_ID/client/patchlist.xml"
update
check "a patch list address that is none fails the run" test $status -eq 1
check "the run names the address" out_has "The patch list address is not usable: htp://"
write_options ""

# --- repairs -------------------------------------------------------------------------------
# Same size, another date (dates are recorded to two seconds, so set one clearly apart).
printf 'XXXX settings\n' >"$INSTALL/system/game.ini"
touch -d "2001-01-01 12:00:00" "$INSTALL/system/game.ini"
rm "$INSTALL/readme.txt"
update
check "repair run succeeds" test $status -eq 0
check "changed and deleted files are restored" same_tree

# --- a partial archive nobody recorded is fetched again from its start -------------------
# (Someone may have planted it: only what this updater left itself is continued.)
rm "$INSTALL/data/big.pak"
head -c 100000 "$WWW/client/data/big.pak.lzma" >"$INSTALL/data/big.pak.lzma.part"
update
check "a run over a planted partial archive succeeds" test $status -eq 0
check "the file is complete" cmp -s "$CLIENT/data/big.pak" "$INSTALL/data/big.pak"
check "the planted partial archive was not continued" bash -c "! grep -q '\"GET /$RUN_ID/client/data/big.pak.lzma HTTP/1\.[01]\" 206' '$NGINX_DIR/access.log'"

# --- links planted in the installation lead nowhere ---------------------------------------
OUTSIDE="$WORK/outside"
mkdir -p "$OUTSIDE"
printf 'precious\n' >"$OUTSIDE/victim.dat"
outside_untouched() {
  [[ $(cat "$OUTSIDE/victim.dat") == precious ]] && [[ $(find "$OUTSIDE" -type f | wc -l) -eq 1 ]]
}
# A partial archive or a swap file that is a link: natively replaced, its target left
# alone. Wine shows a link to a file as the file itself and deletes or renames the target
# when asked to delete or rename the link: there the updater leaves the link alone, the
# file it stands in the way of is not updated, and the target is untouched.
for planted in readme.txt.lzma.part readme.quornew; do
  rm -f "$INSTALL/readme.txt"
  ln -s "$OUTSIDE/victim.dat" "$INSTALL/$planted"
  update --cancel-on-error
  if [[ -z $WINE_RUN ]]; then
    check "a run over a linked $planted succeeds" test $status -eq 0
    check "the file is in place despite a linked $planted" cmp -s "$CLIENT/readme.txt" "$INSTALL/readme.txt"
  else
    check "a linked $planted fails the run under Wine" test $status -eq 1
    check "a linked $planted is left as it is under Wine" test -L "$INSTALL/$planted"
    rm "$INSTALL/$planted"
    update
    check "without the linked $planted the run succeeds" test $status -eq 0
  fi
  check "the target of a linked $planted is untouched" outside_untouched
done
# A folder that is a link (a junction, as Windows sees it): nothing is written through it.
mv "$INSTALL/docs" "$WORK/docs-kept"
ln -s "$OUTSIDE" "$INSTALL/docs"
update
check "a folder link fails the run" test $status -eq 1
check "the run says files were not updated" out_has "One or more files could not be updated"
check "the run names the file not updated" out_has "Не обновлён: docs"
check "nothing is written through a folder link" outside_untouched
rm "$INSTALL/docs"
mv "$WORK/docs-kept" "$INSTALL/docs"
update
check "without the link the run succeeds again" test $status -eq 0

# --- hard- and soft-checked files --------------------------------------------------------
write_options "<hard_check><mask>system\\*.*</mask></hard_check><soft_check><mask>docs\\*.txt</mask></soft_check>"
update
printf 'YYYY settings\n' >"$INSTALL/system/game.ini.tmp"
touch -r "$INSTALL/system/game.ini" "$INSTALL/system/game.ini.tmp"
mv "$INSTALL/system/game.ini.tmp" "$INSTALL/system/game.ini"  # same size and date
printf 'my own notes, kept\n' >"$INSTALL/docs/$NOTES"
update
check "masked run succeeds" test $status -eq 0
check "a hard-checked file is read and repaired" cmp -s "$CLIENT/system/game.ini" "$INSTALL/system/game.ini"
check "a soft-checked file only has to exist" grep -q "my own notes" "$INSTALL/docs/$NOTES"
cp "$CLIENT/docs/$NOTES" "$INSTALL/docs/$NOTES"
write_options ""

# --- the local archive cache -------------------------------------------------------------
write_options "<use_local_cache/>"
rm "$INSTALL/data/maps/level1.map"
update
CACHE="$INSTALL/\$QUORUPDATER.CACHE/$RUN_ID"
check "cache run succeeds" test $status -eq 0
check "the archive stays in the cache" test -f "$CACHE/data/maps/level1.map.lzma"
rm "$CLIENT/data/maps/level1.map"
pack "$CLIENT" "$WWW/client"
mkdir -p "$INSTALL/saves"
printf 'the player made this\n' >"$INSTALL/saves/slot1.sav"
update
check "pruning run succeeds" test $status -eq 0
check "the archive of a dropped file is pruned with its folders" test ! -e "$CACHE/data/maps"
check "the cache folder itself stays" test -d "$CACHE"
check "a file the publication dropped goes from the installation" test ! -e "$INSTALL/data/maps/level1.map"
check "the run counts the files it removed" out_has "Удалено устаревших файлов: 1"
check "a file of the player's own stays" grep -q 'the player made this' "$INSTALL/saves/slot1.sav"
write_options ""

# --- a running game blocks the swap -------------------------------------------------------
cp "$PROBE" "$INSTALL/system/game$EXE"
chmod +x "$INSTALL/system/game$EXE"
write_options "<run><program>system\\game$EXE</program></run>"
run_program "$INSTALL/system/game$EXE" wait "$(host_path "$WORK/stop-game")" &
game_pid=$!
for _ in $(seq 1 200); do pgrep -f "game$EXE wait" >/dev/null && break; sleep 0.1; done
sleep 1  # under Wine the process list shows the program a moment before it runs
printf 'damaged, and longer\n' >"$INSTALL/readme.txt"  # a new size: a date within the same two seconds would pass
update --cancel-on-error
check "a running game stops the run" test $status -eq 1
check "the player is asked to close the game" out_has "Please, close running  game$EXE to proceed"
touch "$WORK/stop-game"
wait "$game_pid"
update
check "after the game ended the file is replaced" cmp -s "$CLIENT/readme.txt" "$INSTALL/readme.txt"
rm -f "$INSTALL/system/game$EXE"
write_options ""

# --- remote options: a chain, then a cycle -------------------------------------------------
remote() {  # remote NAME NEXT
  printf '<options><options>%s/%s</options><title>%s</title></options>' "$BASE_URL" "$2" "$1" >"$WWW/$1"
}
remote a.xml b.xml
remote b.xml b.xml
write_options "<options>$BASE_URL/a.xml</options>"
update
check "an options chain is followed" test $status -eq 0
remote b.xml a.xml
update
check "an options cycle fails" test $status -eq 1
check "an options cycle is reported" out_has "Error while loading options"
write_options ""

# --- the console updater never replaces itself -------------------------------------------
# <updater> names the window program; the console updater leaves it alone.
cp "$PROBE" "$WWW/updater$EXE"
touch -d "2030-03-07 18:05:09 UTC" "$WWW/updater$EXE"
write_options "<updater>$BASE_URL/updater$EXE</updater>"
updater_requests=$(access_count "/updater$EXE HTTP")
update
check "with an updater named, the run succeeds" test $status -eq 0
check "the console updater does not hand over" \
  bash -c "! grep -qE 'A newer updater|Загружена новая программа обновления' '$WORK/out.log'"
check "the console updater does not fetch the window program" test "$(access_count "/updater$EXE HTTP")" -eq "$updater_requests"
check "no new updater is written" test ! -e "$UPDATER_DIR/quorupdater-cli.new.exe"
write_options ""

# --- why a run failed: the text of what failed, then its cause ----------------------------
for cause in "http://127.0.0.1:1/client/patchlist.xml|сервер недоступен" \
  "$BASE_URL/no-such-folder/patchlist.xml|на сервере нет файла (404)" \
  "http://no-such-host.invalid/client/patchlist.xml|имя сервера не найдено"; do
  address=${cause%%|*}
  said=${cause#*|}
  write_options "" "$RUN_ID-cause" "$address"
  update --cancel-on-error
  check "a run that cannot fetch its list fails ($said)" test $status -eq 1
  check "the player is told why ($said)" out_has "Ошибка загрузки обновлений... ($said)"
done
write_options "<language>en</language>" "$RUN_ID-cause" "http://127.0.0.1:1/client/patchlist.xml"
update --cancel-on-error
check "in English the cause is English too" out_has "Error while downloading updates... (the server could not be reached)"
write_options ""

# --- a patch list with an unsafe name --------------------------------------------------------
mkdir -p "$WWW/evil"
printf '<list><archive filename="..\\\\escaped.txt" original="1" size="1" checksum="1"/></list>' >"$WWW/evil/patchlist.xml"
write_options "" "$RUN_ID" "$BASE_URL/evil/patchlist.xml"
update
check "an unsafe patch list fails" test $status -eq 1
check "an unsafe patch list is reported" out_has "Ошибка чтения обновляемого..."
check "nothing is written outside the installation" test ! -e "$WORK/escaped.txt"

# --- one updater per installation at a time ---------------------------------------------
# A first run fetches the client at a trickle; a second one on the same installation
# meanwhile says so and ends at once with its own exit code.
# start_slow_run DIR LOG UID: an updater in the background ($slow_pid) installing into DIR
# from the client served at a trickle.
start_slow_run() {
  mkdir -p "$1"
  write_options "" "$3" "http://127.0.0.1:$PORT/slow/$RUN_ID/client/patchlist.xml"
  run_program "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$1")" \
    >"$2" 2>&1 </dev/null &
  slow_pid=$!
}
# wait_for_part DIR FIND_TESTS...: until DIR holds such a partial archive (at most 30 s).
wait_for_part() {
  local dir=$1
  shift
  for _ in $(seq 1 600); do
    [[ -n $(find "$dir" "$@" 2>/dev/null) ]] && return
    sleep 0.05
  done
}
BUSY="$WORK/busy"
start_slow_run "$BUSY" "$WORK/first.log" "$RUN_ID-busy"
first=$slow_pid
wait_for_part "$BUSY" -name '*.part'
INSTALL_KEPT=$INSTALL
INSTALL=$BUSY
update
INSTALL=$INSTALL_KEPT
check "a second updater on a busy installation ends with its own code" test $status -eq 3
check "a second updater says another one is working" \
  out_has "Эту установку сейчас обновляет другая программа; попробуйте снова, когда она закончит."
write_options "<language>en</language>" "$RUN_ID-busy" "http://127.0.0.1:$PORT/slow/$RUN_ID/client/patchlist.xml"
INSTALL=$BUSY
update
INSTALL=$INSTALL_KEPT
check "a second updater in English ends with its own code" test $status -eq 3
check "a second updater in English says another one is working" \
  out_has "Another updater is working on this installation; try again when it has finished."
wait "$first"
check "the first updater finishes its run" test $? -eq 0
write_options ""

# Every file of the client that is in folder $1 is whole there.
placed_files_whole() {
  local file
  while IFS= read -r -d '' file; do
    [[ -f $CLIENT/$file ]] || continue
    cmp -s "$CLIENT/$file" "$1/$file" || return 1
  done < <(cd "$1" && find . -type f -print0)
}

# The program itself (not the shell or Wine around it), found by its options file's name
# as it sees it.
updater_pid() { pgrep -n -f "$(host_path "$WORK/options.xml" | sed 's/[][\\.*^$]/\\&/g')"; }
# stored_nothing UID: the native programs stored neither a patch list nor an update date
# for the installation (the Windows ones keep their state in the prefix's registry).
stored_nothing() {
  [[ -n $WINE_RUN ]] && return 0
  ! find "$XDG_CONFIG_HOME" -ipath "*$1*" \( -ipath '*patchlist*' -o -iname lastupdate \) | grep -q .
}

# --- a cancel saves nothing: Ctrl+C (SIGINT; Wine turns it into the console's Ctrl+C for
# a Windows one) and SIGTERM (natively: Wine ends a Windows program on SIGTERM without a
# console event) end the run through its cancel ------------------------------------------
cancel_signals="INT"
[[ -z $WINE_RUN ]] && cancel_signals="INT TERM"
for signal in $cancel_signals; do
  # The client at a trickle, so the cancel lands in the middle of a download.
  FRESH="$WORK/fresh-$signal"
  start_slow_run "$FRESH" "$WORK/out.log" "$RUN_ID-cancel-$signal"
  pid=$slow_pid
  # Cancel in the middle of the big archive: a small one may be finished before the signal
  # lands, and an empty partial leaves nothing to continue.
  wait_for_part "$FRESH" -name 'big.pak.lzma.part' -size +64k
  kill -"$signal" "$(updater_pid)"
  wait "$pid"
  status=$?
  check "SIG$signal: a cancelled run ends as cancelled" test $status -eq 2
  check "SIG$signal: a cancelled run says so" out_has "Отменено пользователем"
  check "SIG$signal: a cancel stores no patch list and no update date" \
    stored_nothing "$RUN_ID-cancel-$signal"
  check "SIG$signal: a cancel leaves at most four partial archives (one per connection)" \
    test "$(find "$FRESH" -name '*.part' | wc -l)" -le 4
  check "SIG$signal: a cancel leaves no file of the client half-written in its place" \
    placed_files_whole "$FRESH"
  # What the cancelled run left is its own: the next run continues it.
  continued=$(grep -c '"GET /'"$RUN_ID"'/client/[^ ]*\.lzma HTTP/1\.[01]" 206' "$NGINX_DIR/access.log")
  write_options "" "$RUN_ID-cancel-$signal"
  run_program "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$FRESH")" \
    >"$WORK/out.log" 2>&1 </dev/null
  check "SIG$signal: the run after a cancel succeeds" test $? -eq 0
  check "SIG$signal: the run after a cancel continues the partial archive" test \
    "$(grep -c '"GET /'"$RUN_ID"'/client/[^ ]*\.lzma HTTP/1\.[01]" 206' "$NGINX_DIR/access.log")" -gt "$continued"
done

# --- many archives over few connections, several at once ----------------------------------
# The connections nginx numbered for the requests logged after line $1.
connections_since() { tail -n "+$(($1 + 1))" "$NGINX_DIR/access.log" | grep -F -- "/$RUN_ID/" | grep -o 'conn=[0-9]*' | sort -u | wc -l; }
# The same files with the same content (folders left empty by other steps aside).
same_files() {
  diff <(cd "$CLIENT" && find . -type f -exec md5sum {} + | sort -k2) \
    <(cd "$INSTALL" && find . -type f -not -name "$MARKER" -exec md5sum {} + | sort -k2) >/dev/null
}
MANY="$WORK/many"
rm -rf "$MANY"
INSTALL_KEPT=$INSTALL
INSTALL=$MANY
write_options "<connections>3</connections>" "$RUN_ID-many"
# A dry run first: it tells the plan and changes nothing; the run after it does what it said.
archives_asked=$(access_count ".lzma HTTP")
mkdir -p "$MANY"
update --dry-run
check "a dry run ends well" test $status -eq 0
check "a dry run tells the plan" out_has "Обновление: файлов — "
check "a dry run fetches no archive" test "$(access_count ".lzma HTTP")" -eq "$archives_asked"
check "a dry run writes nothing in the installation" bash -c "[[ -z \$(ls -A '$MANY') ]]"
planned_files=$(tr -d '\r' <"$WORK/out.log" | sed -n 's/^Обновление: файлов — \([0-9]*\),.*/\1/p')
log_lines=$(wc -l <"$NGINX_DIR/access.log")
update
check "the run after a dry run puts in place the files it planned" \
  out_has "обновлено файлов: $planned_files,"
check "a fresh install over three connections succeeds" test $status -eq 0
check "a fresh install over three connections matches the client" same_files
check "the list and every archive came over at most three connections" \
  test "$(connections_since "$log_lines")" -le 3
log_lines=$(wc -l <"$NGINX_DIR/access.log")
update
check "a run with nothing to do opens one connection" test "$(connections_since "$log_lines")" -le 1
INSTALL=$INSTALL_KEPT
write_options ""

# --- a compressed list (nginx's gzip_static sends patchlist.xml.gz to whoever asks for gzip),
# then a start with nothing to do: a 304, no list body, one connection --------------------
# The status and body bytes nginx logged for the list under /gzip-static/ after line $1.
gzip_list_answer() {
  tail -n "+$(($1 + 1))" "$NGINX_DIR/access.log" |
    grep -F -- "\"GET /gzip-static/$RUN_ID/client/patchlist.xml HTTP/1.1\"" |
    grep -oE '" [0-9]{3} [0-9]+ "' | tr -d '"' | xargs
}
GZ="$WORK/install-gz"
mkdir -p "$GZ"
INSTALL_KEPT=$INSTALL
INSTALL=$GZ
write_options "" "$RUN_ID-gz" "http://127.0.0.1:$PORT/gzip-static/$RUN_ID/client/patchlist.xml"
GZ_LIST="$WWW/client/patchlist.xml.gz"
check "quorpack writes the list compressed beside it" test -f "$GZ_LIST"
check "the compressed list holds the list" cmp -s <(gzip -dc "$GZ_LIST") "$WWW/client/patchlist.xml"
check "the compressed list carries the list's date" \
  test "$(stat -c %Y "$GZ_LIST")" -eq "$(stat -c %Y "$WWW/client/patchlist.xml")"
log_lines=$(wc -l <"$NGINX_DIR/access.log")
update
check "an install from a compressed list succeeds" test $status -eq 0
check "an install from a compressed list matches the client" same_files
check "the list came compressed" test "$(gzip_list_answer "$log_lines")" = "200 $(stat -c %s "$GZ_LIST")"
log_lines=$(wc -l <"$NGINX_DIR/access.log")
update
check "a start with nothing to do succeeds" test $status -eq 0
check "a start with nothing to do reads no file" read_no_file
check "a start with nothing to do gets 304 and no list body" test "$(gzip_list_answer "$log_lines")" = "304 0"
check "a start with nothing to do opens one connection" test "$(connections_since "$log_lines")" -eq 1
INSTALL=$INSTALL_KEPT
write_options ""

# --- HTTPS (natively: the test authority through OpenSSL's SSL_CERT_FILE; under Wine: in the
# current user's Root store, which SChannel reads, for as long as this part runs) -----------
if [[ -f $NGINX_DIR/tls-port ]]; then
  CA_PEM="$NGINX_DIR/tls/ca.pem"
  if [[ -n $WINE_RUN ]]; then
    trap 'run_program "$PROBE" trust remove "$(host_path "$CA_PEM")" >/dev/null 2>&1; rm -rf "$WORK" "$WWW"' EXIT
    trusted=0
    run_program "$PROBE" trust add "$(host_path "$CA_PEM")" >"$WORK/out.log" 2>&1 || trusted=$?
    check "the test authority goes into the Root store" test $trusted -eq 0
  fi
  TLS_BASE="https://127.0.0.1:$(cat "$NGINX_DIR/tls-port")/$RUN_ID"
  SECURE="$WORK/secure"
  rm -rf "$SECURE"
  INSTALL_KEPT=$INSTALL
  INSTALL=$SECURE
  write_options "" "$RUN_ID-tls" "$TLS_BASE/client/patchlist.xml"
  log_lines=$(wc -l <"$NGINX_DIR/access.log")
  SSL_CERT_FILE="$CA_PEM" update
  check "a fresh install over HTTPS succeeds" test $status -eq 0
  check "a fresh install over HTTPS matches the client" same_files
  check "a TLS server without HTTP/2 is asked over HTTP/1.1" \
    test "$(tail -n "+$((log_lines + 1))" "$NGINX_DIR/access.log" | grep -F -- "/$RUN_ID/" |
      grep -cvF 'HTTP/1.1" ')" -eq 0
  for refused in "tls-other-name-port:certificate is for another name" \
    "tls-expired-port:certificate has expired" "tls-untrusted-port:certificate is not trusted"; do
    port_file=${refused%%:*}
    reason=${refused#*:}
    rm -rf "$SECURE"
    write_options "" "$RUN_ID-tls-bad" "https://127.0.0.1:$(cat "$NGINX_DIR/$port_file")/$RUN_ID/client/patchlist.xml"
    SSL_CERT_FILE="$CA_PEM" update
    check "a server with a bad certificate is refused ($reason)" test $status -eq 1
    check "the refusal names the problem ($reason)" out_has "$reason"
    check "nothing is installed from a refused server ($reason)" bash -c "[[ -z \$(ls -A '$SECURE' 2>/dev/null) ]]"
  done
  # An https list whose server shows a certificate for another name, and a plain-http
  # mirror that would serve anything: without a key to check it by, the mirror is not used,
  # and the player sees why the https server was refused.
  rm -rf "$SECURE"
  mirror_requests=$(access_count "/client/patchlist.xml HTTP")
  write_options "<mirror>$BASE_URL/client/</mirror>" "$RUN_ID-tls-mirror" \
    "https://127.0.0.1:$(cat "$NGINX_DIR/tls-other-name-port")/$RUN_ID/client/patchlist.xml"
  SSL_CERT_FILE="$CA_PEM" update
  check "an unsigned https publication does not fall back to a plain-http mirror" test $status -eq 1
  check "the refusal of the https server is not hidden by the mirror" out_has "certificate is for another name"
  check "the run says the plain mirror was not used" out_has "not used: without a public key"
  check "nothing is asked of the plain mirror" test "$(access_count "/client/patchlist.xml HTTP")" -eq "$mirror_requests"
  check "nothing is installed from the plain mirror" bash -c "[[ -z \$(ls -A '$SECURE' 2>/dev/null) ]]"

  # --- HTTP/2 (nginx's tls-h2-port): the run's requests as streams of one connection -----
  H2_CLIENT="$WORK/h2-client"
  rm -rf "$H2_CLIENT"
  mkdir -p "$H2_CLIENT/many"
  for i in $(seq 1 300); do printf 'small file %s\n' "$i" >"$H2_CLIENT/many/f$i.txt"; done
  head -c 4000000 /dev/urandom >"$H2_CLIENT/big.pak"
  pack "$H2_CLIENT" "$WWW/h2"
  H2_PORT=$(cat "$NGINX_DIR/tls-h2-port")
  # This run's requests for the HTTP/2 client logged after line $1.
  h2_since() { tail -n "+$(($1 + 1))" "$NGINX_DIR/access.log" | grep -F -- "/$RUN_ID/h2/"; }
  CLIENT_KEPT=$CLIENT
  CLIENT=$H2_CLIENT
  rm -rf "$SECURE"
  log_lines=$(wc -l <"$NGINX_DIR/access.log")
  write_options "" "$RUN_ID-h2" "https://127.0.0.1:$H2_PORT/$RUN_ID/h2/patchlist.xml"
  SSL_CERT_FILE="$CA_PEM" update
  check "a fresh install over HTTP/2 succeeds" test $status -eq 0
  check "a fresh install over HTTP/2 matches the client" same_files
  check "the list and all 301 archives were asked for" test "$(h2_since "$log_lines" | wc -l)" -ge 302
  check "every request went over HTTP/2" \
    test "$(h2_since "$log_lines" | grep -cvF 'HTTP/2.0" ')" -eq 0
  check "every request went over one connection" \
    test "$(h2_since "$log_lines" | grep -o 'conn=[0-9]*' | sort -u | wc -l)" -eq 1
  # The stored list's date goes as If-Modified-Since over HTTP/2 too.
  log_lines=$(wc -l <"$NGINX_DIR/access.log")
  SSL_CERT_FILE="$CA_PEM" update
  check "a start with nothing to do over HTTP/2 succeeds" test $status -eq 0
  check "a start with nothing to do over HTTP/2 gets 304 and no list body" \
    test "$(h2_since "$log_lines" | grep -F '/h2/patchlist.xml HTTP/2.0"' |
      grep -oE '" [0-9]{3} [0-9]+ "' | tr -d '"' | xargs)" = "304 0"
  # A cancel while streams are in flight (everything at a trickle): the run ends before the
  # large archive could have arrived, with nothing half-written in place; the next run
  # continues that archive over HTTP/2.
  H2_FRESH="$WORK/h2-cancel"
  rm -rf "$H2_FRESH"
  mkdir -p "$H2_FRESH"
  log_lines=$(wc -l <"$NGINX_DIR/access.log")
  write_options "" "$RUN_ID-h2-cancel" "https://127.0.0.1:$H2_PORT/slow/$RUN_ID/h2/patchlist.xml"
  SSL_CERT_FILE="$CA_PEM" run_program "$CLI" --options "$(host_path "$WORK/options.xml")" \
    --home "$(host_path "$H2_FRESH")" >"$WORK/out.log" 2>&1 </dev/null &
  pid=$!
  wait_for_part "$H2_FRESH" -name 'big.pak.lzma.part' -size +64k
  kill -INT "$(updater_pid)"
  wait "$pid"
  status=$?
  big_archive=$(stat -c %s "$WWW/h2/big.pak.lzma")
  check "HTTP/2: a cancelled run ends as cancelled" test $status -eq 2
  check "HTTP/2: the cancel came with streams in flight" \
    test "$(h2_since "$log_lines" | grep -c 'HTTP/2.0" ')" -ge 2
  check "HTTP/2: the cancel ends the run before the large archive could have arrived" \
    test "$(stat -c %s "$(find "$H2_FRESH" -name 'big.pak.lzma.part')")" -lt "$big_archive"
  check "HTTP/2: a cancel stores no patch list and no update date" stored_nothing "$RUN_ID-h2-cancel"
  check "HTTP/2: a cancel leaves no file of the client half-written in its place" \
    placed_files_whole "$H2_FRESH"
  write_options "" "$RUN_ID-h2-cancel" "https://127.0.0.1:$H2_PORT/$RUN_ID/h2/patchlist.xml"
  log_lines=$(wc -l <"$NGINX_DIR/access.log")
  SSL_CERT_FILE="$CA_PEM" run_program "$CLI" --options "$(host_path "$WORK/options.xml")" \
    --home "$(host_path "$H2_FRESH")" >"$WORK/out.log" 2>&1 </dev/null
  check "HTTP/2: the run after a cancel succeeds" test $? -eq 0
  check "HTTP/2: the run after a cancel continues the large archive over HTTP/2" \
    test "$(h2_since "$log_lines" | grep -c '"GET /'"$RUN_ID"'/h2/big.pak.lzma HTTP/2.0" 206')" -eq 1
  INSTALL_H2_KEPT=$INSTALL
  INSTALL=$H2_FRESH
  check "HTTP/2: the run after a cancel matches the client" same_files
  INSTALL=$INSTALL_H2_KEPT
  CLIENT=$CLIENT_KEPT
  INSTALL=$INSTALL_KEPT
  write_options ""
  if [[ -n $WINE_RUN ]]; then
    run_program "$PROBE" trust remove "$(host_path "$CA_PEM")" >/dev/null 2>&1
    trap 'rm -rf "$WORK" "$WWW"' EXIT
  fi
fi

# --- a fresh install elsewhere, in a folder of its own, under another uid ------------------
# fresh_install UID EXTRA_XML [PATCH_LIST_URL]: installs into $WORK/fresh-UID; $status says how
# it ended, $elapsed how long it took (seconds).
fresh_install() {
  local kept=$INSTALL started
  INSTALL="$WORK/fresh-$1"
  rm -rf "$INSTALL"
  mkdir -p "$INSTALL"
  write_options "$2" "$RUN_ID-$1" "${3:-$BASE_URL/client/patchlist.xml}"
  started=$(date +%s.%N)
  update
  elapsed=$(awk -v a="$(date +%s.%N)" -v b="$started" 'BEGIN { printf "%.3f", a - b }')
  FRESH_INSTALL=$INSTALL
  INSTALL=$kept
  write_options ""
}
fresh_matches() { local kept=$INSTALL; INSTALL=$FRESH_INSTALL; same_files; local result=$?; INSTALL=$kept; return $result; }

# --- mirrors: a dead one and one without an archive are skipped -------------------------------
cp -r "$WWW/client" "$WWW/mirror"
only_on_mirror=$(cd "$WWW/client" && find . -name '*.lzma' | sort | head -n 1)
not_on_mirror=$(cd "$WWW/client" && find . -name '*.lzma' | sort | tail -n 1)
mv "$WWW/client/$only_on_mirror" "$WWW/client/$only_on_mirror.away"
rm "$WWW/mirror/$not_on_mirror"
fresh_install mirrors "<mirror>http://127.0.0.1:1/dead/</mirror><mirror>$BASE_URL/mirror/</mirror>"
check "a dead mirror and one missing an archive are skipped" test $status -eq 0
check "the install from the list's folder and a mirror matches the client" fresh_matches
mv "$WWW/client/$only_on_mirror.away" "$WWW/client/$only_on_mirror"

# --- nginx answering in chunks, and ending each connection after three requests (what was
# written ahead of the answers beyond that goes again) ---------------------------------------
log_lines=$(wc -l <"$NGINX_DIR/access.log")
fresh_install chunked "" "http://127.0.0.1:$PORT/chunked/$RUN_ID/client/patchlist.xml"
check "an install from chunked answers succeeds" test $status -eq 0
check "the install from chunked answers matches the client" fresh_matches
check "the answers came in chunks" grep -q "/chunked/$RUN_ID/client/.* 200 .*te=chunked" \
  <(tail -n "+$((log_lines + 1))" "$NGINX_DIR/access.log")
log_lines=$(wc -l <"$NGINX_DIR/access.log")
fresh_install short-kept "" "http://127.0.0.1:$PORT/short-kept/$RUN_ID/client/patchlist.xml"
check "an install from a server that ends connections after three requests succeeds" \
  test $status -eq 0
check "the install from that server matches the client" fresh_matches
check "the run went on over new connections once that server ended one" \
  test "$(connections_since "$log_lines")" -ge 2

# --- an HTTP/1.0 server that closes after every answer (Python's, which reads names as
# UTF-8 only: the client it serves has plain names) -----------------------------------------
if command -v python3 >/dev/null; then
  PLAIN_CLIENT="$WORK/plain-client"
  cp -r "$CLIENT" "$PLAIN_CLIENT"
  rm -rf "$PLAIN_CLIENT/docs"
  pack "$PLAIN_CLIENT" "$WWW/plain"
  HTTP10_PORT=$((20000 + RANDOM % 20000))
  python3 -m http.server --bind 127.0.0.1 --directory "$NGINX_DIR/www" "$HTTP10_PORT" \
    >"$WORK/http10.log" 2>&1 &
  http10=$!
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$HTTP10_PORT") 2>/dev/null && break
    sleep 0.05
  done
  fresh_install http10 "" "http://127.0.0.1:$HTTP10_PORT/$RUN_ID/plain/patchlist.xml"
  check "an HTTP/1.0-only server serves a fresh install" test $status -eq 0
  CLIENT_KEPT=$CLIENT
  CLIENT=$PLAIN_CLIENT
  check "the install from an HTTP/1.0 server matches its client" fresh_matches
  CLIENT=$CLIENT_KEPT
  check "the list came from the HTTP/1.0 server" grep -q '"GET /'"$RUN_ID"'/plain/patchlist.xml HTTP/1.1" 200' "$WORK/http10.log"
  kill "$http10" 2>/dev/null
  wait "$http10" 2>/dev/null
fi

# --- the speed limit holds over every connection ---------------------------------------------
# (The packer's own folder holds the versions it keeps for deltas: not served archives.)
archive_bytes=$(find "$WWW/client" -path '*/.quorpack' -prune -o -name '*.lzma' -printf '%s\n' |
  awk '{ total += $1 } END { print total }')
limit_kib=$((archive_bytes / 1024 / 3 + 1))  # about three seconds' worth
fresh_install limited "<max_speed>$limit_kib</max_speed>"
check "a run with a speed limit succeeds" test $status -eq 0
# The limit may run ahead by a tenth of a second's worth; nothing may arrive faster.
check "a run with a speed limit takes at least what the limit allows" \
  awk -v t="$elapsed" -v k="$limit_kib" -v b="$archive_bytes" 'BEGIN { exit !(t * k * 1024 + k * 1024 / 10 >= b) }'

# --- a proxy, with and without credentials (Debian's tinyproxy) ------------------------------
if command -v tinyproxy >/dev/null; then
  start_proxy() {  # start_proxy NAME [BASIC_AUTH_LINE]: $PROXY_PORT, $PROXY_PID, $PROXY_LOG
    PROXY_PORT=$((20000 + RANDOM % 20000))
    PROXY_LOG="$WORK/$1.log"
    {
      printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n' "$PROXY_PORT"
      printf 'LogFile "%s"\nLogLevel Connect\nDisableViaHeader Yes\n%s\n' "$PROXY_LOG" "${2:-}"
      if [[ $EUID -eq 0 ]]; then printf 'User root\nGroup root\n'; fi
    } >"$WORK/$1.conf"
    tinyproxy -d -c "$WORK/$1.conf" >"$WORK/$1.out" 2>&1 &
    PROXY_PID=$!
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$PROXY_PORT") 2>/dev/null && break
      sleep 0.05
    done
  }
  start_proxy open-proxy
  fresh_install proxied "<proxy>http://127.0.0.1:$PROXY_PORT</proxy>"
  check "a fresh install through a proxy succeeds" test $status -eq 0
  check "the install through a proxy matches the client" fresh_matches
  check "the requests went through the proxy" grep -q "GET http://127.0.0.1:$PORT/$RUN_ID/client/patchlist.xml" "$PROXY_LOG"
  kill "$PROXY_PID"; wait "$PROXY_PID" 2>/dev/null

  start_proxy closed-proxy "BasicAuth player s3cret-word"
  fresh_install proxied-auth "<proxy>http://player:s3cret-word@127.0.0.1:$PROXY_PORT</proxy>"
  check "a proxy that asks for credentials gets them" test $status -eq 0
  check "the install through a proxy with credentials matches the client" fresh_matches
  check "the proxy's password is never shown" bash -c "! grep -q 's3cret-word' '$WORK/out.log'"
  check "the proxy's credentials never reach the server" bash -c "! grep -F '/$RUN_ID/' '$NGINX_DIR/access.log' | grep -q player"
  fresh_install proxied-wrong "<proxy>http://player:wrong@127.0.0.1:$PROXY_PORT</proxy>"
  check "wrong proxy credentials fail the run" test $status -eq 1
  kill "$PROXY_PID"; wait "$PROXY_PID" 2>/dev/null
fi

# --- quorpack and links: one out of the client is published only with --follow-links, and
# the report names each; a folder link planted in the published folder stops the build
# (native links: Wine shows a host link to a file as that file) ----------------------------
if [[ -z $WINE_RUN ]]; then
  LINKED="$WORK/linked-client"
  LINKED_OUT="$WORK/linked-out"
  mkdir -p "$LINKED/docs" "$WORK/outside" "$WORK/elsewhere"
  printf 'not for players\n' >"$WORK/outside/secret.txt"
  printf 'manual\n' >"$LINKED/docs/manual.txt"
  ln -s "$WORK/outside/secret.txt" "$LINKED/secret.txt"
  ln -s "$LINKED/docs/manual.txt" "$LINKED/manual.txt"
  pack "$LINKED" "$LINKED_OUT"
  check "quorpack skips a link out of the client and says so" \
    grep -q '^skipped secret.txt: symbolic link to a file outside the client folder' "$WORK/pack.log"
  check "quorpack names a link it followed inside the client" \
    grep -qF 'followed link manual.txt -> docs\manual.txt' "$WORK/pack.log"
  check "a link out of the client gets no archive" test ! -e "$LINKED_OUT/secret.txt.lzma"
  run_program "$PACK" build "$LINKED" "$LINKED_OUT" --follow-links >"$WORK/pack.log" 2>&1
  check "--follow-links publishes it, and says so" \
    grep -qF "followed link secret.txt -> $(realpath "$WORK/outside/secret.txt")" "$WORK/pack.log"
  check "... as the file it leads to" cmp -s <(xz --format=lzma -dc "$LINKED_OUT/secret.txt.lzma") \
    "$WORK/outside/secret.txt"
  rm -r "$LINKED_OUT/docs"
  ln -s "$WORK/elsewhere" "$LINKED_OUT/docs"
  printf 'manual, second edition\n' >"$LINKED/docs/manual.txt"
  run_program "$PACK" build "$LINKED" "$LINKED_OUT" >"$WORK/pack.log" 2>&1
  status=$?
  check "a folder link in the published folder stops the build" test $status -eq 1
  check "... naming it" grep -qF "\"$LINKED_OUT/docs\" is a link" "$WORK/pack.log"
  check "... and nothing is written where it leads" test -z "$(ls -A "$WORK/elsewhere")"
fi

# --- signed publications -----------------------------------------------------------------
# The operator's key in the local options: only what it signed is installed, and every
# refusal leaves the installation as it was.
KEY="$WORK/operator.key"
OTHER_KEY="$WORK/other.key"
run_program "$PACK" keygen "$(host_path "$KEY")" >"$WORK/public-key.txt" 2>"$WORK/keygen.log"
check "quorpack makes a key" test -s "$KEY"
run_program "$PACK" keygen "$(host_path "$OTHER_KEY")" >/dev/null 2>&1
PUBLIC_KEY=$(tr -d '\r\n' <"$WORK/public-key.txt")
check "the public key is one options element" bash -c "[[ '$PUBLIC_KEY' == '<public_key>'*'</public_key>' ]]"
SIGNED_CLIENT="$WORK/signed-client"
SIGNED="$WWW/signed"
cp -r "$CLIENT" "$SIGNED_CLIENT"
find "$SIGNED_CLIENT" -type d -empty -delete  # the updater makes no empty folders
pack_signed() {  # pack_signed [OPTIONS...]
  run_program "$PACK" build "$(host_path "$SIGNED_CLIENT")" "$(host_path "$SIGNED")" --jobs 2 \
    --key "$(host_path "$KEY")" "$@" >"$WORK/pack.log" 2>&1
}
sign() {  # sign KEYFILE FILE [OPTIONS...]
  local key=$1 file=$2
  shift 2
  run_program "$PACK" sign "$(host_path "$key")" "$(host_path "$file")" "$@" >"$WORK/sign.log" 2>&1
}
pack_signed
check "a signed build writes the list's signature" test -s "$SIGNED/patchlist.xml.sig"
INSTALL_KEPT=$INSTALL
INSTALL="$WORK/signed-install"
CLIENT_KEPT=$CLIENT
CLIENT=$SIGNED_CLIENT
mkdir -p "$INSTALL"
write_options "$PUBLIC_KEY" "$RUN_ID-signed" "$BASE_URL/signed/patchlist.xml"
update
check "a signed publication installs" test $status -eq 0
check "the signed installation matches the client" same_tree
printf 'damaged!\n' >"$INSTALL/readme.txt"
update
check "a signed publication repairs" test $status -eq 0
check "the damaged file is restored" same_tree

# Each case damages a file, serves something that must not be trusted and expects the run
# to refuse it with the damaged file still in place; then the good publication is back.
cp "$SIGNED/patchlist.xml" "$WORK/good-list"
cp "$SIGNED/patchlist.xml.sig" "$WORK/good-sig"
# Every list served gets a date of its own, so that no run takes it for the one before
# ("not modified" compares dates to the second).
list_clock=$(($(date +%s) + 600))
new_list_date() {
  list_clock=$((list_clock + 60))
  touch -d "@$list_clock" "$SIGNED/patchlist.xml"
}
restore_publication() {
  cp "$WORK/good-list" "$SIGNED/patchlist.xml"
  cp "$WORK/good-sig" "$SIGNED/patchlist.xml.sig"
  new_list_date
}
refused() {  # refused DESCRIPTION MESSAGE
  new_list_date
  printf 'damaged!\n' >"$INSTALL/readme.txt"
  update --cancel-on-error
  check "$1: the run fails" test $status -eq 1
  check "$1: the player is told why" out_has "$2"
  check "$1: nothing is put in place" grep -q 'damaged!' "$INSTALL/readme.txt"
  check "$1: nothing is left behind" bash -c "! find '$INSTALL' -name '*.quornew' -o -name '*.quorbak' | grep -q ."
  restore_publication
}
sed -i 's/<list>/<list >/' "$SIGNED/patchlist.xml"
refused "a list changed by one byte" "The patch list does not match its signature"
rm "$SIGNED/patchlist.xml.sig"
refused "a list without signature" "The patch list is not signed"
sign "$OTHER_KEY" "$SIGNED/patchlist.xml"
refused "a list signed by another key" "The patch list is signed by an unknown key"
sign "$KEY" "$SIGNED/patchlist.xml" --expires 0
refused "an expired list" "The patch list's signature has expired"
cp "$SIGNED/readme.txt.lzma" "$WORK/good-archive"
python3 "$(dirname "$0")/forge_archive.py" "$SIGNED_CLIENT/readme.txt" "$WORK/good-archive" \
  "$SIGNED/readme.txt.lzma"
refused "an archive forged to the listed CRC-32" "Error while checking patch for readme.txt"
cp "$WORK/good-archive" "$SIGNED/readme.txt.lzma"

# A newer publication; then the older one served again, and an archive of the older one
# under the newer list.
printf 'read me, second edition\n' >"$SIGNED_CLIENT/readme.txt"
pack_signed
new_list_date
cp "$SIGNED/patchlist.xml" "$WORK/new-list"
cp "$SIGNED/patchlist.xml.sig" "$WORK/new-sig"
update
check "a newer signed publication installs" test $status -eq 0
check "the newer file is in place" same_tree
restore_publication
refused "an older publication served again" "The patch list is older than the one already installed"
cp "$WORK/new-list" "$WORK/good-list"
cp "$WORK/new-sig" "$WORK/good-sig"
restore_publication
cp "$SIGNED/readme.txt.lzma" "$WORK/new-archive"
cp "$WORK/good-archive" "$SIGNED/readme.txt.lzma"
refused "an archive of the older publication" "patch for readme.txt"
cp "$WORK/new-archive" "$SIGNED/readme.txt.lzma"

# Remote options count only signed by the key.
printf '<options><title>remote</title></options>' >"$WWW/signed-options.xml"
write_options "$PUBLIC_KEY<options>$BASE_URL/signed-options.xml</options>" "$RUN_ID-signed" \
  "$BASE_URL/signed/patchlist.xml"
refused "remote options without signature" "Error while loading options"
sign "$OTHER_KEY" "$WWW/signed-options.xml"
refused "remote options signed by another key" "Error while loading options"
sign "$KEY" "$WWW/signed-options.xml"
update
check "signed remote options are taken" test $status -eq 0
check "after every refusal the installation is whole again" same_tree
# With a key, a plain-http mirror is as good as any: every byte is checked against the
# signed list. The https server of the list is refused; the mirror serves the publication.
if [[ -f $NGINX_DIR/tls-other-name-port ]]; then
  printf 'damaged!\n' >"$INSTALL/readme.txt"
  write_options "$PUBLIC_KEY<mirror>$BASE_URL/signed/</mirror>" "$RUN_ID-signed" \
    "https://127.0.0.1:$(cat "$NGINX_DIR/tls-other-name-port")/$RUN_ID/signed/patchlist.xml"
  update
  check "a signed https publication may come from a plain-http mirror" test $status -eq 0
  check "what came from the plain mirror is the signed publication" same_tree
fi
INSTALL=$INSTALL_KEPT
CLIENT=$CLIENT_KEPT
write_options ""

# --- deltas: installations one and two publications behind are patched; a file changed on
# the player's disk, a delta missing, corrupt or giving other content, and an updater with
# deltas turned off all get whole archives, and every run ends in success. Once with the
# deltas quorpack picks by itself (here the difference form wins) and once with zstd's ----
# delta_checks FORM: the whole round for deltas made with quorpack --delta-form FORM.
delta_checks() {
DELTA_FORM=$1
DCLIENT="$WORK/delta-client-$DELTA_FORM"
DOUT="$WWW/delta-$DELTA_FORM"
rm -rf "$DCLIENT"
mkdir -p "$DCLIENT/data"
head -c 2000000 /dev/urandom >"$DCLIENT/data/world.pak"
seq 1 50000 >"$DCLIENT/data/table.txt"
printf 'stays\n' >"$DCLIENT/readme.txt"
# edit_file FILE TAG: sixteen bytes in the middle of FILE changed, its size kept.
edit_file() {
  printf 'edit-%011d' "$2" |
    dd of="$1" bs=1 seek=$(($(stat -c %s "$1") / 2)) conv=notrunc status=none
}
delta_publish() {
  run_program "$PACK" build "$(host_path "$DCLIENT")" "$(host_path "$DOUT")" --jobs 2 \
    --delta-history 3 --delta-form "$DELTA_FORM" >"$WORK/pack.log" 2>&1
}
# delta_update NAME [ARGS...]: updates $WORK/delta-NAME (uid of its own) from the delta
# publication; $status as for update.
delta_update() {
  local kept=$INSTALL name=$1
  shift
  INSTALL="$WORK/delta-$DELTA_FORM-$name"
  mkdir -p "$INSTALL"
  write_options "" "$RUN_ID-delta-$DELTA_FORM-$name" "$BASE_URL/delta-$DELTA_FORM/patchlist.xml"
  update "$@"
  INSTALL=$kept
  write_options ""
}
delta_matches() { diff -r -x "$MARKER" "$DCLIENT" "$WORK/delta-$DELTA_FORM-$1" >/dev/null; }
# Requests for the publication's deltas and archives.
delta_requests() {
  grep -F -- "/$RUN_ID/delta-$DELTA_FORM/" "$NGINX_DIR/access.log" | grep -cF -- ".delta HTTP" || true
}
# archive_requests NAME: whole answers for the archive of NAME (a path below the client).
archive_requests() {
  grep -F -- "/$RUN_ID/delta-$DELTA_FORM/$1.lzma HTTP" "$NGINX_DIR/access.log" | grep -c ' 200 ' || true
}
world_archive_requests() { archive_requests data/world.pak; }

delta_publish
check "quorpack publishes the first version" test -f "$DOUT/patchlist.xml"
for name in one two; do delta_update "$name"; done
check "both installations start from the first version" delta_matches two

edit_file "$DCLIENT/data/world.pak" 1
edit_file "$DCLIENT/data/table.txt" 1
delta_publish
check "the second publication lists deltas" grep -q '<delta ' "$DOUT/patchlist.xml"
if [[ $DELTA_FORM == zstd ]]; then
  check "zstd's deltas are listed without a form" test "$(grep -c 'form=' "$DOUT/patchlist.xml")" -eq 0
else
  check "the deltas quorpack picks here are of the difference form" \
    grep -q '<delta [^>]*form="diff"' "$DOUT/patchlist.xml"
fi
archives=$(world_archive_requests)
deltas=$(delta_requests)
delta_update one
check "one publication behind: the run succeeds" test $status -eq 0
check "one publication behind: the installation matches" delta_matches one
check "one publication behind: deltas came, not the archives" \
  test "$(delta_requests)" -eq $((deltas + 2)) -a "$(world_archive_requests)" -eq "$archives"
check "the summary counts the files patched by deltas" out_has "обновлено файлов: 2, из них исправлениями: 2"

edit_file "$DCLIENT/data/world.pak" 2
delta_publish
delta_update two
check "two publications behind: the run succeeds" test $status -eq 0
check "two publications behind: the installation matches" delta_matches two
check "two publications behind: no archive came" test "$(world_archive_requests)" -eq "$archives"

# A file changed on the player's disk is no delta's base.
printf 'changed here\n' >>"$WORK/delta-$DELTA_FORM-one/data/table.txt"
edit_file "$DCLIENT/data/table.txt" 3
delta_publish
tables=$(archive_requests data/table.txt)
delta_update one
check "a file changed locally: the run succeeds" test $status -eq 0
check "a file changed locally gets its whole archive" \
  test "$(archive_requests data/table.txt)" -eq $((tables + 1))
check "a file changed locally: the installation matches" delta_matches one

# The server's delta of data/world.pak from the version installed in delta-FORM-one.
installed_world_delta() {
  local crc
  crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' \
    "$WORK/delta-$DELTA_FORM-one/data/world.pak")
  # quorpack names a delta by its form, and picks the form by size.
  if [[ -f $DOUT/data/world.pak.$crc.diff.delta ]]; then
    printf '%s\n' "$DOUT/data/world.pak.$crc.diff.delta"
  else
    printf '%s\n' "$DOUT/data/world.pak.$crc.delta"
  fi
}
# fault_run WHAT SETUP: a new version of world.pak, its delta spoilt by SETUP, then a run.
fault_run() {
  edit_file "$DCLIENT/data/world.pak" "$RANDOM"
  delta_publish
  local delta
  delta=$(installed_world_delta)
  check "$1: the publication has the delta" test -f "$delta"
  "$2" "$delta"
  archives=$(world_archive_requests)
  delta_update one
  check "$1: the run succeeds" test $status -eq 0
  check "$1: the installation matches" delta_matches one
  check "$1: the whole archive came instead" test "$(world_archive_requests)" -eq $((archives + 1))
}
remove_delta() { rm "$1"; }
corrupt_delta() { printf 'XXXXXXXX' | dd of="$1" bs=1 seek=40 conv=notrunc status=none; }
# Another delta from the same base, listed with its own size and CRC-32: it decodes, to
# other content.
other_result() {
  local base delta=$1 other="$WORK/other.bin"
  base="$WORK/delta-$DELTA_FORM-one/data/world.pak"
  head -c 2000000 /dev/urandom >"$other"
  if [[ $delta != *.diff.delta ]]; then
    zstd -q -f --patch-from="$base" "$other" -o "$delta.new" 2>/dev/null && mv "$delta.new" "$delta"
  else
    # quorpack's own delta from the installed version to other content, made in a
    # publication of its own.
    local scratch="$WORK/other-client" scratch_out="$WORK/other-out"
    rm -rf "$scratch" "$scratch_out"
    mkdir -p "$scratch"
    cp "$base" "$scratch/world.pak"
    run_program "$PACK" build "$(host_path "$scratch")" "$(host_path "$scratch_out")" \
      --delta-form diff >/dev/null 2>&1
    # Other content close to the base, or the delta would not pay and quorpack made none.
    cp "$base" "$other"
    edit_file "$other" 987654
    cp "$other" "$scratch/world.pak"
    run_program "$PACK" build "$(host_path "$scratch")" "$(host_path "$scratch_out")" \
      --delta-form diff >/dev/null 2>&1
    cp "$scratch_out"/world.pak.*.diff.delta "$delta"
  fi
  python3 - "$DOUT/patchlist.xml" "$(basename "$delta")" "$delta" <<'PY'
import os, re, sys, zlib
listing, name, path = sys.argv[1], sys.argv[2], sys.argv[3]
# The list keeps the date quorpack gave it, a second past the last list's: written now, it
# could fall into that list's second and pass for it.
dated = os.stat(listing)
data = open(path, "rb").read()
base = re.search(r"\.([0-9A-F]{8})\.", name).group(1)
text = open(listing, encoding="utf-8").read()
text = re.sub(r'<delta base="%s" size="\d+" checksum="[0-9A-F]+"' % base,
              '<delta base="%s" size="%d" checksum="%08X"' % (base, len(data), zlib.crc32(data)), text)
open(listing, "w", encoding="utf-8").write(text)
os.utime(listing, ns=(dated.st_atime_ns, dated.st_mtime_ns))
PY
}
fault_run "a delta missing on the server" remove_delta
fault_run "a corrupt delta" corrupt_delta
fault_run "a delta that gives other content" other_result

edit_file "$DCLIENT/data/world.pak" 4
delta_publish
deltas=$(delta_requests)
delta_update one --no-deltas
check "deltas turned off: the run succeeds" test $status -eq 0
check "deltas turned off: the installation matches" delta_matches one
check "deltas turned off: no delta is asked for" test "$(delta_requests)" -eq "$deltas"
}
delta_checks smaller
delta_checks zstd

# --- a file over 2 GiB (sparse on the disk, so the test stays quick) changed in three
# places: quorpack makes a delta of the difference form in windows, and the updater
# patches the file with it, reading the old file where the delta says, in bounded memory ----
LCLIENT="$WORK/large-client"
LOUT="$WWW/large"
mkdir -p "$LCLIENT" "$WORK/large-install"
truncate -s 2200M "$LCLIENT/huge.pak"
# place FILE MIB: 64 KiB of new content at MIB MiB into FILE.
place() { head -c 65536 /dev/urandom | dd of="$1" bs=1M seek="$2" conv=notrunc status=none; }
for at in 100 1100 2100; do place "$LCLIENT/huge.pak" "$at"; done
large_publish() {
  run_program "$PACK" build "$(host_path "$LCLIENT")" "$(host_path "$LOUT")" --jobs 2 --preset 0 \
    >"$WORK/pack.log" 2>&1
}
large_publish
# The player has the first version (a sparse copy): the run reads it and finds it current.
cp --sparse=always "$LCLIENT/huge.pak" "$WORK/large-install/huge.pak"
for at in 150 1150 2150; do place "$LCLIENT/huge.pak" "$at"; done
large_publish
check "a file over 2 GiB gets a delta of the difference form" \
  grep -q '<delta [^>]*form="diff"' "$LOUT/patchlist.xml"
kept_install=$INSTALL
INSTALL="$WORK/large-install"
write_options "" "$RUN_ID-large" "$BASE_URL/large/patchlist.xml"
if [[ -z $WINE_RUN ]]; then
  # The run's peak memory (its resident set), from the kernel's count for the child. The
  # sanitizers' quarantine of freed memory would count too: it is kept small here.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8" python3 -c '
import resource, subprocess, sys
with open(sys.argv[1] + ".out", "w") as out:
    code = subprocess.run(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=out,
                          stderr=subprocess.STDOUT).returncode
print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$WORK/peak" \
    "$CLI" --options "$WORK/options.xml" --home "$INSTALL" >"$WORK/peak"
  cp "$WORK/peak.out" "$WORK/out.log"
  read -r status peak_kib <"$WORK/peak"
  check "a file over 2 GiB is patched with at most 256 MiB of memory (${peak_kib} KiB)" \
    test "$peak_kib" -le 262144
else
  update
fi
check "a file over 2 GiB: the run succeeds" test "$status" -eq 0
check "a file over 2 GiB is patched by its delta" out_has "из них исправлениями: 1;"
check "a file over 2 GiB: the installation matches" cmp -s "$LCLIENT/huge.pak" "$INSTALL/huge.pak"
rm -rf "$LCLIENT" "$WORK/large-install" "$LOUT"
INSTALL=$kept_install
write_options ""

# --- the command line as scripts use it: the same forms in both programs, a typo answered
# with the nearest name, --version, and the documented exit codes -------------------------
# run_args PROGRAM ARGS...: output to $WORK/out.log, exit code to $status.
run_args() {
  run_program "$@" >"$WORK/out.log" 2>&1 </dev/null
  status=$?
}
update --connections=3 --max-speed=0 --retry-delay 1
check "--opt=value and --opt value are both taken" test $status -eq 0
update -q
check "-q: a run with nothing to do prints nothing" test ! -s "$WORK/out.log"
# PROGRAM|ARGUMENTS|EXIT CODE|WHAT IT SAYS (the arguments split at spaces)
while IFS='|' read -r program args code message; do
  [[ $program == cli ]] && binary=$CLI || binary=$PACK
  # shellcheck disable=SC2086
  run_args "$binary" $args
  check "$program $args: exit code $code" test $status -eq "$code"
  check "$program $args: says '$message'" out_has "$message"
done <<'CASES'
cli|--conections=4|64|unknown option --conections (did you mean --connections?)
cli|--connections 17|64|--connections takes a number from 1 to 16, not '17'
cli|--connections|64|--connections needs a value
cli|--full-check=yes|64|--full-check takes no value
cli|--retry-dealy 1|64|unknown option --retry-dealy (did you mean --retry-delay?)
cli|-q -v|64|--quiet and --verbose contradict each other
cli|-x|64|unknown option -x
cli|stray|64|unexpected argument 'stray'
cli|--help|0|--connections N
cli|-h|0|Exit codes: 0 done, 1 failed, 2 cancelled
pack|--jbos=2 build a b|2|unknown option --jbos (did you mean --jobs?)
pack|biuld a b|2|unknown command 'biuld' (did you mean build?)
pack|verify a b --force|2|verify does not take --force
pack|build a|2|build needs CLIENT_DIR and OUT_DIR
pack|build a b --preset=10|2|--preset takes a number from 0 to 9, not '10'
pack|--help|0|--delta-history K
pack|-h|0|Exit codes: 0 done
CASES
if [[ -n $WINE_RUN ]]; then tls_library="TLS: SChannel"; else tls_library="TLS: OpenSSL 3."; fi
for program in cli pack; do
  [[ $program == cli ]] && binary=$CLI || binary=$PACK
  run_args "$binary" --version
  check "$program --version ends at once" test $status -eq 0
  for line in " 1.0 (built " "liblzma " "libzstd " "libsodium " "pugixml " "$tls_library"; do
    check "$program --version names '$line'" out_has "$line"
  done
done
# "/?": on Windows the window program's help, then the options; elsewhere no word of a
# registry.
run_args "$CLI" "/?"
check "/? ends at once" test $status -eq 0
check "/? lists the options" out_has "--connections N"
if [[ -n $WINE_RUN ]]; then
  check "/? of the console updater shows what the window program shows" \
    out_has "/clean - Clean updater settings from registry."
  run_args "$PACK" "/?"
  check "/? is the packer's help on Windows" out_has "--delta-history K"
else
  check "/? speaks of no registry off Windows" bash -c "! grep -qi registry '$WORK/out.log'"
  run_args "$PACK" "/?"
  check "/? is no help off Windows, but a command name" out_has "unknown command '/?'"
fi

# --- the packer's output: no line per file unless asked, none at all when quiet, and the
# summary stays --------------------------------------------------------------------------
# pack_fresh ARGS...: a build of the client into a folder of its own, all compressed.
pack_fresh() {
  rm -rf "$WORK/pack-out"
  run_program "$PACK" build "$(host_path "$CLIENT")" "$(host_path "$WORK/pack-out")" --jobs 2 "$@" \
    >"$WORK/out.log" 2>&1 </dev/null
  status=$?
}
pack_fresh
check "a build in a log succeeds" test $status -eq 0
check "a build in a log prints no line per file" bash -c "! grep -qE '^\[[0-9]+/[0-9]+\] packed ' '$WORK/out.log'"
check "a build in a log keeps its summary" grep -q "files, .* packed into .* compressed" "$WORK/out.log"
pack_fresh -v
check "-v: a line per file compressed" out_has "packed readme.txt"
check "-v: the summary stays" grep -q "files, .* packed into" "$WORK/out.log"
pack_fresh --quiet
check "-q: the build succeeds" test $status -eq 0
check "-q: the build prints nothing" test ! -s "$WORK/out.log"
check "-q: the build is whole" test -f "$WORK/pack-out/patchlist.xml"

# --- no cursor escapes where nobody watches them ------------------------------------------
# (Wine's own console writes escapes of its own to a terminal, so the terminal cases run
# natively.)
has_escapes() { grep -q $'\x1b' "$1"; }
no_escapes() { ! has_escapes "$1"; }
# A carriage return that is not the end of a line (a terminal's line end is CR LF) draws
# over a line.
draws_over() { sed 's/\r$//' "$1" | grep -q $'\r'; }
draws_nothing_over() { ! draws_over "$1"; }
update
check "a run into a log writes no escapes" no_escapes "$WORK/out.log"
pack_fresh
check "a build into a log writes no escapes" no_escapes "$WORK/out.log"
if [[ -z $WINE_RUN ]] && command -v script >/dev/null; then
  # on_terminal TERM LOG PROGRAM ARGS...: on a pseudo-terminal with that TERM; what it
  # wrote goes to LOG, its exit code to $status.
  on_terminal() {
    local term=$1 log=$2
    shift 2
    TERM=$term script -qefc "$(printf '%q ' "$@")" "$log" </dev/null >/dev/null 2>&1
    status=$?
  }
  rm -rf "$WORK/pty-install"
  mkdir -p "$WORK/pty-install"
  write_options "" "$RUN_ID-pty"
  on_terminal xterm "$WORK/pty.log" "$CLI" --options "$WORK/options.xml" --home "$WORK/pty-install"
  check "on a terminal the run succeeds" test $status -eq 0
  check "on a terminal the bars are drawn over with escapes" has_escapes "$WORK/pty.log"
  rm -rf "$WORK/pty-install"
  mkdir -p "$WORK/pty-install"
  on_terminal dumb "$WORK/pty.log" "$CLI" --options "$WORK/options.xml" --home "$WORK/pty-install"
  check "TERM=dumb: the run succeeds" test $status -eq 0
  check "TERM=dumb: the run writes no escapes" no_escapes "$WORK/pty.log"
  check "TERM=dumb: the run prints its status as lines" grep -q "Проверка завершена успешно!" "$WORK/pty.log"
  write_options ""
  rm -rf "$WORK/pack-out"
  on_terminal xterm "$WORK/pty.log" "$PACK" build "$CLIENT" "$WORK/pack-out" --jobs 2
  check "on a terminal the packer draws its progress over one line" draws_over "$WORK/pty.log"
  rm -rf "$WORK/pack-out"
  on_terminal dumb "$WORK/pty.log" "$PACK" build "$CLIENT" "$WORK/pack-out" --jobs 2
  check "TERM=dumb: the packer succeeds" test $status -eq 0
  check "TERM=dumb: the packer draws nothing over" draws_nothing_over "$WORK/pty.log"
  check "TERM=dumb: the packer writes no escapes" no_escapes "$WORK/pty.log"
fi

# --- unattended: --retry waits a pause that doubles and says so, against a server that
# fails a number of times; a stop during the pause, or at a question on the terminal,
# cancels the run --------------------------------------------------------------------------
# start_flaky_server FAILURES: serves the client with plain names (Python reads names as
# UTF-8 only), the first FAILURES requests for readme.txt's archive answered 404;
# $FLAKY_URL, $FLAKY_LOG, $flaky_pid.
start_flaky_server() {
  FLAKY_LOG="$WORK/flaky-$1.log"
  rm -f "$WORK/flaky.port" "$FLAKY_LOG"
  python3 "$(dirname "$0")/flaky_server.py" "$WWW" "$WORK/flaky.port" "$FLAKY_LOG" \
    /plain/readme.txt.lzma "$1" >/dev/null 2>&1 &
  flaky_pid=$!
  for _ in $(seq 1 200); do [[ -s $WORK/flaky.port ]] && break; sleep 0.05; done
  FLAKY_URL="http://127.0.0.1:$(cat "$WORK/flaky.port")/plain/patchlist.xml"
}
stop_flaky_server() { kill "$flaky_pid" 2>/dev/null; wait "$flaky_pid" 2>/dev/null; }
# The lines of out.log that tell of retries, in order, line ends as on Linux.
retry_lines() { tr -d '\r' <"$WORK/out.log" | grep -E '^(повтор|retrying|Error while downloading)'; }
readme_requests() { grep -c "GET /plain/readme.txt.lzma " "$FLAKY_LOG"; }
# flaky_update NAME ARGS...: a fresh install from the flaky server into $WORK/flaky-NAME,
# with the options' elements $FLAKY_OPTIONS.
FLAKY_OPTIONS=""
flaky_update() {
  local kept=$INSTALL name=$1
  shift
  INSTALL="$WORK/flaky-$name"
  rm -rf "$INSTALL"
  mkdir -p "$INSTALL"
  write_options "$FLAKY_OPTIONS" "$RUN_ID-flaky-$name" "$FLAKY_URL"
  update "$@"
  INSTALL=$kept
}
if [[ -n ${PLAIN_CLIENT:-} ]]; then
  CLIENT_KEPT=$CLIENT
  CLIENT=$PLAIN_CLIENT
  start_flaky_server 2
  flaky_update recovers --retry 3 --retry-delay 1
  check "two failures, three retries: the run succeeds" test $status -eq 0
  check "each retry is told with its pause and its number, the pause doubling" \
    diff <(retry_lines) - <<'LINES'
Error while downloading patch for readme.txt (на сервере нет файла (404)) -> Повторить
повтор через 1 с (1 из 3)
Error while downloading patch for readme.txt (на сервере нет файла (404)) -> Повторить
повтор через 2 с (2 из 3)
LINES
  check "two failures, then the archive: three requests" test "$(readme_requests)" -eq 3
  stop_flaky_server

  start_flaky_server 100
  flaky_update gives-up --retry 2 --retry-delay 1
  check "more failures than retries: the run fails" test $status -eq 1
  check "more failures than retries: each retry told, then Cancel" \
    diff <(retry_lines) - <<'LINES'
Error while downloading patch for readme.txt (на сервере нет файла (404)) -> Повторить
повтор через 1 с (1 из 2)
Error while downloading patch for readme.txt (на сервере нет файла (404)) -> Повторить
повтор через 2 с (2 из 2)
Error while downloading patch for readme.txt (на сервере нет файла (404)) -> Отменить
LINES
  check "more failures than retries: one request per try" test "$(readme_requests)" -eq 3
  FLAKY_OPTIONS="<language>en</language>"
  flaky_update gives-up-en --retry 1 --retry-delay 1
  FLAKY_OPTIONS=""
  check "in English: the run fails" test $status -eq 1
  check "in English: each retry told, then Cancel" diff <(retry_lines) - <<'LINES'
Error while downloading patch for readme.txt (the server has no such file (404)) -> Retry
retrying in 1 s (1 of 1)
Error while downloading patch for readme.txt (the server has no such file (404)) -> Cancel
LINES

  # A stop during the pause before a retry (SIGTERM natively only: see above).
  for signal in $cancel_signals; do
    name="pause-$signal"
    INSTALL_KEPT=$INSTALL
    INSTALL="$WORK/flaky-$name"
    rm -rf "$INSTALL"
    mkdir -p "$INSTALL"
    write_options "" "$RUN_ID-flaky-$name" "$FLAKY_URL"
    run_program "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$INSTALL")" \
      --retry 1 --retry-delay 3600 >"$WORK/out.log" 2>&1 </dev/null &
    pid=$!
    # Until the pause is under way (at most 2 minutes: a loaded machine under ASan can be
    # slow to get there, and a signal before the program's handlers are set would kill it).
    for _ in $(seq 1 2400); do out_has "повтор через 3600 с (1 из 1)" && break; sleep 0.05; done
    check "SIG$signal in the pause before a retry: the pause is reached" \
      out_has "повтор через 3600 с (1 из 1)"
    kill -"$signal" "$(updater_pid)"
    wait "$pid"
    status=$?
    check "SIG$signal in the pause before a retry: the run ends as cancelled" test $status -eq 2
    check "SIG$signal in the pause before a retry: the run says so" out_has "Отменено пользователем"
    check "SIG$signal in the pause before a retry: nothing is stored" stored_nothing "$RUN_ID-flaky-$name"
    check "SIG$signal in the pause before a retry: no file of the client half-written" \
      placed_files_whole "$INSTALL"
    INSTALL=$INSTALL_KEPT
  done

  # Ctrl+C (and natively SIGTERM) at the terminal's Retry/Cancel question. Its standard
  # input stays open (a FIFO this shell holds) so the question waits for an answer.
  # terminal_has TEXT: out.log shows TEXT, escapes and blanks aside (Wine's console on a
  # terminal draws each character with escapes of its own, and a blank as a cursor move).
  # Wine's console on a terminal takes the program's UTF-8 for Latin-1, so there the
  # questions are asked in English; natively in Russian, the default.
  if [[ -n $WINE_RUN ]]; then
    question_options="<language>en</language>"
    question="[R]etry or [C]ancel"
    cancelled="Cancelled by the user"
  else
    question_options=""
    question="[П]овторить или [О]тменить"
    cancelled="Отменено пользователем"
  fi
  terminal_has() {
    sed -E $'s/\x1b\\[[0-9;?]*[A-Za-z]//g' "$WORK/out.log" | tr -d ' \r\n' | grep -qF -- "${1// /}"
  }
  if command -v script >/dev/null; then
    mkfifo "$WORK/terminal-input"
    exec 8<>"$WORK/terminal-input"
    for signal in $cancel_signals; do
      name="question-$signal"
      INSTALL_KEPT=$INSTALL
      INSTALL="$WORK/flaky-$name"
      rm -rf "$INSTALL"
      mkdir -p "$INSTALL"
      write_options "$question_options" "$RUN_ID-flaky-$name" "$FLAKY_URL"
      rm -f "$WORK/out.log"
      if [[ -n $WINE_RUN ]]; then
        command=$(printf '%q ' "$WINE_RUN" "$CLI" --options "$(host_path "$WORK/options.xml")" \
          --home "$(host_path "$INSTALL")")
      else
        command=$(printf '%q ' "$CLI" --options "$WORK/options.xml" --home "$INSTALL")
      fi
      TERM=xterm script -qefc "$command" "$WORK/out.log" <"$WORK/terminal-input" >/dev/null 2>&1 &
      pid=$!
      for _ in $(seq 1 2400); do terminal_has "$question" && break; sleep 0.05; done
      check "SIG$signal at the question: the question is asked at the terminal" \
        terminal_has "$question"
      kill -"$signal" "$(updater_pid)"
      wait "$pid"
      status=$?
      check "SIG$signal at the question: the run ends as cancelled" test $status -eq 2
      check "SIG$signal at the question: the run says so" terminal_has "$cancelled"
      check "SIG$signal at the question: nothing is stored" stored_nothing "$RUN_ID-flaky-$name"
      check "SIG$signal at the question: no file of the client half-written" placed_files_whole "$INSTALL"
      INSTALL=$INSTALL_KEPT
    done
    exec 8>&-
  fi
  stop_flaky_server
  CLIENT=$CLIENT_KEPT
  write_options ""
fi

# --- --json: in both programs standard output holds JSON lines only, read back here with
# Python's json module, one result object for every end; the texts go to standard error --
JSON_CHECK="$(dirname "$0")/check_json_lines.py"
json_is() { python3 "$JSON_CHECK" "$@"; }
# json_run PROGRAM ARGS...: standard output to $WORK/json.out, standard error to
# $WORK/json.err (and out.log, which a failed check shows), the exit code to $status.
json_run() {
  run_program "$@" >"$WORK/json.out" 2>"$WORK/json.err" </dev/null
  status=$?
  cp "$WORK/json.err" "$WORK/out.log"
}
json_update() {
  json_run "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$INSTALL")" \
    --json "$@"
}
err_has() { grep -qF -- "$1" "$WORK/json.err"; }
# What a folder holds, with sizes and dates: equal before and after means nothing changed.
tree_listing() { if [[ -d $1 ]]; then (cd "$1" && find . -printf '%p %y %s %T@\n' | sort); fi; }

JSON_CLIENT="$WORK/json-client"
JSON_OUT="$WWW/json-client"
mkdir -p "$JSON_CLIENT/data"
head -c 3000000 /dev/urandom >"$JSON_CLIENT/data/pack.bin"
printf 'one\n' >"$JSON_CLIENT/one.txt"
printf 'two\n' >"$JSON_CLIENT/data/two.txt"
# The fields a dry run foretells, which the build must then have.
BUILD_FIGURES=files,files_compressed,files_kept,files_removed,files_with_new_deltas,compressed
BUILD_FIGURES+=,removed,new_deltas_for,bytes_total,archive_bytes_total,bytes_compressed
BUILD_FIGURES+=,deltas_written,delta_bytes_written,deltas_listed,deltas_removed
BUILD_FIGURES+=,published_bytes_written,published_bytes_removed,patch_list_written
json_build() {
  json_run "$PACK" build "$(host_path "$JSON_CLIENT")" "$(host_path "$JSON_OUT")" --jobs 2 --json "$@"
}
# json_dry_then_build WHAT: a dry run that changes nothing, then the build it foretold.
json_dry_then_build() {
  local before
  before=$(tree_listing "$JSON_OUT")
  json_build --dry-run
  check "quorpack build --dry-run --json ($1): a preview" \
    json_is pack "$WORK/json.out" --end previewed --reason none --exit 0
  check "quorpack build --dry-run ($1): nothing in OUT_DIR changed" \
    test "$(tree_listing "$JSON_OUT")" == "$before"
  cp "$WORK/json.out" "$WORK/json-dry.out"
  cp "$WORK/json.err" "$WORK/json-dry.err"
  json_build
  check "quorpack build --json ($1): the build did what the dry run foretold" \
    json_is pack "$WORK/json.out" --end success --reason none --exit 0 --has progress \
    --same-as "$WORK/json-dry.out" "$BUILD_FIGURES"
}
json_dry_then_build "a first build"
check "quorpack build --dry-run says what it would compress" \
  json_is pack "$WORK/json-dry.out" --expect files_compressed=3 --expect published_bytes_removed=0
check "quorpack build --json: the report on standard error" err_has "patch list written: "
check "quorpack build --dry-run names each file it would compress, on standard error" \
  grep -qF "would compress one.txt" "$WORK/json-dry.err"

# The console updater: a preview, an install, a run with nothing to do.
write_options "" "$RUN_ID-json" "$BASE_URL/json-client/patchlist.xml"
INSTALL_KEPT=$INSTALL
INSTALL="$WORK/json-install"
mkdir -p "$INSTALL"
json_update --dry-run
check "--json --dry-run ends previewed, with the plan" \
  json_is cli "$WORK/json.out" --end previewed --reason none --exit 0 --has plan \
  --expect files_updated=0
check "--json --dry-run puts no file in place" test ! -e "$INSTALL/one.txt"
json_update
check "--json: an install ends in success, with its plan and progress" \
  json_is cli "$WORK/json.out" --end success --reason none --exit 0 --has plan --has progress \
  --expect files_updated=3 --expect files_patched=0 --expect items_checked=3 \
  --expect 'files_not_updated=[]' --expect game=null
check "--json: the texts go to standard error" err_has "Проверка завершена успешно!"
json_update
check "--json: a run with nothing to do says so" \
  json_is cli "$WORK/json.out" --end nothing-to-do --reason none --exit 0 \
  --expect files_updated=0 --expect bytes_downloaded=0

# A changed file (patched by a delta), one gone, one new: what the packer foretells, it
# does; the updater then fetches less than the whole archives.
head -c 3000000 "$JSON_CLIENT/data/pack.bin" | tr '\000' '\001' >"$WORK/pack.bin"
printf 'longer now' >>"$WORK/pack.bin"
mv "$WORK/pack.bin" "$JSON_CLIENT/data/pack.bin"
rm "$JSON_CLIENT/data/two.txt"
printf 'three\n' >"$JSON_CLIENT/three.txt"
json_dry_then_build "a file changed, one gone, one new"
check "quorpack build --json: the changed file got a delta, the gone one was removed" \
  json_is pack "$WORK/json.out" --expect 'new_deltas_for=["data\\pack.bin"]' \
  --expect 'removed=["data\\two.txt"]'
json_update
check "--json: an update patched by a delta fetches less than the whole archives" \
  json_is cli "$WORK/json.out" --end success --exit 0 --expect files_patched=1 \
  --expect files_updated=2 --expect files_removed=1
check "--json: the bytes downloaded stay below the whole archives" python3 -c '
import json, sys
result = json.loads(open(sys.argv[1]).read().splitlines()[-1])
sys.exit(0 if 0 < result["bytes_downloaded"] < result["whole_archive_bytes"] else 1)' "$WORK/json.out"

# quorpack's other ends.
json_run "$PACK" verify "$(host_path "$JSON_CLIENT")" "$(host_path "$JSON_OUT/patchlist.xml")" --json
check "quorpack verify --json: all match" \
  json_is pack "$WORK/json.out" --end success --exit 0 --expect files_checked=3
printf 'ONE\n' >"$JSON_CLIENT/one.txt"
json_run "$PACK" verify "$(host_path "$JSON_CLIENT")" "$(host_path "$JSON_OUT/patchlist.xml")" --json
check "quorpack verify --json: a file out of line" \
  json_is pack "$WORK/json.out" --end failed --reason mismatch --exit 1 --expect 'differing=["one.txt"]'
json_build --jbos 2
check "quorpack --json: a usage error" json_is pack "$WORK/json.out" --end failed --reason usage --exit 2
check "quorpack --json: the usage error's text on standard error" err_has "did you mean --jobs?"
json_run "$PACK" build "$(host_path "$WORK/no-such-client")" "$(host_path "$WORK/json-none")" --json
check "quorpack --json: a client folder that is not there" \
  json_is pack "$WORK/json.out" --end failed --reason error --exit 1 --expect 'command="build"'
json_run "$PACK" keygen "$(host_path "$JSON_OUT/patchlist.xml")" --json
check "quorpack --json: a key file that would overwrite a file" \
  json_is pack "$WORK/json.out" --end failed --reason exists --exit 1
if [[ -z $WINE_RUN ]]; then
  ln -s "$WORK" "$JSON_OUT/.quorpack/tmp"
  json_build
  check "quorpack --json: a link in the way" json_is pack "$WORK/json.out" --end failed --reason link --exit 1
  rm "$JSON_OUT/.quorpack/tmp"
fi
if [[ -z $WINE_RUN ]] && command -v flock >/dev/null; then
  # (The Windows lock is a share mode that a Linux flock does not hold.)
  json_run flock "$JSON_OUT/.quorpack/lock" "$PACK" build "$JSON_CLIENT" "$JSON_OUT" --json
  check "quorpack --json: a build while another holds the folder" \
    json_is pack "$WORK/json.out" --end failed --reason locked --exit 1
fi
json_run "$PACK" publish "$(host_path "$JSON_OUT")" "$(host_path "$WORK/json-dest")" --dry-run --json
check "quorpack publish --dry-run --json: a preview" \
  json_is pack "$WORK/json.out" --end previewed --exit 0 --expect files_unchanged=0
cp "$WORK/json.out" "$WORK/json-dry.out"
json_run "$PACK" publish "$(host_path "$JSON_OUT")" "$(host_path "$WORK/json-dest")" --json
check "quorpack publish --json: it copied what the dry run said" \
  json_is pack "$WORK/json.out" --end success --exit 0 \
  --same-as "$WORK/json-dry.out" files_copied,copied,bytes_copied,files_removed

# The updater's failures, each with its reason.
for failure in "http://127.0.0.1:1/client/patchlist.xml|network" \
  "$BASE_URL/no-such-folder/patchlist.xml|server-status" \
  "$BASE_URL/evil/patchlist.xml|patch-list"; do
  write_options "" "$RUN_ID-json-failed" "${failure%%|*}"
  json_update --cancel-on-error
  check "--json: a run that fails ends so (${failure#*|})" \
    json_is cli "$WORK/json.out" --end failed --reason "${failure#*|}" --exit 1
done
check "--json: the player's text of a failure is the message" python3 -c '
import json, sys
result = json.loads(open(sys.argv[1]).read().splitlines()[-1])
sys.exit(0 if result["message"] == "Ошибка чтения обновляемого..." else 1)' "$WORK/json.out"
json_update --conections 2
check "--json: a usage error" json_is cli "$WORK/json.out" --end failed --reason usage --exit 64
json_run "$CLI" --options "$(host_path "$WORK/no-such-options.xml")" --json
check "--json: options that are not there" json_is cli "$WORK/json.out" --end failed --reason usage --exit 64
write_options "<run><program>no-game$EXE</program></run>" "$RUN_ID-json" "$BASE_URL/json-client/patchlist.xml"
json_update --start-game
check "--json: a game that cannot be started" \
  json_is cli "$WORK/json.out" --end failed --reason game-start --exit 1 --expect 'game="missing"'

# Another updater at work on the installation, then the first one cancelled.
INSTALL="$WORK/json-busy"
mkdir -p "$INSTALL"
write_options "" "$RUN_ID-json-busy" "http://127.0.0.1:$PORT/slow/$RUN_ID/json-client/patchlist.xml"
run_program "$CLI" --options "$(host_path "$WORK/options.xml")" --home "$(host_path "$INSTALL")" \
  --json >"$WORK/json-first.out" 2>"$WORK/json-first.err" </dev/null &
first=$!
wait_for_part "$INSTALL" -name 'pack.bin.lzma.part'
json_update
check "--json: a second updater on a busy installation" \
  json_is cli "$WORK/json.out" --end locked --reason none --exit 3
kill -INT "$(updater_pid)"
wait "$first"
status=$?
cp "$WORK/json-first.err" "$WORK/out.log"
check "--json: a cancelled run ends with its exit code" test $status -eq 2
check "--json: a cancelled run says so" \
  json_is cli "$WORK/json-first.out" --end cancelled --reason none --exit 2 --has progress
INSTALL=$INSTALL_KEPT
write_options ""

echo
echo "cli e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
