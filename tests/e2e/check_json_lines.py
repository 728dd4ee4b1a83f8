#!/usr/bin/env python3
"""Reads what a console program wrote to standard output with --json, the way a script
would (Python's json module), and checks it against the fields the README documents.

  check_json_lines.py cli|pack FILE [--end WORD] [--reason WORD] [--exit N]
                      [--has TYPE]... [--expect FIELD=JSON]... [--same-as FILE FIELD,...]

Every line must be one JSON object with a known "type" and exactly its documented fields
with their kinds of value; the last line, and only it, is the "result". --end, --reason
and --exit check the result's words and exit code, --has that an object of TYPE came,
--expect that a result field holds the given JSON value, --same-as that the listed result
fields equal those of the result in another such file (a dry run against the real run).
Exits 1 with what is wrong on standard error."""

import argparse
import json
import sys

INT = (int,)
INT_OR_NULL = (int, type(None))
TEXT = (str,)
TEXT_OR_NULL = (str, type(None))
FLAG = (bool,)
TEXTS = (list,)

CLI = {
    "progress": {
        "stage": TEXT, "file": TEXT, "file_bytes_done": INT, "file_bytes_total": INT,
        "items_done": INT, "items_total": INT, "files_done": INT, "files_total": INT,
        "bytes_done": INT, "bytes_total": INT, "rate": INT_OR_NULL, "seconds_left": INT_OR_NULL,
    },
    "plan": {
        "files": INT, "bytes_to_download": INT, "disk_needed": INT, "disk_free": INT_OR_NULL,
        "folder": TEXT, "fits": FLAG,
    },
    "result": {
        "end": TEXT, "reason": TEXT, "message": TEXT, "exit_code": INT, "items_checked": INT,
        "items_total": INT, "files_updated": INT, "files_patched": INT, "files_removed": INT,
        "files_not_updated": TEXTS, "bytes_downloaded": INT, "bytes_to_download": INT,
        "whole_archive_bytes": INT, "game": TEXT_OR_NULL,
    },
}
CLI_STAGES = {"prepare", "check", "update"}
CLI_ENDS = {"success", "nothing-to-do", "failed", "cancelled", "handed-over", "locked",
            "previewed"}
CLI_REASONS = {"none", "options", "network", "security", "server-status", "server-answer",
               "signature", "patch-list", "disk-full", "access-denied", "file-in-use",
               "file-error", "bad-archive", "not-updated", "game-running", "internal", "usage",
               "game-start"}

PACK_HEAD = {"command": TEXT_OR_NULL, "end": TEXT, "reason": TEXT, "message": TEXT,
             "exit_code": INT}
PACK = {
    "progress": {
        "stage": TEXT, "file": TEXT, "files_done": INT, "files_total": INT_OR_NULL,
        "bytes_done": INT_OR_NULL, "bytes_total": INT_OR_NULL, "rate": INT_OR_NULL,
        "seconds_left": INT_OR_NULL,
    },
}
PACK_COMMANDS = {
    "build": {
        "files": INT, "files_compressed": INT, "files_kept": INT, "files_removed": INT,
        "files_skipped": INT, "files_with_new_deltas": INT, "compressed": TEXTS,
        "removed": TEXTS, "new_deltas_for": TEXTS, "skipped": TEXTS, "bytes_total": INT,
        "archive_bytes_total": INT, "bytes_compressed": INT, "deltas_written": INT,
        "delta_bytes_written": INT, "deltas_listed": INT, "deltas_removed": INT,
        "published_bytes_written": INT, "published_bytes_removed": INT,
        "patch_list_written": FLAG, "signature_removed": FLAG, "serial": INT_OR_NULL,
    },
    "verify": {
        "files_checked": INT, "deltas_checked": INT, "missing": TEXTS, "differing": TEXTS,
        "unreadable": TEXTS, "bad_deltas": TEXTS,
    },
    "publish": {
        "files_copied": INT, "files_unchanged": INT, "files_removed": INT, "bytes_copied": INT,
        "copied": TEXTS, "removed": TEXTS,
    },
    "keygen": {"public_key": TEXT},
    "pubkey": {"public_key": TEXT},
    "sign": {"signature_file": TEXT, "kind": TEXT, "serial": INT, "expires": INT_OR_NULL},
}
PACK_STAGES = {"files", "deltas", "publish"}
PACK_ENDS = {"success", "previewed", "failed"}
PACK_REASONS = {"none", "usage", "locked", "link", "exists", "file-error", "mismatch", "error"}


def fields_of(program, obj):
    kind = obj.get("type")
    if program == "cli":
        return CLI.get(kind)
    if kind == "progress":
        return PACK["progress"]
    if kind != "result":
        return None
    fields = dict(PACK_HEAD)
    # A failed command has the head only; one that went through, its command's fields too.
    if obj.get("end") != "failed" or obj.get("reason") == "mismatch":
        fields.update(PACK_COMMANDS.get(obj.get("command"), {}))
    return fields


def read_objects(program, path, problems):
    objects = []
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    if text and not text.endswith("\n"):
        problems.append("the output does not end with a line break")
    for number, line in enumerate(text.splitlines(), 1):
        try:
            obj = json.loads(line)
        except ValueError as error:
            problems.append(f"line {number} is not JSON ({error}): {line[:200]!r}")
            continue
        if not isinstance(obj, dict):
            problems.append(f"line {number} is not an object: {line[:200]!r}")
            continue
        fields = fields_of(program, obj)
        if fields is None:
            problems.append(f"line {number} has an unknown type: {obj.get('type')!r}")
            continue
        keys = set(obj) - {"type"}
        if keys != set(fields):
            problems.append(f"line {number} ({obj['type']}): fields {sorted(keys ^ set(fields))} "
                            "are not as documented")
        for key, kinds in fields.items():
            # (bool is an int in Python: a number field must not be a flag.)
            value = obj.get(key)
            if key in obj and (not isinstance(value, kinds) or
                               (bool not in kinds and isinstance(value, bool))):
                problems.append(f"line {number} ({obj['type']}): {key} = {value!r}")
        objects.append(obj)
    return objects


def check_words(program, objects, problems):
    stages = CLI_STAGES if program == "cli" else PACK_STAGES
    ends = CLI_ENDS if program == "cli" else PACK_ENDS
    reasons = CLI_REASONS if program == "cli" else PACK_REASONS
    for obj in objects:
        if obj["type"] == "progress" and obj.get("stage") not in stages:
            problems.append(f"unknown stage {obj.get('stage')!r}")
        if obj["type"] == "result":
            if obj.get("end") not in ends:
                problems.append(f"unknown end {obj.get('end')!r}")
            if obj.get("reason") not in reasons:
                problems.append(f"unknown reason {obj.get('reason')!r}")


def result_of(program, path, problems):
    objects = read_objects(program, path, problems)
    check_words(program, objects, problems)
    results = [obj for obj in objects if obj["type"] == "result"]
    if len(results) != 1:
        problems.append(f"{len(results)} result objects, not one")
    elif objects[-1] is not results[0]:
        problems.append("the result is not the last line")
    return objects, (results[0] if results else {})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", choices=["cli", "pack"])
    parser.add_argument("file")
    parser.add_argument("--end")
    parser.add_argument("--reason")
    parser.add_argument("--exit", type=int)
    parser.add_argument("--has", action="append", default=[])
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--same-as", nargs=2, metavar=("FILE", "FIELDS"))
    args = parser.parse_args()

    problems = []
    objects, result = result_of(args.program, args.file, problems)
    for key, wanted in (("end", args.end), ("reason", args.reason), ("exit_code", args.exit)):
        if wanted is not None and result.get(key) != wanted:
            problems.append(f"result {key} is {result.get(key)!r}, not {wanted!r}")
    for kind in args.has:
        if not any(obj["type"] == kind for obj in objects):
            problems.append(f"no {kind} object")
    for expectation in args.expect:
        key, _, value = expectation.partition("=")
        if result.get(key) != json.loads(value):
            problems.append(f"result {key} is {result.get(key)!r}, not {value}")
    if args.same_as:
        other_problems = []
        _, other = result_of(args.program, args.same_as[0], other_problems)
        problems.extend(f"{args.same_as[0]}: {problem}" for problem in other_problems)
        for key in args.same_as[1].split(","):
            if key not in result or result.get(key) != other.get(key):
                problems.append(f"result {key} is {result.get(key)!r} here, "
                                f"{other.get(key)!r} in {args.same_as[0]}")
    for problem in problems:
        print(f"{args.file}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
