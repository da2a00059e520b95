# Integer arithmetic used by the tests.
add() { echo $(($1 + $2)); }
mul() { echo $(($1 * $2)); }
