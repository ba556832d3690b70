LM=3
1.5 2.25
3 4
9999 9999
IMAGE=skull1.jpg
ID=Homo sapiens
LM=3
1 1
2 2
3 3
ID=Pan troglodytes  
