. src/calc.sh
[ "$(add 2 3)" = 5 ] || { echo "add 2 3 gave $(add 2 3)"; exit 1; }
[ "$(add -1 1)" = 0 ] || { echo "add -1 1 gave $(add -1 1)"; exit 1; }
