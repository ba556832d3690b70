LM=2
1 2
3 x
ID=a
