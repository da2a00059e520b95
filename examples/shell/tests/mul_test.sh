. src/calc.sh
[ "$(mul 4 5)" = 20 ] || { echo "mul 4 5 gave $(mul 4 5)"; exit 1; }
