# Halts this case's daemon two seconds from now, while the program waits for
# its next command.
(sleep 2; "$VUK_PVMD_CTL" halt) > /dev/null 2>&1 &
