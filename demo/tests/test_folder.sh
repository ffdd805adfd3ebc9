# Sourced by the shell tests. test_folder HELPER PREFIX sets $top to the
# test's folder, made by the test folder helper where the C++ tests make
# theirs, and removes it however the test ends.
test_folder() {
    top="$("$1" "$2")" || exit 1
    trap 'chmod -R u+rwX "$top" 2>/dev/null; rm -rf "$top"' EXIT
    trap 'exit 1' INT TERM HUP
}
