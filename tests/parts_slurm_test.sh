#!/usr/bin/env bash
# Runs the parts of a command line as a Slurm job array, one task per part,
# on a single-node Slurm that the test brings up and takes down itself, and
# checks that the parts put back the whole run:
#   - every task of the array completes with exit code 0;
#   - every part's tvq.log ends with "Total M configurations", the M's
#     add up to the whole run's total, and no part holds more than its
#     share, ceil(total/N);
#   - tvq.txt of parts 1..N, in that order, is the whole run's tvq.txt byte
#     for byte.
# Each task takes its part from the array: --part=$SLURM_ARRAY_TASK_ID/
# $SLURM_ARRAY_TASK_COUNT, in a folder part-$SLURM_ARRAY_TASK_ID.
#   tests/parts_slurm_test.sh PATH/TO/tvq
#
# The cluster lives in a temporary folder of its own, on ports that nothing
# else uses, and every Slurm command finds it through SLURM_CONF; nothing of
# the machine's own munge or Slurm setup is used or touched:
#   - munged, the MUNGE daemon: Slurm signs every message between its
#     commands and daemons (auth/munge) and every job credential (cred/munge)
#     with it. Here it has a key of its own and its socket in the temporary
#     folder, which must be searchable by all (0711) or munged refuses it;
#   - slurmctld, the controller: takes the job, keeps the queue, schedules;
#   - slurmd, the node daemon: starts each task through slurmstepd.
# All run as root, in the foreground (-D, -F) as this script's children, so
# that it knows their process ids and stops exactly them at the end.
# The plugins are the ones that need nothing from the machine: tasks are
# tracked by their parent process (proctrack/linuxproc) and not confined
# (task/none), so no cgroup hierarchy is made or needed; no accounting
# (jobacct_gather/none, accounting_storage/none: no slurmdbd, so no sacct;
# the tasks' states and exit codes come from scontrol, which keeps finished
# jobs for MinJobAge, 300 s by default). select/cons_tres with CR_CPU gives
# each task one CPU, not the whole node, so tasks run side by side; the
# partition lets four tasks share a CPU (OverSubscribe=FORCE:4: the tasks are
# short, and waiting for CPUs is what took most of the time), and
# batch_sched_delay=0,sched_min_interval=0 start waiting tasks as soon as a
# slot is free rather than at the next scheduling round, seconds later.
#
# Exits 77 (skipped) when not root, when munge or Slurm is not installed,
# or when the daemons do not come up within 30 seconds.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 PATH/TO/tvq" >&2
    exit 2
fi
tvq=$(realpath "$1")
PATH=$PATH:/usr/sbin:/sbin
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "starting munged, slurmctld and slurmd needs root"
for program in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
    command -v "$program" >/dev/null ||
        skip "$program is not installed (Debian packages munge, slurm-wlm)"
done

# A stray SLURM_JOB_ID or SBATCH_* from a surrounding job would reach sbatch.
for variable in "${!SLURM_@}" "${!SBATCH_@}" "${!SQUEUE_@}"; do unset "$variable"; done

work=$(mktemp -d)
chmod 0711 "$work"
munged_pid='' slurmctld_pid='' slurmd_pid=''
job_ids=()

# A process of ours still running (an ended child that was not waited for
# yet is a zombie, and gone for this purpose).
running() { [ -n "$1" ] && [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }
stop() {
    running "$1" || return 0
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 50); do running "$1" || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    local status=$?
    if [ ${#job_ids[@]} -gt 0 ] && running "$slurmctld_pid"; then
        # Tasks still running when something failed: cancel them so that
        # their slurmstepd ends before slurmd does.
        scancel "${job_ids[@]}" 2>/dev/null || true
        for _ in $(seq 50); do
            [ -z "$(squeue -h -j "$(IFS=,; echo "${job_ids[*]}")" 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    stop "$slurmd_pid"
    stop "$slurmctld_pid"
    stop "$munged_pid"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*"; exit 1; }
logs_tail() {
    for log in "$@"; do
        echo "--- last lines of $(basename "$log"):"
        tail -n 15 "$log" 2>/dev/null || echo "(none)"
    done
}
cannot_start() {
    echo "skipped: $1"
    logs_tail "$work/munged.log" "$work/slurmctld.log" "$work/slurmd.log"
    exit 77
}

# Two TCP ports that nothing on the machine has open, below the ephemeral
# range so that no outgoing connection takes them meanwhile.
in_use=" $(awk 'FNR > 1 { n = split($2, a, ":"); p = 0
    for (i = 1; i <= length(a[n]); i++) p = p * 16 + index("0123456789ABCDEF", substr(a[n], i, 1)) - 1
    printf "%d ", p }' /proc/net/tcp /proc/net/tcp6 2>/dev/null || true) "
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12000))
        case "$in_use" in *" $port "*) continue ;; esac
        echo "$port"
        return
    done
}
slurmctld_port=$(free_port)
in_use+="$slurmctld_port "
slurmd_port=$(free_port)
node=$(hostname -s)

# munged, with a key of its own.
dd if=/dev/urandom of="$work/munge.key" bs=1 count=1024 status=none
chmod 0400 "$work/munge.key"
munged -F --socket="$work/munge.socket" --key-file="$work/munge.key" \
    --pid-file="$work/munged.pid" --log-file="$work/munged.log" \
    --seed-file="$work/munged.seed" </dev/null >>"$work/munged.log" 2>&1 &
munged_pid=$!
for _ in $(seq 300); do
    munge -n -S "$work/munge.socket" 2>/dev/null | unmunge -S "$work/munge.socket" >/dev/null 2>&1 && break
    running "$munged_pid" || cannot_start "munged ended at start"
    sleep 0.1
done
munge -n -S "$work/munge.socket" 2>/dev/null | unmunge -S "$work/munge.socket" >/dev/null 2>&1 ||
    cannot_start "munged did not answer within 30 s"

mkdir "$work/state" "$work/spool" "$work/runs"
: >"$work/plugstack.conf"
cat >"$work/slurm.conf" <<EOF
ClusterName=tvqparts
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$slurmctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=100 State=UNKNOWN
PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:4
EOF
export SLURM_CONF="$work/slurm.conf"

slurmctld -D </dev/null >/dev/null 2>&1 &
slurmctld_pid=$!
slurmd -D -N "$node" </dev/null >/dev/null 2>&1 &
slurmd_pid=$!
state=
for _ in $(seq 150); do
    state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
    [ "$state" = idle ] && break
    running "$slurmctld_pid" || cannot_start "slurmctld ended at start"
    running "$slurmd_pid" || cannot_start "slurmd ended at start"
    sleep 0.2
done
[ "$state" = idle ] || cannot_start "node $node not idle within 30 s (sinfo: '${state:-no answer}')"
echo "slurm up: munged $munged_pid, slurmctld $slurmctld_pid (port $slurmctld_port), slurmd $slurmd_pid (port $slurmd_port), node $node with $(nproc) CPUs"

# One task of the array: tvq PATH/TO/tvq COUNTS...
cat >"$work/part.sh" <<'EOF'
#!/bin/bash
set -eu
tvq=$1
shift
mkdir -p "part-$SLURM_ARRAY_TASK_ID"
cd "part-$SLURM_ARRAY_TASK_ID"
exec "$tvq" "--part=$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" "$@"
EOF

# Number of parts, then the arguments of the run: one with more parts than
# lines, so that some tasks write empty parts, and a shuffle whose tasks
# share one seed.
shapes=(
    "4 1000 100 -r 7"
    "7 3 2"
    "4 --shuffle=2026 1000 100 7"
)

# All arrays are submitted first, so that their tasks share the CPUs.
for i in "${!shapes[@]}"; do
    read -r n arguments <<<"${shapes[i]}"
    read -ra args <<<"$arguments"
    dir="$work/runs/$n-${arguments// /_}"
    mkdir -p "$dir/whole"
    job=$(sbatch --parsable --job-name=tvq-parts --array="1-$n" --chdir="$dir" \
        --output="$dir/task-%a.out" "$work/part.sh" "$tvq" "${args[@]}") ||
        fail "sbatch did not take the array for tvq $arguments"
    job=${job%%;*}
    job_ids[i]=$job
    echo "submitted job $job: $n tasks of tvq --part=K/$n $arguments"
done

# The whole runs meanwhile, here and not under Slurm.
for shape in "${shapes[@]}"; do
    read -r n arguments <<<"$shape"
    read -ra args <<<"$arguments"
    dir="$work/runs/$n-${arguments// /_}"
    (cd "$dir/whole" && "$tvq" "${args[@]}" >/dev/null) || fail "tvq $arguments: the whole run exited $?"
done

# Until no task is pending or running; the bound only keeps a stuck
# cluster from hanging the test.
for _ in $(seq 1200); do
    queued=$(squeue -h -j "$(IFS=,; echo "${job_ids[*]}")") || fail "squeue failed"
    [ -z "$queued" ] && break
    sleep 0.1
done
if [ -n "$queued" ]; then
    echo "still queued:"; echo "$queued"
    logs_tail "$work/slurmctld.log" "$work/slurmd.log"
    fail "the tasks did not end within 120 s"
fi

for i in "${!shapes[@]}"; do
    read -r n arguments <<<"${shapes[i]}"
    dir="$work/runs/$n-${arguments// /_}"
    job=${job_ids[i]}
    # One line per task: ArrayTaskId=K ... JobState=S ... ExitCode=E:SIGNAL
    tasks=$(scontrol show job -o "$job" |
        sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .* ExitCode=\([0-9]*:[0-9]*\).*/\1 \2 \3/p' | sort -n)
    expected=$(for k in $(seq "$n"); do echo "$k COMPLETED 0:0"; done)
    if [ "$tasks" != "$expected" ]; then
        echo "tasks of job $job (task, state, exit code):"; echo "$tasks"
        for out in "$dir"/task-*.out; do logs_tail "$out"; done
        fail "job $job (tvq --part=K/$n $arguments): not every task completed with exit code 0"
    fi

    total=$(sed -n '$s/^Total \([0-9][0-9]*\) configurations$/\1/p' "$dir/whole/tvq.log")
    [ -n "$total" ] || fail "tvq $arguments: the whole run's tvq.log does not end with its total"
    sum=0
    share=$(( (total + n - 1) / n ))
    for k in $(seq "$n"); do
        m=$(sed -n '$s/^Total \([0-9][0-9]*\) configurations$/\1/p' "$dir/part-$k/tvq.log")
        [ -n "$m" ] || fail "task $k of job $job: tvq.log does not end with 'Total M configurations'"
        [ "$m" -le "$share" ] || fail "task $k of job $job: $m configurations, more than ceil($total/$n) = $share"
        sum=$((sum + m))
    done
    [ "$sum" -eq "$total" ] || fail "job $job: the parts' totals add up to $sum, the whole run's is $total"
    for k in $(seq "$n"); do cat "$dir/part-$k/tvq.txt"; done >"$dir/joined.txt"
    cmp "$dir/joined.txt" "$dir/whole/tvq.txt" ||
        fail "job $job: parts 1..$n joined differ from the whole run's tvq.txt"
    echo "ok: job $job, $n tasks of tvq --part=K/$n $arguments: $total lines, every task exit 0, joined = whole"
done
echo "all ${#shapes[@]} arrays passed; stopping slurmd, slurmctld and munged"
