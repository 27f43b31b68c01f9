#!/usr/bin/env bash
# The installed program as a clerk meets it: installed from the build tree
# into a temporary prefix, started by its menu entry's command on a user
# without a register, in a real X server (Xvfb) with a window manager
# (openbox), and driven by xdotool with real clicks and typed keys:
#
#   the menu command makes the empty register and the window comes up at its
#   stored outer place and size (frame included); two students are added
#   through the entry panel; the second gets two marks typed into the marks
#   grid and his average; the order switches to "по Фамилии"; the quick
#   search finds the first, who is deleted after "Да"; "Выход" ends the
#   program. sqlite3 then adds a student through the installed SQLite
#   extension and reads the register.
#
#   clerk.sh BUILD_DIR SOURCE_DIR SHOTS_DIR [late-manager]
#
# With late-manager the window manager starts only once the window is up,
# as when a session's manager is slow to come: the window must still end
# at its stored outer place once framed; the clerk's steps are left out.
#
# A screenshot of every step goes to SHOTS_DIR. Exit 0 passed, 1 failed,
# 77 skipped (no X tools here; under CI=true that is a failure).
set -euo pipefail

build=$(readlink -f "$1")
source=$(readlink -f "$2")
shots=$3
late_manager=${4:-}
title='СТУДРЕГ БД Студентов'

for tool in Xvfb openbox xdotool setxkbmap xprop xwininfo import sqlite3 desktop-file-validate; do
    if ! command -v "$tool" >/dev/null; then
        echo "clerk: $tool is missing (scripts/deps test installs it)" >&2
        [[ ${CI:-} == true ]] && exit 1
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

step=0
shot() {
    step=$((step + 1))
    import -window root "$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")" 2>/dev/null || true
}
fail() {
    echo "clerk: FAILED: $*" >&2
    shot failure
    [[ -s $work/program.log ]] && { echo "--- the program said:" >&2; cat "$work/program.log" >&2; }
    echo "clerk: screenshots in $shots" >&2
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$(( $1 * 10 )) i
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

rm -rf "$shots"
mkdir -p "$shots" "$work/home" "$work/run" "$work/nowhere"
chmod 700 "$work/run"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
entry=$work/prefix/share/applications/studreg.desktop
[[ -f $entry ]] || fail "no menu entry installed at share/applications/studreg.desktop"
desktop-file-validate "$entry" >"$work/entry.log" 2>&1 || fail "the menu entry is not valid: $(cat "$work/entry.log")"
command=$(sed -n 's/^Exec=//p' "$entry")
[[ -x $command ]] || fail "the menu entry's command \"$command\" is not an installed program"

# A user of his own, with no alias file anywhere.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CONFIG_DIRS=$work/nowhere XDG_RUNTIME_DIR=$work/run LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM
register=$XDG_DATA_HOME/studreg/vedomost.sqlite

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 60 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")
start_manager() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
    wait_for 60 manager_running \
        || fail "openbox did not start: $(cat "$work/openbox.log")"
}
[[ $late_manager == late-manager ]] || start_manager

setxkbmap -layout us,ru || fail "setxkbmap could not add the Russian layout"
"$command" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" | head -1) \
    || fail "the window \"$title\" did not appear within 60 s"
[[ $late_manager == late-manager ]] && start_manager
[[ -f $register ]] || fail "the menu command made no register at $register"

# --- the outer frame against the stored place and size ----------------------
# The form's dynamic property $1 (Left, Top, Width, Height), as Designer
# writes it on one line or several.
stored() {
    awk -v want="$1" '
        BEGIN { RS = "<" }
        {
            tag = $0; sub(/>.*/, "", tag); text = $0; sub(/^[^>]*>/, "", text)
            if (tag ~ "^property name=\"" want "\"") found = 1
            else if (found && tag == "number") { print text + 0; exit }
        }' "$source/ui/window/uStudreg.ui"
}
expected="$(stored Left) $(stored Top) $(stored Width) $(stored Height)"
outer() {
    local info extents l r t b x y w h
    info=$(xwininfo -id "$window")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/^ *Width: *//p' <<<"$info")
    h=$(sed -n 's/^ *Height: *//p' <<<"$info")
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ',')
    [[ -n $extents ]] || return 1
    read -r l r t b <<<"$extents"
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
at_its_place() { [[ $(outer) == "$expected" ]]; }
wait_for 30 at_its_place \
    || fail "outer frame (left top width height) is \"$(outer || echo none)\", stored \"$expected\""
shot window-at-its-place
if [[ $late_manager == late-manager ]]; then
    echo "clerk: framed late, the window is at its stored place"
    exit 0
fi

# --- the clerk's steps ------------------------------------------------------
# Every control is found where the stored layout puts it: "name x y width
# height" in the window's client coordinates, a panel's place added to its
# controls'.
layout=$(awk '
    BEGIN { RS = "<"; depth = 0 }
    {
        tag = $0; sub(/>.*/, "", tag); text = $0; sub(/^[^>]*>/, "", text)
        if (tag ~ /^widget / && tag !~ /\/$/) {
            match(tag, /name="[^"]*"/); stack[++depth] = substr(tag, RSTART + 6, RLENGTH - 7)
            gx[depth] = 0; gy[depth] = 0
        } else if (tag == "/widget") {
            depth--
        } else if (tag ~ /^property name="geometry"/) {
            geometry = 1
        } else if (geometry && tag ~ /^(x|y|width|height)$/) {
            v[tag] = text + 0
        } else if (geometry && tag == "/property") {
            geometry = 0; gx[depth] = v["x"]; gy[depth] = v["y"]; ax = 0; ay = 0
            for (i = 2; i <= depth; i++) { ax += gx[i]; ay += gy[i] }
            if (depth > 1) print stack[depth], ax, ay, v["width"], v["height"]
        }
    }' "$source/ui/window/uStudreg.ui")
# "x y" of a point in control $1: $2 and $3 pixels from its left and top
# edge, or its middle where they are not given.
point() {
    local name x y w h
    read -r name x y w h < <(grep "^$1 " <<<"$layout") || fail "no control $1 in the stored layout"
    echo "$((x + ${2:-w / 2})) $((y + ${3:-h / 2}))"
}
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
click() { local at; at=$(point "$@") || exit 1; click_at $at; }
# With the Russian layout in the keymap from the start, xdotool types
# Cyrillic letters without changing the keymap under the program (keys
# typed while the program reloads a changed keymap get lost).
type_text() { xdotool type --delay 40 -- "$1"; sleep 0.1; }
key() { xdotool key "$@"; sleep 0.3; }
add_student() {   # code, name, year of birth, year of entry
    click btbDob
    click edShifr; type_text "$1"
    click edFio; type_text "$2"
    click edGr; type_text "$3"
    click edGp; type_text "$4"
    shot "panel-$1"
    click btbZap
}
# The marks grid's cells: the subject column (after the indicator and the
# code), rows one below another under the header.
mark_row() { click grOcenki 120 $((26 + 16 * $1)); }
# The radio items share the group's height below its caption.
radio_item() {
    local name x y w h row
    read -r name x y w h < <(grep "^RadioGroup1 " <<<"$layout")
    row=$(( (h - 20) / 3 ))
    click_at $((x + 25)) $((y + 16 + row * $1 + row / 2))
}

add_student 102 'Петров Пётр' 2000 2018
add_student 101 'Иванов Иван' 2001 2019
shot two-students

click grOcenki 120 100         # the marks grid of the current student, Иванов
key Insert                    # a new mark in the first row
mark_row 0; type_text 'Математика'; key Tab; type_text 5
key Down                      # stored; a new mark in the second row
mark_row 1; type_text 'Физика'; key Tab; type_text 4
key Up
shot two-marks

click btbSred                 # "Средн.балл"
shot average

radio_item 1                  # "по Фамилии"
shot by-surname

click edPoisk                 # the quick search
type_text 'Пет'
shot search-finds-petrov

click btbUdal                 # "Удалить"
question=$(timeout 60 xdotool search --sync --onlyvisible --name '^Подтверждение$' | head -1) \
    || fail "\"Удалить\" asked no question"
# The key goes to the window that has the focus when the X server takes it:
# the question, once the window manager has given it the focus.
question_active() { [[ $(xdotool getactivewindow) == "$question" ]]; }
wait_for 30 question_active || fail "the question never got the focus"
shot question
key Return                    # "Да", the question's default button
question_gone() { ! xdotool search --onlyvisible --name '^Подтверждение$'; }
wait_for 30 question_gone \
    || fail "the question stayed open after \"Да\""
shot deleted

click btbExit                 # "Выход"
program_ended() { ! kill -0 "$program"; }
wait_for 30 program_ended || fail "\"Выход\" did not end the program"
wait "$program" || fail "the program ended with exit status $?"

# --- the register -----------------------------------------------------------
# Another tool changes the students' table through the installed extension.
extension=$(find "$work/prefix" -path '*/studreg/studreg.so' | head -1)
[[ -n $extension ]] || fail "no SQLite extension installed as <libdir>/studreg/studreg.so"
sqlite3 "$register" -cmd ".load ${extension%.so}" \
    "INSERT INTO spisok (Shifr, Fio, Gr, Gp) VALUES (103, 'Ёлкин Егор', 2002, 2020)" \
    || fail "sqlite3 could not add a student through the installed extension"
students=$(sqlite3 "$register" 'SELECT Shifr, Fio, Gr, Gp, SrBall FROM spisok ORDER BY Shifr')
marks=$(sqlite3 "$register" 'SELECT Shifr, Predmet, Ocenka FROM ocenki ORDER BY Predmet')
[[ $students == $'101|Иванов Иван|2001|2019|4.5\n103|Ёлкин Егор|2002|2020|' ]] \
    || fail "students in the register: \"$students\", expected 101|Иванов Иван|2001|2019|4.5 and sqlite3's 103"
[[ $marks == $'101|Математика|5.0\n101|Физика|4.0' ]] \
    || fail "marks in the register: \"$marks\", expected Иванов's Математика 5 and Физика 4"

echo "clerk: passed; screenshots in $shots"
