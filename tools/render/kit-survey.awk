# Tabulates one report of strelo-kit-survey (see tools/render/kit-survey).
function abs(x) { return x < 0 ? -x : x }
function miss(cond) { return cond ? "  MISS" : "" }
$1 == "kit" { name = $0; sub(/^kit /, "", name) }
$1 == "error" { errors = errors " " $0 }
$1 == "note" {
  kind = $2; lvl = $6 + 0; br = $7 + 0; c = $8
  if (c != "nan" && c != "-nan" && abs(c) > worstc) { worstc = abs(c); worstn = $3 }
  if (c == "nan" || c == "-nan") untracked++
  if (kind == "dyn") {
    if (!ndyn) { soft = lvl; softb = br }
    if (ndyn && lvl < lastdyn - 0.5) dynback++
    lastdyn = lvl; loud = lvl; loudb = br; ndyn++
  }
  if (kind == "run") {
    if (nrun) {
      d = abs(lvl - lastrl); if (d > steplvl) { steplvl = d; stepat = $3 }
      r = br > lastrb ? br / lastrb : lastrb / br; if (r > stepbr) { stepbr = r; brat = $3 }
    }
    lastrl = lvl; lastrb = br; nrun++
  }
  if ($NF == "slur") {
    o = $9 + 0; if (o < 0) slurlost++; else if (o > slurmax) { slurmax = o; slurat = $3 }
  } else {
    o10 = $9 + 0; o90 = $10 + 0
    if (o10 < 0 || o90 < 0) onsetlost++
    if (o10 > max10) max10 = o10
    if (o90 > max90) max90 = o90
    if (min90 == "" || o90 < min90) min90 = o90
  }
}
$1 == "wheel" { up = $5; down = $7 }
$1 == "breath_bc" {
  split($2, a, "[:/]"); bl = a[2]; bb = a[3]
  split($6, a, "[:/]"); bh = a[2]; bhb = a[3]
}
$1 == "breath_keyboard_range_db" { kbrange = $2 }
$1 == "breath_bc_range_db" { bcrange = $2; bcstep = $4; bcat = $6; bcthere = $8 }
$1 == "chord" { chord = $0; sub(/^chord /, "", chord); sub(/ level_db.*/, "", chord) }
$1 == "health" {
  if (peak == "" || $4 > peak) { peak = $4; peakat = $2 }
  flat += $6; nonfinite += $8; if ($10 > dc) dc = $10
}
END {
  printf "== %s\n", name
  if (errors != "") printf "  errors:%s  MISS\n", errors
  printf "  dynamics   vel 20 -> 127: level %.1f -> %.1f dB (%.1f dB), brightness %.2f -> %.2f%s%s\n",
         soft, loud, loud - soft, softb, loudb, miss(loud - soft < 12 || loudb <= softb),
         dynback ? "  (level falls " dynback " time(s) as velocity rises)  MISS" : ""
  printf "  evenness   run of 13: largest level step %.1f dB (at %d), brightness step x%.2f (at %d)%s\n",
         steplvl, stepat, stepbr, brat, miss(steplvl > 3 || stepbr > 1.25)
  printf "  pitch      worst %.1f cents (note %d)%s%s\n", worstc, worstn, miss(worstc > 10),
         untracked ? ", " untracked " note(s) without a pitch" : ""
  printf "  onsets     to -20 dB <= %.0f ms, to -1 dB %.0f..%.0f ms; slurs <= %.0f ms (at %d)%s%s\n",
         max10, min90, max90, slurmax, slurat, miss(max10 > 30 || max90 > 120 || slurmax > 60),
         (onsetlost || slurlost) ? ", " onsetlost + slurlost " onset(s) never reached  MISS" : ""
  printf "  wheel      up %+d, down %+d cents%s\n", up, down, miss(up < 190 || down > -190)
  printf "  breath     keyboard: range %.1f dB; breath controller: %s -> %s dB (%.1f dB), brightness %s -> %s, step %.1f dB/10 ms at %.2f s (%.0f dB)%s\n",
         kbrange, bl, bh, bcrange, bb, bhb, bcstep, bcat, bcthere, miss(bcrange < 20 || bhb <= bb || bcstep > 2)
  printf "  chord      %s\n", chord
  printf "  health     peak %.2f dBFS (%s), flat tops %d, non-finite %d, DC %.5f%s\n",
         peak, peakat, flat, nonfinite, dc, miss(peak > -1 || flat > 0 || nonfinite > 0 || dc > 0.001)
}
