#!/usr/bin/env bash
# Runs the parts of command lines as Slurm job arrays, one task per part,
# on a single-node Slurm that the test brings up and takes down itself, by
# the recipe of the manual page and the README: a fixed number of parts N,
# and the join as a job that runs only once every task has succeeded,
#   array=$(sbatch --parsable --array=1-N --wrap 'mkdir -p part-$SLURM_ARRAY_TASK_ID &&
#       cd part-$SLURM_ARRAY_TASK_ID && tvq --part=$SLURM_ARRAY_TASK_ID/N ...')
#   sbatch --dependency=afterok:$array --wrap 'tvq --join part-*'
# and checks:
#   - every task completes with exit code 0, then the join job does, and
#     its tvq.txt is the whole run's byte for byte (12 parts among the
#     shapes: a glob gives part-10 before part-2); no part holds more than
#     its share, ceil(total/N);
#   - when a task fails, the join job never runs and no tvq.txt appears;
#   - the task-count recipe, --part=$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT,
#     resubmitted for tasks 2-4 after part-2 was removed, leaves parts of
#     3 beside parts of 4 and a refused task 4 beside its stale tvq.txt: the
#     join refuses them with status 1, naming part-4, and writes nothing.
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

# sbatch --wrap runs its line with /bin/sh: tvq's path and the counts go in
# quoted for it.
sh_quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
sh_words() { local word; for word in "$@"; do printf ' %s' "$(sh_quote "$word")"; done; }
tvq_word=$(sh_quote "$tvq")

# The line of one task: its part in a folder of its own. part_line N ARGUMENTS...,
# N being a number, or the array's own $SLURM_ARRAY_TASK_COUNT as the task-count
# recipe has it.
part_line() {
    local n=$1
    shift
    echo "mkdir -p part-\$SLURM_ARRAY_TASK_ID && cd part-\$SLURM_ARRAY_TASK_ID && $tvq_word --part=\$SLURM_ARRAY_TASK_ID/$n$(sh_words "$@")"
}
# submit_array DIR RANGE LINE: prints the array's job id.
submit_array() {
    local job
    job=$(sbatch --parsable --job-name=tvq-parts --array="$2" --chdir="$1" --output="$1/task-%a.out" --wrap "$3") ||
        fail "sbatch did not take the array $2 in $(basename "$1")"
    echo "${job%%;*}"
}
# submit_join DIR ARRAY: the join, to run once every task of ARRAY has
# succeeded; prints its job id.
submit_join() {
    local job
    job=$(sbatch --parsable --job-name=tvq-join --dependency="afterok:$2" --chdir="$1" --output="$1/join.out" \
        --wrap "$tvq_word --join part-*") || fail "sbatch did not take the join in $(basename "$1")"
    echo "${job%%;*}"
}

# Until none of the jobs is pending or running; the bound only keeps a
# stuck cluster from hanging the test.
wait_for() {
    local queued
    for _ in $(seq 1200); do
        queued=$(squeue -h -j "$(IFS=,; echo "$*")") || fail "squeue failed"
        [ -z "$queued" ] && return 0
        sleep 0.1
    done
    echo "still queued:"; echo "$queued"
    logs_tail "$work/slurmctld.log" "$work/slurmd.log"
    fail "jobs $* did not end within 120 s"
}
# One line per task of an array: "K STATE EXIT:SIGNAL", in task order.
task_states() {
    scontrol show job -o "$1" |
        sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .* ExitCode=\([0-9]*:[0-9]*\).*/\1 \2 \3/p' | sort -n
}
# A job that is no array: "STATE REASON EXIT:SIGNAL".
job_state() {
    scontrol show job -o "$1" |
        sed -n 's/.* JobState=\([A-Z_]*\) Reason=\([^ ]*\) .* ExitCode=\([0-9]*:[0-9]*\).*/\1 \2 \3/p'
}
expect_tasks() {   # expect_tasks JOB DIR EXPECTED WHAT
    local tasks
    tasks=$(task_states "$1")
    if [ "$tasks" != "$3" ]; then
        echo "tasks of job $1 (task, state, exit code):"; echo "$tasks"
        echo "expected:"; echo "$3"
        for out in "$2"/task-*.out; do logs_tail "$out"; done
        fail "job $1 ($4): the tasks did not end as expected"
    fi
}
logged_total() { sed -n '$s/^Total \([0-9][0-9]*\) configurations$/\1/p' "$1"; }

# Number of parts, then the arguments of the run: one with more parts than
# lines, so that some tasks write empty parts, one with more than nine,
# whose folders a glob gives out of order, and a shuffle whose tasks share
# one seed.
shapes=(
    "4 1000 100 -r 7"
    "7 3 2"
    "12 -r 7 11 13"
    "4 --shuffle=2026 1000 100 7"
)

# All jobs are submitted first, so that their tasks share the CPUs:
# - each shape by the recipe, an array and its dependent join;
# - the recipe with a task that fails (part-3's folder holds a folder named
#   tvq.txt), whose join must never run;
# - the task-count recipe's array, --part=$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT,
#   to be resubmitted for a subset below.
arrays=() joins=()
for i in "${!shapes[@]}"; do
    read -r n arguments <<<"${shapes[i]}"
    read -ra args <<<"$arguments"
    dir="$work/runs/$n-${arguments// /_}"
    mkdir -p "$dir/whole"
    arrays[i]=$(submit_array "$dir" "1-$n" "$(part_line "$n" "${args[@]}")")
    joins[i]=$(submit_join "$dir" "${arrays[i]}")
    job_ids+=("${arrays[i]}" "${joins[i]}")
    echo "submitted job ${arrays[i]}: $n tasks of tvq --part=K/$n $arguments, and job ${joins[i]} to join them"
done

failing="$work/runs/failing"
mkdir -p "$failing/part-3/tvq.txt"
failing_array=$(submit_array "$failing" 1-4 "$(part_line 4 3 1000 100)")
failing_join=$(submit_join "$failing" "$failing_array")
job_ids+=("$failing_array" "$failing_join")
echo "submitted job $failing_array: 4 tasks of tvq --part=K/4 3 1000 100, part 3 bound to fail, and job $failing_join to join them"

resubmitted="$work/runs/resubmitted"
# shellcheck disable=SC2016  # the task's shell expands it
count_line=$(part_line '$SLURM_ARRAY_TASK_COUNT' 1000 100 7)
mkdir -p "$resubmitted"
count_array=$(submit_array "$resubmitted" 1-4 "$count_line")
job_ids+=("$count_array")
echo "submitted job $count_array: 4 tasks of tvq --part=K/\$SLURM_ARRAY_TASK_COUNT 1000 100 7"

# The whole runs meanwhile, here and not under Slurm.
for shape in "${shapes[@]}"; do
    read -r n arguments <<<"$shape"
    read -ra args <<<"$arguments"
    dir="$work/runs/$n-${arguments// /_}"
    (cd "$dir/whole" && "$tvq" "${args[@]}" >/dev/null) || fail "tvq $arguments: the whole run exited $?"
done

wait_for "${arrays[@]}" "$failing_array" "$count_array"

# Every task exits 0, then the join job runs, and its tvq.txt is the whole
# run's. The parts' own sizes are checked too: the join checks that they
# are whole and join up, not how the run cut them.
for i in "${!shapes[@]}"; do
    read -r n arguments <<<"${shapes[i]}"
    dir="$work/runs/$n-${arguments// /_}"
    expect_tasks "${arrays[i]}" "$dir" "$(for k in $(seq "$n"); do echo "$k COMPLETED 0:0"; done)" \
        "tvq --part=K/$n $arguments"
    wait_for "${joins[i]}"
    state=$(job_state "${joins[i]}")
    [ "$state" = "COMPLETED None 0:0" ] || { logs_tail "$dir/join.out"; fail "join job ${joins[i]}: $state"; }
    total=$(logged_total "$dir/whole/tvq.log")
    [ -n "$total" ] || fail "tvq $arguments: the whole run's tvq.log does not end with its total"
    [ "$(logged_total "$dir/tvq.log")" = "$total" ] ||
        fail "join job ${joins[i]}: its tvq.log does not end with 'Total $total configurations'"
    cmp "$dir/tvq.txt" "$dir/whole/tvq.txt" ||
        fail "join job ${joins[i]}: the joined tvq.txt differs from the whole run's"
    share=$(( (total + n - 1) / n ))
    for k in $(seq "$n"); do
        m=$(logged_total "$dir/part-$k/tvq.log")
        [ "$m" -le "$share" ] || fail "task $k of job ${arrays[i]}: $m configurations, more than ceil($total/$n) = $share"
    done
    echo "ok: job ${arrays[i]}, $n tasks of tvq --part=K/$n $arguments, every task exit 0; join job ${joins[i]}: $total lines = whole"
done

# A task failed: the join job never runs. This Slurm keeps it pending as
# DependencyNeverSatisfied (one with kill_invalid_depend cancels it
# instead); either way no tvq.txt, until it is cancelled and after.
expect_tasks "$failing_array" "$failing" "$(printf '1 COMPLETED 0:0\n2 COMPLETED 0:0\n3 FAILED 1:0\n4 COMPLETED 0:0')" \
    "a failing task"
for _ in $(seq 300); do
    state=$(job_state "$failing_join")
    case "$state" in "PENDING DependencyNeverSatisfied "* | CANCELLED*) break ;; esac
    sleep 0.1
done
case "$state" in
    "PENDING DependencyNeverSatisfied "* | CANCELLED*) ;;
    *) fail "join job $failing_join after a failed task: '$state', neither held for good nor cancelled" ;;
esac
if [ -e "$failing/tvq.txt" ] || [ -e "$failing/tvq.log" ] || [ -e "$failing/join.out" ]; then
    fail "join job $failing_join ran after a failed task"
fi
scancel "$failing_join"
wait_for "$failing_join"
[ ! -e "$failing/tvq.txt" ] || fail "join job $failing_join left a tvq.txt once cancelled"
echo "ok: job $failing_array, task 3 failed; join job $failing_join never ran (${state% *}), no tvq.txt"

# The task-count recipe resubmitted for a subset: part-2 removed, --array=2-4 with
# the same line, so that $SLURM_ARRAY_TASK_COUNT is 3. Tasks 2 and 3 write
# parts 2 and 3 of 3; task 4 is refused (4/3), and its part 4 of 4 stays,
# record and all. cat would join all that into a tvq.txt of the wrong
# size; the join must refuse, naming the parts of different runs, and
# write nothing.
expect_tasks "$count_array" "$resubmitted" "$(for k in 1 2 3 4; do echo "$k COMPLETED 0:0"; done)" "the task-count recipe"
rm -rf "$resubmitted/part-2"
again=$(submit_array "$resubmitted" 2-4 "$count_line")
job_ids+=("$again")
wait_for "$again"
expect_tasks "$again" "$resubmitted" "$(printf '2 COMPLETED 0:0\n3 COMPLETED 0:0\n4 FAILED 2:0')" \
    "the task-count recipe resubmitted for tasks 2-4"
grep -q '^Part 2 of 3: ' "$resubmitted/part-2/tvq.log" ||
    fail "job $again: task 2 did not write part 2 of 3; the resubmission is not the one meant"
status=0
out=$(cd "$resubmitted" && "$tvq" --join part-*) || status=$?
message=$(printf '%s\n' "$out" | sed -n '8,$p')
[ "$status" -eq 1 ] || fail "the join of a resubmitted subset exited $status, not 1: $message"
case "$message" in
    "Cannot join: part-1 holds part 1 of 4, and part-2 part 2 of 3: parts of different runs") ;;
    *) fail "the join of a resubmitted subset said, after its banner: $message" ;;
esac
[ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "the join of a resubmitted subset said more than one thing: $message"
[ ! -e "$resubmitted/tvq.txt" ] || fail "the refused join of a resubmitted subset left a tvq.txt"
echo "ok: job $again, the task-count recipe resubmitted for 2-4; the join refused: $message"
echo "all passed; stopping slurmd, slurmctld and munged"
