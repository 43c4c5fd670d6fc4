# Shared set-up for black-box cases: a private HOME and config folder, stub
# desktop tools that record their arguments, and helpers to wait for output.
# Sourced with $BIN (the binary) and $WORK (a scratch folder) set.
set -u
REAL_PY=$(command -v python3)
export HOME="$WORK/home"
export APPDATA="$WORK/appdata"
export COMPUTERNAME="BLACKBOX-PC"
unset FERROLINK_NO_UI WAYLAND_DISPLAY DISPLAY
mkdir -p "$HOME" "$WORK/stubs"
for tool in xdg-open python3 python gdbus xclip; do
    cat >"$WORK/stubs/$tool" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >> "$WORK/$tool.calls"
STUB
    chmod +x "$WORK/stubs/$tool"
done
export PATH="$WORK/stubs:/usr/sbin:/usr/bin:/sbin:/bin"

fail() { echo "FAIL: $*"; exit 1; }

# wait_for FILE PATTERN SECONDS
wait_for() {
    local i
    for i in $(seq 1 $(($3 * 20))); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# wait_exit PID SECONDS -> sets EXIT_CODE
wait_exit() {
    local i
    for i in $(seq 1 $(($2 * 20))); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            EXIT_CODE=$?
            return 0
        fi
        sleep 0.05
    done
    return 1
}

http_get() { curl -s --max-time 5 "$@"; }
