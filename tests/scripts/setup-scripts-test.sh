#!/usr/bin/env bash
# The two set-up commands share one build folder: configuring it as
# scripts/run.sh does and then as scripts/test.sh does must switch every
# test and benchmark back on; the run configuration must build no test; and
# the suite's ctest call must fail when it finds no test.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
source "$src/scripts/options.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$src" -B "$tmp/build" -G Ninja "${RUN_OPTIONS[@]}" >/dev/null
# What the run command builds: the programs, none of the test or bench targets.
for target in tessaron tessaron-cli; do
  plan="$(cmake --build "$tmp/build" --target "$target" -- -n 2>&1)"
  if grep -qE 'core_tests|ui_tests|tessaron_bench|tessaron-scan-bench|tessaron-micro-bench' <<<"$plan"; then
    fail "building $target also builds tests or benchmarks"
  fi
done
# The suite run in a folder with no tests must not pass.
if (cd "$tmp/build" && ctest "${CTEST_ARGS[@]}" >/dev/null 2>&1); then
  fail "ctest passed with no tests"
fi

cmake -S "$src" -B "$tmp/build" -G Ninja "${TEST_OPTIONS[@]}" >/dev/null
for opt in TESSARON_TESTS TESSARON_BENCH TESSARON_UI; do
  grep -q "^$opt:BOOL=ON$" "$tmp/build/CMakeCache.txt" || fail "$opt is not on after the test configuration"
done
grep -q 'core_tests' "$tmp/build/build.ninja" || fail "the test configuration has no core_tests target"
echo "set-up scripts: ok"
