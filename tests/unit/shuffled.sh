#!/bin/sh
# The unit tests in one process, in a random order: every test must leave
# global state as it found it. The seed is printed so that a failing order can
# be run again: VUK_SEED=N ctest -R unit_shuffled (or the printed command).
seed=${VUK_SEED:-$(( $(od -An -N2 -tu2 /dev/urandom) % 99999 + 1 ))}
echo "seed $seed: $1 --gtest_shuffle --gtest_random_seed=$seed"
exec "$1" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
