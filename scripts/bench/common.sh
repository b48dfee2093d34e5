# Helpers the benchmark scripts share; sourced, not run.
now() { date +%s.%N; }
since() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.3f}")' "$1" "$(now)"; }
met=0; total=0
target() { # name, condition (python expression), shown value
  total=$((total + 1))
  if python3 -c "import sys; sys.exit(0 if ($2) else 1)"; then
    echo "target $1: met ($3)"; met=$((met + 1))
  else
    echo "target $1: missed ($3)"
  fi
}
