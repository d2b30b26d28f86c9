#!/bin/bash
# Fails when a source of the shared library writes to the host application's standard output
# or error outside the log facilities listed below, which do so only when the application
# asked for it (a raised engine log level, the speech SDK's log before its file is open, the
# assistant's console switch). Programs of their own (tests, tools, benchmarks, fuzzers, the
# sample) may print and are not looked at.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

# file, then how many console writes it may hold
allowed="
engines/ravo-engine/ravo_log.cpp 2
engines/recognition-scorer/scorer_log.cpp 1
engines/synthesis-network/src/Log.cpp 1
engines/etts-engine/tts-common/tts_error.cpp 2
speech-sdk/runtime/core/utility/log.cpp 2
assistant/assistant-runtime/lumo_log.cpp 1
"

mapfile -t sources < <(find engines speech-sdk platform assistant -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
    -not -path '*/tests/*' -not -path '*/test/*' -not -path '*/bench/*' -not -path '*/fuzz/*' \
    -not -path '*/tools/*' -not -path '*/examples/*' | sort)
[ "${#sources[@]}" -gt 100 ] || { echo "console_output_check: only ${#sources[@]} library sources found"; exit 1; }

# Comments and the insides of string and character literals are removed first, so that a
# message text never counts and a call split over lines is still one match.
hits=$(perl -0777 -ne '
    my $f = $ARGV;
    s{//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'"'"'(?:\\.|[^'"'"'\\\n])*'"'"'}{ my $m = $&; $m =~ /^["'"'"']/ ? q("") : ($m =~ tr/\n//) ? "\n" x ($m =~ tr/\n//) : " " }gse;
    my $n = 0;
    $n++ while /\b(?:std::)?(?:printf|vprintf|puts|putchar|perror|putc)\s*\(/g;
    $n++ while /\bstd::(?:cout|cerr|clog|wcout|wcerr)\b/g;
    $n++ while /\b(?:fprintf|vfprintf|fputs|fputc|fwrite|putc|fputws|fwprintf)\s*\((?:[^;()]|\((?:[^;()])*\))*\bstd(?:out|err)\b/g;
    $n++ while /\b(?:write|dprintf)\s*\(\s*(?:[12]|STDOUT_FILENO|STDERR_FILENO)\s*,/g;
    print "$f $n\n" if $n;
    close ARGV;
' "${sources[@]}")

status=0
while read -r file count; do
    [ -n "$file" ] || continue
    limit=$(awk -v f="$file" '$1 == f { print $2 }' <<<"$allowed")
    if [ -z "$limit" ]; then
        echo "console_output_check: $file writes to standard output or error ($count calls)"
        status=1
    elif [ "$count" -gt "$limit" ]; then
        echo "console_output_check: $file holds $count console writes, $limit allowed"
        status=1
    fi
done <<<"$hits"
[ $status -eq 0 ] && echo "console_output_check: ${#sources[@]} library sources, console writes only in the log facilities"
exit $status
