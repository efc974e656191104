#!/bin/bash
# Makes the pictures of the English module: 16-colour BMP files (bitmaps, icon and cursor images)
# and the GIF animation, as simple glyphs in the 16 VGA colours. The files are kept in the
# repository, so a build needs no picture tools; run this after changing a glyph.
# Needs ImageMagick 6 (convert) and the DejaVu fonts.
# Usage: make_pictures.sh [output folder]   (default: this script's folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
IM=${CONVERT:-/usr/bin/convert}
FONT=DejaVu-Sans-Bold
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

COLOURS=(navy green maroon purple teal olive blue red)

# Draw arguments of a glyph in a w x h box: outline black, fill the given colour.
glyph() {  # name w h colour
  local name=$1 w=$2 h=$3 c=$4
  local r=$((w - 1)) b=$((h - 1)) mx=$(((w - 1) / 2)) my=$(((h - 1) / 2))
  local q=$((w / 4)) p=$((h / 4))
  case $name in
    disk) echo "-fill $c -stroke black -draw \"circle $mx,$my $mx,$((p))\"" ;;
    square) echo "-fill $c -stroke black -draw \"rectangle $q,$p $((r - q)),$((b - p))\"" ;;
    diamond) echo "-fill $c -stroke black -draw \"polygon $mx,1 $((r - 1)),$my $mx,$((b - 1)) 1,$my\"" ;;
    up) echo "-fill $c -stroke black -draw \"polygon $mx,$p $((r - q)),$((b - p)) $q,$((b - p))\"" ;;
    down) echo "-fill $c -stroke black -draw \"polygon $q,$p $((r - q)),$p $mx,$((b - p))\"" ;;
    right) echo "-fill $c -stroke black -draw \"polygon $q,$p $((r - q)),$my $q,$((b - p))\"" ;;
    left) echo "-fill $c -stroke black -draw \"polygon $((r - q)),$p $q,$my $((r - q)),$((b - p))\"" ;;
    page) echo "-fill white -stroke black -draw \"polygon $q,1 $((r - q - 2)),1 $((r - q)),3 $((r - q)),$((b - 1)) $q,$((b - 1))\" -stroke $c -draw \"line $((q + 2)),$((p + 1)) $((r - q - 2)),$((p + 1))\" -draw \"line $((q + 2)),$((my)) $((r - q - 2)),$((my))\"" ;;
    folder) echo "-fill yellow -stroke black -draw \"polygon 1,$((p)) $((mx - 1)),$((p)) $mx,$((p + 2)) $((r - 1)),$((p + 2)) $((r - 1)),$((b - p + 2)) 1,$((b - p + 2))\" -fill $c -draw \"rectangle 3,$((my)) $((mx)),$((my + 1))\"" ;;
    drive) echo "-fill silver -stroke black -draw \"rectangle 1,$((my - 2)) $((r - 1)),$((b - p + 1))\" -fill $c -stroke $c -draw \"point $((r - 3)),$((my + 1))\" -draw \"line 3,$((my + 1)) $((mx)),$((my + 1))\"" ;;
    bars) echo "-fill $c -stroke black -draw \"rectangle $q,$p $((mx - 1)),$((b - p))\" -draw \"rectangle $((mx + 1)),$p $((r - q)),$((b - p))\"" ;;
    cross) echo "-stroke $c -strokewidth 2 -draw \"line $q,$p $((r - q)),$((b - p))\" -draw \"line $((r - q)),$p $q,$((b - p))\" -strokewidth 1 -stroke black -fill none -draw \"rectangle 0,0 $r,$b\"" ;;
    lines) echo "-stroke $c -draw \"line $q,$p $((r - q)),$p\" -draw \"line $q,$my $((r - q)),$my\" -draw \"line $q,$((b - p)) $((r - q)),$((b - p))\" -stroke black -fill none -draw \"rectangle 0,0 $r,$b\"" ;;
    ring) echo "-fill none -stroke $c -strokewidth 2 -draw \"circle $mx,$my $mx,$((p))\" -strokewidth 1 -stroke black -draw \"point $mx,$my\"" ;;
    shield) echo "-fill $c -stroke black -draw \"polygon $q,1 $((r - q)),1 $((r - q)),$my $mx,$((b - 1)) $q,$my\"" ;;
    net) echo "-fill $c -stroke black -draw \"rectangle $q,1 $((r - q)),$((my - 1))\" -draw \"line $mx,$my $mx,$((b - 1))\" -draw \"line 1,$((b - 1)) $((r - 1)),$((b - 1))\"" ;;
    *) echo "unknown glyph $name" >&2; exit 1 ;;
  esac
}

# A letter on a coloured square.
letter() {  # text w h colour
  local t=$1 w=$2 h=$3 c=$4 pt=$(($3 * 3 / 4))
  echo "-fill $c -stroke black -draw \"rectangle 0,0 $((w - 1)),$((h - 1))\" -stroke none -fill white -font $FONT -pointsize $pt -gravity center -draw \"text 0,0 '$t'\" -gravity northwest"
}

# Writes a 16-colour BMP: the glyph's draw arguments on a silver ground. A white and a gray corner
# keep every picture above two colours, which would make it a 1-bit file.
bmp() {  # file w h draw-arguments
  local file=$1 w=$2 h=$3 args=$4
  local corners="-stroke none -fill white -draw 'point 0,0' -fill gray -draw 'point $((w - 1)),$((h - 1))'"
  eval "$IM -size ${w}x${h} xc:silver +antialias $args $corners +dither -colors 16 -type Palette -depth 4 BMP3:\"$tmp/one.bmp\""
  mv "$tmp/one.bmp" "$out/$file"
}

# A toolbar strip: one 16 x 15 glyph per button, left to right.
strip() {  # file glyph-spec...
  local file=$1
  shift
  local parts=() n=0
  for g in "$@"; do
    local args
    case $g in L:*) args=$(letter "${g#L:}" 16 15 navy) ;; *) args=$(glyph "${g%:*}" 16 15 "${g#*:}") ;; esac
    eval "$IM -size 16x15 xc:silver +antialias $args \"$tmp/b$n.png\""
    parts+=("$tmp/b$n.png")
    n=$((n + 1))
  done
  $IM "${parts[@]}" +append +dither -colors 16 -type Palette -depth 4 BMP3:"$tmp/one.bmp"
  mv "$tmp/one.bmp" "$out/$file"
}

# Item images, 16 x 16. Buttons of QnConsole and QnLite have glyphs of their meaning; the others
# a shape and colour of their own.
SHAPES=(disk square diamond up down right left page folder ring shield bars)
item() {  # id
  local id=$1 args
  case $id in
    134) args=$(glyph drive 16 16 blue) ;;       # diskettes
    135) args=$(glyph drive 16 16 green) ;;      # local drives
    136) args=$(glyph drive 16 16 olive) ;;      # removable drives
    137) args=$(glyph net 16 16 teal) ;;         # remote drives
    141) args=$(glyph folder 16 16 purple) ;;    # custom areas
    156) args=$(glyph lines 16 16 navy) ;;       # menu
    224) args=$(glyph down 16 16 gray) ;;        # sorted descending
    225) args=$(glyph up 16 16 gray) ;;          # sorted ascending
    365) args=$(glyph shield 16 16 navy) ;;      # resident
    403) args=$(glyph cross 16 16 red) ;;        # close
    404) args=$(glyph lines 16 16 gray) ;;       # minimize
    405) args=$(glyph bars 16 16 teal) ;;        # compact
    406) args=$(letter "?" 16 16 blue) ;;        # help
    *) args=$(glyph "${SHAPES[$((id % ${#SHAPES[@]}))]}" 16 16 \
              "${COLOURS[$(((id / ${#SHAPES[@]}) % ${#COLOURS[@]}))]}") ;;
  esac
  bmp "bmp$id.bmp" 16 16 "$args"
}

ITEMS="$(seq 133 175) 192 215 224 225 241 251 $(seq 259 272) 284 294 299 $(seq 312 314) 316
       $(seq 321 323) 340 342 $(seq 351 353) $(seq 365 373) $(seq 379 392) $(seq 403 406) 411 415
       418 425 426 $(seq 431 438) $(seq 440 442) 445"
for id in $ITEMS; do item "$id"; done
for id in 317 320; do bmp "bmp$id.bmp" 16 17 "$(glyph page 16 17 ${COLOURS[$((id % 8))]})"; done
bmp bmp200.bmp 17 17 "$(glyph ring 17 17 teal)"
bmp bmp237.bmp 20 20 "$(glyph right 20 20 green)"       # start
bmp bmp238.bmp 21 20 "$(glyph square 21 20 red)"        # stop
bmp bmp239.bmp 20 20 "$(glyph bars 20 20 olive)"        # pause
bmp bmp240.bmp 20 20 "$(glyph cross 20 20 red)"         # close
bmp bmp402.bmp 20 20 "$(letter i 20 20 teal)"           # details
# Large images; 279 to 282 are the frames of a turning hand.
for n in 0 1 2 3; do
  x=$((15 + (n == 1 ? 12 : (n == 3 ? -12 : 0)))) y=$((15 + (n == 0 ? -12 : (n == 2 ? 12 : 0))))
  bmp "bmp$((279 + n)).bmp" 31 31 "-fill white -stroke black -draw \"circle 15,15 15,2\" -stroke red -strokewidth 2 -draw \"line 15,15 $x,$y\""
done
for id in 286 287 288 290 291 292 293 295 296 297 298 308 309 310 311 375 376 377 378; do
  bmp "bmp$id.bmp" 31 31 "$(glyph "${SHAPES[$((id % ${#SHAPES[@]}))]}" 31 31 "${COLOURS[$((id % 8))]}")"
done
bmp bmp300.bmp 37 37 "$(glyph shield 37 37 navy)"
strip bmp315.bmp page:navy disk:green left:blue right:blue up:blue left:teal right:teal \
  ring:navy ring:purple ring:green diamond:olive
strip bmp333.bmp L:B L:I L:U square:red L:F
bmp bmp26567.bmp 70 39 "$(glyph page 70 39 navy)"
bmp bmp30994.bmp 12 10 "$(glyph down 12 10 black)"
bmp bmp30995.bmp 39 13 "$(glyph bars 39 13 gray)"
bmp bmp30996.bmp 33 11 "$(glyph right 33 11 black)"

# Icon images: 16 x 16 for 101 to 116 and 350, 32 x 32 and 16 x 16 for the window and tray
# icons, 32 x 32 for 301. 129 is the program's shield, 409 and 410 the IP switch on and off.
icon() {  # group size draw-arguments
  bmp "icon$1_$2.bmp" "$2" "$2" "$3"
}
for g in $(seq 101 116) 350; do
  icon "$g" 16 "$(glyph "${SHAPES[$((g % ${#SHAPES[@]}))]}" 16 16 "${COLOURS[$((g % 8))]}")"
done
for s in 32 16; do
  icon 129 "$s" "$(glyph shield "$s" "$s" navy)"
  icon 130 "$s" "$(glyph shield "$s" "$s" green)"
  icon 131 "$s" "$(glyph shield "$s" "$s" maroon)"
  icon 367 "$s" "$(glyph disk "$s" "$s" purple)"
  icon 409 "$s" "$(letter IP "$s" "$s" green)"
  icon 410 "$s" "$(letter IP "$s" "$s" gray)"
done
icon 301 32 "$(glyph page 32 32 teal)"
for s in 32 16; do
  bmp "cursor30977_$s.bmp" "$s" "$s" \
    "-fill white -stroke black -draw \"polygon 0,0 0,$((s * 3 / 4)) $((s / 4)),$((s * 9 / 16)) $((s / 2)),$((s * 3 / 4)) $((s * 9 / 16)),$((s * 5 / 8)) $((s * 5 / 16)),$((s / 2)) $((s / 2)),$((s / 2))\""
done

# The animation: a dot running along a line, four frames.
frames=()
for n in 0 1 2 3; do
  $IM -size 40x20 xc:silver +antialias -stroke gray -draw "line 4,10 35,10" -fill blue -stroke black \
    -draw "circle $((6 + n * 9)),10 $((6 + n * 9)),6" "$tmp/f$n.gif"
  frames+=("$tmp/f$n.gif")
done
$IM -delay 25 -loop 0 "${frames[@]}" +dither -colors 16 "$out/avi107.gif"
