#!/bin/sh
# Builds one fuzz target with clang++ and libFuzzer and runs it for a bounded time.
#   run_fuzz.sh CLANGXX NAME WORKDIR CORPUS SECONDS MAX_LEN [--src F] [--inc D] [--def D] [--lib L] ...
# Exit status 77 (skipped) when clang++ or libFuzzer is not available.
set -u
clangxx=$1 name=$2 work=$3 corpus=$4 seconds=$5 max_len=$6
shift 6

if [ "$clangxx" = none ] || ! command -v "$clangxx" >/dev/null 2>&1; then
  echo "fuzz target $name skipped: clang++ not found (install clang and libclang-rt-14-dev)"
  exit 77
fi
mkdir -p "$work" || exit 1

# libFuzzer ships separately from the compiler on some systems: probe it once.
probe="$work/probe.cpp"
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe"
if ! "$clangxx" -fsanitize=fuzzer "$probe" -o "$work/probe" >"$work/probe.log" 2>&1; then
  echo "fuzz target $name skipped: $clangxx cannot link libFuzzer (install libclang-rt-14-dev)"
  exit 77
fi

srcs="" ; flags="" ; libs=""
while [ $# -gt 0 ]; do
  case $1 in
    --src) srcs="$srcs $2" ;;
    --inc) flags="$flags -I$2" ;;
    --def) flags="$flags -D$2" ;;
    --lib) libs="$libs $2" ;;
    *) echo "run_fuzz.sh: unknown argument $1"; exit 1 ;;
  esac
  shift 2
done

bin="$work/$name"
# Rebuild when the binary is missing or any source, header or library file it uses is newer.
rebuild=1
if [ -x "$bin" ]; then
  rebuild=0
  for s in $srcs $libs; do
    [ -f "$s" ] && [ "$s" -nt "$bin" ] && rebuild=1
  done
  for d in $flags; do
    case $d in
      -I*) [ -n "$(find "${d#-I}" -maxdepth 1 -name '*.h' -newer "$bin" 2>/dev/null | head -n 1)" ] && rebuild=1 ;;
    esac
  done
fi
if [ $rebuild -eq 1 ]; then
  echo "building $bin"
  # shellcheck disable=SC2086
  if ! "$clangxx" -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
       -fno-sanitize-recover=undefined $flags $srcs $libs -lpthread -o "$bin.new"; then
    echo "fuzz target $name: build failed"
    exit 1
  fi
  mv "$bin.new" "$bin"
fi

# New inputs go to the work corpus in the build tree; the seed corpus stays untouched.
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work" || exit 1
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$corpus"
status=$?
if [ $status -ne 0 ]; then
  echo "fuzz target $name failed (status $status); the input is in $work/artifacts/"
  exit 1
fi
echo "fuzz target $name: no crash, no sanitizer report in ${seconds}s"
