# Shared by test.sh and fuzz-long.sh: builds the libFuzzer targets and runs one of them.
# Every target first replays its committed seed corpus (fuzz/<folder>/corpus/<target>/: valid
# inputs from our writers and every reproducer found), then fuzzes for a while starting from it,
# with the tokens of its format when fuzz/<folder>/<target>.dict gives them (libFuzzer's -dict).

fuzz_build() {  # jobs
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZL_BUILD_TESTS=OFF -DZL_BUILD_FUZZ=ON "-DZL_SANITIZE=address;undefined" >/dev/null
  cmake --build build/fuzz -j "$1" --target zl_fuzzers
}

# The build whose fuzzers run is ZL_FUZZ_DIR: build/fuzz (fuzz_build), or the test build that
# made them too. Read by each function itself: fuzz_one runs in shells of its own (export -f).
fuzz_targets() {
  cat "${ZL_FUZZ_DIR:-build/fuzz}/fuzzers.txt" 2>/dev/null
}

fuzz_one() {  # target, seconds
  local f=$1 seconds=$2 exe seed dict work log rc dir=${ZL_FUZZ_DIR:-build/fuzz}
  # Absolute paths: some targets change their working folder at start.
  exe=$(find "$PWD/$dir" -type f -name "$f" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "no program for fuzz target $f"; return 1; }
  seed=$(find "$PWD/fuzz" -type d -path "*/corpus/$f" | head -n 1)
  dict=$(find "$PWD/fuzz" -name "$f.dict" | head -n 1)
  log=$PWD/$dir/$f.log
  # -timeout catches a hang as a failure; the memory limit catches a runaway allocation.
  local opts=(-timeout=25 -rss_limit_mb=2048)
  # One mutation sequence for every run of a commit: a slower machine tries a prefix of what a
  # faster one tried, so CI does not fail by luck where the submitter's run passed. ZL_FUZZ_SEED=0
  # lets libFuzzer pick a new one (the long runs of fuzz-long.sh).
  local seed_opt=(-seed="${ZL_FUZZ_SEED:-1}")
  if [ -n "$seed" ] && [ -n "$(ls -A "$seed")" ] && [ "${ZL_FUZZ_SEEDS_REPLAYED:-}" = 1 ]; then
    # The test builds replayed the seeds already (fuzz_*_replay); the fuzzing run below starts by
    # running each of them once more.
    echo "fuzzing $f from its $(ls "$seed" | wc -l) seed inputs"
  elif [ -n "$seed" ] && [ -n "$(ls -A "$seed")" ]; then
    echo "replaying $(ls "$seed" | wc -l) seed inputs of $f"
    # A wall-clock bound as well: -timeout covers one input, not a process stuck at its exit.
    work=$(mktemp -d)
    find "$seed" -type f -print0 | (cd "$work" && timeout -s KILL 600 xargs -0 "$exe" "${opts[@]}") >"$log" 2>&1 || {
      rm -rf "$work"; tail -n 40 "$log"; echo "fuzz target $f fails on its seed corpus"; return 1; }
    rm -rf "$work"
  else
    echo "fuzz target $f has no seed corpus"
    seed=
  fi
  echo "fuzzing $f for ${seconds}s"
  work=$(mktemp -d)
  rc=0
  # In a folder of its own: the engines append their reports (ERROR_LOG) to the working folder.
  mkdir "$work/corpus" "$work/cwd"
  local artifacts=$PWD/$dir/$f-
  (cd "$work/cwd" && timeout -s KILL $((seconds + 300)) "$exe" "${opts[@]}" "${seed_opt[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$artifacts" ${dict:+-dict="$dict"} "$work/corpus" ${seed:+"$seed"}) >"$log" 2>&1 || rc=$?
  rm -rf "$work"
  if [ $rc -ne 0 ]; then
    tail -n 40 "$log"
    echo "fuzz target $f failed; the reproducer is $dir/$f-*: add it to its seed corpus once mended"
    return 1
  fi
}
