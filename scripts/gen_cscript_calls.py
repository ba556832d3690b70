#!/usr/bin/env python3
"""Writes tests/cases/cscript/library_calls.vuk: every function of the
character, taxon and group, topology and utility families called with valid
arguments (one run, each value printed) and with bad ones (one run each, so
each bad call must end its run with its own message and nothing crashes)."""
import os

# name: (kind of result, valid calls, bad calls); 'd' int, 'g' double, 's' text, 'v' nothing
CALLS = {
    'blockend': ('d', ['blockend(1)', 'blockend(2)'], []),
    'blocklist': ('d', ['blocklist(L, 2)'], ['blocklist(L, -1)', 'blocklist(L, 6)']),
    'blockstart': ('d', ['blockstart(2)'], []),
    'contmins': ('g', ['contmins(0, 1)', 'contmins(0, 7, 0)'], ['contmins(9, 1)', 'contmins(0, 1, 5)', 'contmins(0, 20, 0)']),
    'contmaxs': ('g', ['contmaxs(0, 1)'], ['contmaxs(-1, 0)']),
    'contmin': ('g', ['contmin(0, 1)'], ['contmin(0, 6)']),
    'contmax': ('g', ['contmax(0, 1)'], ['contmax(0, 1, 0, 1)']),
    'contscale': ('g', ['contscale(0, 1.5)'], ['contscale(4, 1.0)']),
    'cost': ('g', ['cost(1, 0, 1)', 'cost(1, 1, 1)'], ['cost(1, -1, 0)', 'cost(1, 0, 7)', 'cost(7, 0, 0)']),
    'downstates': ('d', ['downstates(NULL, 0)', 'downstates(M, 0)'], ['downstates(M, 3)', 'downstates(M, 0, 9)', 'downstates(M, 0, 1, 40)']),
    # the matrix here is not DNA: a valid call is refused by the edit cost itself
    'editcost': ('g', [], ['editcost(0, 1)', 'editcost(0, 9)', 'editcost(0, 1, 1, 1, 1, 1, 1)']),
    'isact': ('d', ['isact(0)'], ['isact(4)']),
    'isadd': ('d', ['isadd(1)'], ['isadd(-1)']),
    'iscont': ('d', ['iscont(0)'], ['iscont(99)']),
    'isinfo': ('d', ['isinfo(1)', 'isinfo(1, 1)'], ['isinfo(1, 2)', 'isinfo(1, 0, 0)', 'isinfo(5)']),
    'islmark': ('d', ['islmark(2)'], ['islmark(4)']),
    'issank': ('d', ['issank(3)'], ['issank(4)']),
    'maxstate': ('g', ['maxstate(1)'], ['maxstate(4)']),
    'Maxstate': ('g', ['Maxstate(1)'], ['Maxstate(-2)']),
    'nstates': ('d', ['nstates(1)'], ['nstates(4)']),
    'nummissing': ('d', ['nummissing(2)'], ['nummissing(6)']),
    'setats': ('v', ['setats(M, 4, 6)'], ['setats(NULL, 4, 6)', 'setats(M, -1, 6)']),
    'statediff': ('d', ['statediff(1, 8, 1)', 'statediff(3, 6)'], ['statediff(0, 1)', 'statediff(1, 2, 3)', 'statediff(1, 2, 1, 1)']),
    'states': ('d', ['states(NULL)', 'states(M)', 'states(L, 0, 1)', 'states(L, -1, -1, 2)', 'states(L, 0, 1, 8)'],
               ['states(M, 2)', 'states(L, -1, 4)', 'states(L, -1, -1, 6)', 'states(L, 0, 1, 20)', 'states(L, 0, 1, 2, 3)']),
    'taxinblock': ('d', ['taxinblock(2, 1)'], ['taxinblock(2, 3)', 'taxinblock(6, 1)']),
    'weight': ('d', ['weight(0)'], ['weight(4)']),
    'charsingp': ('d', ['charsingp(1)', 'charsingp(-7)'], []),
    'havetgp': ('d', ['havetgp("some")', 'havetgp("none")'], ['havetgp(NULL)', 'havetgp("a_name_that_is_far_too_long_for_groups")']),
    'isactax': ('d', ['isactax(0)'], ['isactax(6)', 'isactax(-1)']),
    'iscateg': ('d', ['iscateg(0)', 'iscateg(-5)'], []),
    'isinagroup': ('d', ['isinagroup(0, "pair")', 'isinagroup(2, NULL, 0)'],
                   ['isinagroup(0, NULL, 40)', 'isinagroup(0, NULL)', 'isinagroup(0, "nope")', 'isinagroup(6, "pair")']),
    'isinhgroup': ('d', [], ['isinhgroup(0, NULL, 0)']),
    'isintgroup': ('d', ['isintgroup(1, "some")', 'isintgroup(0, NULL, 3)'],
                   ['isintgroup(2, "some")', 'isintgroup(0, NULL, -1)', 'isintgroup(0, "Some")']),
    'isinxgroup': ('d', ['isinxgroup(2, "marks")', 'isinxgroup(2, NULL, 31)'],
                   ['isinxgroup(4, NULL, 1)', 'isinxgroup(0, NULL, 32)', 'isinxgroup(0, NULL)']),
    'namtonum': ('d', ['namtonum("taxon", "abc")', 'namtonum("taxon", "abc", 0)', 'namtonum("tgroup", "some")'],
                 ['namtonum("taxon", "abc", 2)', 'namtonum("foo", "abc")', 'namtonum("taxon", "a", 0, 0)', 'namtonum(NULL, "a")']),
    'taxingp': ('d', ['taxingp(0)', 'taxingp(32)'], []),
    'treesingp': ('d', ['treesingp(3)', 'treesingp(40)', 'treesingp(-3)'], []),
    'anc': ('d', ['anc(0, 0)', 'anc(1, 8)'], ['anc(0, 11)', 'anc(2, 0)', 'anc(-1, 0)']),
    'comnod': ('d', ['comnod(0, 0, 5)', 'comnod(0, B)', 'comnod(1, 8)'], ['comnod(0, 0, 11)', 'comnod(0, 40)', 'comnod(5, 1, 2)']),
    'deslist': ('d', ['deslist(L, 0, 6)', 'deslist(L, 0, 3)'], ['deslist(L, 0, -1)', 'deslist(NULL, 0, 6)']),
    'distnode': ('d', ['distnode(0, 0, 5)'], ['distnode(0, 0, 12)']),
    'downlist': ('d', ['downlist(L, 0)', 'downlist(L, 1, 8)'], ['downlist(L, 0, 2)', 'downlist(L, 0, 6, 1)', 'downlist(L, 0, 15)']),
    'eqtrees': ('d', ['eqtrees(0, 1)', 'eqtrees(1, 1)'], ['eqtrees(0, 2)']),
    'firstdes': ('d', ['firstdes(0, 6)', 'firstdes(0, 1)'], ['firstdes(0, 11)']),
    'getarep': ('d', ['getarep(0, 7)'], ['getarep(3, 7)']),
    'grouplist': ('d', ['grouplist(L, 0, 8)'], ['grouplist(L, 1, 10)']),
    'isanc': ('d', ['isanc(0, 6, 3)', 'isanc(0, 3, 6)'], ['isanc(0, 6, 30)']),
    'isintree': ('d', ['isintree(0, 3)', 'isintree(0, 40)', 'isintree(0, -2)'], ['isintree(4, 0)']),
    'ismono': ('d', ['ismono(0, 4, 5)', 'ismono(0, 0, 5)', 'ismono(0, 3)'], ['ismono(0, 4, 9)', 'ismono(0, 7)']),
    'mono': ('d', ['mono(0)'], ['mono(2)']),
    'nnodes': ('d', ['nnodes(0)'], ['nnodes(2)']),
    'Nnodes': ('d', ['Nnodes(1)'], ['Nnodes(-1)']),
    'nodfork': ('d', ['nodfork(1, 6)', 'nodfork(1, 2)'], ['nodfork(1, 9)']),
    'numdes': ('d', ['numdes(0, 7)', 'numdes(0, 0)'], ['numdes(0, -3)']),
    'repspoly': ('d', ['repspoly(L, 1, 6)'], ['repspoly(L, 1, 10)']),
    'sister': ('d', ['sister(0, 0)', 'sister(1, 0, 1)', 'sister(0, 6)'], ['sister(0, 0, 1, 1)', 'sister(0, 12)']),
    'tnodes': ('d', ['tnodes(1)'], ['tnodes(9)']),
    'tsize': ('d', ['tsize(0)'], ['tsize(2)']),
    'uplist': ('d', ['uplist(L, 0)', 'uplist(L, 0, 7, 1)', 'uplist(L, 0, 7, -1)'],
               ['uplist(L, 0, 3)', 'uplist(L, 0, 7, 2)', 'uplist(L, 0, 7, 0, 0)', 'uplist(L, 0, 11)']),
    'disptable': ('v', ['disptable(V, 3, "title")', 'disptable(V, 3, "title", 1, 2)'],
                  ['disptable(V, 3, "t", 1, 1, 1)', 'disptable(V, -3, "t")', 'disptable(V, 3, "t", 11)', 'disptable(NULL, 3, "t")']),
    'isinstring': ('d', ['isinstring("abcd", "bc")'], ['isinstring(NULL, "a")']),
    'maxval': ('g', ['maxval(V, 3)'], ['maxval(NULL, 3)']),
    'mdscaling': ('g', ['mdscaling(C, 2, D, 3, NULL, 0)'],
                  ['mdscaling(C, 2, D, 3, NULL, 1)', 'mdscaling(C, 2, D, 3, V, 3)', 'mdscaling(C, 4, D, 3, NULL, 0)', 'mdscaling(NULL, 2, D, 3, NULL, 0)']),
    'meanval': ('g', ['meanval(V, 3)'], ['meanval(NULL, 2)']),
    'minval': ('g', ['minval(V, 3)'], ['minval(NULL, 3)']),
    'nextdirent': ('s', [], ['nextdirent()']),
    'numbits': ('d', ['numbits(-1)', 'numbits(6)'], []),
    'numclads': ('g', ['numclads(6)'], ['numclads(151)']),
    'prepdir': ('d', ['prepdir("nothere")'], ['prepdir(NULL)']),
    'randomlist': ('v', ['randomlist(L, 5)', 'randomlist(L, 5, 2)', 'randomlist(L, 5, -1)'],
                   ['randomlist(L, -1)', 'randomlist(L, 5, 1, 1)', 'randomlist(L, 5, 5)', 'randomlist(NULL, 5)']),
    'sortlist': ('v', ['sortlist(L, V, 3)'], ['sortlist(L, NULL, 3)']),
    'stddev': ('g', ['stddev(V, 3)'], ['stddev(NULL, 3)']),
    'stringsim': ('g', ['stringsim("abc", "abd")'], ['stringsim("abc", NULL)']),
}

PREAMBLE = '''int L[32], R0[16], R1[16], R2[16], R3[16], *M[4];
double V[3] = {1.0, 4.0, 2.5}, D0[3] = {0, 1, 2}, D1[3] = {1, 0, 1}, D2[3] = {2, 1, 0}, *D[3], X[3], Y[3], *C[2];
char B[16] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
M[0] = R0; M[1] = R1; M[2] = R2; M[3] = R3; D[0] = D0; D[1] = D1; D[2] = D2; C[0] = X; C[1] = Y;
states(M);
'''

FORMAT = {'d': '%d', 'g': '%g', 's': '%s'}


def main():
    out = ['macro=;',
           '/* generated by scripts/gen_cscript_calls.py: the library with valid and bad arguments */',
           'xread 4 6 ABC 0000 Bee 0110 Cid 1?01 Dot 1211 Eel [01]210 Fox 1201 ;',
           'blocks 0 2 ;',
           'agroup =0 (pair) 0 1 ;',
           'xgroup =31 (marks) 2 3 ;',
           'tread (ABC (Bee (Cid (Dot (Eel Fox))))) * (ABC Bee (Cid Dot) (Eel Fox)) ;',
           'tgroup =3 (some) 1 ;',
           '/* valid calls */',
           'runc !',
           PREAMBLE.rstrip('\n')]
    for name, (kind, valid, _) in sorted(CALLS.items(), key=lambda x: x[0].lower()):
        for call in valid:
            shown = call.replace('"', '\\"')
            if kind == 'v':
                out.append(f'{call}; vukprintf("{shown}: done\\n");')
            else:
                out.append(f'vukprintf("{shown}: {FORMAT[kind]}\\n", {call});')
    out.append('!')
    out.append('/* bad calls, one run each */')
    for name, (kind, _, bad) in sorted(CALLS.items(), key=lambda x: x[0].lower()):
        for call in bad:
            out += ['runc !', PREAMBLE.rstrip('\n'), f'{call};', 'vukprintf("NOT REFUSED\\n");', '!']
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, '..', 'tests', 'cases', 'cscript', 'library_calls.vuk')
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
