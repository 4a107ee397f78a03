#pragma once
// The record the task iterator program (bpf/task_iter.bpf.c) writes for each task, shared by
// the program and its reader. Every field is the task's own raw figure as the kernel keeps it:
// times in nanoseconds, memory in pages. The fields after `syscw` are filled only in the
// record of a process's first thread (its group leader, pid == tgid); the others are 0 there.

#include <linux/types.h>

// Marks the start of every record, so that a reader out of step with the writer sees it.
#define kTaskRecordMagic 0x54534b31u  // "TSK1"

enum {
  kTaskLeader = 1,        // the process's first thread: the fields of the whole process are set
  kTaskHasMm = 2,         // the process has an address space (kernel threads have none)
  kTaskMemoryUnread = 4,  // it has one, but its resident pages could not be summed
};

struct TaskRecord {
  __u32 magic;
  __u32 flags;
  __u32 tgid;
  __u32 pid;
  // The thread's own figures.
  __u64 utime;    // user time sampled at the ticks, ns
  __u64 stime;    // system time sampled at the ticks, ns
  __u64 runtime;  // time it ran, measured by the scheduler, ns
  __u64 rchar, wchar, syscr, syscw;
  // The process's: the threads that have ended, kept in its signal_struct...
  __u64 sigUtime, sigStime, sigRuntime;
  __u64 sigRchar, sigWchar, sigSyscr, sigSyscw;
  // ...the user and system times the kernel last gave out for it (their scaling carries on
  // from them), its start since boot, and its memory.
  __u64 prevUtime, prevStime;
  __u64 start;          // ns since boot
  __u64 residentPages;  // file, anonymous and shared-memory pages resident
  __u64 dataPages;      // data and stack mappings
  char comm[16];
};
