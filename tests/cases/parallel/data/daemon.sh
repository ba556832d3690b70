# The daemon of this case's own virtual machine, stopped and started by the
# case itself (see tests/parallel/pvmd_ctl.sh).
exec "$VUK_PVMD_CTL" "$@"
