#!/bin/sh
# shuffled.sh UNIT [PART PARTS [SKIP]]: the unit tests in one process, in a
# random order (with PART and PARTS, only part PART of PARTS, as the test
# framework divides them; with SKIP, a file of test names, one a line, '#'
# starting a comment, without those): every test must leave global state as
# it found it. The seed is printed so that a failing order can be run again:
# VUK_SEED=N ctest -R unit_shuffled (or the printed command).
seed=${VUK_SEED:-$(( $(od -An -N2 -tu2 /dev/urandom) % 99999 + 1 ))}
filter=
if [ $# -ge 4 ]; then
  filter=-$(grep -v '^#' "$4" | grep -v '^ *$' | paste -sd: -)
  [ "$filter" = - ] && filter=
fi
if [ $# -ge 3 ]; then
  export GTEST_SHARD_INDEX="$2" GTEST_TOTAL_SHARDS="$3"
  echo "seed $seed: GTEST_SHARD_INDEX=$2 GTEST_TOTAL_SHARDS=$3 $1 --gtest_shuffle --gtest_random_seed=$seed${filter:+ --gtest_filter=$filter}"
else
  echo "seed $seed: $1 --gtest_shuffle --gtest_random_seed=$seed"
fi
exec "$1" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 ${filter:+"--gtest_filter=$filter"}
