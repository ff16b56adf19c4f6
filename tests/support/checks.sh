# Checks for test scripts that count their failures instead of stopping at
# the first. Sourced, not run.
#
#   . tests/support/checks.sh
#   check "what" "$actual" "$expected"; fail "why"
#   [ "$failures" -eq 0 ]

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() {  # description, actual, expected
    if [ "$2" != "$3" ]; then fail "$1: got [$2], want [$3]"; fi
}
