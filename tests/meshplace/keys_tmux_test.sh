#!/usr/bin/env bash
# Keys as terminals send them, read by the terminal backend in tmux. tmux
# sends the same bytes whatever TERM its pane has, so under each TERM the
# kit must read every key sequence as one key: the keys by their tmux names,
# the common encodings of the editor's keys sent as raw bytes, the keys only
# that TERM's terminal description knows, other complete sequences (one key
# without a code), and sequences split byte by byte as a slow link splits
# them. A lone Escape still acts as Escape without waiting for a next key.
# Then an input field and a message box fed such keys. ESCDELAY is not set:
# the backend's own wait applies.
# Usage: keys_tmux_test.sh PATH-TO-KITDEMO
set -euo pipefail

kitdemo=$1
lsan_suppressions="$(cd "$(dirname "$0")" && pwd)/terminal_lsan.supp"
. "$(dirname "$0")/../support/tmux_lib.sh"
tmux_require
tmux_start keytest

# A pane that runs kitdemo with the given arguments under TERM, prints its
# status and waits for a line.
start() {  # name, TERM, kitdemo args...
    local name=$1 term=$2
    shift 2
    local script='echo BEFORE-KIT; "$K" "$@"; echo "kit status $?"; read line'
    tm new-session -d -s "$name" -x 80 -y 25 \
        env -u ESCDELAY LANG=C.UTF-8 TERM="$term" LSAN_OPTIONS="suppressions=$lsan_suppressions" \
        K="$kitdemo" sh -c "$script" sh "$@"
}

# The line kitdemo printed that starts with `prefix`, wrapped rows joined.
report() {  # name, prefix
    tm capture-pane -p -J -t "$1" | grep "^$2" || true
}

# Key codes of the kit.
home=327 end=335 insert=338 delete=339 page_up=329 page_down=337
left=331 right=333 up=328 down=336 backspace=8 escape=27 enter=13 f1=315
unknown=256

# One tmux command line for a pane: its commands in `commands`, the key codes
# they must give in `want`. A pause is a shell's sleep inside tmux, which
# holds back the commands after it and nothing else.
commands=()
want=""
add() { if [ ${#commands[@]} -gt 0 ]; then commands+=(";"); fi; commands+=("$@"); }
named() { add send-keys -t "$target" "$@"; }           # tmux key names
raw() { add send-keys -t "$target" -H $1; }             # "hex bytes"
pause() { add run-shell "sleep $1"; }                   # seconds
expect() { want+=" $*"; }                               # key codes
# The bytes one by one, with a pause after each but the last.
split() {  # "hex bytes"
    local bytes=($1) i
    for i in "${!bytes[@]}"; do
        if [ "$i" -gt 0 ]; then pause 0.06; fi
        raw "${bytes[$i]}"
    done
}

# The common encodings of the editor's keys: whatever TERM says, each is the key.
common=(
    "1b 5b 31 7e:$home" "1b 5b 37 7e:$home" "1b 5b 48:$home" "1b 4f 48:$home"
    "1b 5b 34 7e:$end" "1b 5b 38 7e:$end" "1b 5b 46:$end" "1b 4f 46:$end"
    "1b 5b 32 7e:$insert" "1b 5b 33 7e:$delete" "1b 5b 35 7e:$page_up" "1b 5b 36 7e:$page_down"
    "1b 5b 41:$up" "1b 5b 42:$down" "1b 5b 43:$right" "1b 5b 44:$left"
    "1b 4f 41:$up" "1b 4f 42:$down" "1b 4f 43:$right" "1b 4f 44:$left"
    "1b 5b 31 3b 35 44:$unknown"  # Ctrl-Left
    "1b 5b 33 3b 32 7e:$unknown"  # Shift-Delete
    "1b 5b 39 39 7e:$unknown"     # no key at all
    "1b 4f 58:$unknown"           # keypad = in application mode
)
# Keys only some terminal descriptions know: F1 as tmux sends it (ESC O P),
# Insert of ansi (ESC [ L), F1 of the Linux console (ESC [ [ A). Elsewhere
# each is one key without a code.
declare -A f1_code=([linux]=$unknown [ansi]=$unknown)
declare -A ansi_insert_code=([ansi]=$insert)
declare -A linux_f1_code=([linux]=$f1)

# Every key once under `term`, as the pane `target` gets it.
key_script() {  # target, term
    target=$1
    local term=$2 entry
    commands=()
    want=""
    named Home End IC DC NPage PPage Left Right Up Down BSpace Escape F1
    expect $home $end $insert $delete $page_down $page_up $left $right $up $down $backspace $escape
    expect "${f1_code[$term]:-$f1}"
    local own=("1b 4f 50:${f1_code[$term]:-$f1}" "1b 5b 4c:${ansi_insert_code[$term]:-$unknown}"
               "1b 5b 5b 41:${linux_f1_code[$term]:-$unknown}")
    for entry in "${common[@]}" "${own[@]}"; do
        raw "${entry%%:*}"
        expect "${entry##*:}"
    done
    # Escape followed by what is no sequence: Escape, then that key.
    raw "1b 78"
    expect $escape 120
    raw "1b 1b 5b 41"
    expect $escape $up
    # Split by pauses well below the wait for the rest of a sequence.
    for entry in "1b 5b 31 7e:$home" "1b 4f 44:$left" "${own[@]}"; do
        split "${entry%%:*}"
        expect "${entry##*:}"
    done
    # Escape alone acts long before a second: what comes after the pause is
    # read on its own.
    named Escape
    pause 1
    raw "5b 44"
    expect $escape 91 68
    # A sequence begun and not ended in time is one key without a code.
    raw "1b 5b 31"
    pause 1
    raw "7e"
    expect $unknown 126
    # A byte that cannot belong to the sequence ends it and is a key: here
    # Enter, which ends the list.
    raw "1b 5b 31 0d"
    expect $unknown $enter
}

# The key script under `term` in a new pane keys-TERM-ATTEMPT, sent in the
# background (the sender's pid joins `senders`).
start_keys() {  # term, attempt
    local name="keys-$1-$2"
    start "$name" "$1" keys
    if wait_for "$name" "Kit demo: keys"; then
        key_script "$name" "$1"
        wanted[$1]="keys$want"
        tm "${commands[@]}" &
        senders+=($!)
    fi
}

# In the field: Right, a sequence of no key (nothing happens), 5 typed in
# the second cell; End, a Left split by pauses, 7 typed over the last cell;
# Page down ends the field.
start_field() {  # attempt
    local name="field-$1"
    start "$name" xterm-256color field
    if wait_for "$name" "new:"; then
        target=$name
        commands=()
        named Right
        raw "1b 5b 39 39 7e"
        named 5 End
        split "1b 4f 44"
        named 7 NPage
        tm "${commands[@]}" &
        senders+=($!)
    fi
}

wait_senders() {
    local pid
    for pid in "${senders[@]}"; do wait "$pid" || fail "sending keys ($pid) failed"; done
    senders=()
}

# What the pane NAME printed on the line starting with `prefix` once its
# kit ended, in `seen`.
read_seen() {  # name, prefix
    seen=""
    if wait_for "$1" "kit status 0"; then seen=$(report "$1" "$2"); fi
}

# The pauses inside a sequence are a shell's sleep inside tmux: on a loaded
# machine one can take longer than the backend's wait, and the sequence then
# reads as Escape and its bytes. A pane that did not give what it should is
# run again on its own, twice at most; a fault of the backend gives the same
# wrong keys every time.
attempts=3
check_with_retries() {  # label, want, start function, name prefix, report prefix, start args...
    local label=$1 expected=$2 starter=$3 prefix=$4 line=$5 attempt=1
    shift 5
    read_seen "$prefix-1" "$line"
    while [ "$seen" != "$expected" ] && [ "$attempt" -lt "$attempts" ]; do
        echo "note: $label, attempt $attempt: got [$seen]; run again"
        attempt=$((attempt + 1))
        "$starter" "$@" "$attempt"
        wait_senders
        read_seen "$prefix-$attempt" "$line"
    done
    check "$label" "$seen" "$expected"
}

terms=(xterm-256color screen tmux-256color linux vt100 ansi)
declare -A wanted
senders=()
# The keys go to all panes at once; each pane's pauses hold back its own keys.
for term in "${terms[@]}"; do start_keys "$term" 1; done
start_field 1
# A message box under the TERM of the reported fault: where any key is
# awaited, a sequence of no key is that key.
start box xterm-256color box "Press a key no terminal description knows"
if wait_for box "Press any key to continue..."; then
    tm send-keys -t box -H 1b 5b 39 39 7e
fi
wait_senders

for term in "${terms[@]}"; do
    check_with_retries "keys under $term" "${wanted[$term]:-}" start_keys "keys-$term" keys "$term"
done
check_with_retries "field: unknown key and split Left" "text [ 5$(printf '%7s' '')107] key $page_down" \
    start_field field text
if wait_for box "kit status 0"; then
    check "box: closed by a key without a code" "$(report box key)" "key $unknown"
fi

tmux_report "key sequence checks"
