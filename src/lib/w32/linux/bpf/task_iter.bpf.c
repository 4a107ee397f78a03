// A task iterator that writes one fixed-size record per task (every thread of every process)
// to the iterator's file. The reader sums the threads of a process and scales its times in user
// space (task_record.h describes the record, task_snapshot.h what is done with it).
//
// The kernel structures are declared here with only the fields read, marked for CO-RE: the
// loader relocates each access to the running kernel's layout from its BTF, so the object does
// not depend on the headers of the kernel it was built on.

// The kernel's types and BPF definitions first: libbpf's headers build on them.
// clang-format off
#include <linux/types.h>
#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
// clang-format on

#include "w32/linux/task_record.h"

#define CORE __attribute__((preserve_access_index))

struct task_io_accounting {
  __u64 rchar;
  __u64 wchar;
  __u64 syscr;
  __u64 syscw;
} CORE;

struct prev_cputime {
  __u64 utime;
  __u64 stime;
} CORE;

struct signal_struct {
  __u64 utime;
  __u64 stime;
  __u64 sum_sched_runtime;
  struct prev_cputime prev_cputime;
  struct task_io_accounting ioac;
} CORE;

struct percpu_counter {
  __s64 count;
  __s32 *counters;
} CORE;

struct mm_struct {
  struct percpu_counter rss_stat[4];
  unsigned long data_vm;
  unsigned long stack_vm;
} CORE;

struct sched_entity {
  __u64 sum_exec_runtime;
} CORE;

struct task_struct {
  unsigned int flags;
  int pid;
  int tgid;
  __u64 utime;
  __u64 stime;
  __u64 start_boottime;
  struct sched_entity se;
  struct task_io_accounting ioac;
  struct signal_struct *signal;
  struct mm_struct *mm;
  char comm[16];
} CORE;

struct seq_file;

struct bpf_iter_meta {
  struct seq_file *seq;
  __u64 seq_num;
} CORE;

struct bpf_iter__task {
  struct bpf_iter_meta *meta;
  struct task_struct *task;
} CORE;

// The indexes of mm_struct's rss_stat (MM_FILEPAGES, MM_ANONPAGES, MM_SHMEMPAGES).
enum { kFilePages = 0, kAnonPages = 1, kShmemPages = 3 };

// Set by the loader: the possible CPUs (at most kMaxCpus are summed).
const volatile __u32 possible_cpus = 1;

// A per-CPU array of one element: the addresses of its copies on each CPU, less the per-CPU
// pointer the map keeps for the element, are the CPUs' per-CPU offsets, which find a CPU's
// share of any per-CPU counter.
struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u32);
} percpu_probe SEC(".maps");

struct bpf_array {
  __u32 elem_size;
  void *pptrs[];
} CORE;

#define kMaxCpus 1024
static __u64 cpu_offset[kMaxCpus];
static __u32 cpus_found;

// A pointer as a plain number (the verifier keeps pointer arithmetic to its own kinds).
static __u64 address_of(const void *p) {
  __u64 n = 0;
  bpf_probe_read_kernel(&n, sizeof n, &p);
  return n;
}

// The offsets, found once per pass, at the first task; if one cannot be found, the records
// say that memory went unread.
static void find_cpu_offsets(void) {
  cpus_found = 0;
  __u64 element = 0;
  const __u64 slot = address_of(&percpu_probe) + bpf_core_field_offset(struct bpf_array, pptrs);
  if (bpf_probe_read_kernel(&element, sizeof element, (const void *)slot) != 0) return;
  for (__u32 cpu = 0; cpu < kMaxCpus && cpu < possible_cpus; cpu++) {
    __u32 key = 0;
    const void *copy = bpf_map_lookup_percpu_elem(&percpu_probe, &key, cpu);
    if (!copy) return;
    cpu_offset[cpu] = address_of(copy) - element;
    cpus_found = cpu + 1;
  }
}

// A counter as the kernel's exact sum reads it: the shared count plus every CPU's share, and
// 0 for a sum below zero.
static __u64 counter_sum(struct percpu_counter *counter) {
  __s64 sum = BPF_CORE_READ(counter, count);
  const char *counters = (const char *)BPF_CORE_READ(counter, counters);
  for (__u32 cpu = 0; cpu < kMaxCpus && cpu < cpus_found; cpu++) {
    __s32 v = 0;
    bpf_probe_read_kernel(&v, sizeof v, counters + cpu_offset[cpu]);
    sum += v;
  }
  return sum > 0 ? sum : 0;
}

SEC("iter/task")
int task_figures(struct bpf_iter__task *ctx) {
  struct task_struct *task = ctx->task;
  if (!task) return 0;
  if (ctx->meta->seq_num == 0) find_cpu_offsets();

  struct TaskRecord r = {};
  r.magic = kTaskRecordMagic;
  r.tgid = task->tgid;
  r.pid = task->pid;
  r.utime = task->utime;
  r.stime = task->stime;
  r.runtime = task->se.sum_exec_runtime;
  r.rchar = task->ioac.rchar;
  r.wchar = task->ioac.wchar;
  r.syscr = task->ioac.syscr;
  r.syscw = task->ioac.syscw;
  if (r.pid == r.tgid) {
    struct signal_struct *sig = task->signal;
    r.flags |= kTaskLeader;
    r.start = task->start_boottime;
    r.sigUtime = BPF_CORE_READ(sig, utime);
    r.sigStime = BPF_CORE_READ(sig, stime);
    r.sigRuntime = BPF_CORE_READ(sig, sum_sched_runtime);
    r.prevUtime = BPF_CORE_READ(sig, prev_cputime.utime);
    r.prevStime = BPF_CORE_READ(sig, prev_cputime.stime);
    r.sigRchar = BPF_CORE_READ(sig, ioac.rchar);
    r.sigWchar = BPF_CORE_READ(sig, ioac.wchar);
    r.sigSyscr = BPF_CORE_READ(sig, ioac.syscr);
    r.sigSyscw = BPF_CORE_READ(sig, ioac.syscw);
    struct mm_struct *mm = task->mm;
    if (mm && cpus_found != possible_cpus) {
      r.flags |= kTaskHasMm | kTaskMemoryUnread;
    } else if (mm) {
      r.flags |= kTaskHasMm;
      // Constant indexes: CO-RE places an element only by a constant index.
      r.residentPages = counter_sum(&mm->rss_stat[kFilePages]) +
                        counter_sum(&mm->rss_stat[kAnonPages]) +
                        counter_sum(&mm->rss_stat[kShmemPages]);
      r.dataPages = BPF_CORE_READ(mm, data_vm) + BPF_CORE_READ(mm, stack_vm);
    }
    bpf_probe_read_kernel_str(r.comm, sizeof r.comm, task->comm);
  }
  bpf_seq_write(ctx->meta->seq, &r, sizeof r);
  return 0;
}

char LICENSE[] SEC("license") = "GPL";
