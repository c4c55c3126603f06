#!/usr/bin/env bash
# Runs every fuzz target for a while: its seed corpus from fuzz/corpus (kept
# in the repository) plus a working corpus in the fuzz build folder, which
# grows from run to run. Fails on the first crash, leak, sanitizer report or
# hang; libFuzzer leaves the reproducer (crash-*, leak-*, timeout-*) in the
# build folder, to be kept as a regression test once fixed.
# Usage: fuzz/run.sh <fuzz build folder> <seconds per target>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?fuzz build folder}" && pwd)
seconds=${2:?seconds per target}
# Leaks inside third-party libraries that we cannot free are listed there.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for target in rpc_fuzz document_fuzz multipart_fuzz static_path_fuzz tag_file_fuzz photon_hdf5_fuzz bundle_fuzz; do
  name=${target%_fuzz}
  mkdir -p "$build/corpus/$name"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1)
  [ -f "$root/fuzz/$name.dict" ] && options+=(-dict="$root/fuzz/$name.dict")
  echo "== $target, ${seconds}s"
  if ! (cd "$build" && "./$target" "${options[@]}" "corpus/$name" "$root/fuzz/corpus/$name") >"$build/$target.log" 2>&1; then
    cat "$build/$target.log"
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|cov: .*corp:" "$build/$target.log" | tail -n 4
done
