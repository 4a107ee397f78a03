#pragma once
// The kernel's task iterator running the program of bpf/task_iter.bpf.c: each pass reads one
// record per task (task_record.h) of the live kernel, in a few reads instead of three files
// per process. Loading needs the kernel's BTF and the capabilities to load and attach such a
// program (CAP_BPF and CAP_PERFMON, or root); without them Load says why.

#include <memory>
#include <span>
#include <string>

namespace px::w32::proc {

class TaskIterator {
 public:
  // The loaded program, or nullptr and the reason in *why.
  static std::unique_ptr<TaskIterator> Load(std::string* why);
  virtual ~TaskIterator() = default;
  // One pass: every task's record, in *records until the next pass. False, with the reason
  // in *why, when the pass could not be read.
  virtual bool Read(std::span<const char>* records, std::string* why) = 0;
};

}  // namespace px::w32::proc
