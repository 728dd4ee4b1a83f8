#!/usr/bin/env bash
# scripts/check-imports against a stand-in objdump: a program passes when it imports known
# DLLs only (in any letter case), and fails for any other DLL, those that ship with every
# Windows but are not known DLLs among them.
#
#   check_imports_test.sh CHECK_IMPORTS
set -uo pipefail

CHECK_IMPORTS=$1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quor-imports.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The stand-in prints the import table a program's file holds, as objdump -p would.
cat >"$WORK/objdump" <<'STANDIN'
#!/usr/bin/env bash
while read -r dll; do
  printf '\tDLL Name: %s\n' "$dll"
done <"${@: -1}"
STANDIN
chmod +x "$WORK/objdump"

failures=0
# expect PASS|FAIL DLL...
expect() {
  local want=$1
  shift
  rm -rf "$WORK/build" && mkdir -p "$WORK/build/bin"
  printf '%s\n' "$@" >"$WORK/build/bin/program.exe"
  local got=FAIL
  QUOR_OBJDUMP="$WORK/objdump" "$CHECK_IMPORTS" "$WORK/build" >"$WORK/out" 2>&1 && got=PASS
  if [[ $got != "$want" ]]; then
    echo "FAIL: imports $* gave $got, expected $want:"
    cat "$WORK/out"
    failures=$((failures + 1))
  else
    echo "ok: $want for $*"
  fi
}

expect PASS KERNEL32.dll msvcrt.dll ADVAPI32.dll USER32.dll GDI32.dll ole32.dll OLEAUT32.dll \
  SHELL32.dll WS2_32.dll PSAPI.DLL SHLWAPI.dll
# Each of these ships with Windows, but the loader would take a copy beside the program.
for dll in MSIMG32.dll urlmon.dll comctl32.dll windowscodecs.dll version.dll uxtheme.dll \
  crypt32.dll bcrypt.dll secur32.dll userenv.dll winhttp.dll dwmapi.dll \
  api-ms-win-core-synch-l1-2-0.dll kernelbase.dll ntdll.dll; do
  expect FAIL KERNEL32.dll "$dll"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
