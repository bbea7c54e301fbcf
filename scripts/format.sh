#!/usr/bin/env bash
# Formats every C++ file of the project in place with the repository's .clang-format.
# With --check, changes nothing and fails, listing the files, when any file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  # One run over every file is quick; only when it fails are the files checked one by one, to list
  # those that are not formatted.
  if clang-format --dry-run --Werror "${files[@]}" >/dev/null 2>&1; then
    echo "format: every file is formatted"
    exit 0
  fi
  unformatted=()
  for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
      unformatted+=("$file")
    fi
  done
  if [ ${#unformatted[@]} -ne 0 ]; then
    echo "Not formatted (run scripts/format.sh):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "format: every file is formatted"
  exit 0
fi
clang-format -i "${files[@]}"
