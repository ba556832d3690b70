# Seeded random matrices for the robustness scripts, written to standard
# output (awk's own generator: the same matrix for the same arguments on any
# machine). Sourced, not run.

# taxa by sites of DNA with missing cells
dna() {
    awk -v n="$1" -v m="$2" -v seed="$3" 'BEGIN {
        srand(seed); s = "ACGT?"
        printf "nstates dna;\nxread %d %d\n", m, n
        for (t = 0; t < n; t++) {
            printf "t%d ", t
            for (c = 0; c < m; c++) printf "%s", substr(s, int(rand() * 5) + 1, 1)
            printf "\n"
        }
        print ";"
    }'
}
continuous() {
    awk -v n="$1" -v m="$2" -v seed="$3" 'BEGIN {
        srand(seed)
        printf "nstates cont;\nxread %d %d\n&[cont]\n", m, n
        for (t = 0; t < n; t++) {
            printf "t%d", t
            for (c = 0; c < m; c++) printf " %.2f", rand() * 10
            printf "\n"
        }
        print ";"
    }'
}
# taxa by characters of k states, drawn at random
random_states() {
    awk -v n="$1" -v m="$2" -v seed="$3" -v k="$4" 'BEGIN {
        srand(seed)
        printf "xread %d %d\n", m, n
        for (t = 0; t < n; t++) {
            printf "t%d ", t
            for (c = 0; c < m; c++) printf "%d", int(rand() * k)
            printf "\n"
        }
        print ";"
    }'
}
# four states, every character a step matrix of unequal costs
stepmatrix() {
    printf 'nstates 4;\n'
    random_states "$1" "$2" "$3" 4
    printf 'ccode ( .;\ncosts . = 0/1 1 0/2 2 0/3 3 1/2 1 1/3 2 2/3 1;\n'
}
# binary characters
binary() { random_states "$1" "$2" "$3" 2; }
# taxa by configurations of points in dim dimensions
landmarks() {
    awk -v n="$1" -v m="$2" -v p="$3" -v dim="$4" -v seed="$5" 'BEGIN {
        srand(seed)
        printf "xread %d %d\n&[landmark %dd]\n", m, n, dim
        for (t = 0; t < n; t++) {
            printf "t%d", t
            for (c = 0; c < m; c++) {
                if (c) printf " |"
                for (i = 0; i < p; i++) {
                    printf " %.2f", rand() * 10
                    for (d = 1; d < dim; d++) printf ",%.2f", rand() * 10
                }
            }
            printf "\n"
        }
        print ";"
    }'
}
