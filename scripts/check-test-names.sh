#!/usr/bin/env bash
# Fails when a test's name in the default build's listing holds a byte dump or a heap address, or
# when two listings of the suite differ: a name is how a failure is found again.
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(ctest --preset default -N)
second=$(ctest --preset default -N)
if [ "$first" != "$second" ]; then
  echo "Two listings of the suite differ:"
  diff <(echo "$first") <(echo "$second") | head -n 20
  exit 1
fi
if bad=$(echo "$first" | grep -E 'object <|0x[0-9a-fA-F]{12,}'); then
  echo "Test names that hold a byte dump or an address (give the parameter a PrintTo):"
  echo "$bad" | head -n 20
  exit 1
fi
echo "$(echo "$first" | grep -c 'Test *#') test names, readable and stable."
