#!/usr/bin/env bash
# What a listener could hear between two renderings of the same text: the mel-cepstral
# distortion (order 24, alpha 0.42, 25 ms frames every 5 ms; c1..c24, dB, mean over the frames
# where either rendering is louder than -50 dB of its peak) and the F0 difference on the frames
# both call voiced (SPTK's SWIPE', 60-400 Hz: mean and largest in cents, and the frames whose
# voicing differs). The inputs are 16 kHz mono samples of the machine's byte order, as
# count_tts_load speak writes them:
#   bench/tts-acoustic/voice_difference.sh before.pcm after.pcm
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 A.pcm B.pcm" >&2; exit 2; }
export PATH=/usr/libexec/sptk/bin:$PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for k in a b; do
  f=$1; [ $k = b ] && f=$2
  x2x +sf "$f" > "$tmp/$k.f"
  frame -l 400 -p 80 < "$tmp/$k.f" | window -l 400 -L 512 -w 1 | mcep -l 512 -m 24 -a 0.42 -e 1e-6 2>/dev/null > "$tmp/$k.mcep"
  frame -l 400 -p 80 < "$tmp/$k.f" | window -l 400 -L 512 -w 1 | acorr -l 512 -m 0 | sopr -a 1 -LN -m 4.342945 > "$tmp/$k.db"
  pitch -a 1 -s 16 -p 80 -L 60 -H 400 -o 1 < "$tmp/$k.f" > "$tmp/$k.f0"
done
cdist -m 24 -f "$tmp/a.mcep" "$tmp/b.mcep" | x2x +fa > "$tmp/cd.txt"
x2x +fa "$tmp/a.db" > "$tmp/a.dbt"
x2x +fa "$tmp/b.db" > "$tmp/b.dbt"
paste "$tmp/cd.txt" "$tmp/a.dbt" "$tmp/b.dbt" | awk '
  { cd[NR] = $1; a[NR] = $2; b[NR] = $3; if ($2 > pa) pa = $2; if ($3 > pb) pb = $3 }
  END { for (i = 1; i <= NR; i++) if (a[i] > pa - 50 || b[i] > pb - 50) { s += cd[i]; n++; if (cd[i] > m) m = cd[i] }
        printf "mel-cepstral distortion: %.4f dB mean, %.4f dB largest over %d frames\n", s / n, m, n }'
paste <(x2x +fa "$tmp/a.f0") <(x2x +fa "$tmp/b.f0") | awk '
  { if (($1 > 0) != ($2 > 0)) flips++; else if ($1 > 0) { c = 1200 * log($2 / $1) / log(2); if (c < 0) c = -c; s += c; n++; if (c > m) m = c } }
  END { printf "F0 difference: %.4f cents mean, %.4f cents largest over %d voiced frames; voicing differs in %d of %d frames\n", n ? s / n : 0, m, n, flips, NR }'
