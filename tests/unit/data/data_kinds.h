// The kinds of data every writer and "dmerge" are tried on: the commands
// that build each data set, and the settings the FASTA reader needs to read
// it back (numeric with polymorphism, DNA with every IUPAC code and gaps
// either way, proteins, continuous values, landmarks with missing points,
// mixed blocks, step matrices, weights and names, trees).
#pragma once

struct data_kind {
    const char* name;
    const char* build;                     // commands that build the data set (and trees)
    const char* reading;                   // settings the FASTA reader needs to read it back
};

inline const data_kind data_kinds[] = {
    {"numeric", R"(xread 'numeric' 7 5
a 0123[01]9A
b 0?1[234]5BE
c 111111-
d 00000*0
e 1[0F]0101C
;
tread (a (b (c (d e)))) * (a (c (b (d e))));
)", ""},
    {"numeric plain", R"(xread 'numeric plain' 7 5
a 01239AB
b 0?1456F
c 111111-
d 00000*0
e 1001011
;
)", "nstates 16;"},
    {"dna", R"(xread 'dna' 18 4
&[dna]
a ACGTURYWSMKBDHVN?-
b [AG]C[CT]TTTTTTTTTTTTTT[GT]
c AAAAAAAAAAAAAAAAAA
d CCCCCCCCCCCCCCCCCC
;
)", "nstates dna;"},
    {"dna gaps", R"(nstates dna; nstates gaps;
xread 'dna gaps' 8 4
&[dna]
a AC-TRN?G
b --GTYT-A
c AAAA-AAA
d CC-CCCC-
;
)", "nstates dna; nstates gaps;"},
    {"dna gap sets", R"(nstates dna; nstates gaps;
xread 'dna gap sets' 4 4
&[dna]
a A[A-]-*
b [CT-]CGT
c AAAA
d CCCC
;
)", "nstates dna; nstates gaps;"},
    {"protein", R"(nstates prot;
xread 'protein' 26 4
&[prot]
a ACDEFGHIKLMNPQRSTVWYUBZX?-
b [AC]AAAAAAAAAAAAAAAAAAAAAAAA*
c CCCCCCCCCCCCCCCCCCCCCCCCCC
d DDDDDDDDDDDDDDDDDDDDDDDDDD
;
)", "nstates prot;"},
    {"protein plain", R"(nstates prot; nstates gaps;
xread 'protein plain' 8 4
&[prot]
a ACDU-BZ*
b KLMNPQ?X
c CCCC-CC-
d DDDDDD*D
;
)", "nstates prot; nstates gaps;"},
    {"protein few states", R"(nstates prot;
xread 'protein few states' 2 4
&[prot]
a AC
b CA
c AA
d C?
;
)", "nstates prot;"},
    {"continuous", R"(nstates 32;
xread 'continuous' 3 4
&[cont]
a 0.5 1-2.25 ?
b 3 0 64.999
c 12.125 ? 1
d 0 * 0.001
;
)", ""},
    {"landmarks", R"(xread 'landmarks' 1 5
&[landmark 2d]
a 0.5,0.25 1,2 3,3
b 3,0.5 ? 4,1
c 1,4 0.5,1 ?
d 2,2 1,1 2,-1.5
e 0,1 2,2 1,1
;
)", ""},
    {"landmarks 3d", R"(xread 'landmarks 3d' 1 5
&[landmark 3d]
a 0,0,0 1,1,1
b 1,0,0 ?
c 0,1,0 2,2,2
d 0,0,1 3,1,2
e 1,1,1 -1234.567891,2,3
;
)", ""},
    {"mixed", R"(xread 'mixed' 4 4
&[num]
a 0[34]
b 12
c 34
d 0?
&[dna]
a AR
b CG
c G-
d TN
;
)", "nstates dna;"},
    {"mixed plain", R"(xread 'mixed plain' 4 4
&[num]
a 04
b 12
c 34
d 0?
&[dna]
a AR
b CG
c GN
d TN
;
)", "nstates dna;"},
    {"settings", R"(xread 'settings' 5 5
taxon_one 01210
taxon_two 1023?
taxon_three 2[12]011
taxon_four 00321
taxon_five 11100
;
ccode + 0 /7 1 ] 2 ( 3 /3 4;
costs 3 = 0>1 2 1>0 3 0>2 1 2>0 1 1>2 5 2>1 1 0>3 2 3>0 2 1>3 1 3>1 1 2>3 4 3>2 4;
cnames {0 first zero one two; {3 fourth; ;
taxcode - 4;
tread (taxon_one (taxon_two (taxon_three (taxon_four taxon_five))));
)", ""},
};
