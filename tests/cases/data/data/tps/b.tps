lm3 = 4
1 2 3
4 5 6
7 8 9
10 11 12
SCALE=0.1
ID=Pan troglodytes
lm3=4
0 0 0 1 1 1 2 2 2 3 3 3
ID=Gorilla
lm=2
5 5
6 6
ID=Pongo
